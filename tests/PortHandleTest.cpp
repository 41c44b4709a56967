// The serial stand-in on a real pseudo-terminal, as the operator runs it: an ordinary user, not
// root, who ignores the exclusive mode of a tty and the modes of directories.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/comports/SimLock.h"
#include "platform/winapi/WinComm.h"
#include "tests/support/IsolatedPorts.h"
#include "tests/support/OrdinaryUser.h"
#include "tests/support/PseudoTerminal.h"

namespace fs = std::filesystem;

namespace {

// Tests the Win32-style serial calls (CreateFileA, CloseHandle, SetCommState, WriteFile and the
// port listing) against a pseudo-terminal that the fixture links as com12 in an isolated link
// directory. They check opening, the cause each refusal keeps, repeated closing, other programs'
// exclusive holds, simulator lock records, timeouts and line settings. Before AsOrdinaryUser, a
// test run as root must call HandToNobody so the ordinary user can reach the device and both
// directories. Tests that need two users skip unless run as root. OpenCom12 asks for share mode 0,
// so a second opener of a held port is expected to be refused.
HANDLE OpenCom12()
{
    return CreateFileA("\\\\.\\COM12", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

class PortHandleTest : public ::testing::Test {
protected:
    PortHandleTest()
    {
        // The link named com12 is what "\\.\COM12" is looked up through in every test, and it
        // leads to this fixture's pseudo-terminal.
        fs::create_directory(ports.LinkDir());
        fs::create_symlink(pty.SlavePath(), ports.LinkDir() / "com12");
    }

    // What the ordinary user needs: the device and the link directory are handed to them.
    void HandToNobody()
    {
        // When not root, the files already belong to the running user, so nothing needs handing
        // over.
        if (getuid() != 0)
            return;
        ASSERT_EQ(chown(pty.SlavePath().c_str(), Nobody, Nobody), 0);
        ASSERT_EQ(chown(ports.links.Path.c_str(), Nobody, Nobody), 0);
        ASSERT_EQ(chown(ports.LinkDir().c_str(), Nobody, Nobody), 0);
    }

    IsolatedPorts ports;
    PseudoTerminal pty;
};

// The descriptor that the stand-in holds for the pseudo-terminal's slave side.
int DescriptorOf(const std::string& path)
{
    // Each open descriptor is a link in /proc/self/fd to what it holds. The error_code overload
    // lets an entry that cannot be read, such as the iterator's own descriptor once it has gone,
    // compare as an empty path instead of throwing. The first match wins, and -1 means this
    // process does not hold the path.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(entry.path(), ec) == path)
            return std::stoi(entry.path().filename().string());
    }
    return -1;
}

}  // namespace

TEST_F(PortHandleTest, OrdinaryUserOpensClosesAndReopensAPort)
{
    ASSERT_TRUE(pty.Ok());
    HandToNobody();
    const std::string problem = AsOrdinaryUser([] {
        // Three rounds show that each close gives back both the handle and the hold on the device,
        // so the next opening is let in.
        for (int round = 1; round <= 3; ++round) {
            HANDLE port = OpenCom12();
            if (port == INVALID_HANDLE_VALUE)
                return "opening " + std::to_string(round) + " refused, error " + std::to_string(GetLastError());
            if (OpenCom12() != INVALID_HANDLE_VALUE)
                return std::string("a second opener got in");
            if (!CloseHandle(port))
                return "closing " + std::to_string(round) + " failed";
        }
        return std::string();
    });
    EXPECT_EQ(problem, "");
}

// Each refusal keeps its cause, which the window and nivex-cli put in words: held by another
// opener, shut by the device's mode, no device with the number.
TEST_F(PortHandleTest, AnOpeningRefusedForAnOrdinaryUserSaysWhy)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to become an ordinary user";
    ASSERT_TRUE(pty.Ok());
    HandToNobody();
    const std::string problem = AsOrdinaryUser([&] {
        // Yields 0 (ERROR_SUCCESS) when the opening succeeds, after closing it again, so every
        // check below also fails on an unexpected success.
        const auto refusal = [](const char* name) {
            HANDLE port = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (port != INVALID_HANDLE_VALUE) {
                CloseHandle(port);
                return DWORD{0};
            }
            return GetLastError();
        };
        HANDLE held = OpenCom12();
        if (held == INVALID_HANDLE_VALUE)
            return std::string("the first opener was refused");
        // While the first handle is still held, a second opener must get ERROR_ACCESS_DENIED.
        const DWORD inUse = refusal("\\\\.\\COM12");
        CloseHandle(held);
        if (inUse != ERROR_ACCESS_DENIED)
            return "a held port gave error " + std::to_string(inUse);
        // With mode 0 and a caller that is not root, the device cannot be opened on permission
        // alone, which must come back as ERROR_PORT_NO_PERMISSION.
        if (chmod(pty.SlavePath().c_str(), 0) != 0)
            return std::string("chmod");
        const DWORD shut = refusal("\\\\.\\COM12");
        // The mode is restored before the result is checked, so the device is left usable even
        // when this step fails.
        chmod(pty.SlavePath().c_str(), 0620);
        if (shut != ERROR_PORT_NO_PERMISSION)
            return "a device this user may not open gave error " + std::to_string(shut);
        // No link exists for 13, so this is the no-device case.
        if (const DWORD none = refusal("\\\\.\\COM13"); none != ERROR_FILE_NOT_FOUND)
            return "a number without a device gave error " + std::to_string(none);
        return std::string();
    });
    EXPECT_EQ(problem, "");
}

