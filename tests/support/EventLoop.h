#pragma once
// Runs the toolkit's real event loop for a while: timers tick and messages are delivered.
#include <chrono>

#ifdef _WIN32
#include "platform/win32/WinTypes.h"
#else
#include <QApplication>
#endif

inline void RunEventLoopFor(int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
#ifdef _WIN32
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
#else
        QApplication::processEvents(QEventLoop::AllEvents, 10);
#endif
    }
}
