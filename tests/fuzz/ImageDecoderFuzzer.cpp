// Arbitrary file bytes through the image decoder, as nivex-cli reads them: the first byte picks
// the format given (none, raw, Intel HEX, S-record) and whether a base address comes with it
// (the next four bytes); the rest is the file. What comes out must hold together: raw bytes as
// they came, a record file's image of 1 to 65535 bytes, or a refusal with no bytes; the same again
// for the same file; and a record file read again as the format it was found to be gives the same
// image.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include "image/FirmwareImage.h"
#include "protocol/ImageBlocks.h"

namespace {

void Check(bool holds)
{
    if (!holds)
        std::abort();
}

bool Same(const nivex::DecodedImage& a, const nivex::DecodedImage& b)
{
    return a.Format == b.Format && a.Bytes == b.Bytes && a.Base == b.Base && a.Problem == b.Problem &&
           a.Line == b.Line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t pick = data[0];
    std::span<const std::uint8_t> file(data + 1, size - 1);
    std::optional<nivex::ImageFormat> declared;
    switch (pick & 3u) {
    case 1: declared = nivex::ImageFormat::Binary; break;
    case 2: declared = nivex::ImageFormat::IntelHex; break;
    case 3: declared = nivex::ImageFormat::SRecord; break;
    default: break;
    }
    std::optional<std::uint32_t> base;
    if ((pick & 4u) && file.size() >= 4) {
        base = static_cast<std::uint32_t>(file[0]) | static_cast<std::uint32_t>(file[1]) << 8 |
               static_cast<std::uint32_t>(file[2]) << 16 | static_cast<std::uint32_t>(file[3]) << 24;
        file = file.subspan(4);
    }

    const nivex::DecodedImage image = nivex::DecodeImage(file, base, declared);
    if (image.Problem.empty()) {
        // Raw bytes go as they are (their file's reader bounds them); a record file's image is
        // laid out from its records and bounded here.
        if (image.Format == nivex::ImageFormat::Binary)
            Check(std::equal(image.Bytes.begin(), image.Bytes.end(), file.begin(), file.end()));
        else
            Check(!image.Bytes.empty() && image.Bytes.size() <= ImageCapacity);
        if (declared)
            Check(image.Format == *declared);
    } else {
        Check(image.Bytes.empty());
    }
    Check(Same(image, nivex::DecodeImage(file, base, declared)));
    if (image.Problem.empty() && !declared && image.Format != nivex::ImageFormat::Binary)
        Check(Same(image, nivex::DecodeImage(file, base, image.Format)));
    return 0;
}
