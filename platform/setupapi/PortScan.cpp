#include "platform/setupapi/PortScan.h"

#include <cstdlib>

#include "platform/setupapi/DevInfo.h"

std::int32_t PortNumberOf(const std::string& portName)
{
    return portName.size() > 3 ? static_cast<std::int32_t>(std::atol(portName.c_str() + 3)) : 0;
}

std::optional<std::vector<FoundPort>> ScanComPorts(std::size_t limit)
{
    CDevInfo devices;
    if (!devices.GetClassDevs(GUID_DEVCLASS_PORTS, DIGCF_PRESENT | DIGCF_PROFILE))
        return std::nullopt;
    std::vector<FoundPort> ports;
    char friendlyName[CDevInfo::PropertyBufferSize];
    char mfg[CDevInfo::PropertyBufferSize];
    while (ports.size() < limit && devices.EnumNext()) {
        std::string name;
        if (!devices.GetPortName(name))
            continue;
        // An unreadable property is empty for this port, not the previous port's text.
        friendlyName[0] = mfg[0] = '\0';
        if (!devices.GetProperty(SPDRP_FRIENDLYNAME, friendlyName))
            friendlyName[0] = '\0';
        if (!devices.GetProperty(SPDRP_MFG, mfg))
            mfg[0] = '\0';
        // A text the system stored without its end is cut at the buffer's end.
        friendlyName[sizeof(friendlyName) - 1] = mfg[sizeof(mfg) - 1] = '\0';
        ports.push_back({name, friendlyName, mfg, PortNumberOf(name)});
    }
    return ports;
}
