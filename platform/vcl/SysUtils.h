#pragma once
// Strings, conversions and the exception class of the toolkit.
#include <cstdint>
#include <exception>
#include <string>

// 8-bit text in the Windows-1251 code page.
using AnsiString = std::string;

class Exception : public std::exception {
public:
    explicit Exception(AnsiString message) : Message(std::move(message)) {}
    const char* what() const noexcept override { return Message.c_str(); }
    AnsiString Message;
};

class EConvertError : public Exception {
public:
    using Exception::Exception;
};

AnsiString IntToStr(long long value);
// Decimal with optional blanks and sign before the digits; anything else raises EConvertError.
int StrToInt(const AnsiString& text);

// Raw file access by the file system's own name of the file, which the open-file dialog gives:
// a name may hold characters that Windows-1251 lacks. Only a regular file opens, and opening
// never waits (a FIFO or a device would). A handle of -1 means failure.
int FileOpenRead(const std::string& fileSystemName);
// The Windows-1251 form of a file system name, for the operator to read; '?' where the code
// page lacks a character.
AnsiString FileNameForDisplay(const std::string& fileSystemName);
// Length of the open file, or -1.
std::int64_t FileLength(int handle);
// Reads up to count bytes; returns the count read or -1.
std::int64_t FileRead(int handle, void* buffer, std::int64_t count);
void FileClose(int handle);
