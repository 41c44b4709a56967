// Firmware images as builds make them: the formats told apart, record files laid out, the
// refusals with their lines, files made by objcopy read back as the binary they came from, and
// the digest of the bytes sent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "harness/TempDir.h"
#include "protocol/ImageBlocks.h"
#include "image/FirmwareImage.h"
#include "image/Sha256.h"

using namespace nivex;

namespace {

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::string Shown(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    for (const auto byte : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X ", byte);
        text += hex;
    }
    return text;
}

}  // namespace

TEST(FirmwareImage, RecordFilesAreLaidOutFromTheirLowestAddressOrTheBaseWithGapsOfFF)
{
    struct Case {
        std::string File;
        std::optional<std::uint32_t> Base;
        ImageFormat Format;
        std::uint32_t Start;
        std::string Image;
    };
    const Case cases[] = {
        // Data out of order, a gap, blank lines, CRLF and lower case.
        {":0400100001020304E2\r\n\r\n:01000200CC31\r\n:02000000aabb99\r\n:00000001FF\r\n", {},
         ImageFormat::IntelHex, 0,
         "AA BB CC FF FF FF FF FF FF FF FF FF FF FF FF FF 01 02 03 04 "},
        // A linear upper address (04), the start addresses (03, 05) ignored.
        {":020000040800F2\n:0400000508000111DD\n:0400000300000100F8\n:01000200CC31\n:00000001FF\n", {},
         ImageFormat::IntelHex, 0x08000002, "CC "},
        // A segment (02): 0x1000 × 16.
        {":020000021000EC\n:01000200CC31\n:00000001FF\n", {}, ImageFormat::IntelHex, 0x10002, "CC "},
        // --base below the data: the image begins with fill.
        {":020000040800F2\n:01000200CC31\n:00000001FF\n", 0x08000000, ImageFormat::IntelHex, 0x08000000,
         "FF FF CC "},
        // Blank lines after the end record.
        {":01000200CC31\n:00000001FF\n\n  \n", {}, ImageFormat::IntelHex, 2, "CC "},
        // An S6 count of 24 bits, as objcopy takes it.
        {"S1060100010203F2\nS604000001FA\nS9030000FC\n", {}, ImageFormat::SRecord, 0x100, "01 02 03 "},
        // S1, S2 and S3 data with a header, a count and each kind of end.
        {"S0060000686472BB\nS1060100010203F2\nS9030000FC\n", {}, ImageFormat::SRecord, 0x100, "01 02 03 "},
        {"\nS2060100000405EF\nS804000000FB\n", {}, ImageFormat::SRecord, 0x10000, "04 05 "},
        {"S3060800000408E5\r\nS307080000000607E3\r\nS5030001FB\r\nS70508000000F2\r\n", {}, ImageFormat::SRecord,
         0x08000000, "06 07 FF FF 08 "},
        {"S1060100010203F2\nS9030000FC\n", 0xFE, ImageFormat::SRecord, 0xFE, "FF FF 01 02 03 "},
        // A byte order mark, indented records and an old editor's lone CRs.
        {"\xEF\xBB\xBF:01000200CC31\n:00000001FF\n", {}, ImageFormat::IntelHex, 2, "CC "},
        {"  :01000200CC31\n\t:00000001FF\n", {}, ImageFormat::IntelHex, 2, "CC "},
        {":01000200CC31\r:00000001FF\r", {}, ImageFormat::IntelHex, 2, "CC "},
        // Raw bytes whatever they start with, when they aren't text.
        {"S1\x80\x81\x82", {}, ImageFormat::Binary, 0, "53 31 80 81 82 "},
        {"ELF\x7f\x90", {}, ImageFormat::Binary, 0, "45 4C 46 7F 90 "},
        {std::string(4, '\0'), {}, ImageFormat::Binary, 0, "00 00 00 00 "},
    };
    for (const Case& c : cases) {
        const DecodedImage image = DecodeImage(Bytes(c.File), c.Base);
        EXPECT_EQ(image.Problem, "") << c.File;
        EXPECT_EQ(image.Format, c.Format) << c.File;
        EXPECT_EQ(image.Base, c.Start) << c.File;
        if (c.Format != ImageFormat::Binary || !c.Image.empty())
            EXPECT_EQ(Shown(image.Bytes), c.Image) << c.File;
        else
            EXPECT_EQ(image.Bytes, Bytes(c.File)) << c.File;
    }
    EXPECT_STREQ(ImageFormatName(ImageFormat::Binary), "binary");
    EXPECT_STREQ(ImageFormatName(ImageFormat::IntelHex), "ihex");
    EXPECT_STREQ(ImageFormatName(ImageFormat::SRecord), "srec");
}

