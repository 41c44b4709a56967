#include "platform/files/TrustedPath.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace {

std::vector<std::string> Levels(const std::string& path)
{
    std::vector<std::string> levels;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start)
            levels.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return levels;
}

std::optional<std::string> ReadLinkAt(int dirFd, const std::string& name)
{
    char buffer[4096];
    const ssize_t n = ::readlinkat(dirFd, name.c_str(), buffer, sizeof buffer);
    if (n < 0 || static_cast<std::size_t>(n) == sizeof buffer)
        return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::string Because(int error) { return std::string(": ") + std::strerror(error); }

// A level passed through: its descriptor and the path it was reached by.
struct Level {
    int Fd;
    std::string Shown;
};

class Walk {
public:
    ~Walk() { Leave(0); }
    bool Start()
    {
        Leave(0);
        const int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0)
            levels_.push_back({fd, "/"});
        return fd >= 0;
    }
    void Enter(int fd, const std::string& name) { levels_.push_back({fd, Below(name)}); }
    void Up() { Leave(std::max<std::size_t>(levels_.size(), 2) - 1); }
    const Level& Here() const { return levels_.back(); }
    std::string Below(const std::string& name) const
    {
        return Here().Shown == "/" ? "/" + name : Here().Shown + "/" + name;
    }
    int TakeHere()
    {
        const int fd = std::exchange(levels_.back().Fd, -1);
        Leave(0);
        return fd;
    }

private:
    void Leave(std::size_t keep)
    {
        while (levels_.size() > keep) {
            if (levels_.back().Fd >= 0)
                ::close(levels_.back().Fd);
            levels_.pop_back();
        }
    }

    std::vector<Level> levels_;
};

}  // namespace

bool LinkTrusted(const struct stat& link, const struct stat& folder)
{
    const auto mine = [](uid_t owner) { return owner == 0 || owner == getuid(); };
    return mine(link.st_uid) && mine(folder.st_uid) && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

WalkedFolder WalkToFolder(const std::string& path, bool create, const LevelCheck& check)
{
    // The levels still to pass; a link followed puts its target's levels in front.
    const auto levels = Levels(path);
    std::deque<std::string> rest(levels.begin(), levels.end());
    Walk walk;
    if (!walk.Start())
        return {-1, "/ can't be opened" + Because(errno)};
    int turns = 0;  // links followed and levels that a racing creator made first
    for (;;) {
        const Level& here = walk.Here();
        struct stat st {};
        if (::fstat(here.Fd, &st) != 0)
            return {-1, here.Shown + " can't be read" + Because(errno)};
        if (!S_ISDIR(st.st_mode))
            return {-1, here.Shown + " is not a directory"};
        if (check)
            if (std::string problem = check(st, here.Shown, rest.size()); !problem.empty())
                return {-1, problem};
        if (rest.empty())
            break;
        const std::string name = rest.front();
        rest.pop_front();
        if (name == ".")
            continue;
        if (name == "..") {
            walk.Up();
            continue;
        }
        const std::string shown = walk.Below(name);
        // Only the last level is read; the others are only passed through.
        const int flags = (rest.empty() ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int next = ::openat(here.Fd, name.c_str(), flags);
        int err = errno;
        if (next < 0 && err == ENOENT && create) {
            if (::mkdirat(here.Fd, name.c_str(), 0700) == 0) {
                next = ::openat(here.Fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (next >= 0 && ::fchmod(next, 0700) != 0) {  // the umask may have taken more
                    err = errno;
                    ::close(next);
                    next = -1;
                } else {
                    err = errno;
                }
            } else if (errno == EEXIST && ++turns <= MaxLinks) {
                // Another process made it first: what is there now is opened and checked as found.
                rest.push_front(name);
                continue;
            } else {
                err = errno;
            }
        }
        if (next < 0 && (err == ELOOP || err == ENOTDIR)) {
            struct stat link {};
            if (::fstatat(here.Fd, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)) {
                if (!LinkTrusted(link, st))
                    return {-1, shown + " is a link that others could change"};
                const auto target = ReadLinkAt(here.Fd, name);
                if (!target || target->empty())
                    return {-1, shown + " can't be read"};
                if (++turns > MaxLinks)
                    return {-1, shown + " leads through too many links"};
                const auto targetLevels = Levels(*target);
                rest.insert(rest.begin(), targetLevels.begin(), targetLevels.end());
                if ((*target)[0] == '/' && !walk.Start())
                    return {-1, "/ can't be opened" + Because(errno)};
                continue;
            }
        }
        if (next < 0) {
            if (err == ENOENT)
                return {-1, ""};
            if (err == ENOTDIR)
                return {-1, shown + " is not a directory"};
            return {-1, shown + " can't be opened" + Because(err)};
        }
        walk.Enter(next, name);
    }
    // Read through "." of the level that was checked: a link's target may end in a level that
    // was only passed through.
    const int last = walk.TakeHere();
    const int fd = last >= 0 ? ::openat(last, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    const int err = errno;
    if (last >= 0)
        ::close(last);
    if (fd >= 0)
        return {fd, ""};
    return {-1, path + " can't be opened" + Because(err)};
}
