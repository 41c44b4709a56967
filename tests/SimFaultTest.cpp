// What the device side can do wrong, with the real torvel-sim: silence, a storm of retransmission
// requests, noise, carriage returns anywhere in a reply, and a device that goes away. The window
// never tells of a failed upload as done, and shows at most one box for each. (How long the
// reply wait and the drain may hold the window is shown on the port layer's own clock in the
// window tests.)
#include <gtest/gtest.h>

#include <cstdio>

#include "protocol/Confirmations.h"
#include "tests/support/SimFixture.h"

namespace {

class SimFault : public SimEndToEnd {
protected:
    // Chooses the image and presses Upload; the upload then runs from the event loop.
    void StartUpload(const std::vector<std::uint8_t>& image)
    {
        dialogs.ChosenFiles.push_back(work.File("image.bin", image));
        form->Find_New_SWClick(form->Find_New_SW);
        form->ButChangeSWClick(form->ButChangeSW);
    }
};

}  // namespace

TEST_F(SimFault, SilentDeviceLeavesTheUploadWaitingAndFreesTheOpenPortButton)
{
    Start({"--silence", "20"});  // frame 20 is block 6
    OpenAndWaitForBootloader();
    StartUpload(RandomImage(4000));
    ASSERT_TRUE(RunUntil([&] { return SimLog().find("a start byte, then silence") != std::string::npos; }))
        << SimLog();
    // The window waits a second for the rest of a reply; after that nothing is left to read.
    RunEventLoopFor(1500);
    EXPECT_TRUE(TForm1Probe(*form).IsPortOpen());
    EXPECT_FALSE(form->Open_port->Enabled()) << "not told as done";
    EXPECT_TRUE(form->ProgressBar1->Visible());

    ASSERT_TRUE(RunUntil([&] { return form->Open_port->Enabled(); }, 15000)) << "the port can be closed";
    EXPECT_TRUE(TForm1Probe(*form).IsPortOpen());
    EXPECT_TRUE(form->ProgressBar1->Visible()) << "the upload still waits";
    EXPECT_EQ(form->LabelPrgrsBar->Caption(), "Upload new hardware");
    EXPECT_FALSE(std::filesystem::exists(SavedImage()));
    EXPECT_TRUE(dialogs.Boxes.empty());

    form->Open_port->Click();
    EXPECT_FALSE(TForm1Probe(*form).IsPortOpen());
    EXPECT_FALSE(form->ProgressBar1->Visible());
    EXPECT_FALSE(form->LabelPrgrsBar->Visible());
    EXPECT_TRUE(form->Open_port->Enabled());
    EXPECT_TRUE(dialogs.Boxes.empty());
}

TEST_F(SimFault, RetransmissionStormStopsTheUploadAndANewOneCompletes)
{
    std::string storm;
    for (int frame = 20; frame <= 40; ++frame)
        storm += (storm.empty() ? "" : ",") + std::to_string(frame);
    Start({"--nak", storm});
    OpenAndWaitForBootloader();
    const auto image = RandomImage(6000);
    StartUpload(image);
    ASSERT_TRUE(RunUntil([&] { return !dialogs.Boxes.empty(); })) << SimLog();
    RunUntil([] { return false; }, 500);  // the rest of the storm
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{"It's to many errors.\nCheck line or power of TORVEL"});
    EXPECT_EQ(dialogs.Boxes[0].Caption, "ERR ");
    EXPECT_FALSE(form->ProgressBar1->Visible());
    EXPECT_FALSE(std::filesystem::exists(SavedImage())) << "the stopped upload is not told as done";

    dialogs.Boxes.clear();
    form->ButChangeSWClick(form->ButChangeSW);
    ASSERT_TRUE(RunUntil([&] { return form->Open_port->Enabled(); }, 30000)) << SimLog();
    EXPECT_EQ(Saved(), Padded(image));
    EXPECT_TRUE(dialogs.Boxes.empty());
}

