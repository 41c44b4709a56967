// Raw file access on Windows: the file opens by its UTF-16 name through CreateFileW and is read
// through the C runtime's descriptors. A name of MAX_PATH or longer goes in its extended form,
// so that it opens without the program being marked long-path aware.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/files/WindowsApi.h"

#include "platform/files/FileAccess.h"

namespace {

// The UTF-16 name of a UTF-8 one; empty when it is not UTF-8.
std::wstring WideName(std::string_view name)
{
    const int size = static_cast<int>(name.size());
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), size, nullptr, 0);
    if (length <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), size, wide.data(), length);
    return wide;
}

bool StartsWith(const std::wstring& text, std::wstring_view start) { return text.compare(0, start.size(), start) == 0; }

// The full name the system opens: relative names, '/' and ".." resolved; from MAX_PATH on in the
// extended form ("\\?\C:\...", "\\?\UNC\server\share\..."), which is taken as it is.
std::wstring SystemName(const std::wstring& name)
{
    DWORD length = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (length == 0)
        return name;
    std::wstring full(length, L'\0');
    length = GetFullPathNameW(name.c_str(), length, full.data(), nullptr);
    full.resize(length);
    if (full.size() < MAX_PATH || StartsWith(full, LR"(\\?\)") || StartsWith(full, LR"(\\.\)"))
        return full;
    if (StartsWith(full, LR"(\\)"))
        return LR"(\\?\UNC\)" + full.substr(2);
    return LR"(\\?\)" + full;
}

// The name the system opens for a UTF-8 one; empty, with `why` set, when it is no UTF-8 or names a
// device. Looked at before opening: opening a serial device would already move its modem lines. A
// device's name ("COM1", "\\.\COM1", "C:\dir\NUL") resolves into the device namespace.
std::wstring FileName(const std::string& fileSystemName, FileOpenFailure& why)
{
    why = FileOpenFailure::Other;
    const std::wstring wide = WideName(fileSystemName);
    if (wide.empty())
        return {};
    std::wstring name = SystemName(wide);
    if (StartsWith(name, LR"(\\.\)")) {
        why = FileOpenFailure::Device;
        return {};
    }
    return name;
}

std::string SystemErrorText(DWORD error)
{
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string utf8 = "error " + std::to_string(error);
    if (length > 0) {
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        std::string message(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), message.data(), bytes, nullptr, nullptr);
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
            message.pop_back();
        utf8 = message + " (" + utf8 + ")";
    }
    LocalFree(text);
    return utf8;
}

FileOpenFailure FailureOfMode(unsigned mode)
{
    switch (mode & _S_IFMT) {
    case _S_IFREG: return FileOpenFailure::None;
    case _S_IFDIR: return FileOpenFailure::Directory;
    case _S_IFIFO: return FileOpenFailure::Fifo;
    case _S_IFCHR: return FileOpenFailure::Device;
    default: return FileOpenFailure::NotRegularFile;
    }
}

FileFailure FailureOfError(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return {FileOpenFailure::Missing, {}};
    case ERROR_ACCESS_DENIED: return {FileOpenFailure::NoPermission, {}};
    default: return {FileOpenFailure::Other, SystemErrorText(error)};
    }
}

}  // namespace

int FileOpenRead(const std::string& fileSystemName, FileFailure& why)
{
    why = {};
    const std::wstring name = FileName(fileSystemName, why.Kind);
    if (name.empty()) {
        if (why.Kind == FileOpenFailure::Other)
            why.Words = "the name is no UTF-8";
        return -1;
    }
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (!GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &attributes)) {
        why = FailureOfError(GetLastError());
        return -1;
    }
    if (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        why.Kind = FileOpenFailure::Directory;
        return -1;
    }
    HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        why = FailureOfError(GetLastError());
        return -1;
    }
    if (GetFileType(file) != FILE_TYPE_DISK) {  // swapped since the look
        why.Kind = FileOpenFailure::Device;
        CloseHandle(file);
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        why = {FileOpenFailure::Other, std::strerror(errno)};
        CloseHandle(file);
        return -1;
    }
    struct _stat64 st {};
    if (_fstat64(fd, &st) != 0) {
        why = {FileOpenFailure::Other, std::strerror(errno)};
        _close(fd);
        return -1;
    }
    if ((why.Kind = FailureOfMode(st.st_mode)) != FileOpenFailure::None) {
        _close(fd);
        return -1;
    }
    return fd;
}

