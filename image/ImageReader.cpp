#include "image/ImageReader.h"

#include "platform/files/FileAccess.h"

namespace {

constexpr const char* CannotOpenImage = "Fail to open Bootload file";

const char* ReadWholeImage(int handle, std::vector<std::uint8_t>& image, std::size_t limit)
{
    const std::int64_t length = FileLength(handle);
    if (length < 0)
        return CannotOpenImage;
    if (length > static_cast<std::int64_t>(limit))
        return "Bootload file is too big: the limit is 65535 bytes";
    // One byte past the limit tells a file that grew beyond it.
    image.resize(limit + 1);
    const std::int64_t read = FileRead(handle, image.data(), static_cast<std::int64_t>(image.size()));
    if (read < 0)
        return CannotOpenImage;
    image.resize(static_cast<std::size_t>(read));
    if (read != length || FileLength(handle) != length)
        return "Bootload file changed while it was read";
    if (length == 0)
        return "Bootload file is empty";
    return nullptr;
}

}  // namespace

const char* ReadImageFile(const std::string& fileSystemName, std::vector<std::uint8_t>& image)
{
    FileOpenFailure openFailure{};
    return ReadImageFile(fileSystemName, image, openFailure);
}

const char* ReadImageFile(const std::string& fileSystemName, std::vector<std::uint8_t>& image,
                          FileOpenFailure& openFailure, std::size_t limit)
{
    openFailure = FileOpenFailure::None;
    const int handle = FileOpenRead(fileSystemName, openFailure);
    if (handle < 0)
        return CannotOpenImage;
    const char* problem = ReadWholeImage(handle, image, limit);
    FileClose(handle);
    return problem;
}
