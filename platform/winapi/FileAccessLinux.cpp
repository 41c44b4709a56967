#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/winapi/FileAccess.h"

int FileOpenRead(const std::string& fileSystemName)
{
    // Looked at before opening: opening a serial device would already move its modem lines.
    struct stat st {};
    if (::stat(fileSystemName.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    const int fd = ::open(fileSystemName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return -1;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {  // swapped since the look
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

// Linux takes the bytes of the command line as they are.
std::string FileSystemNameOfArgument(const std::string& argument) { return argument; }
