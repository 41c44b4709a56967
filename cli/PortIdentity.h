#pragma once
// The port as the operator knows it: what the record tells of each port and the port scan finds.
#include <string>

namespace nivex {

struct PortIdentity {
    std::string Label;          // the COM name
    std::string DevicePath;     // empty when not known
    std::string AdapterSerial;  // empty for a port without one
};

}  // namespace nivex
