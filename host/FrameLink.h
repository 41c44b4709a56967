#pragma once
// The host's frame link on one half-duplex line: one outgoing frame, sent when the line allows it
// and its answer awaited, with time-outs and resends. Replies carry no frame number, so it keeps
// in step: one frame's answer outstanding at a time, nothing sent while a reply can be on the
// line, an answer that came only late taken rather than sent for again, a reply that can't answer
// the frame in flight dropped and counted. What the frames are and what their answers mean is the
// operation's, above it. Pure code: no I/O.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "host/ReplyReader.h"
#include "protocol/Answers.h"
#include "protocol/Frames.h"
#include "protocol/LineTiming.h"

namespace nivex {

struct Now {
    Micros Steady{};
    std::uint32_t CalendarSeconds = 0;  // seeds the test frames, as the window seeds them
};

// The quiet on the line that ends a phase: the announcement's texts, or the texts after an answer.
constexpr Micros QuietTime = std::chrono::milliseconds(200);
// Frames in a row whose time-out passed with nothing at all heard, not a byte, after which the
// sensor is taken for gone: with the default time-out the operation ends within seconds.
constexpr int UnheardFramesLimit = 3;
// The quiet before a resend after a time-out is two time-outs, and one more for each further
// time-out in a row, up to this many: a device whose answers come later than the time-out is
// heard rather than met on the line.
constexpr int LateQuietSteps = 3;

// The longest the device may keep the line busy while the host waits for it to fall quiet: after
// the announcement, after an answer, before a frame goes again. Its longest say, an announcement
// or an answer with its texts, takes well under a second.
constexpr Micros BusyLineBound = std::chrono::seconds(3);
// How long past its time-out the answer to a frame that can't go again is still waited for: a
// device may take seconds to erase or write its flash before it answers.
constexpr Micros SlowAnswerWait = std::chrono::seconds(10);

struct Action {
    enum class Kind { Rts, Dtr, Send, Line, Progress };
    Action(Kind what, char level = 0) : What(what), Level(level) {}
    Kind What;
    char Level = 0;        // Rts: rts::Receive or rts::Transmit; Dtr: dtr::Asserted or dtr::Cleared
    CommandFrame Frame{};  // Send: purge the input, write the 140 bytes, tell FrameGone when out
    std::string Text;      // Line: Windows-1251; Progress: the phase
    int Percent = 0;       // Progress
};

// Whether the device acting on `frame` twice does no harm, so that it may go again when its answer
// doesn't come: a line test frame, or a read of a clock block.
bool HarmlessAgain(const CommandFrame& frame);

// "'n' frame of block 3": a frame as the messages name it.
std::string FrameName(const CommandFrame& frame);

class FrameLink {
public:

    // What the link tells the operation over it.
    class Owner {
    public:
        // A frame goes out: what the device said before it is behind.
        virtual void FrameSent(const Now& now) = 0;
        // A whole reply that is not the answer to the frame in flight, or one that `answers` it
        // but is the device's say as well (a text for 's'): true when the operation took it.
        virtual bool DeviceSays(const ReplyFrame& reply, bool answers, const Now& now) = 0;
        // The answer `awaited` to the frame in flight; the line test's echo whatever its checksum.
        virtual void OnAnswer(char awaited, const ReplyFrame& reply, bool checksumRight, const Now& now) = 0;
        // One more error against the frame in flight.
        virtual void ErrorCounted() = 0;
        // The frame in flight has had no answer within the time-out: true when the operation takes
        // that over, and the link does nothing more about it.
        virtual bool TakeTimeOut(const Now& now) = 0;
        // The answer to a frame that can't go again has not come within the time-out: true when the
        // operation ends there, else it is waited for longer.
        virtual bool AnswerOverdue(const Now& now) = 0;
        // The answer to a copy that timed out came after all: the line carried it whole.
        virtual void LateAnswerTaken() = 0;
        // The frame can't get through: the operation ends, with the message.
        virtual void Failed(std::string message) = 0;
        // Where the operation stands, for the messages: ", in round 3 of 12 of the line test".
        virtual std::string Where() const = 0;

    protected:
        ~Owner() = default;
    };

    struct Counts {
        int Resends = 0;
        int Timeouts = 0;
        int BadChecksums = 0;
        int Strays = 0;
        int Garbled = 0;
    };

    FrameLink(Owner& owner, Micros replyTimeout);
    FrameLink(const FrameLink&) = delete;
    FrameLink& operator=(const FrameLink&) = delete;

    // The outgoing frame, as the window's TxFrame: fresh with its start byte. The operation writes
    // it, names its answer and sends it.
    CommandFrame& Frame() { return tx_; }
    void Await(char code);
    // The frame has no answer to wait for: the 's' to the device's question.
    void AwaitNone() { awaited_.reset(); }
    std::optional<char> Awaited() const { return awaited_; }
    // The frame goes, with its checksum, once the replies already in have been read.
    void Send(const Now& now);

    void Receive(std::span<const std::uint8_t> bytes, const Now& now);
    void FrameGone(const Now& now);
    void Advance(const Now& now);
    // Sends the frame waiting if the line allows it.
    void TrySend(const Now& now);
    // The answer's time is up: the frame waits to go again, or the link has failed. False when not due.
    bool TimeOutIfDue(const Now& now);

