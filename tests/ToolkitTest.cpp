// The toolkit layer's own promises, where the window's tests can't show them plainly.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "platform/vcl/ExtCtrls.h"

namespace {

void RunLoopFor(int milliseconds)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace

TEST(Timer, TicksWhileItsOwnHandlerWaitsInANestedLoop)
{
    TTimer timer(nullptr);
    int ticks = 0;
    timer.OnTimer = [&](TObject*) {
        if (++ticks > 1)
            return;
        QEventLoop nested;
        QTimer bound;
        QObject::connect(&bound, &QTimer::timeout, &nested, &QEventLoop::quit);
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, [&] {
            if (ticks >= 4)
                nested.quit();
        });
        bound.start(2000);
        check.start(1);
        nested.exec();
    };
    timer.SetInterval(5);
    timer.SetEnabled(true);
    QElapsedTimer waited;
    waited.start();
    while (ticks == 0 && waited.elapsed() < 2000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_GE(ticks, 4) << "ticks while the first one's handler waited";
}

TEST(Timer, RestartStartsThePeriodAfreshWhereTheSameValuesKeepIt)
{
    TTimer timer(nullptr);
    timer.SetInterval(360);
    timer.SetEnabled(true);
    RunLoopFor(150);
    timer.SetEnabled(true);
    timer.SetInterval(360);
    EXPECT_LE(timer.RemainingMs(), 250) << "the same values keep the phase";
    timer.Restart();
    EXPECT_TRUE(timer.Enabled());
    EXPECT_GT(timer.RemainingMs(), 300);

    timer.SetEnabled(false);
    timer.Restart();
    EXPECT_TRUE(timer.Enabled()) << "a stopped timer is started";
    EXPECT_GT(timer.RemainingMs(), 300);
}

// Run by ctest also with Qt's own options on the command line, which must change nothing.
TEST(CommandLine, QtSeesTheProgramNameAlone)
{
    EXPECT_EQ(QCoreApplication::arguments().size(), 1);
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight) << "-reverse was obeyed";
}
