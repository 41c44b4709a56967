#include "platform/vcl/ExtCtrls.h"

#include <QTimer>
#include <memory>

struct NativeTimer {
    QTimer Timer;
};

// Qt holds back a timer's next timeout until its slot has returned, so a handler that waits in
// a nested loop would stop its own timer. Each tick is therefore a single shot that arms the
// next one, on the timer's own schedule, before the handler runs: starting the shot again
// registers it with the event loop afresh, and the nested loop delivers it.
TTimer::TTimer(TComponent* owner) : TComponent(owner), native_(new NativeTimer)
{
    QTimer* timer = &native_->Timer;
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, [this] { Tick(); });
}

TTimer::~TTimer() { delete native_; }

void TTimer::Stop() { native_->Timer.stop(); }

int TTimer::RemainingMs() const { return native_->Timer.remainingTime(); }

void TTimer::StartPeriod()
{
    const std::chrono::milliseconds period(interval_);
    due_ = SteadyClock::now() + period;
    native_->Timer.start(period);
}

void TTimer::Tick()
{
    const std::chrono::milliseconds period(interval_);
    const SteadyClock::time_point now = SteadyClock::now();
    due_ += period;
    if (due_ < now)
        due_ = now + period;  // ticks missed while the thread was busy are not made up
    native_->Timer.start(std::chrono::ceil<std::chrono::milliseconds>(due_ - now));
    RaiseEvent(OnTimer, this);
}
