// The reply poll and what each reply code does.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/EventLoop.h"
#include "tests/support/FormFixture.h"
#include "tests/support/ShownBox.h"

using ReplyDispatchTest = FormFixture;

TEST_F(ReplyDispatchTest, AnnouncementStartsTheBlinkAndOEndsIt)
{
    OpenPort();
    Reply('B');
    EXPECT_TRUE(form->Timer3->Enabled());
    EXPECT_TRUE(Probe().CheckReady());
    form->Timer3Timer(nullptr);
    EXPECT_TRUE(form->iLedReady->Active()) << "the first tick lights it";

    Reply('O');
    EXPECT_FALSE(form->Timer3->Enabled());
    EXPECT_FALSE(form->iLedReady->Active()) << "off at once";
}

TEST_F(ReplyDispatchTest, SecondAnnouncementKeepsTheBlinkPhase)
{
    OpenPort();
    Reply('B');
    // Some of the period passes; the second reply is then handled with no event between the
    // readings, so the time left can only have shrunk unless the blink was restarted.
    ASSERT_TRUE(RunLoopUntil([&] { return form->Timer3->RemainingMs() < 400; }, 5000));
    const int before = form->Timer3->RemainingMs();
    Reply('B');
    EXPECT_TRUE(form->Timer3->Enabled());
    EXPECT_LE(form->Timer3->RemainingMs(), before) << "a restart would give about 500 ms";
}

TEST_F(ReplyDispatchTest, CodesWithoutActionChangeNothing)
{
    OpenPort();
    for (const char code : {'F', 'I', 'P', '?', 'a', 'z'}) {
        SCOPED_TRACE(code);
        Reply(code, RawTextPayload("ignored"));
        EXPECT_EQ(form->Memo1->LineCount(), 0);
        EXPECT_TRUE(device->Writes.empty());
        EXPECT_FALSE(form->Timer3->Enabled());
        EXPECT_TRUE(Probe().IsPortOpen());
        EXPECT_TRUE(dialogs.Boxes.empty());
    }
}

TEST_F(ReplyDispatchTest, ConfirmationsAndDeviceTextsReachTheMessageWindow)
{
    OpenPort();
    Reply('Z');
    Reply('b', RawTextPayload("Boot v2.1 \xCF\xF0\xE8\xE2\xE5\xF2"));  // Windows-1251 Cyrillic
    ReplyPayload full;
    full.fill('x');
    Reply('b', full);
    ASSERT_EQ(form->Memo1->LineCount(), 3);
    EXPECT_EQ(form->Memo1->Line(0), "Writing Ext param OK");
    EXPECT_EQ(form->Memo1->Line(1), "Boot v2.1 \xCF\xF0\xE8\xE2\xE5\xF2");
    EXPECT_EQ(form->Memo1->Line(2), std::string(62, 'x')) << "a text without NUL stops with the payload";
}

TEST_F(ReplyDispatchTest, ClockReplyFillsTheClockEdits)
{
    OpenPort();
    ReplyPayload payload;
    payload.fill(0xFF);
    payload[6] = 0x50;  // PLLN 336
    payload[7] = 0x01;
    Reply('J', payload);
    ASSERT_EQ(form->Memo1->LineCount(), 1);
    EXPECT_EQ(form->Memo1->Line(0), "Writing new Freq param OK");
    EXPECT_EQ(form->Lbl_PLLM->Text(), "65535");
    EXPECT_EQ(form->Lbl_PLLN->Text(), "336");
    EXPECT_EQ(form->Lbl_HCLK->Text(), "4294967295");
    EXPECT_EQ(form->Lbl_Full->Text(), "65535");
    EXPECT_TRUE(dialogs.Boxes.empty()) << "the digit check passes";
}

TEST_F(ReplyDispatchTest, StayRequestSendsSThenShowsTheText)
{
    OpenPort();
    Probe().TxFrame().Payload()[0] = 0xAB;  // left by an earlier command
    Reply('Y', RawTextPayload("Stay?"));
    ASSERT_EQ(device->Writes.size(), 1u);
    const CommandFrame sent = LastSent();
    EXPECT_EQ(sent.Code(), 's');
    EXPECT_EQ(sent.BlockNumber(), 1);
    EXPECT_EQ(sent.Length(), 128);
    EXPECT_EQ(sent.Payload()[0], 0xAB);
    EXPECT_EQ(sent.Checksum(), CommandChecksum(sent));
    ASSERT_EQ(form->Memo1->LineCount(), 1);
    EXPECT_EQ(form->Memo1->Line(0), "Stay?");
}

