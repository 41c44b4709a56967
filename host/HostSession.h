#pragma once
// The host side of the protocol on one port, the mirror of the simulator's device: bytes and time
// go in; line actions (RTS, DTR, frames to send), texts and a report come out. The session is the
// operations' scripts: the DTR pulse and the announcement, then each operation's frames and what
// their answers mean, to an end within a bound. It writes its frames with the window's own
// writers, so the same operation puts the same bytes on the wire; the frame link under it sends
// them and keeps the half-duplex line in step. Pure code: no I/O.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "host/FrameLink.h"
#include "protocol/Frames.h"
#include "protocol/LineControl.h"
#include "protocol/LineFailures.h"
#include "protocol/LineTiming.h"
#include "protocol/SettingsPayload.h"

namespace nivex {

enum class Operation { Info, Settings, Run, Stay, DeviceId, ClockRead, ClockSet, ExtParams, LineTest, Upload };
// The command's name on the command line and in reports: "info", "settings", ...
const char* OperationName(Operation operation);

struct Request {
    Operation What = Operation::Info;
    std::int32_t Minutes = 1;  // settings
    bool RodSendsAtOnce = false;
    bool LowPowerSignal = false;
    std::int32_t DeviceId = 0;     // id
    std::uint8_t SensorIndex = 0;  // clock: 0 to 3
    ClockValues Clock{};           // clock --set: the fields given
    std::array<std::int32_t, ExtParamCount> Params{};
    std::vector<std::uint8_t> Image;  // upload: the file's bytes, 1 to 65535
    bool Force = false;               // upload: go on after a line test with errors
    bool RunAfter = false;            // upload: once the image is in, leave the bootloader ('x')
    Micros ReplyTimeout = DefaultReplyTimeout;
    // How long the announcement is waited for after the DTR pulse: AnnounceWait, or shorter for
    // a station that pulses again and again until a sensor is there.
    Micros AnnounceBound = AnnounceWait;
};

// NotOpened: the port never opened (no such port, in use, not a serial port); PortLost: it failed
// once open.
// SentUnconfirmed: the frame went and nothing said no, but the device gives no answer that tells
// it was done ('s'; 'p', 'i', 'x', whose answers have no effect).
enum class Outcome {
    Running,
    Done,
    SentUnconfirmed,
    Refused,
    LineFailed,
    NoBootloader,
    NotOpened,
    PortLost,
    Interrupted
};
// 0 done; 1 refused or the line failed; 3 no port or no bootloader; 4 sent, not confirmed; 130
// interrupted.
int ExitCodeOf(Outcome outcome);
// "done", "refused", "line failed", ...
const char* OutcomeName(Outcome outcome);

struct Report {
    Outcome Result = Outcome::Running;
    // What went wrong and what to do; empty when done. Windows-1251, as the texts: a refusal
    // quotes the device's own words.
    std::string Message;
    std::vector<std::string> Texts;  // the device's texts and the confirmations, Windows-1251
    // The bootloader's texts from its reset until the line falls quiet, one a line: where the
    // device tells what it is.
    std::string Announcement;
    bool Announced = false;  // a bootloader answered the DTR pulse: a device was there
    std::vector<std::pair<std::string, double>> Figures;
};

class HostSession final : private FrameLink::Owner {
public:
    // The port has just been opened with its line settings: the session pulses DTR first.
    HostSession(Request request, const Now& now);
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    void Receive(std::span<const std::uint8_t> bytes, const Now& now);
    // The frame of the last Send is out to its last byte: its output queue is empty and its time
    // on the wire has passed. The time-out for its answer runs from here.
    void FrameGone(const Now& now) { link_.FrameGone(now); }
    void Advance(const Now& now);
    // The port failed a call: the session ends where it was, telling what failed.
    void PortLost(const Now& now, PortFailure failure);
    void Interrupt(const Now& now);

