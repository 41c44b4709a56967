#pragma once
// The one rule that gives a Linux serial device its COM number. Discovery and opening share it,
// so the port listed as COMn is the port opened as COMn:
//  1. a link named comN (N without leading zeros) to a tty, in the port link directory: a line a
//     device hangs on, or a pseudo-terminal of the user's own; not a simulator's link that its
//     simulator no longer holds;
//  2. ttyS<k> is COM<k+1>, ttyUSB<k> is COM<33+k>, ttyACM<k> is COM<65+k>, and every other
//     serial tty follows from COM97 on, in the order of its name.
// One device per number: a link hides the tty that would have its number by name, and of two
// kernel names with one number the earlier row wins (ttyS32 over ttyUSB0 for COM33).
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

struct NumberedPort {
    int ComNumber;
    std::string DevicePath;  // what opening COMn opens
    std::string KernelName;  // empty for a link
    std::string LinkTarget;  // for a link: the device it points at
    dev_t Device = 0;        // the device found when it was listed
};

constexpr int ComBaseUsb = 33;
constexpr int ComBaseAcm = 65;
constexpr int ComBaseOther = 97;

// Where links named comN live: $XDG_RUNTIME_DIR/nivex-tool/ports, else in the user's home,
// $XDG_STATE_HOME/nivex-tool/ports (~/.local/state/nivex-tool/ports); never a shared folder.
std::string PortLinkDirectory();
// The link directory when its links may be trusted (see LinkDirectory). Empty when it is missing
// or not to be trusted; the reason is told once on standard error and kept for TakePortLinkNotes.
std::string UsablePortLinkDirectory();
// Creates the missing levels of the directory with mode 0700, then answers as above.
std::string EnsurePortLinkDirectory();
// Tests point the rule at a tree of their own; an empty text restores the default.
void SetPortLinkDirectory(const std::string& dir);
std::string SysfsRoot();
void SetSysfsRoot(const std::string& root);

// The COM number of one serial tty by the kernel-name rule; others are the sorted names of
// the serial ttys that fit no prefix.
int KernelComNumber(const std::string& kernelName, const std::vector<std::string>& others);

// Every port the rule numbers now: the links whose target exists, then the serial ttys.
// A tty whose number a link already took is left out.
std::vector<NumberedPort> NumberedPorts();
std::optional<NumberedPort> FindComPort(int comNumber);
// Opens the device of COMn for reading and writing, without becoming its controlling terminal
// and without blocking, and checks what was opened: a tty, the device that was listed, and for a
// pseudo-terminal one of the user's own. The descriptor, or -1 with errno set: ENOENT when no
// port has the number, EPERM when the link directory or what was opened failed those checks
// (TakePortRefusal tells which), else what open(2) said (EACCES: the user may not open the device).
int OpenComPort(int comNumber);
// The same for a port as it was listed.
int OpenListedPort(const NumberedPort& port);
// Why the last opening on this thread was refused with EPERM, for the operator's eyes; empty when
// it was not. Taking it clears it.
std::string TakePortRefusal();
// Whether the last opening on this thread was refused by those checks: an EPERM of open(2)
// itself (a container without access to the device, a security policy) is not.
bool PortRefused();

// Each reason why the link directory was not used, once, for the operator's eyes.
std::vector<std::string> TakePortLinkNotes();
