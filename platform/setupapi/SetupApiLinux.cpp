#include "platform/setupapi/SetupApi.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/setupapi/PortFacts.h"

namespace {

struct DeviceInfoSet {
    std::vector<PortFacts> Ports;
};

struct DeviceKey {
    std::string PortName;
    std::optional<int> LatencyTimerMs;
};

bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

const PortFacts* PortOf(HDEVINFO set, const SP_DEVINFO_DATA* data)
{
    if (!set || set == INVALID_HANDLE_VALUE || !data)
        return nullptr;
    const auto* info = static_cast<const DeviceInfoSet*>(set);
    return data->DevInst < info->Ports.size() ? &info->Ports[data->DevInst] : nullptr;
}

// A zero-terminated text into a caller's buffer; false when it does not fit.
bool CopyText(const std::string& text, BYTE* buffer, DWORD size)
{
    if (!buffer || text.size() + 1 > size)
        return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, LPCSTR, HWND, DWORD)
{
    auto* set = new DeviceInfoSet;
    if (classGuid && SameGuid(*classGuid, GUID_DEVCLASS_PORTS))
        set->Ports = PresentPorts();
    return set;
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, SP_DEVINFO_DATA* data)
{
    if (!set || set == INVALID_HANDLE_VALUE || !data || data->cbSize != sizeof(SP_DEVINFO_DATA))
        return 0;
    if (index >= static_cast<const DeviceInfoSet*>(set)->Ports.size())
        return 0;
    data->ClassGuid = GUID_DEVCLASS_PORTS;
    data->DevInst = index;
    data->Reserved = 0;
    return 1;
}

HKEY SetupDiOpenDevRegKey(HDEVINFO set, SP_DEVINFO_DATA* data, DWORD, DWORD, DWORD, DWORD)
{
    const PortFacts* port = PortOf(set, data);
    if (!port)
        return INVALID_HANDLE_VALUE;
    return new DeviceKey{port->PortName, port->LatencyTimerMs};
}

LONG RegQueryValueExA(HKEY key, LPCSTR valueName, DWORD*, DWORD* type, BYTE* data, DWORD* size)
{
    if (!key || key == INVALID_HANDLE_VALUE || !valueName)
        return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    const auto* device = static_cast<const DeviceKey*>(key);
    // An adapter's driver keeps its latency timer in the device's key, as a number.
    if (std::strcmp(valueName, LatencyTimerValue) == 0) {
        if (!device->LatencyTimerMs)
            return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
        if (type)
            *type = REG_DWORD;
        if (!size)
            return static_cast<LONG>(ERROR_INVALID_DATA);
        const DWORD value = static_cast<DWORD>(*device->LatencyTimerMs);
        const bool fits = data && *size >= sizeof(value);
        *size = sizeof(value);
        if (!fits)
            return ERROR_MORE_DATA;
        std::memcpy(data, &value, sizeof(value));
        return ERROR_SUCCESS;
    }
    if (std::strcmp(valueName, "PortName") != 0)
        return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    const std::string& name = device->PortName;
    if (type)
        *type = REG_SZ;
    if (!size)
        return static_cast<LONG>(ERROR_INVALID_DATA);
    const DWORD needed = static_cast<DWORD>(name.size() + 1);
    if (data && !CopyText(name, data, *size)) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    *size = needed;
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key)
{
    if (!key || key == INVALID_HANDLE_VALUE)
        return static_cast<LONG>(ERROR_INVALID_HANDLE);
    delete static_cast<DeviceKey*>(key);
    return ERROR_SUCCESS;
}

BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, SP_DEVINFO_DATA* data, DWORD property, DWORD* regType,
                                       BYTE* buffer, DWORD bufferSize, DWORD* requiredSize)
{
    const PortFacts* port = PortOf(set, data);
    if (!port)
        return 0;
    const std::string* text = property == SPDRP_FRIENDLYNAME                  ? &port->FriendlyName
                              : property == SPDRP_MFG                         ? &port->Mfg
                              : property == SPDRP_PHYSICAL_DEVICE_OBJECT_NAME ? &port->DevicePath
                                                                              : nullptr;
    if (!text || text->empty())
        return 0;  // the device has no such property
    if (regType)
        *regType = 1;
    if (requiredSize)
        *requiredSize = static_cast<DWORD>(text->size() + 1);
    return CopyText(*text, buffer, bufferSize) ? 1 : 0;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set)
{
    if (!set || set == INVALID_HANDLE_VALUE)
        return 0;
    delete static_cast<DeviceInfoSet*>(set);
    return 1;
}

BOOL SetupDiGetDeviceInstanceIdA(HDEVINFO set, SP_DEVINFO_DATA* data, char* id, DWORD idSize, DWORD* requiredSize)
{
    const PortFacts* port = PortOf(set, data);
    if (!port || port->InstanceId.empty())
        return 0;
    if (requiredSize)
        *requiredSize = static_cast<DWORD>(port->InstanceId.size() + 1);
    return CopyText(port->InstanceId, reinterpret_cast<BYTE*>(id), idSize) ? 1 : 0;
}
