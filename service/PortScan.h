#pragma once
// The ports present as the window lists them: each with its COM name, friendly name (Windows-1251)
// and maker, in the order of their COM numbers.
#include <vector>

#include "platform/setupapi/PortScan.h"

namespace service {

std::vector<FoundPort> ScanPorts();

}  // namespace service
