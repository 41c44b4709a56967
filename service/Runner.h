#pragma once
// One process serving many ports: one loop polls every port's driver when it is due and sleeps
// until the next is, so that a bench of sixteen ports costs little more than one.
#include <csignal>
#include <ostream>
#include <vector>

#include "service/CommandLine.h"

namespace service {

// Runs the plan's operation on each of its ports at once; prints as the console is told, and
// gives the worst exit code. `stop` set ends every session where it is and closes its port.
int RunOnPorts(const Plan& plan, std::ostream& out, std::ostream& err, bool terminal,
               const volatile std::sig_atomic_t& stop);

// The whole program after its command line; the entry point and the tests call it.
int RunCli(int argc, const char* const argv[], std::ostream& out, std::ostream& err, bool terminal,
           const volatile std::sig_atomic_t& stop);

}  // namespace service
