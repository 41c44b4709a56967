// Opening, closing and the half-duplex line, on an in-memory port.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "tests/support/Replies.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FormFixture.h"
#include "tests/support/ShownBox.h"

#ifndef _WIN32
#include "platform/setupapi/PortFacts.h"
#endif

using PortConnectionTest = FormFixture;
using Call = MemoryCommDevice::Call;

namespace {

// The message window's lines, top to bottom.
std::vector<std::string> MemoLines(TForm1& form)
{
    std::vector<std::string> lines;
    for (int i = 0; i < form.Memo1->LineCount(); ++i)
        lines.push_back(form.Memo1->Line(i));
    return lines;
}

const std::string NoAnnouncement =
    "COM7: no bootloader announced itself within 3 s: is the sensor powered and on this port?";

std::vector<DWORD> Functions(const std::vector<MemoryCommDevice::LineChange>& lines)
{
    std::vector<DWORD> functions;
    for (const auto& line : lines)
        functions.push_back(line.Function);
    return functions;
}

}  // namespace

TEST_F(PortConnectionTest, OpeningSetsTheLineAndPulsesDtr)
{
    device->State.fBinary = 1;
    device->State.fRtsControl = 2;
    device->State.fDtrControl = 1;
    device->State.XonLim = 77;
    device->State.BaudRate = 9600;
    device->State.Parity = EVENPARITY;
    device->State.StopBits = TWOSTOPBITS;
    device->State.ByteSize = 7;
    device->State.fOutxCtsFlow = device->State.fOutxDsrFlow = device->State.fDsrSensitivity = 1;
    device->State.fOutX = device->State.fInX = 1;
    // What a driver or an earlier program may leave behind.
    device->State.fBinary = 0;
    device->State.fParity = 1;
    device->State.fNull = device->State.fErrorChar = device->State.fAbortOnError = 1;
    device->State.fRtsControl = RTS_CONTROL_TOGGLE;
    device->State.fDtrControl = DTR_CONTROL_HANDSHAKE;
    device->Timeouts = COMMTIMEOUTS{0, 0, 0, 0, 0};
    clock.Now = 1000;

    OpenPort();

    const DCB& dcb = device->State;
    EXPECT_EQ(dcb.BaudRate, 4800u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    EXPECT_EQ(dcb.fOutxCtsFlow + dcb.fOutxDsrFlow + dcb.fDsrSensitivity + dcb.fOutX + dcb.fInX, 0u);
    EXPECT_EQ(dcb.fBinary, 1u);
    EXPECT_EQ(dcb.fParity, 0u);
    EXPECT_EQ(dcb.fNull + dcb.fErrorChar + dcb.fAbortOnError, 0u);
    EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
    EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
    EXPECT_EQ(dcb.XonLim, 77) << "fields the line does not depend on stay as the driver has them";

    ASSERT_TRUE(device->TimeoutsSet);
    const COMMTIMEOUTS& t = device->Timeouts;
    EXPECT_EQ(t.ReadIntervalTimeout, MAXDWORD) << "a read returns at once with what is queued";
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier + t.ReadTotalTimeoutConstant, 0u);
    EXPECT_EQ(WriteBoundMs(t, CommandFrameSize), 3u * CommandFrameSize + 2000u);

    EXPECT_EQ(Functions(device->Lines), (std::vector<DWORD>{SETRTS, CLRDTR, SETDTR}));
    EXPECT_EQ(device->Lines[1].AtMs, 1000u);
    EXPECT_EQ(device->Lines[2].AtMs, 1500u);

    EXPECT_EQ(form->Open_port->Caption(), "Close port");
    EXPECT_EQ(form->Open_port->Hint(), "Close working COM port");
    EXPECT_FALSE(form->lblPort->Enabled());
    EXPECT_FALSE(form->SpeedButton1->Enabled());
    EXPECT_FALSE(form->ListCOMPORTS->Enabled());
    EXPECT_TRUE(form->Timer1->Enabled());
    EXPECT_TRUE(dialogs.Boxes.empty());
}

