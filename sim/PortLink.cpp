#include "sim/PortLink.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/comports/SimLock.h"

namespace sim {

namespace {

std::optional<std::string> LinkTarget(const std::string& path)
{
    char buffer[4096];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof(buffer) - 1);
    if (n < 0)
        return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
}

bool WriteRecord(int fd, const SimLockRecord& record)
{
    const std::string text = FormatSimLock(record);
    // Written over the old text before it is cut, so a reader never sees a record without the
    // targets both texts share.
    return ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()) &&
           ::ftruncate(fd, static_cast<off_t>(text.size())) == 0;
}

struct HeldLock {
    int Fd = -1;
    bool WasThere = false;  // left by an earlier simulator
    SimLockRecord Left;     // what that simulator wrote
    std::string Holder;     // the pid of a simulator that holds it now
};

// Takes the lock file of comN for this simulator. A tool looking whether it is held holds it for
// a moment, so a busy lock is tried again for a while before it counts as a live simulator's.
HeldLock LockNumber(const std::string& lockPath, std::string& error)
{
    HeldLock lock;
    for (int attempt = 0; attempt < 50; ++attempt) {
        lock.WasThere = true;
        int fd = ::open(lockPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0 && errno == ENOENT) {
            lock.WasThere = false;
            fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd < 0 && errno == EEXIST)
                continue;
        }
        if (fd < 0) {
            error = "cannot open " + lockPath + ": " + std::strerror(errno);
            return lock;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            lock.Holder = ReadSimLock(fd).Pid;
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // A simulator that was ending may have removed the file we opened: lock the one in place.
        struct stat held {
        }, named{};
        if (::fstat(fd, &held) == 0 && ::lstat(lockPath.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev && S_ISREG(held.st_mode)) {
            lock.Fd = fd;
            lock.Left = ReadSimLock(fd);
            lock.Holder.clear();
            return lock;
        }
        ::close(fd);
    }
    if (lock.Holder.empty())
        error = "cannot hold " + lockPath + ": it keeps being replaced";
    return lock;
}

}  // namespace

std::optional<PortLink> PortLink::Claim(const std::string& dir, int comNumber, const std::string& target,
                                        std::string& error, std::string& notice)
{
    const std::string name = "com" + std::to_string(comNumber);
    const std::string linkPath = dir + "/" + name;
    const std::string lockPath = dir + "/" + SimLockName(comNumber);
    const std::string com = "COM" + std::to_string(comNumber);

    HeldLock lock = LockNumber(lockPath, error);
    if (lock.Fd < 0) {
        if (error.empty())
            error = com + " is served by a running torvel-sim" +
                    (lock.Holder.empty() ? "" : " (pid " + lock.Holder + ")") +
                    "; stop it or choose another number with --com";
        return std::nullopt;
    }
    const auto giveUp = [&](const std::string& why) {
        error = why;
        ::unlink(lockPath.c_str());  // held by us: nobody is between
        ::close(lock.Fd);
        return std::nullopt;
    };

    std::string replaced;  // named in the lock until the link has moved, should we die between
    struct stat existing {};
    if (::lstat(linkPath.c_str(), &existing) == 0) {
        const auto old = S_ISLNK(existing.st_mode) ? LinkTarget(linkPath) : std::nullopt;
        const auto& left = lock.Left.Targets;
        const bool simulators = old && lock.WasThere && std::find(left.begin(), left.end(), *old) != left.end();
        if (!simulators)
            return giveUp(linkPath + (old ? " links to " + *old : std::string(" is not a link")) +
                          " and no simulator made it; it stays. Remove it or choose another number with --com");
        notice = "replaced the stale link " + name + " -> " + *old + " of a simulator that has ended";
        replaced = *old;
    }

    PortLink link(dir, linkPath, lockPath, replaced, lock.Fd);
    if (!link.Relink(target, error)) {
        link.Release();
        return std::nullopt;
    }
    return link;
}

PortLink::PortLink(std::string dir, std::string linkPath, std::string lockPath, std::string target, int lockFd)
    : dir_(std::move(dir)), linkPath_(std::move(linkPath)), lockPath_(std::move(lockPath)), target_(std::move(target)),
      lockFd_(lockFd)
{}

PortLink::PortLink(PortLink&& other) noexcept
    : dir_(std::move(other.dir_)), linkPath_(std::move(other.linkPath_)), lockPath_(std::move(other.lockPath_)),
      target_(std::move(other.target_)), lockFd_(std::exchange(other.lockFd_, -1))
{}

PortLink::~PortLink() { Release(); }

bool PortLink::Relink(const std::string& target, std::string& error)
{
    const std::string pid = std::to_string(::getpid());
    SimLockRecord moving{pid, {target}};
    if (!target_.empty())
        moving.Targets.insert(moving.Targets.begin(), target_);
    const std::string temporary = dir_ + "/." + linkPath_.substr(dir_.size() + 1) + ".torvel-sim.new";
    ::unlink(temporary.c_str());
    if (!WriteRecord(lockFd_, moving) || ::symlink(target.c_str(), temporary.c_str()) != 0 ||
        ::rename(temporary.c_str(), linkPath_.c_str()) != 0) {
        error = "cannot link " + linkPath_ + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        WriteRecord(lockFd_, {pid, target_.empty() ? std::vector<std::string>{} : std::vector{target_}});
        return false;
    }
    target_ = target;
    WriteRecord(lockFd_, {pid, {target_}});
    return true;
}

bool PortLink::BeginMove() { return lockFd_ >= 0 && LockOpening(lockFd_, true, false); }

void PortLink::EndMove()
{
    if (lockFd_ >= 0)
        UnlockOpening(lockFd_);
}

void PortLink::Release()
{
    if (lockFd_ < 0)
        return;
    // A link that someone put in our place stays theirs.
    if (!target_.empty() && LinkTarget(linkPath_) == target_)
        ::unlink(linkPath_.c_str());
    // Removed while still held, so the next simulator never locks a file on its way out.
    ::unlink(lockPath_.c_str());
    ::close(std::exchange(lockFd_, -1));
}

}  // namespace sim
