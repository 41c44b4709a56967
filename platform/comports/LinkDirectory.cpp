#include "platform/comports/LinkDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// Why a level may not hold the user's port links, or empty when it may.
std::string LevelProblem(const struct stat& st, const std::string& shown, bool ownLevel)
{
    const uid_t me = getuid();
    if (!S_ISDIR(st.st_mode))
        return shown + " is not a directory";
    if (st.st_uid != me && (ownLevel || st.st_uid != 0))
        return shown + " belongs to another user";
    const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (othersWrite && (ownLevel || !(st.st_mode & S_ISVTX)))
        return "others can write to " + shown;
    return "";
}

}  // namespace

LinkDirectory LinkDirectory::Open(const std::string& path, bool create)
{
    if (path.empty() || path[0] != '/')
        return {-1, "its path " + path + " is not absolute"};
    const auto levels = Levels(path);
    for (const auto& level : levels)
        if (level == "." || level == "..")
            return {-1, "its path " + path + " is not plain"};

    int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::string shown = "/";
    for (std::size_t i = 0; fd >= 0 && i <= levels.size(); ++i) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            ::close(fd);
            return {-1, shown + " can't be read"};
        }
        if (std::string problem = LevelProblem(st, shown, i + 2 > levels.size()); !problem.empty()) {
            ::close(fd);
            return {-1, problem};
        }
        if (i == levels.size())
            break;
        const std::string& name = levels[i];
        shown = (i == 0 ? "/" : shown + "/") + name;
        // Only the last level is read; the others are only passed through.
        const int flags = (i + 1 == levels.size() ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int next = ::openat(fd, name.c_str(), flags);
        if (next < 0 && errno == ENOENT && create && ::mkdirat(fd, name.c_str(), 0700) == 0) {
            next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next >= 0 && ::fchmod(next, 0700) != 0) {  // the umask may have taken more
                ::close(next);
                next = -1;
            }
        }
        const int err = errno;
        ::close(fd);
        fd = next;
        if (fd < 0) {
            if (err == ENOENT)
                return {-1, ""};
            if (err == ELOOP)
                return {-1, shown + " is a link"};
            if (err == ENOTDIR)
                return {-1, shown + " is not a directory"};
            return {-1, shown + " can't be opened"};
        }
    }
    if (fd < 0)
        return {-1, "/ can't be opened"};
    return {fd, ""};
}

LinkDirectory::LinkDirectory(LinkDirectory&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), problem_(std::move(other.problem_))
{}

LinkDirectory::~LinkDirectory()
{
    if (fd_ >= 0)
        ::close(fd_);
}