    std::vector<Action> TakeActions() { return link_.TakeActions(); }
    std::optional<Micros> NextDue() const;
    // The driver reads the port only while this holds: not during the reset nor while a frame goes out.
    bool Listening() const;
    // Bytes of a reply under way that have not come yet: at the line's rate the driver need not look sooner.
    std::size_t BytesAwaited() const { return link_.BytesAwaited(); }
    void SetAdapterLatency(Micros latency) { link_.SetAdapterLatency(latency); }
    bool Finished() const { return report_.Result != Outcome::Running; }
    const Report& Result() const { return report_; }

private:
    enum class Phase { Resetting, Announcing, Settling, Working, Closing };
    enum class Step { None, Testing, Transferring };

    // What the frame link tells.
    void FrameSent(const Now& now) override;
    bool DeviceSays(const ReplyFrame& reply, bool answers, const Now& now) override;
    void OnAnswer(char awaited, const ReplyFrame& reply, bool checksumRight, const Now& now) override;
    void ErrorCounted() override;
    bool AnswerOverdue(const Now& now) override;
    void LateAnswerTaken() override;
    void Failed(std::string message) override { Finish(Outcome::LineFailed, std::move(message)); }
    std::string Where() const override;

    void Enter(Phase phase, const Now& now);
    void OnBootReady(const Now& now);
    void OnClock(const ReplyFrame& reply);
    void OnClose();
    void OnStayQuestion(const ReplyFrame& reply, const Now& now);
    // Whether the announcement so far has this text as one of its lines.
    bool InAnnouncement(const std::string& text) const;
    // Sends 's' now, before the frame that was waiting to go.
    void AnswerStayQuestion(const Now& now);
    bool TakeTimeOut(const Now& now) override;
    // What the answer to the frame in flight leads to.
    void Act(char awaited, const ReplyFrame& reply, bool checksumRight, const Now& now);
    void OnRefusal(const ReplyFrame& reply, const Now& now);
    // A 'B' after the operation began: the sensor restarted, or another took its place.
    void OnRestart();
    std::string RestartMessage() const;
    // Whether an answer that came with the right code can be the answer to the frame in flight.
    bool Fits(char awaited) const;
    Outcome Unconfirmed();
    void Begin(const Now& now);
    // The operation has its answer: the session ends once the line has fallen quiet.
    void Answered(const Now& now, Outcome outcome = Outcome::Done, std::string message = {});
    void SendTestFrame(const Now& now);
    void OnTestReply(bool checksumRight, const Now& now);
    void SendNextBlock(const Now& now);
    void OnBlockTaken(const Now& now);
    void OnUploadDone(const Now& now);
    Micros OperationBound() const;
    void Line(std::string text);
    void Progress(const char* phase, int percent);
    void Finish(Outcome outcome, std::string message);
    void Figure(const std::string& name, double value);
    std::string DeviceWords() const;

    Request request_;
    FrameLink link_;
    Phase phase_ = Phase::Resetting;
    Step step_ = Step::None;
    Micros phaseStart_{};
    std::optional<Micros> operationEnd_;  // the bound of the whole operation
    std::vector<std::string> words_;      // the device's texts since the last send
    bool answeredAny_ = false;            // a frame of the operation has had its answer
    int repeatsCrossed_ = 0;              // announcements that crossed the first frame
    bool stayOwed_ = false;               // a stay question came while a frame awaited its answer
    // The frame that was waiting to go when the 's' took its place, and the answer it awaits.
    std::optional<std::pair<CommandFrame, std::optional<char>>> afterStay_;

    int testErrors_ = 0;
    int badTestReplies_ = 0;
    std::uint16_t testRound_ = 0;
    std::uint16_t blockCount_ = 0;
    std::uint16_t blockNum_ = 0;
    int blocksConfirmed_ = 0;
    Micros uploadStart_{};
    long long wireBytesAtStart_ = 0;  // the link's count when the line test began
    std::optional<Outcome> answer_;   // how the operation ended, told once the line is quiet
    std::string answerMessage_;
    Report report_;
};

}  // namespace nivex
