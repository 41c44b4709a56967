#pragma once
// One loop serving many ports: each turn every port's driver is stepped when due, and the loop
// sleeps until the next is, so that a bench of sixteen ports costs little more than one. The
// clock is the caller's: the system's steady clock, or a test's own, in which the loop runs in
// simulated time.
#include <chrono>
#include <csignal>
#include <functional>
#include <optional>

#include "host/PortDriver.h"

namespace nivex {

// The loop's clock: the time since the loop began, and a sleep until such a time.
struct LoopClock {
    std::function<Micros()> Now;
    std::function<void(Micros)> SleepUntil;
};
LoopClock SteadyClockFromNow();

// The loop's time, as the sessions take it.
Now Reading(const LoopClock& clock);

// The longest sleep of a loop serving ports, so that Ctrl-C is seen at once.
constexpr Micros LongestSleep = std::chrono::milliseconds(20);

// The ports a loop serves: each has at most one driver at a time.
class LoopPorts {
public:
    virtual std::size_t Count() const = 0;
    // The port's driver, started now if one is due; nullptr while none runs. No new one once
    // `stopping`.
    virtual PortDriver* Driver(std::size_t port, const Now& now, bool stopping) = 0;
    // The port's driver has finished: its report is there to take; it is not asked for again.
    virtual void Ended(std::size_t port, const Now& now) = 0;
    // When the port wants a driver started, while none runs; nothing when it wants none.
    virtual std::optional<Micros> NextStart(std::size_t port, bool stopping) const = 0;

protected:
    ~LoopPorts() = default;
};

// Serves the ports until no driver runs and none is to start. `stop` holds the number of the
// signal that asks to end, 0 until then: every session ends where it is and closes its port.
void RunPortLoop(LoopPorts& ports, SessionSink& sink, const volatile std::sig_atomic_t& stop,
                 const LoopClock& clock);

}  // namespace nivex
