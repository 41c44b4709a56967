// The window of the Win32 backend as Windows sees it: window styles, places, fonts, tabs, hints
// and the nested loop of a real message box.
#include <gtest/gtest.h>

#include "harness/TempDir.h"
#include "platform/vcl/win32/Native.h"
#include "platform/vcl/win32/WideText.h"
#include "platform/winapi/WinComm.h"
#include "platform/winapi/WinUser.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FormFixture.h"
#include "tests/support/MessageWindowScrollCases.h"

#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

RECT PlaceIn(HWND hwnd, HWND parent)
{
    RECT rect{};
    GetWindowRect(hwnd, &rect);
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

LOGFONTA FontOfWindow(HWND hwnd)
{
    LOGFONTA font{};
    GetObjectA(reinterpret_cast<HFONT>(SendMessageA(hwnd, WM_GETFONT, 0, 0)), sizeof(font), &font);
    return font;
}

std::wstring TextOnScreen(HWND hwnd)
{
    wchar_t text[512] = {};
    GetWindowTextW(hwnd, text, 512);
    return text;
}

// The screen's pixels an inch this run expects: 96 unless the run says otherwise.
int TestDpi()
{
    const char* dpi = std::getenv("NIVEX_TEST_DPI");
    return dpi ? std::atoi(dpi) : 96;
}

// A layout pixel on this screen: exact at 96, within a pixel of rounding above.
void ExpectScaled(LONG actual, int layout, const char* what)
{
    const double expected = layout * TestDpi() / 96.0;
    EXPECT_NEAR(actual, expected, TestDpi() == 96 ? 0.0 : 1.0) << what << " of layout " << layout;
}

// Windows-1251 Cyrillic and the number sign, and what the screen must show for them.
const std::string Cyrillic = " \xCF\xF0\xE8\xE2\xE5\xF2 \xB9";
const std::wstring CyrillicOnScreen = L" \x041F\x0440\x0438\x0432\x0435\x0442 \x2116";

}  // namespace

class Win32WindowTest : public FormFixture {};

TEST_F(Win32WindowTest, FixedWindowWithTitleClientSizeAndSystemMenuOnly)
{
    HWND window = HwndOf(form);
    char title[64] = {};
    GetWindowTextA(window, title, sizeof(title));
    EXPECT_STREQ(title, "Nivex Tool");
    HDC screen = GetDC(nullptr);
    ASSERT_EQ(GetDeviceCaps(screen, LOGPIXELSY), TestDpi()) << "the screen this run was set up for";
    ReleaseDC(nullptr, screen);
    RECT client{};
    GetClientRect(window, &client);
    ExpectScaled(client.right, 640, "width");
    EXPECT_NEAR(client.bottom, 457 * TestDpi() / 96.0, TestDpi() == 96 ? 0.0 : 0.5) << "height";
    const LONG style = GetWindowLongA(window, GWL_STYLE);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_FALSE(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME));
}

