/*
 * Converts between the tool's Windows-1251 bytes, the UTF-16 the W functions take, and UTF-8 file
 * names. Windows-1251 maps byte by byte through the code page's table, and the way back is lossy.
 * The UTF-8 conversions make two calls: one for the length, one to fill.
 */
#include "platform/vcl/win32/WideText.h"

#include "platform/winapi/WinTypes.h"
#include "text/CodePage1251.h"

std::wstring WideFromCp1251(std::string_view bytes)
{
    std::wstring text;
    text.reserve(bytes.size());
    for (const char ch : bytes)  // every code point of the page lies in the first 64K
        text.push_back(static_cast<wchar_t>(Cp1251CodePoint(static_cast<unsigned char>(ch))));
    return text;
}

AnsiString Cp1251FromWide(std::wstring_view text)
{
    // wchar_t is 16 bits on Windows, so the text is read as char16_t in place.
    return Utf16ToCp1251Lossy(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

std::wstring WideFromUtf8(std::string_view text)
{
    // A zero input length makes the conversion call fail, so empty text returns early.
    if (text.empty())
        return {};
    // With no buffer, the call returns the needed length; the explicit input length means no
    // terminator is counted.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string Utf8FromWide(std::wstring_view text)
{
    if (text.empty())
        return {};
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), length, nullptr, nullptr);
    return bytes;
}
