#pragma once
// The Win32 side of the toolkit: each control is a window of a system class, or of the host
// class that holds controls (the form and the tab sheets). Every window is a Unicode one: texts
// reach the W functions as UTF-16, converted from the tool's Windows-1251 (WideText.h).
#include <functional>

#include "platform/vcl/Controls.h"
#include "platform/vcl/win32/WideText.h"
#include "platform/winapi/WinTypes.h"

class TTabSheet;

struct NativeControl {
    HWND Hwnd = nullptr;
    bool HasColors = false;
    COLORREF Back = 0;
    COLORREF Text = 0;
    HBRUSH Brush = nullptr;
    int ListHeight = 0;  // a combo box's drop-down list below its field
    bool HasTip = false;
    bool TabVisible = true;                             // a tab sheet's tab
    TTabSheet* Active = nullptr;                        // a page control's shown sheet
    std::function<void(UINT code)> OnNotify;            // WM_COMMAND and WM_NOTIFY codes
    std::function<void(const DRAWITEMSTRUCT&)> OnDraw;  // owner-drawn controls
};

// The window class of the form and the tab sheets.
extern const wchar_t* const HostClass;

HWND HwndOf(const TControl* control);
NativeControl* NativeOf(HWND hwnd);
// A new child window of `parent` (or a top-level one for nullptr) with the form's font.
NativeControl* CreateNative(HWND parent, const wchar_t* windowClass, DWORD style, DWORD exStyle = 0);
// The layout is in pixels at 96 pixels an inch; on a screen of more, every place, size and font
// grows by the same factor, so that text and the system's parts keep fitting each other. The
// screen is the monitor the window is on: the program is aware of each monitor's own scale.
int ScreenDpi();
// The window `top` has come to a monitor of `dpi` pixels an inch: its controls and fonts are
// scaled to it, and the window takes the place `proposed` (WM_DPICHANGED's).
void RescaleWindow(HWND top, int dpi, const RECT& proposed);
int Scaled(int layoutPixels);
int Unscaled(int screenPixels);
// The face every control writes in: a TrueType font that has Cyrillic and the number sign on every
// Windows, at the metrics of the bitmap face the layout was drawn with.
extern const wchar_t* const FormFontFace;
// The form's face at the given point size, scaled with the screen.
HFONT FontOf(int points, bool bold = false);
// The window's text in Windows-1251.
AnsiString WindowText(HWND hwnd);
void WriteWindowText(HWND hwnd, const AnsiString& text);
// One turn of the program's message loop: waits up to `waitMs` for a message or the tick of a timer
// finer than SetTimer's least, delivers what came (dialog keys through `dialog` when given) and
// those ticks. False when the loop was told to end.
bool PumpMessages(HWND dialog, DWORD waitMs);
// The fine timers: milliseconds to the next tick (INFINITE for none), and the ticks now due.
DWORD FineTimerWaitMs();
void TickDueFineTimers();
// Registers the host class and the common controls once.
void InitNativeToolkit();
