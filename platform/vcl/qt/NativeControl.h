#pragma once
// The Qt side of a control: its widget, which the control owns.
#include <QWidget>
#include <memory>

#include "platform/vcl/Controls.h"

struct NativeControl {
    QWidget* Widget;
    std::unique_ptr<QObject> FrameWatch;  // the form's watch for the window manager's frame
};

inline NativeControl* WrapWidget(QWidget* widget) { return new NativeControl{widget, nullptr}; }
inline QWidget* WidgetOf(const TControl* control) { return control->Native()->Widget; }
