/*
 * Tests the command and reply checksums and the reply locator. The checksum tests show where each
 * checksum is stored, in which byte order, and which bytes it leaves out. Each one changes single
 * bytes of a built frame and checks whether the checksum notices. The locator tests feed
 * LocateReply a zeroed 73-byte scan buffer and check which result it gives and where it says the
 * reply starts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "protocol/Frames.h"
#include "tests/support/Replies.h"

namespace {

// Only the start byte is set, so every other byte keeps whatever value CommandFrame itself gives
// it.
CommandFrame FreshFrame()
{
    CommandFrame frame;
    frame.Bytes[0] = CommandStartByte;
    return frame;
}

}  // namespace

TEST(CommandChecksum, ExitFrameOfFreshWindowSumsToF9StoredLittleEndian)
{
    CommandFrame frame = FreshFrame();
    WriteHeader(frame, ExitCommand);
    // The 16-bit sum is returned and also written into bytes 136 and 137, low byte first.
    EXPECT_EQ(StoreCommandChecksum(frame), 0x00F9);
    EXPECT_EQ(frame.Bytes[136], 0xF9);
    EXPECT_EQ(frame.Bytes[137], 0x00);
    EXPECT_EQ(frame.Bytes[0], '*');
}

// With every payload byte at 0xFF, clearing byte 135 leaves the sum unchanged, but clearing byte
// 134 changes it. So the summed range ends at byte 134.
TEST(CommandChecksum, LastPayloadByteIsNotSummed)
{
    CommandFrame frame = FreshFrame();
    frame.SetCode(command::Test);
    frame.SetBlockNumber(0);
    frame.SetLength(FullPayloadLength);
    std::memset(frame.Payload(), 0xFF, CommandPayloadSize);
    EXPECT_EQ(StoreCommandChecksum(frame), 0x7F75);

    CommandFrame other = frame;
    other.Bytes[135] = 0x00;
    EXPECT_EQ(CommandChecksum(other), CommandChecksum(frame));
    other.Bytes[134] = 0x00;
    EXPECT_NE(CommandChecksum(other), CommandChecksum(frame));
}

// Nonzero values only in the start byte and in bytes 136 and 139 still give a sum of zero, so none
// of these bytes is summed.
TEST(CommandChecksum, StartByteAndTailAreNotSummed)
{
    CommandFrame frame;
    frame.Bytes[0] = 0xFF;
    frame.Bytes[136] = 0xFF;
    frame.Bytes[139] = 0xFF;
    EXPECT_EQ(CommandChecksum(frame), 0);
}

TEST(ReplyChecksum, SeedPlusPayloadBigEndian)
{
    ReplyPayload zeros{};
    auto reply = ReplyBytes('T', zeros);
    // An all-zero payload gives 0x0055, which is the seed alone, stored high byte first in bytes
    // 68 and 69.
    EXPECT_EQ(ReplyChecksumOf(reply.data()), 0x0055);
    EXPECT_EQ(reply[68], 0x00);
    EXPECT_EQ(reply[69], 0x55);
    EXPECT_TRUE(ReplyChecksumMatches(reply.data()));

    ReplyPayload ones;
    ones.fill(0xFF);
    reply = ReplyBytes('T', ones);
    EXPECT_EQ(ReplyChecksumOf(reply.data()), 0x3E17);
    EXPECT_EQ(reply[68], 0x3E);
    EXPECT_EQ(reply[69], 0x17);

    std::swap(reply[68], reply[69]);  // little-endian would be wrong
    EXPECT_FALSE(ReplyChecksumMatches(reply.data()));
}

// Bytes 1, 5 and 70 can change without breaking the match, but flipping one bit of byte 6 breaks
// it.
TEST(ReplyChecksum, CodeSignatureAndEndByteAreNotCovered)
{
    auto reply = ReplyBytes('T');
    reply[5] = 'Q';
    reply[1] = 'X';
    reply[70] = 0;
    EXPECT_TRUE(ReplyChecksumMatches(reply.data()));
    reply[6] ^= 1;
    EXPECT_FALSE(ReplyChecksumMatches(reply.data()));
}

struct LocateCase {
    const char* name;
    std::vector<std::uint8_t> buffer;  // laid at position 0 of a 73-byte zeroed buffer
    std::size_t offset;                // where the bytes start
    ReplyLocation expected;
    std::size_t expectedStart;  // ignored for ReplyNoStart
};

class LocateReplyCases : public ::testing::TestWithParam<LocateCase> {};

TEST_P(LocateReplyCases, GivesResultAndStart)
{
    const LocateCase& c = GetParam();
    std::array<std::uint8_t, ReplyScanSize> buffer{};
    // Copies only what fits after the offset, so at offset 72 just one byte lands in the buffer.
    std::copy_n(c.buffer.begin(), std::min(c.buffer.size(), buffer.size() - c.offset), buffer.begin() + c.offset);
    // The 999 sentinel shows that a ReplyNoStart result leaves start untouched.
    std::size_t start = 999;
    EXPECT_EQ(LocateReply(buffer, ReplyHeadText, start), c.expected);
    EXPECT_EQ(start, c.expected == ReplyNoStart ? 999u : c.expectedStart);
}

// Takes the vector by value and returns the changed copy, so calls can nest as in
// WrongSignatureAndCr.
std::vector<std::uint8_t> WithByte(std::vector<std::uint8_t> bytes, std::size_t at, std::uint8_t value)
{
    bytes[at] = value;
    return bytes;
}

// Each case's name becomes its test name through the lambda at the end of the list.
INSTANTIATE_TEST_SUITE_P(
    AllResults, LocateReplyCases,
    ::testing::Values(LocateCase{"Complete", ReplyBytes('B'), 0, ReplyFound, 0},
                      LocateCase{"CompleteAfterNoise", ReplyBytes('B'), 2, ReplyFound, 2},
                      LocateCase{"NoStartByte", std::vector<std::uint8_t>(73, 'a'), 0, ReplyNoStart, 0},
                      LocateCase{"StartWithoutEnd", WithByte(ReplyBytes('B'), 70, 'x'), 0, ReplyNoEnd, 0},
                      LocateCase{"StartAtLastPosition", {ReplyStartByte}, 72, ReplyNoEnd, 72},
                      LocateCase{"CrInPayload", WithByte(ReplyBytes('b'), 20, ReplyEndByte), 0, ReplyWrongLength, 0},
                      LocateCase{"CrInSignature", WithByte(ReplyBytes('b'), 2, ReplyEndByte), 0, ReplyWrongLength, 0},
                      LocateCase{"WrongSignature", WithByte(ReplyBytes('B'), 4, 'T'), 0, ReplyWrongSignature, 0},
                      LocateCase{"WrongSignatureAndCr", WithByte(WithByte(ReplyBytes('B'), 4, 'T'), 30, ReplyEndByte),
                                 0, ReplyWrongLength, 0}),
    [](const auto& info) { return info.param.name; });

// A start byte at 0 with the end byte at 72 marks a frame longer than a reply, and start is still
// set to 0.
TEST(LocateReply, TooLongFrameEndingAtLastPositionIsWrongLength)
{
    std::array<std::uint8_t, ReplyScanSize> buffer{};
    buffer[0] = ReplyStartByte;
    std::memcpy(&buffer[1], "HEAD", 4);
    buffer[72] = ReplyEndByte;
    std::size_t start = 5;
    EXPECT_EQ(LocateReply(buffer, ReplyHeadText, start), ReplyWrongLength);
    EXPECT_EQ(start, 0u);
}
