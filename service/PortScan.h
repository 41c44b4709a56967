#pragma once
// The ports present as the window lists them: through the device installation calls, each with
// its COM name, friendly name and maker, in the order of their COM numbers.
#include <string>
#include <vector>

namespace service {

struct PresentPort {
    std::string PortName;      // "COM9"
    std::string FriendlyName;  // Windows-1251; empty when unknown
    std::string Mfg;
    long Number = 0;  // what follows "COM"
};

std::vector<PresentPort> ScanPorts();

}  // namespace service
