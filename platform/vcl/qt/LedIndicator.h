#pragma once
class QWidget;
class TiLedRectangle;

// The widget that paints a TiLedRectangle: a lit or dark face with its bold centre label.
QWidget* CreateLedWidget(const TiLedRectangle& led);