TEST_F(PortConnectionTest, ClosingRestoresTheControlsAndEndsReadiness)
{
    MakeReady();
    form->Timer3Timer(nullptr);
    ASSERT_TRUE(form->iLedReady->Active());

    form->Open_port->Click();

    EXPECT_FALSE(Probe().IsPortOpen());
    EXPECT_EQ(Probe().hCom(), nullptr);
    EXPECT_EQ(form->Open_port->Caption(), "Open port");
    EXPECT_EQ(form->Open_port->Hint(), "Open the chosen COM port");
    EXPECT_TRUE(form->lblPort->Enabled());
    EXPECT_TRUE(form->SpeedButton1->Enabled());
    EXPECT_TRUE(form->ListCOMPORTS->Enabled());
    EXPECT_FALSE(form->Timer1->Enabled());
    EXPECT_FALSE(form->Timer3->Enabled());
    EXPECT_FALSE(form->iLedReady->Active());
    EXPECT_TRUE(device->Writes.empty()) << "closing sends nothing";

    form->Open_port->Click();
    EXPECT_TRUE(Probe().IsPortOpen()) << "the device can be opened again";
    EXPECT_FALSE(Probe().CheckReady()) << "not ready until a new 'B'";
}

TEST_F(PortConnectionTest, FailedCloseLeavesEverythingAsItWasAndKeepsItsCause)
{
    const DWORD closeCause = ERROR_INVALID_HANDLE;
    const DWORD laterCause = ERROR_ACCESS_DENIED;
    OpenPort();
    device->Fail(Call::Close, true, closeCause);
    form->Open_port->Click();
    EXPECT_TRUE(Probe().IsPortOpen());
    EXPECT_EQ(form->Open_port->Caption(), "Close port");
    EXPECT_TRUE(form->Timer1->Enabled());
    EXPECT_TRUE(dialogs.Boxes.empty());
    EXPECT_EQ(Probe().CloseError(), closeCause);

    device->Fail(Call::Status, true, laterCause);
    EXPECT_FALSE(Probe().SendFrame());
    EXPECT_EQ(GetLastError(), laterCause);
    EXPECT_EQ(Probe().CloseError(), closeCause) << "a later call's failure does not replace it";
    device->Fail(Call::Status, false);

    device->Fail(Call::Close, false);
    form->Open_port->Click();
    EXPECT_FALSE(Probe().IsPortOpen());
}

TEST_F(PortConnectionTest, AFailedCallLeavesItsOwnErrorForGetLastError)
{
    OpenPort();
    const HANDLE port = Probe().hCom();
    DCB dcb{};
    COMMTIMEOUTS timeouts{};
    COMSTAT status{};
    DWORD count = 0;
    std::uint8_t byte = 0;
    struct Case {
        Call Failing;
        std::function<BOOL()> Make;
    };
    const Case cases[] = {
        {Call::GetState, [&] { return GetCommState(port, &dcb); }},
        {Call::SetState, [&] { return SetCommState(port, &dcb); }},
        {Call::SetTimeouts, [&] { return SetCommTimeouts(port, &timeouts); }},
        {Call::Escape, [&] { return EscapeCommFunction(port, SETRTS); }},
        {Call::Status, [&] { return ClearCommError(port, &count, &status); }},
        {Call::Purge, [&] { return PurgeComm(port, PURGE_RXCLEAR); }},
        {Call::Read, [&] { return ReadFile(port, &byte, 1, &count, nullptr); }},
        {Call::Write, [&] { return WriteFile(port, &byte, 1, &count, nullptr); }},
        {Call::Close, [&] { return CloseHandle(port); }},
    };
    DWORD error = 100;
    for (const auto& c : cases) {
        device->Fail(c.Failing, true, ++error);
        EXPECT_FALSE(c.Make());
        EXPECT_EQ(GetLastError(), error) << static_cast<int>(c.Failing);
        device->Fail(c.Failing, false);
    }
}

