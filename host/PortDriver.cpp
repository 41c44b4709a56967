#include "host/PortDriver.h"

#include <algorithm>

#include "platform/winapi/PortOpenFailure.h"
#include "platform/winapi/WinComm.h"
#include "protocol/LineControl.h"

namespace nivex {

namespace {

constexpr DWORD ReadChunk = 512;
// How many milliseconds a closing waits for cancelled operations to end.
constexpr int CancelTries = 1000;

// The first tick at or after `at` of a grid shared by every port, so that one wake of the loop
// serves them all.
Micros TickFrom(Micros at, Micros period) { return (at + period - Micros(1)) / period * period; }

enum class Io { Done, UnderWay, Failed };

// Where an overlapped read or write stands; its byte count once done. Never waits.
Io Where(HANDLE handle, OVERLAPPED& overlapped, DWORD& count)
{
    count = 0;
    if (GetOverlappedResult(handle, &overlapped, &count, 0))
        return Io::Done;
    return GetLastError() == ERROR_IO_INCOMPLETE ? Io::UnderWay : Io::Failed;
}

// How a read or write just begun stands: ended at once, or under way.
Io Begun(HANDLE handle, BOOL ok, OVERLAPPED& overlapped, DWORD& count)
{
    count = 0;
    if (ok)
        return Where(handle, overlapped, count);
    return GetLastError() == ERROR_IO_PENDING ? Io::UnderWay : Io::Failed;
}

}  // namespace

struct PortDriver::Transfers {
    OVERLAPPED Write{};
    OVERLAPPED Read{};
    bool Writing = false;
    bool Reading = false;
    CommandFrame Frame{};
    std::uint8_t Input[ReadChunk]{};
};

std::string OpenFailure(DWORD error) { return PortOpenReason(error, "'nivex-cli ports' lists"); }

PortDriver::PortDriver(std::size_t index, PortName port) : index_(index), port_(std::move(port)) {}

PortDriver::~PortDriver() { Close(); }

void PortDriver::Start(const Request& request, const Now& now)
{
    failure_.Result = Outcome::NotOpened;
    if (!port_.Problem.empty()) {
        failure_.Message = port_.Problem;
        return;
    }
    handle_ = CreateFileA(port_.DeviceName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
        handle_ = nullptr;
        failure_.Message = OpenFailure(GetLastError());
        return;
    }
    // The window's line, every field of it, and its bounded writes.
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    if (!GetCommState(handle_, &dcb)) {
        failure_.Message = "the port's settings can't be read: is it a serial port?";
        Close();
        return;
    }
    SetLineFields(dcb, LineBaud);
    COMMTIMEOUTS timeouts = PortTimeouts(WriteTimePerByte, WriteSlack);
    if (!SetCommState(handle_, &dcb) || !SetCommTimeouts(handle_, &timeouts)) {
        failure_.Message = "the port refuses " + std::to_string(LineBaud) +
                           " baud, 8 data bits, no parity, one stop bit: is it a serial port?";
        Close();
        return;
    }
    io_ = std::make_unique<Transfers>();
    session_ = std::make_unique<HostSession>(request, now);
    nextPoll_ = now.Steady;
}

bool PortDriver::Finished() const { return !session_ || session_->Finished(); }

const Report& PortDriver::Result() const { return session_ ? session_->Result() : failure_; }

std::optional<Micros> PortDriver::NextWake() const
{
    if (Finished())
        return std::nullopt;
    std::optional<Micros> next = session_->NextDue();
    if (draining_ || session_->Listening())
        next = next ? std::min(*next, nextPoll_) : nextPoll_;
    return next;
}

void PortDriver::Step(const Now& now, SessionSink& sink)
{
    if (Finished())
        return;
    // A wake for the session is a poll as well: a frame due to go must first hear what came.
    const std::optional<Micros> due = session_->NextDue();
    const bool sessionDue = due && now.Steady >= *due;
    if ((now.Steady >= nextPoll_ || sessionDue) && (draining_ || session_->Listening())) {
        // The write's end first, then the queue: a write that has ended has left the queue.
        if (draining_ && io_->Writing) {
            DWORD written = 0;
            const Io write = Where(handle_, io_->Write, written);
            if (write == Io::Failed) {
                Lost(now, PortFailure::Write);
                return;
            }
            if (write == Io::Done) {
                io_->Writing = false;
                if (written != CommandFrameSize) {  // the write timed out
                    Lost(now, PortFailure::Output);
                    return;
                }
            }
        }
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(handle_, &errors, &status)) {
            Lost(now, PortFailure::Status);
            return;
        }
        if (draining_) {
            const bool out = !io_->Writing && status.cbOutQue == 0;
            if (out && now.Steady < earliestReply_) {
                // Out of the queue is not off the wire: a pseudo-terminal, or the adapter's own
                // buffer, takes the bytes at once. The answer's time-out runs from the last byte.
                nextPoll_ = TickFrom(earliestReply_, DrainPollPeriod);
            } else if (out) {
                draining_ = false;
                sink.Wire(index_, now.Steady, WireEvent::Gone, {}, 0);
                session_->FrameGone(now);
                // The answer's start byte takes a byte time on the line: asked for a little after
                // that, at once a device answers, it is read then and not a poll later.
                nextPoll_ = TickFrom(std::max(now.Steady, earliestReply_) + ByteTime, DrainPollPeriod);
            } else if (now.Steady - drainStart_ > DrainBound) {
                Lost(now, PortFailure::Output);
                return;
            } else {
                const Micros left = ByteTime * static_cast<long>(status.cbOutQue);
                nextPoll_ = TickFrom(now.Steady + std::max(DrainPollPeriod, left), DrainPollPeriod);
            }
        } else {
            if (!ReadWaiting(now, status.cbInQue, sink))
                return;
            // The rest of a reply under way is asked for when its last byte is due; every poll
            // period late would delay the next frame as much.
            const std::size_t awaited = session_->BytesAwaited();
            nextPoll_ = awaited > 0 ? TickFrom(now.Steady + ByteTime * static_cast<long>(awaited), DrainPollPeriod)
                                    : TickFrom(std::max(now.Steady + PollPeriod, earliestReply_), PollPeriod);
        }
    }
    session_->Advance(now);
    Apply(now, sink);
    if (session_->Finished())
        Close();
}

