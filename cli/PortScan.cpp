#include "cli/PortScan.h"

#include <algorithm>
#include <cctype>

namespace nivex {

std::vector<FoundPort> ScanPorts()
{
    auto ports = ScanComPorts().value_or(std::vector<FoundPort>{});
    SortByPortNumber(ports.begin(), ports.end());
    return ports;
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
