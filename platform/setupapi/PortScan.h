#pragma once
// The COM ports present, found through the device installation calls: the window's port list and
// nivex-cli's both come from this one scan.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

struct FoundPort {
    std::string PortName;      // "COM3"; always begins with "COM"
    std::string FriendlyName;  // Windows-1251; empty when it can't be read
    std::string Mfg;
    std::int32_t PortNumber = 0;  // what follows "COM"
    std::string DevicePath{};     // what opens it: "\\.\COM3"; on Linux the tty, "/dev/ttyUSB0"
    // A USB adapter's vendor and product IDs (four hex digits, lower case) and serial number;
    // empty where the port has none.
    std::string VendorId{};
    std::string ProductId{};
    std::string Serial{};
    // How long a USB adapter holds received bytes before it hands them over, where its driver
    // says; each reply reaches the host up to this much late.
    std::optional<int> LatencyTimerMs{};
};

struct UsbIds {
    std::string VendorId;
    std::string ProductId;
    std::string Serial;
};

// The USB IDs in a device instance id: "USB\VID_0403&PID_6001\A50285BI", or FTDI's driver's
// "FTDIBUS\VID_0403+PID_6001+A50285BIA\0000" (its serial number with the channel's letter).
// An id the system made up for a device without a serial number holds '&': no serial number.
UsbIds UsbIdsOfInstance(const std::string& instanceId);

// The number after the first three characters of a port name, read as atol reads it.
std::int32_t PortNumberOf(const std::string& portName);

// The present COM ports in the order the devices are enumerated; the scan stops once it has found
// `limit` of them. Nothing when the Ports class can't be opened; `error` then gets the system's code.
std::optional<std::vector<FoundPort>> ScanComPorts(std::size_t limit = std::numeric_limits<std::size_t>::max(),
                                                   std::uint32_t* error = nullptr);

// The latency timer of the present port named `portName` ("COM9"), or that opens `devicePath`,
// where its driver shows one.
std::optional<int> LatencyTimerOf(const std::string& portName, const std::string& devicePath);

// Ascending PortNumber; ports of one number keep the order they were found in.
template <typename Iterator>
void SortByPortNumber(Iterator first, Iterator last)
{
    std::stable_sort(first, last, [](const FoundPort& a, const FoundPort& b) { return a.PortNumber < b.PortNumber; });
}
