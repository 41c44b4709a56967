#pragma once
// Runs the real event loop until a condition holds or a bound passes, so that a fault fails a
// test instead of hanging it.
#include <QApplication>
#include <QElapsedTimer>

template <typename Done>
bool RunLoopUntil(Done done, qint64 boundMs)
{
    QElapsedTimer bound;
    bound.start();
    while (!done() && bound.elapsed() < boundMs)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}
