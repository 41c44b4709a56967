#pragma once
#include <memory>
#include <string>

#include "platform/winapi/CommDevice.h"

// Opens a serial device exclusively (TIOCEXCL and flock, so root is refused too) in raw mode.
std::unique_ptr<CommDevice> OpenTermiosDevice(const std::string& path, DWORD& error);
