#pragma once
// The two control lines of the half-duplex adapter, and the letters that name their states in the
// host's actions and in traces. RTS is the line's direction; DTR cleared holds the device in reset.
// Pure code.

namespace rts {
constexpr char Receive = 'R';   // asserted: the adapter listens
constexpr char Transmit = 'T';  // cleared: the adapter drives the line
}  // namespace rts

namespace dtr {
constexpr char Asserted = 'E';
constexpr char Cleared = 'D';
}  // namespace dtr
