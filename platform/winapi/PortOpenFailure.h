#pragma once
// Why a port did not open, in the operator's words: the window's message line and nivex-cli's
// error tell the same cause from the same GetLastError value, on both systems.
#include <string>

#include "platform/winapi/WinTypes.h"

// `portList` names where this program shows its ports, with its verb: "'nivex-cli ports' lists".
std::string PortOpenReason(DWORD error, const std::string& portList);

#ifndef _WIN32
// The error an opening of a port reports for errno `err` of open(2) or of taking the port for
// exclusive use: `refusedByChecks` when the port link checks refused it (see PortRefused).
DWORD PortOpenErrorOf(int err, bool refusedByChecks);
#endif
