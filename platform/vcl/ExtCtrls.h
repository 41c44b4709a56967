#pragma once
// Timers and the open-file dialog.
#include "platform/vcl/Controls.h"

class QTimer;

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
    // Milliseconds to the next tick of an enabled timer.
    int RemainingMs() const;
    TNotifyEvent OnTimer;

private:
    QTimer* timer_;
    unsigned interval_ = 1000;
    bool enabled_ = false;
};

class TOpenDialog : public TComponent {
public:
    explicit TOpenDialog(TComponent* owner) : TComponent(owner) {}
    // Entries as "description|pattern|description|pattern".
    AnsiString Filter;
    AnsiString FileName;
    // True when a file was chosen; FileName then holds its full path as the file system names it.
    bool Execute();
};