TEST_F(PortConnectionTest, PortNumberBecomesTheDeviceName)
{
    struct Case {
        const char* typed;
        const char* failure;  // nullptr: opens COM7
    };
    for (const Case& c : {Case{"7", nullptr}, Case{"012", "Failed to open \\\\.\\COM12 port"},
                          Case{"99", "Failed to open \\\\.\\COM99 port"}}) {
        SCOPED_TRACE(c.typed);
        dialogs.Boxes.clear();
        form->lblPort->SetText(c.typed);
        form->Open_port->Click();
        if (!c.failure) {
            EXPECT_TRUE(Probe().IsPortOpen());
            form->Open_port->Click();
            continue;
        }
        EXPECT_TRUE(ShowedOnlyBox(dialogs, {c.failure, "ERR ", MB_TASKMODAL | MB_ICONERROR, MessageBoxKind::Application}));
        EXPECT_FALSE(Probe().IsPortOpen());
        EXPECT_EQ(Probe().hCom(), INVALID_HANDLE_VALUE);
        EXPECT_EQ(form->Open_port->Caption(), "Open port");
        EXPECT_FALSE(form->Timer1->Enabled());
        EXPECT_TRUE(form->lblPort->Enabled());
    }
}

TEST_F(PortConnectionTest, EmptyOrNonNumericPortNumberOpensNothing)
{
    form->lblPort->SetText("");
    form->Open_port->Click();
    EXPECT_TRUE(
        ShowedOnlyBox(dialogs, {"Please, search and select COM port", " ", MB_TASKMODAL | MB_ICONINFORMATION, MessageBoxKind::Win32}));

    form->lblPort->SetText("7a");
    form->Open_port->Click();
    ASSERT_EQ(dialogs.Boxes.size(), 2u);
    EXPECT_EQ(dialogs.Boxes[1].Kind, MessageBoxKind::Exception);
    EXPECT_EQ(dialogs.Boxes[1].Text, "'7a' is not a valid integer value");
    EXPECT_FALSE(Probe().IsPortOpen());
    EXPECT_EQ(Probe().hCom(), nullptr);
    EXPECT_EQ(form->Open_port->Caption(), "Open port");
    EXPECT_TRUE(device->Lines.empty());
}

TEST_F(PortConnectionTest, SettingsThatCannotBeReadOrWrittenCloseThePortAgain)
{
    struct Case {
        Call failing;
        const char* message;
    };
    for (const Case& c :
         {Case{Call::GetState, "Failed read COM port param"}, Case{Call::SetState, "Failed set COM port param"}}) {
        SCOPED_TRACE(c.message);
        dialogs.Boxes.clear();
        device->Fail(c.failing);
        form->lblPort->SetText("7");
        form->Open_port->Click();
        EXPECT_TRUE(ShowedOnlyBox(dialogs, {c.message, "ERR ", MB_TASKMODAL | MB_ICONERROR, MessageBoxKind::Application}));
        EXPECT_FALSE(Probe().IsPortOpen());
        EXPECT_EQ(form->Open_port->Caption(), "Open port");
        EXPECT_FALSE(form->Timer1->Enabled());
        device->Fail(c.failing, false);
        form->Open_port->Click();
        EXPECT_TRUE(Probe().IsPortOpen()) << "the handle was released";
        form->Open_port->Click();
    }
}

TEST_F(PortConnectionTest, SendTurnsTheLineAroundAndKeepsLateBytes)
{
    OpenPort();
    device->Lines.clear();
    device->OnStatus = [&] {
        if (device->Input.empty() && !device->Writes.empty())
            device->Feed({9});  // a byte arriving while the frame drains
    };

    EXPECT_TRUE(Probe().SendFrame());

    EXPECT_EQ(Functions(device->Lines), std::vector<DWORD>{CLRRTS});
    EXPECT_TRUE(form->Timer2->Enabled());
    EXPECT_EQ(form->Timer2->Interval(), 360u);
    EXPECT_EQ(device->Purges, std::vector<DWORD>{PURGE_RXCLEAR});
    ASSERT_EQ(device->Writes.size(), 1u);
    EXPECT_EQ(device->Writes[0].size(), CommandFrameSize);
    EXPECT_EQ(device->Input, std::deque<std::uint8_t>{9});

    form->Timer2Timer(nullptr);
    EXPECT_FALSE(form->Timer2->Enabled());
    EXPECT_EQ(Functions(device->Lines), (std::vector<DWORD>{CLRRTS, SETRTS}));
}

