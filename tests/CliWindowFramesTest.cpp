// The window and nivex-cli run the same operations against torvel-sim; the simulator's logs of
// the frames they sent must agree byte for byte. The calendar clock that seeds the test frames
// is held still in this program, for the window and the command line alike.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>

#include "harness/SimProcess.h"
#include "harness/TempDir.h"
#include "cli/Runner.h"
#include "tests/support/DialogRecorder.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FormProbe.h"
#include "tests/support/IsolatedPorts.h"

// The link step sends every call of time() in this program here.
extern "C" time_t __wrap_time(time_t* out)
{
    constexpr time_t HeldStill = 1'800'000'000;
    if (out)
        *out = HeldStill;
    return HeldStill;
}

namespace {

struct Step {
    std::vector<std::string> Cli;
    std::function<void(TForm1&)> Press;  // the window's way to the same operation
    std::string Line;                    // the message window's line that tells it is done
};

bool HasLine(TForm1& form, const std::string& line)
{
    for (int i = 0; i < form.Memo1->LineCount(); ++i)
        if (form.Memo1->Line(i) == line)
            return true;
    return false;
}

// The bytes of every frame the tool sent, as the simulator logged them.
std::vector<std::string> ToolFrames(const std::filesystem::path& log)
{
    std::ifstream in(log);
    std::vector<std::string> frames;
    std::string line;
    bool fromTool = false;
    while (std::getline(in, line)) {
        if (fromTool && line.find(" = ") != std::string::npos)
            frames.push_back(line.substr(line.find(" = ") + 3));
        fromTool = line.find(" tool '") != std::string::npos;
    }
    return frames;
}

}  // namespace

TEST(CliWindowFrames, TheSameOperationsPutTheSameBytesOnTheWire)
{
    IsolatedPorts ports;
    TempDir work;
    DialogRecorder dialogs;
    std::vector<std::uint8_t> imageBytes(300);
    for (std::size_t i = 0; i < imageBytes.size(); ++i)
        imageBytes[i] = static_cast<std::uint8_t>(i * 13 + 5);
    const std::string image = work.File("image.bin", imageBytes);

    const std::vector<Step> steps{
        {{"settings", "9", "--interval", "5", "--low-power"},
         [](TForm1& f) {
             f.Intrval_Lbl->SetText("5");
             f.sLowPowChkBx->SetChecked(true);
             f.ButChngPLLset->Click();
         },
         "Saved: interval 5 min, rod FULL at once: no, low power: yes"},
        {{"id", "9", "0042", "--yes"},
         [](TForm1& f) {
             f.Lbl_ID_dev->SetText("0042");
             f.ButCh_ID_dev->Click();
         },
         "New ID 0042"},
        {{"clock", "9", "--sensor", "3"},
         [](TForm1& f) {
             f.CmbBx_Sel_sens->SetItemIndex(2);
             f.ButChngFREQClick(f.ButFill);
         },
         "Writing new Freq param OK"},
        {{"clock", "9", "--sensor", "1", "--set", "PLLM=8,HCLK=168000000", "--yes"},
         [](TForm1& f) {
             f.CmbBx_Sel_sens->SetItemIndex(0);
             for (auto* edit : {f.Lbl_PLLN, f.Lbl_PLLP, f.Lbl_AHB_Psc, f.Lbl_APB1_Psc, f.Lbl_Smpl, f.Lbl_Full})
                 edit->SetText("");
             f.Lbl_PLLM->SetText("8");
             f.Lbl_HCLK->SetText("168000000");
             f.ButChngFREQClick(f.ButChngFREQ);
         },
         "Writing new Freq param OK"},
        {{"params", "9", "1", "2", "3", "4", "5", "6", "--yes"},
         [](TForm1& f) {
             const TLabeledEdit* edits[] = {f.lblParam1, f.lblParam2, f.lblParam3,
                                            f.lblParam4, f.lblParam5, f.lblParam6};
             for (int i = 0; i < 6; ++i)
                 const_cast<TLabeledEdit*>(edits[i])->SetText(std::to_string(i + 1));
             f.ButCHEXTPARAM->Click();
         },
         "Writing Ext param OK"},
        {{"test", "9"}, [](TForm1& f) { f.But_TestClick(f.But_Test); }, "Test traffic OK with 0 errors"},
        {{"upload", "9", image},
         [&](TForm1& f) {
             dialogs.ChosenFiles.push_back(image);
             f.Find_New_SWClick(f.Find_New_SW);
             f.ButChangeSWClick(f.ButChangeSW);
         },
         ""},
        {{"stay", "9"}, [](TForm1& f) { f.ButStayBLClick(nullptr); }, ""},  // the device has no answer to 's'
        {{"run", "9"}, [](TForm1& f) { f.ButExit->Click(); }, "Bootloader left: the application runs"},
    };

    const auto simLog = [&](const char* name) { return work.Path / name; };
    {
        SimProcess sim(TORVEL_SIM_PATH, ports.LinkDir(), {"--no-pacing", "--turnaround", "0", "--whole-frames"},
                       simLog("window.log"));
        ASSERT_TRUE(sim.Ready());
        for (const auto& step : steps) {
            auto* form = new TForm1(Application);
            form->lblPort->SetText("9");
            form->Open_port->Click();
            ASSERT_TRUE(RunLoopUntil([&] { return form->Timer3->Enabled(); }, 10000)) << step.Cli[0];
            RunEventLoopFor(300);  // the announcement's text, as the command line waits for it
            step.Press(*form);
            const bool done = RunLoopUntil(
                [&] { return step.Line.empty() ? form->Open_port->Enabled() : HasLine(*form, step.Line); }, 60000);
            EXPECT_TRUE(done) << step.Cli[0];
            RunEventLoopFor(300);
            form->Open_port->Click();  // closes the port
            delete form;
            RunEventLoopFor(100);  // the simulator notices the close
        }
        EXPECT_TRUE(dialogs.Boxes.empty()) << dialogs.Boxes.front().Text;
    }
    {
        SimProcess sim(TORVEL_SIM_PATH, ports.LinkDir(), {"--no-pacing", "--turnaround", "0", "--whole-frames"},
                       simLog("cli.log"));
        ASSERT_TRUE(sim.Ready());
        const volatile std::sig_atomic_t stop = 0;
        for (const auto& step : steps) {
            std::vector<const char*> argv{"nivex-cli"};
            for (const auto& arg : step.Cli)
                argv.push_back(arg.c_str());
            std::ostringstream out, err;
            // What the device can't confirm ends as sent (4); the frames are the same all the same.
            const std::set<std::string> unconfirmed{"settings", "id", "stay", "run"};
            EXPECT_EQ(nivex::RunCli(static_cast<int>(argv.size()), argv.data(), out, err, false, stop),
                      unconfirmed.count(step.Cli[0]) ? 4 : 0)
                << step.Cli[0] << ": " << out.str() << err.str();
            RunEventLoopFor(100);
        }
    }
    const auto window = ToolFrames(simLog("window.log"));
    const auto cli = ToolFrames(simLog("cli.log"));
    // 'p', 'i', two 'j', 'z', 12 't', 12 't' 'g' 3 'n' 'q', 's', 'x'
    EXPECT_EQ(window.size(), 1u + 1 + 2 + 1 + 12 + 12 + 1 + 3 + 1 + 1 + 1);
    ASSERT_EQ(cli.size(), window.size());
    for (std::size_t i = 0; i < window.size(); ++i)
        EXPECT_EQ(cli[i], window[i]) << "frame " << i + 1;
}
