// Opening an image file by the platform layer, as an ordinary user: the file system's rights
// decide, and nothing but a regular file opens. Reading an image whole, and what it refuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "harness/TempDir.h"
#include "platform/files/FileAccess.h"
#include "image/ImageReader.h"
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
        FileFailure why;
        if (FileOpenRead(unreadable, why) >= 0)
            found += "a file without read permission opened; ";
        else if (why.Kind != FileOpenFailure::NoPermission)
            found += "a file without read permission was not told as such; ";
        return found;
    });
    EXPECT_EQ(problem, "");
}

TEST(ImageFileAccess, ImageIsReadWholeOrRefusedInTheOperatorsWords)
{
    TempDir dir;
    const std::string fifo = (dir.Path / "pipe.bin").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<unsigned char> largest(65535, 0x5A);
    struct Case {
        std::string path;
        const char* problem;  // nullptr: read whole
        std::vector<unsigned char> bytes;
    };
    const Case cases[] = {
        {dir.File("one.bin", {0x42}), nullptr, {0x42}},
        {dir.File("largest.bin", largest), nullptr, largest},
        {(dir.Path / "missing.bin").string(), "Fail to open Bootload file", {}},
        {dir.Path.string(), "Fail to open Bootload file", {}},
        {fifo, "Fail to open Bootload file", {}},  // opening would wait for a writer
        {"/dev/null", "Fail to open Bootload file", {}},
        {dir.File("empty.bin", {}), "Bootload file is empty", {}},
        {dir.File("big.bin", std::vector<unsigned char>(65536, 0x5A)),
         "Bootload file is too big: the limit is 65535 bytes",
         {}},
        // Its length on record is 0 and it holds more, as a file growing under the read.
        {"/proc/self/status", "Bootload file changed while it was read", {}},
        // Opened, and every read of its first page fails.
        {"/proc/self/mem", "Bootload file can't be read", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<std::uint8_t> image;
        const char* problem = ReadImageFile(c.path, image);
        EXPECT_STREQ(problem, c.problem);
        if (!c.problem) {
            EXPECT_EQ(image, c.bytes);
        }
    }
}

// A file rewritten in place while it is read keeps its length: each read is whole and one of the
// two images, or refused as changed, never a mixture of both.
TEST(ImageFileAccess, AFileRewrittenInPlaceUnderTheReadIsNeverTakenAsAMixture)
{
    TempDir dir;
    const std::vector<unsigned char> first(60000, 0x11), second(60000, 0x22);
    const std::string path = dir.File("rewritten.bin", first);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        const int fd = open(path.c_str(), O_WRONLY);
        for (int round = 0; !done; ++round) {
            // One write an image: at rest the file is always one of the two, and a read that meets a
            // write under way can take a mixture.
            const std::vector<unsigned char>& image = round % 2 ? first : second;
            ASSERT_EQ(pwrite(fd, image.data(), image.size(), 0), static_cast<ssize_t>(image.size()));
        }
        close(fd);
    });
    int refused = 0;
    for (int i = 0; i < 20; ++i) {
        std::vector<std::uint8_t> image;
        if (const char* problem = ReadImageFile(path, image)) {
            EXPECT_STREQ(problem, "Bootload file changed while it was read");
            ++refused;
        } else {
            EXPECT_TRUE(image == first || image == second) << "read " << i << " took a mixture";
        }
    }
    done = true;
    writer.join();
    EXPECT_GT(refused, 0);  // the rewrite was seen at work
}

// Why a file did not open, for nivex-cli to tell; a FIFO is told without opening it.
TEST(ImageFileAccess, WhyAFileDidNotOpenIsTold)
{
    TempDir dir;
    const std::string fifo = (dir.Path / "pipe.bin").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        FileOpenFailure why;
    };
    const Case cases[] = {
        {dir.File("one.bin", {0x42}), FileOpenFailure::None},
        {(dir.Path / "missing.bin").string(), FileOpenFailure::Missing},
        {(dir.Path / "one.bin" / "below").string(), FileOpenFailure::Missing},
        {dir.Path.string(), FileOpenFailure::Directory},
        {fifo, FileOpenFailure::Fifo},
        {"/dev/null", FileOpenFailure::Device},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<std::uint8_t> image;
        FileFailure why{FileOpenFailure::Other, "stale"};
        const char* problem = ReadImageFile(c.path, image, why);
        EXPECT_EQ(why.Kind, c.why);
        EXPECT_EQ(why.Words, "");
        EXPECT_EQ(problem == nullptr, c.why == FileOpenFailure::None);
    }
}

// An error with no reason of ours keeps the system's own words, for nivex-cli to tell.
TEST(ImageFileAccess, AnErrorWithoutAReasonOfOursKeepsTheSystemsWords)
{
    TempDir dir;
    const std::string loop = (dir.Path / "loop.bin").string();
    ASSERT_EQ(symlink("loop.bin", loop.c_str()), 0);
    const std::string image = dir.File("one.bin", {0x42});
    struct Case {
        std::string path;
        bool noDescriptorLeft;
        FileOpenFailure kind;
        std::string words;
    };
    const Case cases[] = {
        {loop, false, FileOpenFailure::Other, "Too many levels of symbolic links"},
        {image, true, FileOpenFailure::Other, "Too many open files"},
        {"/proc/self/mem", false, FileOpenFailure::Read, "Input/output error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        std::vector<std::uint8_t> bytes;
        FileFailure why;
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
        if (c.noDescriptorLeft) {
            // The limit at the lowest free descriptor: the next opening is refused.
            const int lowest = dup(0);
            ASSERT_GE(lowest, 0);
            close(lowest);
            rlimit none = saved;
            none.rlim_cur = static_cast<rlim_t>(lowest);
            ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
        }
        const char* problem = ReadImageFile(c.path, bytes, why);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
        EXPECT_NE(problem, nullptr);
        EXPECT_EQ(why.Kind, c.kind);
        EXPECT_EQ(why.Words, c.words);
    }
}
