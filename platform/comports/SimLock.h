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

// A tool opening comN holds a shared lock on the lock file's first byte from reading the link to
// checking what it opened; the simulator moves the link only under an exclusive lock on that byte,
// so a quick next opening never finds the link moved under it. These are open file description
// locks, apart from the simulator's flock on the whole file: neither keeps the other out. `wait`
// waits for the other side's hold to end (a signal ends the wait); false when not taken.
bool LockOpening(int fd, bool exclusive, bool wait);
void UnlockOpening(int fd);
