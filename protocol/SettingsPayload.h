#pragma once
// Payload layouts of the settings commands and of the clock reply. Pure code.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

// Blanks, one optional sign, then the digits up to the first other character; no digits give 0.
// The value keeps its low 32 bits, so that every number an edit can show, 0 to 4294967295,
// goes out as the same 32 bits.
std::int32_t DecimalValue(const std::string& text);
// The same reading for a number held to a range: values beyond 32 bits stop at the nearest bound.
std::int32_t BoundedDecimalValue(const std::string& text);

enum class IntervalVerdict { Ok, BelowOne, AboveTen };
IntervalVerdict CheckInterval(std::int32_t minutes);

// Payload bytes of 'p': '1', the two interval digits, rod 'F'/'G', low power 'P'/'Q'.
constexpr std::uint8_t SensorCodeDigit = '1';
constexpr std::uint8_t RodEventByte(bool rodSendsAtOnce) { return rodSendsAtOnce ? 'G' : 'F'; }
constexpr std::uint8_t LowPowerByte(bool lowPowerSignal) { return lowPowerSignal ? 'Q' : 'P'; }
// Interval 1 to 10 as two ASCII digits into payload bytes 1 and 2.
void WriteIntervalDigits(std::uint8_t* payload, std::int32_t minutes);
// What a 'p' payload says, as the device reads it.
struct SettingsValues {
    std::uint8_t SensorCode = SensorCodeDigit;
    std::int32_t Minutes = 1;
    bool RodSendsAtOnce = false;
    bool LowPowerSignal = false;
};
// Nothing when the interval is not two digits or a flag byte is neither of its two letters; the
// sensor code and the interval's range are the reader's to judge.
std::optional<SettingsValues> ReadSettingsPayload(const std::uint8_t* payload);

// Low 16 bits of the ID, little-endian, into payload bytes 0 and 1.
void WriteDeviceId(std::uint8_t* payload, std::int32_t id);
std::uint16_t ReadDeviceId(const std::uint8_t* payload);
constexpr std::size_t DeviceIdTextLength = 4;

// The 40-byte clock settings block of 'j' and 'J': eight little-endian fields. `Label` is the
// window's caption of a field and the name the device's values are told by; `Key` names it on
// the command line and among a report's figures.
constexpr std::size_t ClockFieldCount = 8;
constexpr std::size_t ClockBlockSize = 40;
constexpr std::size_t ClockSensorIndexByte = 40;
struct ClockField {
    std::size_t Offset;
    std::size_t Size;
    const char* Label;
    const char* Key;
};
constexpr std::array<ClockField, ClockFieldCount> ClockFields{{
    {4, 2, "PLLM", "PLLM"},
    {6, 2, "PLLN", "PLLN"},
    {8, 2, "PLLP", "PLLP"},
    {16, 2, "AHB psc", "AHB"},
    {20, 4, "HCLK", "HCLK"},
    {24, 2, "APB1 Psc", "APB1"},
    {32, 2, "Smpl", "SMPL"},
    {34, 2, "Full", "FULL"},
}};
// A field of the block that holds all ones has no value: the device keeps what it has.
constexpr std::uint32_t ClockFieldNotSet(const ClockField& field) { return field.Size == 4 ? 0xFFFFFFFFu : 0xFFFFu; }
using ClockValues = std::array<std::optional<std::int32_t>, ClockFieldCount>;

// All 40 bytes 0xFF, then each field given a value gets its low 16 bits (HCLK all 32).
void WriteClockBlock(std::uint8_t* payload, const ClockValues& values);
// Each field read as unsigned, little-endian.
std::array<std::uint32_t, ClockFieldCount> ReadClockBlock(const std::uint8_t* payload);
// The block as WriteClockBlock wrote it: a field that holds all ones has no value.
ClockValues ReadClockValues(const std::uint8_t* payload);

// Six 32-bit signed values, little-endian, into payload bytes 0 to 23.
constexpr std::size_t ExtParamCount = 6;
void WriteExtParams(std::uint8_t* payload, const std::array<std::int32_t, ExtParamCount>& values);
std::array<std::int32_t, ExtParamCount> ReadExtParams(const std::uint8_t* payload);
