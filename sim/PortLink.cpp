#include "sim/PortLink.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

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

std::string ReadPid(int fd)
{
    char buffer[32] = {};
    const ssize_t n = ::pread(fd, buffer, sizeof(buffer) - 1, 0);
    std::string pid = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' '))
        pid.pop_back();
    return pid;
}

// Holds the lock file of comN; -1 when another simulator holds it (`holder` then names its pid).
int LockNumber(const std::string& lockPath, std::string& holder, std::string& error)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            error = "cannot create " + lockPath + ": " + std::strerror(errno);
            return -1;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            holder = ReadPid(fd);
            ::close(fd);
            return -1;
        }
        // A simulator that was ending may have removed the file we opened: lock the one in place.
        struct stat held {
        }, named{};
        if (::fstat(fd, &held) == 0 && ::stat(lockPath.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev) {
            const std::string pid = std::to_string(::getpid()) + "\n";
            if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0)
                holder.clear();  // the pid is a courtesy to the next one; the lock is what counts
            return fd;
        }
        ::close(fd);
    }
    error = "cannot hold " + lockPath + ": it keeps being replaced";
    return -1;
}

}  // namespace

std::optional<PortLink> PortLink::Claim(const std::string& dir, int comNumber, const std::string& target,
                                        std::string& error, std::string& notice)
{
    const std::string name = "com" + std::to_string(comNumber);
    const std::string linkPath = dir + "/" + name;
    const std::string lockPath = dir + "/." + name + ".torvel-sim.lock";
    const std::string com = "COM" + std::to_string(comNumber);

    std::string holder;
    const int lockFd = LockNumber(lockPath, holder, error);
    if (lockFd < 0) {
        if (error.empty())
            error = com + " is served by a running torvel-sim" + (holder.empty() ? "" : " (pid " + holder + ")") +
                    "; stop it or choose another number with --com";
        return std::nullopt;
    }

    struct stat existing {};
    if (::lstat(linkPath.c_str(), &existing) == 0) {
        const auto old = S_ISLNK(existing.st_mode) ? LinkTarget(linkPath) : std::nullopt;
        // Only a simulator links a pseudo-terminal there; no simulator holds this number, so it is stale.
        if (!old || old->rfind("/dev/pts/", 0) != 0) {
            error = linkPath + (old ? " links to " + *old : std::string(" is not a link")) +
                    ", not to a simulator; remove it or choose another number with --com";
            ::unlink(lockPath.c_str());
            ::close(lockFd);
            return std::nullopt;
        }
        notice = "replaced the stale link " + name + " -> " + *old + " of a simulator that has ended";
    }

    const std::string temporary = dir + "/." + name + ".torvel-sim.new";
    ::unlink(temporary.c_str());
    if (::symlink(target.c_str(), temporary.c_str()) != 0 || ::rename(temporary.c_str(), linkPath.c_str()) != 0) {
        error = "cannot link " + linkPath + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        ::unlink(lockPath.c_str());
        ::close(lockFd);
        return std::nullopt;
    }
    return PortLink(linkPath, lockPath, target, lockFd);
}

PortLink::PortLink(std::string linkPath, std::string lockPath, std::string target, int lockFd)
    : linkPath_(std::move(linkPath)), lockPath_(std::move(lockPath)), target_(std::move(target)), lockFd_(lockFd)
{}

PortLink::PortLink(PortLink&& other) noexcept
    : linkPath_(std::move(other.linkPath_)), lockPath_(std::move(other.lockPath_)), target_(std::move(other.target_)),
      lockFd_(std::exchange(other.lockFd_, -1))
{}

PortLink::~PortLink() { Release(); }

void PortLink::Release()
{
    if (lockFd_ < 0)
        return;
    // A link that someone put in our place stays theirs.
    if (LinkTarget(linkPath_) == target_)
        ::unlink(linkPath_.c_str());
    // Removed while still held, so the next simulator never locks a file on its way out.
    ::unlink(lockPath_.c_str());
    ::close(std::exchange(lockFd_, -1));
}

}  // namespace sim