// A frame asked for while the device is talking (a button pressed during the announcement's text)
// waits: the poll reads the text and shows it, and the frame goes once the line has been quiet for
// the guard after the last byte, unchanged.
TEST_F(PortConnectionTest, AFrameAskedForWhileTheDeviceTalksGoesOnceTheLineIsQuiet)
{
    OpenPort();
    device->Feed(ReplyBytes('b', RawTextPayload("TORVEL bootloader")));
    Probe().TxFrame().Bytes[5] = 't';

    EXPECT_TRUE(Probe().SendFrame());
    EXPECT_TRUE(device->Writes.empty()) << "not over the device's text";
    form->Timer1Timer(nullptr);
    EXPECT_EQ(form->Memo1->Line(form->Memo1->LineCount() - 1), "TORVEL bootloader");
    EXPECT_TRUE(device->Writes.empty()) << "not within the guard after the last byte";
    clock.Now += 5;
    form->Timer1Timer(nullptr);
    ASSERT_EQ(device->Writes.size(), 1u);
    EXPECT_EQ(device->Writes[0], std::vector<std::uint8_t>(Probe().TxFrame().Bytes.begin(), Probe().TxFrame().Bytes.end()));
    form->Timer1Timer(nullptr);
    EXPECT_EQ(device->Writes.size(), 1u) << "once";
}

// Two frames held: the second goes only once the first is off the wire and its answer has had
// time to begin, though the port took the first at once.
TEST_F(PortConnectionTest, ASecondHeldFrameWaitsForTheFirstToLeaveTheWire)
{
    OpenPort();
    device->Feed(ReplyBytes('b', RawTextPayload("TORVEL bootloader")));
    EXPECT_TRUE(Probe().SendFrame());
    EXPECT_TRUE(Probe().SendFrame());
    form->Timer1Timer(nullptr);
    clock.Now += 5;
    form->Timer1Timer(nullptr);
    ASSERT_EQ(device->Writes.size(), 1u);
    // Past the quiet that once counted from the port's taking the frame, not past its wire time.
    clock.Now += 250;
    form->Timer1Timer(nullptr);
    EXPECT_EQ(device->Writes.size(), 1u) << "over the first frame's answer";
    clock.Now += 250;
    form->Timer1Timer(nullptr);
    EXPECT_EQ(device->Writes.size(), 2u);
}

#ifndef _WIN32
// Behind a USB adapter the device's next bytes may come up to its latency timer late: the guard
// after the last byte heard is longer by that much. (The present ports are the test's own only
// where the device layer stands in for the system's.)
TEST_F(PortConnectionTest, TheGuardAllowsForTheOpenPortsAdapterLatency)
{
    SetPresentPortsSource([] { return std::vector<PortFacts>{{"COM7", "USB Serial Port (COM7)", "FTDI", "", "", 16}}; });
    OpenPort();
    SetPresentPortsSource({});
    device->Feed(ReplyBytes('b', RawTextPayload("TORVEL bootloader")));
    form->Timer1Timer(nullptr);
    const std::uint64_t heard = clock.Now;
    clock.Now += 5;
    EXPECT_TRUE(Probe().SendFrame());
    ASSERT_EQ(device->Writes.size(), 1u);
    EXPECT_GE(clock.Now - heard, 5u + 16u) << "within two byte times and the adapter's 16 ms";
}
#endif

TEST_F(PortConnectionTest, EverySendStartsTheReturnToReceiveAfresh)
{
    OpenPort();
    ASSERT_TRUE(Probe().SendFrame());
    // Until the first period has run well down: no event loop runs, so Timer2 can't fire meanwhile.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (form->Timer2->RemainingMs() >= 260 && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_LT(form->Timer2->RemainingMs(), 260);
    ASSERT_TRUE(Probe().SendFrame());
    EXPECT_GT(form->Timer2->RemainingMs(), 300) << "the second frame gets its own 360 ms";
    EXPECT_EQ(form->Timer2->Interval(), 360u);
}

TEST_F(PortConnectionTest, SendFailsWhenClosedStuckOrStatusFails)
{
    EXPECT_FALSE(Probe().SendFrame()) << "port closed";
    EXPECT_FALSE(form->Timer2->Enabled());

    OpenPort();
    device->StuckOutput = 5;
    const auto start = clock.Now;
    EXPECT_FALSE(Probe().SendFrame()) << "output never drains";
    EXPECT_GE(clock.Now - start, 3000u);
    EXPECT_LT(clock.Now - start, 4000u);
    EXPECT_EQ(device->Purges.back(), static_cast<DWORD>(PURGE_TXABORT | PURGE_TXCLEAR)) << "its rest never goes later";

    device->StuckOutput = 0;
    device->Fail(Call::Status);
    EXPECT_FALSE(Probe().SendFrame());
}

