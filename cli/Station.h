#pragma once
// Station mode: each port served sensor after sensor until Ctrl-C. A port waits for a sensor (a
// DTR pulse every two seconds until a bootloader announces itself), tests the line, uploads,
// tells the result and writes the device's record line, then pulses on until the sensor has gone
// (no announcement, or another sensor's) before it waits for the next. The sessions are the
// upload's and the info's, each bounded; the station only chains them.
#include <chrono>
#include <csignal>

#include "cli/CommandLine.h"
#include "cli/Output.h"
#include "cli/Record.h"
#include "host/PortLoop.h"

namespace nivex {

// The rhythm of the DTR pulses while a port waits for a sensor or for one to go.
constexpr Micros PulsePeriod = std::chrono::seconds(2);

// Serves the plan's ports with its upload until `stop` is set; prints a board of the ports (on a
// terminal in place, else a line per change) or with --json an event line per change. Each
// device served, a port cut short by Ctrl-C included, is one record line.
int RunStation(const Plan& plan, const StreamWriter& write, const TerminalSizer& terminal,
               const volatile std::sig_atomic_t& stop, RecordFile* record,
               const LoopClock& clock = SteadyClockFromNow());

}  // namespace nivex
