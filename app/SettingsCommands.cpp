// The settings commands and the display of the clock settings the device reports.
#include "app/Unit1.h"
#include "platform/winapi/WinUser.h"
#include "protocol/Commands.h"

namespace {

std::array<TLabeledEdit*, ClockFieldCount> ClockEdits(const TForm1& form)
{
    return {form.Lbl_PLLM, form.Lbl_PLLN,     form.Lbl_PLLP, form.Lbl_AHB_Psc,
            form.Lbl_HCLK, form.Lbl_APB1_Psc, form.Lbl_Smpl, form.Lbl_Full};
}

}  // namespace

void TForm1::ButChngPLLsetClick(TObject*)
{
    if (!CheckReady())
        return;
    // Checked before anything is written, so that a refused command leaves TxFrame as a
    // retransmission or a later 'q' expects it.
    const std::int32_t minutes = BoundedDecimalValue(Intrval_Lbl->Text());
    switch (CheckInterval(minutes)) {
    case IntervalVerdict::BelowOne:
        MessageBoxA(nullptr, "Please enter valid interval sending between 1-10", "", MB_TASKMODAL | MB_ICONWARNING);
        return;
    case IntervalVerdict::AboveTen:
        MessageBoxA(nullptr, "Interval sending more then 10 min", "", MB_TASKMODAL | MB_ICONINFORMATION);
        return;
    case IntervalVerdict::Ok: break;
    }
    WriteSettingsCommand(TxFrame, minutes, ChkBx_Gerk->Checked(), sLowPowChkBx->Checked());
    SendSettingsFrame();
}

void TForm1::ButCh_ID_devClick(TObject*)
{
    if (!CheckReady())
        return;
    const AnsiString text = Lbl_ID_dev->Text();
    if (text.size() != DeviceIdTextLength) {
        MessageBoxA(nullptr, "Digit of ID Device shall contain 4 signs", "", MB_TASKMODAL | MB_ICONWARNING);
        return;
    }
    DevID = DecimalValue(text);
    WriteDeviceIdCommand(TxFrame, DevID);
    SendSettingsFrame();
}

void TForm1::ButChngFREQClick(TObject* Sender)
{
    if (!CheckReady())
        return;
    ClockValues values{};
    if (Sender == ButChngFREQ) {
        const auto edits = ClockEdits(*this);
        for (std::size_t i = 0; i < ClockFieldCount; ++i)
            if (const AnsiString text = edits[i]->Text(); !text.empty())
                values[i] = DecimalValue(text);
    }
    WriteClockCommand(TxFrame, values, static_cast<std::uint8_t>(CmbBx_Sel_sens->ItemIndex()));
    SendSettingsFrame();
}

void TForm1::ButCHEXTPARAMClick(TObject*)
{
    if (!CheckReady())
        return;
    const TLabeledEdit* edits[ExtParamCount] = {lblParam1, lblParam2, lblParam3, lblParam4, lblParam5, lblParam6};
    std::array<std::int32_t, ExtParamCount> values{};
    for (std::size_t i = 0; i < ExtParamCount; ++i)
        values[i] = DecimalValue(edits[i]->Text());
    WriteExtParamsCommand(TxFrame, values);
    SendSettingsFrame();
}

void TForm1::ButExitClick(TObject*)
{
    if (!CheckReady())
        return;
    if (!SendCommand(ExitCommand))
        TellFailedCommand();
}

void TForm1::ButStayBLClick(TObject*)
{
    // Unguarded: with the port closed nothing is sent and nothing failed.
    if (!SendCommand(StayCommand) && IsPortOpen())
        TellFailedCommand();
}

void TForm1::SendSettingsFrame()
{
    if (!SendSummedFrame())
        TellFailedCommand();
    ErrCount = 0;
}

void TForm1::TellFailedCommand()
{
    Memo1->AddLine(OpenedPort + ": the command did not go out: " + PortLostReason(SendFailure));
    FreePortAfterFailedSend();
}

void TForm1::ShowClockParams(const std::uint8_t* payload)
{
    const auto values = ReadClockBlock(payload);
    const auto edits = ClockEdits(*this);
    for (std::size_t i = 0; i < ClockFieldCount; ++i)
        edits[i]->SetText(IntToStr(values[i]));
}
