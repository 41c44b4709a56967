#include "platform/vcl/ComCtrls.h"

#include "platform/vcl/win32/Native.h"

#include <commctrl.h>

namespace {

RECT SheetArea(HWND tabs);

// The page control's tabs are the sheets whose tab is visible, in the order of the sheets; the
// sheets fill the area below the tabs.
void RebuildTabs(const TPageControl* pageControl, TTabSheet* active)
{
    HWND tabs = HwndOf(pageControl);
    SendMessageW(tabs, TCM_DELETEALLITEMS, 0, 0);
    int index = 0;
    for (TTabSheet* sheet : pageControl->Sheets()) {
        if (!sheet->TabVisible())
            continue;
        std::wstring caption = WideFromCp1251(sheet->Caption());
        TCITEMW item{};
        item.mask = TCIF_TEXT | TCIF_PARAM;
        item.pszText = caption.data();
        item.lParam = reinterpret_cast<LPARAM>(sheet);
        SendMessageW(tabs, TCM_INSERTITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
        if (sheet == active)
            SendMessageW(tabs, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
        ++index;
    }
    const RECT area = SheetArea(tabs);
    for (TTabSheet* sheet : pageControl->Sheets())
        MoveWindow(HwndOf(sheet), area.left, area.top, area.right - area.left, area.bottom - area.top, TRUE);
}

// The sheet's place: the page control's area below its tabs.
RECT SheetArea(HWND tabs)
{
    RECT area{};
    GetClientRect(tabs, &area);
    SendMessageW(tabs, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
    return area;
}

}  // namespace

// ---- TPageControl, TTabSheet

TPageControl::TPageControl(TComponent* owner, TWinControl* parent)
    : TWinControl(
          owner, parent,
          CreateNative(HwndOf(parent), WC_TABCONTROLW, WS_VISIBLE | WS_TABSTOP | WS_CLIPSIBLINGS, WS_EX_CONTROLPARENT))
{
    native_->OnNotify = [this](UINT code) {
        if (code != static_cast<UINT>(TCN_SELCHANGE))
            return;
        const auto index = static_cast<int>(SendMessageW(native_->Hwnd, TCM_GETCURSEL, 0, 0));
        TCITEMW item{};
        item.mask = TCIF_PARAM;
        if (SendMessageW(native_->Hwnd, TCM_GETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)))
            SetActivePage(reinterpret_cast<TTabSheet*>(item.lParam));
    };
}

void TPageControl::SetActivePage(TTabSheet* sheet)
{
    native_->Active = sheet;
    for (TTabSheet* each : sheets_)
        ShowWindow(HwndOf(each), each == sheet ? SW_SHOWNA : SW_HIDE);
    RebuildTabs(this, sheet);
}

TTabSheet* TPageControl::ActivePage() const { return native_->Active; }

TTabSheet::TTabSheet(TComponent* owner, TPageControl* pageControl)
    : TWinControl(owner, nullptr, CreateNative(HwndOf(pageControl), HostClass, WS_CLIPSIBLINGS, WS_EX_CONTROLPARENT)),
      pageControl_(pageControl)
{
    pageControl_->sheets_.push_back(this);
    RebuildTabs(pageControl_, pageControl_->ActivePage());
}

void TTabSheet::SetCaption(const AnsiString& caption)
{
    caption_ = caption;
    RebuildTabs(pageControl_, pageControl_->ActivePage());
}

bool TTabSheet::TabVisible() const { return native_->TabVisible; }

void TTabSheet::SetTabVisible(bool visible)
{
    native_->TabVisible = visible;
    RebuildTabs(pageControl_, pageControl_->ActivePage());
}

void TTabSheet::SetEnabled(bool enabled) { TWinControl::SetEnabled(enabled); }

// ---- TProgressBar, TSplitter

TProgressBar::TProgressBar(TComponent* owner, TWinControl* parent)
    : TControl(owner, parent, CreateNative(HwndOf(parent), PROGRESS_CLASSW, WS_VISIBLE | PBS_SMOOTH))
{
    SendMessageW(native_->Hwnd, PBM_SETRANGE32, 0, 100);
}

void TProgressBar::ShowPosition(int percent)
{
    SendMessageW(native_->Hwnd, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
}

TSplitter::TSplitter(TComponent* owner, TWinControl* parent)
    : TControl(owner, parent, CreateNative(HwndOf(parent), L"STATIC", WS_VISIBLE | SS_ETCHEDHORZ))
{}

// ---- TiLedRectangle

TiLedRectangle::TiLedRectangle(TComponent* owner, TWinControl* parent)
    : TControl(owner, parent, CreateNative(HwndOf(parent), L"STATIC", WS_VISIBLE | SS_OWNERDRAW | SS_NOTIFY))
{
    native_->OnDraw = [this](const DRAWITEMSTRUCT& item) {
        const auto bgr = [](unsigned rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); };
        RECT face = item.rcItem;
        HBRUSH fill = CreateSolidBrush(bgr(Color()));
        FillRect(item.hDC, &face, fill);
        DeleteObject(fill);
        HBRUSH edge = CreateSolidBrush(RGB(0x20, 0x20, 0x20));
        FrameRect(item.hDC, &face, edge);
        DeleteObject(edge);
        SetBkMode(item.hDC, TRANSPARENT);
        SetTextColor(item.hDC, bgr(LabelColor()));
        HGDIOBJ old = SelectObject(item.hDC, FontOf(8, true));
        DrawTextW(item.hDC, WideFromCp1251(caption_).c_str(), -1, &face,
                  DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        SelectObject(item.hDC, old);
    };
}

void TiLedRectangle::Repaint() { InvalidateRect(native_->Hwnd, nullptr, FALSE); }
