#pragma once
// The simulator's log: one line per frame each way and one per event.
#include <cstdint>
#include <string>
#include <vector>

#include "sim/DeviceConfig.h"

namespace sim {

struct LogEntry {
    enum class Kind { FromTool, ToTool, Event };
    Micros At{};
    Kind What = Kind::Event;
    std::vector<std::uint8_t> Frame;  // the whole command or reply frame
    std::string Note;                 // a verdict on a frame, or the event (UTF-8)
};

// "   1.234 tool 'p' block 1     len 5    31 30 35 46 51 00 00 00 ..  note"
std::string FormatLogEntry(const LogEntry& entry);
// "         = 2A 70 01 00 ...": every byte of the entry's frame; empty for an event.
std::string FormatFrameBytes(const LogEntry& entry);

}  // namespace sim
