#pragma once
// The TORVEL bootloader as a state machine: bytes and time go in, bytes come out. No I/O.
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/Frames.h"
#include "sim/DeviceConfig.h"
#include "sim/DeviceStore.h"
#include "sim/FrameLog.h"
#include "sim/LineNoise.h"

namespace sim {

enum class DeviceMode {
    Detached,   // nobody holds the port: nothing to hear or say
    Resetting,  // the DTR pulse of an opening
    Bootloader,
    Application,  // left the bootloader; sends measurements
};

class Device {
public:
    explicit Device(DeviceConfig config);

    // The tool opened the port: the device resets into its bootloader and announces itself
    // after the DTR pulse.
    void PortOpened(Micros now);
    void PortClosed(Micros now);
    // The sensor taken off the line: it hears and says nothing, whatever the port does, until one
    // is put back.
    void TakeAway(Micros now);
    // Another sensor put on the line: a flash of its own with the next ID. On a port that is open
    // it powers up into its bootloader and announces itself, as after a DTR pulse.
    void PutBack(Micros now, bool portOpen);
    bool Present() const { return present_; }
    // The host's DTR, for a device that resets on it alone: dropped, the device is held in reset;
    // raised again, its bootloader starts. Any other device takes the opening for the pulse.
    void DtrChanged(bool asserted, Micros now);
    // The sensor restarts on its own, as on a brown-out: it forgets the upload under way and
    // announces itself again after a moment.
    void Restart(Micros now);
    // Bytes the tool wrote, as they came in at `now`.
    void Receive(std::span<const std::uint8_t> bytes, Micros now);
    // Runs what is due by `now`: frames complete, timers fire, answers are queued.
    void Advance(Micros now);
    // The bytes whose time on the line has come by `now`, in order.
    std::vector<std::uint8_t> TakeOutput(Micros now);
    // When something next falls due, while anything waits.
    std::optional<Micros> NextDue() const;

    std::vector<LogEntry> TakeLog();
    // The image of an upload that 'q' has just ended; handed out once.
    std::optional<std::vector<std::uint8_t>> TakeFinishedImage();

    DeviceMode Mode() const { return mode_; }
    const DeviceStore& Store() const { return store_; }

private:
    struct TimedByte {
        Micros Due;  // when its last bit is on the line: it takes the byte time before
        std::uint8_t Byte;
        bool Echo = false;  // the line giving back a byte of the tool's, not the device sending
    };
    // A burst of bytes back to back on one direction of the line.
    struct LineBurst {
        Micros Start{};
        long long Count = 0;
        Micros End{};
        Micros Place(Micros now, bool pacing);
    };
    struct DelayedAnswer {
        Micros At;
        std::vector<ReplyFrame> Replies;
    };

    void Reset();
    std::optional<Micros> NextEvent() const;
    void OnByte(const TimedByte& in);
    void EchoBack(const TimedByte& in);
    // Adds a byte to the frame coming in; the frame, once its last byte is in.
    std::optional<CommandFrame> Assemble(const TimedByte& in);
    void DropPartFrame(Micros at, const std::string& why);
    void OnFrame(const CommandFrame& frame, Micros at);
    // Why a frame is answered 'R', if it is.
    std::string Refusal(const CommandFrame& frame, int number) const;
    std::vector<ReplyFrame> Answer(const CommandFrame& frame, Micros at);
    std::vector<ReplyFrame> AnswerBlock(const CommandFrame& frame);
    std::vector<ReplyFrame> FinishUpload(Micros at);
    void Announce(Micros at);
    void AnnounceBootloader(Micros at);
    std::vector<ReplyFrame> AnnouncementReplies() const;
    void AskToStay(Micros at);
    // A frame while the bootloader waits for the answer to its 'Y'.
    void HearWhileAskingToStay(const CommandFrame& frame, Micros at, const std::string& tag);
    // The answer to a sound frame, less what a reticent device leaves out.
    std::vector<ReplyFrame> AnswerAsConfigured(const CommandFrame& frame, Micros at);
    std::vector<ReplyFrame> WriteInArrivalOrder(const CommandFrame& frame, Micros at);
    // The device held in reset from `at`, what it had on the line by then kept; frames go on being counted.
    void HoldInReset(Micros at, const std::string& why);
    // Held in reset for `off`, then the bootloader starts.
    void PowerUp(Micros at, Micros off, const std::string& why);
    void RunApplication(Micros from);
    void Measure(Micros at);
    void Chatter(Micros at);
    // A byte going onto the line meets the other side's bytes that overlap it: each is garbled.
    void Collide(TimedByte& fresh, std::deque<TimedByte>& otherSide);
    void AfterAnswer(int frameNumber, Micros at);

    // Puts an answer on the line from `ready` on, with the faults that apply to the frame.
    void Send(std::vector<ReplyFrame> replies, Micros ready, int frameNumber);
    void SendStartByteOnly(Micros ready, int frameNumber);
    // The first reply breaks off halfway; all come whole once the tool has given it up.
    void SendCut(std::vector<ReplyFrame> replies, Micros ready);
    void SendWhole(const ReplyFrame& reply, Micros ready);
    void Transmit(std::span<const std::uint8_t> bytes, Micros ready);
    // The payload place that a CR fault takes in this reply, if any.
    std::optional<std::size_t> CarriageReturnPlace(const ReplyFrame& reply);
    ReplyFrame WithCarriageReturn(ReplyFrame reply);
    void Log(LogEntry::Kind kind, Micros at, std::vector<std::uint8_t> frame, std::string note);

    DeviceConfig config_;
    DeviceStore store_;
    DeviceMode mode_ = DeviceMode::Detached;
    bool present_ = true;
    std::size_t crWalk_ = 0;  // the payload place of the next walking CR

    std::deque<TimedByte> input_;   // bytes in flight from the tool, by the time they have arrived
    std::deque<TimedByte> output_;  // bytes for the tool, by the time they have arrived
    LineBurst inBurst_;
    LineBurst outBurst_;
    std::vector<std::uint8_t> frame_;
    Micros lastByteAt_{};
    int frameCount_ = 0;
    LineNoise noise_;

    std::optional<Micros> announceAt_;
    std::optional<Micros> measureAt_;
    int measurements_ = 0;
    std::optional<DelayedAnswer> delayed_;
    std::optional<Micros> chatterAt_;
    bool chattering_ = false;
    int chatterTexts_ = 0;
    std::optional<Micros> lastCollision_;
    std::optional<Micros> repeatAt_;  // the next repeat of the announcement
    int repeatsLeft_ = 0;
    std::optional<Micros> stayDeadline_;  // while the bootloader waits for an 's' to its 'Y'

    // The upload under way
    bool uploading_ = false;
    std::uint16_t nextBlock_ = 0;
    std::vector<std::uint8_t> received_;
    std::optional<std::vector<std::uint8_t>> finishedImage_;

    std::vector<LogEntry> log_;
};

}  // namespace sim
