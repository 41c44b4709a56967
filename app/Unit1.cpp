#include "app/Unit1.h"

#include "app/WindowPlacement.h"
#include "platform/winapi/WinUser.h"

TForm1* Form1 = nullptr;

TForm1::TForm1(TComponent* Owner) : TForm(Owner)
{
    CreateLayout();
    BinFileName.clear();

    // Until the window is shown its outer size is its client size; the window manager's frame
    // is known only later, and then the window is centred again with it.
    CentreOnScreen();
    OnFrameKnown = [this](TObject*) { CentreOnScreen(); };

    SetCaption("Nivex Tool");
    Intrval_Lbl->SetText("1");
    ComboBoxNoSens->SetEnabled(false);
    ComboBoxNoSens->SetVisible(false);
    ApplyTexts();

    ReadThreshold = 1;
    TxFrame.Bytes[0] = CommandStartByte;
    BinLoaded = 0;
    ReplyHead = ReplyHeadText;
    UploadPending = 0xFF;

    ChckBxHrdCtrlClick(nullptr);
    FillPortList();
}

void TForm1::CentreOnScreen()
{
    const WindowOrigin origin =
        CentredOrigin(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), Width(), Height());
    SetTop(origin.Top);
    SetLeft(origin.Left);
}

// The port is left to the end of the process, which releases it.
TForm1::~TForm1() = default;

void TForm1::ApplyTexts()
{
    ButExit->SetCaption("Exit to main appl");
    ButExit->SetHint("Send command to exit from Bootloader and run main application");
    ButClear->SetCaption("Clear");
    ButClear->SetHint("Clear message window");
    iLedReady->SetCaption("BOOT READY");
    iLedReady->SetHint("Indicator ready to bootload");
    ChNumSen_Sheet->SetCaption("Change current settings");
    ButChngPLLset->SetCaption("Do it");
    ButChngPLLset->SetHint("Send command to change parameters");
    Intrval_Lbl->SetHint("Sleep time between sending (1-10 min)");
    Intrval_Lbl->EditLabel->SetCaption("Interval sending, min");
    ChkBx_Gerk->SetCaption("Pulling rod - immediately sent a signal \"FULL\" ");
    ChkBx_Gerk->SetHint("If checked - by pulling rod - immediately sent a signal \"FULL\", even if timeout is'nt "
                        "finished,\n else - signal \"FULL\" will be sent when a timeout is over");
    sLowPowChkBx->SetHint("If checked - low power signal (to save battery power) ");
    ListCOMPORTS->SetHint("Decide existing COM ports");
    SpeedButton1->SetHint("Search of existing COM ports on computer");
    But_Test->SetCaption("Test line");
    But_Test->SetHint("Test traffic throw COM port in half-duplex mode");
    Open_port->SetCaption("Open port");
    Open_port->SetHint("Open the chosen COM port");
    lblPort->EditLabel->SetCaption("Port \xB9");
    lblPort->SetHint("Selected num COM port");
    ComboBoxNoSens->SetHint("Select number of code sensor");
    Label1->SetCaption("Uploaded file, *.bin");
    EditPathBin->SetHint("Path to uploaded file");
    ChSWSheet->SetCaption("Change HW");
    ChSWSheet->SetHint("Change hardware of NIVEX");
    Find_New_SW->SetHint("Choose uploaded file *.bin");
    ButChangeSW->SetHint("Upload new hardware to NIVEX");
    ButChangeSW->SetCaption("Upload");
    sLowPowChkBx->SetCaption("Low power signal");
    ChckBxHrdCtrl->SetCaption("Half duplex Hard control");
}