TEST(FirmwareImage, AFileThatCantBeTheImageIsRefusedWithTheLineItIsOn)
{
    const std::string End = ":00000001FF\n";
    struct Case {
        std::string File;
        std::optional<std::uint32_t> Base;
        std::size_t Line;
        std::string Problem;
        std::optional<ImageFormat> Declared = {};
    };
    const std::string Text = "text that is not an Intel HEX or S-record record (a comment, a stray byte, lower-case "
                             "records?): a record file holds records alone; --format bin sends a file as it is";
    const std::string Utf16 = "UTF-16 text, as some Windows editors save: save it as plain text (ASCII) and give it again";
    const std::string NotHex = "not an Intel HEX record (:LLAAAATT, LL data bytes, a checksum)";
    const std::string NotSrec = "not a Motorola S-record (S, a type, a count, address, data, a checksum)";
    const Case cases[] = {
        {":01000200CC31\n:01000300CC31\n" + End, {}, 2, "bad checksum: 0x31 where the record's bytes give 0x30"},
        {"S1060100010203F3\nS9030000FC\n", {}, 1, "bad checksum: 0xF3 where the record's bytes give 0xF2"},
        {":0400100001020304E2\n:01001200CC21\n" + End, {}, 2, "data at 0x00000012 overlap the data of line 1"},
        {"S3060800000408E5\nS3060800000408E5\nS70508000000F2\n", {}, 2,
         "data at 0x08000004 overlap the data of line 1"},
        // 0x0000 to 0xFFFF is 65536 bytes.
        {":02000000AABB99\n:01FFFF0011F0\n" + End, {}, 2,
         "data up to 0x0000FFFF: over 65535 bytes from the image's start 0x00000000 (the lowest address; "
         "--base sets another)"},
        {":01FFFF0011F0\n" + End, 0, 1,
         "data up to 0x0000FFFF: over 65535 bytes from the image's start 0x00000000 (--base)"},
        {":01000200CC31\n" + End, 3, 1, "data at 0x00000002, below the image's start 0x00000003 (--base)"},
        {":01000200CC31\n:00000006FA\n" + End, {}, 2,
         "record type 06 is none of 00 (data), 01 (end), 02, 04 (address) and 03, 05 (start address)"},
        {"S1060100010203F2\nS4030000FC\nS9030000FC\n", {}, 2,
         "record type S4 is none of S0 (header), S1, S2, S3 (data), S5, S6 (count), S7, S8, S9 (end)"},
        {":01000200CC31\n:0100000204F9\n" + End, {}, 2, "a record of type 02 holds 2 bytes, this one 1"},
        {":01000200CC31\nhello\n" + End, {}, 2, "not an Intel HEX record (:LLAAAATT, LL data bytes, a checksum)"},
        {":01000200CC31\n:01000200CC\n" + End, {}, 2,
         "not an Intel HEX record (:LLAAAATT, LL data bytes, a checksum)"},
        {"S1060100010203F2\n:01000200CC31\n", {}, 2,
         "not a Motorola S-record (S, a type, a count, address, data, a checksum)"},
        // Text that begins as a record does is read as records, never flashed as its text.
        {":10010000", {}, 1, "not an Intel HEX record (:LLAAAATT, LL data bytes, a checksum)"},
        {":1000000\n" + End, {}, 1, "not an Intel HEX record (:LLAAAATT, LL data bytes, a checksum)"},
        {"S1130000\nS9030000FC\n", {}, 1, "not a Motorola S-record (S, a type, a count, address, data, a checksum)"},
        // Text is never flashed as raw bytes: a comment first, a leading NUL, lower-case records, UTF-16.
        {"; firmware 1.2.3\n:01000200CC31\n" + End, {}, 1, Text},
        {"\n\n# build 7\nS1060100010203F2\nS9030000FC\n", {}, 3, Text},
        {std::string("\0:01000200CC31\n", 15) + End, {}, 1, Text},
        {"s1060100010203F2\ns9030000FC\n", {}, 1, Text},
        {"\xFF\xFE:\x00" "0\x00", {}, 1, Utf16},
        {std::string(":\0" "0\0" "1\0" "0\0" "0\0", 10), {}, 1, Utf16},
        // What the name or --format declares is what the file is read as.
        {"\x02\x00\x00\x20\x91\x01", {}, 1, NotHex, ImageFormat::IntelHex},
        {"s1060100010203F2\ns9030000FC\n", {}, 1, NotSrec, ImageFormat::SRecord},
        // One image a file: two joined are refused where the second begins.
        {":01000200CC31\n" + End + ":0100010055A9\n" + End, {}, 3,
         "more after the end record of line 2: one image a file (two files joined?)"},
        {"S1060100010203F2\nS9030000FC\nS1060100010203F2\n", {}, 3,
         "more after the end record of line 2: one image a file (two files joined?)"},
        // Cut short: no end record.
        {":01000200CC31\n:0100010055A9\n\n", {}, 2, "no end record (:00000001FF): the file may be cut short"},
        {"S1060100010203F2\n", {}, 1, "no end record (S7, S8 or S9): the file may be cut short"},
        {":020000040800F2\n" + End, {}, 0, "no data: the file holds no byte of an image"},
        {std::string(65536, '\xAA'), {}, 0, "Bootload file is too big: the limit is 65535 bytes"},
        {"\x01\x02\x03", 0x100, 0, "--base: a raw image has no addresses; --base is for Intel HEX and S-record files"},
        {std::string("\x7f" "ELF\x01\x01\x01\0\0\0", 10), {}, 0,
         "an ELF file, not an image: give the raw binary, Intel HEX or S-record that objcopy makes of it "
         "(objcopy -O binary FILE.elf FILE.bin)"},
    };
    for (const Case& c : cases) {
        const DecodedImage image = DecodeImage(Bytes(c.File), c.Base, c.Declared);
        EXPECT_EQ(image.Problem, c.Problem) << c.File.substr(0, 80);
        EXPECT_EQ(image.Line, c.Line) << c.File.substr(0, 80);
        EXPECT_TRUE(image.Bytes.empty()) << c.File.substr(0, 80);
    }
}

