// The line test of twelve frames and the firmware upload block by block.
#include <algorithm>
#include <ctime>
#include <vector>

#include "app/Unit1.h"
#include "image/ImageReader.h"
#include "platform/winapi/WinComm.h"
#include "platform/winapi/WinUser.h"
#include "protocol/Commands.h"
#include "protocol/Confirmations.h"
#include "protocol/LineTiming.h"

namespace {

constexpr std::uint8_t UploadWaitsForTest = command::BeginUpload;
constexpr std::uint8_t NoUploadWaiting = 0xFF;
constexpr auto SilenceFreesPortMs =
    static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(WindowSilenceLimit).count());

}  // namespace

void TForm1::But_TestClick(TObject*)
{
    if (!CheckReady())
        return;
    TestRound = 0;
    ErrCount = 0;
    ProgressBar1->SetPosition(0);
    ProgressBar1->SetVisible(true);
    LabelPrgrsBar->SetVisible(true);
    LabelPrgrsBar->SetCaption("Test traffic");
    LastReplyMs = GetTickCount64();
    SendTestFrame();
}

void TForm1::SendTestFrame()
{
    const auto seed = static_cast<std::uint32_t>(std::time(nullptr));
    WriteTestCommand(TxFrame, TestRound, seed);
    if (!SendSummedFrame())
        FreePortAfterFailedSend();
}

void TForm1::OnTestReply()
{
    if (ReplyChecksum() != 0)
        ++ErrCount;
    ProgressBar1->SetPosition(std::min(TestRound * 10, 100));
    if (TestRound <= LineTestFrames - 2) {
        ++TestRound;
        SendTestFrame();
        return;
    }
    ProgressBar1->SetVisible(false);
    LabelPrgrsBar->SetVisible(false);
    TestRound = 0;
    ReportLineTest();
}

void TForm1::ReportLineTest()
{
    if (ErrCount == 0) {
        Memo1->AddLine(LineTestText(0));
    } else {
        AnsiString text = LineTestText(ErrCount);
        UINT flags = MB_TASKMODAL | MB_ICONERROR;
        if (UploadPending == UploadWaitsForTest) {
            text += "\nContinue?";
            flags |= MB_YESNO;
        }
        if (MessageBoxA(nullptr, text.c_str(), "", flags) == IDNO)
            return;
    }
    if (UploadPending == UploadWaitsForTest)
        BeginTransfer();
}

void TForm1::BeginTransfer()
{
    UploadPending = NoUploadWaiting;
    TransferRunning = true;
    BlockNum = 0;  // none sent yet, should the port be lost before the 'G'
    LastReplyMs = GetTickCount64();
    const bool sent = SendCommand(BeginUploadCommand);
    if (!IsPortOpen())
        return;  // closed in the loop of a box that the send showed: the close ended the upload
    if (!sent) {
        EndUploadAndTest();  // no 'g' went out: the transfer has not begun, and the upload may start again
        return;
    }
    ProgressBar1->SetPosition(0);
    ProgressBar1->SetVisible(true);
    LabelPrgrsBar->SetCaption("Upload new hardware");
    LabelPrgrsBar->SetVisible(true);
}

void TForm1::SendNextBlock()
{
    WriteBlockCommand(TxFrame, BinBuf, BlockNum);
    ++BlockNum;
    FrameChecksum();
    ProgressBar1->SetPosition(UploadPercent(BlockNum, BlockCount));
}

void TForm1::OnBlockReply()
{
    if (BlockCount == 0)
        return;  // no image loaded: nothing to send
    if (BlockNum == BlockCount) {
        WriteEndUploadCommand(TxFrame);
        FrameChecksum();
    } else {
        SendNextBlock();
    }
    if (!SendTxFrame())
        FreePortAfterFailedSend();
}

void TForm1::OnUploadEnd()
{
    ProgressBar1->SetVisible(false);
    LabelPrgrsBar->SetVisible(false);
    Open_port->SetEnabled(true);
    TransferRunning = false;
}

void TForm1::EndUploadAndTest()
{
    ProgressBar1->SetVisible(false);
    LabelPrgrsBar->SetVisible(false);
    Open_port->SetEnabled(true);
    UploadPending = NoUploadWaiting;
    TestRound = 0;
    TransferRunning = false;
}

// A device fallen silent in the middle of a line test or a transfer must not keep the operator
// from closing the port, which ends the upload. Nothing else gives up: a late reply carries on.
void TForm1::FreePortAfterSilence()
{
    if (Open_port->Enabled() || !ProgressBar1->Visible())
        return;
    if (GetTickCount64() - LastReplyMs >= SilenceFreesPortMs)
        Open_port->SetEnabled(true);
}

// A frame that did not go out gets no reply: the operator need not wait out the silence to close
// the port. A reply that comes all the same still carries on.
void TForm1::FreePortAfterFailedSend() { Open_port->SetEnabled(true); }

void TForm1::Find_New_SWClick(TObject*)
{
    // The blocks still to go must come from the image whose first blocks went out.
    if (TransferRunning) {
        MessageBoxA(nullptr, "Upload in progress. Choose the file when it has ended", "",
                    MB_TASKMODAL | MB_ICONINFORMATION);
        return;
    }
    if (OpenDialog1->Execute())
        BinFileName = OpenDialog1->FileName;
    EditPathBin->SetText(FileNameForDisplay(BinFileName));
    LoadBinFile(BinFileName);
}

namespace {

bool RefuseImage(const char* problem)
{
    Application->MessageBox(problem, "warning!", MB_TASKMODAL | MB_ICONWARNING);
    return false;
}

}  // namespace

bool TForm1::LoadBinFile(const AnsiString& path)
{
    // The image is read whole before it replaces the one loaded: a file that can't be used
    // leaves the earlier image as it was.
    std::vector<std::uint8_t> image;
    if (const char* problem = ReadImageFile(path, image))
        return RefuseImage(problem);
    TakeImage(image);
    return true;
}

void TForm1::TakeImage(const std::vector<std::uint8_t>& image)
{
    BinSize = static_cast<std::uint32_t>(image.size());
    std::fill(BinBuf.begin(), BinBuf.end(), ImageFillByte);
    std::copy(image.begin(), image.end(), BinBuf.begin());
    BlockCount = BlockCountFor(BinSize);
    BinLoaded = 1;
}

void TForm1::ButChangeSWClick(TObject*)
{
    if (!CheckReady())
        return;
    if (!BinLoaded) {
        MessageBoxA(nullptr, "Please, open *.bin file", "", MB_TASKMODAL | MB_ICONINFORMATION);
        return;
    }
    Open_port->SetEnabled(false);
    UploadPending = UploadWaitsForTest;
    But_TestClick(nullptr);
}
