#include "platform/winapi/PortOpenFailure.h"

#include <cerrno>
#include <cstring>

#ifndef _WIN32
#include "platform/comports/ComNumbering.h"
#endif

namespace {

// The system's own words for an errno that no other reason tells.
std::string ErrnoReason(int err)
{
    const std::string words = std::strerror(err);
    if (err == EPERM)
        return "the system does not permit opening the device (" + words +
               "): a container without access to the device, or a security policy, keeps it out";
    return "the port can't be opened: " + words;
}

}  // namespace

std::string PortOpenReason(DWORD error, const std::string& portList)
{
    if (error >= ERROR_PORT_ERRNO_BASE && error < ERROR_PORT_ERRNO_END)
        return ErrnoReason(static_cast<int>(error - ERROR_PORT_ERRNO_BASE));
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

#ifndef _WIN32
DWORD PortOpenErrorOf(int err, bool refusedByChecks)
{
    if (refusedByChecks)
        return ERROR_PORT_LINK_REFUSED;
    switch (err) {
    case ENOENT:
    case ENXIO:
    case ENODEV: return ERROR_FILE_NOT_FOUND;
    case EACCES: return ERROR_PORT_NO_PERMISSION;
    case EBUSY:  // a tty in exclusive use
    case EWOULDBLOCK: return ERROR_ACCESS_DENIED;  // the lock another opener holds
    default: return ERROR_PORT_ERRNO_BASE + static_cast<DWORD>(err);
    }
}
#endif
