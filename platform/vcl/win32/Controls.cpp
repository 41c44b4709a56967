#include "platform/vcl/Controls.h"

#include "platform/vcl/win32/Native.h"

#include <commctrl.h>

#include <algorithm>
#include <cwchar>

namespace {

void SetColors(NativeControl* native, unsigned background, unsigned text)
{
    const auto bgr = [](unsigned rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); };
    if (native->Brush)
        DeleteObject(native->Brush);
    native->HasColors = true;
    native->Back = bgr(background);
    native->Text = bgr(text);
    native->Brush = CreateSolidBrush(native->Back);
    InvalidateRect(native->Hwnd, nullptr, TRUE);
}

// The tooltip window of the form the control sits on.
HWND TooltipOf(HWND hwnd) { return static_cast<HWND>(GetPropW(GetAncestor(hwnd, GA_ROOT), L"NivexTips")); }

void SetTip(HWND tips, HWND tool, const AnsiString& text, bool update)
{
    std::wstring wide = WideFromCp1251(text);
    TOOLINFOW info{};
    info.cbSize = TTTOOLINFOW_V2_SIZE;
    info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    info.hwnd = GetParent(tool);
    info.uId = reinterpret_cast<UINT_PTR>(tool);
    info.lpszText = wide.data();
    SendMessageW(tips, update ? TTM_UPDATETIPTEXTW : TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
}

// The refresh glyph: a circular arrow round three quarters of a circle, open at the top right,
// its head at the right pointing up into the gap.
struct RefreshArrow {
    LONG cx, cy, r;
};

RefreshArrow RefreshArrowIn(const RECT& face)
{
    const LONG cx = (face.left + face.right) / 2 - Scaled(2);  // the head reaches further right
    const LONG cy = (face.top + face.bottom) / 2;
    const LONG r = std::max<LONG>(Scaled(3), std::min(face.right - face.left, face.bottom - face.top) / 2 - Scaled(5));
    return {cx, cy, r};
}

void DrawArrowArc(HDC dc, const RefreshArrow& a, COLORREF ink)
{
    HPEN pen = CreatePen(PS_SOLID, Scaled(2), ink);
    HGDIOBJ old = SelectObject(dc, pen);
    SetArcDirection(dc, AD_COUNTERCLOCKWISE);
    Arc(dc, a.cx - a.r, a.cy - a.r, a.cx + a.r + 1, a.cy + a.r + 1, a.cx - 1, a.cy - a.r, a.cx + a.r, a.cy);
    SelectObject(dc, old);
    DeleteObject(pen);
}

void DrawArrowHead(HDC dc, const RefreshArrow& a, COLORREF ink)
{
    HBRUSH brush = CreateSolidBrush(ink);
    HPEN edge = CreatePen(PS_SOLID, 1, ink);
    HGDIOBJ oldBrush = SelectObject(dc, brush);
    HGDIOBJ oldPen = SelectObject(dc, edge);
    const LONG s4 = Scaled(4);
    const POINT head[] = {{a.cx + a.r - s4, a.cy - 1}, {a.cx + a.r + s4, a.cy - 1}, {a.cx + a.r, a.cy - Scaled(5)}};
    Polygon(dc, head, 3);
    SelectObject(dc, oldPen);
    DeleteObject(edge);
    SelectObject(dc, oldBrush);
    DeleteObject(brush);
}

void DrawRefreshGlyph(HDC dc, const RECT& face, bool disabled)
{
    const RefreshArrow arrow = RefreshArrowIn(face);
    const COLORREF ink = disabled ? GetSysColor(COLOR_GRAYTEXT) : RGB(0x20, 0x60, 0x20);
    DrawArrowArc(dc, arrow, ink);
    DrawArrowHead(dc, arrow, ink);
}

void DrawButtonCaption(HDC dc, HWND button, RECT face, bool disabled)
{
    const std::wstring caption = WideFromCp1251(WindowText(button));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(disabled ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
    HGDIOBJ old = SelectObject(dc, FontOf(8));
    DrawTextW(dc, caption.c_str(), -1, &face, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    SelectObject(dc, old);
}

// A speed button is a static that reports clicks and never takes the focus; it draws a button
// face with its glyph or caption.
void DrawSpeedButton(const DRAWITEMSTRUCT& item, bool refreshGlyph)
{
    RECT face = item.rcItem;
    const bool disabled = (item.itemState & ODS_DISABLED) != 0;
    DrawFrameControl(item.hDC, &face, DFC_BUTTON, DFCS_BUTTONPUSH | DFCS_FLAT);
    if (refreshGlyph)
        DrawRefreshGlyph(item.hDC, face, disabled);
    else
        DrawButtonCaption(item.hDC, item.hwndItem, face, disabled);
}

}  // namespace

// ---- TControl

TControl::TControl(TComponent* owner, TWinControl*, NativeControl* native) : TComponent(owner), native_(native) {}

TControl::~TControl()
{
    // Owned controls sit inside this one's window: they go first.
    DestroyComponents();
    if (IsWindow(native_->Hwnd)) {
        RemovePropW(native_->Hwnd, L"NivexControl");
        DestroyWindow(native_->Hwnd);
    }
    if (native_->Brush)
        DeleteObject(native_->Brush);
    delete native_;
}

void TControl::SetBounds(int left, int top, int width, int height)
{
    MoveWindow(native_->Hwnd, Scaled(left), Scaled(top), Scaled(width), Scaled(height + native_->ListHeight), TRUE);
}

namespace {

RECT BoundsInParent(HWND hwnd)
{
    RECT rect{};
    GetWindowRect(hwnd, &rect);
    if (HWND parent = GetParent(hwnd); parent && (GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD))
        MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

}  // namespace

// In the layout's pixels, as they were given.
int TControl::Left() const { return Unscaled(BoundsInParent(native_->Hwnd).left); }
int TControl::Top() const { return Unscaled(BoundsInParent(native_->Hwnd).top); }
int TControl::Width() const
{
    const RECT r = BoundsInParent(native_->Hwnd);
    return Unscaled(r.right - r.left);
}
int TControl::Height() const
{
    const RECT r = BoundsInParent(native_->Hwnd);
    return Unscaled(r.bottom - r.top);
}

void TControl::SetVisible(bool visible)
{
    visible_ = visible;
    ShowWindow(native_->Hwnd, visible ? SW_SHOWNA : SW_HIDE);
}

bool TControl::Enabled() const { return IsWindowEnabled(native_->Hwnd) != 0; }
void TControl::SetEnabled(bool enabled) { EnableWindow(native_->Hwnd, enabled); }

void TControl::SetHint(const AnsiString& hint)
{
    hint_ = hint;
    HWND tips = TooltipOf(native_->Hwnd);
    if (!tips)
        return;
    SetTip(tips, native_->Hwnd, hint, native_->HasTip);
    // The pointer over a combo box rests on its edit field.
    COMBOBOXINFO combo{};
    combo.cbSize = sizeof(combo);
    if (GetComboBoxInfo(native_->Hwnd, &combo) && combo.hwndItem)
        SetTip(tips, combo.hwndItem, hint, native_->HasTip);
    native_->HasTip = true;
}

void TControl::SetFontSize(int points)
{
    SendMessageW(native_->Hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(FontOf(points)), TRUE);
}

// ---- TLabel

TLabel::TLabel(TComponent* owner, TWinControl* parent)
    : TControl(owner, parent, CreateNative(HwndOf(parent), L"STATIC", WS_VISIBLE | SS_LEFT | SS_NOPREFIX))
{}

AnsiString TLabel::Caption() const { return WindowText(native_->Hwnd); }

void TLabel::SetCaption(const AnsiString& caption)
{
    const std::wstring wide = WideFromCp1251(caption);
    SetWindowTextW(native_->Hwnd, wide.c_str());
    HDC dc = GetDC(native_->Hwnd);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(native_->Hwnd, WM_GETFONT, 0, 0)));
    RECT extent{0, 0, 0, 0};
    DrawTextW(dc, wide.empty() ? L" " : wide.c_str(), -1, &extent, DT_CALCRECT | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(native_->Hwnd, dc);
    SetWindowPos(native_->Hwnd, nullptr, 0, 0, caption.empty() ? 0 : extent.right, extent.bottom,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- TButton, TSpeedButton

TButton::TButton(TComponent* owner, TWinControl* parent)
    : TButton(owner, parent, CreateNative(HwndOf(parent), L"BUTTON", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON))
{}

TButton::TButton(TComponent* owner, TWinControl* parent, NativeControl* native) : TControl(owner, parent, native)
{
    native_->OnNotify = [this](UINT code) {
        if (code == BN_CLICKED || code == STN_DBLCLK)
            RaiseEvent(OnClick, this);
    };
}

AnsiString TButton::Caption() const { return WindowText(native_->Hwnd); }

void TButton::SetCaption(const AnsiString& caption)
{
    WriteWindowText(native_->Hwnd, caption);
    InvalidateRect(native_->Hwnd, nullptr, TRUE);
}

TSpeedButton::TSpeedButton(TComponent* owner, TWinControl* parent)
    : TButton(owner, parent, CreateNative(HwndOf(parent), L"STATIC", WS_VISIBLE | SS_OWNERDRAW | SS_NOTIFY))
{
    native_->OnDraw = [this](const DRAWITEMSTRUCT& item) { DrawSpeedButton(item, false); };
}

void TSpeedButton::SetRefreshGlyph()
{
    native_->OnDraw = [](const DRAWITEMSTRUCT& item) { DrawSpeedButton(item, true); };
    InvalidateRect(native_->Hwnd, nullptr, TRUE);
}

// ---- TEdit, TLabeledEdit

TEdit::TEdit(TComponent* owner, TWinControl* parent)
    : TControl(owner, parent,
               CreateNative(HwndOf(parent), L"EDIT", WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE))
{
    native_->OnNotify = [this](UINT code) {
        if (code == EN_CHANGE)
            RaiseEvent(OnChange, this);
    };
}

AnsiString TEdit::Text() const { return WindowText(native_->Hwnd); }

void TEdit::ShowText(const AnsiString& text) { WriteWindowText(native_->Hwnd, text); }

void TEdit::SetColors(unsigned background, unsigned text) { ::SetColors(native_, background, text); }

TLabeledEdit::TLabeledEdit(TComponent* owner, TWinControl* parent)
    : TEdit(owner, parent), EditLabel(new TLabel(this, parent))
{}

void TLabeledEdit::SetBounds(int left, int top, int width, int height)
{
    TEdit::SetBounds(left, top, width, height);
    TEXTMETRICW metrics{};
    HDC dc = GetDC(HwndOf(EditLabel));
    HGDIOBJ old = SelectObject(dc, FontOf(8));
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(HwndOf(EditLabel), dc);
    SetWindowPos(HwndOf(EditLabel), nullptr, Scaled(left), Scaled(top) - metrics.tmHeight - Scaled(3), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- TComboBox

TComboBox::TComboBox(TComponent* owner, TWinControl* parent)
    : TControl(owner, parent,
               CreateNative(HwndOf(parent), L"COMBOBOX",
                            WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL))
{
    native_->ListHeight = 160;
    native_->OnNotify = [this](UINT code) {
        if (code == CBN_SELCHANGE) {
            // The field shows the picked entry only after this notice: the handler reads it now.
            const LRESULT index = SendMessageW(native_->Hwnd, CB_GETCURSEL, 0, 0);
            if (index >= 0)
                WriteWindowText(native_->Hwnd, Item(static_cast<int>(index)));
            RaiseEvent(OnChange, this);
        } else if (code == CBN_EDITCHANGE) {
            RaiseEvent(OnChange, this);
        }
    };
}

void TComboBox::Clear()
{
    SendMessageW(native_->Hwnd, CB_RESETCONTENT, 0, 0);
    SetWindowTextW(native_->Hwnd, L"");
}

void TComboBox::AddItem(const AnsiString& item)
{
    SendMessageW(native_->Hwnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(WideFromCp1251(item).c_str()));
}

int TComboBox::ItemCount() const { return static_cast<int>(SendMessageW(native_->Hwnd, CB_GETCOUNT, 0, 0)); }

AnsiString TComboBox::Item(int index) const
{
    const LRESULT length = SendMessageW(native_->Hwnd, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length < 0)
        return {};
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    SendMessageW(native_->Hwnd, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    return Cp1251FromWide(text);
}

int TComboBox::SelectedIndex() const { return static_cast<int>(SendMessageW(native_->Hwnd, CB_GETCURSEL, 0, 0)); }

void TComboBox::SetItemIndex(int index) { SendMessageW(native_->Hwnd, CB_SETCURSEL, static_cast<WPARAM>(index), 0); }

AnsiString TComboBox::Text() const { return WindowText(native_->Hwnd); }

void TComboBox::SetBackground(unsigned rgb) { ::SetColors(native_, rgb, 0x000000); }

// ---- TCheckBox

TCheckBox::TCheckBox(TComponent* owner, TWinControl* parent)
    : TControl(owner, parent, CreateNative(HwndOf(parent), L"BUTTON", WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX))
{
    native_->OnNotify = [this](UINT code) {
        if (code == BN_CLICKED)
            RaiseEvent(OnClick, this);
    };
}

AnsiString TCheckBox::Caption() const { return WindowText(native_->Hwnd); }
void TCheckBox::SetCaption(const AnsiString& caption) { WriteWindowText(native_->Hwnd, caption); }
bool TCheckBox::Checked() const { return SendMessageW(native_->Hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED; }

void TCheckBox::ShowChecked(bool checked)
{
    SendMessageW(native_->Hwnd, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    RaiseEvent(OnClick, this);  // the system tells only of the operator's clicks
}

// ---- TMemo

TMemo::TMemo(TComponent* owner, TWinControl* parent)
    : TControl(owner, parent,
               CreateNative(HwndOf(parent), L"EDIT",
                            WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
                            WS_EX_CLIENTEDGE))
{
    SendMessageW(native_->Hwnd, EM_SETLIMITTEXT, 0, 0);
}

namespace {

// The last line is in view: the operator reads what comes, or nothing is scrolled off.
bool EndInView(HWND memo)
{
    SCROLLINFO bar{};
    bar.cbSize = sizeof bar;
    bar.fMask = SIF_POS | SIF_PAGE | SIF_RANGE;
    if (!GetScrollInfo(memo, SB_VERT, &bar))
        return true;
    return bar.nPos + static_cast<int>(bar.nPage) > bar.nMax;
}

}  // namespace

void TMemo::AppendOne(const AnsiString& line)
{
    HWND memo = native_->Hwnd;
    // New text is followed only while the end is in view: an operator who scrolled back to read
    // keeps his place and his selection while the device goes on talking.
    const bool follow = EndInView(memo);
    const auto top = static_cast<int>(SendMessageW(memo, EM_GETFIRSTVISIBLELINE, 0, 0));
    DWORD selStart = 0, selEnd = 0;
    SendMessageW(memo, EM_GETSEL, reinterpret_cast<WPARAM>(&selStart), reinterpret_cast<LPARAM>(&selEnd));
    // The edit scrolls to its caret while text goes in: the screen shows only where it ends up.
    // (Redrawing on again shows the window: a hidden one is left alone.)
    const bool still = !follow && (GetWindowLongW(memo, GWL_STYLE) & WS_VISIBLE) != 0;
    if (still)
        SendMessageW(memo, WM_SETREDRAW, FALSE, 0);
    int rowsGone = 0;
    DWORD charsGone = 0;
    if (lines_.size() == MaxLines) {
        // The oldest line goes with the line break after it. It holds what was put in for it,
        // which ends at a NUL byte, if any.
        charsGone = static_cast<DWORD>(wcslen(WideFromCp1251(lines_.front()).c_str()) + 2);
        const auto rows = static_cast<int>(SendMessageW(memo, EM_GETLINECOUNT, 0, 0));
        SendMessageW(memo, EM_SETSEL, 0, static_cast<LPARAM>(charsGone));
        SendMessageW(memo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
        rowsGone = rows - static_cast<int>(SendMessageW(memo, EM_GETLINECOUNT, 0, 0));  // a long line wraps
        lines_.pop_front();
    }
    lines_.push_back(line);
    const std::wstring text = WideFromCp1251(lines_.size() > 1 ? "\r\n" + line : line);
    const auto end = static_cast<WPARAM>(GetWindowTextLengthW(memo));
    SendMessageW(memo, EM_SETSEL, end, static_cast<LPARAM>(end));
    SendMessageW(memo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    if (follow) {
        SendMessageW(memo, EM_SCROLLCARET, 0, 0);
        return;
    }
    const auto kept = [&](DWORD at) { return static_cast<LPARAM>(at > charsGone ? at - charsGone : 0); };
    SendMessageW(memo, EM_SETSEL, static_cast<WPARAM>(kept(selStart)), kept(selEnd));
    const int wanted = std::max(top - rowsGone, 0);
    SendMessageW(memo, EM_LINESCROLL, 0, wanted - static_cast<int>(SendMessageW(memo, EM_GETFIRSTVISIBLELINE, 0, 0)));
    if (still) {
        SendMessageW(memo, WM_SETREDRAW, TRUE, 0);
        RedrawWindow(memo, nullptr, nullptr, RDW_ERASE | RDW_FRAME | RDW_INVALIDATE);
    }
}

void TMemo::Clear()
{
    lines_.clear();
    SetWindowTextW(native_->Hwnd, L"");
}

void TMemo::SetColors(unsigned background, unsigned text) { ::SetColors(native_, background, text); }
