#include "image/FirmwareImage.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>

#include "protocol/ImageBlocks.h"

namespace nivex {

namespace {

constexpr const char* TooBig = "Bootload file is too big: the limit is 65535 bytes";
constexpr const char* NoBaseForRaw = "--base: a raw image has no addresses; --base is for Intel HEX and S-record files";

bool HexDigits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

// The file's lines, numbered from 1, without a leading UTF-8 byte order mark, their line ends
// (LF, CRLF or a lone CR, as old editors write) and the blanks around them.
std::vector<std::string_view> Lines(std::span<const std::uint8_t> bytes)
{
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find_first_of("\r\n", at), text.size());
        std::string_view line = text.substr(at, end - at);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        lines.push_back(line);
        at = end + (text.substr(end, 2) == "\r\n" ? 2 : 1);
    }
    return lines;
}

// Text that begins as a record does: ':' or 'S' and a digit, printable ASCII to the line's end. A
// raw image's first bytes never are (its first word is an address), so such a file is read as
// records and a broken one refused, never flashed as its text.
bool LooksLikeRecord(std::string_view line)
{
    const bool printable = std::all_of(line.begin(), line.end(), [](unsigned char c) { return c > ' ' && c < 0x7F; });
    return printable && line.size() > 1 &&
           (line[0] == ':' || (line[0] == 'S' && std::isdigit(static_cast<unsigned char>(line[1]))));
}

int Nibble(char digit)
{
    const auto c = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(digit)));
    return c <= '9' ? c - '0' : c - 'A' + 10;
}

// Hex digit pairs whose first pair counts the pairs after it, less `uncounted`.
bool CountedRecord(std::string_view digits, std::size_t uncounted)
{
    if (digits.size() < 2 || digits.size() % 2 != 0 || !HexDigits(digits))
        return false;
    const auto count = static_cast<std::size_t>(Nibble(digits[0]) << 4 | Nibble(digits[1]));
    return digits.size() == 2 * (1 + uncounted + count);
}

bool IntelHexRecord(std::string_view line)
{
    // ":LLAAAATT<LL data bytes>CC"
    return line.size() > 1 && line[0] == ':' && CountedRecord(line.substr(1), 4);
}

bool SRecord(std::string_view line)
{
    // "S<type>LL<LL bytes of address, data and checksum>"
    return line.size() > 2 && line[0] == 'S' && std::isdigit(static_cast<unsigned char>(line[1])) &&
           CountedRecord(line.substr(2), 0);
}

// Hex digits already checked, two to a byte.
std::vector<std::uint8_t> HexBytes(std::string_view digits)
{
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(Nibble(digits[i]) << 4 | Nibble(digits[i + 1])));
    return bytes;
}

std::string Hex(std::uint64_t value, int digits)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

struct DataRecord {
    std::uint64_t Address = 0;
    std::vector<std::uint8_t> Bytes;
    std::size_t Line = 0;
};

// What a record file's lines give: its data records, or a refusal.
struct Records {
    std::vector<DataRecord> Data;
    std::string Problem;
    std::size_t Line = 0;
};

Records Refused(std::string problem, std::size_t line) { return {{}, std::move(problem), line}; }

// The bytes of a record but its last, the checksum, summed modulo 256.
std::uint8_t SumBeforeChecksum(const std::vector<std::uint8_t>& bytes)
{
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
        sum = static_cast<std::uint8_t>(sum + bytes[i]);
    return sum;
}

Records BadChecksum(std::uint8_t stored, std::uint8_t wanted, std::size_t line)
{
    return Refused("bad checksum: " + Hex(stored, 2) + " where the record's bytes give " + Hex(wanted, 2), line);
}

// The end record is missing: the file is refused at its last line.
Records CutShort(const std::vector<std::string_view>& lines, const char* endRecord)
{
    std::size_t last = lines.size();
    while (last > 1 && lines[last - 1].empty())
        --last;
    return Refused(std::string("no end record (") + endRecord + "): the file may be cut short", last);
}

