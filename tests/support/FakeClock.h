#pragma once
// A clock that moves only when the port layer sleeps or pauses, so waits of seconds pass at once.
#include <ctime>

#include "platform/winapi/Clock.h"

class FakeClock : public Clock {
public:
    FakeClock() { SetClock(this); }
    ~FakeClock() override { SetClock(nullptr); }

    SYSTEMTIME LocalTime() override
    {
        // 2026-12-12 10:00:00 local time plus the time passed.
        std::tm tm{};
        tm.tm_year = 126;
        tm.tm_mon = 11;
        tm.tm_mday = 12;
        tm.tm_hour = 10;
        tm.tm_sec = static_cast<int>(Now / 1000);
        tm.tm_isdst = -1;
        std::mktime(&tm);
        return SYSTEMTIME{static_cast<WORD>(tm.tm_year + 1900), static_cast<WORD>(tm.tm_mon + 1),
                          static_cast<WORD>(tm.tm_wday),        static_cast<WORD>(tm.tm_mday),
                          static_cast<WORD>(tm.tm_hour),        static_cast<WORD>(tm.tm_min),
                          static_cast<WORD>(tm.tm_sec),         static_cast<WORD>(Now % 1000)};
    }
    std::uint64_t TickMs() override { return Now; }
    void SleepMs(DWORD milliseconds) override { Now += milliseconds; }
    void PollPause() override { Now += 1; }

    std::uint64_t Now = 0;
};