TEST_F(PortConnectionTest, AWriteThatFailsOrTimesOutIsAFailedSend)
{
    OpenPort();
    for (const bool shortWrite : {true, false}) {
        SCOPED_TRACE(shortWrite ? "fewer bytes written: the write timed out" : "the write failed");
        device->Purges.clear();
        device->WriteLimit = shortWrite ? 100 : MAXDWORD;
        device->Fail(Call::Write, !shortWrite);
        device->StuckOutput = 5;  // a drain wait would last the drain bound
        const auto start = clock.Now;

        EXPECT_FALSE(Probe().SendFrame());

        EXPECT_EQ(clock.Now, start) << "no wait after the write gave up";
        EXPECT_EQ(device->Purges, (std::vector<DWORD>{PURGE_RXCLEAR, PURGE_TXABORT | PURGE_TXCLEAR}))
            << "the frame's rest is dropped";
    }
}

TEST_F(PortConnectionTest, AFrameOfAnUploadThatDidNotGoOutIsNotWaitedFor)
{
    TempDir files;
    ASSERT_TRUE(Probe().LoadBinFile(files.File("fw.bin", std::vector<unsigned char>(300, 0x5A))));
    MakeReady();

    // The 'g' does not go out: the transfer has not begun, and the upload can start again.
    form->ButChangeSW->Click();
    for (int i = 0; i < 11; ++i)
        Reply('T');
    device->Fail(Call::Write);
    Reply('T');
    device->Fail(Call::Write, false);
    EXPECT_EQ(LastSent().Code(), 't');
    EXPECT_FALSE(form->ProgressBar1->Visible());
    EXPECT_FALSE(form->LabelPrgrsBar->Visible());
    EXPECT_TRUE(form->Open_port->Enabled());
    EXPECT_FALSE(Probe().TransferRunning());
    EXPECT_EQ(Probe().UploadPending(), 0xFF);
    EXPECT_EQ(form->Memo1->LineCount(), 1) << "the test's line, and nothing more";
    EXPECT_TRUE(dialogs.Boxes.empty());

    // A test frame or a block that does not go out frees the port at once; a reply that comes
    // all the same carries on.
    device->Writes.clear();
    form->ButChangeSW->Click();
    ASSERT_EQ(device->Writes.size(), 1u);
    EXPECT_FALSE(form->Open_port->Enabled());
    for (int i = 0; i < 5; ++i)
        Reply('T');
    device->Fail(Call::Write);
    Reply('T');
    device->Fail(Call::Write, false);
    EXPECT_EQ(device->Writes.size(), 6u);
    EXPECT_TRUE(form->Open_port->Enabled());
    EXPECT_TRUE(form->ProgressBar1->Visible());
    for (int i = 0; i < 6; ++i)
        Reply('T');
    ASSERT_EQ(LastSent().Code(), 'g');
    EXPECT_TRUE(form->ProgressBar1->Visible());
    EXPECT_EQ(form->LabelPrgrsBar->Caption(), "Upload new hardware");

    form->Open_port->SetEnabled(false);
    Reply('G');
    device->Fail(Call::Write);
    Reply('N');  // block 1 does not go out
    device->Fail(Call::Write, false);
    EXPECT_EQ(LastSent().BlockNumber(), 0);
    EXPECT_TRUE(form->Open_port->Enabled());
    EXPECT_TRUE(Probe().TransferRunning());
    Reply('R');  // the device asks again
    EXPECT_EQ(LastSent().Code(), 'n');
    EXPECT_EQ(LastSent().BlockNumber(), 1);
    EXPECT_TRUE(dialogs.Boxes.empty());
}

