#pragma once
// What the device keeps in its flash: it outlives every reset.
#include <array>
#include <cstdint>
#include <vector>

#include "protocol/SettingsPayload.h"

namespace sim {

constexpr std::size_t SensorNumbers = 4;
using ClockBlock = std::array<std::uint32_t, ClockFieldCount>;

struct DeviceStore {
    SettingsValues Settings{SensorCodeDigit, 5, false, true};
    std::uint16_t Id = 42;
    std::array<ClockBlock, SensorNumbers> Clock = DefaultClockBlocks();
    std::array<std::int32_t, ExtParamCount> ExtParams{};
    std::vector<std::uint8_t> Image;  // the image of the last complete upload

    static std::array<ClockBlock, SensorNumbers> DefaultClockBlocks();
};

}  // namespace sim
