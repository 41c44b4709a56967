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

// The Windows-1251 form of a file system name (see FileOpenRead), for the operator to read; '?'
// where the code page lacks a character.
AnsiString FileNameForDisplay(const std::string& fileSystemName);
