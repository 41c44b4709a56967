#pragma once
// Raw file access by the file system's own name of a file (on Windows UTF-8, which reaches the
// system as UTF-16, of any length, UNC names too): a name may hold characters that no 8-bit code
// page has. Only a regular file opens, and opening never waits (a FIFO or a device would). A
// handle of -1 means failure.
#include <cstdint>
#include <string>

// What kept a file from opening, for a program that says more than that it can't be opened.
enum class FileOpenFailure { None, Missing, NoPermission, Directory, Fifo, Device, NotRegularFile, Other };

int FileOpenRead(const std::string& fileSystemName);
int FileOpenRead(const std::string& fileSystemName, FileOpenFailure& why);
// Length of the open file, or -1.
std::int64_t FileLength(int handle);
// Reads up to count bytes; returns the count read or -1.
std::int64_t FileRead(int handle, void* buffer, std::int64_t count);
// One read of at most `most` bytes, tried again when a signal interrupts it: the count read, 0 at
// the end of the file, or -1.
std::int64_t FileReadSome(int handle, char* buffer, std::int64_t most);
void FileClose(int handle);

// A regular file opened for appending, made when missing; -1 with `why` set otherwise. Each
// FileAppendSynced is one write at the file's end, on the disk before it returns: lines of
// several writers never interleave, and a power cut loses at most the line being written.
int FileOpenAppend(const std::string& fileSystemName, FileOpenFailure& why);
bool FileAppendSynced(int handle, const std::string& bytes);
