#pragma once
// What nivex-cli tells of a port's end, the same for the runner and the station: the record line's
// fields besides the port's report, each port's identity, the exit code, the record's close.
#include <csignal>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Output.h"
#include "cli/Record.h"

namespace nivex {

// What every record line of the plan tells besides the port's report: host, operation, ID, image.
RecordEntry PlanEntry(const Plan& plan);
// Each port of the plan as the record names it; with `scan` its device and adapter from the port scan.
std::vector<PortIdentity> PortIdentities(const Plan& plan, bool scan);
// The entry at a port's end: now, the port, its report and exit code, `wall` since it was opened.
// A session interrupted by the signal `stop` (0 for none) ends with 128 and the signal's number.
void EndEntry(RecordEntry& entry, const PortIdentity& port, const Report& report, int stop, Micros wall);
// Waits for the record's last line; false, told on standard error, when a line could not be written.
bool CloseRecord(RecordFile* record, Output& output);

}  // namespace nivex
