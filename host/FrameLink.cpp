#include "host/FrameLink.h"

#include <algorithm>

#include "protocol/Answers.h"
#include "protocol/Codes.h"
#include "protocol/Commands.h"
#include "protocol/Confirmations.h"
#include "protocol/LineControl.h"
#include "protocol/SettingsPayload.h"

namespace nivex {

bool HarmlessAgain(const CommandFrame& frame)
{
    if (RepeatableAfterSilence(frame.Code()))
        return true;
    // A clock block with no field set only reads the block.
    if (frame.Code() != static_cast<std::uint8_t>(command::Clock))
        return false;
    const ClockValues values = ReadClockValues(frame.Payload());
    return std::none_of(values.begin(), values.end(), [](const auto& v) { return v.has_value(); });
}

std::string FrameName(const CommandFrame& frame)
{
    const char code = static_cast<char>(frame.Code());
    std::string name = std::string("'") + code + "' frame";
    if (code == command::Test)
        name += " of test round " + std::to_string(frame.BlockNumber());
    else if (code == command::Block || code == command::EndUpload)
        name += " of block " + std::to_string(frame.BlockNumber());
    return name;
}

FrameLink::FrameLink(Owner& owner, Micros replyTimeout) : owner_(owner), replyTimeout_(replyTimeout)
{
    tx_.Bytes[0] = CommandStartByte;
}

void FrameLink::Await(char code)
{
    awaited_ = code;
    frameErrors_ = 0;
    timeoutsInRow_ = 0;
}

void FrameLink::Send(const Now& now)
{
    StoreCommandChecksum(tx_);
    pending_ = PendingSend{false, now.Steady, false};
}

void FrameLink::Resend(const Now& now) { pending_ = PendingSend{true, now.Steady, false}; }

std::optional<Micros> FrameLink::NextDue() const
{
    if (stopped_)
        return std::nullopt;
    std::optional<Micros> next = Earlier(rtsReceiveAt_, reader_.NextDue());
    const bool inReply = reader_.InReply();
    if (deadline_ && !sending_)
        next = Earlier(next, inReply ? *deadline_ + ReplyRestBound : *deadline_);
    if (pending_ && !sending_) {
        if (!inReply)
            next = Earlier(next, std::max(lastByteAt_, quietFrom_) + QuietNeeded());
        next = Earlier(next, pending_->Since + LongestQuiet() + BusyLineBound);
    }
    return next;
}

bool FrameLink::Quiet(Micros at, Micros since) const
{
    return !sending_ && !reader_.InReply() && at - std::max(lastByteAt_, since) >= QuietTime;
}

std::optional<Micros> FrameLink::QuietAt(Micros since) const
{
    // While a frame goes out or a reply is under way the line is not quiet: its end comes first.
    if (sending_ || reader_.InReply())
        return std::nullopt;
    return std::max(lastByteAt_, since) + QuietTime;
}

void FrameLink::Receive(std::span<const std::uint8_t> bytes, const Now& now)
{
    if (!bytes.empty())
        lastByteAt_ = now.Steady;
    bytes = SkipEcho(bytes);
    if (!bytes.empty()) {
        heardSinceSend_ = true;
        unheardFrames_ = 0;
    }
    std::vector<ReplyReader::Event> events;
    reader_.Feed(bytes, now.Steady, events);
    OnEvents(events, now);
    TrySend(now);
}

std::span<const std::uint8_t> FrameLink::SkipEcho(std::span<const std::uint8_t> bytes)
{
    // A two-wire line hands every byte sent back: the frame's own bytes, from its start byte on,
    // which no reply begins with. The first byte that differs ends the echo.
    std::size_t skipped = 0;
    while (echoOpen_ && skipped < bytes.size()) {
        if (!sent_ || bytes[skipped] != sent_->Bytes[echoed_]) {
            echoOpen_ = false;
            break;
        }
        ++skipped;
        if (++echoed_ == CommandFrameSize)
            echoOpen_ = false;
    }
    if (skipped > 0 && !echoOpen_ && echoed_ == CommandFrameSize && inFlight_ && deadline_)
        deadline_ = std::max(*deadline_, lastByteAt_ + replyTimeout_);  // the answer starts after the echo
    return bytes.subspan(skipped);
}

void FrameLink::OnEvents(const std::vector<ReplyReader::Event>& events, const Now& now)
{
    for (const auto& event : events) {
        // What came after a frame was sent is gone with the purge before its write.
        if (stopped_ || sending_)
            return;
        switch (event.What) {
        case ReplyReader::Event::Kind::Start: rtsReceiveAt_ = now.Steady + RtsAfterReplyStart; break;
        case ReplyReader::Event::Kind::Dropped: brokeOff_ = true; break;
        case ReplyReader::Event::Kind::Reply: Hear(event.Bytes, now); break;
        }
    }
}

void FrameLink::FrameGone(const Now& now)
{
    sending_ = false;
    lastByteAt_ = now.Steady;
    if (inFlight_)
        deadline_ = now.Steady + replyTimeout_;
}

void FrameLink::Advance(const Now& now)
{
    std::vector<ReplyReader::Event> events;
    reader_.Advance(now.Steady, events);
    OnEvents(events, now);
    if (stopped_)
        return;
    if (rtsReceiveAt_ && now.Steady >= *rtsReceiveAt_) {
        rtsReceiveAt_.reset();
        Act({Action::Kind::Rts, rts::Receive});
    }
}

void FrameLink::ReceiveNow()
{
    if (rtsReceiveAt_)
        Act({Action::Kind::Rts, rts::Receive});
}

void FrameLink::Hear(const ReplyFrame& reply, const Now& now)
{
    const char code = static_cast<char>(reply[ReplyCodeOffset]);
    wireBytes_ += ReplyFrameSize;
    // The line test's echo is judged by its checksum. Other replies are acted on without it unless
    // the device has shown that it fills them: then a wrong one is damage.
    const bool matches = ReplyChecksumMatches(reply.data());
    if (matches && code != reply::Test)
        checksumsFilled_ = true;
    const bool checksumRight = matches || (code != reply::Test && !checksumsFilled_);
    if (pending_)
        pending_->AfterReply = true;  // the device is talking: more may follow
    // The frame's answer, only late: while the frame has not gone again, nothing else can answer it.
    if (checksumRight && LateAnswer(code)) {
        pending_.reset();
        if (owed_ > 0)
            --owed_;
        inFlight_ = true;
        owner_.LateAnswerTaken();
    }
    // The line test's echo answers its frame whatever its checksum: a wrong one is the test's measure.
    if (code == reply::Test && inFlight_ && awaited_ == reply::Test) {
        inFlight_ = false;
        deadline_.reset();
        frameErrors_ = 0;
        timeoutsInRow_ = 0;
        owner_.OnAnswer(*awaited_, reply, checksumRight, now);
        return;
    }
    if (!checksumRight) {  // never acted on: an error, of the frame in flight if there is one
        ++counts_.BadChecksums;
        // It may be the answer, damaged: a frame that can't go again can't be answered any more.
        if (operating_ && inFlight_ && owed_ == 0 && sent_ && !HarmlessAgain(*sent_)) {
            Garbled(reply, now);
            return;
        }
        if (operating_)
            CountError(Error::BadChecksum);
        return;
    }
    if (code == reply::Resend && inFlight_) {
        inFlight_ = false;
        deadline_.reset();
        if (CountError(Error::Resend))
            Resend(now);
        return;
    }
    const bool answers = inFlight_ && Answers(code, *awaited_);
    if (owner_.DeviceSays(reply, answers, now))
        return;
    if (answers) {
        inFlight_ = false;
        deadline_.reset();
        frameErrors_ = 0;
        timeoutsInRow_ = 0;
        owner_.OnAnswer(*awaited_, reply, true, now);
        return;
    }
    // A code that answers no frame, or another frame's answer, while this frame's answer is due and
    // no earlier copy's may still come: the answer itself, with its code damaged.
    const ReplyMeaning meaning = MeaningOf(static_cast<std::uint8_t>(code));
    if (inFlight_ && owed_ == 0 && (meaning == ReplyMeaning::Answer || meaning == ReplyMeaning::Unknown)) {
        Garbled(reply, now);
        return;
    }
    Stray();
}

void FrameLink::Garbled(const ReplyFrame& reply, const Now& now)
{
    ++counts_.Garbled;
    inFlight_ = false;
    deadline_.reset();
    const std::uint8_t code = reply[ReplyCodeOffset];
    if (sent_ && HarmlessAgain(*sent_)) {
        if (CountError(Error::Garbled))
            Resend(now);
        return;
    }
    const std::string shown = code >= 0x20 && code < 0x7F ? std::string("'") + static_cast<char>(code) + "'"
                                                          : "0x" + std::string(1, "0123456789ABCDEF"[code >> 4]) +
                                                                "0123456789ABCDEF"[code & 15];
    owner_.Failed("the answer to the " + FrameName(sent_.value_or(CommandFrame{})) + " came garbled (a reply " +
                  shown + ")" + owner_.Where() +
                  ": whether the device acted on it can't be told; check the line and do it again");
}

bool FrameLink::LateAnswer(char code) const
{
    return !inFlight_ && pending_ && pending_->Again && awaited_ && operating_ &&
           Answers(code, *awaited_);
}

// A late answer to an earlier copy, or one to a frame long gone.
void FrameLink::Stray()
{
    ++counts_.Strays;
    if (!inFlight_ && owed_ > 0)
        --owed_;
}

// The quiet the line needs before the pending frame goes: none after a whole answer with nothing
// owed; a reply's tail after one under way; a time-out's worth while an answer may still come,
// and more after an answer that broke off, which may come whole later.
Micros FrameLink::QuietNeeded() const
{
    if (owed_ > 0) {
        // Twice the time-out after the first, a time-out longer after each further one in a row:
        // an answer later than the time-out each time would otherwise meet every copy on the line.
        const Micros late = replyTimeout_ * std::clamp(timeoutsInRow_ + 1, 2, LateQuietSteps);
        return brokeOff_ ? std::max(late, Micros(LateAnswerQuiet)) : late;
    }
    // Even after a whole answer the device may go on at once: its next byte is heard first.
    return pending_ && pending_->AfterReply ? QuietTime : guard_;
}

Micros FrameLink::LongestQuiet() const
{
    return std::max(replyTimeout_ * LateQuietSteps, Micros(LateAnswerQuiet));
}

void FrameLink::TrySend(const Now& now)
{
    if (!pending_ || sending_ || stopped_)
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
    if (t - pending_->Since < LongestQuiet() + BusyLineBound)
        return;
    if (!operating_) {  // an 's' for the device's question: it is not needed to end
        pending_.reset();
        return;
    }
    if (pending_->Again && awaited_)
        owner_.Failed("the device keeps sending but never answers " + AwaitedName() + owner_.Where() +
                      ": check the line and the sensor");
    else
        owner_.Failed("the device keeps sending and leaves the line no quiet for the " + FrameName(tx_) +
                      owner_.Where() + ": check the line and the sensor");
}

void FrameLink::SendTx(const Now& now)
{
    Act({Action::Kind::Rts, rts::Transmit});
    Action send{Action::Kind::Send};
    send.Frame = tx_;
    Act(send);
    rtsReceiveAt_ = now.Steady + RtsAfterSend;
    sending_ = true;
    sent_ = tx_;
    inFlight_ = awaited_.has_value();
    deadline_.reset();
    brokeOff_ = false;
    overdue_ = false;
    heardSinceSend_ = false;
    echoed_ = 0;
    echoOpen_ = true;
    reader_.Purge();
    wireBytes_ += CommandFrameSize;
    owner_.FrameSent(now);
}

bool FrameLink::TimeOutIfDue(const Now& now)
{
    const Micros t = now.Steady;
    if (!deadline_ || sending_ || t < *deadline_ || (reader_.InReply() && t < *deadline_ + ReplyRestBound))
        return false;
    TimeOut(now);
    return true;
}

void FrameLink::TimeOut(const Now& now)
{
    if (owner_.TakeTimeOut(now))
        return;
    if (sent_ && !HarmlessAgain(*sent_)) {
        // The device may have acted on it: the frame never goes again for want of an answer.
        if (!overdue_) {
            ++counts_.Timeouts;
            overdue_ = true;
            if (owner_.AnswerOverdue(now))
                return;
            deadline_ = now.Steady + SlowAnswerWait;
            return;
        }
        inFlight_ = false;
        deadline_.reset();
        // A sensor gone sends not a byte; one that is there but slow or garbled sends something.
        const std::string none = heardSinceSend_ ? "no answer to the " : "nothing came back from the device to the ";
        owner_.Failed(none + FrameName(*sent_) + " within " +
                      std::to_string((replyTimeout_ + SlowAnswerWait).count() / 1'000'000) + " s" + owner_.Where() +
                      ": whether the device acted on it can't be told; check the line and the sensor, and do it "
                      "again");
        return;
    }
    inFlight_ = false;
    deadline_.reset();
    quietFrom_ = now.Steady;
    ++owed_;  // its answer may still come
    ++timeoutsInRow_;
    unheardFrames_ = heardSinceSend_ ? 0 : unheardFrames_ + 1;
    if (operating_ && unheardFrames_ >= UnheardFramesLimit) {
        // Not a byte came back: no answer is late, the sensor has gone or the line is cut.
        ++frameErrors_;
        ++counts_.Timeouts;
        owner_.ErrorCounted();
        owner_.Failed("nothing came back from the device to the last " + std::to_string(unheardFrames_) +
                      " frames, the last the " + FrameName(sent_.value_or(CommandFrame{})) + owner_.Where() +
                      ": check the line and the sensor's power");
        return;
    }
    if (CountError(Error::TimeOut))
        Resend(now);
}

bool FrameLink::CountError(Error error)
{
    ++frameErrors_;
    owner_.ErrorCounted();
    if (error == Error::Resend)
        ++counts_.Resends;
    else if (error == Error::TimeOut)
        ++counts_.Timeouts;
    if (frameErrors_ <= RetransmitLimit)
        return true;
    const char* last = error == Error::Resend        ? "an 'R'"
                       : error == Error::TimeOut     ? "a time-out"
                       : error == Error::Garbled     ? "a garbled answer"
                                                     : "a reply with a wrong checksum";
    owner_.Failed("too many errors at the " + FrameName(sent_.value_or(CommandFrame{})) + " (" +
                  std::to_string(frameErrors_) + " errors in a row, the last " + last + ")" + owner_.Where() +
                  ": check the line and the sensor's power");
    return false;
}

void FrameLink::Abandon()
{
    inFlight_ = false;
    deadline_.reset();
    pending_.reset();
}

void FrameLink::Stop()
{
    Abandon();
    awaited_.reset();
    rtsReceiveAt_.reset();
    stopped_ = true;
}

std::string FrameLink::AwaitedName() const
{
    const std::string frame = FrameName(sent_.value_or(CommandFrame{}));
    if (!awaited_ || *awaited_ == AnyReply)
        return "the " + frame;
    return std::string("'") + *awaited_ + "' to the " + frame;
}

}  // namespace nivex
