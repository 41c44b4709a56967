#pragma once
// Why a session on the line ended without the device, in the operator's words: the window's
// message lines and nivex-cli's errors tell the same causes. Windows-1251 (all ASCII). Pure code.
#include <string>

#include "protocol/LineTiming.h"

// What the port failed at when it was lost.
enum class PortFailure {
    Status,  // the status query: the device behind the handle is gone
    Read,
    Write,
    Output,  // a frame that does not leave the port: its write timed out, or its output queue stays full
};

// "it no longer answers a status query: is the adapter plugged in, ...": what failed and what to do.
std::string PortLostReason(PortFailure failure);

// What the operator is told when no bootloader announced itself within AnnounceWait.
std::string NoAnnouncementReason();
