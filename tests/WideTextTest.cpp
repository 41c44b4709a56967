// The Win32 backend's text conversion: Windows-1251 to UTF-16 and back by the code page's table,
// whatever the system's own code page for 8-bit programs is.
#include <gtest/gtest.h>

#include "platform/vcl/win32/WideText.h"

TEST(WideText, EveryByteOfTheUpperHalfRoundTripsButTheOneWithoutACharacter)
{
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        SCOPED_TRACE(byte);
        const std::string one(1, static_cast<char>(byte));
        const std::wstring wide = WideFromCp1251(one);
        ASSERT_EQ(wide.size(), 1u);
        if (byte == 0x98) {
            EXPECT_EQ(wide[0], L'\xFFFD');
            EXPECT_EQ(Cp1251FromWide(wide), "?");
        } else {
            EXPECT_EQ(Cp1251FromWide(wide), one);
        }
    }
}

TEST(WideText, KnownCharactersAndWhatThePageLacks)
{
    struct Case {
        std::string bytes;
        std::wstring wide;
    };
    const Case both[] = {
        {"Port \xB9", L"Port \x2116"},
        {"\xCF\xF0\xE8\xE2\xE5\xF2", L"\x041F\x0440\x0438\x0432\x0435\x0442"},
        {"\xC0\xFF\xA8\xB8", L"\x0410\x044F\x0401\x0451"},
        {"line\r\nnext", L"line\r\nnext"},
        {"", L""},
    };
    for (const auto& c : both) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(WideFromCp1251(c.bytes), c.wide);
        EXPECT_EQ(Cp1251FromWide(c.wide), c.bytes);
    }
    struct Lossy {
        std::wstring wide;
        std::string bytes;
    };
    const Lossy lossy[] = {
        {L"caf\x00E9 \x6771\x4EAC", "caf? ??"},
        {L"a\xD83D\xDE00z", "a?z"},   // one character beyond 16 bits, one '?'
        {L"a\xD83Dz\xDE00", "a?z?"},  // unpaired halves
    };
    for (const auto& c : lossy)
        EXPECT_EQ(Cp1251FromWide(c.wide), c.bytes);
}

TEST(WideText, FileSystemNamesTravelAsUtf8)
{
    const std::string utf8 = "C:\\caf\xC3\xA9 \xE6\x9D\xB1\xE4\xBA\xAC\\\xF0\x9F\x98\x80.bin";
    const std::wstring wide = L"C:\\caf\x00E9 \x6771\x4EAC\\\xD83D\xDE00.bin";
    EXPECT_EQ(WideFromUtf8(utf8), wide);
    EXPECT_EQ(Utf8FromWide(wide), utf8);
    EXPECT_EQ(FileNameForDisplay(utf8), "C:\\caf? ??\\?.bin");
}
