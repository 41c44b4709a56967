#include "sim/Device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

#include "protocol/Answers.h"
#include "protocol/Codes.h"
#include "protocol/Commands.h"
#include "protocol/ImageBlocks.h"
#include "sim/DeviceTexts.h"
#include "sim/ReticentAnswer.h"

namespace sim {

namespace {

constexpr std::size_t MaxBlocks = (ImageCapacity + ImageBlockSize - 1) / ImageBlockSize;
constexpr std::size_t CutReplyLength = ReplyFrameSize / 2;

ReplyFrame Reply(char code, const ReplyPayload& payload = {})
{
    return MakeReply(static_cast<std::uint8_t>(code), payload);
}

ReplyFrame Text(const std::string& text) { return Reply(reply::Text, TextPayload(text)); }

// True when `place` of the payload holds the NUL that ends the reply's text.
bool EndsText(const ReplyFrame& reply, std::size_t place)
{
    return CarriesText(reply[ReplyCodeOffset]) && ReplyText(reply.data()).size() == place;
}

std::vector<std::uint8_t> BytesOf(const ReplyFrame& reply) { return {reply.begin(), reply.end()}; }

ReplyFrame StayQuestion() { return Reply(reply::StayQuestion, TextPayload("Stay in the bootloader?")); }

}  // namespace

Micros Device::LineBurst::Place(Micros now, bool pacing)
{
    if (!pacing) {
        End = now;
        return now;
    }
    if (now >= End) {
        Start = now;
        Count = 0;
    }
    ++Count;
    End = Start + WireTime(Count);
    return End;
}

Device::Device(DeviceConfig config) : config_(std::move(config))
{
    // Its power does not follow the port: it starts its bootloader at once, heard or not.
    if (config_.Reticent.ResetOnDtrOnly)
        PowerUp(Micros(0), Micros(0), "powered up");
}

void Device::Reset()
{
    input_.clear();
    output_.clear();
    inBurst_ = {};
    outBurst_ = {};
    frame_.clear();
    frameCount_ = 0;
    announceAt_.reset();
    measureAt_.reset();
    delayed_.reset();
    chatterAt_.reset();
    chattering_ = false;
    chatterTexts_ = 0;
    lastCollision_.reset();
    uploading_ = false;
    nextBlock_ = 0;
    repeatAt_.reset();
    repeatsLeft_ = 0;
    stayDeadline_.reset();
}

void Device::PortOpened(Micros now)
{
    if (!present_) {
        Log(LogEntry::Kind::Event, now, {}, "port opened: no sensor on the line");
        return;
    }
    if (config_.Reticent.ResetOnDtrOnly) {
        frameCount_ = 0;
        Log(LogEntry::Kind::Event, now, {}, "port opened: no reset, only a DTR pulse resets the device");
        return;
    }
    Reset();
    mode_ = DeviceMode::Resetting;
    announceAt_ = now + DtrResetPulse + config_.Turnaround;
    Log(LogEntry::Kind::Event, now, {}, "port opened: reset, the bootloader starts after the DTR pulse");
}

void Device::DtrChanged(bool asserted, Micros now)
{
    if (!config_.Reticent.ResetOnDtrOnly || !present_)
        return;
    if (!asserted) {
        HoldInReset(now, "DTR dropped: the device is held in reset");
    } else if (mode_ == DeviceMode::Resetting && !announceAt_) {
        announceAt_ = now + config_.Turnaround;
        Log(LogEntry::Kind::Event, now, {}, "DTR raised: the bootloader starts");
    }
}

void Device::Restart(Micros now)
{
    if (!present_ || mode_ == DeviceMode::Detached)
        return;
    PowerUp(now, RestartHold, "the sensor restarts, as on a brown-out: an upload under way is forgotten");
}

void Device::HoldInReset(Micros at, const std::string& why)
{
    std::deque<TimedByte> sent;
    std::copy_if(output_.begin(), output_.end(), std::back_inserter(sent),
                 [at](const TimedByte& b) { return b.Due <= at; });
    const int frames = frameCount_;
    Reset();
    output_ = std::move(sent);
    frameCount_ = frames;
    mode_ = DeviceMode::Resetting;
    Log(LogEntry::Kind::Event, at, {}, why);
}

void Device::PowerUp(Micros at, Micros off, const std::string& why)
{
    HoldInReset(at, why);
    announceAt_ = at + off + config_.Turnaround;
}

void Device::PortClosed(Micros now)
{
    if (config_.Reticent.ResetOnDtrOnly) {
        Log(LogEntry::Kind::Event, now, {}, "port closed: the device runs on");
        return;
    }
    Reset();
    mode_ = DeviceMode::Detached;
    Log(LogEntry::Kind::Event, now, {}, "port closed");
}

void Device::TakeAway(Micros now)
{
    if (!present_)
        return;
    Reset();
    uploading_ = false;
    present_ = false;
    mode_ = DeviceMode::Detached;
    Log(LogEntry::Kind::Event, now, {}, "sensor taken away");
}

void Device::PutBack(Micros now, bool portOpen)
{
    if (present_)
        return;
    const auto id = static_cast<std::uint16_t>((store_.Id + 1) % 10000);
    store_ = DeviceStore{};
    store_.Id = id;
    present_ = true;
    char note[48];
    std::snprintf(note, sizeof note, "sensor put back with ID %04u", static_cast<unsigned>(id));
    Log(LogEntry::Kind::Event, now, {}, note);
    if (config_.Reticent.ResetOnDtrOnly)
        PowerUp(now, RestartHold, "powered up");
    else if (portOpen)
        PortOpened(now);
}

void Device::Receive(std::span<const std::uint8_t> bytes, Micros now)
{
    if (mode_ == DeviceMode::Detached)
        return;
    for (const std::uint8_t byte : bytes) {
        TimedByte in{inBurst_.Place(now, config_.Pacing), byte};
        Collide(in, output_);
        input_.push_back(in);
    }
}

void Device::Collide(TimedByte& fresh, std::deque<TimedByte>& otherSide)
{
    if (!config_.Pacing)
        return;
    // Both queues are in the order of time: only bytes ending less than a byte time away overlap.
    constexpr Micros Byte = WireTime(1);
    auto other = std::lower_bound(otherSide.begin(), otherSide.end(), fresh.Due - Byte + Micros(1),
                                  [](const TimedByte& b, Micros due) { return b.Due < due; });
    for (; other != otherSide.end() && other->Due < fresh.Due + Byte; ++other) {
        if (other->Echo)
            continue;
        // Two drivers on the pair at once: neither byte keeps its stop bit, and a receiver reads a
        // byte with a broken frame as NUL.
        other->Byte = 0;
        fresh.Byte = 0;
        const Micros at = std::max(other->Due, fresh.Due) - Byte;
        if (!lastCollision_ || at - *lastCollision_ > 2 * Byte)
            Log(LogEntry::Kind::Event, at, {},
                "collision: the host sent while the device was answering; the bytes of both are garbled");
        lastCollision_ = at;
    }
}

std::optional<Micros> Device::NextEvent() const
{
    std::optional<Micros> next = announceAt_;
    next = Earlier(next, measureAt_);
    if (!input_.empty())
        next = Earlier(next, input_.front().Due);
    if (delayed_)
        next = Earlier(next, delayed_->At);
    next = Earlier(next, chatterAt_);
    next = Earlier(next, repeatAt_);
    next = Earlier(next, stayDeadline_);
    return next;
}

std::optional<Micros> Device::NextDue() const
{
    return output_.empty() ? NextEvent() : Earlier(NextEvent(), output_.front().Due);
}

void Device::Advance(Micros now)
{
    // One event at a time, the earliest first, so that what one causes comes after it.
    for (auto next = NextEvent(); next && *next <= now; next = NextEvent()) {
        const Micros at = *next;
        if (!input_.empty() && input_.front().Due == at) {
            const TimedByte in = input_.front();
            input_.pop_front();
            OnByte(in);
        } else if (announceAt_ == at) {
            announceAt_.reset();
            Announce(at);
        } else if (measureAt_ == at) {
            Measure(at);
        } else if (chatterAt_ == at) {
            Chatter(at);
        } else if (repeatAt_ == at) {
            repeatAt_ = --repeatsLeft_ > 0 ? std::optional(at + AnnouncementRepeatPeriod) : std::nullopt;
            Send(AnnouncementReplies(), at, 0);
        } else if (stayDeadline_ == at) {
            stayDeadline_.reset();
            Log(LogEntry::Kind::Event, at, {}, "no 's' to the 'Y': the application starts");
            RunApplication(at);
        } else {
            auto replies = std::move(delayed_->Replies);
            delayed_.reset();
            Log(LogEntry::Kind::Event, at, {}, "the broken answer comes again whole");
            Send(std::move(replies), at, 0);
        }
    }
}

std::vector<std::uint8_t> Device::TakeOutput(Micros now)
{
    std::vector<std::uint8_t> bytes;
    while (!output_.empty() && output_.front().Due <= now) {
        bytes.push_back(output_.front().Byte);
        output_.pop_front();
    }
    return bytes;
}

std::vector<LogEntry> Device::TakeLog() { return std::exchange(log_, {}); }

std::optional<std::vector<std::uint8_t>> Device::TakeFinishedImage()
{
    return std::exchange(finishedImage_, std::nullopt);
}

void Device::OnByte(const TimedByte& in)
{
    if (config_.Inject.Echo)
        EchoBack(in);
    repeatAt_.reset();  // the host is there: the announcement has been heard
    const auto frame = Assemble(in);
    if (!frame)
        return;
    if (mode_ == DeviceMode::Resetting)
        Log(LogEntry::Kind::FromTool, in.Due, {frame->Bytes.begin(), frame->Bytes.end()},
            "dropped: the device is held in reset");
    else
        OnFrame(*frame, in.Due);
}

void Device::EchoBack(const TimedByte& in)
{
    // The line gives every byte back as it passes; it goes among the device's own bytes by time.
    const auto at = std::upper_bound(output_.begin(), output_.end(), in.Due,
                                     [](Micros due, const TimedByte& out) { return due < out.Due; });
    TimedByte echo = in;
    echo.Echo = true;
    output_.insert(at, echo);
}

std::optional<CommandFrame> Device::Assemble(const TimedByte& in)
{
    if (!frame_.empty() && in.Due - lastByteAt_ > FrameGapLimit + WireTime(1))
        DropPartFrame(in.Due, "the line fell silent");
    frame_.push_back(in.Byte);
    lastByteAt_ = in.Due;
    if (frame_.size() < CommandFrameSize)
        return std::nullopt;
    CommandFrame frame;
    std::copy(frame_.begin(), frame_.end(), frame.Bytes.begin());
    frame_.clear();
    return frame;
}

void Device::DropPartFrame(Micros at, const std::string& why)
{
    const std::string held = mode_ == DeviceMode::Resetting ? " while the device was held in reset" : "";
    Log(LogEntry::Kind::Event, at, {},
        "dropped a frame's first " + std::to_string(frame_.size()) + " bytes" + held + ": " + why);
    frame_.clear();
}

void Device::OnFrame(const CommandFrame& frame, Micros at)
{
    const int number = ++frameCount_;
    const std::vector<std::uint8_t> bytes(frame.Bytes.begin(), frame.Bytes.end());
    // Appended rather than `"#" + ...`, where g++ 12 at -O3 warns of an overlap that can't happen.
    std::string tag = "#";
    tag += std::to_string(number);
    if (config_.Inject.RestartFrames.count(number)) {
        Log(LogEntry::Kind::FromTool, at, bytes, tag + " not answered: the sensor restarts as it comes");
        PowerUp(at, RestartHold, "the sensor restarts, as on a brown-out: an upload under way is forgotten");
        return;
    }
    if (mode_ == DeviceMode::Application) {
        Log(LogEntry::Kind::FromTool, at, bytes, tag + " not heard: the application runs");
        return;
    }
    const auto& faults = config_.Inject;
    if (faults.ChatterPeriod > Micros(0) && faults.ChatterFrom > 0 && number >= faults.ChatterFrom && !chattering_) {
        chattering_ = true;
        chatterAt_ = at + config_.Turnaround;
    }
    if (chattering_) {
        Log(LogEntry::Kind::FromTool, at, bytes, tag + " not answered: the device chatters");
        return;
    }
    const std::string refusal = Refusal(frame, number);
    if (stayDeadline_ && refusal.empty())
        return HearWhileAskingToStay(frame, at, tag);
    Log(LogEntry::Kind::FromTool, at, bytes, refusal.empty() ? tag : tag + " " + refusal);
    std::vector<ReplyFrame> answer;
    Micros busy{};
    if (!refusal.empty())
        answer = {Reply(reply::Resend)};
    else if (faults.RefusedFrames.count(number))
        answer = {Text("Frame " + std::to_string(number) + " refused"), Reply(reply::Refused)};
    else {
        answer = AnswerAsConfigured(frame, at);
        busy = AnswerDelay(config_.Reticent, frame.Code());
    }
    if (busy > Micros(0))
        Log(LogEntry::Kind::Event, at, {},
            "busy " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(busy).count()) +
                " ms before the answer");
    if (answer.empty())
        Log(LogEntry::Kind::Event, at, {}, tag + " answered with nothing");
    if (faults.BadChecksums.count(number))
        for (ReplyFrame& reply : answer)
            StoreReplyChecksum(reply, static_cast<std::uint16_t>(ReplyChecksumOf(reply.data()) + 1));
    Send(std::move(answer), at + config_.Turnaround + busy, number);
    AfterAnswer(number, at);
}

