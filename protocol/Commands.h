#pragma once
// What each command writes into the one outgoing frame. Only the fields and payload bytes a
// command uses are written: every other byte goes out as the previous command left it. The
// checksum is not summed here; the sender sums the frame right before it goes out. Pure code.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "protocol/Frames.h"
#include "protocol/SettingsPayload.h"

// 'p': sensor code '1', the interval (1 to 10) as two digits, rod 'F'/'G', low power 'P'/'Q'.
void WriteSettingsCommand(CommandFrame& frame, std::int32_t minutes, bool rodSendsAtOnce, bool lowPowerSignal);
// 'i': the low 16 bits of the ID.
void WriteDeviceIdCommand(CommandFrame& frame, std::int32_t id);
// 'j': the 40-byte clock block (all 0xFF for a read) and the sensor index 0 to 3.
void WriteClockCommand(CommandFrame& frame, const ClockValues& values, std::uint8_t sensorIndex);
// 'z': six 32-bit values; the length field stays 2.
void WriteExtParamsCommand(CommandFrame& frame, const std::array<std::int32_t, ExtParamCount>& values);
// 't': test round `round` with 128 bytes from a generator seeded with `seed`.
void WriteTestCommand(CommandFrame& frame, std::uint16_t round, std::uint32_t seed);
// 'n': block `index` of the image.
void WriteBlockCommand(CommandFrame& frame, std::span<const std::uint8_t> image, std::uint16_t index);
// 'q': only the code changes; block number and payload are the last block's.
void WriteEndUploadCommand(CommandFrame& frame);

// What the device reads from the same frames.
std::optional<SettingsValues> ReadSettingsCommand(const CommandFrame& frame);
std::uint16_t ReadDeviceIdCommand(const CommandFrame& frame);
struct ClockCommandValues {
    ClockValues Values;
    std::uint8_t SensorIndex = 0;
};
ClockCommandValues ReadClockCommand(const CommandFrame& frame);
std::array<std::int32_t, ExtParamCount> ReadExtParamsCommand(const CommandFrame& frame);
