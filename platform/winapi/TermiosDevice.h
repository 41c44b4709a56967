#pragma once
#include <memory>
#include <string>

#include "platform/winapi/CommDevice.h"

// Takes the opened serial device `fd` for exclusive use (TIOCEXCL and flock, so root is refused
// too) in raw mode; on failure the descriptor is closed.
std::unique_ptr<CommDevice> OpenTermiosDevice(int fd, DWORD& error);

// The Windows error code a call of the system reports for `err`, as Windows would for a COM port.
DWORD WinErrorOf(int err);
