#include "platform/winapi/PortOpenFailure.h"

#ifndef _WIN32
#include "platform/comports/ComNumbering.h"
#endif

std::string PortOpenReason(DWORD error, const std::string& portList)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "no such port: " + portList + " the ports present";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return "the port is in use by another program: close it, then open the port again";
    case ERROR_PORT_NO_PERMISSION:
        return "this user may not open the port: join the group that owns the device, often dialout "
               "(sudo usermod -aG dialout \"$USER\"), then log in again";
    case ERROR_PORT_LINK_REFUSED: {
        std::string why;
#ifndef _WIN32
        why = TakePortRefusal();
#endif
        if (why.empty())
            why = "the port link directory is not used (a note above tells why), or the port's link leads to "
                  "something that is not a serial line of this user's";
        return "refused for safety: " + why + "; " + portList + " the ports that can be opened";
    }
    default: return "the port can't be opened (error " + std::to_string(error) + "): is the adapter plugged in?";
    }
}
