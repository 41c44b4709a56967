// The window and the boxes on an X screen whose window manager frames them.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "app/Unit1.h"
#include "platform/vcl/qt/NativeControl.h"
#include "platform/winapi/WinUser.h"
#include "tests/support/EventLoop.h"
#include "tests/support/IsolatedPorts.h"
#include "tests/support/X11Probe.h"

TEST(WindowFrame, WindowIsCentredWithItsFrame)
{
    X11Probe x11;
    ASSERT_TRUE(x11.Ok());
    IsolatedPorts ports;
    TForm1 form(Application);
    WidgetOf(&form)->show();
    const QRect screen = x11.Screen();
    QRect frame;
    const auto centred = [&] {
        frame = x11.FrameOf(static_cast<xcb_window_t>(WidgetOf(&form)->winId()));
        return frame.height() > 457 && frame.x() == screen.width() / 2 - frame.width() / 2 &&
               frame.y() == screen.height() / 2 - frame.height() / 2;
    };
    RunLoopUntil(centred, 5000);
    ASSERT_GT(frame.height(), 457) << "the window manager framed the window";
    EXPECT_EQ(frame.x(), screen.width() / 2 - frame.width() / 2);
    EXPECT_EQ(frame.y(), screen.height() / 2 - frame.height() / 2);
}

TEST(WindowFrame, BoxTitleIsItsCaption)
{
    for (const std::string caption : {"", " ", "ERR "}) {
        SCOPED_TRACE("caption \"" + caption + "\"");
        std::string title = "(box not seen)";
        QTimer watcher;
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            title = X11Probe().TextProperty(static_cast<xcb_window_t>(box->winId()), "_NET_WM_NAME");
            box->buttons().front()->click();
        });
        watcher.start(20);
        MessageBoxA(nullptr, "Enter valid digit", caption.c_str(), MB_TASKMODAL | MB_ICONINFORMATION);
        EXPECT_EQ(title, caption);
    }
}