TEST_F(PortConnectionTest, PortWhoseTimeoutsAreRefusedIsClosedAgain)
{
    device->Fail(Call::SetTimeouts);
    form->lblPort->SetText("7");
    form->Open_port->Click();
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{"Failed set COM port param"});
    EXPECT_FALSE(Probe().IsPortOpen());
    EXPECT_EQ(form->Open_port->Caption(), "Open port");
    device->Fail(Call::SetTimeouts, false);
    form->Open_port->Click();
    EXPECT_TRUE(Probe().IsPortOpen()) << "the handle was released";
}

TEST_F(PortConnectionTest, EchoDrainFollowsTheCheckBox)
{
    EXPECT_EQ(Probe().EchoDrain(), 0);
    form->ChckBxHrdCtrl->SetChecked(false);
    EXPECT_EQ(Probe().EchoDrain(), 1);
    form->ChckBxHrdCtrl->SetChecked(true);
    EXPECT_EQ(Probe().EchoDrain(), 0);
}

TEST_F(PortConnectionTest, EchoIsDrainedWhenTheLineGivesItBack)
{
    OpenPort();
    form->ChckBxHrdCtrl->SetChecked(false);
    device->Echo = true;
    EXPECT_TRUE(Probe().SendFrame());
    EXPECT_TRUE(device->Input.empty());
    EXPECT_EQ(device->Purges.size(), 2u) << "before the write and after the echo";
    EXPECT_TRUE(dialogs.Boxes.empty());
}

TEST_F(PortConnectionTest, MissingEchoWarnsAfterFiveToSixSeconds)
{
    OpenPort();
    form->ChckBxHrdCtrl->SetChecked(false);
    for (const std::uint64_t startMs : {0ull, 500ull, 999ull}) {
        SCOPED_TRACE(startMs);
        clock.Now = 100000 + startMs;
        const auto sendStart = clock.Now;
        std::uint64_t warnedAt = 0;
        dialogs.WhileOpen = [&](const MessageBoxRequest&) { warnedAt = clock.Now; };
        dialogs.Boxes.clear();
        EXPECT_TRUE(Probe().SendFrame()) << "the send counts as done";
        EXPECT_TRUE(ShowedOnlyBox(dialogs, {"Fail traffic throw COM port\nCheck \"Half duplex Hard control\" checkbox",
                                            "warning!", MB_TASKMODAL | MB_ICONWARNING, MessageBoxKind::Application}));
        EXPECT_GE(warnedAt - sendStart, 5000u);
        EXPECT_LE(warnedAt - sendStart, 6000u);
    }
}

TEST_F(PortConnectionTest, EchoQueueJumpingPastTheCountEndsOnlyByTheLimit)
{
    OpenPort();
    form->ChckBxHrdCtrl->SetChecked(false);
    int queries = 0;
    device->OnStatus = [&] {
        if (++queries == 3)
            device->Feed(std::vector<std::uint8_t>(100, 0x55));
        if (queries == 4)
            device->Feed(std::vector<std::uint8_t>(50, 0x55));  // 150: never exactly 140
    };
    EXPECT_TRUE(Probe().SendFrame());
    EXPECT_EQ(dialogs.Boxes.size(), 1u);
    EXPECT_TRUE(device->Input.empty()) << "the queue is dropped at the limit";
}

TEST_F(PortConnectionTest, FailedReadClosesThePortAndIsReportedOnce)
{
    OpenPort();
    device->Fail(Call::Read);
    std::uint8_t byte = 0;
    dialogs.WhileOpen = [&](const MessageBoxRequest&) {
        EXPECT_FALSE(Probe().IsPortOpen()) << "closed before the box shows";
        form->Timer1Timer(nullptr);  // the poll goes on in the box's loop
    };
    EXPECT_EQ(Probe().ReadPort(&byte, 1), -1);
    EXPECT_TRUE(ShowedOnlyBox(dialogs, {"Failed read data from COM port", "ERR ", MB_TASKMODAL | MB_ICONERROR, MessageBoxKind::Application}));
    EXPECT_EQ(form->Open_port->Caption(), "Open port");
    EXPECT_FALSE(form->Timer1->Enabled());
}

