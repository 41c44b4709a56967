// The tool against a real tty: a pseudo-terminal linked as COM12 in the port link directory.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <QApplication>
#include <filesystem>
#include <optional>

#include "platform/winapi/WinComm.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FormFixture.h"
#include "tests/support/PseudoTerminal.h"

namespace {

class PseudoTerminalTest : public ::testing::Test {
protected:
    PseudoTerminalTest()
    {
        EnsurePortLinkDirectory();
        std::filesystem::create_symlink(pty.SlavePath(), ports.LinkDir() / "com12");
        form = new TForm1(Application);
    }
    ~PseudoTerminalTest() override { delete form; }

    bool PortOpen() { return TForm1Probe(*form).IsPortOpen(); }

    // Descriptors of this process open on `path`.
    static int DescriptorsOf(const std::string& path)
    {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            count += std::filesystem::read_symlink(entry.path(), ec) == path;
        }
        return count;
    }

    // Lets the reply poll run on its own timer until `done` or a bound.
    template <typename Done>
    bool RunUntil(Done done)
    {
        return RunLoopUntil(done, 3000);
    }

    PseudoTerminal pty;
    IsolatedPorts ports;
    DialogRecorder dialogs;
    TForm1* form = nullptr;
};

}  // namespace

TEST_F(PseudoTerminalTest, OpeningSetsTheLineRawAt4800WithoutFlowControl)
{
    ASSERT_TRUE(pty.Ok());
    form->lblPort->SetText("12");
    form->Open_port->Click();
    ASSERT_TRUE(PortOpen()) << (dialogs.Boxes.empty() ? "" : dialogs.Boxes[0].Text);

    termios tio{};
    ASSERT_EQ(tcgetattr(pty.Master(), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), B4800);
    EXPECT_EQ(cfgetispeed(&tio), B4800);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
}