TEST_F(Win32WindowTest, ControlsSitWhereTheLayoutPutsThem)
{
    struct Place {
        const char* name;
        TControl* control;
        TControl* parent;
        RECT rect;
    };
    const Place places[] = {
        {"Open_port", form->Open_port, form, {8, 424, 91, 449}},
        {"lblPort", form->lblPort, form, {96, 424, 129, 445}},
        {"SpeedButton1", form->SpeedButton1, form, {496, 424, 519, 446}},
        {"Memo1", form->Memo1, form, {32, 8, 521, 161}},
        {"PageControl1", form->PageControl1, form, {32, 176, 625, 345}},
        {"ButClear", form->ButClear, form, {528, 136, 625, 161}},
        {"ButExit", form->ButExit, form, {528, 96, 625, 121}},
        {"Intrval_Lbl", form->Intrval_Lbl, form->ChNumSen_Sheet, {8, 72, 73, 93}},
        {"ChkBx_Gerk", form->ChkBx_Gerk, form->ChNumSen_Sheet, {8, 112, 346, 132}},
        {"ButChngPLLset", form->ButChngPLLset, form->ChNumSen_Sheet, {488, 56, 563, 81}},
        {"sLowPowChkBx", form->sLowPowChkBx, form->ChNumSen_Sheet, {200, 71, 329, 91}},
    };
    for (const auto& place : places) {
        SCOPED_TRACE(place.name);
        HWND hwnd = HwndOf(place.control);
        ASSERT_EQ(GetParent(hwnd), HwndOf(place.parent));
        const RECT rect = PlaceIn(hwnd, HwndOf(place.parent));
        ExpectScaled(rect.left, place.rect.left, "left");
        ExpectScaled(rect.top, place.rect.top, "top");
        ExpectScaled(rect.right, place.rect.right, "right");
        ExpectScaled(rect.bottom, place.rect.bottom, "bottom");
        EXPECT_EQ(place.control->Left(), place.rect.left) << "the toolkit reads back the layout's pixels";
        EXPECT_EQ(place.control->Width(), place.rect.right - place.rect.left);
    }
    const RECT list = PlaceIn(HwndOf(form->ListCOMPORTS), HwndOf(form));
    ExpectScaled(list.left, 136, "list left");
    ExpectScaled(list.top, 424, "list top");
    ExpectScaled(list.right, 497, "list right");
    const RECT label = PlaceIn(HwndOf(form->lblPort->EditLabel), HwndOf(form));
    EXPECT_LT(label.bottom, Scaled(424)) << "the label sits above its edit";
    EXPECT_FALSE(IsWindowVisible(HwndOf(form->ComboBoxNoSens)));
    EXPECT_FALSE(IsWindowEnabled(HwndOf(form->ComboBoxNoSens)));
}

TEST_F(Win32WindowTest, FormFontAndLargerCheckBoxes)
{
    for (TControl* control : {static_cast<TControl*>(form->Open_port), static_cast<TControl*>(form->Memo1)}) {
        const LOGFONTA font = FontOfWindow(HwndOf(control));
        EXPECT_STREQ(font.lfFaceName, "Microsoft Sans Serif");
        EXPECT_EQ(font.lfHeight, -MulDiv(8, TestDpi(), 72)) << "8 points: 11 pixels at 96 dpi";
    }
    for (TControl* check : {form->ChkBx_Gerk, form->sLowPowChkBx})
        EXPECT_EQ(FontOfWindow(HwndOf(check)).lfHeight, -MulDiv(10, TestDpi(), 72));
}

// Moved to a monitor of another scale, the window takes the place the system proposes, and every
// control its place and font at that scale; back on the first, all is as it was.
TEST_F(Win32WindowTest, MonitorOfAnotherScaleRescalesPlacesAndFonts)
{
    HWND window = HwndOf(form);
    const int first = TestDpi();
    const int other = first * 3 / 2;
    const auto moveTo = [&](int dpi, const RECT& proposed) {
        SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&proposed));
    };
    RECT outer{};
    GetWindowRect(window, &outer);
    const RECT bigger{outer.left, outer.top, outer.left + MulDiv(outer.right - outer.left, other, first),
                      outer.top + MulDiv(outer.bottom - outer.top, other, first)};
    const RECT button = PlaceIn(HwndOf(form->Open_port), window);
    const RECT check = PlaceIn(HwndOf(form->ChkBx_Gerk), HwndOf(form->ChNumSen_Sheet));

    moveTo(other, bigger);
    RECT now{};
    GetWindowRect(window, &now);
    // The proposed place, as far as the screen holds it.
    EXPECT_GT(now.right - now.left, outer.right - outer.left);
    // Within the rounding of two scalings.
    const RECT grown = PlaceIn(HwndOf(form->Open_port), window);
    EXPECT_NEAR(grown.left, 8.0 * other / 96, 2.0);
    EXPECT_NEAR(grown.top, 424.0 * other / 96, 2.0);
    EXPECT_NEAR(grown.right, 91.0 * other / 96, 2.0);
    EXPECT_NEAR(PlaceIn(HwndOf(form->ChkBx_Gerk), HwndOf(form->ChNumSen_Sheet)).right, 346.0 * other / 96, 2.0)
        << "a control on a tab sheet";
    EXPECT_EQ(form->Open_port->Left(), 8) << "the toolkit still reads the layout's pixels";
    EXPECT_EQ(FontOfWindow(HwndOf(form->Memo1)).lfHeight, -MulDiv(8, other, 72));
    EXPECT_EQ(FontOfWindow(HwndOf(form->ChkBx_Gerk)).lfHeight, -MulDiv(10, other, 72));

    moveTo(first, outer);
    const RECT back = PlaceIn(HwndOf(form->Open_port), window);
    EXPECT_EQ(back.left, button.left);
    EXPECT_EQ(back.top, button.top);
    EXPECT_EQ(back.right, button.right);
    EXPECT_EQ(PlaceIn(HwndOf(form->ChkBx_Gerk), HwndOf(form->ChNumSen_Sheet)).right, check.right);
    EXPECT_EQ(FontOfWindow(HwndOf(form->Memo1)).lfHeight, -MulDiv(8, first, 72));
    EXPECT_EQ(ScreenDpi(), first);
}

