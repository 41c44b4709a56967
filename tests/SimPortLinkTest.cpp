// What torvel-sim may claim as comN in the port link directory, and what it must leave alone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "harness/TempDir.h"
#include "platform/comports/SimLock.h"
#include "sim/PortLink.h"
#include "sim/SavedImage.h"

namespace fs = std::filesystem;
using sim::PortLink;

namespace {

enum class Existing { Nothing, Link, File };
enum class Lock { None, Unheld, Held };

std::optional<std::string> Target(const fs::path& link)
{
    std::error_code ec;
    const auto target = fs::read_symlink(link, ec);
    return ec ? std::nullopt : std::optional(target.string());
}

}  // namespace

TEST(SimPortLink, ClaimsOnlyWhatNoOneElseMade)
{
    struct Case {
        const char* what;
        Existing existing;
        Lock lock;
        bool lockNamesIt;  // the lock file names the existing link's target
        bool claimed;
    };
    const Case cases[] = {
        {"a free number", Existing::Nothing, Lock::None, false, true},
        {"a lock left without its link", Existing::Nothing, Lock::Unheld, false, true},
        {"the link of a simulator that has ended", Existing::Link, Lock::Unheld, true, true},
        {"a hand-made link to a live terminal (a socat bridge)", Existing::Link, Lock::None, false, false},
        {"a link made by hand after a simulator ended", Existing::Link, Lock::Unheld, false, false},
        {"a running simulator's link", Existing::Link, Lock::Held, true, false},
        {"a running simulator whose link is gone", Existing::Nothing, Lock::Held, false, false},
        {"a plain file", Existing::File, Lock::None, false, false},
        {"a plain file and an old lock", Existing::File, Lock::Unheld, false, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path link = dir.Path / "com9";
        const fs::path lockPath = dir.Path / SimLockName(9);
        const std::string old = "/dev/pts/77";
        if (c.existing == Existing::Link)
            fs::create_symlink(old, link);
        if (c.existing == Existing::File)
            dir.File("com9", {'x'});
        int held = -1;
        if (c.lock != Lock::None) {
            std::ofstream(lockPath) << FormatSimLock({"4242", {c.lockNamesIt ? old : std::string("/dev/pts/55")}});
            if (c.lock == Lock::Held) {
                held = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
                ASSERT_EQ(::flock(held, LOCK_EX), 0);
            }
        }

        std::string error, notice;
        auto claim = PortLink::Claim(dir.Path.string(), 9, "/dev/pts/88", error, notice);
        EXPECT_EQ(claim.has_value(), c.claimed) << c.what << ": " << error;
        if (claim) {
            EXPECT_EQ(Target(link), "/dev/pts/88") << c.what;
            const int lock = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
            EXPECT_TRUE(SimLockHeld(lock)) << c.what;
            EXPECT_EQ(ReadSimLock(lock).Targets, std::vector<std::string>{"/dev/pts/88"}) << c.what;
            ::close(lock);
            EXPECT_EQ(notice.empty(), c.existing == Existing::Nothing) << c.what;

            std::string relinkError;
            ASSERT_TRUE(claim->Relink("/dev/pts/89", relinkError)) << relinkError;
            EXPECT_EQ(Target(link), "/dev/pts/89") << c.what;
            claim->Release();
            EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << c.what;
            EXPECT_FALSE(fs::exists(lockPath)) << c.what;
        } else {
            EXPECT_NE(error, "") << c.what;
            if (c.existing == Existing::Link) {
                EXPECT_EQ(Target(link), old) << c.what << ": left in place";
            }
            if (c.existing == Existing::File) {
                EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link))) << c.what << ": left in place";
            }
            EXPECT_EQ(fs::exists(lockPath), c.lock == Lock::Held) << c.what << ": only a live simulator's lock stays";
        }
        if (held >= 0)
            ::close(held);
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(dir.Path))
            left.push_back(entry.path().filename().string());
        for (const auto& name : left)
            EXPECT_EQ(name.find(".torvel-sim.new"), std::string::npos) << c.what << ": " << name;
    }
}

// The operator's umask says who may read what they save: 0644 at most.
// The link moves only between openings: a tool opening the port holds the opening lock shared,
// and the simulator's move waits until no opening holds it; the simulator's own hold on the lock
// file, which tells it is alive, stays apart.
TEST(SimPortLink, TheLinkMovesOnlyWhileNoOpeningIsUnderWay)
{
    TempDir dir;
    std::string error, notice;
    auto link = PortLink::Claim(dir.Path.string(), 9, "/dev/pts/88", error, notice);
    ASSERT_TRUE(link) << error;
    const std::string lockPath = (dir.Path / SimLockName(9)).string();
    const int tool = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(tool, 0);
    EXPECT_TRUE(SimLockHeld(tool)) << "the simulator still shows as alive";

    ASSERT_TRUE(LockOpening(tool, false, false)) << "an opening starts";
    EXPECT_FALSE(link->BeginMove()) << "a move while the opening is under way";
    const int second = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_TRUE(LockOpening(second, false, false)) << "openings don't keep each other out";
    UnlockOpening(second);
    ::close(second);
    UnlockOpening(tool);

    ASSERT_TRUE(link->BeginMove()) << "no opening under way";
    EXPECT_FALSE(LockOpening(tool, false, false)) << "an opening waits for the move";
    ASSERT_TRUE(link->Relink("/dev/pts/89", error)) << error;
    link->EndMove();
    EXPECT_TRUE(LockOpening(tool, false, false)) << "and starts once the link has moved";
    EXPECT_EQ(Target(dir.Path / "com9"), "/dev/pts/89");
    UnlockOpening(tool);
    ::close(tool);
}

TEST(SimSavedImage, ModeIs0644LessTheUmask)
{
    TempDir dir;
    const std::vector<std::uint8_t> image{1, 2, 3};
    for (const mode_t mask : {mode_t{0000}, mode_t{0077}, mode_t{0777}}) {
        const fs::path path = dir.Path / ("image-" + std::to_string(mask));
        const mode_t previous = ::umask(mask);
        const std::string problem = sim::SaveImage(path.string(), image);
        ::umask(previous);
        EXPECT_EQ(problem, "") << "umask " << mask;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << "umask " << mask;
        EXPECT_EQ(st.st_mode & 07777, 0644u & ~mask) << "umask " << mask;
        EXPECT_EQ(st.st_size, 3) << "umask " << mask;
    }
}
