/*
 * Drives one service operation against the sensor's bootloader as a time-driven state machine that
 * never touches the port itself. Each RTS or DTR change, frame to send, text line and progress
 * step is queued in actions_, and time comes in through Now. Received bytes go to Receive, a
 * frame's departure is reported through FrameGone, and NextDue tells when Advance is next needed.
 * A session moves through a DTR reset pulse, the wait for the bootloader's announcement, a quiet
 * settling time, the work of the Request, and a closing quiet time before Finish records the
 * Report. Replies are matched against the one awaited code, and 'R' replies and time-outs resend
 * tx_ until errCount_ exceeds RetransmitLimit.
 */
#include "service/HostSession.h"

#include <algorithm>

#include "protocol/Codes.h"
#include "protocol/Commands.h"
#include "protocol/Confirmations.h"
#include "protocol/ImageBlocks.h"

namespace service {

namespace {

// Any reply but 'R' answers the frame 's': the device has no reply of its own for it.
constexpr char AnyReply = 0;

// Microseconds to seconds as a double: 1500000 gives 1.5.
double Seconds(Micros t) { return static_cast<double>(t.count()) / 1e6; }

}  // namespace

const char* OperationName(Operation operation)
{
    switch (operation) {
    case Operation::Info: return "info";
    case Operation::Settings: return "settings";
    case Operation::Run: return "run";
    case Operation::Stay: return "stay";
    case Operation::DeviceId: return "id";
    case Operation::ClockRead:
    // Reading and setting the clock share the name "clock".
    case Operation::ClockSet: return "clock";
    case Operation::ExtParams: return "params";
    case Operation::LineTest: return "test";
    case Operation::Upload: return "upload";
    }
    return "";
}

int ExitCodeOf(Outcome outcome)
{
    switch (outcome) {
    // A session still running maps to 0, like Done.
    case Outcome::Running:
    case Outcome::Done: return 0;
    case Outcome::Refused:
    case Outcome::LineFailed: return 1;
    case Outcome::NoBootloader:
    case Outcome::PortLost: return 3;
    case Outcome::Interrupted: return 130;
    }
    return 1;
}

const char* OutcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Running: return "running";
    case Outcome::Done: return "done";
    case Outcome::Refused: return "refused";
    case Outcome::LineFailed: return "line failed";
    case Outcome::NoBootloader: return "no bootloader";
    case Outcome::PortLost: return "port lost";
    case Outcome::Interrupted: return "interrupted";
    }
    return "";
}

HostSession::HostSession(Request request, const Now& now) : request_(std::move(request)), phaseStart_(now.Steady)
{
    tx_.Bytes[0] = CommandStartByte;
    if (request_.What == Operation::Upload)
        blockCount_ = BlockCountFor(static_cast<std::uint32_t>(request_.Image.size()));
    // The queue starts with RTS at 'R' and DTR at 'D', the start of the reset pulse that Advance
    // ends with 'E' after DtrResetPulse.
    actions_.push_back({Action::Kind::Rts, 'R'});
    actions_.push_back({Action::Kind::Dtr, 'D'});
}

// No bytes are taken during the reset pulse or while a frame is going out.
bool HostSession::Listening() const { return !Finished() && phase_ != Phase::Resetting && !sending_; }

std::optional<Micros> HostSession::NextDue() const
{
    if (Finished())
        return std::nullopt;
    // The earliest of the pending RTS switch, the reader's own timed event and the current phase's
    // deadline. The reply deadline counts only once the frame is gone, since FrameGone sets it.
    std::optional<Micros> next = Earlier(rtsReceiveAt_, reader_.NextDue());
    switch (phase_) {
    case Phase::Resetting: next = Earlier(next, phaseStart_ + DtrResetPulse); break;
    case Phase::Announcing: next = Earlier(next, phaseStart_ + AnnounceWait); break;
    case Phase::Settling:
    case Phase::Closing: next = Earlier(next, std::max(lastByteAt_, phaseStart_) + QuietTime); break;
    case Phase::Working: break;
    }
    if (replyDeadline_ && !sending_)
        next = Earlier(next, replyDeadline_);
    return next;
}

