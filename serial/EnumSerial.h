#pragma once
// The store of the ports found by a scan.
#include <array>
#include <cstdint>

#include "platform/vcl/SysUtils.h"

struct _SSerInfo {
    AnsiString PortName;  // "COM3"; always begins with "COM"
    AnsiString FriendlyName;
    AnsiString Mfg;
    std::int32_t PortNumber = 0;  // what follows "COM"
};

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

// The number after the first three characters of a port name, read as atol reads it.
std::int32_t PortNumberOf(const AnsiString& portName);
