#pragma once
// One process serving many ports on the one port loop. What it prints goes out through Output,
// so that a reader that stops reading never holds up a port.
#include <csignal>
#include <functional>
#include <memory>
#include <ostream>

#include "cli/CommandLine.h"
#include "cli/LineTrace.h"
#include "cli/Output.h"
#include "cli/Record.h"
#include "host/PortLoop.h"

namespace nivex {

// `stop` holds the number of the signal that asks to end (SIGINT, SIGTERM), 0 until then: it ends
// every session where it is and closes its port, and the exit code is 128 and that number.
//
// Runs the plan's operation on each of its ports at once; prints through `write`, with a progress
// block when `terminal` is set, and gives the worst exit code.
// With `record`, each port's line goes to it as the port ends.
int RunOnPorts(const Plan& plan, const StreamWriter& write, const TerminalSizer& terminal,
               const volatile std::sig_atomic_t& stop, RecordFile* record = nullptr,
               const LoopClock& clock = SteadyClockFromNow());


// The whole program after its command line; the entry point calls it.
int RunCli(int argc, const char* const argv[], const StreamWriter& write, const TerminalSizer& terminal,
           const volatile std::sig_atomic_t& stop);
// The same printing to two streams, as on a terminal of 24 lines when `terminal` is set: the tests call it.
int RunCli(int argc, const char* const argv[], std::ostream& out, std::ostream& err, bool terminal,
           const volatile std::sig_atomic_t& stop);

}  // namespace nivex
