#pragma once
// What Qt's window titles can't say by themselves.
class QWidget;

// Qt gives a window whose title is empty the program's name instead. Under X11 the title that
// the window manager shows is written empty once Qt has made the window; elsewhere Qt's rule
// stands.
void KeepTitleEmpty(QWidget* window);
