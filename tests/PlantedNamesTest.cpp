// The trace and the record on a bench PC shared by two users: what the other user plants at the
// file's name (a link, a FIFO, a hard link, a link swapped in while the file is opened) is refused
// with its reason and nothing is written through it; a terminal named as the file is never opened.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "cli/LineTrace.h"
#include "cli/Record.h"
#include "harness/TempDir.h"
#include "tests/support/FileText.h"
#include "tests/support/OrdinaryUser.h"
#include "tests/support/PseudoTerminal.h"

using namespace nivex;

namespace {

constexpr uid_t Operator = Nobody;
constexpr uid_t Planter = AnotherUser;


// The file as nivex-cli opens it for --trace or --record, and writes a line to; why not, if not.
using Opening = std::function<std::string(const std::string& path)>;

std::string OpenTrace(const std::string& path)
{
    std::string problem;
    LineTrace trace(path, problem);
    if (problem.empty())
        trace.Event("COM9", Micros{0}, WireEvent::Sent, std::vector<std::uint8_t>{0x71}, ' ');
    return problem;
}

std::string OpenRecord(const std::string& path)
{
    std::string problem;
    if (auto record = RecordFile::Open(path, problem)) {
        record->Append("{\"line\":1}");
        record->Close();
    }
    return problem;
}

// Two users' folders: one like /tmp, sticky and open to all; one a team's, group-writable and not
// sticky, where the kernel's protections of links and FIFOs don't apply. The operator's own file,
// which a write through a planted name would reach, lies in the operator's home.
class TwoUsers : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (getuid() != 0)
            GTEST_SKIP() << "needs root, to be two users";
        std::filesystem::permissions(top_.Path, std::filesystem::perms(0755));
        Make(Sticky, 01777, 0, 0);
        Make(Team, 0770, Operator, Planter);
        Make(top_.Path / "home", 0700, Operator, Operator);
        std::ofstream(Precious()) << "precious\n";
        ASSERT_EQ(chown(Precious().c_str(), Operator, Operator), 0);
    }

    void Make(const std::filesystem::path& folder, mode_t mode, uid_t owner, gid_t group)
    {
        ASSERT_EQ(mkdir(folder.c_str(), mode), 0);
        ASSERT_EQ(chmod(folder.c_str(), mode), 0);  // the umask took some
        ASSERT_EQ(chown(folder.c_str(), owner, group), 0);
    }

    std::filesystem::path Precious() const { return top_.Path / "home" / "precious"; }

    TempDir top_;
    const std::filesystem::path Sticky = top_.Path / "shared";
    const std::filesystem::path Team = top_.Path / "team";
};

struct Target {
    const char* Name;
    Opening Open;
};

const Target Targets[] = {{"trace", OpenTrace}, {"record", OpenRecord}};

TEST_F(TwoUsers, ALinkPlantedAtTheNameIsNotFollowed)
{
    for (const auto& folder : {Sticky, Team})
        for (const Target& target : Targets) {
            const std::string name = (folder / target.Name).string();
            ASSERT_EQ(AsUser(Planter, [&] { return symlink(Precious().c_str(), name.c_str()) == 0 ? "" : "no link"; }), "");
            std::string problem;
            ASSERT_EQ(AsUser(Operator, [&] {
                          problem = target.Open(name);
                          return problem.find("is a link that others could change") != std::string::npos
                                     ? ""
                                     : "opened through the link: " + problem;
                      }),
                      "")
                << name;
            EXPECT_EQ(FileText(Precious()), "precious\n") << name;
        }
}

TEST_F(TwoUsers, AHardLinkFifoOrTerminalAtTheNameIsRefusedWithItsReason)
{
    PseudoTerminal line;
    ASSERT_TRUE(line.Ok());
    ASSERT_EQ(chown(line.SlavePath().c_str(), Operator, Operator), 0);  // the operator's other line
    for (const auto& folder : {Sticky, Team})
        for (const Target& target : Targets) {
            const std::string linked = (folder / (std::string(target.Name) + "-linked")).string();
            ASSERT_EQ(link(Precious().c_str(), linked.c_str()), 0);
            const std::string fifo = (folder / (std::string(target.Name) + "-fifo")).string();
            ASSERT_EQ(AsUser(Planter, [&] { return mkfifo(fifo.c_str(), 0666) == 0 && chmod(fifo.c_str(), 0666) == 0 ? "" : "no FIFO"; }), "");
            // A reader waits on the FIFO, so that opening it for writing would not wait.
            const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(reader, 0);
            struct Case {
                std::string Path;
                const char* Reason;
            };
            for (const Case& c : {Case{linked, "it has other names (hard links)"},
                                  Case{fifo, "a FIFO, not a regular file"},
                                  Case{line.SlavePath(), "a device (a terminal, a port or a disk), not a regular file"}}) {
                std::string problem;
                EXPECT_EQ(AsUser(Operator, [&] {
                              problem = target.Open(c.Path);
                              return problem.find(c.Reason) != std::string::npos ? "" : "not refused so: " + problem;
                          }),
                          "")
                    << target.Name << " " << c.Path;
            }
            char byte;
            EXPECT_EQ(read(reader, &byte, 1), 0) << "something was written into the FIFO";
            close(reader);
            EXPECT_EQ(FileText(Precious()), "precious\n") << target.Name;
        }
    EXPECT_TRUE(line.Read(1).empty()) << "something was written onto the terminal";
}

// The other user swaps the name between a file and a link to a terminal as fast as they can while
// the operator opens it again and again: the terminal is never opened.
TEST_F(TwoUsers, ALinkSwappedInWhileTheFileIsOpenedNeverOpensATerminal)
{
    PseudoTerminal line;
    ASSERT_TRUE(line.Ok());
    ASSERT_EQ(chown(line.SlavePath().c_str(), Operator, Operator), 0);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, line.SlavePath().c_str(), IN_OPEN), 0);
    for (const Target& target : Targets) {
        const std::string name = (Team / target.Name).string();
        const std::string spare = (Team / "spare").string();
        const std::string plain = (Team / "plain").string();
        const pid_t swapper = fork();
        if (swapper == 0) {
            if (!DropTo(Planter))
                _exit(2);
            std::ofstream(plain) << "theirs\n";
            for (int i = 0;; ++i) {
                unlink(spare.c_str());
                if (symlink(i % 2 ? line.SlavePath().c_str() : plain.c_str(), spare.c_str()) != 0 ||
                    rename(spare.c_str(), name.c_str()) != 0)
                    _exit(3);
            }
        }
        ASSERT_GT(swapper, 0);
        EXPECT_EQ(AsUser(Operator, [&] {
                      inotify_event events[16];
                      for (int attempt = 0; attempt < 400; ++attempt) {
                          target.Open(name);
                          if (read(watch, events, sizeof events) > 0)
                              return "the terminal was opened at attempt " + std::to_string(attempt);
                      }
                      return std::string();
                  }),
                  "")
            << target.Name;
        kill(swapper, SIGKILL);
        int status = 0;
        waitpid(swapper, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status)) << "the swapper stopped: " << WEXITSTATUS(status);
    }
    // The watch sees an opening: the silence above means something.
    const int opened = open(line.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(opened, 0);
    close(opened);
    inotify_event events[16];
    EXPECT_GT(read(watch, events, sizeof events), 0);
    close(watch);
    EXPECT_TRUE(line.Read(1).empty()) << "something was written onto the terminal";
}

}  // namespace
