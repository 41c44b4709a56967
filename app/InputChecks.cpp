// The readiness guard, the boot-ready indicator, the digit check and the message window.
#include "app/DigitCheck.h"
#include "app/Unit1.h"
#include "platform/winapi/WinUser.h"

bool TForm1::CheckReady()
{
    if (!IsPortOpen()) {
        MessageBoxA(nullptr, "COM port is'nt open", "", MB_TASKMODAL | MB_ICONINFORMATION);
        return false;
    }
    if (!IsBootReady()) {
        MessageBoxA(nullptr, "Nivex is'nt in BOOT mode", "", MB_TASKMODAL | MB_ICONINFORMATION);
        return false;
    }
    return true;
}

bool TForm1::IsBootReady() { return Timer3->Enabled(); }

void TForm1::Timer3Timer(TObject*) { iLedReady->SetActive(!iLedReady->Active()); }

void TForm1::DigitCheck(TEdit* edit, const char* message)
{
    if (PassesDigitCheck(edit->Text()))
        return;
    MessageBoxA(nullptr, message, "", MB_TASKMODAL | MB_ICONINFORMATION);
    edit->SetText("");
}

void TForm1::Intrval_LblChange(TObject*) { DigitCheck(Intrval_Lbl, "Enter valid digit"); }

void TForm1::Lbl_ID_devChange(TObject* Sender)
{
    if (auto* edit = dynamic_cast<TEdit*>(Sender))
        DigitCheck(edit, "It must be digit");
}

void TForm1::ButClearClick(TObject*) { Memo1->Clear(); }