TEST_F(ReplyDispatchTest, XClosesThePort)
{
    MakeReady();
    Reply('X');
    EXPECT_FALSE(Probe().IsPortOpen());
    EXPECT_EQ(form->Open_port->Caption(), "Open port");
    EXPECT_FALSE(form->Timer1->Enabled());
    EXPECT_FALSE(form->Timer3->Enabled());
    device->Feed(ReplyBytes('B'));
    form->Timer1Timer(nullptr);
    EXPECT_EQ(device->Input.size(), ReplyFrameSize) << "no tick reads a closed port";
}

TEST_F(ReplyDispatchTest, RetransmissionUpToTwentyErrors)
{
    OpenPort();
    Probe().TxFrame().SetCode('p');
    Probe().FrameChecksum();
    Probe().TestRound() = 5;
    form->ProgressBar1->SetVisible(true);
    form->LabelPrgrsBar->SetVisible(true);
    for (int i = 1; i <= 20; ++i)
        Reply('R');
    ASSERT_EQ(device->Writes.size(), 20u);
    for (const auto& frame : SentFrames())
        EXPECT_EQ(frame.Bytes, Probe().TxFrame().Bytes);
    EXPECT_TRUE(dialogs.Boxes.empty());

    Reply('R');
    EXPECT_EQ(device->Writes.size(), 20u) << "the 21st sends nothing";
    EXPECT_TRUE(ShowedOnlyBox(dialogs, {"It's to many errors.\nCheck line or power of TORVEL", "ERR ",
                                        MB_TASKMODAL | MB_ICONERROR, MessageBoxKind::Application}));
    EXPECT_FALSE(form->ProgressBar1->Visible());
    EXPECT_TRUE(form->LabelPrgrsBar->Visible()) << "the label stays";
    EXPECT_EQ(Probe().TestRound(), 0);

    Reply('R');
    EXPECT_EQ(dialogs.Boxes.size(), 2u) << "every further 'R' shows it again";
    EXPECT_EQ(device->Writes.size(), 20u);

    // An 'R' read in the open box's own loop is told by that box: no second box over it.
    bool inside = false;
    dialogs.WhileOpen = [&](const MessageBoxRequest&) {
        if (std::exchange(inside, true))
            return;
        Reply('R');
        inside = false;
    };
    Reply('R');
    EXPECT_EQ(dialogs.Boxes.size(), 3u);
    EXPECT_EQ(device->Writes.size(), 20u);
}

TEST_F(ReplyDispatchTest, NoiseIsDroppedOneByteATick)
{
    OpenPort();
    device->Feed({'a', 'b', 'c'});
    const auto reply = ReplyBytes('Z');
    device->Feed(reply);
    form->Timer1Timer(nullptr);
    EXPECT_EQ(device->Input.size(), 2 + reply.size());
    form->Timer1Timer(nullptr);
    form->Timer1Timer(nullptr);
    EXPECT_EQ(form->Memo1->LineCount(), 0);
    form->Timer1Timer(nullptr);
    EXPECT_EQ(form->Memo1->LineCount(), 1) << "the start byte begins a reply on a later tick";
    EXPECT_TRUE(device->Input.empty());
}