TEST_F(PseudoTerminalTest, SecondOpenerIsRefused)
{
    ASSERT_TRUE(pty.Ok());
    form->lblPort->SetText("12");
    form->Open_port->Click();
    ASSERT_TRUE(PortOpen());
    EXPECT_EQ(CreateFileA("\\\\.\\COM12", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);

    form->Open_port->Click();
    ASSERT_FALSE(PortOpen());
    EXPECT_EQ(form->Open_port->Caption(), "Open port");
    EXPECT_TRUE(form->lblPort->Enabled());
    EXPECT_TRUE(form->ListCOMPORTS->Enabled());

    HANDLE other = CreateFileA("\\\\.\\COM12", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    form->Open_port->Click();
    EXPECT_FALSE(PortOpen());
    ASSERT_EQ(dialogs.Texts(), std::vector<std::string>{"Failed to open \\\\.\\COM12 port"});
    CloseHandle(other);
}

TEST_F(PseudoTerminalTest, ListedLinkIsTheDeviceThatOpens)
{
    ASSERT_TRUE(pty.Ok());
    form->SpeedButton1->Click();
    ASSERT_EQ(form->ListCOMPORTS->ItemCount(), 1);
    const std::string shortName = pty.SlavePath().substr(5);
    EXPECT_EQ(form->ListCOMPORTS->Item(0), "COM12 Linked port (" + shortName + ") ");
    EXPECT_EQ(form->lblPort->Text(), "");

    form->ListCOMPORTS->SetItemIndex(0);
    form->ListCOMPORTS->OnChange(form->ListCOMPORTS);
    EXPECT_EQ(form->lblPort->Text(), "12");
    form->Open_port->Click();
    ASSERT_TRUE(PortOpen());

    // The device speaks through that very tty: its announcement and text come in, a command goes out.
    auto bytes = ReplyBytes('B');
    const auto text = ReplyBytes('b', RawTextPayload("hello from the bootloader"));
    bytes.insert(bytes.end(), text.begin(), text.end());
    pty.Write(bytes);
    ASSERT_TRUE(RunUntil([&] { return form->Memo1->LineCount() == 1; }));
    EXPECT_EQ(form->Memo1->Line(0), "hello from the bootloader");
    EXPECT_TRUE(form->Timer3->Enabled());

    form->ButExit->Click();
    const auto frame = pty.Read(CommandFrameSize);
    ASSERT_EQ(frame.size(), CommandFrameSize);
    EXPECT_EQ(frame[0], '*');
    EXPECT_EQ(frame[1], 'x');
}

namespace {

// The ways a device leaves an open port.
enum class Loss {
    HangUp,     // the other end of the line closed
    Unplugged,  // the tty hung up under the tool, as when a USB adapter goes: every call fails
};

}  // namespace

class LostDeviceTest : public PseudoTerminalTest, public ::testing::WithParamInterface<Loss> {};

TEST_P(LostDeviceTest, PortIsClosedAndTheOperatorToldOnce)
{
    ASSERT_TRUE(pty.Ok());
    // Hanging up a tty takes the administrator's right; the descriptor for it is opened before
    // the tool opens the port for its own use alone.
    int other = -1;
    if (GetParam() == Loss::Unplugged) {
        if (geteuid() != 0)
            GTEST_SKIP() << "hanging up a tty takes the administrator's right";
        other = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(other, 0);
    }
    form->lblPort->SetText("12");
    form->Open_port->Click();
    ASSERT_TRUE(PortOpen());
    pty.Write(ReplyBytes('B'));
    ASSERT_TRUE(RunUntil([&] { return form->Timer3->Enabled(); }));

    // While the box is open its modal loop goes on: the poll must not find the port again.
    dialogs.WhileOpen = [&](const MessageBoxRequest&) { RunEventLoopFor(100); };
    if (GetParam() == Loss::HangUp) {
        pty.CloseMaster();
    } else {
        ASSERT_EQ(ioctl(other, TIOCVHANGUP), 0);
        ::close(other);
    }
    ASSERT_TRUE(RunUntil([&] { return !PortOpen(); }));
    RunEventLoopFor(100);  // fifty ticks of the 2 ms poll longer: nothing more may come
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{"Failed read data from COM port"});
    EXPECT_EQ(form->Open_port->Caption(), "Open port");
    EXPECT_FALSE(form->Timer1->Enabled());
    EXPECT_FALSE(form->Timer3->Enabled());
    EXPECT_FALSE(form->iLedReady->Active());
    EXPECT_EQ(DescriptorsOf(pty.SlavePath()), 0) << "the handle is freed";

    // The device comes back on a new line under the same number.
    PseudoTerminal back;
    ASSERT_TRUE(back.Ok());
    std::filesystem::remove(ports.LinkDir() / "com12");
    std::filesystem::create_symlink(back.SlavePath(), ports.LinkDir() / "com12");
    dialogs.Boxes.clear();
    form->Open_port->Click();
    ASSERT_TRUE(PortOpen());
    back.Write(ReplyBytes('B'));
    EXPECT_TRUE(RunUntil([&] { return form->Timer3->Enabled(); }));
    EXPECT_TRUE(dialogs.Boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Losses, LostDeviceTest, ::testing::Values(Loss::HangUp, Loss::Unplugged));

namespace {

int OpenDescriptors()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// Bytes the allocator has handed out and not had back; not known under AddressSanitizer.
std::optional<std::size_t> HeapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return std::nullopt;
#else
    return mallinfo2().uordblks;
#endif
}

}  // namespace

TEST_F(PseudoTerminalTest, ManyOpeningsAndALongIdleRunLeaveNothingBehind)
{
    ASSERT_TRUE(pty.Ok());
    FakeClock clock;  // the 500 ms of each opening's DTR pulse pass at once
    form->lblPort->SetText("12");
    auto cycle = [&] {
        form->Open_port->Click();
        ASSERT_TRUE(PortOpen());
        pty.Write(ReplyBytes('B'));
        form->Timer1Timer(nullptr);
        form->Open_port->Click();
        ASSERT_FALSE(PortOpen());
    };
    for (int i = 0; i < 20; ++i)  // whatever is made once is made now
        cycle();
    const int descriptors = OpenDescriptors();
    const auto heap = HeapInUse();
    for (int i = 0; i < 1000; ++i)
        cycle();
    EXPECT_EQ(OpenDescriptors(), descriptors);

    form->Open_port->Click();
    ASSERT_TRUE(PortOpen());
    for (int tick = 0; tick < 200000; ++tick)
        form->Timer1Timer(nullptr);
    form->Open_port->Click();
    EXPECT_EQ(OpenDescriptors(), descriptors);
    if (heap) {
        EXPECT_LT(*HeapInUse(), *heap + 64 * 1024) << "the heap grows with openings or idle ticks";
    }
    EXPECT_TRUE(dialogs.Boxes.empty());
}
