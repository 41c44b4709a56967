// The main window as it stands after start-up.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QWidget>
#include <functional>
#include <string>

#include "app/EntryPoint.h"
#include "app/WindowPlacement.h"
#include "platform/vcl/qt/Cp1251.h"
#include "platform/vcl/qt/NativeControl.h"
#include "platform/winapi/WinUser.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FormFixture.h"
#include "tests/support/MessageWindowScrollCases.h"

using WindowTest = FormFixture;

namespace {

struct ControlRow {
    const char* name;
    std::function<TControl*(TForm1&)> control;
    std::function<TWinControl*(TForm1&)> parent;  // nullptr: the window
    int left, top, width, height;                 // width -1: follows the text
    std::string caption;                          // caption, or the label of a labeled edit
    std::string text;                             // text of an edit
    std::string hint;
    bool visible;
    bool enabled;
};

#define CONTROL(name) #name, [](TForm1 & f) -> TControl* { return f.name; }
#define ON(sheet) [](TForm1& f) -> TWinControl* { return f.sheet; }
#define WINDOW [](TForm1&) -> TWinControl* { return nullptr; }

const std::vector<ControlRow>& Rows()
{
    static const std::vector<ControlRow> rows = {
        {CONTROL(LabelPrgrsBar), WINDOW, 347, 360, -1, -1, "", "", "", false, true},
        {CONTROL(SpeedButton1), WINDOW, 496, 424, 23, 22, "", "", "Search of existing COM ports on computer", true,
         true},
        {CONTROL(Open_port), WINDOW, 8, 424, 83, 25, "Open port", "", "Open the chosen COM port", true, true},
        {CONTROL(lblPort), WINDOW, 96, 424, 33, 21, "Port \xB9", "", "Selected num COM port", true, true},
        {CONTROL(Memo1), WINDOW, 32, 8, 489, 153, "", "", "", true, true},
        {CONTROL(PageControl1), WINDOW, 32, 176, 593, 169, "", "", "", true, true},
        {CONTROL(ComboBoxNoSens), ON(ChNumSen_Sheet), 8, 24, 185, 21, "", "Num 1, f = 69800 - 70200",
         "Select number of code sensor", false, false},
        {CONTROL(Intrval_Lbl), ON(ChNumSen_Sheet), 8, 72, 65, 21, "Interval sending, min", "1",
         "Sleep time between sending (1-10 min)", true, true},
        {CONTROL(ChkBx_Gerk), ON(ChNumSen_Sheet), 8, 112, 338, 20, "Pulling rod - immediately sent a signal \"FULL\" ",
         "",
         "If checked - by pulling rod - immediately sent a signal \"FULL\", even if timeout is'nt finished,\n else - "
         "signal \"FULL\" will be sent when a timeout is over",
         true, true},
        {CONTROL(ButChngPLLset), ON(ChNumSen_Sheet), 488, 56, 75, 25, "Do it", "", "Send command to change parameters",
         true, true},
        {CONTROL(sLowPowChkBx), ON(ChNumSen_Sheet), 200, 71, 129, 20, "Low power signal", "",
         "If checked - low power signal (to save battery power) ", true, true},
        {CONTROL(Lbl_ID_dev), ON(Ch_ID_Dev_Sheet), 16, 56, 65, 21, "New ID device", "", "", true, true},
        {CONTROL(ButCh_ID_dev), ON(Ch_ID_Dev_Sheet), 96, 56, 75, 25, "CHANGE ID", "", "", true, true},
        {CONTROL(Find_New_SW), ON(ChSWSheet), 552, 72, 23, 22, "...", "", "Choose uploaded file *.bin", true, true},
        {CONTROL(Label1), ON(ChSWSheet), 8, 48, -1, -1, "Uploaded file, *.bin", "", "", true, true},
        {CONTROL(EditPathBin), ON(ChSWSheet), 8, 72, 545, 21, "", "", "Path to uploaded file", true, true},
        {CONTROL(ButChangeSW), ON(ChSWSheet), 488, 112, 75, 25, "Upload", "", "Upload new hardware to NIVEX", true,
         true},
        {CONTROL(Label2), ON(TabChPLL_SET), 8, 8, -1, -1, "Num sens", "", "", true, true},
        {CONTROL(Splitter1), ON(TabChPLL_SET), 0, 96, 569, 9, "", "", "", true, true},
        {CONTROL(CmbBx_Sel_sens), ON(TabChPLL_SET), 8, 24, 57, 21, "", "Num 1", "", true, true},
        {CONTROL(Lbl_PLLM), ON(TabChPLL_SET), 8, 64, 49, 21, "PLLM", "", "", true, true},
        {CONTROL(Lbl_PLLN), ON(TabChPLL_SET), 72, 64, 49, 21, "PLLN", "", "", true, true},
        {CONTROL(Lbl_PLLP), ON(TabChPLL_SET), 128, 64, 49, 21, "PLLP", "", "", true, true},
        {CONTROL(Lbl_AHB_Psc), ON(TabChPLL_SET), 184, 64, 49, 21, "AHB psc", "", "", true, true},
        {CONTROL(Lbl_HCLK), ON(TabChPLL_SET), 240, 64, 73, 21, "HCLK", "", "", true, true},
        {CONTROL(Lbl_APB1_Psc), ON(TabChPLL_SET), 320, 64, 49, 21, "APB1 Psc", "", "", true, true},
        {CONTROL(Lbl_Smpl), ON(TabChPLL_SET), 376, 64, 49, 21, "Smpl", "", "", true, true},
        {CONTROL(Lbl_Full), ON(TabChPLL_SET), 432, 64, 49, 21, "Full", "", "", true, true},
        {CONTROL(ButFill), ON(TabChPLL_SET), 486, 16, 75, 25, "Read", "", "", true, true},
        {CONTROL(ButChngFREQ), ON(TabChPLL_SET), 488, 64, 75, 25, "CHANGE", "", "", true, true},
        {CONTROL(lblParam1), ON(TabChPLL_SET), 8, 128, 65, 21, "PARAM 1", "0", "", true, true},
        {CONTROL(lblParam2), ON(TabChPLL_SET), 80, 128, 65, 21, "PARAM 2", "0", "", true, true},
        {CONTROL(lblParam3), ON(TabChPLL_SET), 152, 128, 65, 21, "PARAM 3", "0", "", true, true},
        {CONTROL(lblParam4), ON(TabChPLL_SET), 224, 128, 65, 21, "PARAM 4", "0", "", true, true},
        {CONTROL(lblParam5), ON(TabChPLL_SET), 296, 128, 65, 21, "PARAM 5", "0", "", true, true},
        {CONTROL(lblParam6), ON(TabChPLL_SET), 368, 128, 65, 21, "PARAM 6", "0", "", true, true},
        {CONTROL(ButCHEXTPARAM), ON(TabChPLL_SET), 440, 120, 121, 33, "CHANGE EXT PARAM", "", "", true, true},
        {CONTROL(ButClear), WINDOW, 528, 136, 97, 25, "Clear", "", "Clear message window", true, true},
        {CONTROL(But_Test), WINDOW, 552, 424, 75, 25, "Test line", "",
         "Test traffic throw COM port in half-duplex mode", false, false},
        {CONTROL(ProgressBar1), WINDOW, 40, 384, 569, 17, "", "", "", false, true},
        {CONTROL(iLedReady), WINDOW, 528, 16, 97, -1, "BOOT READY", "", "Indicator ready to bootload", true, true},
        {CONTROL(ButExit), WINDOW, 528, 96, 97, 25, "Exit to main appl", "",
         "Send command to exit from Bootloader and run main application", true, true},
        {CONTROL(ListCOMPORTS), WINDOW, 136, 424, 361, 21, "", "", "Decide existing COM ports", true, true},
        {CONTROL(ChckBxHrdCtrl), WINDOW, 8, 360, 257, 17, "Half duplex Hard control", "", "", false, false},
    };
    return rows;
}

std::string CaptionOf(TControl* control)
{
    if (auto* edit = dynamic_cast<TLabeledEdit*>(control))
        return edit->EditLabel->Caption();
    if (auto* button = dynamic_cast<TButton*>(control))
        return button->Caption();
    if (auto* check = dynamic_cast<TCheckBox*>(control))
        return check->Caption();
    if (auto* label = dynamic_cast<TLabel*>(control))
        return label->Caption();
    if (auto* led = dynamic_cast<TiLedRectangle*>(control))
        return led->Caption();
    return "";
}

std::string TextOf(TControl* control)
{
    if (auto* edit = dynamic_cast<TEdit*>(control))
        return edit->Text();
    if (auto* combo = dynamic_cast<TComboBox*>(control))
        return combo->Text();
    return "";
}

}  // namespace