TEST_F(SimFault, NoiseAndACarriageReturnInEveryPayloadPlaceAreSurvived)
{
    for (const char* fault : {"--cr-walk", "--noise"}) {
        SCOPED_TRACE(fault);
        std::vector<std::string> options{fault};
        if (std::string(fault) == "--noise")
            options.push_back("64");
        Start(options);
        form->lblPort->SetText("9");
        form->Open_port->Click();
        ASSERT_TRUE(RunUntil([&] { return form->Timer3->Enabled(); })) << SimLog();  // texts carry a CR too
        const auto image = RandomImage(9000);  // 12 + 1 + 71 + 1 replies: every place, more than once
        Upload(image);
        EXPECT_TRUE(HasLine("Test traffic OK with 0 errors"));
        EXPECT_EQ(Saved(), Padded(image));
        EXPECT_TRUE(dialogs.Boxes.empty());
        // The next round gets a window and a simulator of its own.
        form->Open_port->Click();
        delete form;
        form = nullptr;
        sim.reset();
        std::filesystem::remove(SavedImage());
    }
}

TEST_F(SimFault, SimulatorKilledMidUploadClosesThePortOnceAndItOpensAgain)
{
    Start();
    OpenAndWaitForBootloader();
    StartUpload(RandomImage(20000));
    ASSERT_TRUE(RunUntil([&] {
        return form->ProgressBar1->Visible() && form->ProgressBar1->Position() >= 20 &&
               form->LabelPrgrsBar->Caption() == "Upload new hardware";
    })) << SimLog();
    sim->Stop();

    ASSERT_TRUE(RunUntil([&] { return !TForm1Probe(*form).IsPortOpen(); }, 3000));
    RunUntil([] { return false; }, 500);  // a while longer: nothing more may come
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{"Failed read data from COM port"});
    int cutLines = 0;
    for (int i = 0; i < form->Memo1->LineCount(); ++i) {
        int sent = 0, all = 0;
        if (std::sscanf(form->Memo1->Line(i).c_str(), "Upload stopped: COM port lost after %d of %d blocks", &sent,
                        &all) == 2) {
            ++cutLines;
            EXPECT_GE(sent, 32) << "the bar was at 20% or more";
            EXPECT_LE(sent, 157);
            EXPECT_EQ(all, 157);
        }
    }
    EXPECT_EQ(cutLines, 1);
    EXPECT_TRUE(form->Open_port->Enabled());
    EXPECT_EQ(form->Open_port->Caption(), "Open port");
    EXPECT_FALSE(form->ProgressBar1->Visible());
    EXPECT_FALSE(form->LabelPrgrsBar->Visible());
    EXPECT_FALSE(form->Timer3->Enabled());

    dialogs.Boxes.clear();
    form->ButClear->Click();
    sim = std::make_unique<SimProcess>(TORVEL_SIM_PATH, ports.LinkDir(),
                                       std::vector<std::string>{"--no-pacing", "--turnaround", "0"},
                                       work.Path / "sim.log");
    ASSERT_TRUE(sim->Ready()) << SimLog();
    OpenAndWaitForBootloader();
    EXPECT_TRUE(dialogs.Boxes.empty());
}

// A click that comes while the announcement's text is still on the line, on a line paced as a real
// one where bytes sent over the device's collide: the line test waits for the text and then runs
// clean, and the text is shown.
TEST_F(SimFault, AClickDuringTheAnnouncementWaitsForTheLineToFallQuiet)
{
    sim = std::make_unique<SimProcess>(TORVEL_SIM_PATH, ports.LinkDir(), std::vector<std::string>{"--turnaround", "0"},
                                       work.Path / "sim.log");
    ASSERT_TRUE(sim->Ready()) << SimLog();
    form = new TForm1(Application);
    form->lblPort->SetText("9");
    form->Open_port->Click();
    ASSERT_TRUE(RunUntil([&] { return form->Timer3->Enabled(); })) << SimLog();
    StartUpload(RandomImage(300));
    ASSERT_TRUE(RunUntil([&] { return HasLine(LineTestText(0)); }, 30000)) << SimLog();
    EXPECT_TRUE(HasLine("TORVEL bootloader 1.3, ID 0042, simulated")) << MemoText() << SimLog();
    EXPECT_EQ(SimLog().find("collision"), std::string::npos) << SimLog();
    EXPECT_TRUE(dialogs.Boxes.empty());
}
