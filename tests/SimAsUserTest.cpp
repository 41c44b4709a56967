// torvel-sim run by an ordinary user, and its port opened, closed and opened again by that user.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "protocol/Frames.h"
#include "tests/support/TempDir.h"

namespace {

constexpr uid_t Nobody = 65534;

bool DropToNobody() { return setgroups(0, nullptr) == 0 && setgid(Nobody) == 0 && setuid(Nobody) == 0; }

// In the child: opens the port, expects the announcement 'B' and 'b', closes it; twice.
// Only plain system calls between fork and _exit.
[[noreturn]] void OpenTwiceAsNobody(const char* port)
{
    if (!DropToNobody())
        _exit(2);
    for (int round = 0; round < 2; ++round) {
        const int fd = open(port, O_RDWR | O_NOCTTY);
        if (fd < 0)
            _exit(10 + round);
        unsigned char bytes[2 * ReplyFrameSize];
        std::size_t got = 0;
        while (got < sizeof(bytes)) {
            pollfd pfd{fd, POLLIN, 0};
            if (poll(&pfd, 1, 5000) <= 0)
                _exit(20 + round);
            const ssize_t n = read(fd, bytes + got, sizeof(bytes) - got);
            if (n <= 0)
                _exit(30 + round);
            got += static_cast<std::size_t>(n);
        }
        if (bytes[ReplyCodeOffset] != 'B' || bytes[ReplyFrameSize + ReplyCodeOffset] != 'b')
            _exit(40 + round);
        close(fd);
        usleep(100'000);  // long enough for the hang-up to be seen
    }
    _exit(0);
}

} // namespace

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

    struct stat port {}, dir {};
    ASSERT_EQ(stat(link.c_str(), &port), 0);
    EXPECT_EQ(port.st_uid, Nobody);
    ASSERT_EQ(stat(linkDir.c_str(), &dir), 0);
    EXPECT_EQ(dir.st_uid, Nobody);
    EXPECT_EQ(dir.st_mode & 0777, 0700u);

    const pid_t user = fork();
    if (user == 0)
        OpenTwiceAsNobody(link.c_str());
    int status = -1;
    ASSERT_EQ(waitpid(user, &status, 0), user);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    kill(sim, SIGTERM);
    ASSERT_EQ(waitpid(sim, &status, 0), sim);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(std::filesystem::is_symlink(link));
}
