#include "platform/vcl/ExtCtrls.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "platform/vcl/win32/Native.h"
#include "platform/winapi/WinTypes.h"

#include <mmsystem.h>

// SetTimer timers: their ticks come through every message loop, the nested loop of a box that
// a tick's own handler shows included.
struct NativeTimer {
    UINT_PTR Id = 0;
};

namespace {

std::map<UINT_PTR, TTimer*>& Running()
{
    static std::map<UINT_PTR, TTimer*> timers;
    return timers;
}

// Timers of an interval below SetTimer's least: the program's loop ticks them at their own
// interval, with the system's timer at its finest while one runs, and SetTimer keeps them
// ticking at its pace inside the nested loop of a box.
std::set<TTimer*>& Fine()
{
    static std::set<TTimer*> timers;
    return timers;
}

void CALLBACK OnTick(HWND, UINT, UINT_PTR id, DWORD)
{
    if (const auto it = Running().find(id); it != Running().end())
        it->second->Tick();
}

}  // namespace

TTimer::TTimer(TComponent* owner) : TComponent(owner), native_(new NativeTimer) {}

TTimer::~TTimer()
{
    Stop();
    delete native_;
}

int TTimer::RemainingMs() const
{
    if (!enabled_)
        return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due_ - SteadyClock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

void TTimer::StartPeriod()
{
    Stop();
    due_ = SteadyClock::now() + std::chrono::milliseconds(interval_);
    native_->Id = SetTimer(nullptr, 0, interval_, OnTick);
    Running()[native_->Id] = this;
    if (interval_ < USER_TIMER_MINIMUM) {
        if (Fine().empty())
            timeBeginPeriod(1);
        Fine().insert(this);
    }
}

void TTimer::Stop()
{
    if (Fine().erase(this) && Fine().empty())
        timeEndPeriod(1);
    if (!native_->Id)
        return;
    KillTimer(nullptr, native_->Id);
    Running().erase(native_->Id);
    native_->Id = 0;
}

void TTimer::Tick()
{
    due_ = SteadyClock::now() + std::chrono::milliseconds(interval_);
    RaiseEvent(OnTimer, this);
}

DWORD FineTimerWaitMs()
{
    DWORD wait = INFINITE;
    for (const TTimer* timer : Fine())
        wait = std::min(wait, static_cast<DWORD>(timer->RemainingMs()));
    return wait;
}

void TickDueFineTimers()
{
    // A tick may stop or destroy any of them.
    const std::vector<TTimer*> timers(Fine().begin(), Fine().end());
    for (TTimer* timer : timers)
        if (Fine().count(timer) && timer->RemainingMs() == 0)
            timer->Tick();
}
