#include "host/HostSession.h"

#include <algorithm>
#include <csignal>

#include "host/ExitCodes.h"
#include "protocol/Answers.h"
#include "protocol/Codes.h"
#include "protocol/Commands.h"
#include "protocol/Confirmations.h"
#include "protocol/ImageBlocks.h"
#include "protocol/LineFailures.h"

namespace nivex {

namespace {

constexpr const char* RunUnconfirmedText = "'x' sent: the device gives no sign that it has left the bootloader";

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
    case Outcome::SentUnconfirmed: return 4;
    case Outcome::Interrupted: return ExitCodeForSignal(SIGINT);
    }
    return 1;
}

const char* OutcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Running: return "running";
    case Outcome::Done: return "done";
    case Outcome::SentUnconfirmed: return "sent, not confirmed";
    case Outcome::Refused: return "refused";
    case Outcome::LineFailed: return "line failed";
    case Outcome::NoBootloader: return "no bootloader";
    case Outcome::NotOpened: return "not opened";
    case Outcome::PortLost: return "port lost";
    case Outcome::Interrupted: return "interrupted";
    }
    return "";
}

HostSession::HostSession(Request request, const Now& now)
    : request_(std::move(request)), link_(*this, request_.ReplyTimeout), phaseStart_(now.Steady)
{
    if (request_.What == Operation::Upload)
        blockCount_ = BlockCountFor(static_cast<std::uint32_t>(request_.Image.size()));
    link_.Act({Action::Kind::Rts, rts::Receive});
    link_.Act({Action::Kind::Dtr, dtr::Cleared});
}

bool HostSession::Listening() const { return !Finished() && phase_ != Phase::Resetting && !link_.Sending(); }

std::optional<Micros> HostSession::NextDue() const
{
    if (Finished())
        return std::nullopt;
    std::optional<Micros> next = link_.NextDue();
    switch (phase_) {
    case Phase::Resetting: next = Earlier(next, phaseStart_ + DtrResetPulse); break;
    case Phase::Announcing: next = Earlier(next, phaseStart_ + request_.AnnounceBound); break;
    case Phase::Settling:
    case Phase::Closing:
        if (!(phase_ == Phase::Closing && link_.RtsDue()))  // closing waits for RTS too
            next = Earlier(next, link_.QuietAt(phaseStart_));
        next = Earlier(next, phaseStart_ + BusyLineBound);
        break;
    case Phase::Working: next = Earlier(next, operationEnd_); break;
    }
    return next;
}

void HostSession::Receive(std::span<const std::uint8_t> bytes, const Now& now)
{
    if (Finished() || bytes.empty())
        return;
    link_.Receive(bytes, now);
}

void HostSession::Enter(Phase phase, const Now& now)
{
    phase_ = phase;
    phaseStart_ = now.Steady;
    link_.Operating(phase == Phase::Working);
}

void HostSession::Advance(const Now& now)
{
    if (Finished())
        return;
    const Micros t = now.Steady;
    link_.Advance(now);
    if (Finished())
        return;
    const bool quiet = link_.Quiet(t, phaseStart_);
    switch (phase_) {
    case Phase::Resetting:
        if (t >= phaseStart_ + DtrResetPulse) {
            link_.Act({Action::Kind::Dtr, dtr::Asserted});
            Enter(Phase::Announcing, now);
        }
        break;
    case Phase::Announcing:
        if (t >= phaseStart_ + request_.AnnounceBound)
            Finish(Outcome::NoBootloader, NoAnnouncementReason());
        break;
    case Phase::Settling:
        if (quiet && !link_.Pending())
            Begin(now);
        else if (t >= phaseStart_ + BusyLineBound && request_.What == Operation::Info)
            Finish(Outcome::Done, "");  // the announcement is all it wants; it sends nothing
        else if (t >= phaseStart_ + BusyLineBound)
            Finish(Outcome::LineFailed, "the device keeps sending after its announcement, so no command can go: "
                                        "check the line and the sensor");
        break;
    case Phase::Working:
        if (!link_.TimeOutIfDue(now) && operationEnd_ && t >= *operationEnd_)
            Finish(Outcome::LineFailed, std::string("the ") + OperationName(request_.What) + " did not end within " +
                                            std::to_string(OperationBound().count() / 1'000'000) + " s" +
                                            Where() +
                                            ": the device answers too slowly or keeps the line busy; check the "
                                            "line and the sensor");
        break;
    case Phase::Closing:
        // The line is back to receive before the port closes.
        if (quiet && !link_.RtsDue() && !link_.Pending() && !link_.InFlight()) {
            Finish(*answer_, answerMessage_);
        } else if (t >= phaseStart_ + BusyLineBound) {
            link_.ReceiveNow();
            Finish(*answer_, answerMessage_);
        }
        break;
    }
    link_.TrySend(now);
}

