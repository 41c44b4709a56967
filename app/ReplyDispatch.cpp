// The reply poll: a tick reads at most one reply and acts on its code.
#include "app/Unit1.h"
#include "platform/winapi/WinComm.h"
#include "protocol/Answers.h"
#include "protocol/Confirmations.h"
#include "protocol/LineTiming.h"

void TForm1::Timer1Timer(TObject*)
{
    if (!IsPortOpen())
        return;
    FreePortAfterSilence();
    if (ReadReplyStart() && ReadReplyRest()) {
        LastReplyMs = GetTickCount64();
        DispatchReply();
    }
    SendHeldFrame();
    HintSilentSensor();
}

bool TForm1::ReadReplyStart()
{
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(hCom, &errors, &status)) {
        DropLostPort(PortFailure::Status);  // a hung-up line or an unplugged adapter answers no status query
        return false;
    }
    PaceReplyPoll(status.cbInQue);
    if (status.cbInQue > 0)
        LastHeardMs = GetTickCount64();
    if (status.cbInQue < ReadThreshold)
        return false;
    if (ReadPort(RxBuf.data(), 1) != 1 || RxBuf[0] != ReplyStartByte)
        return false;
    Timer2->SetInterval(static_cast<unsigned>(RtsAfterReplyStart.count()));
    Timer2->SetEnabled(true);
    return true;
}

void TForm1::PollFast()
{
    LineActiveMs = GetTickCount64();
    Timer1->SetInterval(static_cast<unsigned>(ReplyPollFast.count()));
}

void TForm1::PaceReplyPoll(DWORD waiting)
{
    if (waiting != 0)
        PollFast();
    else if (GetTickCount64() - LineActiveMs >= static_cast<std::uint64_t>(ReplyPollFastSpan.count()))
        Timer1->SetInterval(static_cast<unsigned>(ReplyPollIdle.count()));
}

bool TForm1::ReadReplyRest()
{
    if (!WaitForReplyRest())
        return false;  // what came stays queued for the next ticks
    if (ReadPort(RxBuf.data() + 1, ReplyRestSize) != static_cast<int>(ReplyRestSize))
        return false;
    LastHeardMs = GetTickCount64();
    return ReplyCounts(static_cast<ReplyLocation>(FindReply(RxBuf.data(), pReply)));
}

void TForm1::DispatchReply()
{
    const std::uint8_t code = pReply[ReplyCodeOffset];
    switch (MeaningOf(code)) {
    case ReplyMeaning::Answer: DispatchAnswer(*CommandAnsweredBy(code)); break;
    case ReplyMeaning::Announcement:
        Timer3->SetEnabled(true);
        AnnounceDueMs = 0;
        break;
    case ReplyMeaning::Resend: Retransmit(); break;
    case ReplyMeaning::Close: Open_portClick(nullptr); break;
    case ReplyMeaning::StayQuestion: {
        // The send may show a box, in whose loop the next reply is read into the same buffer.
        const AnsiString text = DeviceText();
        ButStayBLClick(nullptr);
        Memo1->AddLine(text);
        break;
    }
    case ReplyMeaning::Text: Memo1->AddLine(DeviceText()); break;
    case ReplyMeaning::Refusal:
    case ReplyMeaning::Unknown: break;
    }
}

void TForm1::DispatchAnswer(char answered)
{
    switch (answered) {
    case command::BeginUpload:
        if (BlockCount == 0)
            break;  // no image loaded: nothing to send
        BlockNum = 0;
        TransferRunning = true;
        SendNextBlock();
        if (!SendTxFrame())
            FreePortAfterFailedSend();
        break;
    case command::Clock:
        Memo1->AddLine(ClockWrittenText);
        ShowClockParams(pReply + ReplyPayloadOffset);
        break;
    case command::Block: OnBlockReply(); break;
    case command::Exit:
        Timer3->SetEnabled(false);
        iLedReady->SetActive(false);
        break;
    case command::EndUpload: OnUploadEnd(); break;
    case command::Test: OnTestReply(); break;
    case command::ExtParams: Memo1->AddLine(ExtParamsWrittenText); break;
    default:  // the answers to 'p' and 'i'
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
        if (GetTickCount64() - start >= static_cast<std::uint64_t>(ReplyRestBound.count()))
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

AnsiString TForm1::DeviceText() { return ReplyText(pReply); }
