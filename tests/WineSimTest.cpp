// The Windows program's window against torvel-sim under Wine: the port is COM9 of the Wine
// prefix, a link to the simulator's pseudo-terminal, opened through the system's CreateFileA.
#include <gtest/gtest.h>

#include "app/Unit1.h"
#include "tests/support/DialogRecorder.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FormProbe.h"

namespace {

// With a generous bound: a fault fails the test instead of hanging it.
template <typename Done>
bool RunUntil(Done done)
{
    return RunLoopUntil(done, 15000);
}

bool HasLineStarting(const TMemo* memo, const std::string& start)
{
    for (int i = 0; i < memo->LineCount(); ++i)
        if (memo->Line(i).rfind(start, 0) == 0)
            return true;
    return false;
}

}  // namespace

TEST(WineSimulator, OpenBlinkSettingsAndExitOnCom9)
{
    DialogRecorder dialogs;
    auto* form = new TForm1(Application);
    form->Show();
    form->lblPort->SetText("9");
    form->Open_port->Click();
    ASSERT_TRUE(TForm1Probe(*form).IsPortOpen()) << (dialogs.Boxes.empty() ? "" : dialogs.Boxes[0].Text);
    EXPECT_EQ(form->Open_port->Caption(), "Close port");

    ASSERT_TRUE(RunUntil([&] { return form->Timer3->Enabled(); })) << "no announcement";
    const bool lit = form->iLedReady->Active();
    EXPECT_TRUE(RunUntil([&] { return form->iLedReady->Active() != lit; })) << "BOOT READY does not blink";

    form->ButChngPLLset->Click();
    EXPECT_TRUE(RunUntil([&] { return HasLineStarting(form->Memo1, "Saved: interval 1 min"); }))
        << "no confirmation of the settings";

    form->ButExit->Click();
    EXPECT_TRUE(RunUntil([&] { return !form->Timer3->Enabled(); })) << "the blink goes on";
    EXPECT_FALSE(form->iLedReady->Active());
    EXPECT_TRUE(dialogs.Boxes.empty()) << dialogs.Boxes[0].Text;

    form->Open_port->Click();
    delete form;
}
