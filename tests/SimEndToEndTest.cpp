// The tool against the real torvel-sim process on a pseudo-terminal, without pacing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <fstream>
#include <iterator>
#include <random>

#include "platform/win32/WinComm.h"
#include "tests/support/DialogRecorder.h"
#include "tests/support/FormProbe.h"
#include "tests/support/IsolatedPorts.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TempDir.h"

namespace {

class SimEndToEnd : public ::testing::Test {
protected:
    ~SimEndToEnd() override
    {
        if (form && TForm1Probe(*form).IsPortOpen())
            CloseHandle(TForm1Probe(*form).hCom());  // the window leaves its port to the end of the process
        delete form;
    }

    void Start(std::vector<std::string> options = {})
    {
        options.insert(options.begin(), {"--no-pacing", "--turnaround", "0", "--save-image", SavedImage().string()});
        sim = std::make_unique<SimProcess>(TORVEL_SIM_PATH, ports.LinkDir(), options, work.Path / "sim.log");
        ASSERT_TRUE(sim->Ready()) << SimLog();
        form = new TForm1(Application);
    }

    std::filesystem::path SavedImage() const { return work.Path / "saved.bin"; }

    std::string SimLog() const
    {
        std::ifstream in(work.Path / "sim.log");
        return {std::istreambuf_iterator<char>(in), {}};
    }

    template <typename Done>
    bool RunUntil(Done done, int boundMs = 10000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < boundMs)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        return done();
    }

    bool HasLine(const std::string& line)
    {
        for (int i = 0; i < form->Memo1->LineCount(); ++i)
            if (form->Memo1->Line(i) == line)
                return true;
        return false;
    }

    bool HasLineStarting(const std::string& start)
    {
        for (int i = 0; i < form->Memo1->LineCount(); ++i)
            if (form->Memo1->Line(i).rfind(start, 0) == 0)
                return true;
        return false;
    }

    // Opens COM9 by its number and waits for the bootloader's announcement.
    void OpenAndWaitForBootloader(const std::string& announcement = "TORVEL bootloader 1.3, ID 0042, simulated")
    {
        form->lblPort->SetText("9");
        form->Open_port->Click();
        ASSERT_TRUE(TForm1Probe(*form).IsPortOpen()) << (dialogs.Boxes.empty() ? "" : dialogs.Boxes[0].Text);
        ASSERT_TRUE(RunUntil([&] { return form->Timer3->Enabled() && HasLine(announcement); })) << SimLog();
    }

    std::vector<std::uint8_t> RandomImage(std::size_t size)
    {
        std::mt19937 random(size);
        std::vector<std::uint8_t> image(size);
        for (auto& b : image)
            b = static_cast<std::uint8_t>(random());
        image.back() = 0x5A;  // a trailing 0xFF could not be told from the fill of the last block
        return image;
    }

    // Chooses the image, presses Upload and waits for the 'Q' that ends it.
    void Upload(const std::vector<std::uint8_t>& image)
    {
        dialogs.ChosenFiles.push_back(work.File("image.bin", image));
        form->Find_New_SWClick(form->Find_New_SW);
        form->ButChangeSWClick(form->ButChangeSW);
        ASSERT_FALSE(form->Open_port->Enabled());
        ASSERT_TRUE(RunUntil([&] { return form->Open_port->Enabled(); }, 120000)) << SimLog();
        EXPECT_FALSE(form->ProgressBar1->Visible());
    }

