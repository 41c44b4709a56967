#pragma once
// The ports of a command line resolved on this machine, once it has been read: an adapter by its
// USB serial number is the port it is on now, and a device path the COM number it is opened by.
#include <string>
#include <vector>

#include "host/PortName.h"

namespace nivex {

// Resolves the ports that ParsePortList kept as written. A port that can't be resolved keeps why
// in its Problem, and fails when it is opened. Returns what is wrong with the list, as the
// parser tells it (two names for one port), or nothing.
std::string ResolvePorts(std::vector<PortName>& ports);

}  // namespace nivex
