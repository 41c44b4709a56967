/*
 * Creates and tracks the toolkit's windows. Each window carries a pointer to its NativeControl as
 * a window property. Through that pointer the host window procedure routes a child's
 * notifications, owner drawing and colour requests back to the control's callbacks. The host class
 * is registered once. Fonts are cached by point size, weight and DPI. One program-wide DPI, read
 * at first use and changed only by RescaleWindow, drives Scaled, Unscaled, FontOf and the
 * rescaling walk on a monitor change.
 */
#include "platform/vcl/win32/Native.h"

#include <commctrl.h>

#include <map>
#include <tuple>

const wchar_t* const HostClass = L"NivexHost";

namespace {

// CreateNative stores each NativeControl under this property, and NativeOf reads it back.
const wchar_t* const ControlProperty = L"NivexControl";

// The colours of a control, or of the combo box whose edit field asks.
NativeControl* ColouredControl(HWND hwnd)
{
    NativeControl* native = NativeOf(hwnd);
    // Only the direct parent is tried, so only an immediate child, such as a combo box's edit
    // field, borrows its parent's colours.
    if (!native || !native->HasColors)
        native = NativeOf(GetParent(hwnd));
    return native && native->HasColors ? native : nullptr;
}

// Controls report to their parent, so each host window (form or tab sheet) receives its controls'
// messages. Handled cases return their own result; everything else reaches DefWindowProcW.
LRESULT CALLBACK HostProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        // For WM_COMMAND, lParam is the control's window and HIWORD(wParam) its notification code.
        // Menu and accelerator commands carry no window, NativeOf returns null for them, and they
        // fall through.
        if (NativeControl* native = NativeOf(reinterpret_cast<HWND>(lParam)); native && native->OnNotify) {
            native->OnNotify(HIWORD(wParam));
            return 0;
        }
        break;
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (NativeControl* native = NativeOf(header->hwndFrom); native && native->OnNotify) {
            native->OnNotify(header->code);
            return 0;
        }
        break;
    }
    case WM_DRAWITEM: {
        const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        if (NativeControl* native = NativeOf(item->hwndItem); native && native->OnDraw) {
            native->OnDraw(*item);
            // TRUE tells the system the item has been drawn.
            return TRUE;
        }
        break;
    }
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
        const auto dc = reinterpret_cast<HDC>(wParam);
        if (const NativeControl* native = ColouredControl(reinterpret_cast<HWND>(lParam))) {
            SetBkColor(dc, native->Back);
            SetTextColor(dc, native->Text);
            // The returned brush paints the control's background; SetBkColor covers the cells
            // behind the text.
            return reinterpret_cast<LRESULT>(native->Brush);
        }
        // Statics and buttons without colours of their own get the button face, which is the host
        // class's background. Edits and list boxes keep the default.
        if (message == WM_CTLCOLORSTATIC || message == WM_CTLCOLORBTN) {
            SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
        }
        break;
    }
    case WM_NEXTDLGCTL: {
        // A multi-line edit hands Tab and Shift+Tab to its parent this way; only a dialog's own
        // procedure would act on it, so the host moves the focus itself, in the dialog order.
        HWND top = GetAncestor(hwnd, GA_ROOT);
        // A nonzero LOWORD(lParam) means wParam is the window to focus. Otherwise a nonzero wParam
        // asks for the previous tab stop and zero asks for the next.
        HWND next = LOWORD(lParam) ? reinterpret_cast<HWND>(wParam)
                                   : GetNextDlgTabItem(top, GetFocus(), wParam != 0 ? TRUE : FALSE);
        if (next)
            SetFocus(next);
        return 0;
    }
    case WM_DPICHANGED:
        // Moved to a monitor of another scale: every place, size and font follows, and the window
        // takes the place the system proposes for it.
        if (!(GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD)) {
            // Child host windows go to the default procedure instead; the walk from the top-level
            // window already reaches their controls.
            RescaleWindow(hwnd, HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
            return 0;
        }
        break;
    case WM_CLOSE:
        // The main window's close box ends the message loop; the window goes with its form.
        ShowWindow(hwnd, SW_HIDE);
        // Any host window that receives WM_CLOSE ends the loop this way, and it is hidden, not
        // destroyed.
        PostQuitMessage(0);
        return 0;
    default: break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

void InitNativeToolkit()
{
    // Both CreateNative and RunInToolkit call this, so either may come first.
    static bool done = false;
    if (done)
        return;
    done = true;
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_TAB_CLASSES | ICC_PROGRESS_CLASS |
                                                        ICC_BAR_CLASSES | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    WNDCLASSEXW host{};
    host.cbSize = sizeof(host);
    host.lpfnWndProc = HostProc;
    host.hInstance = GetModuleHandleW(nullptr);
    host.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    // A system colour index plus one is how a window class names a system colour as its brush.
    host.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    host.lpszClassName = HostClass;
    // The program's icon, resource 1, where the program file has one.
    host.hIcon = static_cast<HICON>(LoadImageW(host.hInstance, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
    // Each handle is null when the program file has no such resource.
    host.hIconSm = static_cast<HICON>(LoadImageW(host.hInstance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                 GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    RegisterClassExW(&host);
}

// A null control gives a null window, and PumpMessages then skips dialog handling.
HWND HwndOf(const TControl* control) { return control ? control->Native()->Hwnd : nullptr; }

NativeControl* NativeOf(HWND hwnd)
{
    return hwnd ? static_cast<NativeControl*>(GetPropW(hwnd, ControlProperty)) : nullptr;
}

NativeControl* CreateNative(HWND parent, const wchar_t* windowClass, DWORD style, DWORD exStyle)
{
    InitNativeToolkit();
    auto* native = new NativeControl;
    if (parent)
        style |= WS_CHILD;
    native->Hwnd = CreateWindowExW(exStyle, windowClass, L"", style, 0, 0, 0, 0, parent, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
    // The property is set only after CreateWindowExW returns, so messages sent during creation
    // find no NativeControl.
    SetPropW(native->Hwnd, ControlProperty, native);
    SendMessageW(native->Hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(FontOf(8)), FALSE);
    return native;
}

const wchar_t* const FormFontFace = L"Microsoft Sans Serif";

namespace {

int& CurrentDpi()
{
    // The DPI is read once from the screen's device context, with 96 when there is no context or
    // no value.
    static int dpi = [] {
        HDC screen = GetDC(nullptr);
        const int pixels = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
        if (screen)
            ReleaseDC(nullptr, screen);
        return pixels > 0 ? pixels : 96;
    }();
    return dpi;
}

// The DPI is part of the key, so fonts made for the old DPI stay in the cache; RescaleWindow
// relies on that to recover a control's point size and weight.
struct FontKey {
    int Points;
    bool Bold;
    int Dpi;
    bool operator<(const FontKey& other) const
    {
        return std::tie(Points, Bold, Dpi) < std::tie(other.Points, other.Bold, other.Dpi);
    }
};

std::map<FontKey, HFONT>& Fonts()
{
    static std::map<FontKey, HFONT> fonts;
    return fonts;
}

RECT PlaceInParent(HWND hwnd)
{
    RECT rect{};
    GetWindowRect(hwnd, &rect);
    // With two points, MapWindowPoints turns both corners from screen coordinates into the
    // parent's client coordinates.
    MapWindowPoints(HWND_DESKTOP, GetParent(hwnd), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

}  // namespace

int ScreenDpi() { return CurrentDpi(); }

void RescaleWindow(HWND top, int dpi, const RECT& proposed)
{
    const int from = CurrentDpi();
    // A nonpositive or unchanged DPI does nothing, not even taking the proposed place.
    if (dpi <= 0 || dpi == from)
        return;
    // The DPI is set before the walk, so FontOf inside it makes fonts at the new DPI.
    CurrentDpi() = dpi;
    // Every control of the toolkit's own, at every depth, in its parent's new scale; its font
    // again at its size in points.
    struct Walk {
        int From;
        int To;
    } walk{from, dpi};
    // EnumChildWindows visits descendants at every depth. Windows without a NativeControl are left
    // as they are.
    EnumChildWindows(
        top,
        [](HWND hwnd, LPARAM data) -> BOOL {
            const NativeControl* native = NativeOf(hwnd);
            if (!native)
                return TRUE;
            const auto& w = *reinterpret_cast<const Walk*>(data);
            const RECT r = PlaceInParent(hwnd);
            // From 96 to 144 DPI, a control at (10, 20) sized 100x24 moves to (15, 30) and becomes
            // 150x36.
            int height = MulDiv(r.bottom - r.top, w.To, w.From);
            if (native->ListHeight)
                height += MulDiv(native->ListHeight, w.To, 96);  // a combo box's list below its field
            MoveWindow(hwnd, MulDiv(r.left, w.To, w.From), MulDiv(r.top, w.To, w.From),
                       MulDiv(r.right - r.left, w.To, w.From), height, FALSE);
            const auto font = reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0));
            // Only a font this cache made at the old DPI is replaced; any other font stays.
            for (const auto& [key, made] : Fonts())
                if (made == font && key.Dpi == w.From) {
                    SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(FontOf(key.Points, key.Bold)), FALSE);
                    break;
                }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&walk));
    if (auto tips = static_cast<HWND>(GetPropW(top, L"NivexTips"))) {
        SendMessageW(tips, TTM_SETMAXTIPWIDTH, 0, Scaled(600));
        SendMessageW(tips, WM_SETFONT, reinterpret_cast<WPARAM>(FontOf(8)), FALSE);
    }
    SetWindowPos(top, nullptr, proposed.left, proposed.top, proposed.right - proposed.left,
                 proposed.bottom - proposed.top, SWP_NOZORDER | SWP_NOACTIVATE);
    // MoveWindow ran without repainting, so everything is redrawn once here.
    RedrawWindow(top, nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_ALLCHILDREN);
}

// At 144 DPI, Scaled(600) is 900 and Unscaled(900) is 600.
int Scaled(int layoutPixels) { return MulDiv(layoutPixels, ScreenDpi(), 96); }

int Unscaled(int screenPixels) { return MulDiv(screenPixels, 96, ScreenDpi()); }

HFONT FontOf(int points, bool bold)
{
    // operator[] inserts a null entry for a new key, so each font is created once per key and
    // kept.
    HFONT& font = Fonts()[{points, bold, ScreenDpi()}];
    if (!font)
        font = CreateFontW(-MulDiv(points, ScreenDpi(), 72), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                           DEFAULT_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                           DEFAULT_PITCH | FF_SWISS, FormFontFace);
    return font;
}

AnsiString WindowText(HWND hwnd)
{
    // The extra element leaves room for the terminator GetWindowTextW writes; the string is then
    // cut to the count copied.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
    return Cp1251FromWide(text);
}

void WriteWindowText(HWND hwnd, const AnsiString& text) { SetWindowTextW(hwnd, WideFromCp1251(text).c_str()); }