void HostSession::Receive(std::span<const std::uint8_t> bytes, const Now& now)
{
    if (Finished() || bytes.empty())
        return;
    // Every received chunk restarts the quiet time that Settling and Closing wait for.
    lastByteAt_ = now.Steady;
    std::vector<ReplyReader::Event> events;
    reader_.Feed(bytes, now.Steady, events);
    for (const auto& event : events) {
        if (Finished())
            return;
        // The start of a reply schedules RTS back to 'R' at RtsAfterReplyStart; a complete frame
        // goes to OnReply.
        if (event.What == ReplyReader::Event::Kind::Start)
            rtsReceiveAt_ = now.Steady + RtsAfterReplyStart;
        else
            OnReply(event.Bytes, now);
    }
}

void HostSession::FrameGone(const Now& now)
{
    // The reply deadline runs from the moment the frame has left the port, not from when it was
    // queued; a frame nothing awaits gets no deadline.
    sending_ = false;
    if (awaited_)
        replyDeadline_ = now.Steady + request_.ReplyTimeout;
}

void HostSession::Advance(const Now& now)
{
    if (Finished())
        return;
    const Micros t = now.Steady;
    std::vector<ReplyReader::Event> events;
    // The reader's timed events are handled first, exactly as in Receive.
    reader_.Advance(t, events);
    for (const auto& event : events) {
        if (Finished())
            return;
        if (event.What == ReplyReader::Event::Kind::Start)
            rtsReceiveAt_ = t + RtsAfterReplyStart;
        else
            OnReply(event.Bytes, now);
    }
    // Once due, RTS goes back to 'R', and the timer is cleared so that it fires once.
    if (rtsReceiveAt_ && t >= *rtsReceiveAt_) {
        rtsReceiveAt_.reset();
        actions_.push_back({Action::Kind::Rts, 'R'});
    }
    // Quiet means nothing is being sent, no reply is in progress, and QuietTime has passed since
    // the last byte or the phase start, whichever is later.
    const bool quiet = !sending_ && !reader_.InReply() && t - std::max(lastByteAt_, phaseStart_) >= QuietTime;
    switch (phase_) {
    case Phase::Resetting:
        // Ending the pulse starts the announcement wait from this moment.
        if (t >= phaseStart_ + DtrResetPulse) {
            actions_.push_back({Action::Kind::Dtr, 'E'});
            phase_ = Phase::Announcing;
            phaseStart_ = t;
        }
        break;
    case Phase::Announcing:
        if (t >= phaseStart_ + AnnounceWait)
            Finish(Outcome::NoBootloader, "no bootloader announced itself within 3 s: is the sensor powered and on "
                                          "this port?");
        break;
    case Phase::Settling:
        if (quiet)
            Begin(now);
        break;
    case Phase::Working:
        // A deadline passed with no answer counts as a time-out and sends the same tx_ again.
        if (replyDeadline_ && !sending_ && t >= *replyDeadline_)
            Retransmit(now, Cause::TimeOut);
        break;
    case Phase::Closing:
        if (quiet && !rtsReceiveAt_)  // the line is back to receive before the port closes
            Finish(*answer_, answerMessage_);
        break;
    }
}

void HostSession::PortLost(const Now&, PortFailure failure)
{
    if (Finished())
        return;
    // Once an answer has been recorded the operation is done, so losing the port during the
    // closing quiet time finishes with that answer rather than PortLost.
    if (answer_) {
        Finish(*answer_, answerMessage_);
        return;
    }
    const char* gone = "is the adapter plugged in, and the sensor connected and powered?";
    std::string why;
    switch (failure) {
    case PortFailure::Status: why = "it no longer answers a status query: " + std::string(gone); break;
    case PortFailure::Read: why = "reading from it failed: " + std::string(gone); break;
    case PortFailure::Write: why = "writing to it failed: " + std::string(gone); break;
    case PortFailure::Output:
        why = "a frame did not leave it: its driver or the adapter has stopped sending; unplug the adapter and "
              "plug it in again";
        break;
    }
    Finish(Outcome::PortLost, "the port was lost" + WhereUploadIs() + ": " + why);
}

void HostSession::Interrupt(const Now&)
{
    if (!Finished())
        Finish(Outcome::Interrupted, "interrupted" + WhereUploadIs());
}

