#pragma once
// The device installation calls and the registry value "PortName" that port discovery uses:
// on Windows the system's, elsewhere over sysfs and the port link directory.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/winapi/WinTypes.h"

// Why a scan may have left out ports the operator expects (on Linux: the port link directory
// could not be used), each reason once, in Windows-1251. Windows has no such reasons.
#ifdef _WIN32
inline std::vector<std::string> TakePortScanNotes() { return {}; }
#else
std::vector<std::string> TakePortScanNotes();
#endif

// The value in which a USB serial adapter's driver keeps its latency timer, in milliseconds, in
// the device's key, where the driver has one.
constexpr const char* LatencyTimerValue = "LatencyTimer";

#ifdef _WIN32
#include <devguid.h>
#include <setupapi.h>

// The texts of the system come through its W functions, converted to Windows-1251 with '?' for
// what that code page lacks, whatever code page the system gives programs without Unicode. The
// result always ends with a NUL inside the caller's buffer.
#define SetupDiGetDeviceRegistryPropertyA LayerSetupDiGetDeviceRegistryPropertyA
#define RegQueryValueExA LayerRegQueryValueExA
BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, SP_DEVINFO_DATA* data, DWORD property, DWORD* regType,
                                       BYTE* buffer, DWORD bufferSize, DWORD* requiredSize);
LONG RegQueryValueExA(HKEY key, LPCSTR valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
#else

using HDEVINFO = void*;
using HKEY = void*;

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};

struct SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    std::uintptr_t Reserved;
};

// {4D36E978-E325-11CE-BFC1-08002BE10318}
constexpr GUID GUID_DEVCLASS_PORTS{0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

constexpr DWORD DIGCF_PRESENT = 0x02;
constexpr DWORD DIGCF_PROFILE = 0x08;
constexpr DWORD DICS_FLAG_GLOBAL = 1;
constexpr DWORD DIREG_DEV = 1;
constexpr DWORD KEY_READ = 0x20019;
constexpr DWORD SPDRP_MFG = 0x0B;
constexpr DWORD SPDRP_FRIENDLYNAME = 0x0C;
// Here the device that opening the port opens, "/dev/ttyUSB0".
constexpr DWORD SPDRP_PHYSICAL_DEVICE_OBJECT_NAME = 0x0E;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_DWORD = 4;
constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_INVALID_DATA = 13;

HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, LPCSTR enumerator, HWND parent, DWORD flags);
BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, SP_DEVINFO_DATA* data);
HKEY SetupDiOpenDevRegKey(HDEVINFO set, SP_DEVINFO_DATA* data, DWORD scope, DWORD hwProfile, DWORD keyType,
                          DWORD access);
LONG RegQueryValueExA(HKEY key, LPCSTR valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
LONG RegCloseKey(HKEY key);
BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, SP_DEVINFO_DATA* data, DWORD property, DWORD* regType,
                                       BYTE* buffer, DWORD bufferSize, DWORD* requiredSize);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);
BOOL SetupDiGetDeviceInstanceIdA(HDEVINFO set, SP_DEVINFO_DATA* data, char* id, DWORD idSize, DWORD* requiredSize);
#endif
