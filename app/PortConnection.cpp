// Opening and closing the chosen port, and the half-duplex line: RTS is the direction (asserted
// to receive, cleared to send), DTR is pulsed at every opening.
#include <algorithm>
#include <chrono>
#include <ctime>

#include "app/Unit1.h"
#include "platform/setupapi/PortScan.h"
#include "platform/winapi/PortOpenFailure.h"
#include "platform/winapi/WinComm.h"
#include "platform/winapi/WinUser.h"
#include "protocol/LineControl.h"
#include "protocol/LineFailures.h"
#include "protocol/LineTiming.h"

namespace {

constexpr auto DrainBoundMs = static_cast<std::uint64_t>(DrainBound.count());

std::tm BrokenDown(const SYSTEMTIME& st)
{
    std::tm tm{};
    tm.tm_year = st.wYear - 1900;
    tm.tm_mon = st.wMonth - 1;
    tm.tm_mday = st.wDay;
    tm.tm_hour = st.wHour;
    tm.tm_min = st.wMinute;
    tm.tm_sec = st.wSecond;
    tm.tm_isdst = -1;
    return tm;
}

// Whole seconds from `since` to now on the local clock.
double SecondsSince(std::tm since)
{
    SYSTEMTIME now{};
    GetLocalTime(&now);
    std::tm current = BrokenDown(now);
    return std::difftime(std::mktime(&current), std::mktime(&since));
}

// "COM5" of "\\.\COM5": how the operator knows the port.
AnsiString PortLabel(const AnsiString& deviceName)
{
    const AnsiString prefix = "\\\\.\\";
    return deviceName.rfind(prefix, 0) == 0 ? deviceName.substr(prefix.size()) : deviceName;
}

// A wait in the port layer's clock, which counts whole milliseconds: rounded up.
std::uint64_t WholeMs(Micros wait)
{
    return static_cast<std::uint64_t>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
}

}  // namespace

void TForm1::Open_portClick(TObject*)
{
    if (IsPortOpen()) {
        ClosePort();
        return;
    }
    const AnsiString text = lblPort->Text();
    if (text.empty()) {
        MessageBoxA(nullptr, "Please, search and select COM port", " ", MB_TASKMODAL | MB_ICONINFORMATION);
        return;
    }
    const int number = StrToInt(text);
    const AnsiString deviceName = "\\\\.\\COM" + IntToStr(number);
    if (OpenPort(deviceName, LineBaud, 0) != 0)
        return;
    Open_port->SetCaption("Close port");
    Open_port->SetHint("Close working COM port");
    lblPort->SetEnabled(false);
    PollFast();  // the bootloader announces itself after the DTR pulse
    Timer1->SetEnabled(true);
    SpeedButton1->SetEnabled(false);
    ListCOMPORTS->SetEnabled(false);
}

void TForm1::ClosePort()
{
    if (!CloseHandle(hCom)) {
        CloseError = GetLastError();
        return;
    }
    Open_port->SetCaption("Open port");
    Open_port->SetHint("Open the chosen COM port");
    lblPort->SetEnabled(true);
    Timer1->SetEnabled(false);
    hCom = nullptr;
    AnnounceDueMs = 0;
    HeldFrames.clear();
    Timer3->SetEnabled(false);
    iLedReady->SetActive(false);
    SpeedButton1->SetEnabled(true);
    ListCOMPORTS->SetEnabled(true);
    // No reply of this port can come any more: a test or an upload under way has ended, and
    // the operator must be able to open a port again.
    EndUploadAndTest();
}

int TForm1::OpenPort(const AnsiString& deviceName, int baudRate, int overlapped)
{
    hCom = CreateFileA(deviceName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
    if (hCom == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        Memo1->AddLine(PortLabel(deviceName) + ": " + PortOpenReason(error, "the port list shows"));
        Application->MessageBox("Failed to open " + deviceName + " port", "ERR ", MB_TASKMODAL | MB_ICONERROR);
        return 1;
    }
    // A port whose settings are unknown or refused is closed again, so that the window's
    // closed look and the handle agree.
    DCB dcb{};
    if (const int read = GetPortState(dcb); read != 0) {
        CloseHandle(hCom);
        hCom = nullptr;
        return read;
    }
    SetLineFields(dcb, static_cast<DWORD>(baudRate));
    if (const int written = SetPortState(dcb); written != 0) {
        CloseHandle(hCom);
        hCom = nullptr;
        return written;
    }
    COMMTIMEOUTS timeouts = PortTimeouts(WriteTimePerByte, WriteSlack);
    if (!SetCommTimeouts(hCom, &timeouts)) {
        Application->MessageBox("Failed set COM port param", "ERR ", MB_TASKMODAL | MB_ICONERROR);
        CloseHandle(hCom);
        hCom = nullptr;
        return 3;
    }
    SetRts(rts::Receive);
    SetDtr(dtr::Cleared);
    Sleep(static_cast<DWORD>(DtrResetPulse.count()));
    SetDtr(dtr::Asserted);
    OpenedPort = PortLabel(deviceName);
    // Read once open, with the low latency asked for at the opening, and after the reset pulse,
    // which it must not lengthen.
    AdapterLatencyMs = static_cast<std::uint64_t>(LatencyTimerOf(OpenedPort, deviceName).value_or(0));
    AnnounceDueMs = GetTickCount64() + static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(AnnounceWait).count());
    return 0;
}