void HostSession::OnReply(const ReplyFrame& reply, const Now& now)
{
    const char code = static_cast<char>(reply[ReplyCodeOffset]);
    // Any complete reply, awaited or not, pushes the deadline back.
    if (awaited_ && !sending_)
        replyDeadline_ = now.Steady + request_.ReplyTimeout;  // the device is talking
    // While the line test or the transfer runs, reply frames also count toward the bytes on the
    // wire behind wire_s.
    if (step_ != Step::None)
        uploadBytesOnWire_ += ReplyFrameSize;
    // Control replies return at once; the others fall through to AnswerIfAwaited.
    switch (code) {
    case reply::BootReady: OnBootReady(now); return;
    case reply::Resend: Retransmit(now, Cause::Resend); return;
    case reply::Test: OnTestReply(reply, now); return;
    case reply::UploadReady: OnUploadReady(now); return;
    case reply::BlockTaken: OnBlockReply(now); return;
    case reply::UploadDone: OnUploadDone(now); return;
    case reply::Close: OnClose(); return;
    case reply::StayQuestion: OnStayQuestion(reply, now); return;
    case reply::Clock: OnClock(reply); break;
    case reply::ExtParamsSet: Line(ExtParamsWrittenText); break;
    case reply::Text: Line(ReplyText(reply.data())); break;
    default: break;
    }
    AnswerIfAwaited(code, now);
}

void HostSession::OnBootReady(const Now& now)
{
    // Only the first announcement moves the phase; later ones change nothing.
    if (phase_ == Phase::Announcing) {
        phase_ = Phase::Settling;
        phaseStart_ = now.Steady;
    }
}

void HostSession::OnUploadReady(const Now& now)
{
    // Only after the begin-upload frame does this reply start the blocks, from block 0.
    if (step_ != Step::Transferring)
        return;
    blockNum_ = 0;
    SendNextBlock(now);
}

void HostSession::OnUploadDone(const Now& now)
{
    if (step_ != Step::Transferring)
        return;
    step_ = Step::None;
    const Micros wall = now.Steady - uploadStart_;
    Figure("wall_s", Seconds(wall));
    Figure("wire_s", WireSeconds(uploadBytesOnWire_));
    // It is a success only when the end-of-upload frame was awaited; arriving while a block was
    // awaited means the device stopped early.
    if (awaited_ == reply::UploadDone)
        Answered(now);
    else
        Answered(now, Outcome::Refused, "the device ended the upload early" + WhereUploadIs());
}

void HostSession::OnClock(const ReplyFrame& reply)
{
    Line(ClockWrittenText);
    const auto values = ReadClockBlock(reply.data() + ReplyPayloadOffset);
    // Each field becomes a text line and a figure named by its ClockFields key.
    for (std::size_t i = 0; i < ClockFieldCount; ++i) {
        Line(std::string(ClockFields[i].Label) + " " + std::to_string(values[i]));
        Figure(ClockFields[i].Key, values[i]);
    }
}

void HostSession::OnClose()
{
    // An 'X' after the awaited answer ends the session with that answer; before it, the operation
    // counts as refused.
    if (answer_)
        Finish(*answer_, answerMessage_);
    else
        Finish(Outcome::Refused, std::string("the device ended the session (reply 'X') before the ") +
                                     OperationName(request_.What) + " was done");
}

void HostSession::OnStayQuestion(const ReplyFrame& reply, const Now& now)
{
    // The device asks whether to stay in the bootloader: the window answers 's' at once.
    const std::string text = ReplyText(reply.data());
    // awaited_ is left unchanged, so this reply to the question does not replace what the
    // operation is waiting for.
    WriteHeader(tx_, StayCommand);
    StoreCommandChecksum(tx_);
    SendTx(now);
    Line(text);
}

void HostSession::AnswerIfAwaited(char code, const Now& now)
{
    if (!awaited_)
        return;
    // AnyReply matches every code that reaches here, reply::Refused included, so for 's' a refusal
    // also ends as Done.
    if (*awaited_ == code || *awaited_ == AnyReply)
        Answered(now);
    else if (code == reply::Refused)
        Answered(now, Outcome::Refused, "the device refused the " + FrameName());
}

