/*
 * Lists the serial ports present on the machine through the device-setup class of ports, and fills
 * CEnumSerial's fixed store with each port's name, friendly name, maker and number. SortPorts can
 * then order the store by that number, which PortNumberOf derives from the name.
 */
#include "serial/EnumSerial.h"

#include <cstdlib>
#include <utility>

#include "serial/DevInfo.h"

// atol reads the digits after the first three characters and stops at the first non-digit: "COM12"
// gives 12, and "COM" or a name with no digits there gives 0.
std::int32_t PortNumberOf(const AnsiString& portName)
{
    return portName.size() > 3 ? static_cast<std::int32_t>(std::atol(portName.c_str() + 3)) : 0;
}

void CEnumSerial::EnumPorts()
{
    CDevInfo devices;
    // If the device list can't be obtained, Ports and Count keep what an earlier scan left.
    if (!devices.GetClassDevs(GUID_DEVCLASS_PORTS, DIGCF_PRESENT | DIGCF_PROFILE))
        return;
    char friendlyName[CDevInfo::PropertyBufferSize];
    char mfg[CDevInfo::PropertyBufferSize];
    Count = 0;
    while (Count < Capacity && devices.EnumNext()) {
        AnsiString name;
        // A device with no port name takes no slot, so Count can be lower than the number of
        // devices enumerated.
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
        _SSerInfo& record = Ports[static_cast<std::size_t>(Count)];
        record.PortName = name;
        record.FriendlyName = friendlyName;
        record.Mfg = mfg;
        record.PortNumber = PortNumberOf(name);
        ++Count;
    }
}

void CEnumSerial::SortPorts()
{
    for (int pass = 0; pass < Count - 1; ++pass) {
        bool swapped = false;
        // Pass p leaves the last p entries in place, and a pass with no swap ends the sort; with
        // Count 0 or 1 no pass runs.
        for (int j = 0; j <= Count - 2 - pass; ++j) {
            if (Ports[j].PortNumber > Ports[j + 1].PortNumber) {
                std::swap(Ports[j], Ports[j + 1]);
                swapped = true;
            }
        }
        if (!swapped)
            break;
    }
}
