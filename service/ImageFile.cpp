/*
 * Reads a firmware image from a named file and turns it away when the file can't be opened or its
 * bytes look like an ELF, Intel HEX or Motorola S-record file rather than a raw binary. ReadImage
 * reads first, maps an open failure to a reason, then passes the bytes to ImageFormatProblem, and
 * either problem leaves the returned image empty. Only the first four bytes and the first
 * non-blank line are inspected.
 */
#include "service/ImageFile.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "platform/winapi/FileAccess.h"
#include "platform/winapi/ImageFile.h"

namespace service {

namespace {

constexpr const char* OnlyRegularFiles = ", not a regular file: only a regular file is taken as an image";

// Failures with a plain cause get a sentence of their own; None and Other fall back to the text
// the file reader returned.
std::string OpenProblem(FileOpenFailure failure, const char* windowText)
{
    switch (failure) {
    case FileOpenFailure::Missing: return "no such file";
    case FileOpenFailure::NoPermission: return "this user may not read it (permission denied)";
    case FileOpenFailure::Directory: return std::string("a directory") + OnlyRegularFiles;
    case FileOpenFailure::Fifo: return std::string("a FIFO") + OnlyRegularFiles;
    case FileOpenFailure::Device: return std::string("a device") + OnlyRegularFiles;
    case FileOpenFailure::NotRegularFile: return std::string("a socket or other special file") + OnlyRegularFiles;
    case FileOpenFailure::None:
    case FileOpenFailure::Other: break;
    }
    return windowText;
}

bool HexDigits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

// The first line past any blank ones, without its line end: a record file starts with a record.
std::string_view FirstLine(std::span<const std::uint8_t> bytes)
{
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Leading spaces, tabs and line ends are skipped, so a record file that starts with blank
    // lines is still recognised.
    const auto start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos)
        return {};
    // With no '\n' after `start`, find gives npos and substr takes the rest of the text.
    std::string_view line = text.substr(start, text.find('\n', start) - start);
    // Drops the '\r' of a CRLF line end, so that the count of digits comes out even.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

// Hex digit pairs whose first pair counts the pairs after it, less `uncounted`.
bool CountedRecord(std::string_view digits, std::size_t uncounted)
{
    // Worked example, Intel HEX: ":0300300002337A1E" leaves 16 digits whose count byte is 03, and
    // with 4 uncounted bytes 2 * (1 + 4 + 3) = 16 matches.
    if (digits.size() < 2 || digits.size() % 2 != 0 || !HexDigits(digits))
        return false;
    // Two checked hex digits, so stoul gets a value from 0 to 255 and can't throw here.
    const auto count = std::stoul(std::string(digits.substr(0, 2)), nullptr, 16);
    return digits.size() == 2 * (1 + uncounted + count);
}

}  // namespace

std::string ImageFormatProblem(std::span<const std::uint8_t> bytes)
{
    constexpr std::uint8_t ElfMagic[] = {0x7F, 'E', 'L', 'F'};
    // Files shorter than the four magic bytes are never taken for ELF.
    if (bytes.size() >= sizeof ElfMagic && std::equal(std::begin(ElfMagic), std::end(ElfMagic), bytes.begin()))
        return "an ELF file, not a raw image: give the raw binary (objcopy -O binary FILE.elf FILE.bin)";
    const std::string_view line = FirstLine(bytes);
    // ":LLAAAATT<LL data bytes>CC"
    if (line.size() > 1 && line[0] == ':' && CountedRecord(line.substr(1), 4))
        return "looks like an Intel HEX file, not a raw image: give the raw binary (objcopy -I ihex -O binary "
               "FILE.hex FILE.bin)";
    // "S<type>LL<LL bytes of address, data and checksum>"
    if (line.size() > 2 && line[0] == 'S' && std::isdigit(static_cast<unsigned char>(line[1])) &&
        CountedRecord(line.substr(2), 0))
        return "looks like a Motorola S-record file, not a raw image: give the raw binary (objcopy -I srec -O "
               "binary FILE.srec FILE.bin)";
    // Nothing recognised: the bytes pass as a raw image.
    return {};
}

std::vector<std::uint8_t> ReadImage(const std::string& path, std::string& problem)
{
    std::vector<std::uint8_t> image;
    FileOpenFailure openFailure{};
    // A non-null text from the reader means the file was refused, and `openFailure` tells why.
    if (const char* refused = ReadImageFile(path, image, openFailure)) {
        problem = OpenProblem(openFailure, refused);
        return {};
    }
    problem = ImageFormatProblem(image);
    if (!problem.empty())
        return {};
    return image;
}

}  // namespace service
