/*
 * Implements the top-level form and the program's message loop on Win32. A form is a host-class
 * window with a caption and system menu, plus one tooltip window that it keeps as a window
 * property so that RescaleWindow can find it again. Sizes and places go through SetWindowPos.
 * RunMessageLoop calls PumpMessages until WM_QUIT arrives. Each turn waits for input or the
 * nearest fine timer, dispatches the queue with dialog-key handling for the main window, then
 * ticks the fine timers that are due.
 */
#include "platform/vcl/Forms.h"

#include "platform/vcl/NativeApplication.h"
#include "platform/vcl/win32/Native.h"

#include <commctrl.h>

#include <algorithm>

namespace {

// These styles are used both to create the window and in AdjustWindowRectEx, so the client size
// computed in SetClientSize matches the real frame. WS_EX_CONTROLPARENT lets Tab navigation
// descend into child host windows such as tab sheets.
constexpr DWORD FormStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD FormExStyle = WS_EX_CONTROLPARENT;

RECT OuterRect(HWND hwnd)
{
    RECT rect{};
    GetWindowRect(hwnd, &rect);
    return rect;
}

}  // namespace

// ---- TForm

TForm::TForm(TComponent* owner) : TWinControl(owner, nullptr, CreateNative(nullptr, HostClass, FormStyle, FormExStyle))
{
    // The hints of every control on the form: one tooltip window, which breaks lines at "\n".
    HWND tips = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, 0, 0,
                                0, 0, native_->Hwnd, nullptr, GetModuleHandleW(nullptr), nullptr);
    // The width is in screen pixels, scaled like the layout; RescaleWindow sets it and the font
    // again when the DPI changes.
    SendMessageW(tips, TTM_SETMAXTIPWIDTH, 0, Scaled(600));
    SendMessageW(tips, WM_SETFONT, reinterpret_cast<WPARAM>(FontOf(8)), FALSE);
    // RescaleWindow looks the tooltip window up under this property name.
    SetPropW(native_->Hwnd, L"NivexTips", tips);
}

TForm::~TForm()
{
    // The owned components go first, while the form's window still carries the property.
    DestroyComponents();
    RemovePropW(native_->Hwnd, L"NivexTips");
}

void TForm::SetClientSize(int width, int height)
{
    // Width and height are layout pixels at 96 DPI, scaled to the screen and then grown by the
    // frame. For example, 400x300 at 144 DPI is a 600x450 client area plus caption and borders.
    RECT outer{0, 0, Scaled(width), Scaled(height)};
    AdjustWindowRectEx(&outer, FormStyle, FALSE, FormExStyle);
    SetWindowPos(native_->Hwnd, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Returns the outer frame in screen pixels, so it is neither the client size nor the layout pixels
// that SetClientSize takes.
int TForm::Width() const
{
    const RECT r = OuterRect(native_->Hwnd);
    return r.right - r.left;
}

int TForm::Height() const
{
    const RECT r = OuterRect(native_->Hwnd);
    return r.bottom - r.top;
}

void TForm::SetLeft(int left)
{
    // Screen coordinates, unscaled; the current top is kept.
    SetWindowPos(native_->Hwnd, nullptr, left, OuterRect(native_->Hwnd).top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::SetTop(int top)
{
    SetWindowPos(native_->Hwnd, nullptr, OuterRect(native_->Hwnd).left, top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::SetCaption(const AnsiString& caption)
{
    caption_ = caption;
    WriteWindowText(native_->Hwnd, caption);
}

void TForm::SetTabOrder(const std::vector<TControl*>& controls)
{
    // The dialog keys move through sibling windows in their z-order.
    HWND previous = HWND_TOP;
    // Each control is placed just below the previous one, and the first goes to the top. For {a,
    // b, c} the z-order becomes a, b, c, which is the order Tab follows.
    for (TControl* control : controls) {
        SetWindowPos(HwndOf(control), previous, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        previous = HwndOf(control);
    }
}

void TForm::Show()
{
    ShowWindow(native_->Hwnd, SW_SHOW);
    UpdateWindow(native_->Hwnd);
}

// ---- The application's toolkit

int RunInToolkit(char**, const std::function<int()>& program)
{
    InitNativeToolkit();
    return program();
}

AnsiString ProgramName(char**)
{
    // The program file's name without its extension.
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name = path;
    // With no separator, find_last_of gives npos and npos + 1 wraps to 0, keeping the whole name.
    // "C:\tools\prog.exe" gives "prog"; "a.b.exe" gives "a.b".
    name = name.substr(name.find_last_of(L"\\/") + 1);
    if (const auto dot = name.rfind(L'.'); dot != std::wstring::npos)
        name.resize(dot);
    return Cp1251FromWide(name);
}

void RunMessageLoop(TForm& mainForm)
{
    HWND window = HwndOf(&mainForm);
    // The loop ends only when PumpMessages meets WM_QUIT, which HostProc posts on WM_CLOSE.
    while (PumpMessages(window, INFINITE)) {
    }
}

bool PumpMessages(HWND dialog, DWORD waitMs)
{
    // The wait is capped at the nearest fine timer. MWMO_INPUTAVAILABLE returns at once when input
    // is already queued, even input a previous call has seen.
    MsgWaitForMultipleObjectsEx(0, nullptr, std::min(waitMs, FineTimerWaitMs()), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT)
            return false;
        // IsDialogMessageW handles Tab, the arrows and Enter for the dialog's controls and
        // delivers those messages itself, so they skip translation and dispatch.
        if (dialog && IsDialogMessageW(dialog, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // This runs whether the wait ended by a message or by timeout; only timers with no time left
    // are ticked.
    TickDueFineTimers();
    return true;
}