void HostSession::Begin(const Now& now)
{
    phase_ = Phase::Working;
    phaseStart_ = now.Steady;
    const Request& r = request_;
    switch (r.What) {
    // info needs nothing beyond the announcement, so it finishes as soon as the line is quiet.
    case Operation::Info: Finish(Outcome::Done, ""); return;
    case Operation::Settings:
        WriteSettingsCommand(tx_, r.Minutes, r.RodSendsAtOnce, r.LowPowerSignal);
        Await(reply::SettingsSet);
        break;
    case Operation::Run:
        WriteHeader(tx_, ExitCommand);
        Await(reply::Left);
        break;
    case Operation::Stay:
        WriteHeader(tx_, StayCommand);
        Await(AnyReply);
        break;
    case Operation::DeviceId:
        WriteDeviceIdCommand(tx_, r.DeviceId);
        Await(reply::DeviceIdSet);
        break;
    case Operation::ClockRead:
    case Operation::ClockSet:
        WriteClockCommand(tx_, r.What == Operation::ClockSet ? r.Clock : ClockValues{}, r.SensorIndex);
        Figure("sensor", r.SensorIndex + 1);
        Await(reply::Clock);
        break;
    case Operation::ExtParams:
        WriteExtParamsCommand(tx_, r.Params);
        Await(reply::ExtParamsSet);
        break;
    case Operation::LineTest:
    case Operation::Upload:
        testRound_ = 0;
        errCount_ = 0;
        step_ = Step::Testing;
        // An upload also begins with the line test, so wall_s taken from uploadStart_ includes the
        // test.
        uploadStart_ = now.Steady;
        Progress("line test", 0);
        SendTestFrame(now);
        return;
    }
    // The command cases above only build tx_ and choose the awaited code; the checksum is stored
    // once the frame is complete.
    StoreCommandChecksum(tx_);
    SendTx(now);
    // The settings commands start the error count afresh once they are sent; 'x' and 's' keep it.
    if (r.What != Operation::Run && r.What != Operation::Stay)
        errCount_ = 0;
}

void HostSession::SendTx(const Now& now)
{
    // RTS switches to 'T' before the frame goes out and is due back at 'R' RtsAfterSend later.
    actions_.push_back({Action::Kind::Rts, 'T'});
    Action send{Action::Kind::Send};
    send.Frame = tx_;
    actions_.push_back(send);
    rtsReceiveAt_ = now.Steady + RtsAfterSend;
    sending_ = true;
    replyDeadline_.reset();
    reader_.Purge();
    if (step_ != Step::None)
        uploadBytesOnWire_ += CommandFrameSize;
}

void HostSession::Await(char code) { awaited_ = code; }

void HostSession::Answered(const Now& now, Outcome outcome, std::string message)
{
    awaited_.reset();
    replyDeadline_.reset();
    // answer_ holds the outcome through the closing quiet time; Advance then passes it to Finish.
    answer_ = outcome;
    answerMessage_ = std::move(message);
    phase_ = Phase::Closing;
    phaseStart_ = now.Steady;
}

void HostSession::Retransmit(const Now& now, Cause cause)
{
    ++errCount_;
    // Both causes raise errCount_, which the line test's bad checksums also raise; only resends_
    // and timeouts_ keep the two causes apart.
    ++(cause == Cause::Resend ? resends_ : timeouts_);
    // The frame is sent again while the count stays within RetransmitLimit; the next error after
    // that ends the session.
    if (errCount_ <= RetransmitLimit) {
        SendTx(now);
        return;
    }
    Finish(Outcome::LineFailed, "too many errors at the " + FrameName() + " (" + std::to_string(errCount_) +
                                    " errors, the last " + (cause == Cause::Resend ? "an 'R'" : "a time-out") + ")" +
                                    WhereUploadIs() + ": check the line and the sensor's power");
}

void HostSession::SendTestFrame(const Now& now)
{
    WriteTestCommand(tx_, testRound_, now.CalendarSeconds);
    StoreCommandChecksum(tx_);
    SendTx(now);
    Await(reply::Test);
}