void Device::HearWhileAskingToStay(const CommandFrame& frame, Micros at, const std::string& tag)
{
    const std::vector<std::uint8_t> bytes(frame.Bytes.begin(), frame.Bytes.end());
    if (frame.Code() != command::Stay) {
        Log(LogEntry::Kind::FromTool, at, bytes, tag + " not answered: the bootloader waits for 's' to its 'Y'");
        return;
    }
    Log(LogEntry::Kind::FromTool, at, bytes, tag + " the bootloader stays");
    stayDeadline_.reset();
    AnnounceBootloader(at + config_.Turnaround);
}

std::vector<ReplyFrame> Device::AnswerAsConfigured(const CommandFrame& frame, Micros at)
{
    if (frame.Code() == command::Block && config_.Reticent.BlocksInArrivalOrder)
        return WriteInArrivalOrder(frame, at);
    const bool strayEnd = !uploading_ || nextBlock_ == 0;
    return Withhold(config_.Reticent, frame.Code(), strayEnd, Answer(frame, at));
}

// No block number is looked at: each block goes to the next place, even with no upload begun.
std::vector<ReplyFrame> Device::WriteInArrivalOrder(const CommandFrame& frame, Micros at)
{
    if (!uploading_) {
        uploading_ = true;
        nextBlock_ = 0;
        received_.assign(MaxBlocks * ImageBlockSize, ImageFillByte);
        Log(LogEntry::Kind::Event, at, {}, "a block with no upload begun: written from the start");
    }
    const std::string place = std::to_string(nextBlock_);
    if (nextBlock_ >= MaxBlocks)
        return {Text("Place " + place + " lies beyond the flash"), Reply(reply::Refused)};
    if (frame.BlockNumber() != nextBlock_)
        Log(LogEntry::Kind::Event, at, {},
            "block " + std::to_string(frame.BlockNumber()) + " written at place " + place + ", as it came");
    std::copy_n(frame.Payload(), ImageBlockSize, received_.begin() + nextBlock_ * ImageBlockSize);
    ++nextBlock_;
    return {Reply(reply::BlockTaken)};
}

