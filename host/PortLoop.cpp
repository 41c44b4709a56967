#include "host/PortLoop.h"

#include <algorithm>
#include <ctime>
#include <thread>

namespace nivex {

LoopClock SteadyClockFromNow()
{
    const auto start = std::chrono::steady_clock::now();
    return {[start] { return std::chrono::duration_cast<Micros>(std::chrono::steady_clock::now() - start); },
            [start](Micros until) { std::this_thread::sleep_until(start + until); }};
}

Now Reading(const LoopClock& clock) { return {clock.Now(), static_cast<std::uint32_t>(std::time(nullptr))}; }

void RunPortLoop(LoopPorts& ports, SessionSink& sink, const volatile std::sig_atomic_t& stop,
                 const LoopClock& clock)
{
    for (;;) {
        const Now now = Reading(clock);
        bool busy = false;
        std::optional<Micros> wake;
        for (std::size_t i = 0; i < ports.Count(); ++i) {
            const bool stopping = stop != 0;
            PortDriver* driver = ports.Driver(i, now, stopping);
            if (driver) {
                if (stopping)
                    driver->Interrupt(now);
                else
                    driver->Step(now, sink);
                if (driver->Finished()) {
                    ports.Ended(i, now);
                    driver = nullptr;
                }
            }
            const std::optional<Micros> next = driver ? driver->NextWake() : ports.NextStart(i, stopping);
            busy = busy || next || driver;
            if (next)
                wake = wake ? std::min(*wake, *next) : *next;
        }
        if (!busy)
            break;
        const Micros until = std::min(wake.value_or(now.Steady + LongestSleep), now.Steady + LongestSleep);
        if (until > now.Steady)
            clock.SleepUntil(until);
    }
}

}  // namespace nivex