// objcopy turns a known binary into each record format, at address 0 and where a microcontroller's
// flash begins; each file reads back as that binary.
TEST(FirmwareImage, TheNameOrFormatGivenSaysWhatAFileIs)
{
    struct Case {
        std::string Name;
        std::optional<ImageFormat> Format;
        bool Elf;
    };
    const Case cases[] = {
        {"app.hex", ImageFormat::IntelHex, false}, {"dir.v2/APP.IHX", ImageFormat::IntelHex, false},
        {"a.ihex", ImageFormat::IntelHex, false},  {"a.srec", ImageFormat::SRecord, false},
        {"a.S19", ImageFormat::SRecord, false},    {"a.s28", ImageFormat::SRecord, false},
        {"a.s37", ImageFormat::SRecord, false},    {"a.mot", ImageFormat::SRecord, false},
        {"app.elf", {}, true},                     {"app.bin", {}, false},
        {"release.hex/app", {}, false},            {"app", {}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatOfFileName(c.Name).Format, c.Format) << c.Name;
        EXPECT_EQ(FormatOfFileName(c.Name).Elf, c.Elf) << c.Name;
    }
    EXPECT_EQ(ImageFormatNamed("bin"), ImageFormat::Binary);
    EXPECT_EQ(ImageFormatNamed("ihex"), ImageFormat::IntelHex);
    EXPECT_EQ(ImageFormatNamed("srec"), ImageFormat::SRecord);
    EXPECT_EQ(ImageFormatNamed("hex"), std::nullopt);
    // Said outright, a text file goes as it is.
    const DecodedImage raw = DecodeImage(Bytes("; notes\n"), std::nullopt, ImageFormat::Binary);
    EXPECT_EQ(raw.Problem, "");
    EXPECT_EQ(Shown(raw.Bytes), "3B 20 6E 6F 74 65 73 0A ");
}

TEST(FirmwareImage, FilesMadeByObjcopyReadBackAsTheBinaryTheyCameFrom)
{
    TempDir work;
    std::vector<unsigned char> binary(ImageCapacity);
    for (std::size_t i = 0; i < binary.size(); ++i)
        binary[i] = static_cast<unsigned char>(i * 7 + i / 251);
    const std::string bin = work.File("firmware.bin", binary);
    struct Case {
        std::string Options;
        ImageFormat Format;
        std::uint32_t Start;
    };
    const Case cases[] = {
        {"-O ihex", ImageFormat::IntelHex, 0},
        {"-O ihex --change-addresses 0x08000000", ImageFormat::IntelHex, 0x08000000},
        {"-O srec", ImageFormat::SRecord, 0},
        {"-O srec --change-addresses 0x08000000", ImageFormat::SRecord, 0x08000000},
        {"-O srec --srec-forceS3 --srec-len 1", ImageFormat::SRecord, 0},
        {"-O ihex --change-addresses 0x0FFF8", ImageFormat::IntelHex, 0xFFF8},
    };
    for (const Case& c : cases) {
        const std::string out = (work.Path / "firmware.out").string();
        ASSERT_EQ(std::system(("objcopy -I binary " + c.Options + " '" + bin + "' '" + out + "'").c_str()), 0)
            << c.Options;
        std::ifstream in(out, std::ios::binary);
        const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const DecodedImage image = DecodeImage(file);
        EXPECT_EQ(image.Problem, "") << c.Options << " line " << image.Line;
        EXPECT_EQ(image.Format, c.Format) << c.Options;
        EXPECT_EQ(image.Base, c.Start) << c.Options;
        EXPECT_TRUE(image.Bytes == std::vector<std::uint8_t>(binary.begin(), binary.end())) << c.Options;
    }
}

TEST(FirmwareImage, Sha256GivesTheStandardDigests)
{
    struct Case {
        std::string Message;
        std::string Digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        // The padding's edges: the length fits in the last block, just not, and a whole block.
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Sha256Hex(Bytes(c.Message)), c.Digest) << c.Message.size() << " bytes";
}
