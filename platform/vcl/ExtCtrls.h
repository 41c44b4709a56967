#pragma once
// Timers and the open-file dialog.
#include <chrono>

#include "platform/vcl/Controls.h"

// The backend's timer: a Qt timer, or a Win32 timer id.
struct NativeTimer;

// Ticks go on while a handler waits in a nested loop (a box it shows), its own handler included.
class TTimer : public TComponent {
public:
    explicit TTimer(TComponent* owner);
    ~TTimer() override;
    unsigned Interval() const { return interval_; }
    // A new interval restarts the period of an enabled timer; the same one does nothing.
    void SetInterval(unsigned milliseconds);
    bool Enabled() const { return enabled_; }
    // Setting the value it has does nothing: a running timer keeps its phase.
    void SetEnabled(bool enabled);
    // Enables the timer and starts its period afresh, also when it runs already.
    void Restart();
    // Milliseconds to the next tick of an enabled timer.
    int RemainingMs() const;
    TNotifyEvent OnTimer;

    // Runs OnTimer; the backend calls it at every tick.
    void Tick();

private:
    using SteadyClock = std::chrono::steady_clock;
    void StartPeriod();
    void Stop();

    NativeTimer* native_;
    unsigned interval_ = 1000;
    bool enabled_ = false;
    SteadyClock::time_point due_{};  // when the next tick is due
};

class TOpenDialog : public TComponent {
public:
    explicit TOpenDialog(TComponent* owner) : TComponent(owner) {}
    // Entries as "description|pattern|description|pattern".
    AnsiString Filter;
    AnsiString FileName;
    // True when a file was chosen; FileName then holds its full path as the file system names it
    // (on Windows its UTF-16 name as UTF-8), for FileOpenRead and FileNameForDisplay.
    bool Execute();
};
