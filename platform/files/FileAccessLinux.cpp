#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/FileAccess.h"

namespace {

FileOpenFailure FailureOfError(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR: return FileOpenFailure::Missing;
    case EACCES:
    case EPERM: return FileOpenFailure::NoPermission;
    default: return FileOpenFailure::Other;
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

}  // namespace

int FileOpenRead(const std::string& fileSystemName, FileOpenFailure& why)
{
    // Looked at before opening: opening a serial device would already move its modem lines.
    struct stat st {};
    if (::stat(fileSystemName.c_str(), &st) != 0) {
        why = FailureOfError(errno);
        return -1;
    }
    if ((why = FailureOfMode(st.st_mode)) != FileOpenFailure::None)
        return -1;
    const int fd = ::open(fileSystemName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        why = FailureOfError(errno);
        return -1;
    }
    if (fstat(fd, &st) != 0 || (why = FailureOfMode(st.st_mode)) != FileOpenFailure::None) {  // swapped since the look
        if (why == FileOpenFailure::None)
            why = FileOpenFailure::Other;
        ::close(fd);
        return -1;
    }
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

int FileOpenAppend(const std::string& fileSystemName, FileOpenFailure& why)
{
    // Looked at first, as a FIFO without a reader can't even be opened; and opened without
    // blocking, so that one swapped in since never holds the command up.
    struct stat st {};
    if (::stat(fileSystemName.c_str(), &st) == 0 && (why = FailureOfMode(st.st_mode)) != FileOpenFailure::None)
        return -1;
    const int fd =
        ::open(fileSystemName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) {
        why = errno == EISDIR ? FileOpenFailure::Directory : FailureOfError(errno);
        return -1;
    }
    if (fstat(fd, &st) != 0 || (why = FailureOfMode(st.st_mode)) != FileOpenFailure::None) {
        if (why == FileOpenFailure::None)
            why = FileOpenFailure::Other;
        ::close(fd);
        return -1;
    }
    return fd;
}

bool FileAppendSynced(int handle, const std::string& bytes)
{
    ssize_t written = 0;
    do
        written = ::write(handle, bytes.data(), bytes.size());
    while (written < 0 && errno == EINTR);
    return written == static_cast<ssize_t>(bytes.size()) && ::fsync(handle) == 0;
}
