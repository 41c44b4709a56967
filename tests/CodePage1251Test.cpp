// UTF-8 into Windows-1251: well-formed text converts, every malformed sequence is refused.
#include <gtest/gtest.h>

#include <string>

#include "text/CodePage1251.h"

namespace {

struct Case {
    const char* name;
    std::string utf8;
    std::string lossy;  // what discovery shows
    bool strict;        // whether the strict conversion takes it
};

TEST(Utf8ToCp1251, MalformedSequencesBecomeOneQuestionMarkEach)
{
    const Case cases[] = {
        {"ascii", "COM5", "COM5", true},
        {"cyrillic", "\xD0\x94\xD0\xB0\xD1\x82\xD1\x87\xD0\xB8\xD0\xBA", "\xC4\xE0\xF2\xF7\xE8\xEA", true},
        {"numero sign", "\xE2\x84\x96", "\xB9", true},
        {"lacking in the code page", "\xE6\x9D\xB1", "?", false},
        {"four bytes", "\xF0\x9F\x98\x80", "?", false},
        {"overlong NUL", std::string("\xC0\x80", 2), "??", false},
        {"overlong A", "\xE0\x81\x81", "???", false},
        {"overlong four bytes", "\xF0\x80\x80\x80", "????", false},
        {"surrogate", "\xED\xA0\x80", "???", false},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "????", false},
        {"stray continuation", "a\x80z", "a?z", false},
        {"cut short", "ab\xD0", "ab?", false},
        {"lead without its continuation",
         "\xD0"
         "A",
         "?A", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8ToCp1251Lossy(c.utf8), c.lossy);
        EXPECT_EQ(Utf8ToCp1251(c.utf8).has_value(), c.strict);
        if (c.strict) {
            EXPECT_EQ(Cp1251ToUtf8(*Utf8ToCp1251(c.utf8)), c.utf8);
        }
    }
}

}  // namespace
