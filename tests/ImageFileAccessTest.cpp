// Opening an image file by the platform layer, as an ordinary user: the file system's rights
// decide, and nothing but a regular file opens.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "harness/TempDir.h"
#include "platform/vcl/SysUtils.h"
#include "tests/support/OrdinaryUser.h"

TEST(ImageFileAccess, OrdinaryUserOpensOnlyWhatTheyMayRead)
{
    TempDir dir;
    const std::string readable = dir.File("readable.bin", {1, 2, 3});
    const std::string unreadable = dir.File("unreadable.bin", {1, 2, 3});
    ASSERT_EQ(chmod(unreadable.c_str(), 0000), 0);
    ASSERT_EQ(chmod(dir.Path.c_str(), 0755), 0);
    ASSERT_EQ(chmod(readable.c_str(), 0644), 0);

    const std::string problem = AsOrdinaryUser([&] {
        std::string found;
        const int good = FileOpenRead(readable);
        if (good < 0)
            found += "a readable file did not open; ";
        std::uint8_t bytes[8] = {};
        if (good >= 0 && FileRead(good, bytes, sizeof bytes) != 3)
            found += "it did not read whole; ";
        FileClose(good);
        if (FileOpenRead(unreadable) >= 0)
            found += "a file without read permission opened; ";
        return found;
    });
    EXPECT_EQ(problem, "");
}
