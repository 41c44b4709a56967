#pragma once
// Raw file access by the file system's own name of a file (on Windows UTF-8, which reaches the
// system as UTF-16, of any length, UNC names too): a name may hold characters that no 8-bit code
// page has. Only a regular file opens, and opening never waits (a FIFO or a device would): what a
// name leads to is looked at on a descriptor that opens nothing, before it is opened. A handle of
// -1 means failure.
#include <cstdint>
#include <string>

// What kept a file from opening or from being read, for a program that says more than that it
// can't be opened.
enum class FileOpenFailure { None, Missing, NoPermission, Directory, Fifo, Device, NotRegularFile, Other, Read };
// The kind, and for Other and Read the system's own words ("Too many open files").
struct FileFailure {
    FileOpenFailure Kind = FileOpenFailure::None;
    std::string Words;
};

int FileOpenRead(const std::string& fileSystemName);
int FileOpenRead(const std::string& fileSystemName, FileFailure& why);
// Length of the open file, or -1.
std::int64_t FileLength(int handle);
// Reads up to count bytes; returns the count read or -1.
std::int64_t FileRead(int handle, void* buffer, std::int64_t count);
// One read of at most `most` bytes, tried again when a signal interrupts it: the count read, 0 at
// the end of the file, or -1.
std::int64_t FileReadSome(int handle, char* buffer, std::int64_t most);
void FileClose(int handle);

// How a file opened for writing starts: appended to, emptied, or new (refused when it exists).
// Append and Empty make the file when it is missing.
enum class FileWriteMode { Append, Empty, New };

// A regular file of the user's own with no other name, opened for writing; -1 with `why` in the
// operator's words otherwise. A link at the name or on its way is followed only where nobody but
// the user or root could have made or changed it; a FIFO, a terminal or another device is never
// opened; a file is emptied only after these checks. A file made here takes 0644 less the umask.
int FileOpenWrite(const std::string& fileSystemName, FileWriteMode mode, std::string& why);
// `why` of a New file whose name is taken.
constexpr const char* FileExistsAlready = "it exists already";
// Writes all of `bytes`; false with `why` told when it could not.
bool FileWriteAll(int handle, const std::string& bytes, std::string& why);
// Each FileAppendSynced is one write at the file's end (of a file opened with Append), on the
// disk before it returns: lines of several writers never interleave, and a power cut loses at
// most the line being written.
bool FileAppendSynced(int handle, const std::string& bytes);
// Flushes the file to the disk and closes it; false with `why` told when either failed.
bool FileSyncClose(int handle, std::string& why);
