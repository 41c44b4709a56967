#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/FileAccess.h"
#include "platform/files/TrustedPath.h"

namespace {

constexpr const char* ChangedWhileOpened = "it was changed while it was being opened";

FileFailure FailureOfError(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR: return {FileOpenFailure::Missing, {}};
    case EACCES:
    case EPERM: return {FileOpenFailure::NoPermission, {}};
    case EBUSY: return {FileOpenFailure::Other, ChangedWhileOpened};
    default: return {FileOpenFailure::Other, std::strerror(error)};
    }
}

FileOpenFailure FailureOfMode(mode_t mode)
{
    if (S_ISREG(mode))
        return FileOpenFailure::None;
    if (S_ISDIR(mode))
        return FileOpenFailure::Directory;
    if (S_ISFIFO(mode))
        return FileOpenFailure::Fifo;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return FileOpenFailure::Device;
    return FileOpenFailure::NotRegularFile;
}

bool Same(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Opens what the O_PATH descriptor `at` holds with `flags`: through its own entry in /proc, so
// that nothing swapped in at the name since can be opened instead; without /proc by the name
// again, refused when that is no longer what was looked at. -1 with errno set, EBUSY for a swap.
int Reopen(int at, int dirFd, const char* name, int flags, const struct stat& seen)
{
    const std::string own = "/proc/self/fd/" + std::to_string(at);
    int fd = ::open(own.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
        fd = ::openat(dirFd, name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !Same(st, seen)) {
        ::close(fd);
        errno = EBUSY;
        return -1;
    }
    return fd;
}

std::string ModeText(mode_t mode)
{
    switch (FailureOfMode(mode)) {
    case FileOpenFailure::Directory: return "a directory, not a file";
    case FileOpenFailure::Fifo: return "a FIFO, not a regular file";
    case FileOpenFailure::Device: return "a device (a terminal, a port or a disk), not a regular file";
    default: return "a socket or other special file, not a regular file";
    }
}

std::string ErrorText(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR: return "its folder does not exist";
    case EACCES: return "this user may not write it (permission denied)";
    case EISDIR: return "a directory, not a file";
    case EBUSY: return ChangedWhileOpened;
    default: return std::string("can't be opened: ") + std::strerror(error);
    }
}

// The absolute form of a name: the walk starts at the root.
bool Absolute(const std::string& name, std::string& path)
{
    if (!name.empty() && name[0] == '/') {
        path = name;
        return true;
    }
    char here[PATH_MAX];
    if (!::getcwd(here, sizeof here))
        return false;
    path = std::string(here) + "/" + name;
    return true;
}

void Split(const std::string& path, std::string& folder, std::string& name)
{
    const std::size_t slash = path.find_last_of('/');
    folder = slash == 0 ? "/" : path.substr(0, slash);
    name = path.substr(slash + 1);
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

int FileOpenRead(const std::string& fileSystemName, FileFailure& why)
{
    why = {};
    // Looked at on a descriptor that opens nothing: opening a serial device would already move
    // its modem lines, and a FIFO would wait for a writer.
    const Descriptor at(::open(fileSystemName.c_str(), O_PATH | O_CLOEXEC));
    struct stat st {};
    if (at.Get() < 0 || ::fstat(at.Get(), &st) != 0) {
        why = FailureOfError(errno);
        return -1;
    }
    if ((why.Kind = FailureOfMode(st.st_mode)) != FileOpenFailure::None)
        return -1;
    const int fd = Reopen(at.Get(), AT_FDCWD, fileSystemName.c_str(), O_RDONLY, st);
    if (fd < 0)
        why = FailureOfError(errno);
    return fd;
}

std::int64_t FileLength(int handle)
{
    struct stat st {};
    return fstat(handle, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

std::int64_t FileReadSome(int handle, char* buffer, std::int64_t most)
{
    for (;;) {
        const ssize_t n = ::read(handle, buffer, static_cast<std::size_t>(most));
        if (n >= 0 || errno != EINTR)
            return n < 0 ? -1 : n;
    }
}

void FileClose(int handle)
{
    if (handle >= 0)
        ::close(handle);
}

int FileOpenWrite(const std::string& fileSystemName, FileWriteMode mode, std::string& why)
{
    std::string path;
    if (!Absolute(fileSystemName, path)) {
        why = std::string("the current folder can't be found: ") + std::strerror(errno);
        return -1;
    }
    const int access = O_WRONLY | (mode == FileWriteMode::Append ? O_APPEND : 0);
    for (int turns = 0;; ++turns) {
        // Links followed and files that another process made first, as many as a path may pass.
        if (turns > MaxLinks) {
            why = "it leads through too many links";
            return -1;
        }
        std::string folderPath, name;
        Split(path, folderPath, name);
        if (name.empty() || name == "." || name == "..") {
            why = "a directory, not a file";
            return -1;
        }
        WalkedFolder walked = WalkToFolder(folderPath, false, {});
        const Descriptor folder(walked.Fd);
        if (folder.Get() < 0) {
            why = walked.Problem.empty() ? "its folder does not exist" : walked.Problem;
            return -1;
        }
        struct stat folderSt {};
        if (::fstat(folder.Get(), &folderSt) != 0) {
            why = ErrorText(errno);
            return -1;
        }
        const Descriptor at(::openat(folder.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (at.Get() < 0) {
            if (errno != ENOENT) {
                why = ErrorText(errno);
                return -1;
            }
            // Made as new: nothing that appears at the name meanwhile is opened.
            const int made = ::openat(folder.Get(), name.c_str(),
                                      access | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
            if (made >= 0)
                return made;
            if (errno == EEXIST && mode != FileWriteMode::New)
                continue;  // made by another meanwhile: looked at as found
            why = errno == EEXIST ? FileExistsAlready : ErrorText(errno);
            return -1;
        }
        if (mode == FileWriteMode::New) {
            why = FileExistsAlready;
            return -1;
        }
        struct stat st {};
        if (::fstat(at.Get(), &st) != 0) {
            why = ErrorText(errno);
            return -1;
        }
        if (S_ISLNK(st.st_mode)) {
            if (!LinkTrusted(st, folderSt)) {
                why = path + " is a link that others could change";
                return -1;
            }
            char target[PATH_MAX];
            const ssize_t n = ::readlinkat(folder.Get(), name.c_str(), target, sizeof target);
            if (n <= 0 || n == static_cast<ssize_t>(sizeof target)) {
                why = path + " is a link that can't be read";
                return -1;
            }
            const std::string to(target, static_cast<std::size_t>(n));
            path = to[0] == '/' ? to : (folderPath == "/" ? "" : folderPath) + "/" + to;
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            why = ModeText(st.st_mode);
            return -1;
        }
        if (st.st_uid != ::geteuid()) {
            why = "it belongs to another user";
            return -1;
        }
        if (st.st_nlink != 1) {
            why = "it has other names (hard links): only a file of one name is written";
            return -1;
        }
        const int fd = Reopen(at.Get(), folder.Get(), name.c_str(), access, st);
        if (fd < 0) {
            why = ErrorText(errno);
            return -1;
        }
        if (mode == FileWriteMode::Empty && ::ftruncate(fd, 0) != 0) {
            why = std::string("can't be emptied: ") + std::strerror(errno);
            ::close(fd);
            return -1;
        }
        return fd;
    }
}

bool FileWriteAll(int handle, const std::string& bytes, std::string& why)
{
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(handle, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            why = std::string("can't be written: ") + std::strerror(n < 0 ? errno : EIO);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool FileAppendSynced(int handle, const std::string& bytes)
{
    // Where the line begins: a write cut short (a full disk) is cut back to it, so that no half
    // line is left for the next to be glued to.
    const off_t end = ::lseek(handle, 0, SEEK_END);
    ssize_t written = 0;
    do
        written = ::write(handle, bytes.data(), bytes.size());
    while (written < 0 && errno == EINTR);
    if (written == static_cast<ssize_t>(bytes.size()))
        return ::fsync(handle) == 0;
    if (written > 0 && end >= 0)
        while (::ftruncate(handle, end) != 0 && errno == EINTR) {
        }
    return false;
}

bool FileSyncClose(int handle, std::string& why)
{
    const bool synced = ::fsync(handle) == 0;
    const int error = errno;
    // A close interrupted by a signal has still closed the file on Linux: it is not tried again.
    const bool closed = ::close(handle) == 0 || errno == EINTR;
    if (!synced || !closed)
        why = std::string("can't be written to the disk: ") + std::strerror(synced ? errno : error);
    return synced && closed;
}
