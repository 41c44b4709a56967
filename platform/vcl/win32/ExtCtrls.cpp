#include "platform/vcl/ExtCtrls.h"

#include <map>

#include "platform/winapi/WinTypes.h"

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
}

void TTimer::Stop()
{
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
