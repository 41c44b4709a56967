// The toolkit layer's own promises, where the window's tests can't show them plainly.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include "platform/vcl/ExtCtrls.h"
#include "tests/support/EventLoop.h"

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
    RunLoopUntil([&] { return ticks > 0; }, 2000);
    EXPECT_GE(ticks, 4) << "ticks while the first one's handler waited";
}

// The time left is read before and after each step with no event processed between, so no tick
// comes between the readings: a kept phase never leaves more time than before, and a new period
// leaves nearly the whole interval, 300 ms more than was left.
TEST(Timer, RestartStartsThePeriodAfreshWhereTheSameValuesKeepIt)
{
    constexpr unsigned Interval = 60000;  // no tick comes during the test
    TTimer timer(nullptr);
    timer.SetInterval(Interval);
    timer.SetEnabled(true);
    ASSERT_TRUE(RunLoopUntil([&] { return timer.RemainingMs() < static_cast<int>(Interval) - 300; }, 5000));

    const int before = timer.RemainingMs();
    timer.SetEnabled(true);
    timer.SetInterval(Interval);
    const int kept = timer.RemainingMs();
    EXPECT_LE(kept, before) << "the same values keep the phase";

    timer.Restart();
    EXPECT_TRUE(timer.Enabled());
    EXPECT_GT(timer.RemainingMs(), kept) << "a new period";

    timer.SetEnabled(false);
    timer.Restart();
    EXPECT_TRUE(timer.Enabled()) << "a stopped timer is started";
    EXPECT_GT(timer.RemainingMs(), kept) << "with a whole period";
}

// Run by ctest also with Qt's own options on the command line, which must change nothing.
TEST(CommandLine, QtSeesTheProgramNameAlone)
{
    EXPECT_EQ(QCoreApplication::arguments().size(), 1);
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight) << "-reverse was obeyed";
}