    std::vector<std::uint8_t> Saved() const
    {
        std::ifstream in(SavedImage(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    IsolatedPorts ports;
    TempDir work;
    DialogRecorder dialogs;
    std::unique_ptr<SimProcess> sim;
    TForm1* form = nullptr;
};

} // namespace

TEST_F(SimEndToEnd, OpeningByNumberBringsTheAnnouncementAndTheBlink)
{
    Start();
    OpenAndWaitForBootloader();
    EXPECT_EQ(form->Memo1->Line(0), "TORVEL bootloader 1.3, ID 0042, simulated");
    const bool lit = form->iLedReady->Active();
    EXPECT_TRUE(RunUntil([&] { return form->iLedReady->Active() != lit; }));
    EXPECT_TRUE(dialogs.Boxes.empty());
}

TEST_F(SimEndToEnd, SettingsGetTheirConfirmationLineInWindows1251)
{
    Start({"--name", "ТОРВЕЛ-2"});
    OpenAndWaitForBootloader("\xD2\xCE\xD0\xC2\xC5\xCB-2 bootloader 1.3, ID 0042, simulated");
    form->Intrval_Lbl->SetText("7");
    form->ChkBx_Gerk->SetChecked(true);
    form->ButChngPLLset->Click();
    EXPECT_TRUE(RunUntil([&] { return HasLine("Saved: interval 7 min, rod FULL at once: yes, low power: no"); }))
        << SimLog();
}

TEST_F(SimEndToEnd, ExitStopsTheBlinkAndReopeningResetsIntoTheBootloader)
{
    Start({"--measure-every", "200"});
    OpenAndWaitForBootloader();
    form->ButExit->Click();
    ASSERT_TRUE(RunUntil([&] { return !form->Timer3->Enabled(); })) << SimLog();
    EXPECT_FALSE(form->iLedReady->Active());
    EXPECT_TRUE(RunUntil([&] { return HasLine("Bootloader left: the application runs"); }));
    EXPECT_TRUE(RunUntil([&] { return HasLineStarting("Measurement 2: level "); })) << SimLog();

    form->Open_port->Click();
    ASSERT_FALSE(TForm1Probe(*form).IsPortOpen());
    // The simulator looks for the hang-up of a closed port every few milliseconds, as a person
    // takes far longer between Close and Open.
    QElapsedTimer closed;
    closed.start();
    RunUntil([&] { return closed.elapsed() >= 100; });
    form->ButClear->Click();
    OpenAndWaitForBootloader();
    EXPECT_NE(SimLog().find("port closed"), std::string::npos);
}

TEST_F(SimEndToEnd, LineTestPassesWithoutErrors)
{
    Start();
    OpenAndWaitForBootloader();
    form->But_TestClick(form->But_Test);
    EXPECT_TRUE(RunUntil([&] { return HasLine("Test traffic OK with 0 errors"); })) << SimLog();
    EXPECT_TRUE(dialogs.Boxes.empty());
    EXPECT_FALSE(form->ProgressBar1->Visible());
}

TEST_F(SimEndToEnd, FullUploadIsSavedByteForByte)
{
    Start();
    OpenAndWaitForBootloader();
    const auto image = RandomImage(ImageCapacity);
    Upload(image);
    EXPECT_TRUE(HasLine("Test traffic OK with 0 errors"));
    EXPECT_EQ(Saved(), image);
    EXPECT_TRUE(dialogs.Boxes.empty());
}

TEST_F(SimEndToEnd, UploadSurvivesRetransmissionRequests)
{
    // Frames 1 to 12 are the test, 13 is 'g', 14 to 525 the blocks and 526 the 'q'.
    Start({"--nak", "14,30,200,526"});
    OpenAndWaitForBootloader();
    const auto image = RandomImage(ImageCapacity);
    Upload(image);
    EXPECT_EQ(Saved(), image);
    EXPECT_EQ(TForm1Probe(*form).ErrCount(), 4);
    EXPECT_TRUE(dialogs.Boxes.empty());
}

TEST_F(SimEndToEnd, BadLineTestAnsweredYesGoesOnToTheUpload)
{
    Start({"--bad-test-checksum", "2,7"});
    OpenAndWaitForBootloader();
    const auto image = RandomImage(3000);
    Upload(image);
    ASSERT_EQ(dialogs.Texts(), std::vector<std::string>{"Line is bad. Test traffic with 2 errors\nContinue?"});
    EXPECT_EQ(Saved(), image);
}

TEST_F(SimEndToEnd, NoiseACutReplyAndACarriageReturnInThePayloadAreSurvived)
{
    Start({"--noise", "3", "--cut-reply", "20", "--cr-in-payload"});
    OpenAndWaitForBootloader();
    const auto image = RandomImage(5000);
    Upload(image);
    EXPECT_TRUE(HasLine("Test traffic OK with 0 errors"));
    EXPECT_EQ(Saved(), image);
    EXPECT_NE(SimLog().find("breaks off after 35 bytes"), std::string::npos);
}