void TForm1::SetRts(char direction)
{
    if (!IsPortOpen())
        return;
    if (direction == rts::Receive)
        EscapeCommFunction(hCom, SETRTS);
    else if (direction == rts::Transmit)
        EscapeCommFunction(hCom, CLRRTS);
}

void TForm1::SetDtr(char level)
{
    if (!IsPortOpen())
        return;
    if (level == dtr::Asserted)
        EscapeCommFunction(hCom, SETDTR);
    else if (level == dtr::Cleared)
        EscapeCommFunction(hCom, CLRDTR);
}

int TForm1::GetPortState(DCB& dcb)
{
    if (!IsPortOpen())
        return 1;
    if (!GetCommState(hCom, &dcb)) {
        Application->MessageBox("Failed read COM port param", "ERR ", MB_TASKMODAL | MB_ICONERROR);
        return 2;
    }
    return 0;
}

int TForm1::SetPortState(DCB& dcb)
{
    if (!IsPortOpen())
        return 1;
    if (!SetCommState(hCom, &dcb)) {
        Application->MessageBox("Failed set COM port param", "ERR ", MB_TASKMODAL | MB_ICONERROR);
        return 3;
    }
    return 0;
}

int TForm1::ReadPort(void* buffer, DWORD count)
{
    DWORD read = 0;
    if (!ReadFile(hCom, buffer, count, &read, nullptr)) {
        DropLostPort(PortFailure::Read);
        return -1;
    }
    return static_cast<int>(read);
}

void TForm1::DropLostPort(PortFailure failure)
{
    // Closed before the box is shown, so that the poll, which goes on in the box's modal loop,
    // meets a closed port and no second box follows. A close that fails leaves the port to the
    // next tick, which tries again and tells then.
    const bool transferCut = TransferRunning;
    ClosePort();
    if (IsPortOpen())
        return;
    if (transferCut)
        Memo1->AddLine("Upload stopped: COM port lost after " + IntToStr(BlockNum) + " of " + IntToStr(BlockCount) +
                       " blocks");
    Memo1->AddLine(OpenedPort + ": the port was lost: " + PortLostReason(failure));
    Application->MessageBox("Failed read data from COM port", "ERR ", MB_TASKMODAL | MB_ICONERROR);
}

void TForm1::HintSilentSensor()
{
    if (AnnounceDueMs == 0 || !IsPortOpen() || GetTickCount64() < AnnounceDueMs)
        return;
    AnnounceDueMs = 0;
    Memo1->AddLine(OpenedPort + ": " + NoAnnouncementReason());
}

bool TForm1::IsPortOpen() { return hCom != nullptr && hCom != INVALID_HANDLE_VALUE; }

bool TForm1::SendFrame(const std::uint8_t* buffer, DWORD count)
{
    if (!IsPortOpen())
        return false;
    // The half-duplex line has one sender: a frame never starts while the device is talking or
    // within a guard after its last byte, in which a byte sent straight after an answer arrives.
    // Such a frame is held, and the poll sends it once the line has been quiet for the guard, in
    // the order the frames were sent; the replies that come meanwhile are read and acted on.
    if (!HeldFrames.empty() || !GuardPassed()) {
        if (HeldFrames.empty())
            HeldSinceMs = GetTickCount64();
        HeldFrames.emplace_back(buffer, buffer + count);
        PollFast();
        return true;
    }
    return PutFrame(buffer, count);
}

bool TForm1::ReplyArriving()
{
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(hCom, &errors, &status) || status.cbInQue == 0)
        return false;
    LastHeardMs = GetTickCount64();
    return true;
}

std::uint64_t TForm1::GuardMs()
{
    // The port layer's clock counts whole milliseconds: five of them are past two byte times. A
    // USB adapter holds the device's bytes back for up to its latency timer.
    return WholeMs(LineGuard) + AdapterLatencyMs;
}

