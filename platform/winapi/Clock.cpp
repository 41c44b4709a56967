#include "platform/winapi/Clock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace {

// Milliseconds of the steady clock, which on Windows reads the performance counter: the system
// tick of GetTickCount64 moves in steps of 15.6 ms, too coarse for the line's guard of a few.
std::uint64_t SteadyTickMs()
{
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

#ifdef _WIN32
// The system's own clock calls.
class SystemClock final : public Clock {
public:
    SYSTEMTIME LocalTime() override
    {
        SYSTEMTIME st{};
        ::GetLocalTime(&st);
        return st;
    }

    std::uint64_t TickMs() override { return SteadyTickMs(); }

    void SleepMs(DWORD milliseconds) override { ::Sleep(milliseconds); }

    // A high-resolution waitable timer gives pauses well under the 15.6 ms of the system tick;
    // where there is none, the shortest sleep the system gives.
    void PollPause() override
    {
        constexpr DWORD CREATE_WAITABLE_TIMER_HIGH_RESOLUTION = 0x2;
        static const HANDLE timer =
            CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
        LARGE_INTEGER due{};
        due.QuadPart = -8000;  // 800 microseconds, relative
        if (timer && SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE))
            WaitForSingleObject(timer, INFINITE);
        else
            ::Sleep(1);
    }
};
#else
class SystemClock final : public Clock {
public:
    SYSTEMTIME LocalTime() override
    {
        const auto now = std::chrono::system_clock::now();
        const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
        std::tm local{};
        localtime_r(&seconds, &local);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
        SYSTEMTIME st{};
        st.wYear = static_cast<WORD>(local.tm_year + 1900);
        st.wMonth = static_cast<WORD>(local.tm_mon + 1);
        st.wDayOfWeek = static_cast<WORD>(local.tm_wday);
        st.wDay = static_cast<WORD>(local.tm_mday);
        st.wHour = static_cast<WORD>(local.tm_hour);
        st.wMinute = static_cast<WORD>(local.tm_min);
        st.wSecond = static_cast<WORD>(local.tm_sec);
        st.wMilliseconds = static_cast<WORD>(ms);
        return st;
    }

    std::uint64_t TickMs() override { return SteadyTickMs(); }

    void SleepMs(DWORD milliseconds) override { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

    void PollPause() override { std::this_thread::sleep_for(std::chrono::microseconds(800)); }
};
#endif

SystemClock systemClock;
Clock* current = &systemClock;

}  // namespace

Clock& CurrentClock() { return *current; }

void SetClock(Clock* clock) { current = clock ? clock : &systemClock; }