TEST_F(Win32WindowTest, FontIsTrueTypeWithAGlyphForEveryCharacterTheWindowShows)
{
    // The window's own texts, and every letter of the code page the device writes in.
    std::wstring shown = TextOnScreen(HwndOf(form));
    EnumChildWindows(
        HwndOf(form),
        [](HWND child, LPARAM all) -> BOOL {
            *reinterpret_cast<std::wstring*>(all) += TextOnScreen(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&shown));
    for (TComboBox* combo : {form->ListCOMPORTS, form->ComboBoxNoSens, form->CmbBx_Sel_sens})
        for (int i = 0; i < combo->ItemCount(); ++i)
            shown += WideFromCp1251(combo->Item(i));
    for (TTabSheet* sheet : {form->ChNumSen_Sheet, form->Ch_ID_Dev_Sheet, form->ChSWSheet, form->TabChPLL_SET})
        shown += WideFromCp1251(sheet->Caption()) + WideFromCp1251(sheet->Hint());
    for (TControl* control : {static_cast<TControl*>(form->Open_port), static_cast<TControl*>(form->ChkBx_Gerk),
                              static_cast<TControl*>(form->ListCOMPORTS), static_cast<TControl*>(form->iLedReady)})
        shown += WideFromCp1251(control->Hint());
    for (int byte = 0xC0; byte <= 0xFF; ++byte)
        shown += WideFromCp1251(std::string(1, static_cast<char>(byte)));
    shown += WideFromCp1251("\xA8\xB8\xB9");
    std::erase_if(shown, [](wchar_t c) { return c < L' '; });
    ASSERT_NE(shown.find(L'\x2116'), std::wstring::npos);

    HDC dc = GetDC(HwndOf(form));
    for (const bool bold : {false, true})
        for (const int points : {8, 10}) {
            SCOPED_TRACE(std::to_string(points) + (bold ? " points bold" : " points"));
            HGDIOBJ old = SelectObject(dc, FontOf(points, bold));
            TEXTMETRICW metrics{};
            GetTextMetricsW(dc, &metrics);
            EXPECT_TRUE(metrics.tmPitchAndFamily & TMPF_TRUETYPE) << "a bitmap face has one code page";
            std::vector<WORD> glyphs(shown.size());
            ASSERT_EQ(GetGlyphIndicesW(dc, shown.c_str(), static_cast<int>(shown.size()), glyphs.data(),
                                       GGI_MARK_NONEXISTING_GLYPHS),
                      shown.size());
            std::wstring missing;
            for (std::size_t i = 0; i < shown.size(); ++i)
                if (glyphs[i] == 0xFFFF && missing.find(shown[i]) == std::wstring::npos)
                    missing += shown[i];
            EXPECT_TRUE(missing.empty()) << "no glyph for " << Utf8FromWide(missing);
            SelectObject(dc, old);
        }
    ReleaseDC(HwndOf(form), dc);
}

TEST_F(Win32WindowTest, ReadOnlyMemoWrapsWithAVerticalScrollBar)
{
    const LONG style = GetWindowLongA(HwndOf(form->Memo1), GWL_STYLE);
    EXPECT_TRUE(style & ES_READONLY);
    EXPECT_TRUE(style & ES_MULTILINE);
    EXPECT_TRUE(style & WS_VSCROLL);
    EXPECT_FALSE(style & (WS_HSCROLL | ES_AUTOHSCROLL)) << "long lines wrap";
    form->Memo1->AddLine("one\r\ntwo");
    char text[32] = {};
    GetWindowTextA(HwndOf(form->Memo1), text, sizeof(text));
    EXPECT_STREQ(text, "one\r\ntwo");
}

// A device that never stops talking: the window keeps the last lines, the oldest go first.
TEST_F(Win32WindowTest, MemoKeepsTheLastTenThousandLines)
{
    constexpr int Added = static_cast<int>(TMemo::MaxLines) + 7;
    const std::string cyrillic = "\xcf\xf0\xe8\xe1\xee\xf0";  // "Прибор": a line past ASCII goes as whole
    std::wstring expected;
    for (int i = 0; i < Added; ++i) {
        const std::string line = std::to_string(i) + (i % 3 == 0 ? " " + cyrillic : "");
        form->Memo1->AddLine(line);
        if (i >= Added - static_cast<int>(TMemo::MaxLines))
            expected += (expected.empty() ? L"" : L"\r\n") + WideFromCp1251(line);
    }
    ASSERT_EQ(form->Memo1->LineCount(), static_cast<int>(TMemo::MaxLines));
    EXPECT_EQ(form->Memo1->Line(0), "7");
    HWND memo = HwndOf(form->Memo1);
    std::wstring shown(static_cast<std::size_t>(GetWindowTextLengthW(memo)) + 1, L'\0');
    shown.resize(static_cast<std::size_t>(GetWindowTextW(memo, shown.data(), static_cast<int>(shown.size()))));
    EXPECT_EQ(shown, expected);
}

// An operator who scrolls back to read keeps his place and his selection while the device goes
// on talking; at the end, the window follows what comes.
TEST_F(Win32WindowTest, MemoFollowsNewLinesOnlyWhileScrolledToTheEnd)
{
    HWND memo = HwndOf(form->Memo1);
    const auto topLine = [&] {
        const auto row = SendMessageW(memo, EM_GETFIRSTVISIBLELINE, 0, 0);
        wchar_t text[64] = {};
        text[0] = 63;  // EM_GETLINE reads the room from the buffer's first word
        const auto length = SendMessageW(memo, EM_GETLINE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(text));
        return std::wstring(text, static_cast<std::size_t>(length));
    };
    const auto selection = [&] {
        DWORD start = 0, end = 0;
        SendMessageW(memo, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
        return std::pair{start, end};
    };
    for (const auto& c : MessageWindowScrollCases) {
        // Filled unseen, as a window on the screen draws every line (seconds for thousands under
        // Wine); the new line comes while it shows.
        ShowWindow(HwndOf(form), SW_HIDE);
        form->Memo1->Clear();
        for (int i = 0; i < c.lines; ++i)
            form->Memo1->AddLine("line " + std::to_string(i));
        form->Show();
        SendMessageW(memo, WM_VSCROLL, c.scrolledTo < 0 ? SB_BOTTOM : SB_TOP, 0);
        SendMessageW(memo, EM_LINESCROLL, 0, std::max(c.scrolledTo, 0));
        ASSERT_EQ(SendMessageW(memo, EM_GETFIRSTVISIBLELINE, 0, 0) > 0, c.scrolledTo != 0)
            << c.what << ": more lines than the window shows";
        const std::wstring before = topLine();
        // The operator selects the top line's number ("line 5": the 5), counted from the start.
        const auto lineStart = static_cast<DWORD>(
            SendMessageW(memo, EM_LINEINDEX, static_cast<WPARAM>(SendMessageW(memo, EM_GETFIRSTVISIBLELINE, 0, 0)), 0));
        SendMessageW(memo, EM_SETSEL, lineStart + 5, static_cast<LPARAM>(lineStart + before.size()));
        form->Memo1->AddLine("new");
        RECT client{};
        GetClientRect(memo, &client);
        const auto last = SendMessageW(memo, EM_POSFROMCHAR, static_cast<WPARAM>(GetWindowTextLengthW(memo) - 1), 0);
        const bool lastInView = static_cast<short>(HIWORD(last)) >= 0 && static_cast<short>(HIWORD(last)) < client.bottom;
        if (c.scrolledTo < 0) {
            EXPECT_TRUE(lastInView) << c.what << ": the new line is in view";
            continue;
        }
        EXPECT_FALSE(lastInView) << c.what;
        EXPECT_EQ(topLine(), before) << c.what;
        const auto [start, end] = selection();
        const bool oldestGone = c.lines == static_cast<int>(TMemo::MaxLines);
        const DWORD shift = oldestGone ? 8 : 0;  // "line 0" and its line break
        EXPECT_EQ(start, lineStart + 5 - shift) << c.what;
        EXPECT_EQ(end, lineStart + before.size() - shift) << c.what;
    }
}

TEST_F(Win32WindowTest, OnlyTheFirstSheetHasATab)
{
    HWND tabs = HwndOf(form->PageControl1);
    ASSERT_EQ(SendMessageA(tabs, TCM_GETITEMCOUNT, 0, 0), 1);
    char caption[64] = {};
    TCITEMA item{};
    item.mask = TCIF_TEXT;
    item.pszText = caption;
    item.cchTextMax = sizeof(caption);
    SendMessageA(tabs, TCM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item));
    EXPECT_STREQ(caption, "Change current settings");
    form->Show();
    ASSERT_TRUE(IsWindowVisible(HwndOf(form)));
    EXPECT_TRUE(IsWindowVisible(HwndOf(form->ChNumSen_Sheet)));
    EXPECT_FALSE(GetWindowLongA(HwndOf(form->ChSWSheet), GWL_STYLE) & WS_VISIBLE);
}

TEST_F(Win32WindowTest, HintsAreTooltips)
{
    HWND tips = static_cast<HWND>(GetPropA(HwndOf(form), "NivexTips"));
    ASSERT_TRUE(tips);
    char text[256] = {};
    TOOLINFOA tool{};
    tool.cbSize = TTTOOLINFOA_V2_SIZE;
    tool.hwnd = HwndOf(form);
    tool.uId = reinterpret_cast<UINT_PTR>(HwndOf(form->Open_port));
    tool.lpszText = text;
    SendMessageA(tips, TTM_GETTEXTA, sizeof(text), reinterpret_cast<LPARAM>(&tool));
    EXPECT_STREQ(text, "Open the chosen COM port");
}

TEST_F(Win32WindowTest, TabKeyFollowsTheLayoutOrder)
{
    form->Show();
    HWND window = HwndOf(form);
    std::vector<HWND> order;
    HWND at = HwndOf(form->Open_port);
    for (int i = 0; i < 5; ++i) {
        order.push_back(at);
        at = GetNextDlgTabItem(window, at, FALSE);
    }
    const std::vector<HWND> expected{HwndOf(form->Open_port), HwndOf(form->lblPort), HwndOf(form->Memo1),
                                     HwndOf(form->ButClear), HwndOf(form->ButExit)};
    EXPECT_EQ(order, expected);
}

TEST_F(Win32WindowTest, TabAndShiftTabLeaveTheMessageWindowThroughTheMessageLoop)
{
    // The program's own loop, on a main window of its own application object.
    TApplication application;
    TForm1* main = nullptr;
    application.CreateForm(main);
    HWND window = HwndOf(main);
    HWND memo = HwndOf(main->Memo1);
    const auto pressTab = [&](bool shift) {
        BYTE keys[256] = {};
        GetKeyboardState(keys);
        keys[VK_SHIFT] = shift ? 0x80 : 0;
        SetKeyboardState(keys);
        SetFocus(memo);
        PostMessageW(memo, WM_KEYDOWN, VK_TAB, 0x000F0001);
        PostMessageW(memo, WM_KEYUP, VK_TAB, static_cast<LPARAM>(0xC00F0001u));
    };
    std::vector<HWND> focus;
    int step = 0;
    const auto started = std::chrono::steady_clock::now();
    TTimer driver(main);
    driver.SetInterval(30);
    driver.OnTimer = [&](TObject*) {
        if (step > 0 && step < 3)
            focus.push_back(GetFocus());
        if (step == 0 || step == 1)
            pressTab(step == 1);
        if (++step > 2 || std::chrono::steady_clock::now() - started > std::chrono::seconds(10)) {
            pressTab(false);  // the shift key up again
            PostMessageW(window, WM_CLOSE, 0, 0);
        }
    };
    driver.SetEnabled(true);
    application.Run();

    const std::vector<HWND> expected{HwndOf(main->ButClear), HwndOf(main->lblPort)};
    EXPECT_EQ(focus, expected) << "Memo1 " << memo;
}

TEST_F(Win32WindowTest, TimerTicksOnInsideTheBoxItsOwnHandlerShows)
{
    SetDialogHook(nullptr);  // the system's own box and its loop; an empty caption stays empty
    TTimer ticking(form);
    TTimer closer(form);
    int ticks = 0;
    int ticksWhileOpen = 0;
    bool open = false;
    ticking.SetInterval(20);
    ticking.OnTimer = [&](TObject*) {
        ++ticks;
        if (open)
            ++ticksWhileOpen;
        if (ticks == 1) {
            open = true;
            MessageBoxA(nullptr, "nested", "", MB_TASKMODAL | MB_ICONINFORMATION);
            open = false;
        }
    };
    // The fixture's clock stands still: the safety limit reads the real one.
    const auto started = std::chrono::steady_clock::now();
    closer.SetInterval(50);
    closer.OnTimer = [&](TObject*) {
        if (!open || (ticksWhileOpen < 5 && std::chrono::steady_clock::now() - started < std::chrono::seconds(5)))
            return;
        if (HWND box = FindWindowA("#32770", ""))
            PostMessageA(box, WM_COMMAND, IDOK, 0);
    };
    ticking.SetEnabled(true);
    closer.SetEnabled(true);
    RunLoopUntil([&] { return ticks >= 1 && !open; }, 10000);
    SetDialogHook(&dialogs);
    EXPECT_FALSE(open);
    EXPECT_GE(ticksWhileOpen, 5);
}

TEST_F(Win32WindowTest, NumberWithNoDeviceFailsThroughTheSystemsCreateFile)
{
    form->lblPort->SetText("9");  // nothing registered; the prefix maps no COM9
    form->Open_port->Click();
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{"Failed to open \\\\.\\COM9 port"});
    EXPECT_FALSE(Probe().IsPortOpen());
}

