#include <gtest/gtest.h>

#include "app/DigitCheck.h"
#include "app/WindowPlacement.h"

TEST(WindowPlacement, HalvesAreTruncatedBeforeSubtracting)
{
    const WindowOrigin odd = CentredOrigin(1024, 768, 648, 485);
    EXPECT_EQ(odd.Top, 384 - 242);
    EXPECT_EQ(odd.Left, 512 - 324);
}

TEST(WindowPlacement, ScreenSmallerThanWindowGivesNegativeEdges)
{
    const WindowOrigin small = CentredOrigin(600, 401, 648, 485);
    EXPECT_EQ(small.Left, 300 - 324);
    EXPECT_EQ(small.Top, 200 - 242);
}

TEST(DigitCheck, LooksAtTheLastCharacterOnly)
{
    for (const char* passes : {"", "1", "12", "a5", "5a5", "-3"})
        EXPECT_TRUE(PassesDigitCheck(passes)) << passes;
    for (const char* fails : {"12a", "5a", " ", "1 ", "-", "1.", "\xC0", "7\xFF"})
        EXPECT_FALSE(PassesDigitCheck(fails)) << fails;
}