// Nothing but blank lines may follow the end record: two files joined (cat boot.hex app.hex) would
// otherwise lose the second without a word.
Records AfterEnd(Records records, const std::vector<std::string_view>& lines, std::size_t end)
{
    for (std::size_t i = end + 1; i < lines.size(); ++i)
        if (!lines[i].empty())
            return Refused("more after the end record of line " + std::to_string(end + 1) +
                               ": one image a file (two files joined?)",
                           i + 1);
    return records;
}

Records ReadIntelHex(const std::vector<std::string_view>& lines)
{
    Records records;
    std::uint64_t upper = 0;  // from a type 02 (segment) or 04 (linear) record
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t number = i + 1;
        if (lines[i].empty())
            continue;
        if (!IntelHexRecord(lines[i]))
            return Refused("not an Intel HEX record (:LLAAAATT, LL data bytes, a checksum)", number);
        const std::vector<std::uint8_t> bytes = HexBytes(lines[i].substr(1));
        // The checksum makes the sum of every byte 0.
        const std::uint8_t others = SumBeforeChecksum(bytes);
        if (const auto wanted = static_cast<std::uint8_t>(-others); bytes.back() != wanted)
            return BadChecksum(bytes.back(), wanted, number);
        const std::size_t count = bytes[0];
        const std::uint64_t offset = static_cast<std::uint64_t>(bytes[1]) << 8 | bytes[2];
        const std::uint8_t type = bytes[3];
        const std::span<const std::uint8_t> data(bytes.data() + 4, count);
        const auto field = [&](std::size_t size) {
            std::uint64_t value = 0;
            for (std::size_t k = 0; k < size; ++k)
                value = value << 8 | data[k];
            return value;
        };
        const auto wrongSize = [&](std::size_t size) {
            return Refused("a record of type " + Hex(type, 2).substr(2) + " holds " + std::to_string(size) +
                               " bytes, this one " + std::to_string(count),
                           number);
        };
        switch (type) {
        case 0x00: records.Data.push_back({upper + offset, {data.begin(), data.end()}, number}); break;
        case 0x01:
            if (count != 0)
                return wrongSize(0);
            return AfterEnd(records, lines, i);
        case 0x02:
            if (count != 2)
                return wrongSize(2);
            upper = field(2) << 4;
            break;
        case 0x04:
            if (count != 2)
                return wrongSize(2);
            upper = field(2) << 16;
            break;
        case 0x03:  // the start address: where the image's code begins, not where it lies
        case 0x05:
            if (count != 4)
                return wrongSize(4);
            break;
        default:
            return Refused("record type " + Hex(type, 2).substr(2) +
                               " is none of 00 (data), 01 (end), 02, 04 (address) and 03, 05 (start address)",
                           number);
        }
    }
    return CutShort(lines, ":00000001FF");
}

Records ReadSRecords(const std::vector<std::string_view>& lines)
{
    Records records;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t number = i + 1;
        if (lines[i].empty())
            continue;
        if (!SRecord(lines[i]))
            return Refused("not a Motorola S-record (S, a type, a count, address, data, a checksum)", number);
        const char type = lines[i][1];
        const std::vector<std::uint8_t> bytes = HexBytes(lines[i].substr(2));
        // The checksum is the ones' complement of the sum of the count, address and data.
        const std::uint8_t others = SumBeforeChecksum(bytes);
        if (const auto wanted = static_cast<std::uint8_t>(~others); bytes.back() != wanted)
            return BadChecksum(bytes.back(), wanted, number);
        // Address bytes by type: S0 to S3 and S5 carry a header, data or a count; S7 to S9 end the file.
        std::size_t addressSize = 0;
        switch (type) {
        case '0': case '1': case '5': case '9': addressSize = 2; break;
        case '2': case '6': case '8': addressSize = 3; break;
        case '3': case '7': addressSize = 4; break;
        default:
            return Refused(std::string("record type S") + type +
                               " is none of S0 (header), S1, S2, S3 (data), S5, S6 (count), S7, S8, S9 (end)",
                           number);
        }
        if (bytes.size() < 1 + addressSize + 1)
            return Refused(std::string("an S") + type + " record holds an address of " +
                               std::to_string(addressSize) + " bytes, this one is shorter",
                           number);
        std::uint64_t address = 0;
        for (std::size_t k = 0; k < addressSize; ++k)
            address = address << 8 | bytes[1 + k];
        if (type == '1' || type == '2' || type == '3')
            records.Data.push_back({address, {bytes.begin() + 1 + addressSize, bytes.end() - 1}, number});
        if (type >= '7')
            return AfterEnd(records, lines, i);
    }
    return CutShort(lines, "S7, S8 or S9");
}

