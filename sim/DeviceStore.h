#pragma once
// What the device keeps in its flash: it outlives every reset.
#include <array>
#include <cstdint>
#include <vector>

#include "protocol/SettingsPayload.h"

namespace sim {

constexpr std::size_t SensorNumbers = 4;
using ClockBlock = std::array<std::uint32_t, ClockFieldCount>;

struct SensorSettings {
    char SensorCode = '1';
    int IntervalMinutes = 5;
    bool RodFullAtOnce = false;
    bool LowPowerSignal = true;
};

struct DeviceStore {
    SensorSettings Settings;
    std::uint16_t Id = 42;
    std::array<ClockBlock, SensorNumbers> Clock = DefaultClockBlocks();
    std::array<std::int32_t, ExtParamCount> ExtParams{};
    std::vector<std::uint8_t> Image;  // the image of the last complete upload

    static std::array<ClockBlock, SensorNumbers> DefaultClockBlocks();
};

}  // namespace sim
