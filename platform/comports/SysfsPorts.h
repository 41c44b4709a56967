#pragma once
// Facts about the serial ttys of a sysfs tree.
#include <optional>
#include <string>
#include <vector>

struct SerialTty {
    std::string Name;         // kernel name, e.g. ttyUSB0
    std::string DevicePath;   // /dev/ttyUSB0
    std::string SysfsDevice;  // resolved sysfs directory of the device behind it
};

// The real serial ttys below <root>/class/tty: those with a device behind them that are USB
// serial (ttyUSB), USB CDC (ttyACM), or serial-core ports with a UART (type attribute not 0).
std::vector<SerialTty> ScanSerialTtys(const std::string& sysfsRoot);

struct UsbFacts {
    bool IsUsb = false;
    std::string Product;
    std::string Manufacturer;
    std::string VendorId;  // four hex digits, lower case
    std::string ProductId;
    std::string Serial;     // the adapter's serial number; empty when it has none
    std::string UsbDevice;  // the USB device's name in sysfs, "1-1.2": where it is plugged in
};

// Walks up from the tty's device to the USB device that carries it.
UsbFacts ReadUsbFacts(const SerialTty& tty);

// The milliseconds a USB adapter holds received bytes before it hands them over, where its driver
// shows them (latency_timer); nothing for other ports.
std::optional<int> ReadLatencyTimer(const SerialTty& tty);

// A maker's name for the USB vendor ids that serial adapters commonly carry.
std::string VendorName(const std::string& vendorId);
