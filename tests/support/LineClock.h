#pragma once
// The port layer's clock in microseconds, moved only by the loop and the port layer's waits: the
// loop, the in-memory ports and the simulated devices share it, so a session runs in simulated time.
#include <chrono>
#include <cstdint>

#include "protocol/LineTiming.h"
#include "platform/winapi/Clock.h"

class LineClock final : public Clock {
public:
    LineClock() { SetClock(this); }
    ~LineClock() override { SetClock(nullptr); }
    SYSTEMTIME LocalTime() override { return SYSTEMTIME{2026, 12, 6, 12, 10, 0, 0, 0}; }
    std::uint64_t TickMs() override
    {
        return static_cast<std::uint64_t>(At / std::chrono::milliseconds(1));
    }
    void SleepMs(DWORD milliseconds) override { At += std::chrono::milliseconds(milliseconds); }
    void PollPause() override { At += std::chrono::microseconds(100); }

    Micros At{};
};
