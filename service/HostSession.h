#pragma once
// The host side of the protocol on one port, the mirror of the simulator's device: bytes and time
// go in; line actions (RTS, DTR, frames to send), texts and a report come out. It builds its
// frames in one outgoing frame with the window's own writers, so the same operation puts the
// same bytes on the wire, and adds what the window lacks: a time-out with resends, and an end.
// Pure code: no I/O.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "protocol/Frames.h"
#include "protocol/LineTiming.h"
#include "protocol/SettingsPayload.h"
#include "service/ReplyReader.h"

namespace service {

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
    Micros ReplyTimeout = std::chrono::seconds(1);
};

enum class Outcome { Running, Done, Refused, LineFailed, NoBootloader, PortLost, Interrupted };
// 0 done; 1 refused or the line failed; 3 no port or no bootloader; 130 interrupted.
int ExitCodeOf(Outcome outcome);
// "done", "refused", "line failed", ...
const char* OutcomeName(Outcome outcome);

struct Action {
    enum class Kind { Rts, Dtr, Send, Line, Progress };
    Action(Kind what, char level = 0) : What(what), Level(level) {}
    Kind What;
    char Level = 0;        // Rts: 'R' receive or 'T' transmit; Dtr: 'E' asserted or 'D' cleared
    CommandFrame Frame{};  // Send: purge the input, write the 140 bytes, tell FrameGone when out
    std::string Text;      // Line: Windows-1251; Progress: the phase
    int Percent = 0;       // Progress
};

struct Report {
    Outcome Result = Outcome::Running;
    std::string Message;             // what went wrong and what to do; empty when done
    std::vector<std::string> Texts;  // the device's texts and the confirmations, Windows-1251
    std::vector<std::pair<std::string, double>> Figures;
};

// The wait for the device's announcement after the DTR pulse, and the quiet on the line that
// ends a phase: the announcement's texts, or the texts after an answer. 'R' replies, bad test
// replies and time-outs count alike towards RetransmitLimit.
constexpr Micros AnnounceWait = std::chrono::seconds(3);
constexpr Micros QuietTime = std::chrono::milliseconds(200);

// What the port failed at when it was lost.
enum class PortFailure {
    Status,  // the status query: the device behind the handle is gone
    Read,
    Write,
    Output,  // a frame that does not leave the port: its write timed out, or its output queue stays full
};

struct Now {
    Micros Steady{};
    std::uint32_t CalendarSeconds = 0;  // seeds the test frames, as the window seeds them
};

class HostSession {
public:
    // The port has just been opened with its line settings: the session pulses DTR first.
    HostSession(Request request, const Now& now);

    void Receive(std::span<const std::uint8_t> bytes, const Now& now);
    // The frame of the last Send has left the port's output queue.
    void FrameGone(const Now& now);
    void Advance(const Now& now);
    // The port failed a call: the session ends where it was, telling what failed.
    void PortLost(const Now& now, PortFailure failure);
    void Interrupt(const Now& now);

    std::vector<Action> TakeActions() { return std::exchange(actions_, {}); }
    std::optional<Micros> NextDue() const;
    // The driver reads the port only while this holds: not during the reset nor while a frame goes out.
    bool Listening() const;
    // Bytes of a reply under way that have not come yet: at the line's rate the driver need not look sooner.
    std::size_t BytesAwaited() const { return reader_.Missing(); }
    bool Finished() const { return report_.Result != Outcome::Running; }
    const Report& Result() const { return report_; }

private:
    enum class Phase { Resetting, Announcing, Settling, Working, Closing };
    enum class Step { None, Testing, Transferring };
    enum class Cause { Resend, TimeOut };  // what sends a frame again: the device's 'R', or no reply

    // One reply: a short dispatch on its code to the steps below.
    void OnReply(const ReplyFrame& reply, const Now& now);
    void OnBootReady(const Now& now);
    void OnUploadReady(const Now& now);
    void OnUploadDone(const Now& now);
    void OnClock(const ReplyFrame& reply);
    void OnClose();
    void OnStayQuestion(const ReplyFrame& reply, const Now& now);
    // A reply that may answer the frame sent: the one awaited, or an 'F' refusing it.
    void AnswerIfAwaited(char code, const Now& now);
    void Begin(const Now& now);
    void SendTx(const Now& now);
    void Await(char code);
    void Answered(const Now& now, Outcome outcome = Outcome::Done, std::string message = {});
    void Retransmit(const Now& now, Cause cause);
    void SendTestFrame(const Now& now);
    void OnTestReply(const ReplyFrame& reply, const Now& now);
    void SendNextBlock(const Now& now);
    void OnBlockReply(const Now& now);
    void Line(std::string text);
    void Progress(const char* phase, int percent);
    void Finish(Outcome outcome, std::string message);
    void Figure(const std::string& name, double value);
    std::string FrameName() const;
    std::string WhereUploadIs() const;

    Request request_;
    Phase phase_ = Phase::Resetting;
    Step step_ = Step::None;
    Micros phaseStart_{};
    Micros lastByteAt_{};
    std::optional<Micros> rtsReceiveAt_;
    ReplyReader reader_;

    // The one outgoing frame, as the window's TxFrame: fresh with its start byte.
    CommandFrame tx_{};
    bool sending_ = false;
    std::optional<char> awaited_;  // the reply that answers the frame; 0 for any reply
    std::optional<Micros> replyDeadline_;
    std::int32_t errCount_ = 0;
    int resends_ = 0;
    int timeouts_ = 0;
    int badTestReplies_ = 0;

    std::uint16_t testRound_ = 0;
    std::uint16_t blockCount_ = 0;
    std::uint16_t blockNum_ = 0;
    int blocksConfirmed_ = 0;
    Micros uploadStart_{};
    long long uploadBytesOnWire_ = 0;
    std::optional<Outcome> answer_;  // how the operation ended, told once the line is quiet
    std::string answerMessage_;

    std::vector<Action> actions_;
    Report report_;
};

}  // namespace service