bool PortDriver::ReadWaiting(const Now& now, DWORD waiting, SessionSink& sink)
{
    DWORD read = 0;
    Io state = Io::Done;
    if (io_->Reading) {
        state = Where(handle_, io_->Read, read);
    } else if (waiting > 0) {
        io_->Read = OVERLAPPED{};
        // With the port's read time-outs the read ends at once with bytes already queued.
        state = Begun(handle_, ReadFile(handle_, io_->Input, std::min<DWORD>(waiting, ReadChunk), nullptr, &io_->Read),
                      io_->Read, read);
    }
    io_->Reading = state == Io::UnderWay;
    if (state == Io::Failed) {
        Lost(now, PortFailure::Read);
        return false;
    }
    if (state == Io::Done && read > 0) {
        sink.Wire(index_, now.Steady, WireEvent::Received, {io_->Input, read}, 0);
        session_->Receive({io_->Input, read}, now);
    }
    return true;
}

bool PortDriver::Send(const Now& now, const CommandFrame& frame, SessionSink& sink)
{
    PurgeComm(handle_, PURGE_RXCLEAR);
    io_->Frame = frame;
    io_->Write = OVERLAPPED{};
    DWORD written = 0;
    const Io state = Begun(
        handle_, WriteFile(handle_, io_->Frame.Bytes.data(), CommandFrameSize, nullptr, &io_->Write), io_->Write,
        written);
    if (state == Io::Failed) {
        Lost(now, PortFailure::Write);
        return false;
    }
    if (state == Io::Done && written != CommandFrameSize) {  // the write timed out
        Lost(now, PortFailure::Output);
        return false;
    }
    io_->Writing = state == Io::UnderWay;
    sink.Wire(index_, now.Steady, WireEvent::Sent, frame.Bytes, 0);
    draining_ = true;
    drainStart_ = now.Steady;
    nextPoll_ = now.Steady;
    earliestReply_ = now.Steady + ByteTime * static_cast<long>(CommandFrameSize);
    return true;
}

void PortDriver::Interrupt(const Now& now)
{
    if (Finished())
        return;
    session_->Interrupt(now);
    Close();
}

void PortDriver::Apply(const Now& now, SessionSink& sink)
{
    for (const Action& action : session_->TakeActions()) {
        switch (action.What) {
        case Action::Kind::Rts:
            EscapeCommFunction(handle_, action.Level == rts::Receive ? SETRTS : CLRRTS);
            sink.Wire(index_, now.Steady, WireEvent::Rts, {}, action.Level);
            break;
        case Action::Kind::Dtr:
            EscapeCommFunction(handle_, action.Level == dtr::Asserted ? SETDTR : CLRDTR);
            // Held in reset, the device says nothing more: what is queued is from before, a reply
            // the reset may cut off. Left there, its start would take the bootloader's first reply
            // after the reset for its rest.
            if (action.Level == dtr::Cleared)
                PurgeComm(handle_, PURGE_RXCLEAR);
            // The adapter's latency timer, read as the reset ends rather than before it starts, so
            // that the reading keeps no time from the pulse; the low latency asked for at the
            // opening counts.
            if (action.Level == dtr::Asserted && port_.LatencyTimerMs)
                if (const std::optional<int> ms = port_.LatencyTimerMs(); ms && *ms > 0)
                    session_->SetAdapterLatency(std::chrono::milliseconds(*ms));
            sink.Wire(index_, now.Steady, WireEvent::Dtr, {}, action.Level);
            break;
        case Action::Kind::Send:
            if (!Send(now, action.Frame, sink))
                return;
            break;
        case Action::Kind::Line: sink.Line(index_, action.Text); break;
        case Action::Kind::Progress: sink.Progress(index_, action.Text, action.Percent); break;
        }
    }
}

void PortDriver::Lost(const Now& now, PortFailure failure)
{
    draining_ = false;
    session_->PortLost(now, failure);
    Close();
}

void PortDriver::Close()
{
    if (!handle_ || handle_ == INVALID_HANDLE_VALUE) {
        handle_ = nullptr;
        return;
    }
    if (io_ && (io_->Writing || io_->Reading)) {
        // The system writes an operation's end into its record: the records stay until it has.
        CancelIo(handle_);
        DWORD count = 0;
        for (int tries = 0; tries < CancelTries; ++tries) {
            if (io_->Writing)
                io_->Writing = Where(handle_, io_->Write, count) == Io::UnderWay;
            if (io_->Reading)
                io_->Reading = Where(handle_, io_->Read, count) == Io::UnderWay;
            if (!io_->Writing && !io_->Reading)
                break;
            Sleep(1);
        }
        if (io_->Writing || io_->Reading)
            static_cast<void>(io_.release());  // a driver that never ends them: its records are never freed
    }
    CloseHandle(handle_);
    handle_ = nullptr;
}

}  // namespace nivex