TEST_F(PortHandleTest, AFailedCloseCanBeRepeatedUntilThePortIsClosed)
{
    ASSERT_TRUE(pty.Ok());
    HANDLE port = OpenCom12();
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    const int fd = DescriptorOf(pty.SlavePath());
    ASSERT_GE(fd, 0);
    // The close that the stand-in makes now fails, after it cleared the exclusive mode as it
    // always does first.
    ioctl(fd, TIOCNXCL);
    ::close(fd);

    // The first close reports failure because its descriptor is already gone. The second must then
    // succeed, and afterwards the handle no longer works.
    EXPECT_FALSE(CloseHandle(port));
    EXPECT_TRUE(CloseHandle(port)) << "the window must be able to close the port on a second press";
    DWORD status = 0;
    EXPECT_FALSE(ClearCommError(port, &status, nullptr)) << "the handle is gone";

    // The exclusive mode was cleared beforehand, so the device can be opened afresh.
    HANDLE again = OpenCom12();
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
}

TEST_F(PortHandleTest, TtyThatAnotherProgramHoldsExclusivelyIsRefusedEvenToRoot)
{
    ASSERT_TRUE(pty.Ok());
    const int foreign = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(foreign, 0);
    ASSERT_EQ(ioctl(foreign, TIOCEXCL), 0);  // held as its own, without our lock
    EXPECT_EQ(OpenCom12(), INVALID_HANDLE_VALUE);
    int held = 0;
    // TIOCGEXCL reads the flag back. It must still be 1, showing that the refused opening did not
    // clear the other program's hold.
    EXPECT_EQ(ioctl(foreign, TIOCGEXCL, &held), 0);
    EXPECT_EQ(held, 1) << "its hold stays";

    // Once the other holder lets go, the same port opens normally.
    ioctl(foreign, TIOCNXCL);
    ::close(foreign);
    HANDLE port = OpenCom12();
    EXPECT_NE(port, INVALID_HANDLE_VALUE);
    CloseHandle(port);
}

namespace {

// Whether this process holds `path` open.
bool Holds(const std::string& path) { return DescriptorOf(path) >= 0; }

}  // namespace