void HostSession::OnTestReply(const ReplyFrame& reply, const Now& now)
{
    if (step_ != Step::Testing)
        return;
    // A reply with a bad checksum counts as an error, but the test still moves on to the next
    // round.
    if (!ReplyChecksumMatches(reply.data())) {
        ++errCount_;
        ++badTestReplies_;
    }
    Progress("line test", std::min(testRound_ * 10, 100));
    // Rounds run from 0 to LineTestFrames − 1: each reply but the last sends the next round, and
    // the progress shown is capped at 100.
    if (testRound_ <= LineTestFrames - 2) {
        ++testRound_;
        SendTestFrame(now);
        return;
    }
    testRound_ = 0;
    step_ = Step::None;
    Figure("test_errors", errCount_);
    const std::string count = std::to_string(errCount_);
    Line(LineTestText(errCount_));
    if (request_.What == Operation::LineTest) {
        if (errCount_ == 0)
            Answered(now);
        else
            Answered(now, Outcome::LineFailed,
                     "the line test counted " + count + " errors: check the cable, the adapter and the sensor's power");
        return;
    }
    // --force lets the upload go ahead despite test errors.
    if (errCount_ != 0 && !request_.Force) {
        Answered(now, Outcome::LineFailed,
                 "the line test counted " + count +
                     " errors, so the upload was not begun: check the line, or give --force to upload anyway");
        return;
    }
    // The frame 'g' carries what the last test frame left in the payload.
    WriteHeader(tx_, BeginUploadCommand);
    StoreCommandChecksum(tx_);
    step_ = Step::Transferring;
    blockNum_ = 0;
    SendTx(now);
    Await(reply::UploadReady);
    Progress("upload", 0);
}

void HostSession::SendNextBlock(const Now& now)
{
    WriteBlockCommand(tx_, request_.Image, blockNum_);
    // blockNum_ is raised after the block is written, so it counts the blocks sent.
    ++blockNum_;
    StoreCommandChecksum(tx_);
    SendTx(now);
    Await(reply::BlockTaken);
    Progress("upload", UploadPercent(blockNum_, blockCount_));
}

void HostSession::OnBlockReply(const Now& now)
{
    if (step_ != Step::Transferring)
        return;
    ++blocksConfirmed_;
    // Once blockNum_ reaches blockCount_, every block has gone, and the end-of-upload frame
    // follows.
    if (blockNum_ != blockCount_) {
        SendNextBlock(now);
        return;
    }
    WriteEndUploadCommand(tx_);
    StoreCommandChecksum(tx_);
    SendTx(now);
    Await(reply::UploadDone);
}

void HostSession::Line(std::string text)
{
    // Each text is kept in the report as well as queued for display.
    report_.Texts.push_back(text);
    Action line{Action::Kind::Line};
    line.Text = std::move(text);
    actions_.push_back(std::move(line));
}

void HostSession::Progress(const char* phase, int percent)
{
    Action progress{Action::Kind::Progress};
    progress.Text = phase;
    progress.Percent = percent;
    actions_.push_back(std::move(progress));
}

void HostSession::Finish(Outcome outcome, std::string message)
{
    // Figures set earlier are overwritten with their final values, so each report carries the
    // counts for its operation.
    if (request_.What == Operation::Upload) {
        Figure("blocks", blockCount_);
        Figure("blocks_confirmed", blocksConfirmed_);
        Figure("bytes", static_cast<double>(request_.Image.size()));
    }
    if (request_.What == Operation::Upload || request_.What == Operation::LineTest)
        Figure("bad_test_replies", badTestReplies_);
    Figure("resends", resends_);
    Figure("timeouts", timeouts_);
    report_.Result = outcome;
    report_.Message = std::move(message);
    // Clearing the deadlines and the pending RTS switch leaves nothing due after the session ends.
    awaited_.reset();
    replyDeadline_.reset();
    rtsReceiveAt_.reset();
}

void HostSession::Figure(const std::string& name, double value)
{
    // A name already present is updated in place, so figures keep the order in which they were
    // first set.
    for (auto& figure : report_.Figures)
        if (figure.first == name) {
            figure.second = value;
            return;
        }
    report_.Figures.emplace_back(name, value);
}

std::string HostSession::FrameName() const
{
    // The name comes from tx_, so it describes the last frame built, which is the one being resent
    // or refused.
    const char code = static_cast<char>(tx_.Code());
    std::string name = std::string("'") + code + "' frame";
    if (code == command::Test)
        name += " of test round " + std::to_string(tx_.BlockNumber());
    else if (code == command::Block || code == command::EndUpload)
        name += " of block " + std::to_string(tx_.BlockNumber());
    return name;
}

std::string HostSession::WhereUploadIs() const
{
    // testRound_ counts from 0, so the round shown is one higher.
    if (step_ == Step::Testing)
        return ", in round " + std::to_string(testRound_ + 1) + " of 12 of the line test";
    if (step_ == Step::Transferring)
        return ", with " + std::to_string(blocksConfirmed_) + " of " + std::to_string(blockCount_) +
               " blocks confirmed";
    return "";
}

}  // namespace service