std::string Device::Refusal(const CommandFrame& frame, int number) const
{
    const auto& faults = config_.Inject;
    if (frame.Bytes[0] != CommandStartByte)
        return "wrong start byte";
    if (CommandChecksum(frame) != frame.Checksum())
        return "wrong checksum";
    if (faults.NakFrames.count(number) || (faults.NakEvery > 0 && number % faults.NakEvery == 0))
        return "'R' injected";
    return "";
}

std::vector<ReplyFrame> Device::Answer(const CommandFrame& frame, Micros at)
{
    const std::optional<char> answer = AnswerTo(frame.Code());
    if (!answer)  // no command of the protocol
        return {Reply(reply::Refused)};
    switch (frame.Code()) {
    case command::Settings: {
        const auto settings = ReadSettingsCommand(frame);
        if (!settings || settings->SensorCode < '1' || settings->SensorCode > '4' ||
            CheckInterval(settings->Minutes) != IntervalVerdict::Ok)
            return {Text("Settings refused: not understood"), Reply(reply::Refused)};
        store_.Settings = *settings;
        return {Text(SettingsInWords(store_.Settings)), Reply(*answer)};
    }
    case command::DeviceId:
        store_.Id = ReadDeviceIdCommand(frame);
        return {Reply(*answer), Text(NewIdText(store_.Id))};
    case command::Clock: {
        const ClockCommandValues sent = ReadClockCommand(frame);
        const std::size_t sensor = sent.SensorIndex;
        if (sensor >= SensorNumbers)
            return {Text("No sensor number " + std::to_string(sensor + 1)), Reply(reply::Refused)};
        // A field sent with no value leaves the device's own.
        ClockBlock& kept = store_.Clock[sensor];
        ClockValues values;
        for (std::size_t i = 0; i < ClockFieldCount; ++i) {
            if (sent.Values[i])
                kept[i] = static_cast<std::uint32_t>(*sent.Values[i]);
            values[i] = static_cast<std::int32_t>(kept[i]);
        }
        ReplyPayload payload{};
        WriteClockBlock(payload.data(), values);
        payload[ClockSensorIndexByte] = sent.SensorIndex;
        return {Reply(*answer, payload)};
    }
    case command::ExtParams: store_.ExtParams = ReadExtParamsCommand(frame); return {Reply(*answer)};
    case command::Exit:
        mode_ = DeviceMode::Application;
        measurements_ = 0;
        measureAt_ = at + config_.Turnaround + config_.MeasurementPeriod;
        return {Reply(*answer), Text("Bootloader left: the application runs")};
    case command::Stay: return {Text("Staying in the bootloader")};
    case command::Test: {
        ReplyPayload payload{};
        std::copy_n(frame.Payload(), ReplyPayloadSize, payload.begin());
        ReplyFrame echo = Reply(*answer, payload);
        if (config_.Inject.BadTestRounds.count(frame.BlockNumber()))
            StoreReplyChecksum(echo, static_cast<std::uint16_t>(ReplyChecksumOf(echo.data()) + 1));
        return {echo};
    }
    case command::BeginUpload:
        uploading_ = true;
        nextBlock_ = 0;
        received_.assign(MaxBlocks * ImageBlockSize, ImageFillByte);
        return {Reply(*answer)};
    case command::Block: return AnswerBlock(frame);
    case command::EndUpload: return FinishUpload(at);
    default: return {};  // every command is one of the cases above
    }
}