TEST_F(PortHandleTest, AnotherUsersPseudoTerminalLinkedInIsNeitherListedNorOpened)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to hand a pseudo-terminal to another user";
    ASSERT_TRUE(pty.Ok());
    HandToNobody();
    // The other user's terminal, open to everybody's writes.
    ASSERT_EQ(chown(pty.SlavePath().c_str(), AnotherUser, AnotherUser), 0);
    ASSERT_EQ(chmod(pty.SlavePath().c_str(), 0666), 0);
    const std::string problem = AsOrdinaryUser([] {
        if (FindComPort(12))
            return std::string("another user's pseudo-terminal is listed as COM12");
        HANDLE port = OpenCom12();
        if (port != INVALID_HANDLE_VALUE)
            return std::string("another user's pseudo-terminal opened as COM12");
        return std::string();
    });
    EXPECT_EQ(problem, "");
}

// A link moved to another device between the listing and the opening is refused as moved,
// whether the device it now leads to is one the user may open or another user's that they may not.
TEST_F(PortHandleTest, ALinkMovedWhileBeingOpenedIsRefusedAsMoved)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to hand pseudo-terminals to two users";
    PseudoTerminal mine, theirs;
    ASSERT_TRUE(pty.Ok() && mine.Ok() && theirs.Ok());
    HandToNobody();
    ASSERT_EQ(chown(mine.SlavePath().c_str(), Nobody, Nobody), 0);
    ASSERT_EQ(chown(theirs.SlavePath().c_str(), AnotherUser, AnotherUser), 0);
    ASSERT_EQ(chmod(theirs.SlavePath().c_str(), 0600), 0);
    const fs::path link = ports.LinkDir() / "com12";
    // This runs twice: once with the link moved to a terminal the user owns and could open, and
    // once to another user's terminal with mode 0600.
    for (const PseudoTerminal* to : {&mine, &theirs}) {
        const std::string problem = AsOrdinaryUser([&] {
            const auto listed = FindComPort(12);
            if (!listed)
                return std::string("COM12 is not listed");
            // Making the new link under another name and renaming it over com12 replaces the link
            // in one step, between FindComPort and OpenListedPort.
            const fs::path next = ports.LinkDir() / "next";
            fs::create_symlink(to->SlavePath(), next);
            fs::rename(next, link);
            const int fd = OpenListedPort(*listed);
            // errno is saved before TakePortRefusal runs, because that call may change it.
            const int err = errno;
            const std::string why = TakePortRefusal();
            if (fd >= 0) {
                close(fd);
                return std::string("opened");
            }
            if (err != EPERM || why != "COM12's link was moved to another device while it was being opened")
                return "errno " + std::to_string(err) + ", refusal '" + why + "'";
            return std::string();
        });
        EXPECT_EQ(problem, "") << "moved to " << to->SlavePath();
        // The link is put back to the fixture's terminal, so the next round lists COM12 again.
        fs::remove(link);
        fs::create_symlink(pty.SlavePath(), link);
    }
}

TEST_F(PortHandleTest, SimulatorLinkCountsOnlyWhileItsSimulatorHoldsIt)
{
    ASSERT_TRUE(pty.Ok());
    HandToNobody();
    struct Case {
        const char* what;
        bool held;
        bool namesTheLink;  // the lock names the pseudo-terminal that the link leads to
        bool counts;
    };
    // Only an unheld lock whose record names the link's own target stops the link from counting.
    // It is then taken as left behind by an ended simulator. A held lock, or a record naming some
    // other terminal, leaves the link counting.
    const Case cases[] = {
        {"a running simulator's link", true, true, true},
        {"left by a simulator that has ended, over whatever has that terminal now", false, true, false},
        {"made by the user after a simulator ended", false, false, true},
    };
    const fs::path lockPath = ports.LinkDir() / SimLockName(12);
    for (const auto& c : cases) {
        // O_TRUNC starts each case with a fresh record in place of the previous case's.
        const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(lock, 0);
        const std::string record =
            FormatSimLock({"4242", {c.namesTheLink ? pty.SlavePath() : std::string("/dev/pts/999")}});
        ASSERT_EQ(::write(lock, record.data(), record.size()), static_cast<ssize_t>(record.size()));
        // The lock file is given to the ordinary user, or stays with the running user when not
        // root. A group of -1 leaves the group unchanged.
        ASSERT_EQ(fchown(lock, getuid() == 0 ? Nobody : getuid(), static_cast<gid_t>(-1)), 0);
        if (c.held) {
            // This process holding the flock stands for a simulator that is still running.
            ASSERT_EQ(flock(lock, LOCK_EX), 0);
        }
        const std::string slave = pty.SlavePath();
        const std::string problem = AsOrdinaryUser([&] {
            const bool listed = FindComPort(12).has_value();
            HANDLE port = OpenCom12();
            // A handle counts as opened only if this process actually holds the slave, not merely
            // because CreateFileA returned a handle.
            const bool opened = port != INVALID_HANDLE_VALUE && Holds(slave);
            if (port != INVALID_HANDLE_VALUE)
                CloseHandle(port);
            if (listed != c.counts || opened != c.counts)
                return std::string(c.what) + ": listed " + std::to_string(listed) + ", opened " +
                       std::to_string(opened);
            return std::string();
        });
        EXPECT_EQ(problem, "") << c.what;
        ::close(lock);
        fs::remove(lockPath);
    }
}

