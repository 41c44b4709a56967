#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "protocol/Commands.h"
#include "protocol/SettingsPayload.h"

TEST(DecimalValue, ReadsLikeTheCConversionKeepingTheLow32Bits)
{
    struct Case {
        std::string text;
        std::uint32_t bits;    // what goes out in a 32-bit field
        std::int32_t bounded;  // what a range check sees
    };
    const Case cases[] = {
        {"", 0, 0},
        {"5", 5, 5},
        {"007", 7, 7},
        {"  42", 42, 42},
        {"+8", 8, 8},
        {"-3", 0xFFFFFFFD, -3},
        {"12a", 12, 12},
        {"a5", 0, 0},
        {"5a5", 5, 5},
        {"-", 0, 0},
        {"168000000", 168000000, 168000000},
        {"2147483647", 0x7FFFFFFF, 2147483647},
        {"2147483648", 0x80000000, 2147483647},
        {"4294967295", 0xFFFFFFFF, 2147483647},
        {"4294967297", 1, 2147483647},
        {"-99999999999", static_cast<std::uint32_t>(-99999999999LL), -2147483647 - 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<std::uint32_t>(DecimalValue(c.text)), c.bits) << '"' << c.text << '"';
        EXPECT_EQ(BoundedDecimalValue(c.text), c.bounded) << '"' << c.text << '"';
    }
}

TEST(Interval, VerdictAndDigits)
{
    EXPECT_EQ(CheckInterval(0), IntervalVerdict::BelowOne);
    EXPECT_EQ(CheckInterval(-3), IntervalVerdict::BelowOne);
    EXPECT_EQ(CheckInterval(1), IntervalVerdict::Ok);
    EXPECT_EQ(CheckInterval(10), IntervalVerdict::Ok);
    EXPECT_EQ(CheckInterval(11), IntervalVerdict::AboveTen);

    std::uint8_t payload[5] = {};
    WriteIntervalDigits(payload, 10);
    EXPECT_EQ(payload[1], '1');
    EXPECT_EQ(payload[2], '0');
    WriteIntervalDigits(payload, 7);
    EXPECT_EQ(payload[1], '0');
    EXPECT_EQ(payload[2], '7');
}

TEST(DeviceId, LittleEndianLow16Bits)
{
    std::uint8_t payload[2] = {};
    WriteDeviceId(payload, 42);
    EXPECT_EQ(payload[0], 0x2A);
    EXPECT_EQ(payload[1], 0x00);
    WriteDeviceId(payload, 9999);
    EXPECT_EQ(payload[0], 0x0F);
    EXPECT_EQ(payload[1], 0x27);
}

TEST(ClockBlock, FieldsWithoutValueStayAllOnes)
{
    std::uint8_t payload[ClockBlockSize + 1] = {};
    ClockValues values{};
    values[0] = 8;          // PLLM
    values[1] = 70000;      // PLLN: its low 16 bits
    values[4] = 168000000;  // HCLK
    WriteClockBlock(payload, values);
    for (std::size_t i = 0; i < ClockBlockSize; ++i) {
        if (i >= 4 && i < 8)
            continue;
        if (i >= 20 && i < 24)
            continue;
        EXPECT_EQ(payload[i], 0xFF) << "byte " << i;
    }
    EXPECT_EQ(payload[4], 0x08);
    EXPECT_EQ(payload[5], 0x00);
    EXPECT_EQ(payload[6], 0x70);
    EXPECT_EQ(payload[7], 0x11);
    EXPECT_EQ(payload[20], 0x00);
    EXPECT_EQ(payload[21], 0x7A);
    EXPECT_EQ(payload[22], 0x03);
    EXPECT_EQ(payload[23], 0x0A);
    EXPECT_EQ(payload[ClockBlockSize], 0x00) << "the block is 40 bytes";
}

TEST(ClockBlock, ReadsEveryFieldUnsigned)
{
    std::uint8_t payload[62];
    std::fill(std::begin(payload), std::end(payload), 0xFF);
    const auto values = ReadClockBlock(payload);
    for (std::size_t i = 0; i < ClockFieldCount; ++i)
        EXPECT_EQ(values[i], i == 4 ? 4294967295u : 65535u) << "field " << i;

    std::uint8_t written[ClockBlockSize];
    ClockValues in{1, 2, 3, 4, 168000000, 6, 7, 8};
    WriteClockBlock(written, in);
    const auto back = ReadClockBlock(written);
    for (std::size_t i = 0; i < ClockFieldCount; ++i)
        EXPECT_EQ(static_cast<std::int64_t>(back[i]), *in[i]);
}

