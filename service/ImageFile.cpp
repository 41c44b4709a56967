#include "service/ImageFile.h"

#include "platform/winapi/FileAccess.h"
#include "platform/winapi/ImageFile.h"

namespace service {

std::vector<std::uint8_t> ReadImage(const std::string& path, std::string& problem)
{
    std::vector<std::uint8_t> image;
    if (const char* refused = ReadImageFile(FileSystemNameOfArgument(path), image)) {
        problem = refused;
        return {};
    }
    return image;
}

}  // namespace service
