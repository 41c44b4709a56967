// The reply poll: a tick reads at most one reply and acts on its code.
#include <algorithm>
#include <cstring>

#include "app/Unit1.h"
#include "platform/winapi/WinComm.h"
#include "protocol/ReplyTiming.h"

namespace {

constexpr DWORD ReplyRestSize = ReplyFrameSize - 1;
constexpr std::int32_t RetransmitLimit = 20;

}  // namespace

void TForm1::Timer1Timer(TObject*)
{
    if (!IsPortOpen())
        return;
    FreePortAfterSilence();
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(hCom, &errors, &status)) {
        DropLostPort();  // a hung-up line or an unplugged adapter answers no status query
        return;
    }
    if (status.cbInQue < ReadThreshold)
        return;
    if (ReadPort(RxBuf.data(), 1) != 1 || RxBuf[0] != ReplyStartByte)
        return;
    Timer2->SetInterval(500);
    Timer2->SetEnabled(true);
    if (!WaitForReplyRest())
        return;  // what came stays queued for the next ticks
    if (ReadPort(RxBuf.data() + 1, ReplyRestSize) != static_cast<int>(ReplyRestSize))
        return;
    const int found = FindReply(RxBuf.data(), pReply);
    if (found != ReplyFound && found != ReplyWrongLength)
        return;
    LastReplyMs = GetTickCount64();

    switch (pReply[ReplyCodeOffset]) {
    case 'B': Timer3->SetEnabled(true); break;
    case 'G':
        if (BlockCount == 0)
            break;  // no image loaded: nothing to send
        BlockNum = 0;
        TransferRunning = true;
        SendNextBlock();
        if (!SendTxFrame())
            FreePortAfterFailedSend();
        break;
    case 'J':
        Memo1->AddLine("Writing new Freq param OK");
        ShowClockParams(pReply + ReplyPayloadOffset);
        break;
    case 'N': OnBlockReply(); break;
    case 'O':
        Timer3->SetEnabled(false);
        iLedReady->SetActive(false);
        break;
    case 'Q': OnUploadEnd(); break;
    case 'R': Retransmit(); break;
    case 'T': OnTestReply(); break;
    case 'X': Open_portClick(nullptr); break;
    case 'Y': {
        // The send may show a box, in whose loop the next reply is read into the same buffer.
        const AnsiString text = DeviceText();
        ButStayBLClick(nullptr);
        Memo1->AddLine(text);
        break;
    }
    case 'Z': Memo1->AddLine("Writing Ext param OK"); break;
    case 'b': Memo1->AddLine(DeviceText()); break;
    default:  // 'F', 'I', 'P' and unknown codes
        break;
    }
}

bool TForm1::WaitForReplyRest()
{
    const std::uint64_t start = GetTickCount64();
    for (;;) {
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(hCom, &errors, &status))
            return false;  // the port is gone: the next tick finds it so
        if (status.cbInQue >= ReplyRestSize)
            return true;
        if (GetTickCount64() - start >= ReplyRestBoundMs)
            return false;
        PollPause();
    }
}

void TForm1::Retransmit()
{
    ++ErrCount;
    if (ErrCount <= RetransmitLimit) {
        if (!SendTxFrame())
            FreePortAfterFailedSend();
        return;
    }
    TransferRunning = false;  // nothing more is sent: a new image may be chosen
    // Further 'R's read in the box's own loop are told by the box that is open, not by a pile
    // of boxes over it.
    if (!ErrorLimitShown) {
        ErrorLimitShown = true;
        Application->MessageBox("It's to many errors.\nCheck line or power of TORVEL", "ERR ",
                                MB_TASKMODAL | MB_ICONERROR);
        ErrorLimitShown = false;
    }
    ProgressBar1->SetVisible(false);
    TestRound = 0;
}

AnsiString TForm1::DeviceText()
{
    // The text ends at its NUL byte, or with the payload when it has none.
    const std::uint8_t* text = pReply + ReplyPayloadOffset;
    const std::uint8_t* end = std::find(text, text + ReplyPayloadSize, 0);
    return AnsiString(reinterpret_cast<const char*>(text), static_cast<std::size_t>(end - text));
}
