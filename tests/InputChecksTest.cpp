// The readiness guard, the digit check, the indicator blink and the message window.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QProgressBar>

#include "platform/vcl/qt/NativeControl.h"
#include "tests/support/FormFixture.h"
#include "tests/support/ShownBox.h"

using InputChecksTest = FormFixture;

namespace {

std::vector<TButton*> GuardedButtons(TForm1& f)
{
    return {f.ButChngPLLset, f.ButCh_ID_dev, f.ButCHEXTPARAM, f.ButChngFREQ,
            f.ButFill,       f.ButExit,      f.But_Test,      f.ButChangeSW};
}

// Types into an edit as the operator does, one character at a time.
void Type(TEdit* edit, const QString& text)
{
    auto* line = static_cast<QLineEdit*>(WidgetOf(edit));
    for (const QChar ch : text)
        line->insert(QString(ch));
}

}  // namespace

TEST_F(InputChecksTest, GuardRefusesEveryCommandWhileThePortIsClosed)
{
    Probe().BinLoaded() = 1;
    for (TButton* button : GuardedButtons(*form)) {
        SCOPED_TRACE(button->Caption());
        dialogs.Boxes.clear();
        button->Click();
        EXPECT_TRUE(ShowedOnlyBox(dialogs, {"COM port is'nt open", "", MB_TASKMODAL | MB_ICONINFORMATION, MessageBoxKind::Win32}));
    }
    EXPECT_EQ(Probe().UploadPending(), 0xFF);
}

TEST_F(InputChecksTest, GuardRefusesEveryCommandUntilTheBootloaderAnnouncesItself)
{
    OpenPort();
    Probe().BinLoaded() = 1;
    Probe().ErrCount() = 3;
    const auto before = Probe().TxFrame().Bytes;
    for (TButton* button : GuardedButtons(*form)) {
        SCOPED_TRACE(button->Caption());
        dialogs.Boxes.clear();
        button->Click();
        ASSERT_EQ(dialogs.Texts(), std::vector<std::string>{"Nivex is'nt in BOOT mode"});
    }
    EXPECT_TRUE(device->Writes.empty());
    EXPECT_EQ(Probe().TxFrame().Bytes, before);
    EXPECT_EQ(Probe().ErrCount(), 3);
    EXPECT_TRUE(form->Open_port->Enabled());
    EXPECT_FALSE(form->ProgressBar1->Visible());

    Reply('B');
    dialogs.Boxes.clear();
    form->ButExit->Click();
    EXPECT_TRUE(dialogs.Boxes.empty());
    EXPECT_EQ(device->Writes.size(), 1u);
}

TEST_F(InputChecksTest, BlinkTogglesTheIndicator)
{
    EXPECT_FALSE(form->iLedReady->Active());
    form->Timer3Timer(nullptr);
    EXPECT_TRUE(form->iLedReady->Active());
    form->Timer3Timer(nullptr);
    EXPECT_FALSE(form->iLedReady->Active());
}

TEST_F(InputChecksTest, IntervalTakesDigitsOnly)
{
    form->Intrval_Lbl->SetText("");
    Type(form->Intrval_Lbl, "12");
    EXPECT_TRUE(dialogs.Boxes.empty());
    Type(form->Intrval_Lbl, "a");
    EXPECT_TRUE(ShowedOnlyBox(dialogs, {"Enter valid digit", "", MB_TASKMODAL | MB_ICONINFORMATION, MessageBoxKind::Win32}));
    EXPECT_EQ(form->Intrval_Lbl->Text(), "") << "the digits before are lost too";
}

TEST_F(InputChecksTest, SharedCheckLooksAtTheLastCharacterOfItsSender)
{
    struct Case {
        const char* name;
        TLabeledEdit* TForm1::*edit;
        QString typed;
        bool refused;
    };
    const Case cases[] = {
        {"space", &TForm1::Lbl_ID_dev, "12 ", true},
        {"minus", &TForm1::Lbl_HCLK, "-", true},
        {"cyrillic", &TForm1::lblParam3, QString::fromUtf8("5\u0416"), true},
        {"point", &TForm1::Lbl_Smpl, "1.", true},
        {"digits", &TForm1::Lbl_PLLN, "336", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TLabeledEdit* edit = form->*c.edit;
        edit->SetText("");
        dialogs.Boxes.clear();
        Type(edit, c.typed);
        if (c.refused) {
            EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{"It must be digit"});
            EXPECT_EQ(edit->Text(), "");
        } else {
            EXPECT_TRUE(dialogs.Boxes.empty());
            EXPECT_EQ(edit->Text(), "336");
        }
    }
}

TEST_F(InputChecksTest, PastedAndEditedTexts)
{
    auto* pllm = static_cast<QLineEdit*>(WidgetOf(form->Lbl_PLLM));
    pllm->setText("a5");  // pasted whole
    EXPECT_TRUE(dialogs.Boxes.empty());
    EXPECT_EQ(form->Lbl_PLLM->Text(), "a5");

    pllm->setText("5a5");
    pllm->end(false);
    pllm->backspace();
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{"It must be digit"});
    EXPECT_EQ(form->Lbl_PLLM->Text(), "");

    dialogs.Boxes.clear();
    form->Intrval_Lbl->SetText("7");
    auto* interval = static_cast<QLineEdit*>(WidgetOf(form->Intrval_Lbl));
    interval->end(false);
    interval->backspace();
    EXPECT_TRUE(dialogs.Boxes.empty()) << "deleting everything is allowed";
}

TEST_F(InputChecksTest, ClearEmptiesTheMessageWindowOnly)
{
    OpenPort();
    Reply('Z');
    Reply('Z');
    ASSERT_EQ(form->Memo1->LineCount(), 2);
    form->ButClear->Click();
    EXPECT_EQ(form->Memo1->LineCount(), 0);
    EXPECT_TRUE(Probe().IsPortOpen());
    Reply('Z');
    EXPECT_EQ(form->Memo1->LineCount(), 1);
}

TEST_F(InputChecksTest, ProgressAboveHundredShowsFull)
{
    form->ProgressBar1->SetPosition(150);
    EXPECT_EQ(form->ProgressBar1->Position(), 150);
    EXPECT_EQ(static_cast<QProgressBar*>(WidgetOf(form->ProgressBar1))->value(), 100);
}
