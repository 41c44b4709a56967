#pragma once
// One process serving many ports: one loop polls every port's driver when it is due and sleeps
// until the next is, so that a bench of sixteen ports costs little more than one. What it prints
// goes out through Output, so that a reader that stops reading never holds up a port.
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/LineTrace.h"
#include "cli/Output.h"
#include "cli/Record.h"

namespace nivex {

// The loop's clock: the time since the loop began, and a sleep until such a time. The system's
// steady clock, or a test's own.
struct LoopClock {
    std::function<Micros()> Now;
    std::function<void(Micros)> SleepUntil;
};
LoopClock SteadyClockFromNow();

// `stop` holds the number of the signal that asks to end (SIGINT, SIGTERM), 0 until then: it ends
// every session where it is and closes its port, and the exit code is 128 and that number.
//
// Runs the plan's operation on each of its ports at once; prints through `write`, with a progress
// block when `terminal` is set, and gives the worst exit code.
// With `record`, each port's line goes to it as the port ends.
int RunOnPorts(const Plan& plan, const StreamWriter& write, const TerminalSizer& terminal,
               const volatile std::sig_atomic_t& stop, RecordFile* record = nullptr,
               const LoopClock& clock = SteadyClockFromNow());

// The trace that --trace names, none when it names none; false, told through `write`, when it
// can't be written.
bool OpenTrace(const Plan& plan, const StreamWriter& write, std::unique_ptr<LineTrace>& trace);
// False, told through `write`, when a line of the trace could not be written.
bool TraceKept(const Plan& plan, const LineTrace* trace, const StreamWriter& write);

// The longest sleep of a loop serving ports, so that Ctrl-C is seen at once.
constexpr Micros LongestSleep = std::chrono::milliseconds(20);
// The loop's time, as the sessions take it.
Now Reading(const LoopClock& clock);

// What every record line of the plan tells besides the port's report: host, operation, ID, image.
RecordEntry PlanEntry(const Plan& plan);
// Each port of the plan as the record names it; with `scan` its device and adapter from the port scan.
std::vector<PortIdentity> PortIdentities(const Plan& plan, bool scan);
// The entry at a port's end: now, the port, its report and exit code, `wall` since it was opened.
void EndEntry(RecordEntry& entry, const PortIdentity& port, const Report& report, int exit, Micros wall);
// Waits for the record's last line; false, told on standard error, when a line could not be written.
bool CloseRecord(RecordFile* record, Output& output);

// The whole program after its command line; the entry point calls it.
int RunCli(int argc, const char* const argv[], const StreamWriter& write, const TerminalSizer& terminal,
           const volatile std::sig_atomic_t& stop);
// The same printing to two streams, as on a terminal of 24 lines when `terminal` is set: the tests call it.
int RunCli(int argc, const char* const argv[], std::ostream& out, std::ostream& err, bool terminal,
           const volatile std::sig_atomic_t& stop);

}  // namespace nivex
