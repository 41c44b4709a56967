// The tool against the real torvel-sim process on a pseudo-terminal, without pacing.
#include <gtest/gtest.h>

#include "tests/support/SimFixture.h"

TEST_F(SimEndToEnd, OpeningByNumberBringsTheAnnouncementAndTheBlink)
{
    Start();
    OpenAndWaitForBootloader();
    EXPECT_EQ(form->Memo1->Line(0), "TORVEL bootloader 1.3, ID 0042, simulated");
    const bool lit = form->iLedReady->Active();
    // Taking the LED's state first and waiting for any change works whichever phase the blink was
    // in when the bootloader answered.
    EXPECT_TRUE(RunUntil([&] { return form->iLedReady->Active() != lit; }));
    EXPECT_TRUE(dialogs.Boxes.empty());
}

TEST_F(SimEndToEnd, SettingsGetTheirConfirmationLineInWindows1251)
{
    Start({"--name", "ТОРВЕЛ-2"});
    OpenAndWaitForBootloader("\xD2\xCE\xD0\xC2\xC5\xCB-2 bootloader 1.3, ID 0042, simulated");
    form->Intrval_Lbl->SetText("7");
    form->ChkBx_Gerk->SetChecked(true);
    // The interval, the rod check box and the low-power setting left at its default all come back
    // in the one confirmation line awaited below.
    form->ButChngPLLset->Click();
    EXPECT_TRUE(RunUntil([&] { return HasLine("Saved: interval 7 min, rod FULL at once: yes, low power: no"); }))
        << SimLog();
}

TEST_F(SimEndToEnd, ACarriageReturnInThePayloadLeavesAFullTextAsItIs)
{
    Start({"--cr-in-payload"});
    form->lblPort->SetText("9");
    form->Open_port->Click();
    // The port is opened by hand and only Timer3 is awaited, because this option also puts a
    // carriage return into the announcement text.
    ASSERT_TRUE(RunUntil([&] { return form->Timer3->Enabled(); })) << SimLog();
    form->Intrval_Lbl->SetText("10");
    form->ChkBx_Gerk->SetChecked(true);
    form->sLowPowChkBx->SetChecked(true);
    form->ButChngPLLset->Click();
    const std::string text = "Saved: interval 10 min, rod FULL at once: yes, low power: yes";
    // HasLine only shows that the text arrived somewhere; the check after the comment makes sure
    // it is also the memo's last line.
    ASSERT_TRUE(RunUntil([&] { return HasLine(text); })) << SimLog();
    // Read on past a lost NUL, the CR would break the line and leave an empty one below it.
    EXPECT_EQ(form->Memo1->Line(form->Memo1->LineCount() - 1), text);
}

TEST_F(SimEndToEnd, ExitStopsTheBlinkAndReopeningResetsIntoTheBootloader)
{
    // Measurements every 200 give lines after Exit that show the device has left the bootloader
    // and is running on its own.
    Start({"--measure-every", "200"});
    OpenAndWaitForBootloader();
    form->ButExit->Click();
    // Exit turns Timer3 off, and with it the blink, so the LED must stay dark afterwards.
    ASSERT_TRUE(RunUntil([&] { return !form->Timer3->Enabled(); })) << SimLog();
    EXPECT_FALSE(form->iLedReady->Active());
    EXPECT_TRUE(RunUntil([&] { return HasLine("Bootloader left: the application runs"); }));
    EXPECT_TRUE(RunUntil([&] { return HasLineStarting("Measurement 2: level "); })) << SimLog();

    form->Open_port->Click();
    // Open_port toggles, so a click on an open port closes it, as IsPortOpen confirms.
    ASSERT_FALSE(TForm1Probe(*form).IsPortOpen());
    // The simulator looks for the hang-up of a closed port every few milliseconds, as a person
    // takes far longer between Close and Open.
    ASSERT_TRUE(RunUntil([&] { return SimLog().find("port closed") != std::string::npos; })) << SimLog();
    // The memo is emptied so that only the lines of the second session are there when the
    // reopening is checked.
    form->ButClear->Click();
    OpenAndWaitForBootloader();
}

