#pragma once
// A sysfs tree like a real machine's, in a folder of the test's own.
#include <filesystem>
#include <fstream>
#include <string>

#include "harness/TempDir.h"

// A small sysfs: a USB-serial cable with a serial number and a latency timer, a USB CDC device without a manufacturer
// string or serial number, an on-board UART, a serial-core placeholder and a virtual console.
class SysfsTree {
public:
    SysfsTree()
    {
        const std::filesystem::path usb = Dir("devices/pci0000:00/0000:00:14.0/usb1");
        Attr(usb / "1-1/idVendor", "0403");
        Attr(usb / "1-1/idProduct", "6001");
        Attr(usb / "1-1/serial", "A50285BI");
        Attr(usb / "1-1/product", "Датчик USB");  // sysfs strings are UTF-8
        Attr(usb / "1-1/manufacturer", "FTDI 東京");
        Tty("ttyUSB0", Dir(usb / "1-1/1-1:1.0/ttyUSB0"));
        Attr(usb / "1-1/1-1:1.0/ttyUSB0/latency_timer", "16");  // the usual chip's default
        Attr(usb / "1-2/idVendor", "0483");
        Attr(usb / "1-2/idProduct", "5740");
        Attr(usb / "1-2/product", "STM32 Virtual ComPort");
        Tty("ttyACM0", Dir(usb / "1-2/1-2:1.0"));
        Attr(usb / "1-3/idVendor", "ABCD");
        Tty("ttyACM1", Dir(usb / "1-3/1-3:1.0"));
        Tty("ttyS0", Dir("devices/pnp0/00:04"), "4");
        Tty("ttyS1", Dir("devices/platform/serial8250"), "0");
        Dir("class/tty/tty0");
    }

    void Tty(const std::string& name, const std::filesystem::path& device, const char* type = nullptr)
    {
        const std::filesystem::path entry = Dir("class/tty/" + name);
        std::filesystem::create_directory_symlink(device, entry / "device");
        if (type)
            Attr(entry / "type", type);
    }

    std::filesystem::path Dir(const std::filesystem::path& relative)
    {
        const std::filesystem::path path = relative.is_absolute() ? relative : root.Path / relative;
        std::filesystem::create_directories(path);
        return path;
    }

    void Attr(const std::filesystem::path& file, const std::string& value)
    {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << value << '\n';  // sysfs attributes end in a line break
    }

    TempDir root;
};
