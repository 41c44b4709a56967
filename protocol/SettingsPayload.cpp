#include "protocol/SettingsPayload.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

void PutLittleEndian(std::uint8_t* at, std::uint32_t value, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t GetLittleEndian(const std::uint8_t* at, std::size_t size)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i)
        value |= static_cast<std::uint32_t>(at[i]) << (8 * i);
    return value;
}

struct DecimalReading {
    bool Negative = false;
    std::uint32_t Low32 = 0;   // the magnitude modulo 2^32
    std::uint64_t Capped = 0;  // the magnitude, held at 2^32 once beyond
};

DecimalReading ReadDecimal(const std::string& text)
{
    DecimalReading r;
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        r.Negative = text[i++] == '-';
    constexpr std::uint64_t cap = std::uint64_t{1} << 32;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const auto digit = static_cast<std::uint32_t>(text[i] - '0');
        r.Low32 = r.Low32 * 10u + digit;
        r.Capped = std::min(r.Capped * 10 + digit, cap);
    }
    return r;
}

}  // namespace

std::int32_t DecimalValue(const std::string& text)
{
    const DecimalReading r = ReadDecimal(text);
    return static_cast<std::int32_t>(r.Negative ? 0u - r.Low32 : r.Low32);
}

std::int32_t BoundedDecimalValue(const std::string& text)
{
    const DecimalReading r = ReadDecimal(text);
    const auto value = static_cast<std::int64_t>(r.Capped);
    const std::int64_t bounded = r.Negative ? std::max<std::int64_t>(-value, std::numeric_limits<std::int32_t>::min())
                                            : std::min<std::int64_t>(value, std::numeric_limits<std::int32_t>::max());
    return static_cast<std::int32_t>(bounded);
}

IntervalVerdict CheckInterval(std::int32_t minutes)
{
    if (minutes < 1)
        return IntervalVerdict::BelowOne;
    if (minutes > 10)
        return IntervalVerdict::AboveTen;
    return IntervalVerdict::Ok;
}

void WriteIntervalDigits(std::uint8_t* payload, std::int32_t minutes)
{
    payload[2] = static_cast<std::uint8_t>('0' + minutes % 10);
    payload[1] = static_cast<std::uint8_t>('0' + minutes / 10);
}

std::optional<SettingsValues> ReadSettingsPayload(const std::uint8_t* payload)
{
    const auto isDigit = [](std::uint8_t byte) { return byte >= '0' && byte <= '9'; };
    const auto isEither = [](std::uint8_t byte, std::uint8_t no, std::uint8_t yes) { return byte == no || byte == yes; };
    if (!isDigit(payload[1]) || !isDigit(payload[2]) || !isEither(payload[3], RodEventByte(false), RodEventByte(true)) ||
        !isEither(payload[4], LowPowerByte(false), LowPowerByte(true)))
        return std::nullopt;
    return SettingsValues{payload[0], (payload[1] - '0') * 10 + (payload[2] - '0'), payload[3] == RodEventByte(true),
                          payload[4] == LowPowerByte(true)};
}

void WriteDeviceId(std::uint8_t* payload, std::int32_t id)
{
    PutLittleEndian(payload, static_cast<std::uint32_t>(id), 2);
}

std::uint16_t ReadDeviceId(const std::uint8_t* payload) { return static_cast<std::uint16_t>(GetLittleEndian(payload, 2)); }

void WriteClockBlock(std::uint8_t* payload, const ClockValues& values)
{
    std::memset(payload, 0xFF, ClockBlockSize);
    for (std::size_t i = 0; i < ClockFieldCount; ++i)
        if (values[i])
            PutLittleEndian(payload + ClockFields[i].Offset, static_cast<std::uint32_t>(*values[i]),
                            ClockFields[i].Size);
}

std::array<std::uint32_t, ClockFieldCount> ReadClockBlock(const std::uint8_t* payload)
{
    std::array<std::uint32_t, ClockFieldCount> values{};
    for (std::size_t i = 0; i < ClockFieldCount; ++i)
        values[i] = GetLittleEndian(payload + ClockFields[i].Offset, ClockFields[i].Size);
    return values;
}

ClockValues ReadClockValues(const std::uint8_t* payload)
{
    const auto fields = ReadClockBlock(payload);
    ClockValues values{};
    for (std::size_t i = 0; i < ClockFieldCount; ++i)
        if (fields[i] != ClockFieldNotSet(ClockFields[i]))
            values[i] = static_cast<std::int32_t>(fields[i]);
    return values;
}

void WriteExtParams(std::uint8_t* payload, const std::array<std::int32_t, ExtParamCount>& values)
{
    for (std::size_t i = 0; i < ExtParamCount; ++i)
        PutLittleEndian(payload + 4 * i, static_cast<std::uint32_t>(values[i]), 4);
}

std::array<std::int32_t, ExtParamCount> ReadExtParams(const std::uint8_t* payload)
{
    std::array<std::int32_t, ExtParamCount> values{};
    for (std::size_t i = 0; i < ExtParamCount; ++i)
        values[i] = static_cast<std::int32_t>(GetLittleEndian(payload + 4 * i, 4));
    return values;
}