// The data laid out from the start, gaps 0xFF; each byte given once.
DecodedImage Layout(const Records& records, ImageFormat format, std::optional<std::uint32_t> base)
{
    DecodedImage image;
    image.Format = format;
    const auto refuse = [&](std::string problem, std::size_t line) {
        image.Problem = std::move(problem);
        image.Line = line;
        image.Bytes.clear();
        return image;
    };
    if (!records.Problem.empty())
        return refuse(records.Problem, records.Line);
    std::optional<std::uint64_t> lowest;
    for (const DataRecord& record : records.Data)
        if (!record.Bytes.empty())
            lowest = std::min(lowest.value_or(record.Address), record.Address);
    if (!lowest)
        return refuse("no data: the file holds no byte of an image", 0);
    const std::uint64_t start = base.value_or(*lowest);
    image.Base = static_cast<std::uint32_t>(start);
    std::vector<std::size_t> givenOn;  // by offset from the start: the line that gave the byte, 0 for none
    for (const DataRecord& record : records.Data) {
        if (record.Bytes.empty())
            continue;
        if (record.Address < start)
            return refuse("data at " + Hex(record.Address, 8) + ", below the image's start " + Hex(start, 8) +
                              " (--base)",
                          record.Line);
        const std::uint64_t end = record.Address + record.Bytes.size();
        if (end - start > ImageCapacity)
            return refuse("data up to " + Hex(end - 1, 8) + ": over 65535 bytes from the image's start " +
                              Hex(start, 8) + (base ? " (--base)" : " (the lowest address; --base sets another)"),
                          record.Line);
        const auto from = static_cast<std::size_t>(record.Address - start);
        if (image.Bytes.size() < from + record.Bytes.size()) {
            image.Bytes.resize(from + record.Bytes.size(), ImageFillByte);
            givenOn.resize(image.Bytes.size(), 0);
        }
        for (std::size_t k = 0; k < record.Bytes.size(); ++k) {
            if (givenOn[from + k] != 0)
                return refuse("data at " + Hex(start + from + k, 8) + " overlap the data of line " +
                                  std::to_string(givenOn[from + k]),
                              record.Line);
            givenOn[from + k] = record.Line;
            image.Bytes[from + k] = record.Bytes[k];
        }
    }
    return image;
}

bool Printable(std::uint8_t byte) { return (byte >= 0x20 && byte < 0x7F) || byte == '\t' || byte == '\r' || byte == '\n'; }

// Nine bytes in ten printable: a raw image never is (its vectors and code aren't), a HEX or
// S-record file with a comment, a stray byte or lower-case records is.
bool MostlyText(std::span<const std::uint8_t> bytes)
{
    const auto printable = std::count_if(bytes.begin(), bytes.end(), Printable);
    return !bytes.empty() && static_cast<std::size_t>(printable) * 10 >= bytes.size() * 9;
}

// A Windows editor's "Unicode": a byte order mark, or every other byte NUL beside text.
bool Utf16Text(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF)))
        return true;
    if (bytes.size() < 4 || bytes.size() % 2 != 0)
        return false;
    for (const std::size_t zeros : {0u, 1u}) {
        std::vector<std::uint8_t> others;
        bool allZero = true;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (i % 2 == zeros)
                allZero = allZero && bytes[i] == 0;
            else
                others.push_back(bytes[i]);
        }
        if (allZero && MostlyText(others))
            return true;
    }
    return false;
}

