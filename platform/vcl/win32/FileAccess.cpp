// Raw file access on Windows, through the C runtime's descriptors.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/vcl/SysUtils.h"

int FileOpenRead(const std::string& fileSystemName)
{
    // Looked at before opening: opening a serial device would already move its modem lines.
    struct _stat64 st{};
    if (_stat64(fileSystemName.c_str(), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG)
        return -1;
    const int fd = _open(fileSystemName.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0)
        return -1;
    if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {  // swapped since the look
        _close(fd);
        return -1;
    }
    return fd;
}

// The dialog gives names in the system's 8-bit code page: the operator reads them as they are.
AnsiString FileNameForDisplay(const std::string& fileSystemName) { return fileSystemName; }

std::int64_t FileLength(int handle) { return _filelengthi64(handle); }

std::int64_t FileRead(int handle, void* buffer, std::int64_t count)
{
    auto* out = static_cast<char*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        const auto chunk = static_cast<unsigned>(std::min<std::int64_t>(count - done, 1 << 20));
        const int n = _read(handle, out + done, chunk);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

void FileClose(int handle)
{
    if (handle >= 0)
        _close(handle);
}