std::vector<ReplyFrame> Device::AnswerBlock(const CommandFrame& frame)
{
    const std::uint16_t block = frame.BlockNumber();
    const std::string name = "Block " + std::to_string(block);
    if (!uploading_)
        return {Text(name + ": no upload begun"), Reply(reply::Refused)};
    if (block >= MaxBlocks)
        return {Text(name + " lies beyond the flash"), Reply(reply::Refused)};
    // The block expected, or the last one again when its 'N' went astray.
    if (block == nextBlock_)
        ++nextBlock_;
    else if (block + 1 != nextBlock_)
        return {Text(name + " out of order: " + std::to_string(nextBlock_) + " expected"), Reply(reply::Refused)};
    std::copy_n(frame.Payload(), ImageBlockSize, received_.begin() + block * ImageBlockSize);
    return {Reply(*AnswerTo(command::Block))};
}

std::vector<ReplyFrame> Device::FinishUpload(Micros at)
{
    if (!uploading_ || nextBlock_ == 0) {
        Log(LogEntry::Kind::Event, at, {}, "'q' with no upload under way");
        return {Reply(*AnswerTo(command::EndUpload))};
    }
    // Every block whole, as it came: the image's own 0xFF bytes at its end cannot be told from fill.
    const std::size_t size = nextBlock_ * ImageBlockSize;
    store_.Image.assign(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(size));
    finishedImage_ = store_.Image;
    uploading_ = false;
    Log(LogEntry::Kind::Event, at, {},
        "upload complete: " + std::to_string(nextBlock_) + " blocks, image of " + std::to_string(size) + " bytes");
    return {Reply(*AnswerTo(command::EndUpload))};
}

