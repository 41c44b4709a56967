#pragma once
// The ports present as the window lists them: each with its COM name, friendly name (Windows-1251)
// and maker, in the order of their COM numbers; with the device each opens and, for a USB adapter,
// its IDs and serial number.
#include <string>
#include <vector>

#include "platform/setupapi/PortScan.h"
#include "cli/PortIdentity.h"

namespace nivex {

std::vector<FoundPort> ScanPorts();

// What `nivex-cli ports` lists: the ports found, or why the scan failed.
struct PortList {
    std::vector<FoundPort> Ports;
    std::string Problem;  // empty when the scan went through
};
PortList ListPorts();

// The port of `label` ("COM33") as the scan found it; the label alone when it is not there.
PortIdentity IdentityOf(const std::string& label, const std::vector<FoundPort>& scan);

// The COM names of the adapters whose serial number is `serial`, as the scan found them. Serial
// numbers are matched without regard to case: Windows keeps them in upper case.
std::vector<std::string> PortsOfSerial(const std::string& serial, const std::vector<FoundPort>& scan);

}  // namespace nivex
