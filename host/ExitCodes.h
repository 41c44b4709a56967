#pragma once
// How a run that a signal stopped exits: 128 and the signal's number, as a shell tells it.

namespace nivex {

constexpr int ExitCodeForSignal(int signal) { return 128 + signal; }

}  // namespace nivex
