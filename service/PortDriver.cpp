/*
 * Drives one port's HostSession on a Windows serial handle: it opens and sets up the port, polls
 * it on a tick grid, feeds incoming bytes to the session and carries out the session's actions.
 * Start must come before Step; a failed start leaves no session, so Result returns failure_. Each
 * Send sets draining_, and while it holds, reads stop and the output queue is polled until it is
 * empty and the frame's wire time has passed; only then is FrameGone told. Every failed port call
 * goes through Lost, which ends the session and closes the handle.
 */
#include "service/PortDriver.h"

#include <algorithm>

#include "platform/winapi/PortOpenFailure.h"
#include "platform/winapi/WinComm.h"

namespace service {

namespace {

// The most bytes taken in one poll; the rest stay queued for the next poll.
constexpr DWORD ReadChunk = 512;

// The first tick at or after `at` of a grid shared by every port, so that one wake of the loop
// serves them all.
Micros TickFrom(Micros at, Micros period) { return (at + period - Micros(1)) / period * period; }

}  // namespace

std::string OpenFailure(DWORD error) { return PortOpenReason(error, "'nivex-cli ports' lists"); }

PortDriver::PortDriver(std::size_t index, PortName port) : index_(index), port_(std::move(port)) {}

PortDriver::~PortDriver() { Close(); }

void PortDriver::Start(const Request& request, const Now& now)
{
    // Set first so that each early return reports a lost port; once a session exists, Result reads
    // the session instead.
    failure_.Result = Outcome::PortLost;
    if (!port_.Problem.empty()) {
        failure_.Message = port_.Problem;
        return;
    }
    // Share mode 0 asks for the port alone, and without FILE_FLAG_OVERLAPPED each read and write
    // completes before the call returns.
    handle_ =
        CreateFileA(port_.DeviceName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
        // Kept as null, so Close and the null checks treat it as no handle.
        handle_ = nullptr;
        failure_.Message = OpenFailure(GetLastError());
        return;
    }
    // The window's line, every field of it, and its bounded writes.
    DCB dcb{};
    // The Win32 DCB must carry its own size before GetCommState fills it.
    dcb.DCBlength = sizeof(DCB);
    if (!GetCommState(handle_, &dcb)) {
        failure_.Message = "the port's settings can't be read: is it a serial port?";
        Close();
        return;
    }
    SetLineFields(dcb, LineBaud);
    COMMTIMEOUTS timeouts = PortTimeouts;
    if (!SetCommState(handle_, &dcb) || !SetCommTimeouts(handle_, &timeouts)) {
        failure_.Message = "the port refuses " + std::to_string(LineBaud) +
                           " baud, 8 data bits, no parity, one stop bit: is it a serial port?";
        Close();
        return;
    }
    session_ = std::make_unique<HostSession>(request, now);
    // Due at once: the first Step polls.
    nextPoll_ = now.Steady;
}

// No session means Start failed, which counts as finished.
bool PortDriver::Finished() const { return !session_ || session_->Finished(); }

const Report& PortDriver::Result() const { return session_ ? session_->Result() : failure_; }

std::optional<Micros> PortDriver::NextWake() const
{
    if (Finished())
        return std::nullopt;
    std::optional<Micros> next = session_->NextDue();
    // The port's tick matters only while a frame drains or the session listens; otherwise only the
    // session's own deadline wakes the loop.
    if (draining_ || session_->Listening())
        next = next ? std::min(*next, nextPoll_) : nextPoll_;
    return next;
}

void PortDriver::Step(const Now& now, SessionSink& sink)
{
    if (Finished())
        return;
    if (now.Steady >= nextPoll_ && (draining_ || session_->Listening())) {
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(handle_, &errors, &status)) {
            Lost(now, PortFailure::Status);
            return;
        }
        if (draining_) {
            if (status.cbOutQue == 0 && now.Steady < earliestReply_) {
                // Out of the queue is not off the wire: a pseudo-terminal, or the adapter's own
                // buffer, takes the bytes at once. The answer's time-out runs from the last byte.
                nextPoll_ = TickFrom(earliestReply_, DrainPollPeriod);
            } else if (status.cbOutQue == 0) {
                // FrameGone is told only once the queue is empty and earliestReply_ has passed, so
                // the session's reply time-out starts from the last byte on the wire.
                draining_ = false;
                session_->FrameGone(now);
                // The next read is no sooner than one PollPeriod away and never before
                // earliestReply_.
                nextPoll_ = TickFrom(std::max(now.Steady + PollPeriod, earliestReply_), PollPeriod);
            } else if (now.Steady - drainStart_ > DrainBound) {
                Lost(now, PortFailure::Output);
                return;
            } else {
                // Example: 40 bytes still queued wait 40 byte times, or DrainPollPeriod if that is
                // longer.
                const Micros left = ByteTime * static_cast<long>(status.cbOutQue);
                nextPoll_ = TickFrom(now.Steady + std::max(DrainPollPeriod, left), DrainPollPeriod);
            }
        } else {
            if (status.cbInQue > 0) {
                std::uint8_t buffer[ReadChunk];
                DWORD read = 0;
                // Asks for no more than is queued, so the read takes only bytes already there.
                if (!ReadFile(handle_, buffer, std::min<DWORD>(status.cbInQue, ReadChunk), &read, nullptr)) {
                    Lost(now, PortFailure::Read);
                    return;
                }
                session_->Receive({buffer, read}, now);
            }
            // Example: a reply 20 bytes short waits 20 byte times, and never less than PollPeriod.
            const Micros wait = std::max<Micros>(PollPeriod, ByteTime * static_cast<long>(session_->BytesAwaited()));
            nextPoll_ = TickFrom(std::max(now.Steady + wait, earliestReply_), PollPeriod);
        }
    }
    // Runs on every Step, polled or not, so that the session's deadlines fire.
    session_->Advance(now);
    Apply(now, sink);
    // Once closed, Finished holds and later Steps return at once.
    if (session_->Finished())
        Close();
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
    // TakeActions empties the session's list; a failed send returns at once, and the actions after
    // it in this batch are not carried out.
    for (const Action& action : session_->TakeActions()) {
        switch (action.What) {
        // 'R' sets RTS; any other level clears it.
        case Action::Kind::Rts: EscapeCommFunction(handle_, action.Level == 'R' ? SETRTS : CLRRTS); break;
        case Action::Kind::Dtr: EscapeCommFunction(handle_, action.Level == 'E' ? SETDTR : CLRDTR); break;
        case Action::Kind::Send: {
            // Received bytes are purged first, so that bytes from before the frame are not read as
            // its reply.
            PurgeComm(handle_, PURGE_RXCLEAR);
            DWORD written = 0;
            if (!WriteFile(handle_, action.Frame.Bytes.data(), CommandFrameSize, &written, nullptr)) {
                Lost(now, PortFailure::Write);
                return;
            }
            if (written != CommandFrameSize) {  // the write timed out
                Lost(now, PortFailure::Output);
                return;
            }
            draining_ = true;
            drainStart_ = now.Steady;
            nextPoll_ = now.Steady;
            // The frame's last byte can't be off the wire before CommandFrameSize byte times have
            // passed.
            earliestReply_ = now.Steady + ByteTime * static_cast<long>(CommandFrameSize);
            break;
        }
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
    // After a failed start or an earlier Close the handle is null, so a second Close, such as the
    // destructor's, does nothing.
    if (handle_ && handle_ != INVALID_HANDLE_VALUE)
        CloseHandle(handle_);
    handle_ = nullptr;
}

}  // namespace service