TEST_F(PortConnectionTest, AFailedOpeningAddsThePortAndItsCauseBesideTheBox)
{
    HANDLE held = CreateFileA("\\\\.\\COM7", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    struct Case {
        const char* typed;
        std::string box;
        std::string line;
    };
    const Case cases[] = {
        {"12", "Failed to open \\\\.\\COM12 port", "COM12: no such port: the port list shows the ports present"},
        {"7", "Failed to open \\\\.\\COM7 port",
         "COM7: the port is in use by another program: close it, then open the port again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        form->Memo1->Clear();
        dialogs.Boxes.clear();
        // The line is there before the box, which the operator reads over it.
        std::vector<std::string> linesUnderTheBox;
        dialogs.WhileOpen = [&](const MessageBoxRequest&) { linesUnderTheBox = MemoLines(*form); };
        form->lblPort->SetText(c.typed);
        form->Open_port->Click();
        EXPECT_TRUE(ShowedOnlyBox(dialogs, {c.box, "ERR ", MB_TASKMODAL | MB_ICONERROR, MessageBoxKind::Application}));
        EXPECT_EQ(linesUnderTheBox, std::vector<std::string>{c.line});
        EXPECT_FALSE(Probe().IsPortOpen());
    }
    CloseHandle(held);
}

TEST_F(PortConnectionTest, ALostPortAddsThePortAndWhatFailed)
{
    const std::string unplugged = ": is the adapter plugged in, and the sensor connected and powered?";
    struct Case {
        Call failing;
        std::string line;
    };
    const Case cases[] = {
        {Call::Status, "COM7: the port was lost: it no longer answers a status query" + unplugged},
        {Call::Read, "COM7: the port was lost: reading from it failed" + unplugged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        *device = MemoryCommDevice{};
        dialogs.Boxes.clear();
        MakeReady();
        form->Memo1->Clear();
        device->Feed({ReplyStartByte});  // a status query, then a read
        device->Fail(c.failing);
        ASSERT_TRUE(RunLoopUntil([&] { return !dialogs.Boxes.empty(); }, 5000)) << "the poll in the real loop";
        EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{"Failed read data from COM port"});
        EXPECT_EQ(MemoLines(*form), std::vector<std::string>{c.line});
    }
}

// The sensor's silence is told once an opening, 3 s after the DTR pulse, and changes nothing else.
TEST_F(PortConnectionTest, ASilentSensorIsToldOnceAnOpeningAndThePortStaysOpen)
{
    int queries = 0;
    device->OnStatus = [&] { ++queries; };
    const auto ticks = [&](int count) {
        const int until = queries + count;
        return RunLoopUntil([&] { return queries >= until; }, 5000);
    };
    for (int opening = 1; opening <= 2; ++opening) {
        SCOPED_TRACE(opening);
        form->Memo1->Clear();
        OpenPort();
        const std::uint64_t due = clock.Now + 3000;
        clock.Now = due - 1;
        ASSERT_TRUE(ticks(3));
        EXPECT_EQ(form->Memo1->LineCount(), 0) << "not before 3 s";
        clock.Now = due;
        ASSERT_TRUE(RunLoopUntil([&] { return form->Memo1->LineCount() > 0; }, 5000));
        clock.Now += 60'000;
        ASSERT_TRUE(ticks(3));
        EXPECT_EQ(MemoLines(*form), std::vector<std::string>{NoAnnouncement});
        EXPECT_TRUE(Probe().IsPortOpen());
        EXPECT_TRUE(form->Timer1->Enabled());
        EXPECT_EQ(form->Open_port->Caption(), "Close port");
        EXPECT_TRUE(dialogs.Boxes.empty());

        Reply('B');  // a late announcement is still taken
        EXPECT_TRUE(form->Timer3->Enabled());
        form->Open_port->Click();
    }
}

TEST_F(PortConnectionTest, AnAnnouncementInTimeLeavesNoLine)
{
    int queries = 0;
    device->OnStatus = [&] { ++queries; };
    OpenPort();
    clock.Now += 2000;
    Deliver(ReplyBytes('B'));
    form->Memo1->Clear();
    device->Feed(ReplyBytes('O'));  // and leaving for the application ends the blink
    clock.Now += 60'000;
    ASSERT_TRUE(RunLoopUntil([&] { return device->Input.empty() && queries > 10; }, 5000));
    EXPECT_FALSE(form->Timer3->Enabled());
    EXPECT_EQ(form->Memo1->LineCount(), 0);
}