// Fast while a reply may come: after the opening's DTR pulse, after a send, while bytes wait;
// slow on a line quiet for a while, and a reply starting then is still read whole and acted on.
TEST_F(ReplyDispatchTest, PollIsFastOnlyWhileAReplyMayCome)
{
    const unsigned fast = 2;
    const unsigned slow = 20;
    const auto quietFor = [&](std::uint64_t ms) {
        clock.Now += ms;
        form->Timer1Timer(nullptr);
        return form->Timer1->Interval();
    };
    OpenPort();
    EXPECT_EQ(form->Timer1->Interval(), fast) << "the announcement follows the DTR pulse";
    EXPECT_EQ(quietFor(999), fast);
    EXPECT_EQ(quietFor(1), slow);
    EXPECT_TRUE(form->Timer1->Enabled());

    Reply('B');
    EXPECT_TRUE(form->Timer3->Enabled()) << "a reply that starts on a slow tick";
    EXPECT_EQ(form->Timer1->Interval(), fast);
    EXPECT_EQ(quietFor(1000), slow);

    device->Feed({'a'});
    form->Timer1Timer(nullptr);
    EXPECT_EQ(form->Timer1->Interval(), fast) << "bytes coming in";
    EXPECT_EQ(quietFor(1000), slow);

    form->ButStayBLClick(nullptr);
    ASSERT_EQ(device->Writes.size(), 1u);
    EXPECT_EQ(form->Timer1->Interval(), fast) << "a frame went out: its answer may come";
    EXPECT_EQ(quietFor(1000), slow);

    form->Open_port->Click();
    form->Open_port->Click();
    EXPECT_EQ(form->Timer1->Interval(), fast) << "a new opening polls fast again";
}

TEST_F(ReplyDispatchTest, CarriageReturnInPayloadIsActedOn)
{
    OpenPort();
    Reply('b', RawTextPayload("A\rB"));
    ASSERT_EQ(form->Memo1->LineCount(), 2) << "the CR starts a new line in the window";
    EXPECT_EQ(form->Memo1->Line(0), "A");
    EXPECT_EQ(form->Memo1->Line(1), "B");
}

TEST_F(ReplyDispatchTest, WrongSignatureIsDroppedSilently)
{
    OpenPort();
    auto reply = ReplyBytes('b', RawTextPayload("lost"));
    reply[4] = 'X';
    Deliver(reply);
    EXPECT_EQ(form->Memo1->LineCount(), 0);
    EXPECT_TRUE(dialogs.Boxes.empty());
}

TEST_F(ReplyDispatchTest, StartByteFollowedBySilenceGivesTheThreadBack)
{
    OpenPort();
    device->Feed({ReplyStartByte, 'H', 'E', 'A', 'D', 'b', 'x'});
    const auto start = clock.Now;
    form->Timer1Timer(nullptr);
    EXPECT_GE(clock.Now - start, 1000u);
    EXPECT_LT(clock.Now - start, 1100u);
    EXPECT_EQ(device->Input.size(), 6u) << "the partial reply stays queued";
    EXPECT_EQ(form->Timer2->Interval(), 500u);
    EXPECT_TRUE(form->Timer2->Enabled());
}

TEST_F(ReplyDispatchTest, PortThatAnswersNoStatusIsClosedOnce)
{
    OpenPort();
    Reply('B');
    device->Feed({ReplyStartByte});
    int queries = 0;
    device->OnStatus = [&] {
        if (++queries == 2)
            device->Fail(MemoryCommDevice::Call::Status);  // gone in the middle of a reply
    };
    const auto start = clock.Now;
    form->Timer1Timer(nullptr);
    EXPECT_LT(clock.Now - start, 10u) << "no wait for a port that is gone";
    EXPECT_TRUE(dialogs.Boxes.empty());

    for (int tick = 0; tick < 5; ++tick)
        form->Timer1Timer(nullptr);
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{"Failed read data from COM port"});
    EXPECT_FALSE(Probe().IsPortOpen());
    EXPECT_FALSE(form->Timer1->Enabled());
    EXPECT_FALSE(form->Timer3->Enabled());
    EXPECT_FALSE(form->iLedReady->Active());
    EXPECT_TRUE(form->lblPort->Enabled());

    dialogs.Boxes.clear();
    form->ButChngPLLset->Click();
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{"COM port is'nt open"}) << "the guard sees the port gone";
}

TEST_F(ReplyDispatchTest, FindReplyLeavesStartAloneWhenNoStartByte)
{
    std::array<std::uint8_t, 73> buffer{};
    std::uint8_t marker = 0;
    std::uint8_t* start = &marker;
    EXPECT_EQ(Probe().FindReply(buffer.data(), start), 1);
    EXPECT_EQ(start, &marker);
    buffer[3] = ReplyStartByte;
    EXPECT_EQ(Probe().FindReply(buffer.data(), start), 2);
    EXPECT_EQ(start, buffer.data() + 3);
}
