#pragma once
// The time the port layer reads and sleeps on. Tests put a clock of their own in its place so
// that waits of seconds pass at once.
#include <cstdint>

#include "platform/winapi/WinTypes.h"

class Clock {
public:
    virtual ~Clock() = default;
    virtual SYSTEMTIME LocalTime() = 0;
    virtual std::uint64_t TickMs() = 0;
    virtual void SleepMs(DWORD milliseconds) = 0;
    // A pause of under a millisecond.
    virtual void PollPause() = 0;
};

Clock& CurrentClock();
// nullptr puts the system clock back.
void SetClock(Clock* clock);
