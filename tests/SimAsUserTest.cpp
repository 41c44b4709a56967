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

#include "platform/comports/ComNumbering.h"
#include "platform/winapi/WinComm.h"
#include "protocol/Frames.h"
#include "sim/TempDir.h"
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

TEST(SimAsOrdinaryUser, ServesItsOwnPortThatTheUserOpensAgainAndAgain)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to become an ordinary user";
    TempDir home;
    ASSERT_EQ(chown(home.Path.c_str(), Nobody, Nobody), 0);
    const std::string linkDir = (home.Path / "ports").string();
    const std::string link = linkDir + "/com9";

    const pid_t sim = fork();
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

    struct stat port {
    }, dir{};
    ASSERT_EQ(stat(link.c_str(), &port), 0);
    EXPECT_EQ(port.st_uid, Nobody);
    ASSERT_EQ(stat(linkDir.c_str(), &dir), 0);
    EXPECT_EQ(dir.st_uid, Nobody);
    EXPECT_EQ(dir.st_mode & 0777, 0700u);

    SetPortLinkDirectory(linkDir);
    SetSysfsRoot(home.Path.string());  // no port of the machine in sight
    EXPECT_EQ(AsOrdinaryUser([] { return OpenAgainAndAgain(3); }), "");
    SetSysfsRoot("");
    SetPortLinkDirectory("");

    kill(sim, SIGTERM);
    int status = -1;
    ASSERT_EQ(waitpid(sim, &status, 0), sim);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(std::filesystem::is_symlink(link));
}
