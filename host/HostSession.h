#pragma once
// The host side of the protocol on one port, the mirror of the simulator's device: bytes and time
// go in; line actions (RTS, DTR, frames to send), texts and a report come out. It builds its
// frames in one outgoing frame with the window's own writers, so the same operation puts the
// same bytes on the wire, and adds what the window lacks. Replies carry no frame number and the
// line is half-duplex, so it keeps in step: one frame's answer outstanding at a time, nothing sent
// while a reply can be on the line, a reply that can't answer the frame in flight dropped and
// counted; and time-outs with resends, a bound on every wait, an end. Pure code: no I/O.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "protocol/Frames.h"
#include "protocol/LineFailures.h"
#include "protocol/LineTiming.h"
#include "protocol/SettingsPayload.h"
#include "host/ReplyReader.h"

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
    Micros ReplyTimeout = std::chrono::seconds(1);
    // How long the announcement is waited for after the DTR pulse: AnnounceWait, or shorter for
    // a station that pulses again and again until a sensor is there.
    Micros AnnounceBound = std::chrono::seconds(3);
};

// NotOpened: the port never opened (no such port, in use, not a serial port); PortLost: it failed
// once open.
enum class Outcome { Running, Done, Refused, LineFailed, NoBootloader, NotOpened, PortLost, Interrupted };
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

// The quiet on the line that ends a phase: the announcement's texts, or the texts after an answer.
constexpr Micros QuietTime = std::chrono::milliseconds(200);
// The longest the device may keep the line busy while the host waits for it to fall quiet: after
// the announcement, after an answer, before a frame goes again. Its longest say, an announcement
// or an answer with its texts, takes well under a second.
constexpr Micros BusyLineBound = std::chrono::seconds(3);

struct Now {
    Micros Steady{};
    std::uint32_t CalendarSeconds = 0;  // seeds the test frames, as the window seeds them
};

class HostSession {
public:
    // The port has just been opened with its line settings: the session pulses DTR first.
    HostSession(Request request, const Now& now);

    void Receive(std::span<const std::uint8_t> bytes, const Now& now);
    // The frame of the last Send is out to its last byte: its output queue is empty and its time
    // on the wire has passed. The time-out for its answer runs from here.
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
    enum class Error { Resend, TimeOut, BadChecksum };
    // A frame to go once the line allows it: at once after an answer, or after a quiet.
    struct PendingSend {
        bool Again = false;  // the frame in flight once more
        Micros Since{};
        bool AfterReply = false;  // a reply was on the line when it was due: its tail may follow
    };

    void OnEvents(const std::vector<ReplyReader::Event>& events, const Now& now);
    // One reply: a short dispatch on its code to the steps below.
    void OnReply(const ReplyFrame& reply, const Now& now);
    void OnAnswer(const ReplyFrame& reply, const Now& now);
    void OnBootReady(const Now& now);
    void OnClock(const ReplyFrame& reply);
    void OnClose();
    void OnStayQuestion(const ReplyFrame& reply, const Now& now);
    void OnRefusal(const Now& now);
    // A whole reply with the awaited code while the frame waits to go again after a time-out.
    bool LateAnswer(char code) const;
    void OnStray();
    void Begin(const Now& now);
    // The frame in tx_ goes when the line allows it; its answer is awaited.
    void Send(const Now& now, bool again = false);
    void TrySend(const Now& now);
    void SendTx(const Now& now);
    Micros QuietNeeded() const;
    void Await(char code);
    void Answered(const Now& now, Outcome outcome = Outcome::Done, std::string message = {});
    void TimeOut(const Now& now);
    // Counts an error against the frame; false when that was one too many and the session has ended.
    bool CountError(Error error);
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
    static std::string FrameName(const CommandFrame& frame);
    std::string AwaitedName() const;
    std::string WhereUploadIs() const;
    std::string DeviceWords() const;

    Request request_;
    Phase phase_ = Phase::Resetting;
    Step step_ = Step::None;
    Micros phaseStart_{};
    Micros lastByteAt_{};  // the last byte on the line: the device's, or the end of a frame sent
    // The quiet before a resend counts from here: the last byte, or the time-out if that is later,
    // since an answer that is only late must have its time to come before the frame goes again.
    Micros quietFrom_{};
    std::optional<Micros> rtsReceiveAt_;
    ReplyReader reader_;
    std::optional<Micros> operationEnd_;  // the bound of the whole operation

    // The one outgoing frame, as the window's TxFrame: fresh with its start byte.
    CommandFrame tx_{};
    CommandFrame sent_{};  // as it last went out
    bool anySent_ = false;
    bool sending_ = false;
    std::optional<char> awaited_;   // the reply that answers the frame; 0 for any reply
    bool inFlight_ = false;         // the copy last sent awaits its answer
    std::optional<Micros> deadline_;
    // Copies sent whose answers were not heard and may still come: each reply that comes while no
    // copy is in flight is taken for one of them and dropped.
    int owed_ = 0;
    bool brokeOff_ = false;  // a reply broke off or came garbled since the last send
    std::optional<PendingSend> pending_;
    std::vector<std::string> words_;  // the device's texts since the last send

    std::int32_t frameErrors_ = 0;  // in a row, on the frame in tx_
    int testErrors_ = 0;
    int resends_ = 0;
    int timeouts_ = 0;
    int badTestReplies_ = 0;
    int badChecksums_ = 0;
    int strays_ = 0;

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

}  // namespace nivex