void Device::Announce(Micros at)
{
    if (!frame_.empty())
        DropPartFrame(at, "the reset ended");
    mode_ = DeviceMode::Bootloader;
    if (config_.Reticent.StayQuestionFirst)
        return AskToStay(at);
    AnnounceBootloader(at);
}

void Device::AskToStay(Micros at)
{
    Send({StayQuestion()}, at, 0);
    stayDeadline_ = at + StayQuestionWait;
}

std::vector<ReplyFrame> Device::AnnouncementReplies() const
{
    if (config_.Reticent.BareAnnouncement)
        return {Reply(reply::BootReady)};
    return {Reply(reply::BootReady), Text(Announcement(config_.Name, store_.Id))};
}

void Device::RunApplication(Micros from)
{
    mode_ = DeviceMode::Application;
    measurements_ = 0;
    measureAt_ = from + config_.MeasurementPeriod;
}

void Device::AnnounceBootloader(Micros at)
{
    Send(AnnouncementReplies(), at, 0);
    if (config_.Reticent.AnnouncementRepeats > 1) {
        repeatsLeft_ = config_.Reticent.AnnouncementRepeats - 1;
        repeatAt_ = at + AnnouncementRepeatPeriod;
    }
    AfterAnswer(0, at);
    if (config_.Inject.ChatterPeriod > Micros(0) && config_.Inject.ChatterFrom == 0) {
        chattering_ = true;
        chatterAt_ = at + config_.Inject.ChatterPeriod;
    }
}

