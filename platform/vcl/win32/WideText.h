#pragma once
// The texts of the Win32 backend: the tool's Windows-1251 bytes become UTF-16 for the system's
// W functions and come back through the code page's own table, whatever code page the system
// uses for 8-bit programs. File system names travel as UTF-8 and reach the system as UTF-16.
#include <string>
#include <string_view>

#include "platform/vcl/SysUtils.h"

std::wstring WideFromCp1251(std::string_view bytes);
// '?' for each character the code page lacks; a surrogate pair is one character and one '?'.
AnsiString Cp1251FromWide(std::wstring_view text);

std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);