TEST_F(Win32WindowTest, TextsShowInUnicodeWhateverTheSystemsCodePage)
{
    // On a system of code page 1251 the A functions would show these right too.
    EXPECT_NE(GetACP(), 1251u);
    EXPECT_EQ(TextOnScreen(HwndOf(form->lblPort->EditLabel)), L"Port \x2116");
    EXPECT_EQ(form->lblPort->EditLabel->Caption(), "Port \xB9");

    form->SetCaption("Nivex Tool" + Cyrillic);
    form->Open_port->SetCaption("Open" + Cyrillic);
    form->ChkBx_Gerk->SetCaption("Reed" + Cyrillic);
    form->Intrval_Lbl->EditLabel->SetCaption("Interval" + Cyrillic);
    struct Shown {
        const char* name;
        HWND hwnd;
        std::wstring screen;
        AnsiString readBack;
    };
    const Shown shown[] = {
        {"form", HwndOf(form), L"Nivex Tool" + CyrillicOnScreen, form->Caption()},
        {"button", HwndOf(form->Open_port), L"Open" + CyrillicOnScreen, form->Open_port->Caption()},
        {"check box", HwndOf(form->ChkBx_Gerk), L"Reed" + CyrillicOnScreen, form->ChkBx_Gerk->Caption()},
        {"label", HwndOf(form->Intrval_Lbl->EditLabel), L"Interval" + CyrillicOnScreen,
         form->Intrval_Lbl->EditLabel->Caption()},
    };
    for (const auto& each : shown) {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(TextOnScreen(each.hwnd), each.screen);
        EXPECT_EQ(each.readBack, Cp1251FromWide(each.screen));
    }

    form->ListCOMPORTS->AddItem("COM3" + Cyrillic);
    const int last = form->ListCOMPORTS->ItemCount() - 1;
    EXPECT_EQ(form->ListCOMPORTS->Item(last), "COM3" + Cyrillic);
    wchar_t item[64] = {};
    SendMessageW(HwndOf(form->ListCOMPORTS), CB_GETLBTEXT, static_cast<WPARAM>(last), reinterpret_cast<LPARAM>(item));
    EXPECT_EQ(std::wstring(item), L"COM3" + CyrillicOnScreen);

    form->ChNumSen_Sheet->SetCaption("Sheet" + Cyrillic);
    wchar_t tab[64] = {};
    TCITEMW tabItem{};
    tabItem.mask = TCIF_TEXT;
    tabItem.pszText = tab;
    tabItem.cchTextMax = 64;
    SendMessageW(HwndOf(form->PageControl1), TCM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tabItem));
    EXPECT_EQ(std::wstring(tab), L"Sheet" + CyrillicOnScreen);

    form->Open_port->SetHint("Hint" + Cyrillic);
    wchar_t tip[64] = {};
    TOOLINFOW tool{};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.hwnd = HwndOf(form);
    tool.uId = reinterpret_cast<UINT_PTR>(HwndOf(form->Open_port));
    tool.lpszText = tip;
    SendMessageW(static_cast<HWND>(GetPropW(HwndOf(form), L"NivexTips")), TTM_GETTEXTW, 64,
                 reinterpret_cast<LPARAM>(&tool));
    EXPECT_EQ(std::wstring(tip), L"Hint" + CyrillicOnScreen);
}

