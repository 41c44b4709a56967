#pragma once
// Windows-1251, the code page of every text on the line and in the window. Pure code.
#include <optional>
#include <string>
#include <string_view>

// The Unicode code point of one byte; 0x98, which has none, gives U+FFFD.
char32_t Cp1251CodePoint(unsigned char byte);
// The byte of a code point, or nothing when the code page lacks it.
std::optional<unsigned char> Cp1251Byte(char32_t codePoint);

std::string Cp1251ToUtf8(std::string_view bytes);
// The code point that starts at text[i], moving i past it. A malformed sequence (cut short, a
// stray continuation byte, an overlong form, a surrogate) gives nothing and moves i by one byte.
std::optional<char32_t> NextUtf8(std::string_view text, std::size_t& i);
// Nothing when the text is not UTF-8 or holds a character the code page lacks.
std::optional<std::string> Utf8ToCp1251(std::string_view text);
// Each malformed sequence and each character the code page lacks becomes '?'.
std::string Utf8ToCp1251Lossy(std::string_view text);
// UTF-16 as the Windows W functions give it: each character the code page lacks, a surrogate
// pair or a lone surrogate, becomes one '?'.
std::string Utf16ToCp1251Lossy(std::u16string_view text);
