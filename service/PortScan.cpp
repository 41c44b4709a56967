#include "service/PortScan.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/setupapi/SetupApi.h"

namespace service {

namespace {

constexpr DWORD PropertySize = 260;

std::string Property(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property)
{
    char buffer[PropertySize] = {};
    if (!SetupDiGetDeviceRegistryPropertyA(set, &device, property, nullptr, reinterpret_cast<BYTE*>(buffer),
                                           PropertySize, nullptr))
        return {};
    buffer[PropertySize - 1] = '\0';
    return buffer;
}

std::string PortNameOf(HDEVINFO set, SP_DEVINFO_DATA& device)
{
    HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE)
        return {};
    char buffer[256] = {};
    DWORD size = sizeof(buffer);
    const LONG read = RegQueryValueExA(key, "PortName", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    buffer[sizeof(buffer) - 1] = '\0';
    if (read != ERROR_SUCCESS || std::strncmp(buffer, "COM", 3) != 0)
        return {};
    return buffer;
}

}  // namespace

std::vector<PresentPort> ScanPorts()
{
    std::vector<PresentPort> ports;
    HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT | DIGCF_PROFILE);
    if (set == INVALID_HANDLE_VALUE)
        return ports;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(SP_DEVINFO_DATA);
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        const std::string name = PortNameOf(set, device);
        if (name.empty())
            continue;
        ports.push_back({name, Property(set, device, SPDRP_FRIENDLYNAME), Property(set, device, SPDRP_MFG),
                         std::atol(name.c_str() + 3)});
    }
    SetupDiDestroyDeviceInfoList(set);
    // The window's order: by number, ports of one number in the order they were found.
    std::stable_sort(ports.begin(), ports.end(),
                     [](const PresentPort& a, const PresentPort& b) { return a.Number < b.Number; });
    return ports;
}

}  // namespace service
