#pragma once
// One device information set of the Ports class and the walk through its devices.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/setupapi/SetupApi.h"

class CDevInfo {
public:
    static constexpr DWORD PropertyBufferSize = 260;

    CDevInfo() = default;
    ~CDevInfo();
    CDevInfo(const CDevInfo&) = delete;
    CDevInfo& operator=(const CDevInfo&) = delete;

    bool GetClassDevs(const GUID& classGuid, DWORD flags);
    // Moves to the next device; false after the last.
    bool EnumNext();
    // The "PortName" of the current device when it is a COM port; else an empty name and false.
    bool GetPortName(std::string& name);
    // A text property of the current device into a buffer of PropertyBufferSize bytes.
    bool GetProperty(DWORD property, char* buffer);
    // The current device's instance id; empty when it can't be read.
    std::string GetInstanceId();
    // The current device's latency timer in milliseconds, where its driver keeps one.
    std::optional<int> GetLatencyTimer();
    // The path that opens the port of this name.
    std::string GetDevicePath(const std::string& portName);

    HDEVINFO hDevInfo = nullptr;
    SP_DEVINFO_DATA DevInfoData{};
    BOOL HasDevice = 0;
    std::int16_t Index = -1;
};