std::int64_t FileLength(int handle) { return _filelengthi64(handle); }

std::int64_t FileReadSome(int handle, char* buffer, std::int64_t most)
{
    const int n = _read(handle, buffer, static_cast<unsigned>(std::min<std::int64_t>(most, 1 << 20)));
    return n < 0 ? -1 : n;
}

void FileClose(int handle)
{
    if (handle >= 0)
        _close(handle);
}

namespace {

std::string WriteErrorText(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "its folder does not exist";
    case ERROR_ACCESS_DENIED: return "this user may not write it (permission denied)";
    case ERROR_FILE_EXISTS: return FileExistsAlready;
    default: return "can't be opened: " + SystemErrorText(error);
    }
}

}  // namespace

int FileOpenWrite(const std::string& fileSystemName, FileWriteMode mode, std::string& why)
{
    FileOpenFailure failure{};
    const std::wstring name = FileName(fileSystemName, failure);
    if (name.empty()) {
        why = failure == FileOpenFailure::Device ? "a device, not a regular file" : "not a name this system has";
        return -1;
    }
    // Append access alone makes every write of the handle go to the file's end as one piece. A
    // link or junction at the name is opened as itself, and refused below, never followed.
    const DWORD access = mode == FileWriteMode::Append ? FILE_APPEND_DATA | SYNCHRONIZE : GENERIC_WRITE;
    const DWORD creation = mode == FileWriteMode::New ? CREATE_NEW : OPEN_ALWAYS;
    HANDLE file = CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, creation,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesW(name.c_str());
        why = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                  ? "a directory, not a file"
                  : WriteErrorText(error);
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file) != FILE_TYPE_DISK)
        why = "a device, not a regular file";
    else if (!GetFileInformationByHandle(file, &info))
        why = "can't be looked at: " + SystemErrorText(GetLastError());
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        why = "a directory, not a file";
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        why = "a link, not a regular file";
    else if (info.nNumberOfLinks != 1)
        why = "it has other names (hard links): only a file of one name is written";
    else if (mode == FileWriteMode::Empty && !SetEndOfFile(file))
        why = "can't be emptied: " + SystemErrorText(GetLastError());
    else
        why.clear();
    if (!why.empty()) {
        CloseHandle(file);
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file),
                                   _O_WRONLY | _O_BINARY | (mode == FileWriteMode::Append ? _O_APPEND : 0));
    if (fd < 0) {
        why = "can't be opened: no descriptor left";
        CloseHandle(file);
    }
    return fd;
}

bool FileWriteAll(int handle, const std::string& bytes, std::string& why)
{
    HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(handle));
    for (std::size_t done = 0; done < bytes.size();) {
        DWORD written = 0;
        const DWORD most = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
        if (file == INVALID_HANDLE_VALUE || !WriteFile(file, bytes.data() + done, most, &written, nullptr) ||
            written == 0) {
            why = "can't be written: " + SystemErrorText(GetLastError());
            return false;
        }
        done += written;
    }
    return true;
}

bool FileSyncClose(int handle, std::string& why)
{
    HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(handle));
    const bool synced = file != INVALID_HANDLE_VALUE && FlushFileBuffers(file);
    const DWORD error = GetLastError();
    const bool closed = _close(handle) == 0;
    if (!synced || !closed)
        why = "can't be written to the disk: " + SystemErrorText(synced ? GetLastError() : error);
    return synced && closed;
}

bool FileAppendSynced(int handle, const std::string& bytes)
{
    DWORD written = 0;
    HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(handle));
    if (file == INVALID_HANDLE_VALUE)
        return false;
    // Where the line begins: a write cut short (a full disk) is cut back to it.
    LARGE_INTEGER end{};
    const bool known = GetFileSizeEx(file, &end) != 0;
    if (WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size())
        return FlushFileBuffers(file) != 0;
    if (written > 0 && known && SetFilePointerEx(file, end, nullptr, FILE_BEGIN))
        SetEndOfFile(file);
    return false;
}
