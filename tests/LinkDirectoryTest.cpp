// The port link directory reached through links: those that only root or the user could have made
// are followed, any other is refused by name; levels made by two simulators at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "harness/TempDir.h"
#include "platform/comports/LinkDirectory.h"
#include "tests/support/OrdinaryUser.h"

namespace fs = std::filesystem;

namespace {

// What opening `dir` as `user` finds: "used", "missing" or the refusal.
std::string OpenedAs(uid_t user, const fs::path& dir)
{
    std::string found;
    const std::string problem = AsUser(user, [&] {
        const LinkDirectory opened = LinkDirectory::Open(dir.string(), false);
        const std::string seen = opened.Fd() >= 0 ? "used" : opened.Problem().empty() ? "missing" : opened.Problem();
        return seen == "used" ? std::string() : seen;
    });
    return problem.empty() ? "used" : problem;
}

void Own(const fs::path& path, uid_t user, mode_t mode)
{
    ASSERT_EQ(::lchown(path.c_str(), user, user), 0) << path;
    if (!fs::is_symlink(path)) {
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    }
}

// A link made by `user` themselves, as they would make it.
void LinkAs(uid_t user, const fs::path& target, const fs::path& link)
{
    ASSERT_EQ(AsUser(user, [&] { return ::symlink(target.c_str(), link.c_str()) == 0 ? "" : "no link made"; }), "")
        << link;
}

}  // namespace

// A tree like a system's: root's folders, an operator's home with the link directory in it, a
// second user's home, and a sticky shared folder like /tmp. The operator is an ordinary user, the
// second user another one; the links are made by whoever could make them.
class LinkDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (getuid() != 0)
            GTEST_SKIP() << "the tree needs folders of three users: run as root";
        Own(top.Path, 0, 0755);
        for (const char* folder : {"var", "var/home", "shared"})
            fs::create_directory(top.Path / folder);
        Own(top.Path / "var", 0, 0755);
        Own(top.Path / "var/home", 0, 0755);
        Own(top.Path / "shared", 0, 01777);
        fs::create_directories(home / ".local-real/state/nivex-tool/ports");
        for (const fs::path& level : {home, home / ".local-real", home / ".local-real/state",
                                      home / ".local-real/state/nivex-tool", home / ".local-real/state/nivex-tool/ports"})
            Own(level, Nobody, 0700);
        fs::create_directory(other);
        Own(other, AnotherUser, 0755);
        LinkAs(Nobody, ".local-real", home / ".local");
    }

    TempDir top;
    const fs::path home = top.Path / "var/home/op";
    const fs::path other = top.Path / "var/home/other";
};

TEST_F(LinkDirectoryTest, OnlyLinksThatNobodyElseCouldChangeAreFollowed)
{
    // /home -> /var/home made by root, in root's folder: systems that keep homes elsewhere.
    fs::create_directory_symlink("var/home", top.Path / "home");
    // The same link made by the second user in the shared sticky folder, and by the operator there.
    LinkAs(AnotherUser, top.Path / "var/home", top.Path / "shared/home");
    LinkAs(Nobody, top.Path / "var/home", top.Path / "shared/mine");
    // The second user's own link in their own folder, to the operator's home.
    LinkAs(AnotherUser, home, other / "op");
    // The operator's link to a folder of theirs, as the last level, and one back up with "..".
    LinkAs(Nobody, "ports", home / ".local-real/state/nivex-tool/here");
    LinkAs(Nobody, "../nivex-tool/ports", home / ".local-real/state/nivex-tool/back");

    const fs::path rest = ".local/state/nivex-tool/ports";
    struct Case {
        const char* what;
        fs::path dir;
        std::string expected;  // "used", "missing" or the refusal
    };
    const Case cases[] = {
        {"the home itself, ~/.local a link of the operator's", home / rest, "used"},
        {"HOME through root's link", top.Path / "home/op" / rest, "used"},
        {"the last level a link of the operator's", home / ".local/state/nivex-tool/here", "used"},
        {"a link that climbs with ..", home / ".local/state/nivex-tool/back", "used"},
        {"a link of the operator's to nothing", home / ".local/state/nivex-tool/none", "missing"},
        {"the second user's link in the shared folder", top.Path / "shared/home/op" / rest,
         (top.Path / "shared/home").string() + " is a link that others could change"},
        {"the operator's own link in the shared folder", top.Path / "shared/mine/op" / rest,
         (top.Path / "shared/mine").string() + " is a link that others could change"},
        {"the second user's link in their own folder", other / "op" / rest, other.string() + " belongs to another user"},
    };
    LinkAs(Nobody, "gone", home / ".local-real/state/nivex-tool/none");
    for (const auto& c : cases)
        EXPECT_EQ(OpenedAs(Nobody, c.dir), c.expected) << c.what;
}

TEST_F(LinkDirectoryTest, LinksGoingRoundAreRefused)
{
    LinkAs(Nobody, "loop-b", home / "loop-a");
    LinkAs(Nobody, "loop-a", home / "loop-b");
    EXPECT_EQ(OpenedAs(Nobody, home / "loop-a/ports"), (home / "loop-a").string() + " leads through too many links");
}

// Simulators started together on a fresh account make the same levels at once: each takes what
// another made first, as long as it passes the same checks.
TEST(LinkDirectoryRace, LevelsMadeByAnotherProcessFirstAreTaken)
{
    constexpr int Rounds = 40;
    constexpr int Makers = 6;
    for (int round = 0; round < Rounds; ++round) {
        TempDir top;
        const fs::path dir = top.Path / "runtime" / "nivex-tool" / "ports";
        int gate[2];
        ASSERT_EQ(::pipe(gate), 0);
        std::vector<pid_t> makers;
        for (int i = 0; i < Makers; ++i) {
            const pid_t child = ::fork();
            if (child == 0) {
                ::close(gate[1]);
                char byte;
                while (::read(gate[0], &byte, 1) > 0) {
                }  // all start when the gate closes
                _exit(LinkDirectory::Open(dir.string(), true).Fd() >= 0 ? 0 : 1);
            }
            ASSERT_GT(child, 0);
            makers.push_back(child);
        }
        ::close(gate[0]);
        ::close(gate[1]);
        int refused = 0;
        for (const pid_t child : makers) {
            int status = 0;
            ::waitpid(child, &status, 0);
            refused += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        ASSERT_EQ(refused, 0) << "round " << round;
        struct stat st {};
        ASSERT_EQ(::stat(dir.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
}