TEST(ExtParams, SixSignedLittleEndianValues)
{
    std::uint8_t payload[24];
    WriteExtParams(payload, {1, 0, -1, 256, 0x01020304, 7});
    const std::uint8_t expected[24] = {1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                                       0, 1, 0, 0, 4, 3, 2, 1, 7,    0,    0,    0};
    EXPECT_TRUE(std::equal(std::begin(payload), std::end(payload), std::begin(expected)));
}

// What the host writes, the device reads back: each command written into a frame that holds
// another command's leftovers, then read as the device reads it.
TEST(PayloadReaders, ReadBackWhatTheWritersWrote)
{
    CommandFrame frame{};
    frame.Bytes.fill(0xA5);

    struct SettingsCase {
        std::int32_t minutes;
        bool rod, lowPower;
    };
    for (const SettingsCase c : {SettingsCase{1, false, false}, {7, true, false}, {10, true, true}}) {
        WriteSettingsCommand(frame, c.minutes, c.rod, c.lowPower);
        const auto read = ReadSettingsCommand(frame);
        ASSERT_TRUE(read) << c.minutes;
        EXPECT_EQ(read->SensorCode, SensorCodeDigit);
        EXPECT_EQ(read->Minutes, c.minutes);
        EXPECT_EQ(read->RodSendsAtOnce, c.rod);
        EXPECT_EQ(read->LowPowerSignal, c.lowPower);
    }

    struct IdCase {
        std::int32_t written;
        std::uint16_t read;  // the low 16 bits
    };
    for (const IdCase c : {IdCase{0, 0}, {42, 42}, {9999, 9999}, {65535, 65535}, {65536, 0}, {-1, 65535}}) {
        WriteDeviceIdCommand(frame, c.written);
        EXPECT_EQ(ReadDeviceIdCommand(frame), c.read) << c.written;
    }

    // A field's low 16 bits (HCLK all 32) come back; all ones is no value, as a field not given.
    const ClockValues written{0, 65534, 65535, 70000, -1, std::nullopt, 1, 168000000};
    const ClockValues read{0, 65534, std::nullopt, 4464, std::nullopt, std::nullopt, 1, 168000000 & 0xFFFF};
    WriteClockCommand(frame, written, 3);
    const ClockCommandValues clock = ReadClockCommand(frame);
    EXPECT_EQ(clock.Values, read);
    EXPECT_EQ(clock.SensorIndex, 3);
    WriteClockCommand(frame, {}, 0);
    EXPECT_EQ(ReadClockCommand(frame).Values, ClockValues{}) << "a read of the block gives no field a value";

    const std::array<std::int32_t, ExtParamCount> params{std::numeric_limits<std::int32_t>::min(), -1, 0, 1,
                                                         0x01020304, std::numeric_limits<std::int32_t>::max()};
    WriteExtParamsCommand(frame, params);
    EXPECT_EQ(ReadExtParamsCommand(frame), params);
}

TEST(PayloadReaders, SettingsBytesOutsideTheirLayoutAreNotUnderstood)
{
    CommandFrame frame{};
    struct Case {
        std::size_t place;
        std::uint8_t byte;
    };
    for (const Case c : {Case{1, 'x'}, {2, '/'}, {2, ':'}, {3, 'H'}, {3, 'f'}, {4, 'R'}, {4, 0}}) {
        WriteSettingsCommand(frame, 5, false, true);
        frame.Payload()[c.place] = c.byte;
        EXPECT_FALSE(ReadSettingsCommand(frame)) << "byte " << c.place << " = " << int{c.byte};
    }
    // Two digits beyond the range still read: the range is the device's to judge.
    WriteSettingsCommand(frame, 5, false, true);
    frame.Payload()[1] = '9';
    frame.Payload()[2] = '9';
    ASSERT_TRUE(ReadSettingsCommand(frame));
    EXPECT_EQ(ReadSettingsCommand(frame)->Minutes, 99);
}
