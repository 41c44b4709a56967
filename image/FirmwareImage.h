#pragma once
// A firmware image as builds make it: raw binary, Intel HEX or Motorola S-record, told apart by
// what the bytes are, whatever the file's name. Pure code: the file's bytes in, the bytes that go
// to the device or a refusal with the line it is on out.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nivex {

enum class ImageFormat { Binary, IntelHex, SRecord };
// "binary", "ihex", "srec": the format's name in reports.
const char* ImageFormatName(ImageFormat format);

struct DecodedImage {
    ImageFormat Format = ImageFormat::Binary;
    std::vector<std::uint8_t> Bytes;  // what goes to the device; empty when refused
    std::uint32_t Base = 0;           // the address of the first byte, for a record file
    std::string Problem;              // why the file is refused; empty when it is not
    std::size_t Line = 0;             // the line of a record file the problem is on; 0 for the whole file
};

inline constexpr const char* ElfRefused = "an ELF file, not an image: give the raw binary, Intel HEX or S-record "
                                          "that objcopy makes of it (objcopy -O binary FILE.elf FILE.bin)";

// "bin", "ihex", "srec" as --format gives them; nothing for another word.
std::optional<ImageFormat> ImageFormatNamed(std::string_view name);

// What a file's name says it holds: .hex .ihx .ihex are Intel HEX, .srec .s19 .s28 .s37 .mot
// S-records; .elf an ELF file, which is refused; any other name says nothing.
struct FormatByName {
    std::optional<ImageFormat> Format;
    bool Elf = false;
};
FormatByName FormatOfFileName(std::string_view fileName);

// A record file's image begins at its lowest address, or at `base` when given; gaps are 0xFF.
// Without a declared format the bytes say what the file is; text is never taken as raw bytes.
// Refused: an ELF file; UTF-16 text; text that doesn't start with a record; a record that isn't
// one, has a bad checksum, a type not taken, or data over data given before; anything but blank
// lines after the end record; data below `base`; more than 65535 bytes from the start to the last
// byte; no data; no end record (a file cut short). A raw image takes no base. Declared raw
// (`--format bin`), the file is sent as it is.
DecodedImage DecodeImage(std::span<const std::uint8_t> file, std::optional<std::uint32_t> base = std::nullopt,
                         std::optional<ImageFormat> declared = std::nullopt);

}  // namespace nivex
