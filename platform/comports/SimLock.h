#pragma once
// The lock file beside a simulator's link comN: a running torvel-sim holds it locked. It names
// the simulator and the pseudo-terminals it has linked as comN, one a line, so that a link left
// by a simulator that has ended can be told from a link that someone made by hand.
#include <string>
#include <vector>

// ".com9.torvel-sim.lock" for 9.
std::string SimLockName(int comNumber);

struct SimLockRecord {
    std::string Pid;
    std::vector<std::string> Targets;  // what the simulator linked as comN, as written in the link
};

std::string FormatSimLock(const SimLockRecord& record);
SimLockRecord ReadSimLock(int fd);
// True while a simulator holds the lock of the open lock file `fd`.
bool SimLockHeld(int fd);