TEST_F(WindowTest, EveryControlHasItsPlaceTextsHintAndState)
{
    for (const ControlRow& row : Rows()) {
        SCOPED_TRACE(row.name);
        TControl* control = row.control(*form);
        ASSERT_NE(control, nullptr);
        TWinControl* parent = row.parent(*form);
        QWidget* expectedParent = parent ? WidgetOf(parent) : WidgetOf(form);
        EXPECT_EQ(WidgetOf(control)->parentWidget(), expectedParent);
        EXPECT_EQ(control->Left(), row.left);
        EXPECT_EQ(control->Top(), row.top);
        if (row.width >= 0) {
            EXPECT_EQ(control->Width(), row.width);
        }
        if (row.height >= 0) {
            EXPECT_EQ(control->Height(), row.height);
        }
        EXPECT_EQ(CaptionOf(control), row.caption);
        EXPECT_EQ(TextOf(control), row.text);
        EXPECT_EQ(control->Hint(), row.hint);
        EXPECT_EQ(control->Visible(), row.visible);
        EXPECT_EQ(control->Enabled(), row.enabled);
    }
}

TEST_F(WindowTest, OnlyTheFirstSheetShows)
{
    EXPECT_EQ(form->PageControl1->ActivePage(), form->ChNumSen_Sheet);
    EXPECT_EQ(form->PageControl1->VisibleTabCount(), 1);
    EXPECT_EQ(form->ChNumSen_Sheet->Caption(), "Change current settings");
    EXPECT_TRUE(form->ChNumSen_Sheet->TabVisible());
    for (TTabSheet* hidden : {form->Ch_ID_Dev_Sheet, form->ChSWSheet, form->TabChPLL_SET}) {
        EXPECT_FALSE(hidden->TabVisible());
        EXPECT_FALSE(hidden->Enabled());
    }
    EXPECT_EQ(form->Ch_ID_Dev_Sheet->Caption(), "SERVISE FUNC");
    EXPECT_EQ(form->ChSWSheet->Caption(), "Change HW");
    EXPECT_EQ(form->ChSWSheet->Hint(), "Change hardware of NIVEX");
    EXPECT_EQ(form->TabChPLL_SET->Caption(), "CHANGE PLL SETT");
}

