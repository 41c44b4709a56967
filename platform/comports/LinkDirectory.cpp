#include "platform/comports/LinkDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "platform/files/TrustedPath.h"

namespace {

// Why a level may not hold the user's port links, or empty when it may.
std::string LevelProblem(const struct stat& st, const std::string& shown, bool ownLevel)
{
    const uid_t me = getuid();
    if (st.st_uid != me && (ownLevel || st.st_uid != 0))
        return shown + " belongs to another user";
    const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (othersWrite && (ownLevel || !(st.st_mode & S_ISVTX)))
        return "others can write to " + shown;
    return "";
}

bool Plain(const std::string& path)
{
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string level = path.substr(start, end - start);
        if (level == "." || level == "..")
            return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

LinkDirectory LinkDirectory::Open(const std::string& path, bool create)
{
    if (path.empty() || path[0] != '/')
        return {-1, "its path " + path + " is not absolute"};
    if (!Plain(path))
        return {-1, "its path " + path + " is not plain"};
    // The last two levels must be the user's own.
    WalkedFolder folder = WalkToFolder(path, create, [](const struct stat& st, const std::string& shown, std::size_t left) {
        return LevelProblem(st, shown, left <= 1);
    });
    return {folder.Fd, std::move(folder.Problem)};
}

LinkDirectory::LinkDirectory(LinkDirectory&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), problem_(std::move(other.problem_))
{}

LinkDirectory::~LinkDirectory()
{
    if (fd_ >= 0)
        ::close(fd_);
}
