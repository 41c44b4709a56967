#pragma once
// A firmware image named on the command line, read whole with the checks the window makes and
// then taken as what its bytes are: raw binary, Intel HEX or S-record.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/FirmwareImage.h"

namespace nivex {

struct ImageRead {
    std::vector<std::uint8_t> Bytes;  // what goes to the device: 1 to 65535 bytes
    ImageFormat Format = ImageFormat::Binary;
    std::string Sha256;  // of Bytes, 64 hex digits
    std::string FileSha256;  // of the file as read, which a release manifest names
    std::optional<std::uint32_t> Base;  // a record file's first address; a raw image has none
};

// The image, or nothing with `problem` set: why the file can't be opened (missing, no permission,
// not a regular file), the window's words for the rest, or what is wrong with its records,
// "line N: " first. The format is the one declared, else the one the file's name says, else the
// one its bytes show.
std::optional<ImageRead> ReadImage(const std::string& path, std::optional<std::uint32_t> base, std::string& problem,
                                   std::optional<ImageFormat> declared = std::nullopt);

}  // namespace nivex
