// The timer's rules, the same over every backend: the backend starts and stops a period.
#include "platform/vcl/ExtCtrls.h"

void TTimer::SetInterval(unsigned milliseconds)
{
    if (milliseconds == interval_)
        return;
    interval_ = milliseconds;
    if (enabled_)
        StartPeriod();
}

void TTimer::SetEnabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    if (enabled_)
        StartPeriod();
    else
        Stop();
}

void TTimer::Restart()
{
    enabled_ = true;
    StartPeriod();
}
