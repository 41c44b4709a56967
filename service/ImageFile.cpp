#include "service/ImageFile.h"

#include <fstream>
#include <iterator>

#include "protocol/ImageBlocks.h"

namespace service {

std::vector<std::uint8_t> ReadImage(const std::string& path, std::string& problem)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        problem = "Fail to open Bootload file";
        return {};
    }
    // One byte past the limit is enough to tell a file that is too big.
    std::vector<std::uint8_t> image;
    image.reserve(ImageCapacity + 1);
    std::istreambuf_iterator<char> it(in), end;
    for (; it != end && image.size() <= ImageCapacity; ++it)
        image.push_back(static_cast<std::uint8_t>(*it));
    if (in.bad()) {
        problem = "Fail to open Bootload file";
        return {};
    }
    if (image.size() > ImageCapacity) {
        problem = "Bootload file is too big: the limit is 65535 bytes";
        return {};
    }
    if (image.empty()) {
        problem = "Bootload file is empty";
        return {};
    }
    return image;
}

}  // namespace service