TEST_F(WindowTest, FixedSizeWindowWithTitleAndCloseBoxOnly)
{
    QWidget* window = WidgetOf(form);
    EXPECT_EQ(form->Caption(), "Nivex Tool");
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Nivex Tool"));
    EXPECT_EQ(window->minimumSize(), QSize(640, 457));
    EXPECT_EQ(window->maximumSize(), QSize(640, 457));
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(window->windowIcon().isNull());
}

TEST_F(WindowTest, WindowIsCentredOnTheScreen)
{
    const WindowOrigin origin =
        CentredOrigin(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), form->Width(), form->Height());
    EXPECT_EQ(WidgetOf(form)->x(), origin.Left);
    EXPECT_EQ(WidgetOf(form)->y(), origin.Top);
}

TEST_F(WindowTest, IndicatorColoursAndFonts)
{
    EXPECT_FALSE(form->iLedReady->Active());
    EXPECT_EQ(form->iLedReady->Color(), 0x002F33u);
    EXPECT_EQ(form->iLedReady->LabelColor(), 0x004848u);
    form->iLedReady->SetActive(true);
    EXPECT_EQ(form->iLedReady->Color(), 0x005153u);
    EXPECT_EQ(form->iLedReady->LabelColor(), 0x00FFFFu);

    const auto base = [](TControl* c) { return WidgetOf(c)->palette().color(QPalette::Base).rgb() & 0xFFFFFFu; };
    EXPECT_EQ(base(form->Memo1), 0xF5F5F5u);
    EXPECT_EQ(base(form->ListCOMPORTS), 0xF5F5F5u);
    EXPECT_EQ(base(form->ComboBoxNoSens), 0xF5F5F5u);
    EXPECT_EQ(base(form->EditPathBin), 0xFFFFFFu);
    EXPECT_EQ(WidgetOf(form->ChkBx_Gerk)->font().pointSize(), 10);
    EXPECT_EQ(WidgetOf(form->sLowPowChkBx)->font().pointSize(), 10);
    EXPECT_EQ(WidgetOf(form->Open_port)->font().pointSize(), 8);
}

