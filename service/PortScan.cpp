/*
 * Lists the serial ports present, sorted by COM number; a failed scan gives none.
 */
#include "service/PortScan.h"

namespace service {

std::vector<FoundPort> ScanPorts()
{
    auto ports = ScanComPorts().value_or(std::vector<FoundPort>{});
    SortByPortNumber(ports.begin(), ports.end());
    return ports;
}

}  // namespace service