bool TForm1::GuardPassed()
{
    // A few milliseconds at most, against the frame's 292 ms on the line that the send waits out.
    for (;;) {
        if (ReplyArriving())
            return false;
        if (GetTickCount64() - LastHeardMs >= GuardMs())
            return true;
        PollPause();
    }
}

bool TForm1::LineQuiet()
{
    DWORD errors = 0;
    COMSTAT status{};
    const std::uint64_t now = GetTickCount64();
    if (ClearCommError(hCom, &errors, &status) && status.cbInQue > 0)
        LastHeardMs = now;
    if (status.cbInQue > 0)
        return false;
    // After a frame of ours the quiet counts from its last byte on the wire, not from the moment
    // the port took it: an adapter's buffer or a pseudo-terminal takes the whole frame at once.
    const bool afterOwnFrame = LastSentMs > LastHeardMs;
    const std::uint64_t quiet = afterOwnFrame ? WholeMs(WireTime(CommandFrameSize) + HeldFrameQuiet) : GuardMs();
    return now - std::max(LastHeardMs, LastSentMs) >= quiet;
}

void TForm1::SendHeldFrame()
{
    if (HeldFrames.empty() || !IsPortOpen())
        return;
    // A device that never falls quiet holds a frame only so long: it goes as it did before.
    if (!LineQuiet() && GetTickCount64() - HeldSinceMs < static_cast<std::uint64_t>(HeldFrameBound.count()))
        return;
    const std::vector<std::uint8_t> frame = std::move(HeldFrames.front());
    HeldFrames.pop_front();
    HeldSinceMs = GetTickCount64();
    if (!PutFrame(frame.data(), static_cast<DWORD>(frame.size())))
        FreePortAfterFailedSend();
}

bool TForm1::PutFrame(const std::uint8_t* buffer, DWORD count)
{
    SetRts(rts::Transmit);
    PollFast();
    // Every send starts the period afresh, also over one that is still running: RTS must not
    // return to receive while this frame is still on the line.
    Timer2->SetInterval(static_cast<unsigned>(RtsAfterSend.count()));
    Timer2->Restart();
    PurgeComm(hCom, PURGE_RXCLEAR);
    // The write is bounded by the port's time-outs; a frame that did not go out whole is
    // dropped, so that the next one does not queue behind its rest.
    DWORD written = 0;
    const bool wrote = WriteFile(hCom, buffer, count, &written, nullptr) != 0;
    if (!wrote || written != count) {
        SendFailure = wrote ? PortFailure::Output : PortFailure::Write;
        PurgeComm(hCom, PURGE_TXABORT | PURGE_TXCLEAR);
        return false;
    }
    const std::uint64_t start = GetTickCount64();
    for (;;) {
        DWORD errors = 0;
        if (!ClearCommError(hCom, &errors, &PortStat)) {
            SendFailure = PortFailure::Status;
            return false;
        }
        if (PortStat.cbOutQue == 0)
            break;
        if (GetTickCount64() - start > DrainBoundMs) {
            // Its rest must not go out later either: a caller that gave the frame up acts on that.
            SendFailure = PortFailure::Output;
            PurgeComm(hCom, PURGE_TXABORT | PURGE_TXCLEAR);
            return false;
        }
        PollPause();
    }
    if (EchoDrain == 1)
        WaitEcho(count);
    LastSentMs = GetTickCount64();
    return true;
}

BOOL TForm1::WaitEcho(DWORD count)
{
    SYSTEMTIME start{};
    GetLocalTime(&start);
    EchoClock = BrokenDown(start);
    DWORD errors = 0;
    while (count != 0) {
        if (!ClearCommError(hCom, &errors, &PortStat))
            return 0;
        const DWORD waiting = PortStat.cbInQue;
        if (SecondsSince(EchoClock) > static_cast<double>(WindowSilenceLimit.count())) {
            Application->MessageBox("Fail traffic throw COM port\nCheck \"Half duplex Hard control\" checkbox",
                                    "warning!", MB_TASKMODAL | MB_ICONWARNING);
            break;
        }
        if (waiting == count)
            break;
        PollPause();
    }
    PurgeComm(hCom, PURGE_RXCLEAR);
    return ClearCommError(hCom, &errors, &PortStat);
}

void TForm1::Timer2Timer(TObject*)
{
    Timer2->SetEnabled(false);
    SetRts(rts::Receive);
}

void TForm1::ChckBxHrdCtrlClick(TObject*) { EchoDrain = ChckBxHrdCtrl->Checked() ? 0 : 1; }