TEST_F(WindowTest, NoCaptionIsClipped)
{
    for (TControl* control : std::initializer_list<TControl*>{
             form->Open_port, form->ButClear, form->ButExit, form->ButChngPLLset, form->But_Test, form->ButChangeSW,
             form->ButCh_ID_dev, form->ButFill, form->ButChngFREQ, form->ButCHEXTPARAM}) {
        auto* button = static_cast<QAbstractButton*>(WidgetOf(control));
        EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()) + 6, button->width())
            << button->text().toStdString();
    }
    for (TCheckBox* check : {form->ChkBx_Gerk, form->sLowPowChkBx, form->ChckBxHrdCtrl}) {
        auto* box = static_cast<QCheckBox*>(WidgetOf(check));
        EXPECT_LE(box->sizeHint().width(), box->width()) << box->text().toStdString();
    }
}

TEST_F(WindowTest, TimersAndDialogAsLaidOut)
{
    EXPECT_EQ(form->Timer1->Interval(), 2u);
    EXPECT_EQ(form->Timer2->Interval(), 360u);
    EXPECT_EQ(form->Timer3->Interval(), 500u);
    EXPECT_FALSE(form->Timer1->Enabled());
    EXPECT_FALSE(form->Timer2->Enabled());
    EXPECT_FALSE(form->Timer3->Enabled());
    EXPECT_EQ(form->OpenDialog1->Filter, "SoftWare Torvel, *.bin|*.bin|All|*.*");
    EXPECT_TRUE(form->ChckBxHrdCtrl->Checked());
    EXPECT_EQ(form->Memo1->LineCount(), 0);
    EXPECT_EQ(form->ProgressBar1->Position(), 51);
}

TEST_F(WindowTest, StateStartsAsConstructionLeavesIt)
{
    auto p = Probe();
    EXPECT_EQ(p.ReadThreshold(), 1u);
    EXPECT_EQ(p.UploadPending(), 0xFF);
    EXPECT_EQ(p.TxFrame().Bytes[0], 0x2A);
    for (std::size_t i = 1; i < CommandFrameSize; ++i)
        ASSERT_EQ(p.TxFrame().Bytes[i], 0) << i;
    EXPECT_EQ(p.ReplyHead(), ReplyHeadText);
    EXPECT_EQ(p.BinFileName(), "");
    EXPECT_EQ(p.BinLoaded(), 0);
    EXPECT_EQ(p.EchoDrain(), 0);
    EXPECT_EQ(p.hCom(), nullptr);
    EXPECT_EQ(p.ErrCount(), 0);
    EXPECT_EQ(p.pReply(), nullptr);
    EXPECT_FALSE(p.IsPortOpen());
    EXPECT_EQ(p.PortList().Count, 0);
    EXPECT_EQ(form->ListCOMPORTS->ItemCount(), 0);
    EXPECT_EQ(form->ListCOMPORTS->ItemIndex(), -1);
    EXPECT_EQ(form->lblPort->Text(), "");
}

