// The window's layout: every control with its place, start state, colours and the texts that
// ApplyTexts does not set.
#include "app/Unit1.h"
#include "protocol/LineTiming.h"
#include "protocol/SettingsPayload.h"

namespace {

constexpr unsigned PanelBackground = 0xF5F5F5;
constexpr unsigned White = 0xFFFFFF;
constexpr unsigned Black = 0x000000;

template <typename Control, typename Parent>
Control* Place(TForm1* owner, Parent* parent, int left, int top, int width, int height)
{
    auto* control = new Control(owner, parent);
    control->SetBounds(left, top, width, height);
    return control;
}

TLabel* PlaceLabel(TForm1* owner, TWinControl* parent, int left, int top, const char* caption)
{
    auto* label = new TLabel(owner, parent);
    label->SetCaption(caption);
    label->SetBounds(left, top, label->Width(), label->Height());
    return label;
}

// The clock settings' edits in one row, in the order of ClockFields, HCLK's the wider; and the
// six extended parameters' edits below them.
struct EditPlace {
    TLabeledEdit* TForm1::*Edit;
    int Left;
    int Width;
};
constexpr EditPlace ClockEditPlaces[ClockFieldCount] = {
    {&TForm1::Lbl_PLLM, 8, 49},      {&TForm1::Lbl_PLLN, 72, 49},  {&TForm1::Lbl_PLLP, 128, 49},
    {&TForm1::Lbl_AHB_Psc, 184, 49}, {&TForm1::Lbl_HCLK, 240, 73}, {&TForm1::Lbl_APB1_Psc, 320, 49},
    {&TForm1::Lbl_Smpl, 376, 49},    {&TForm1::Lbl_Full, 432, 49},
};
constexpr EditPlace ParamEditPlaces[ExtParamCount] = {
    {&TForm1::lblParam1, 8, 65},   {&TForm1::lblParam2, 80, 65},  {&TForm1::lblParam3, 152, 65},
    {&TForm1::lblParam4, 224, 65}, {&TForm1::lblParam5, 296, 65}, {&TForm1::lblParam6, 368, 65},
};

// The input queue is polled this often while the port is open and a reply may come; slower while
// the line is quiet (ReplyDispatch.cpp).
constexpr auto InputPollMs = static_cast<unsigned>(ReplyPollFast.count());
// The BOOT READY light turns on or off this often: a look for the eye, not a time of the protocol.
constexpr unsigned BlinkPeriodMs = 500;

void HideSheet(TTabSheet* sheet)
{
    sheet->SetTabVisible(false);
    sheet->SetEnabled(false);
}

}  // namespace