TEST_F(PortHandleTest, AnotherUserCannotRedirectTheLinkDirectory)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to play two users";
    ASSERT_TRUE(pty.Ok());
    PseudoTerminal theirs;
    ASSERT_TRUE(theirs.Ok());
    // A folder that everybody may write to, as /tmp; the operator's links are looked for under
    // a name in it that the other user made first, a link they swap back and forth between the
    // operator's real folder and their own.
    TempDir shared;
    // Mode 01777 is world-writable with the sticky bit, the same as /tmp.
    ASSERT_EQ(chmod(shared.Path.c_str(), 01777), 0);
    const fs::path mine = shared.Path / "mine", yours = shared.Path / "theirs";
    for (const auto& [dir, owner] : {std::pair{mine, Nobody}, std::pair{yours, AnotherUser}}) {
        fs::create_directories(dir / "ports");
        ASSERT_EQ(chown(dir.c_str(), owner, owner), 0);
        ASSERT_EQ(chown((dir / "ports").c_str(), owner, owner), 0);
    }
    ASSERT_EQ(chmod((yours / "ports").c_str(), 0755), 0);
    ASSERT_EQ(chown(pty.SlavePath().c_str(), Nobody, Nobody), 0);
    ASSERT_EQ(chown(theirs.SlavePath().c_str(), AnotherUser, AnotherUser), 0);
    ASSERT_EQ(chmod(theirs.SlavePath().c_str(), 0666), 0);
    fs::create_symlink(pty.SlavePath(), mine / "ports" / "com5");
    fs::create_symlink(theirs.SlavePath(), yours / "ports" / "com5");
    const fs::path swapped = shared.Path / "nivex-tool-65534";

    // The child runs as the other user and never stops swapping the swapped name between the two
    // folders, using symlink and then rename. It is only ended by the SIGKILL below. Exit code 2
    // means it could not change user.
    const pid_t swapper = fork();
    if (swapper == 0) {
        if (!DropTo(AnotherUser))
            _exit(2);
        const fs::path next = shared.Path / "next";
        for (unsigned i = 0;; ++i) {
            ::symlink((i % 2 ? yours : mine).c_str(), next.c_str());
            ::rename(next.c_str(), swapped.c_str());
        }
    }
    ASSERT_GT(swapper, 0);
    SetPortLinkDirectory((swapped / "ports").string());
    const std::string slave = theirs.SlavePath();
    const std::string problem = AsOrdinaryUser([&] {
        // Refused openings are allowed, since the swap can land on the other user's folder at any
        // moment. Only a handle that actually holds their terminal fails the test.
        for (int attempt = 0; attempt < 5000; ++attempt) {
            HANDLE port = CreateFileA("\\\\.\\COM5", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                      nullptr);
            if (port == INVALID_HANDLE_VALUE)
                continue;
            const bool redirected = Holds(slave);
            CloseHandle(port);
            if (redirected)
                return "COM5 opened the other user's terminal at attempt " + std::to_string(attempt);
        }
        return std::string();
    });
    kill(swapper, SIGKILL);
    waitpid(swapper, nullptr, 0);
    // The fixture's link directory is restored so later tests look in their own folder.
    SetPortLinkDirectory(ports.LinkDir().string());
    EXPECT_EQ(problem, "");
}