TEST_F(SimEndToEnd, LineTestPassesWithoutErrors)
{
    Start();
    OpenAndWaitForBootloader();
    // The handler is called directly with its own button as sender, rather than through Click.
    form->But_TestClick(form->But_Test);
    EXPECT_TRUE(RunUntil([&] { return HasLine("Test traffic OK with 0 errors"); })) << SimLog();
    EXPECT_TRUE(dialogs.Boxes.empty());
    // The progress bar has to be hidden again once the line test has ended.
    EXPECT_FALSE(form->ProgressBar1->Visible());
}

TEST_F(SimEndToEnd, FullUploadIsSavedByteForByte)
{
    Start();
    OpenAndWaitForBootloader();
    const auto image = RandomImage(ImageCapacity);
    Upload(image);
    EXPECT_TRUE(HasLine("Test traffic OK with 0 errors"));
    // The saved image is compared with the padded copy of the upload.
    EXPECT_EQ(Saved(), Padded(image));
    EXPECT_TRUE(dialogs.Boxes.empty());
}

TEST_F(SimEndToEnd, AnImageEndingInFillBytesIsSavedWhole)
{
    Start();
    OpenAndWaitForBootloader();
    auto image = RandomImage(256);
    std::fill(image.end() - 16, image.end(), ImageFillByte);
    Upload(image);
    // Here the comparison is with the image itself, so sixteen fill bytes at the end must neither
    // be dropped nor have more added after them.
    EXPECT_EQ(Saved(), image);
    EXPECT_TRUE(dialogs.Boxes.empty());
}

TEST_F(SimEndToEnd, QuietDropsTheFrameLogButTellsWhenReadyAndEnded)
{
    Start({"--quiet"});
    OpenAndWaitForBootloader();
    // The simulator is stopped first so that its closing line is in the log, and its exit code
    // must be 0.
    ASSERT_EQ(sim->Stop(), 0);
    const std::string log = SimLog();
    EXPECT_NE(log.find("Waiting for the tool to open COM9."), std::string::npos) << log;
    EXPECT_NE(log.find("COM9 unlinked; the simulator has ended."), std::string::npos) << log;
    // With the quiet option neither a frame line nor the port-opened notice may appear.
    EXPECT_EQ(log.find(" dev  'B'"), std::string::npos) << log;
    EXPECT_EQ(log.find("port opened"), std::string::npos) << log;
}

TEST_F(SimEndToEnd, UploadSurvivesRetransmissionRequests)
{
    // Frames 1 to 12 are the test, 13 is 'g', 14 to 525 the blocks and 526 the 'q'.
    Start({"--nak", "14,30,200,526"});
    OpenAndWaitForBootloader();
    const auto image = RandomImage(ImageCapacity);
    Upload(image);
    EXPECT_EQ(Saved(), Padded(image));
    // Each of the four retransmission requests counts as exactly one error, and the saved image
    // must still match.
    EXPECT_EQ(TForm1Probe(*form).ErrCount(), 4);
    EXPECT_TRUE(dialogs.Boxes.empty());
}

TEST_F(SimEndToEnd, BadLineTestAnsweredYesGoesOnToTheUpload)
{
    Start({"--bad-test-checksum", "2,7"});
    OpenAndWaitForBootloader();
    const auto image = RandomImage(3000);
    Upload(image);
    // Checksum faults on test frames 2 and 7 give two errors and exactly one question; because the
    // upload still completes, the answer was yes.
    ASSERT_EQ(dialogs.Texts(), std::vector<std::string>{"Line is bad. Test traffic with 2 errors\nContinue?"});
    EXPECT_EQ(Saved(), Padded(image));
}

TEST_F(SimEndToEnd, NoiseACutReplyAndACarriageReturnInThePayloadAreSurvived)
{
    Start({"--noise", "3", "--cut-reply", "20", "--cr-in-payload"});
    OpenAndWaitForBootloader();
    const auto image = RandomImage(5000);
    Upload(image);
    EXPECT_TRUE(HasLine("Test traffic OK with 0 errors"));
    EXPECT_EQ(Saved(), Padded(image));
    // The simulator's log confirms that the cut reply really happened.
    EXPECT_NE(SimLog().find("breaks off after 35 bytes"), std::string::npos);
}
