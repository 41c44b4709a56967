#include "platform/setupapi/PortScan.h"

#include <cctype>
#include <cstdlib>
#include <utility>

#include "platform/setupapi/DevInfo.h"
#include "platform/winapi/WinComm.h"

std::int32_t PortNumberOf(const std::string& portName)
{
    return portName.size() > 3 ? static_cast<std::int32_t>(std::atol(portName.c_str() + 3)) : 0;
}

namespace {

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts(1);
    for (const char c : text)
        if (c == separator)
            parts.emplace_back();
        else
            parts.back() += c;
    return parts;
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool HexId(const std::string& text)
{
    return text.size() == 4 && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

// "VID_0403" and "PID_6001" among `fields`.
void ReadIds(const std::vector<std::string>& fields, UsbIds& ids)
{
    for (const auto& field : fields) {
        const std::string prefix = Lower(field.substr(0, 4));
        if (prefix == "vid_" && HexId(field.substr(4)))
            ids.VendorId = Lower(field.substr(4));
        else if (prefix == "pid_" && HexId(field.substr(4)))
            ids.ProductId = Lower(field.substr(4));
    }
}

}  // namespace

UsbIds UsbIdsOfInstance(const std::string& instanceId)
{
    UsbIds ids;
    const auto parts = Split(instanceId, '\\');
    if (parts.size() != 3)
        return ids;
    const std::string bus = Lower(parts[0]);
    if (bus == "usb") {
        const auto fields = Split(parts[1], '&');
        ReadIds(fields, ids);
        // An interface of a composite device ("MI_00") has an id of the system's own; so has a
        // device without a serial number, and such ids hold '&'.
        const bool isInterface = std::any_of(fields.begin(), fields.end(),
                                             [](const std::string& f) { return Lower(f.substr(0, 3)) == "mi_"; });
        if (!ids.VendorId.empty() && !isInterface && !parts[2].empty() && parts[2].find('&') == std::string::npos)
            ids.Serial = parts[2];
    } else if (bus == "ftdibus") {
        const auto fields = Split(parts[1], '+');
        ReadIds(fields, ids);
        if (fields.size() == 3 && !ids.VendorId.empty() && fields[2].size() > 1)
            ids.Serial = fields[2].substr(0, fields[2].size() - 1);  // less the channel's letter
    }
    return ids;
}

std::optional<std::vector<FoundPort>> ScanComPorts(std::size_t limit, std::uint32_t* error)
{
    CDevInfo devices;
    if (!devices.GetClassDevs(GUID_DEVCLASS_PORTS, DIGCF_PRESENT | DIGCF_PROFILE)) {
        if (error)
            *error = GetLastError();
        return std::nullopt;
    }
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
        FoundPort port{name, friendlyName, mfg, PortNumberOf(name)};
        port.DevicePath = devices.GetDevicePath(name);
        const UsbIds usb = UsbIdsOfInstance(devices.GetInstanceId());
        port.VendorId = usb.VendorId;
        port.ProductId = usb.ProductId;
        port.Serial = usb.Serial;
        port.LatencyTimerMs = devices.GetLatencyTimer();
        ports.push_back(std::move(port));
    }
    return ports;
}

std::optional<int> LatencyTimerOf(const std::string& portName, const std::string& devicePath)
{
    for (const FoundPort& port : ScanComPorts().value_or(std::vector<FoundPort>{}))
        if (port.PortName == portName || (!devicePath.empty() && port.DevicePath == devicePath))
            return port.LatencyTimerMs;
    return std::nullopt;
}