TEST_F(Win32WindowTest, DeviceTextInCyrillicReachesTheMessageWindowAsUnicode)
{
    OpenPort();
    Reply('b', RawTextPayload("Boot v2.1" + Cyrillic));
    EXPECT_EQ(TextOnScreen(HwndOf(form->Memo1)), L"Boot v2.1" + CyrillicOnScreen);
}

TEST_F(Win32WindowTest, SystemsMessageBoxShowsItsTextsInUnicodeAndGivesItsAnswer)
{
    SetDialogHook(nullptr);  // the system's own box, reached through the tool's MessageBoxA
    TTimer closer(form);
    std::wstring texts;
    bool seen = false;
    int ticks = 0;
    closer.SetInterval(30);
    closer.OnTimer = [&](TObject*) {
        HWND box = FindWindowW(L"#32770", (L"Port" + CyrillicOnScreen).c_str());
        if (!box && ++ticks > 300)
            box = FindWindowW(L"#32770", nullptr);  // a box of another caption: close it and fail
        if (!box || seen)
            return;
        seen = true;
        texts = TextOnScreen(box) + L"|";
        EnumChildWindows(
            box,
            [](HWND child, LPARAM all) -> BOOL {
                *reinterpret_cast<std::wstring*>(all) += TextOnScreen(child) + L"|";
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&texts));
        PostMessageW(box, WM_COMMAND, IDNO, 0);
    };
    closer.SetEnabled(true);
    const int answer = MessageBoxA(nullptr, ("Text" + Cyrillic).c_str(), ("Port" + Cyrillic).c_str(),
                                   MB_YESNO | MB_TASKMODAL | MB_ICONQUESTION);
    SetDialogHook(&dialogs);
    EXPECT_TRUE(seen);
    EXPECT_EQ(answer, IDNO);
    EXPECT_EQ(texts.rfind(L"Port" + CyrillicOnScreen + L"|", 0), 0u) << "caption " << Utf8FromWide(texts);
    EXPECT_NE(texts.find(L"|Text" + CyrillicOnScreen + L"|"), std::wstring::npos) << "text";
}

TEST_F(Win32WindowTest, ImageFileOpensByItsOwnNameAndShowsInTheCodePage)
{
    TempDir dir;
    const std::wstring name = (dir.Path / L"caf\x00E9 \x6771\x4EAC.bin").wstring();
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const std::vector<char> image(200, '\x5A');
    DWORD written = 0;
    WriteFile(file, image.data(), static_cast<DWORD>(image.size()), &written, nullptr);
    CloseHandle(file);
    ASSERT_EQ(written, image.size());

    const std::string chosen = Utf8FromWide(name);
    dialogs.ChosenFiles.push_back(chosen);
    form->Find_New_SW->Click();
    EXPECT_TRUE(dialogs.Boxes.empty()) << dialogs.Texts()[0];
    EXPECT_EQ(Probe().BinFileName(), chosen);
    EXPECT_EQ(Probe().BinSize(), 200u);
    const std::wstring shown = TextOnScreen(HwndOf(form->EditPathBin));
    EXPECT_EQ(shown, (dir.Path / L"caf? ??.bin").wstring());
    EXPECT_EQ(form->EditPathBin->Text(), Cp1251FromWide(shown));
}
