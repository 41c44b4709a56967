#pragma once
// The store of the ports found by a scan.
#include <array>
#include <cstdint>

#include "platform/setupapi/PortScan.h"

using _SSerInfo = FoundPort;

class CEnumSerial {
public:
    // Room for every port a PC can have; a scan stops when the store is full.
    static constexpr int Capacity = 256;

    CEnumSerial() = default;
    // Scans the present ports into Ports and Count, in the order the devices are enumerated.
    void EnumPorts();
    // Ascending PortNumber; equal numbers keep their order.
    void SortPorts();

    std::array<_SSerInfo, Capacity> Ports;
    std::int32_t Count = 0;
};