TEST_F(WindowTest, TabOrderOfWindowAndFirstSheet)
{
    const auto chainOrder = [](const std::vector<TControl*>& controls) {
        // Positions of each control's widget along the focus chain from the first one.
        std::vector<int> positions;
        for (TControl* control : controls) {
            int step = 0;
            QWidget* w = WidgetOf(controls.front());
            while (w != WidgetOf(control) && step < 500) {
                w = w->nextInFocusChain();
                ++step;
            }
            positions.push_back(step);
        }
        return positions;
    };
    for (const auto& order : {std::vector<TControl*>{form->PageControl1, form->Open_port, form->lblPort, form->Memo1,
                                                     form->ButClear, form->But_Test, form->ProgressBar1, form->ButExit,
                                                     form->ListCOMPORTS, form->ChckBxHrdCtrl},
                              std::vector<TControl*>{form->ComboBoxNoSens, form->Intrval_Lbl, form->ChkBx_Gerk,
                                                     form->ButChngPLLset, form->sLowPowChkBx}}) {
        const auto positions = chainOrder(order);
        for (std::size_t i = 1; i < positions.size(); ++i)
            EXPECT_LT(positions[i - 1], positions[i]) << "control " << i;
        EXPECT_LT(positions.back(), 500);
    }
}

TEST_F(WindowTest, SpeedButtonNeverTakesTheFocus)
{
    QWidget* window = WidgetOf(form);
    window->show();
    window->activateWindow();
    RunLoopUntil([&] { return QApplication::activeWindow() == window && QApplication::focusWidget(); }, 3000);
    ASSERT_EQ(QApplication::activeWindow(), window);

    QWidget* speedButton = WidgetOf(form->SpeedButton1);
    for (int press = 0; press < 40; ++press) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        ASSERT_NE(focus, speedButton) << "after " << press << " Tab presses";
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(focus, &tab);
    }
}

TEST_F(WindowTest, MessageWindowWrapsLongLinesAndListsTheLinesItShows)
{
    WidgetOf(form)->show();
    const std::string longLine = "Boot " + std::string(57, 'W');  // a full device text
    const struct {
        std::string added;
        std::vector<std::string> lines;
    } cases[] = {
        {"plain", {"plain"}},         {"one\r\ntwo", {"one", "two"}}, {"one\rtwo", {"one", "two"}},
        {"one\ntwo", {"one", "two"}}, {"a\n\rb", {"a", "", "b"}},     {"ends\r\n", {"ends", ""}},
        {longLine, {longLine}},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        form->Memo1->AddLine(c.added);
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    }
    RunEventLoopOnce();

    auto* text = static_cast<QPlainTextEdit*>(WidgetOf(form->Memo1));
    std::vector<std::string> listed, shown;
    for (int i = 0; i < form->Memo1->LineCount(); ++i)
        listed.push_back(form->Memo1->Line(i));
    for (QTextBlock block = text->document()->firstBlock(); block.isValid(); block = block.next())
        shown.push_back(ToCp1251(block.text()));
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(shown, expected);

    const QTextBlock last = text->document()->lastBlock();
    ASSERT_NE(last.layout(), nullptr);
    EXPECT_GT(last.layout()->lineCount(), 1) << "the long line wraps";
    for (int row = 0; row < last.layout()->lineCount(); ++row)
        EXPECT_LE(last.layout()->lineAt(row).naturalTextWidth(), text->viewport()->width());
    EXPECT_FALSE(text->horizontalScrollBar()->isVisible());
    EXPECT_TRUE(text->verticalScrollBar()->isVisible());
}

