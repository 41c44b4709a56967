#include "cli/PortScan.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace nivex {

std::vector<FoundPort> ScanPorts()
{
    auto ports = ScanComPorts().value_or(std::vector<FoundPort>{});
    SortByPortNumber(ports.begin(), ports.end());
    return ports;
}

namespace {

// The system's words for an error code, where it has them.
std::string ErrorText(std::uint32_t error)
{
    std::string text = "error " + std::to_string(error);
#ifdef _WIN32
    wchar_t* words = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<wchar_t*>(&words), 0, nullptr);
    if (length > 0 && words) {
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, words, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        std::string utf8(static_cast<std::size_t>(bytes), '\0');
        WideCharToMultiByte(CP_UTF8, 0, words, static_cast<int>(length), utf8.data(), bytes, nullptr, nullptr);
        while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r' || utf8.back() == ' ' || utf8.back() == '.'))
            utf8.pop_back();
        text = utf8 + " (" + text + ")";
    }
    LocalFree(words);
#endif
    return text;
}

}  // namespace

PortList ListPorts()
{
    std::uint32_t error = 0;
    auto ports = ScanComPorts(std::numeric_limits<std::size_t>::max(), &error);
    if (!ports)
        return {{}, "the system's list of serial ports can't be read: " + ErrorText(error)};
    SortByPortNumber(ports->begin(), ports->end());
    return {std::move(*ports), {}};
}

PortIdentity IdentityOf(const std::string& label, const std::vector<FoundPort>& scan)
{
    for (const auto& port : scan)
        if (port.PortName == label)
            return {label, port.DevicePath, port.Serial};
    return {label, "", ""};
}

std::vector<std::string> PortsOfSerial(const std::string& serial, const std::vector<FoundPort>& scan)
{
    const auto same = [](const std::string& a, const std::string& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
                   return std::toupper(x) == std::toupper(y);
               });
    };
    std::vector<std::string> names;
    for (const auto& port : scan)
        if (!port.Serial.empty() && same(port.Serial, serial))
            names.push_back(port.PortName);
    return names;
}

}  // namespace nivex