void Device::Measure(Micros at)
{
    measureAt_ = at + config_.MeasurementPeriod;
    Send({Text(MeasurementText(++measurements_))}, at, 0);
}

void Device::Chatter(Micros at)
{
    chatterAt_ = at + config_.Inject.ChatterPeriod;
    // Texts go back to back when they come faster than the line carries them; no more pile up.
    if (output_.empty() || output_.back().Due < at + WireTime(ReplyFrameSize))
        Send({Text("Chatter " + std::to_string(++chatterTexts_))}, at, 0);
}

void Device::AfterAnswer(int frameNumber, Micros at)
{
    const auto& faults = config_.Inject;
    if (faults.StayQuestionAfter == frameNumber)
        Send({StayQuestion()}, at + config_.Turnaround, 0);
    if (faults.CloseAfter == frameNumber)
        Send({Reply(reply::Close)}, at + config_.Turnaround, 0);
}

void Device::Send(std::vector<ReplyFrame> replies, Micros ready, int frameNumber)
{
    const auto& faults = config_.Inject;
    if (replies.empty())
        return;
    if (frameNumber > 0 && faults.SilentReplies.count(frameNumber))
        return SendStartByteOnly(ready, frameNumber);
    if (frameNumber > 0 && faults.CutReplies.count(frameNumber))
        return SendCut(std::move(replies), ready);
    for (const ReplyFrame& reply : replies)
        SendWhole(reply, ready);
}