// A device that never stops talking: the window keeps the last lines, the oldest go first.
TEST_F(WindowTest, MessageWindowKeepsTheLastTenThousandLines)
{
    constexpr int Added = static_cast<int>(TMemo::MaxLines) + 7;
    for (int i = 0; i < Added; i += 2)
        form->Memo1->AddLine(std::to_string(i) + (i + 1 < Added ? "\r\n" + std::to_string(i + 1) : ""));
    const int kept = static_cast<int>(TMemo::MaxLines);
    ASSERT_EQ(form->Memo1->LineCount(), kept);
    EXPECT_EQ(form->Memo1->Line(0), std::to_string(Added - kept));
    EXPECT_EQ(form->Memo1->Line(kept - 1), std::to_string(Added - 1));
    auto* text = static_cast<QPlainTextEdit*>(WidgetOf(form->Memo1));
    EXPECT_EQ(text->document()->blockCount(), kept);
    EXPECT_EQ(ToCp1251(text->document()->firstBlock().text()), std::to_string(Added - kept));
    EXPECT_EQ(ToCp1251(text->document()->lastBlock().text()), std::to_string(Added - 1));
}

// An operator who scrolls back to read keeps his place while the device goes on talking; at the
// end, the window follows what comes.
TEST_F(WindowTest, MessageWindowFollowsNewLinesOnlyWhileScrolledToTheEnd)
{
    WidgetOf(form)->show();
    auto* text = static_cast<QPlainTextEdit*>(WidgetOf(form->Memo1));
    QScrollBar* bar = text->verticalScrollBar();
    const auto topLine = [&] { return ToCp1251(text->cursorForPosition(QPoint(1, 1)).block().text()); };
    for (const auto& c : MessageWindowScrollCases) {
        form->Memo1->Clear();
        for (int i = 0; i < c.lines; ++i)
            form->Memo1->AddLine("line " + std::to_string(i));
        RunEventLoopOnce();
        ASSERT_GT(bar->maximum(), 0) << c.what << ": more lines than the window shows";
        bar->setValue(c.scrolledTo < 0 ? bar->maximum() : c.scrolledTo);
        RunEventLoopOnce();
        const std::string before = topLine();
        form->Memo1->AddLine("new");
        RunEventLoopOnce();
        if (c.scrolledTo < 0) {
            const QRect last = text->cursorRect(QTextCursor(text->document()->lastBlock()));
            EXPECT_TRUE(text->viewport()->rect().contains(last)) << c.what << ": the new line is in view";
        } else {
            EXPECT_EQ(topLine(), before) << c.what;
        }
    }
}

TEST_F(WindowTest, PortSignShowsAsNumeroSign)
{
    QWidget* label = WidgetOf(form->lblPort->EditLabel);
    EXPECT_EQ(static_cast<QLabel*>(label)->text(), QString::fromUtf8("Port \u2116"));
}

TEST(EntryPoint, ExceptionsAreShownWithTheirCause)
{
    DialogRecorder dialogs;
    EXPECT_EQ(GuardedMain([] { throw Exception("window failed"); }), 0);
    EXPECT_EQ(GuardedMain([] { throw std::runtime_error("no display"); }), 1);
    EXPECT_EQ(GuardedMain([] { throw 42; }), 1);
    EXPECT_EQ(GuardedMain([] {}), 0);
    ASSERT_EQ(dialogs.Boxes.size(), 3u);
    for (const auto& box : dialogs.Boxes)
        EXPECT_EQ(box.Kind, MessageBoxKind::Exception);
    EXPECT_EQ(dialogs.Boxes[0].Text, "window failed");
    EXPECT_EQ(dialogs.Boxes[1].Text, "no display");
    EXPECT_EQ(dialogs.Boxes[2].Text, "");
}

TEST_F(WindowTest, ExceptionInAHandlerIsShownAndTheWindowGoesOn)
{
    form->ButClear->OnClick = [](TObject*) { throw std::runtime_error("bad"); };
    form->ButClear->Click();
    form->Open_port->OnClick = [](TObject*) { throw 7; };
    form->Open_port->Click();
    ASSERT_EQ(dialogs.Boxes.size(), 2u);
    EXPECT_EQ(dialogs.Boxes[0].Kind, MessageBoxKind::Exception);
    EXPECT_EQ(dialogs.Boxes[0].Text, "bad");
    EXPECT_EQ(dialogs.Boxes[1].Text, "");
}