TEST_F(PortHandleTest, AWriteToAStoppedLineEndsByTheWriteTimeouts)
{
    ASSERT_TRUE(pty.Ok());
    HANDLE port = OpenCom12();
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    // The fields are, in order, the read interval, read multiplier, read constant, write
    // multiplier and write constant. Only the 100 ms write constant bounds the write, so it has to
    // return by then.
    COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 100};
    ASSERT_TRUE(SetCommTimeouts(port, &timeouts));
    // Nobody reads the other side: the pseudo-terminal's buffers fill and the write stalls.
    const std::vector<std::uint8_t> bytes(1 << 20, 0x55);
    DWORD written = 0;
    // A write that times out still returns TRUE and reports how many bytes got through. One MiB is
    // more than the pseudo-terminal's buffers hold.
    EXPECT_TRUE(WriteFile(port, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, bytes.size()) << "a timed-out write tells how far it got";
    CloseHandle(port);
}

TEST_F(PortHandleTest, LineFieldsMapOntoTermiosAndWhatTermiosCannotDoIsRefused)
{
    ASSERT_TRUE(pty.Ok());
    HANDLE port = OpenCom12();
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    DCB dcb{};
    ASSERT_TRUE(GetCommState(port, &dcb));
    // These are the settings a freshly opened port reports: binary mode with RTS and DTR switched
    // on.
    EXPECT_EQ(dcb.fBinary, 1u);
    EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
    EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));

    struct Case {
        const char* field;
        void (*set)(DCB&);
    };
    const Case refused[] = {
        {"fBinary off", [](DCB& d) { d.fBinary = 0; }},
        {"fNull", [](DCB& d) { d.fNull = 1; }},
        {"fErrorChar", [](DCB& d) { d.fErrorChar = 1; }},
        {"fAbortOnError", [](DCB& d) { d.fAbortOnError = 1; }},
        {"fOutxDsrFlow", [](DCB& d) { d.fOutxDsrFlow = 1; }},
        {"fDsrSensitivity", [](DCB& d) { d.fDsrSensitivity = 1; }},
        {"DTR handshake", [](DCB& d) { d.fDtrControl = DTR_CONTROL_HANDSHAKE; }},
        {"RTS toggle", [](DCB& d) { d.fRtsControl = RTS_CONTROL_TOGGLE; }},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.field);
        // Each attempt starts from the port's own settings, so exactly one field differs and that
        // field alone causes the refusal.
        DCB asked = dcb;
        c.set(asked);
        EXPECT_FALSE(SetCommState(port, &asked));
    }

    DCB handshake = dcb;
    handshake.fParity = 1;
    handshake.Parity = EVENPARITY;
    handshake.fRtsControl = RTS_CONTROL_HANDSHAKE;
    ASSERT_TRUE(SetCommState(port, &handshake));
    DCB read{};
    ASSERT_TRUE(GetCommState(port, &read));
    EXPECT_EQ(read.fParity, 1u);
    // Asking for RTS handshake also turns on CTS output flow, because termios has a single RTS/CTS
    // flag that covers both directions.
    EXPECT_EQ(read.fOutxCtsFlow, 1u);
    EXPECT_EQ(read.fRtsControl, static_cast<DWORD>(RTS_CONTROL_HANDSHAKE));

    // Setting the original DCB back must clear parity and both handshake fields again.
    ASSERT_TRUE(SetCommState(port, &dcb));
    ASSERT_TRUE(GetCommState(port, &read));
    EXPECT_EQ(read.fParity + read.fOutxCtsFlow, 0u);
    EXPECT_EQ(read.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
    CloseHandle(port);
}