void HostSession::PortLost(const Now&, PortFailure failure)
{
    if (Finished())
        return;
    if (answer_) {
        Finish(*answer_, answerMessage_);
        return;
    }
    Finish(Outcome::PortLost, "the port was lost" + Where() + ": " + PortLostReason(failure));
}

void HostSession::Interrupt(const Now&)
{
    if (Finished())
        return;
    if (answer_ == Outcome::Refused)
        Finish(*answer_, answerMessage_);  // the refusal is the last word
    else
        Finish(Outcome::Interrupted, "interrupted" + Where());
}

// An announcement repeated, or again after a restart, says what it said: it is one announcement.
bool HostSession::InAnnouncement(const std::string& text) const
{
    const std::string& said = report_.Announcement;
    for (std::size_t start = 0; start <= said.size();) {
        const std::size_t end = std::min(said.find('\n', start), said.size());
        if (said.compare(start, end - start, text) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

bool HostSession::DeviceSays(const ReplyFrame& reply, bool answers, const Now& now)
{
    switch (static_cast<char>(reply[ReplyCodeOffset])) {
    case reply::Text:
        Line(ReplyText(reply.data()));
        words_.push_back(ReplyText(reply.data()));
        if ((phase_ == Phase::Announcing || phase_ == Phase::Settling) && !InAnnouncement(words_.back())) {
            if (!report_.Announcement.empty())
                report_.Announcement += '\n';
            report_.Announcement += words_.back();
        }
        return !answers;
    case reply::Refused: OnRefusal(reply, now); return true;
    case reply::Close: OnClose(); return true;
    case reply::StayQuestion: OnStayQuestion(reply, now); return true;
    case reply::BootReady:
        if (phase_ == Phase::Announcing)
            OnBootReady(now);
        else if (phase_ == Phase::Settling)
            Begin(now);  // the announcement again, until the host speaks: one announcement
        else if (phase_ == Phase::Working && !answeredAny_ && repeatsCrossed_++ < 2) {
            // A repeat of the announcement that crossed the first frame on the line: the device was
            // still announcing, so it heard nothing; the operation begins again.
            link_.Abandon();
            Enter(Phase::Settling, now);
        } else
            OnRestart();
        return true;
    default:
        if (answers && !Fits(static_cast<char>(reply[ReplyCodeOffset]))) {
            link_.Garbled(reply, now);
            return true;
        }
        return false;
    }
}

// The upload's answers come alone: the device that refuses a block says why before its 'F', and
// an 'N' after such words may be that 'F' with its code damaged, which its checksum can't show.
bool HostSession::Fits(char awaited) const
{
    const bool uploadAnswer = awaited == reply::UploadReady || awaited == reply::BlockTaken || awaited == reply::UploadDone;
    return !(uploadAnswer && !words_.empty());
}

void HostSession::OnRestart()
{
    if (answer_ == Outcome::Refused) {
        Finish(*answer_, answerMessage_);
        return;
    }
    Finish(Outcome::LineFailed, RestartMessage());
}

std::string HostSession::RestartMessage() const
{
    return std::string("the bootloader announced itself again during the ") + OperationName(request_.What) +
           Where() + ": the sensor restarted or was swapped, and what it was sent is lost; " +
           (request_.What == Operation::Upload ? "flash it again" : "do it again");
}

void HostSession::FrameSent(const Now& now)
{
    words_.clear();
    // 's' has no answer of its own: it is sent once, and what the device says after it is no answer.
    if (phase_ == Phase::Working && request_.What == Operation::Stay && !answer_)
        Answered(now, Outcome::SentUnconfirmed);
    // The frame that gave way to the 's' goes next.
    if (afterStay_) {
        const auto [frame, awaited] = *std::exchange(afterStay_, std::nullopt);
        link_.Frame() = frame;
        if (awaited)
            link_.Await(*awaited);
        else
            link_.AwaitNone();
        link_.Send(now);
    }
}

// An upload whose 'Q' came is done, the 'x' after it sent; any other operation is only sent.
Outcome HostSession::Unconfirmed()
{
    if (request_.What != Operation::Upload)
        return Outcome::SentUnconfirmed;
    Line(RunUnconfirmedText);
    return Outcome::Done;
}

bool HostSession::AnswerOverdue(const Now& now)
{
    const std::uint8_t code = link_.LastSent() ? link_.LastSent()->Code() : 0;
    const auto answer = AnswerTo(code);
    if (!answer || Confirms(static_cast<std::uint8_t>(*answer)))
        return false;
    // 'P', 'I' or 'O' would confirm nothing: no need to wait for them once no 'R' or 'F' came.
    Answered(now, Unconfirmed());
    return true;
}

void HostSession::ErrorCounted()
{
    if (step_ == Step::Testing)
        ++testErrors_;
}

// The line carried the frame and its echo whole, only slowly: no error of the line test.
void HostSession::LateAnswerTaken()
{
    if (step_ == Step::Testing && testErrors_ > 0)
        --testErrors_;
}

void HostSession::OnAnswer(char awaited, const ReplyFrame& reply, bool checksumRight, const Now& now)
{
    answeredAny_ = true;
    Act(awaited, reply, checksumRight, now);
    // A stay question that came while this frame awaited its answer is answered now.
    if (std::exchange(stayOwed_, false) && answer_ != Outcome::Refused)
        AnswerStayQuestion(now);
}

void HostSession::Act(char awaited, const ReplyFrame& reply, bool checksumRight, const Now& now)
{
    switch (awaited) {
    case reply::Test: OnTestReply(checksumRight, now); return;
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
    Answered(now, Confirms(static_cast<std::uint8_t>(awaited)) ? Outcome::Done : Unconfirmed());
}

void HostSession::OnBootReady(const Now& now)
{
    report_.Announced = true;
    Enter(Phase::Settling, now);
    words_.clear();
}

void HostSession::OnUploadDone(const Now& now)
{
    step_ = Step::None;
    const Micros wall = now.Steady - uploadStart_;
    Figure("wall_s", Seconds(wall));
    Figure("wire_s", WireSeconds(link_.WireBytes() - wireBytesAtStart_));
    if (request_.RunAfter) {
        WriteHeader(link_.Frame(), ExitCommand);
        link_.Await(*AnswerTo(command::Exit));
        link_.Send(now);
        return;
    }
    Answered(now);
}

void HostSession::OnClock(const ReplyFrame& reply)
{
    // The window's confirmation follows a write only; a read tells that it read.
    if (request_.What == Operation::ClockSet)
        Line(ClockWrittenText);
    else
        Line("Clock settings of sensor " + std::to_string(request_.SensorIndex + 1) + " read");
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
                                     OperationName(request_.What) + " was done" + Where());
}

void HostSession::OnStayQuestion(const ReplyFrame& reply, const Now& now)
{
    Line(ReplyText(reply.data()));
    // The device asks whether to stay in the bootloader: the window answers 's' at once. Here as
    // soon as the line is the host's: at once, or before the frame that waits to go, or once the
    // frame in flight has its answer (the announcement awaited included: a bootloader may ask
    // before it announces itself).
    if (answer_ == Outcome::Refused) {
        link_.Stray();
        return;
    }
    if (link_.InFlight()) {
        stayOwed_ = true;
        return;
    }
    AnswerStayQuestion(now);
}

void HostSession::AnswerStayQuestion(const Now& now)
{
    if (link_.Pending()) {
        afterStay_ = std::make_pair(link_.Frame(), link_.Awaited());
        link_.Abandon();
    }
    WriteHeader(link_.Frame(), StayCommand);
    link_.AwaitNone();
    link_.Send(now);
}

bool HostSession::TakeTimeOut(const Now& now)
{
    // The device asked to stay and then left the frame unanswered: it restarted, and the frame is
    // lost. It is kept in the bootloader for the next try, and the operation fails.
    if (!std::exchange(stayOwed_, false) || phase_ != Phase::Working || answer_)
        return false;
    Answered(now, Outcome::LineFailed, RestartMessage());
    AnswerStayQuestion(now);
    return true;
}

void HostSession::OnRefusal(const ReplyFrame& reply, const Now& now)
{
    // Whatever comes after, the operation has ended: the device said no, perhaps in the 'F' itself.
    const std::string own = ReplyText(reply.data());
    if (!own.empty()) {
        Line(own);
        words_.push_back(own);
    }
    const auto& sent = link_.LastSent();
    std::string what = sent ? "the " + FrameName(*sent) : std::string("before any command was sent");
    Answered(now, Outcome::Refused, "the device refused " + what + Where() + DeviceWords());
}

void HostSession::Begin(const Now& now)
{
    Enter(Phase::Working, now);
    const Request& r = request_;
    CommandFrame& tx = link_.Frame();
    switch (r.What) {
    case Operation::Info: Finish(Outcome::Done, ""); return;
    case Operation::Settings:
        WriteSettingsCommand(tx, r.Minutes, r.RodSendsAtOnce, r.LowPowerSignal);
        link_.Await(*AnswerTo(command::Settings));
        break;
    case Operation::Run:
        WriteHeader(tx, ExitCommand);
        link_.Await(*AnswerTo(command::Exit));
        break;
    case Operation::Stay:
        WriteHeader(tx, StayCommand);
        link_.AwaitNone();
        break;
    case Operation::DeviceId:
        WriteDeviceIdCommand(tx, r.DeviceId);
        link_.Await(*AnswerTo(command::DeviceId));
        break;
    case Operation::ClockRead:
    case Operation::ClockSet:
        WriteClockCommand(tx, r.What == Operation::ClockSet ? r.Clock : ClockValues{}, r.SensorIndex);
        Figure("sensor", r.SensorIndex + 1);
        link_.Await(*AnswerTo(command::Clock));
        break;
    case Operation::ExtParams:
        WriteExtParamsCommand(tx, r.Params);
        link_.Await(*AnswerTo(command::ExtParams));
        break;
    case Operation::LineTest:
    case Operation::Upload:
        operationEnd_ = now.Steady + OperationBound();
        testRound_ = 0;
        step_ = Step::Testing;
        uploadStart_ = now.Steady;
        wireBytesAtStart_ = link_.WireBytes();
        Progress("line test", 0);
        SendTestFrame(now);
        return;
    }
    operationEnd_ = now.Steady + OperationBound();
    link_.Send(now);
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
                          std::max(LateQuietSteps * T, Seconds(LateAnswerQuiet));
    const double bound = std::min(2.0 * static_cast<double>(frames) * answered + (RetransmitLimit + 1) * failed, 86'400.0);
    return Micros(static_cast<long long>(bound * 1e6));
}

void HostSession::Answered(const Now& now, Outcome outcome, std::string message)
{
    if (answer_ == Outcome::Refused)
        return;  // a refusal is the last word
    link_.Abandon();
    afterStay_.reset();  // the frame that waited for an 's' belongs to the operation that ended
    answer_ = outcome;
    if (outcome == Outcome::SentUnconfirmed && message.empty())
        message = std::string("the ") + OperationName(request_.What) +
                  " was sent and nothing said no, but the device gives no answer that confirms it was done";
    answerMessage_ = std::move(message);
    Enter(Phase::Closing, now);
}

void HostSession::SendTestFrame(const Now& now)
{
    WriteTestCommand(link_.Frame(), testRound_, now.CalendarSeconds);
    link_.Await(*AnswerTo(command::Test));
    link_.Send(now);
}

void HostSession::OnTestReply(bool checksumRight, const Now& now)
{
    if (!checksumRight) {
        ++testErrors_;
        ++badTestReplies_;
    }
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
    WriteHeader(link_.Frame(), BeginUploadCommand);
    step_ = Step::Transferring;
    blockNum_ = 0;
    link_.Await(*AnswerTo(command::BeginUpload));
    link_.Send(now);
    Progress("upload", 0);
}

void HostSession::SendNextBlock(const Now& now)
{
    WriteBlockCommand(link_.Frame(), request_.Image, blockNum_);
    ++blockNum_;
    link_.Await(*AnswerTo(command::Block));
    link_.Send(now);
    Progress("upload", UploadPercent(blockNum_, blockCount_));
}

void HostSession::OnBlockTaken(const Now& now)
{
    ++blocksConfirmed_;
    if (blockNum_ != blockCount_) {
        SendNextBlock(now);
        return;
    }
    WriteEndUploadCommand(link_.Frame());
    link_.Await(*AnswerTo(command::EndUpload));
    link_.Send(now);
}

void HostSession::Line(std::string text)
{
    report_.Texts.push_back(text);
    Action line{Action::Kind::Line};
    line.Text = std::move(text);
    link_.Act(std::move(line));
}

void HostSession::Progress(const char* phase, int percent)
{
    Action progress{Action::Kind::Progress};
    progress.Text = phase;
    progress.Percent = percent;
    link_.Act(std::move(progress));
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
    const FrameLink::Counts& errors = link_.Errors();
    Figure("resends", errors.Resends);
    Figure("timeouts", errors.Timeouts);
    Figure("bad_checksums", errors.BadChecksums);
    Figure("stray_replies", errors.Strays);
    report_.Result = outcome;
    report_.Message = std::move(message);
    link_.Stop();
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

std::string HostSession::Where() const
{
    if (step_ == Step::Testing)
        return ", in round " + std::to_string(testRound_ + 1) + " of " + std::to_string(LineTestFrames) +
               " of the line test";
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
