// Raw file access on Windows: the file opens by its UTF-16 name through CreateFileW and is read
// through the C runtime's descriptors.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/vcl/SysUtils.h"
#include "platform/vcl/win32/WideText.h"
#include "platform/winapi/WinTypes.h"

int FileOpenRead(const std::string& fileSystemName)
{
    const std::wstring name = WideFromUtf8(fileSystemName);
    // Looked at before opening: opening a serial device would already move its modem lines.
    struct _stat64 st {};
    if (name.empty() || _wstat64(name.c_str(), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG)
        return -1;
    HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    if (GetFileType(file) != FILE_TYPE_DISK) {  // swapped since the look
        CloseHandle(file);
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        return -1;
    }
    if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
        _close(fd);
        return -1;
    }
    return fd;
}

// The dialog gives UTF-8 names: the operator reads them in Windows-1251, '?' where it falls short.
AnsiString FileNameForDisplay(const std::string& fileSystemName)
{
    return Cp1251FromWide(WideFromUtf8(fileSystemName));
}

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
