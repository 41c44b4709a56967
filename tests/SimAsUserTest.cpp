// torvel-sim run by an ordinary user, and its port opened, closed and opened again by that user
// through the tool's own port code.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "harness/TempDir.h"
#include "platform/comports/ComNumbering.h"
#include "platform/winapi/WinComm.h"
#include "protocol/Frames.h"
#include "tests/support/OrdinaryUser.h"

namespace {

// Opens COM9 by the tool's own port code, expects the announcement 'B' and 'b', closes it;
// `rounds` times. Returns what went wrong, empty when nothing.
std::string OpenAgainAndAgain(int rounds)
{
    for (int round = 1; round <= rounds; ++round) {
        HANDLE port = CreateFileA("\\\\.\\COM9", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (port == INVALID_HANDLE_VALUE)
            return "opening " + std::to_string(round) + " refused, error " + std::to_string(GetLastError());
        std::vector<std::uint8_t> bytes(2 * ReplyFrameSize);
        std::size_t got = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (got < bytes.size() && std::chrono::steady_clock::now() < until) {
            DWORD errors = 0;
            COMSTAT status{};
            DWORD read = 0;
            if (!ClearCommError(port, &errors, &status))
                return "no status";
            if (status.cbInQue == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            if (!ReadFile(port, bytes.data() + got, static_cast<DWORD>(bytes.size() - got), &read, nullptr))
                return "read failed";
            got += read;
        }
        if (got < bytes.size() || bytes[ReplyCodeOffset] != 'B' || bytes[ReplyFrameSize + ReplyCodeOffset] != 'b')
            return "no announcement in round " + std::to_string(round);
        if (!CloseHandle(port))
            return "closing failed";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // long enough for the hang-up to be seen
    }
    return "";
}

}  // namespace

// torvel-sim run as the ordinary user in a home of the test's own, the tool's port rule pointed
// at its link directory.
class SimAsOrdinaryUser : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (getuid() != 0)
            GTEST_SKIP() << "needs root to become an ordinary user";
        ASSERT_EQ(chown(home.Path.c_str(), Nobody, Nobody), 0);
        sim = fork();
        if (sim == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            if (!DropToNobody())
                _exit(2);
            execl(TORVEL_SIM_PATH, "torvel-sim", "--link-dir", linkDir.c_str(), "--no-pacing", "--turnaround", "0",
                  static_cast<char*>(nullptr));
            _exit(3);
        }
        ASSERT_GT(sim, 0);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!std::filesystem::is_symlink(link) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(std::filesystem::is_symlink(link));
        SetPortLinkDirectory(linkDir);
        SetSysfsRoot(home.Path.string());  // no port of the machine in sight
    }

    void TearDown() override
    {
        SetSysfsRoot("");
        SetPortLinkDirectory("");
        if (sim > 0 && stopped < 0)
            Stop();
    }

    int Stop()
    {
        kill(sim, SIGTERM);
        waitpid(sim, &stopped, 0);
        return stopped;
    }

    TempDir home;
    const std::string linkDir = (home.Path / "ports").string();
    const std::string link = linkDir + "/com9";
    pid_t sim = -1;
    int stopped = -1;
};

TEST_F(SimAsOrdinaryUser, ServesItsOwnPortThatTheUserOpensAgainAndAgain)
{
    struct stat port {
    }, dir{};
    ASSERT_EQ(stat(link.c_str(), &port), 0);
    EXPECT_EQ(port.st_uid, Nobody);
    ASSERT_EQ(stat(linkDir.c_str(), &dir), 0);
    EXPECT_EQ(dir.st_uid, Nobody);
    EXPECT_EQ(dir.st_mode & 0777, 0700u);

    EXPECT_EQ(AsOrdinaryUser([] { return OpenAgainAndAgain(3); }), "");

    const int status = Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(std::filesystem::is_symlink(link));
}

TEST_F(SimAsOrdinaryUser, AToolKilledWithThePortOpenLeavesNothingThatKeepsTheNextOut)
{
    const auto before = std::filesystem::read_symlink(link);
    const pid_t tool = fork();
    if (tool == 0) {
        if (!DropToNobody())
            _exit(2);
        HANDLE port = CreateFileA("\\\\.\\COM9", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (port == INVALID_HANDLE_VALUE)
            _exit(3);
        // Killed while talking to the device, without a close: as a kill or a logout leaves it.
        const auto talking = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (COMSTAT status{}; status.cbInQue == 0 && std::chrono::steady_clock::now() < talking;) {
            DWORD errors = 0;
            ClearCommError(port, &errors, &status);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        kill(getpid(), SIGKILL);
    }
    ASSERT_GT(tool, 0);
    int status = 0;
    ASSERT_EQ(waitpid(tool, &status, 0), tool);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the first tool did not open COM9";

    // The simulator moves COM9 to a fresh line once it sees the hang-up.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::error_code ec;
    while (std::filesystem::read_symlink(link, ec) == before && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_NE(std::filesystem::read_symlink(link, ec), before);
    EXPECT_EQ(AsOrdinaryUser([] { return OpenAgainAndAgain(2); }), "");
}