void Device::SendStartByteOnly(Micros ready, int frameNumber)
{
    Log(LogEntry::Kind::Event, ready, {}, "answer to #" + std::to_string(frameNumber) + ": a start byte, then silence");
    const std::uint8_t start = ReplyStartByte;
    Transmit({&start, 1}, ready);
}

void Device::SendCut(std::vector<ReplyFrame> replies, Micros ready)
{
    const ReplyFrame first = WithCarriageReturn(replies.front());
    Log(LogEntry::Kind::ToTool, ready, BytesOf(first), "breaks off after " + std::to_string(CutReplyLength) + " bytes");
    Transmit({first.data(), CutReplyLength}, ready);
    delayed_ = DelayedAnswer{std::max(ready, outBurst_.End) + CutReplyRepeat, std::move(replies)};
}

void Device::SendWhole(const ReplyFrame& reply, Micros ready)
{
    if (config_.Inject.NoiseBytes > 0)
        Transmit(noise_.Bytes(static_cast<std::size_t>(config_.Inject.NoiseBytes)), ready);
    ReplyFrame sent = WithCarriageReturn(reply);
    // Only the line test's echo is checked by the host, so a device may leave the others' sum unfilled.
    if (config_.Reticent.UnfilledChecksums && sent[ReplyCodeOffset] != reply::Test)
        StoreReplyChecksum(sent, 0);
    const Micros start = config_.Pacing ? std::max(ready, outBurst_.End) : ready;
    Log(LogEntry::Kind::ToTool, start, BytesOf(sent), "");
    Transmit(sent, ready);
}

void Device::Transmit(std::span<const std::uint8_t> bytes, Micros ready)
{
    for (const std::uint8_t byte : bytes) {
        Micros due = outBurst_.Place(ready, config_.Pacing);
        if (!output_.empty())
            due = std::max(due, output_.back().Due);
        TimedByte out{due, byte};
        Collide(out, input_);
        output_.push_back(out);
    }
}

std::optional<std::size_t> Device::CarriageReturnPlace(const ReplyFrame& reply)
{
    if (config_.Inject.CrWalk)
        return crWalk_++ % ReplyPayloadSize;
    // A text that fills the payload keeps the NUL that ends it, or a reader reads on into the checksum.
    if (config_.Inject.CrInPayload && !EndsText(reply, ReplyPayloadSize - 1))
        return ReplyPayloadSize - 1;
    return std::nullopt;
}

ReplyFrame Device::WithCarriageReturn(ReplyFrame reply)
{
    const auto place = CarriageReturnPlace(reply);
    if (!place)
        return reply;
    const bool checksumWasRight = ReplyChecksumMatches(reply.data());
    reply[ReplyPayloadOffset + *place] = ReplyEndByte;
    if (checksumWasRight)
        StoreReplyChecksum(reply, ReplyChecksumOf(reply.data()));
    return reply;
}

void Device::Log(LogEntry::Kind kind, Micros at, std::vector<std::uint8_t> frame, std::string note)
{
    log_.push_back({at, kind, std::move(frame), std::move(note)});
}

}  // namespace sim
