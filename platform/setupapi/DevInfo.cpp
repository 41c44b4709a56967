#include "platform/setupapi/DevInfo.h"

#include <cstring>

CDevInfo::~CDevInfo()
{
    if (hDevInfo) {
        SetupDiDestroyDeviceInfoList(hDevInfo);
        hDevInfo = nullptr;
    }
}

bool CDevInfo::GetClassDevs(const GUID& classGuid, DWORD flags)
{
    hDevInfo = SetupDiGetClassDevsA(&classGuid, nullptr, nullptr, flags);
    return hDevInfo != INVALID_HANDLE_VALUE;
}

bool CDevInfo::EnumNext()
{
    ++Index;
    DevInfoData.cbSize = sizeof(SP_DEVINFO_DATA);
    HasDevice = SetupDiEnumDeviceInfo(hDevInfo, static_cast<DWORD>(Index), &DevInfoData);
    return HasDevice != 0;
}

bool CDevInfo::GetPortName(std::string& name)
{
    name.clear();
    if (!hDevInfo || hDevInfo == INVALID_HANDLE_VALUE || !HasDevice)
        return false;
    HKEY key = SetupDiOpenDevRegKey(hDevInfo, &DevInfoData, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE)
        return false;
    char buffer[256] = {};
    DWORD size = sizeof(buffer);
    const LONG read = RegQueryValueExA(key, "PortName", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS)
        return false;
    buffer[sizeof(buffer) - 1] = '\0';
    if (std::strncmp(buffer, "COM", 3) != 0)
        return false;
    name = buffer;
    return true;
}

bool CDevInfo::GetProperty(DWORD property, char* buffer)
{
    if (!buffer || !HasDevice)
        return false;
    return SetupDiGetDeviceRegistryPropertyA(hDevInfo, &DevInfoData, property, nullptr, reinterpret_cast<BYTE*>(buffer),
                                             PropertyBufferSize, nullptr) != 0;
}

std::string CDevInfo::GetInstanceId()
{
    if (!HasDevice)
        return {};
    char id[PropertyBufferSize] = {};
    if (!SetupDiGetDeviceInstanceIdA(hDevInfo, &DevInfoData, id, sizeof id, nullptr))
        return {};
    id[sizeof id - 1] = '\0';
    return id;
}

std::optional<int> CDevInfo::GetLatencyTimer()
{
    if (!hDevInfo || hDevInfo == INVALID_HANDLE_VALUE || !HasDevice)
        return std::nullopt;
    HKEY key = SetupDiOpenDevRegKey(hDevInfo, &DevInfoData, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE)
        return std::nullopt;
    DWORD value = 0;
    DWORD type = 0;
    DWORD size = sizeof(value);
    const LONG read =
        RegQueryValueExA(key, LatencyTimerValue, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    // A driver takes 1 to 255 ms.
    if (read != ERROR_SUCCESS || type != REG_DWORD || size != sizeof(value) || value > 255)
        return std::nullopt;
    return static_cast<int>(value);
}

std::string CDevInfo::GetDevicePath(const std::string& portName)
{
#ifdef _WIN32
    return "\\\\.\\" + portName;
#else
    (void)portName;
    // The device layer tells the tty or the link's device behind the COM name.
    char path[PropertyBufferSize] = {};
    if (!GetProperty(SPDRP_PHYSICAL_DEVICE_OBJECT_NAME, path))
        return {};
    path[sizeof path - 1] = '\0';
    return path;
#endif
}