    // While the operation's frames go: errors count against them, late answers are taken, and a
    // frame that finds no quiet fails.
    void Operating(bool operating) { operating_ = operating; }
    // The frame in flight and any waiting to go are given up; the answer is no longer awaited.
    void Abandon();
    // The link is done: nothing more goes or is heard.
    void Stop();
    // A reply that can't answer the frame in flight: dropped, never acted on.
    void Stray();
    // The answer to the frame in flight came, but not as any answer to it can come: the frame goes
    // again if that is harmless, else the link fails, since whether the device acted can't be told.
    void Garbled(const ReplyFrame& reply, const Now& now);

    // The line is quiet since `since`, and no frame goes or reply comes.
    bool Quiet(Micros at, Micros since) const;
    // When the line will have been quiet long enough since `since`, unless something goes or comes.
    std::optional<Micros> QuietAt(Micros since) const;
    std::optional<Micros> NextDue() const;
    bool Sending() const { return sending_; }
    bool InFlight() const { return inFlight_; }
    bool Pending() const { return pending_.has_value(); }
    bool RtsDue() const { return rtsReceiveAt_.has_value(); }
    // The line back to receive at once, if a turn is due.
    void ReceiveNow();
    std::size_t BytesAwaited() const { return reader_.Missing(); }
    // A USB adapter holds what the device says back for up to its latency timer: the guard after
    // the last byte heard is longer by that much.
    void SetAdapterLatency(Micros latency) { guard_ = LineGuard + latency; }
    // The frame last sent, if any was.
    const std::optional<CommandFrame>& LastSent() const { return sent_; }
    // Bytes of frames and whole replies on the line so far.
    long long WireBytes() const { return wireBytes_; }
    const Counts& Errors() const { return counts_; }

    void Act(Action action) { actions_.push_back(std::move(action)); }
    std::vector<Action> TakeActions() { return std::exchange(actions_, {}); }

private:
    enum class Error { Resend, TimeOut, BadChecksum, Garbled };
    // A frame to go once the line allows it: at once after an answer, or after a quiet.
    struct PendingSend {
        bool Again = false;  // the frame in flight once more
        Micros Since{};
        bool AfterReply = false;  // a reply was on the line when it was due: its tail may follow
    };

    void OnEvents(const std::vector<ReplyReader::Event>& events, const Now& now);
    // One reply: for the frame in flight, an error, or the operation's to see.
    void Hear(const ReplyFrame& reply, const Now& now);
    // A whole reply with the awaited code while the frame waits to go again after a time-out.
    bool LateAnswer(char code) const;
    void Resend(const Now& now);
    void SendTx(const Now& now);
    Micros QuietNeeded() const;
    // The most QuietNeeded can ask for: a line busy past it and the bound keeps no frame out.
    Micros LongestQuiet() const;
    // The bytes past the echo of the frame last sent, if the line gives it back.
    std::span<const std::uint8_t> SkipEcho(std::span<const std::uint8_t> bytes);
    void TimeOut(const Now& now);
    // Counts an error against the frame; false when that was one too many and the link has failed.
    bool CountError(Error error);
    std::string AwaitedName() const;

    Owner& owner_;
    Micros replyTimeout_;
    // No frame starts sooner after the last byte heard: two byte times, and the adapter's latency.
    Micros guard_ = LineGuard;
    ReplyReader reader_;
    Micros lastByteAt_{};  // the last byte on the line: the device's, or the end of a frame sent
    // The quiet before a resend counts from here: the last byte, or the time-out if that is later,
    // since an answer that is only late must have its time to come before the frame goes again.
    Micros quietFrom_{};
    std::optional<Micros> rtsReceiveAt_;

    CommandFrame tx_{};
    std::optional<CommandFrame> sent_;  // as it last went out
    bool sending_ = false;
    std::optional<char> awaited_;  // the reply that answers the frame; AnyReply for any reply
    bool inFlight_ = false;        // the copy last sent awaits its answer
    std::optional<Micros> deadline_;
    // Copies sent whose answers were not heard and may still come: each reply that comes while no
    // copy is in flight is taken for one of them and dropped.
    int owed_ = 0;
    bool brokeOff_ = false;  // a reply broke off or came garbled since the last send
    bool overdue_ = false;   // the frame in flight can't go again and its time-out has passed
    // Whether the device fills the checksums of replies other than 'T', known from the first such
    // reply whose checksum is right: one left unfilled (00 00) is never right, as it starts at 0x55.
    bool checksumsFilled_ = false;
    std::optional<PendingSend> pending_;
    bool operating_ = false;
    bool stopped_ = false;

    std::int32_t frameErrors_ = 0;  // in a row, on the frame in tx_
    int timeoutsInRow_ = 0;         // on the frame in tx_, since its last answer
    bool heardSinceSend_ = false;   // a byte of the device's since the last frame went
    int unheardFrames_ = 0;         // time-outs in a row with nothing heard
    // The line gives the host's own bytes back: the frame last sent, as far as its echo has come.
    std::size_t echoed_ = 0;
    bool echoOpen_ = false;
    Counts counts_;
    long long wireBytes_ = 0;
    std::vector<Action> actions_;
};

}  // namespace nivex
