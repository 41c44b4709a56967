#include "platform/vcl/ExtCtrls.h"

#include <QTimer>

#include "platform/vcl/Dialogs.h"

TTimer::TTimer(TComponent* owner) : TComponent(owner), timer_(new QTimer)
{
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_, &QTimer::timeout, [this] { RaiseEvent(OnTimer, this); });
}

TTimer::~TTimer() { delete timer_; }

void TTimer::SetInterval(unsigned milliseconds)
{
    if (milliseconds == interval_)
        return;
    interval_ = milliseconds;
    if (enabled_)
        timer_->start(static_cast<int>(interval_));
}

void TTimer::SetEnabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    if (enabled_)
        timer_->start(static_cast<int>(interval_));
    else
        timer_->stop();
}

int TTimer::RemainingMs() const { return timer_->remainingTime(); }

bool TOpenDialog::Execute()
{
    std::string chosen;
    if (!ShowOpenFileDialog(Filter, chosen))
        return false;
    FileName = chosen;
    return true;
}
