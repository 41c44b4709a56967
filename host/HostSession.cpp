#include "host/HostSession.h"

#include <algorithm>

#include "protocol/Codes.h"
#include "protocol/Commands.h"
#include "protocol/Confirmations.h"
#include "protocol/ImageBlocks.h"
#include "protocol/LineFailures.h"

namespace nivex {

namespace {

// Any reply but 'R' answers the frame 's': the device has no reply of its own for it.
constexpr char AnyReply = 0;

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
    case Outcome::Running:
    case Outcome::Done: return 0;
    case Outcome::Refused:
    case Outcome::LineFailed: return 1;
    case Outcome::NoBootloader:
    case Outcome::NotOpened:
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
    case Outcome::NotOpened: return "not opened";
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
    actions_.push_back({Action::Kind::Rts, 'R'});
    actions_.push_back({Action::Kind::Dtr, 'D'});
}

bool HostSession::Listening() const { return !Finished() && phase_ != Phase::Resetting && !sending_; }

std::optional<Micros> HostSession::NextDue() const
{
    if (Finished())
        return std::nullopt;
    std::optional<Micros> next = Earlier(rtsReceiveAt_, reader_.NextDue());
    // While a frame goes out or a reply is under way the line is not quiet: its end comes first.
    const bool inReply = reader_.InReply();
    const bool busy = sending_ || inReply;
    switch (phase_) {
    case Phase::Resetting: next = Earlier(next, phaseStart_ + DtrResetPulse); break;
    case Phase::Announcing: next = Earlier(next, phaseStart_ + request_.AnnounceBound); break;
    case Phase::Settling:
    case Phase::Closing:
        if (!busy && !(phase_ == Phase::Closing && rtsReceiveAt_))  // closing waits for RTS too
            next = Earlier(next, std::max(lastByteAt_, phaseStart_) + QuietTime);
        next = Earlier(next, phaseStart_ + BusyLineBound);
        break;
    case Phase::Working: next = Earlier(next, operationEnd_); break;
    }
    if (deadline_ && !sending_)
        next = Earlier(next, inReply ? *deadline_ + ReplyRestBound : *deadline_);
    if (pending_ && !sending_) {
        if (!inReply)
            next = Earlier(next, std::max(lastByteAt_, quietFrom_) + QuietNeeded());
        next = Earlier(next, pending_->Since + std::max(request_.ReplyTimeout, Micros(LateAnswerQuiet)) + BusyLineBound);
    }
    return next;
}

void HostSession::Receive(std::span<const std::uint8_t> bytes, const Now& now)
{
    if (Finished() || bytes.empty())
        return;
    lastByteAt_ = now.Steady;
    std::vector<ReplyReader::Event> events;
    reader_.Feed(bytes, now.Steady, events);
    OnEvents(events, now);
    TrySend(now);
}

void HostSession::OnEvents(const std::vector<ReplyReader::Event>& events, const Now& now)
{
    for (const auto& event : events) {
        // What came after a frame was sent is gone with the purge before its write.
        if (Finished() || sending_)
            return;
        switch (event.What) {
        case ReplyReader::Event::Kind::Start: rtsReceiveAt_ = now.Steady + RtsAfterReplyStart; break;
        case ReplyReader::Event::Kind::Dropped: brokeOff_ = true; break;
        case ReplyReader::Event::Kind::Reply: OnReply(event.Bytes, now); break;
        }
    }
}

void HostSession::FrameGone(const Now& now)
{
    sending_ = false;
    lastByteAt_ = now.Steady;
    if (inFlight_)
        deadline_ = now.Steady + request_.ReplyTimeout;
}

void HostSession::Advance(const Now& now)
{
    if (Finished())
        return;
    const Micros t = now.Steady;
    std::vector<ReplyReader::Event> events;
    reader_.Advance(t, events);
    OnEvents(events, now);
    if (Finished())
        return;
    if (rtsReceiveAt_ && t >= *rtsReceiveAt_) {
        rtsReceiveAt_.reset();
        actions_.push_back({Action::Kind::Rts, 'R'});
    }
    const bool quiet = !sending_ && !reader_.InReply() && t - std::max(lastByteAt_, phaseStart_) >= QuietTime;
    switch (phase_) {
    case Phase::Resetting:
        if (t >= phaseStart_ + DtrResetPulse) {
            actions_.push_back({Action::Kind::Dtr, 'E'});
            phase_ = Phase::Announcing;
            phaseStart_ = t;
        }
        break;
    case Phase::Announcing:
        if (t >= phaseStart_ + request_.AnnounceBound)
            Finish(Outcome::NoBootloader, NoAnnouncementReason());
        break;
    case Phase::Settling:
        if (quiet && !pending_)
            Begin(now);
        else if (t >= phaseStart_ + BusyLineBound && request_.What == Operation::Info)
            Finish(Outcome::Done, "");  // the announcement is all it wants; it sends nothing
        else if (t >= phaseStart_ + BusyLineBound)
            Finish(Outcome::LineFailed, "the device keeps sending after its announcement, so no command can go: "
                                        "check the line and the sensor");
        break;
    case Phase::Working:
        if (deadline_ && !sending_ && t >= *deadline_ && (!reader_.InReply() || t >= *deadline_ + ReplyRestBound))
            TimeOut(now);
        else if (operationEnd_ && t >= *operationEnd_)
            Finish(Outcome::LineFailed, std::string("the ") + OperationName(request_.What) + " did not end within " +
                                            std::to_string(OperationBound().count() / 1'000'000) + " s" +
                                            WhereUploadIs() +
                                            ": the device answers too slowly or keeps the line busy; check the "
                                            "line and the sensor");
        break;
    case Phase::Closing:
        if (quiet && !rtsReceiveAt_ && !pending_ && !inFlight_) {  // the line is back to receive before the port closes
            Finish(*answer_, answerMessage_);
        } else if (t >= phaseStart_ + BusyLineBound) {
            if (rtsReceiveAt_)
                actions_.push_back({Action::Kind::Rts, 'R'});
            Finish(*answer_, answerMessage_);
        }
        break;
    }
    TrySend(now);
}

void HostSession::PortLost(const Now&, PortFailure failure)
{
    if (Finished())
        return;
    if (answer_) {
        Finish(*answer_, answerMessage_);
        return;
    }
    Finish(Outcome::PortLost, "the port was lost" + WhereUploadIs() + ": " + PortLostReason(failure));
}

void HostSession::Interrupt(const Now&)
{
    if (Finished())
        return;
    if (answer_ == Outcome::Refused)
        Finish(*answer_, answerMessage_);  // the refusal is the last word
    else
        Finish(Outcome::Interrupted, "interrupted" + WhereUploadIs());
}

void HostSession::OnReply(const ReplyFrame& reply, const Now& now)
{
    const char code = static_cast<char>(reply[ReplyCodeOffset]);
    if (step_ != Step::None)
        uploadBytesOnWire_ += ReplyFrameSize;
    const bool checksumRight = ReplyChecksumMatches(reply.data());
    if (pending_)
        pending_->AfterReply = true;  // the device is talking: more may follow
    // The frame's answer, only late: while the frame has not gone again, nothing else can answer it.
    if (checksumRight && LateAnswer(code)) {
        pending_.reset();
        if (owed_ > 0)
            --owed_;
        inFlight_ = true;
        // The line carried the frame and its echo whole, only slowly: no error of the line test.
        if (step_ == Step::Testing && testErrors_ > 0)
            --testErrors_;
    }
    // The line test's echo answers its frame whatever its checksum: a wrong one is the test's measure.
    if (code == reply::Test && inFlight_ && awaited_ == reply::Test) {
        inFlight_ = false;
        deadline_.reset();
        OnTestReply(checksumRight, now);
        return;
    }
    if (!checksumRight) {  // never acted on: an error, of the frame in flight if there is one
        ++badChecksums_;
        if (phase_ == Phase::Working)
            CountError(Error::BadChecksum);
        return;
    }
    const bool answers = inFlight_ && (code == *awaited_ || *awaited_ == AnyReply);
    switch (code) {
    case reply::Text:
        Line(ReplyText(reply.data()));
        words_.push_back(ReplyText(reply.data()));
        if (phase_ == Phase::Announcing || phase_ == Phase::Settling) {
            if (!report_.Announcement.empty())
                report_.Announcement += '\n';
            report_.Announcement += words_.back();
        }
        if (answers)
            break;
        return;
    case reply::Refused: OnRefusal(now); return;
    case reply::Close: OnClose(); return;
    case reply::StayQuestion: OnStayQuestion(reply, now); return;
    case reply::BootReady:
        if (phase_ == Phase::Announcing) {
            OnBootReady(now);
            return;
        }
        break;
    case reply::Resend:
        if (inFlight_) {
            inFlight_ = false;
            deadline_.reset();
            if (CountError(Error::Resend))
                Send(now, true);
            return;
        }
        break;
    default: break;
    }
    if (answers) {
        inFlight_ = false;
        deadline_.reset();
        OnAnswer(reply, now);
        return;
    }
    OnStray();
}

bool HostSession::LateAnswer(char code) const
{
    return !inFlight_ && pending_ && pending_->Again && awaited_ && phase_ == Phase::Working &&
           (code == *awaited_ || (*awaited_ == AnyReply && code != reply::Resend));
}

// A reply that can't answer the frame in flight: a late answer to an earlier copy, or one to a
// frame long gone. Dropped, never acted on.
void HostSession::OnStray()
{
    ++strays_;
    if (!inFlight_ && owed_ > 0)
        --owed_;
}

void HostSession::OnAnswer(const ReplyFrame& reply, const Now& now)
{
    frameErrors_ = 0;
    switch (*awaited_) {
    case reply::UploadReady:
        blockNum_ = 0;
        SendNextBlock(now);
        return;
    case reply::BlockTaken: OnBlockTaken(now); return;
    case reply::UploadDone: OnUploadDone(now); return;
    case reply::Clock: OnClock(reply); break;
    case reply::ExtParamsSet: Line(ExtParamsWrittenText); break;
    default: break;
    }
    Answered(now);
}

void HostSession::OnBootReady(const Now& now)
{
    report_.Announced = true;
    phase_ = Phase::Settling;
    phaseStart_ = now.Steady;
    words_.clear();
}

void HostSession::OnUploadDone(const Now& now)
{
    step_ = Step::None;
    const Micros wall = now.Steady - uploadStart_;
    Figure("wall_s", Seconds(wall));
    Figure("wire_s", WireSeconds(uploadBytesOnWire_));
    if (request_.RunAfter) {
        WriteHeader(tx_, ExitCommand);
        StoreCommandChecksum(tx_);
        Await(reply::Left);
        Send(now);
        return;
    }
    Answered(now);
}

void HostSession::OnClock(const ReplyFrame& reply)
{
    Line(ClockWrittenText);
    const auto values = ReadClockBlock(reply.data() + ReplyPayloadOffset);
    for (std::size_t i = 0; i < ClockFieldCount; ++i) {
        Line(std::string(ClockFields[i].Label) + " " + std::to_string(values[i]));
        Figure(ClockFields[i].Key, values[i]);
    }
}

void HostSession::OnClose()
{
    if (answer_)
        Finish(*answer_, answerMessage_);
    else
        Finish(Outcome::Refused, std::string("the device ended the session (reply 'X') before the ") +
                                     OperationName(request_.What) + " was done" + WhereUploadIs());
}

void HostSession::OnStayQuestion(const ReplyFrame& reply, const Now& now)
{
    Line(ReplyText(reply.data()));
    // The device asks whether to stay in the bootloader: the window answers 's' at once. Here only
    // while no frame is under way, so that no two frames' answers are outstanding.
    const bool between = phase_ == Phase::Settling || (phase_ == Phase::Closing && answer_ == Outcome::Done);
    if (!between || inFlight_ || pending_) {
        OnStray();
        return;
    }
    WriteHeader(tx_, StayCommand);
    StoreCommandChecksum(tx_);
    awaited_.reset();
    Send(now);
}

void HostSession::OnRefusal(const Now& now)
{
    // Whatever comes after, the operation has ended: the device said no.
    std::string what = anySent_ ? "the " + FrameName(sent_) : std::string("before any command was sent");
    Answered(now, Outcome::Refused, "the device refused " + what + WhereUploadIs() + DeviceWords());
}

void HostSession::Begin(const Now& now)
{
    phase_ = Phase::Working;
    phaseStart_ = now.Steady;
    const Request& r = request_;
    switch (r.What) {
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
        operationEnd_ = now.Steady + OperationBound();
        testRound_ = 0;
        step_ = Step::Testing;
        uploadStart_ = now.Steady;
        Progress("line test", 0);
        SendTestFrame(now);
        return;
    }
    operationEnd_ = now.Steady + OperationBound();
    StoreCommandChecksum(tx_);
    Send(now);
}

// The bound of the whole operation, from its work: every frame with its answer and a time-out,
// twice over, and one frame's whole budget of failed attempts. A failed attempt is a frame, a
// time-out stretched by a reply under way, and the quiet before the frame goes again.
Micros HostSession::OperationBound() const
{
    long long frames = 1;
    if (request_.What == Operation::LineTest)
        frames = LineTestFrames;
    else if (request_.What == Operation::Upload)
        frames = LineTestFrames + 1 + blockCount_ + 1 + (request_.RunAfter ? 1 : 0);
    // In seconds, so that no time-out, however long, makes it overflow; a day is bound enough.
    const double T = Seconds(request_.ReplyTimeout);
    const double answered = WireSeconds(CommandFrameSize + ReplyFrameSize) + T;
    const double failed = WireSeconds(CommandFrameSize) + T + Seconds(ReplyRestBound) +
                          std::max(T, Seconds(LateAnswerQuiet));
    const double bound = std::min(2.0 * static_cast<double>(frames) * answered + (RetransmitLimit + 1) * failed, 86'400.0);
    return Micros(static_cast<long long>(bound * 1e6));
}

// The frame goes once the replies already in have been read, at the end of the step.
void HostSession::Send(const Now& now, bool again) { pending_ = PendingSend{again, now.Steady, false}; }

// The quiet the line needs before the pending frame goes: none after a whole answer with nothing
// owed; a reply's tail after one under way; a time-out's worth while an answer may still come,
// and more after an answer that broke off, which may come whole later.
Micros HostSession::QuietNeeded() const
{
    if (owed_ > 0)
        return brokeOff_ ? std::max(request_.ReplyTimeout, Micros(LateAnswerQuiet)) : request_.ReplyTimeout;
    return pending_ && pending_->AfterReply ? QuietTime : Micros(0);
}

void HostSession::TrySend(const Now& now)
{
    if (!pending_ || sending_ || Finished())
        return;
    const Micros t = now.Steady;
    if (reader_.InReply())
        pending_->AfterReply = true;
    else if (t - std::max(lastByteAt_, quietFrom_) >= QuietNeeded()) {
        if (!pending_->Again)
            owed_ = 0;  // waited out: what was owed is lost
        pending_.reset();
        SendTx(now);
        return;
    }
    if (t - pending_->Since < std::max(request_.ReplyTimeout, Micros(LateAnswerQuiet)) + BusyLineBound)
        return;
    if (phase_ != Phase::Working) {  // an 's' for the device's question: it is not needed to end
        pending_.reset();
        return;
    }
    if (pending_->Again && awaited_)
        Finish(Outcome::LineFailed, "the device keeps sending but never answers " + AwaitedName() + WhereUploadIs() +
                                        ": check the line and the sensor");
    else
        Finish(Outcome::LineFailed, "the device keeps sending and leaves the line no quiet for the " +
                                        FrameName(tx_) + WhereUploadIs() + ": check the line and the sensor");
}

void HostSession::SendTx(const Now& now)
{
    actions_.push_back({Action::Kind::Rts, 'T'});
    Action send{Action::Kind::Send};
    send.Frame = tx_;
    actions_.push_back(send);
    rtsReceiveAt_ = now.Steady + RtsAfterSend;
    sending_ = true;
    sent_ = tx_;
    anySent_ = true;
    inFlight_ = awaited_.has_value();
    deadline_.reset();
    brokeOff_ = false;
    words_.clear();
    reader_.Purge();
    if (step_ != Step::None)
        uploadBytesOnWire_ += CommandFrameSize;
}

void HostSession::Await(char code)
{
    awaited_ = code;
    frameErrors_ = 0;
}

void HostSession::Answered(const Now& now, Outcome outcome, std::string message)
{
    if (answer_ == Outcome::Refused)
        return;  // a refusal is the last word
    inFlight_ = false;
    deadline_.reset();
    pending_.reset();
    answer_ = outcome;
    answerMessage_ = std::move(message);
    phase_ = Phase::Closing;
    phaseStart_ = now.Steady;
}

void HostSession::TimeOut(const Now& now)
{
    inFlight_ = false;
    deadline_.reset();
    quietFrom_ = now.Steady;
    ++owed_;  // its answer may still come
    if (CountError(Error::TimeOut))
        Send(now, true);
}

bool HostSession::CountError(Error error)
{
    ++frameErrors_;
    if (step_ == Step::Testing)
        ++testErrors_;
    if (error == Error::Resend)
        ++resends_;
    else if (error == Error::TimeOut)
        ++timeouts_;
    if (frameErrors_ <= RetransmitLimit)
        return true;
    const char* last = error == Error::Resend ? "an 'R'" : error == Error::TimeOut ? "a time-out" : "a reply with a wrong checksum";
    Finish(Outcome::LineFailed, "too many errors at the " + FrameName(sent_) + " (" + std::to_string(frameErrors_) +
                                    " errors in a row, the last " + last + ")" + WhereUploadIs() +
                                    ": check the line and the sensor's power");
    return false;
}

void HostSession::SendTestFrame(const Now& now)
{
    WriteTestCommand(tx_, testRound_, now.CalendarSeconds);
    StoreCommandChecksum(tx_);
    Await(reply::Test);
    Send(now);
}

void HostSession::OnTestReply(bool checksumRight, const Now& now)
{
    if (!checksumRight) {
        ++testErrors_;
        ++badTestReplies_;
    }
    frameErrors_ = 0;
    Progress("line test", std::min(testRound_ * 10, 100));
    if (testRound_ <= LineTestFrames - 2) {
        ++testRound_;
        SendTestFrame(now);
        return;
    }
    testRound_ = 0;
    step_ = Step::None;
    Figure("test_errors", testErrors_);
    const std::string count = std::to_string(testErrors_);
    Line(LineTestText(testErrors_));
    if (request_.What == Operation::LineTest) {
        if (testErrors_ == 0)
            Answered(now);
        else
            Answered(now, Outcome::LineFailed,
                     "the line test counted " + count + " errors: check the cable, the adapter and the sensor's power");
        return;
    }
    if (testErrors_ != 0 && !request_.Force) {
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
    Await(reply::UploadReady);
    Send(now);
    Progress("upload", 0);
}

void HostSession::SendNextBlock(const Now& now)
{
    WriteBlockCommand(tx_, request_.Image, blockNum_);
    ++blockNum_;
    StoreCommandChecksum(tx_);
    Await(reply::BlockTaken);
    Send(now);
    Progress("upload", UploadPercent(blockNum_, blockCount_));
}

void HostSession::OnBlockTaken(const Now& now)
{
    ++blocksConfirmed_;
    if (blockNum_ != blockCount_) {
        SendNextBlock(now);
        return;
    }
    WriteEndUploadCommand(tx_);
    StoreCommandChecksum(tx_);
    Await(reply::UploadDone);
    Send(now);
}

void HostSession::Line(std::string text)
{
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
    if (request_.What == Operation::Upload) {
        Figure("blocks", blockCount_);
        Figure("blocks_confirmed", blocksConfirmed_);
        Figure("bytes", static_cast<double>(request_.Image.size()));
    }
    if (request_.What == Operation::Upload || request_.What == Operation::LineTest)
        Figure("bad_test_replies", badTestReplies_);
    Figure("resends", resends_);
    Figure("timeouts", timeouts_);
    Figure("bad_checksums", badChecksums_);
    Figure("stray_replies", strays_);
    report_.Result = outcome;
    report_.Message = std::move(message);
    awaited_.reset();
    inFlight_ = false;
    deadline_.reset();
    pending_.reset();
    rtsReceiveAt_.reset();
}

void HostSession::Figure(const std::string& name, double value)
{
    for (auto& figure : report_.Figures)
        if (figure.first == name) {
            figure.second = value;
            return;
        }
    report_.Figures.emplace_back(name, value);
}

std::string HostSession::FrameName(const CommandFrame& frame)
{
    const char code = static_cast<char>(frame.Code());
    std::string name = std::string("'") + code + "' frame";
    if (code == command::Test)
        name += " of test round " + std::to_string(frame.BlockNumber());
    else if (code == command::Block || code == command::EndUpload)
        name += " of block " + std::to_string(frame.BlockNumber());
    return name;
}

std::string HostSession::AwaitedName() const
{
    if (!awaited_ || *awaited_ == AnyReply)
        return "the " + FrameName(sent_);
    return std::string("'") + *awaited_ + "' to the " + FrameName(sent_);
}

std::string HostSession::WhereUploadIs() const
{
    if (step_ == Step::Testing)
        return ", in round " + std::to_string(testRound_ + 1) + " of 12 of the line test";
    if (step_ == Step::Transferring)
        return ", with " + std::to_string(blocksConfirmed_) + " of " + std::to_string(blockCount_) +
               " blocks confirmed";
    return "";
}

std::string HostSession::DeviceWords() const
{
    std::string words;
    for (const auto& text : words_)
        words += (words.empty() ? ": \"" : " \"") + text + "\"";
    return words;
}

}  // namespace nivex
