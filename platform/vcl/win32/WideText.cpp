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
    AnsiString bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto unit = static_cast<char16_t>(text[i]);
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            const bool pair = unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
            if (pair)
                ++i;
            bytes.push_back('?');
            continue;
        }
        const auto byte = Cp1251Byte(unit);
        bytes.push_back(byte ? static_cast<char>(*byte) : '?');
    }
    return bytes;
}

std::wstring WideFromUtf8(std::string_view text)
{
    if (text.empty())
        return {};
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