void TForm1::CreateLayout()
{
    SetClientSize(640, 457);

    LabelPrgrsBar = PlaceLabel(this, this, 347, 360, "");
    LabelPrgrsBar->SetVisible(false);

    SpeedButton1 = Place<TSpeedButton>(this, this, 496, 424, 23, 22);
    SpeedButton1->SetRefreshGlyph();
    SpeedButton1->OnClick = [this](TObject* s) { SpeedButton1Click(s); };

    Open_port = Place<TButton>(this, this, 8, 424, 83, 25);
    Open_port->OnClick = [this](TObject* s) { Open_portClick(s); };

    lblPort = Place<TLabeledEdit>(this, this, 96, 424, 33, 21);

    Memo1 = Place<TMemo>(this, this, 32, 8, 489, 153);
    Memo1->SetColors(PanelBackground, Black);

    PageControl1 = Place<TPageControl>(this, this, 32, 176, 593, 169);

    ChNumSen_Sheet = new TTabSheet(this, PageControl1);

    ComboBoxNoSens = Place<TComboBox>(this, ChNumSen_Sheet, 8, 24, 185, 21);
    for (const char* item : {"Num 1, f = 69800 - 70200", "Num 2, f = 72300 - 72700", "Num 3, f = 74800 - 75200",
                             "Num 4, f = 77300 - 77700"})
        ComboBoxNoSens->AddItem(item);
    ComboBoxNoSens->SetItemIndex(0);
    ComboBoxNoSens->SetBackground(PanelBackground);

    Intrval_Lbl = Place<TLabeledEdit>(this, ChNumSen_Sheet, 8, 72, 65, 21);
    Intrval_Lbl->OnChange = [this](TObject* s) { Intrval_LblChange(s); };

    ChkBx_Gerk = Place<TCheckBox>(this, ChNumSen_Sheet, 8, 112, 338, 20);
    ChkBx_Gerk->SetFontSize(10);

    ButChngPLLset = Place<TButton>(this, ChNumSen_Sheet, 488, 56, 75, 25);
    ButChngPLLset->OnClick = [this](TObject* s) { ButChngPLLsetClick(s); };

    sLowPowChkBx = Place<TCheckBox>(this, ChNumSen_Sheet, 200, 71, 129, 20);
    sLowPowChkBx->SetFontSize(10);

    Ch_ID_Dev_Sheet = new TTabSheet(this, PageControl1);
    Ch_ID_Dev_Sheet->SetCaption("SERVISE FUNC");
    Lbl_ID_dev = Place<TLabeledEdit>(this, Ch_ID_Dev_Sheet, 16, 56, 65, 21);
    Lbl_ID_dev->EditLabel->SetCaption("New ID device");
    Lbl_ID_dev->OnChange = [this](TObject* s) { Lbl_ID_devChange(s); };
    ButCh_ID_dev = Place<TButton>(this, Ch_ID_Dev_Sheet, 96, 56, 75, 25);
    ButCh_ID_dev->SetCaption("CHANGE ID");
    ButCh_ID_dev->OnClick = [this](TObject* s) { ButCh_ID_devClick(s); };
    HideSheet(Ch_ID_Dev_Sheet);

    ChSWSheet = new TTabSheet(this, PageControl1);
    Find_New_SW = Place<TSpeedButton>(this, ChSWSheet, 552, 72, 23, 22);
    Find_New_SW->SetCaption("...");
    Find_New_SW->OnClick = [this](TObject* s) { Find_New_SWClick(s); };
    Label1 = PlaceLabel(this, ChSWSheet, 8, 48, "");
    EditPathBin = Place<TEdit>(this, ChSWSheet, 8, 72, 545, 21);
    EditPathBin->SetColors(White, Black);
    ButChangeSW = Place<TButton>(this, ChSWSheet, 488, 112, 75, 25);
    ButChangeSW->OnClick = [this](TObject* s) { ButChangeSWClick(s); };
    HideSheet(ChSWSheet);

    TabChPLL_SET = new TTabSheet(this, PageControl1);
    TabChPLL_SET->SetCaption("CHANGE PLL SETT");
    Label2 = PlaceLabel(this, TabChPLL_SET, 8, 8, "Num sens");
    Splitter1 = Place<TSplitter>(this, TabChPLL_SET, 0, 96, 569, 9);
    CmbBx_Sel_sens = Place<TComboBox>(this, TabChPLL_SET, 8, 24, 57, 21);
    for (const char* item : {"Num 1", "Num 2", "Num 3", "Num 4"})
        CmbBx_Sel_sens->AddItem(item);
    CmbBx_Sel_sens->SetItemIndex(0);
    CmbBx_Sel_sens->SetBackground(PanelBackground);

    // A number edit of the PLL page with its caption above it and its first text, if any, set
    // before the digit check watches it.
    const auto settingEdit = [this](const EditPlace& place, int top, const std::string& caption, const char* text) {
        auto* edit = Place<TLabeledEdit>(this, TabChPLL_SET, place.Left, top, place.Width, 21);
        edit->EditLabel->SetCaption(caption);
        if (text)
            edit->SetText(text);
        edit->OnChange = [this](TObject* s) { Lbl_ID_devChange(s); };
        this->*place.Edit = edit;
    };
    for (std::size_t i = 0; i < ClockFieldCount; ++i)
        settingEdit(ClockEditPlaces[i], 64, ClockFields[i].Label, nullptr);

    ButFill = Place<TButton>(this, TabChPLL_SET, 486, 16, 75, 25);
    ButFill->SetCaption("Read");
    ButFill->OnClick = [this](TObject* s) { ButChngFREQClick(s); };
    ButChngFREQ = Place<TButton>(this, TabChPLL_SET, 488, 64, 75, 25);
    ButChngFREQ->SetCaption("CHANGE");
    ButChngFREQ->OnClick = [this](TObject* s) { ButChngFREQClick(s); };

    for (std::size_t i = 0; i < ExtParamCount; ++i)
        settingEdit(ParamEditPlaces[i], 128, "PARAM " + std::to_string(i + 1), "0");
    ButCHEXTPARAM = Place<TButton>(this, TabChPLL_SET, 440, 120, 121, 33);
    ButCHEXTPARAM->SetCaption("CHANGE EXT PARAM");
    ButCHEXTPARAM->OnClick = [this](TObject* s) { ButCHEXTPARAMClick(s); };
    HideSheet(TabChPLL_SET);

    PageControl1->SetActivePage(ChNumSen_Sheet);

    ButClear = Place<TButton>(this, this, 528, 136, 97, 25);
    ButClear->OnClick = [this](TObject* s) { ButClearClick(s); };

    But_Test = Place<TButton>(this, this, 552, 424, 75, 25);
    But_Test->OnClick = [this](TObject* s) { But_TestClick(s); };
    But_Test->SetEnabled(false);
    But_Test->SetVisible(false);

    ProgressBar1 = Place<TProgressBar>(this, this, 40, 384, 569, 17);
    ProgressBar1->SetPosition(51);
    ProgressBar1->SetVisible(false);

    iLedReady = Place<TiLedRectangle>(this, this, 528, 16, 97, 33);

    ButExit = Place<TButton>(this, this, 528, 96, 97, 25);
    ButExit->OnClick = [this](TObject* s) { ButExitClick(s); };

    ListCOMPORTS = Place<TComboBox>(this, this, 136, 424, 361, 21);
    ListCOMPORTS->SetBackground(PanelBackground);
    ListCOMPORTS->OnChange = [this](TObject* s) { ListCOMPORTSChange(s); };

    ChckBxHrdCtrl = Place<TCheckBox>(this, this, 8, 360, 257, 17);
    ChckBxHrdCtrl->SetChecked(true);
    ChckBxHrdCtrl->SetEnabled(false);
    ChckBxHrdCtrl->SetVisible(false);
    ChckBxHrdCtrl->OnClick = [this](TObject* s) { ChckBxHrdCtrlClick(s); };

    Timer1 = new TTimer(this);
    Timer1->SetInterval(InputPollMs);
    Timer1->OnTimer = [this](TObject* s) { Timer1Timer(s); };
    Timer2 = new TTimer(this);
    Timer2->SetInterval(static_cast<unsigned>(RtsAfterSend.count()));
    Timer2->OnTimer = [this](TObject* s) { Timer2Timer(s); };
    Timer3 = new TTimer(this);
    Timer3->SetInterval(BlinkPeriodMs);
    Timer3->OnTimer = [this](TObject* s) { Timer3Timer(s); };

    OpenDialog1 = new TOpenDialog(this);
    OpenDialog1->Filter = "SoftWare Torvel, *.bin|*.bin|All|*.*";

    SetTabOrder({PageControl1, Open_port, lblPort, Memo1, ButClear, But_Test, ProgressBar1, ButExit, ListCOMPORTS,
                 ChckBxHrdCtrl});
    SetTabOrder({ComboBoxNoSens, Intrval_Lbl, ChkBx_Gerk, ButChngPLLset, sLowPowChkBx});
}
