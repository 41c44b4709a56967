#include "app/EnumSerial.h"

void CEnumSerial::EnumPorts()
{
    // A Ports class that can't be opened leaves the records of the previous scan as they were.
    const auto found = ScanComPorts(Capacity);
    if (!found)
        return;
    Count = 0;
    for (const auto& port : *found)
        Ports[static_cast<std::size_t>(Count++)] = port;
}

void CEnumSerial::SortPorts() { SortByPortNumber(Ports.begin(), Ports.begin() + Count); }
