#pragma once
// Runs the toolkit's real event loop: timers tick and messages are delivered.
#include <chrono>

#ifdef _WIN32
#include "platform/winapi/WinTypes.h"
#else
#include <QApplication>
#endif

// One pass of the loop, waiting a few milliseconds at most for something to do.
inline void RunEventLoopOnce()
{
#ifdef _WIN32
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
#else
    QApplication::processEvents(QEventLoop::AllEvents, 5);
#endif
}

inline void RunEventLoopFor(int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end)
        RunEventLoopOnce();
}

// Until `done` or the bound, so that a fault fails a test instead of hanging it.
template <typename Done>
bool RunLoopUntil(Done done, long long boundMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (!done() && std::chrono::steady_clock::now() < end)
        RunEventLoopOnce();
    return done();
}