bool StartsWithElf(std::span<const std::uint8_t> bytes)
{
    constexpr std::uint8_t ElfMagic[] = {0x7F, 'E', 'L', 'F'};
    return bytes.size() >= sizeof ElfMagic && std::equal(std::begin(ElfMagic), std::end(ElfMagic), bytes.begin());
}

}  // namespace

const char* ImageFormatName(ImageFormat format)
{
    switch (format) {
    case ImageFormat::IntelHex: return "ihex";
    case ImageFormat::SRecord: return "srec";
    case ImageFormat::Binary: break;
    }
    return "binary";
}

std::optional<ImageFormat> ImageFormatNamed(std::string_view name)
{
    if (name == "bin")
        return ImageFormat::Binary;
    if (name == "ihex")
        return ImageFormat::IntelHex;
    if (name == "srec")
        return ImageFormat::SRecord;
    return std::nullopt;
}

FormatByName FormatOfFileName(std::string_view fileName)
{
    const std::size_t dot = fileName.find_last_of('.');
    const std::size_t slash = fileName.find_last_of("/\\");
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return {};
    std::string extension;
    for (const char c : fileName.substr(dot + 1))
        extension += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* hex : {"hex", "ihx", "ihex"})
        if (extension == hex)
            return {ImageFormat::IntelHex, false};
    for (const char* srec : {"srec", "s19", "s28", "s37", "mot"})
        if (extension == srec)
            return {ImageFormat::SRecord, false};
    return {std::nullopt, extension == "elf"};
}

DecodedImage DecodeImage(std::span<const std::uint8_t> file, std::optional<std::uint32_t> base,
                         std::optional<ImageFormat> declared)
{
    DecodedImage image;
    const auto refuse = [&](std::string problem, std::size_t line) {
        image.Problem = std::move(problem);
        image.Line = line;
        return image;
    };
    if (declared == ImageFormat::Binary) {
        if (base)
            return refuse(NoBaseForRaw, 0);
        if (file.size() > ImageCapacity)
            return refuse(TooBig, 0);
        image.Bytes.assign(file.begin(), file.end());
        return image;
    }
    if (StartsWithElf(file))
        return refuse(ElfRefused, 0);
    if (Utf16Text(file))
        return refuse("UTF-16 text, as some Windows editors save: save it as plain text (ASCII) and give it again", 1);
    const std::vector<std::string_view> lines = Lines(file);
    // A record file starts with a record, perhaps after blank lines.
    const auto first = std::find_if(lines.begin(), lines.end(), [](std::string_view line) {
        return line.find_first_not_of(" \t") != std::string_view::npos;
    });
    if (declared == ImageFormat::IntelHex || (!declared && first != lines.end() && LooksLikeRecord(*first) &&
                                              (*first)[0] == ':'))
        return Layout(ReadIntelHex(lines), ImageFormat::IntelHex, base);
    if (declared == ImageFormat::SRecord || (!declared && first != lines.end() && LooksLikeRecord(*first)))
        return Layout(ReadSRecords(lines), ImageFormat::SRecord, base);
    // Text is never flashed as raw bytes: what starts as no record is refused where it starts.
    if (MostlyText(file))
        return refuse("text that is not an Intel HEX or S-record record (a comment, a stray byte, lower-case "
                      "records?): a record file holds records alone; --format bin sends a file as it is",
                      first == lines.end() ? 1 : static_cast<std::size_t>(first - lines.begin()) + 1);
    if (base) {
        image.Problem = NoBaseForRaw;
        return image;
    }
    if (file.size() > ImageCapacity) {
        image.Problem = TooBig;
        return image;
    }
    image.Bytes.assign(file.begin(), file.end());
    return image;
}

}  // namespace nivex
