#include "image/ImageReader.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/files/FileAccess.h"
#include "platform/files/FileStamp.h"

namespace {

constexpr const char* CannotOpenImage = "Fail to open Bootload file";
constexpr const char* ChangedWhileRead = "Bootload file changed while it was read";
constexpr const char* CannotReadImage = "Bootload file can't be read";

// A read that failed after the file opened, with the system's words from errno.
const char* ReadFailed(FileFailure& why)
{
    why = {FileOpenFailure::Read, std::strerror(errno)};
    return CannotReadImage;
}

const char* ReadWholeImage(int handle, std::vector<std::uint8_t>& image, std::size_t limit, FileFailure& why)
{
    const std::int64_t length = FileLength(handle);
    if (length < 0)
        return ReadFailed(why);
    if (length > static_cast<std::int64_t>(limit))
        return limit == ImageCapacity ? "Bootload file is too big: the limit is 65535 bytes" : ImageFileTooBig;
    // One byte past the limit tells a file that grew beyond it.
    image.resize(limit + 1);
    const std::int64_t read = FileRead(handle, image.data(), static_cast<std::int64_t>(image.size()));
    if (read < 0)
        return ReadFailed(why);
    image.resize(static_cast<std::size_t>(read));
    if (read != length || FileLength(handle) != length)
        return ChangedWhileRead;
    if (length == 0)
        return "Bootload file is empty";
    return nullptr;
}

// Opens and reads the file whole; `stamp` is the file's before and after the read, or the read is
// refused as changed.
const char* ReadStampedImage(const std::string& fileSystemName, std::vector<std::uint8_t>& image,
                             FileFailure& openFailure, std::size_t limit, FileStamp& stamp)
{
    const int handle = FileOpenRead(fileSystemName, openFailure);
    if (handle < 0)
        return CannotOpenImage;
    FileStamp after;
    const bool stamped = FileStampOf(handle, stamp);
    const char* problem = ReadWholeImage(handle, image, limit, openFailure);
    if (!problem && (!stamped || !FileStampOf(handle, after) || after != stamp))
        problem = ChangedWhileRead;
    FileClose(handle);
    return problem;
}

}  // namespace

const char* ReadImageFile(const std::string& fileSystemName, std::vector<std::uint8_t>& image)
{
    FileFailure openFailure;
    return ReadImageFile(fileSystemName, image, openFailure);
}

const char* ReadImageFile(const std::string& fileSystemName, std::vector<std::uint8_t>& image,
                          FileFailure& openFailure, std::size_t limit)
{
    openFailure = {};
    // A file written a moment ago may be in the middle of a rewrite whose writer paused: it is read
    // once it has been still for a while, or refused.
    const std::int64_t still = FileClockTicksPerSecond() / 5;
    for (int attempt = 0; attempt < 5; ++attempt) {
        FileStamp first;
        if (const char* problem = ReadStampedImage(fileSystemName, image, openFailure, limit, first))
            return problem;
        // A file rewritten in place while it is read can keep its length, and its times when the
        // writes fall within one tick of the file system's clock: a second reading through the
        // name that finds other bytes or another file tells it, whatever the clock.
        std::vector<std::uint8_t> again;
        FileFailure againFailure;
        FileStamp second;
        if (ReadStampedImage(fileSystemName, again, againFailure, limit, second) || again != image ||
            second != first)
            return ChangedWhileRead;
        const std::int64_t now = FileClockNow();
        if (now - std::max(first.Written, first.Changed) >= still)
            return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return ChangedWhileRead;
}
