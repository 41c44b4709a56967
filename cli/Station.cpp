#include "cli/Station.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "cli/Console.h"
#include "host/PortDriver.h"
#include "cli/Runner.h"

namespace nivex {

namespace {

// A port closed is opened again no sooner: the line's far end must see the closing first.
constexpr Micros ReopenGap = std::chrono::milliseconds(300);
// The announcement is awaited until just before the next pulse is due.
constexpr Micros ProbeBound = PulsePeriod - DtrResetPulse - ReopenGap;

enum class State { Waiting, Testing, Uploading, Done, Failed, NoPort };

const char* StateName(State state)
{
    switch (state) {
    case State::Waiting: return "waiting";
    case State::Testing: return "testing";
    case State::Uploading: return "uploading";
    case State::Done: return "done";
    case State::Failed: return "failed";
    case State::NoPort: return "no port";
    }
    return "";
}

struct StationPort {
    PortName Name;
    PortIdentity Identity;
    State Now = State::Waiting;
    int Percent = 0;
    std::string Reason;  // of a failure or a missing port, UTF-8
    std::unique_ptr<PortDriver> Driver;
    bool Probing = false;   // the session asks whether the sensor served is still there
    std::string Served;     // that sensor's announcement
    Micros LastStart{};
    Micros NextStart{};
    int Good = 0;
    int Failed = 0;
};

// The board: a line per port and the counts; on a terminal redrawn in place, otherwise a line
// per change, with --json an event line per change.
class Board final : public SessionSink {
public:
    Board(Output& output, bool json, bool terminal, std::vector<StationPort>& ports, LineTrace* trace)
        : output_(output), json_(json), terminal_(terminal && !json), ports_(ports), trace_(trace)
    {
    }

    void Wire(std::size_t port, Micros at, WireEvent event, std::span<const std::uint8_t> bytes, char level) override
    {
        if (trace_)
            trace_->Event(ports_[port].Name.Label, at, event, bytes, level);
    }

    // The device's words go to the record, not to the board.
    void Line(std::size_t, const std::string&) override {}

    void Progress(std::size_t port, const std::string& phase, int percent) override
    {
        const State state = phase == "upload" ? State::Uploading : State::Testing;
        StationPort& p = ports_[port];
        // A line per tenth where lines pile up; the board in place takes every percent.
        const bool news = p.Now != state || (state == State::Uploading &&
                                             (terminal_ ? percent != p.Percent : percent / 10 != p.Percent / 10));
        p.Percent = percent;
        if (news)
            Set(port, state, {}, {});
    }

    void Set(std::size_t port, State state, std::string reason, const std::string& recordLine)
    {
        StationPort& p = ports_[port];
        if (state != p.Now && state != State::Testing && state != State::Uploading)
            p.Percent = 0;
        p.Now = state;
        p.Reason = std::move(reason);
        if (terminal_) {
            Show();
        } else if (json_) {
            std::string line = "{\"time\":" + JsonString(UtcTimeNow()) + ",\"port\":" + JsonString(p.Name.Label) +
                               ",\"state\":" + JsonString(StateName(state)) +
                               ",\"percent\":" + std::to_string(p.Percent) + ",\"reason\":" + JsonString(p.Reason) +
                               ",\"good\":" + std::to_string(Good()) + ",\"failed\":" + std::to_string(Failed());
            if (!recordLine.empty())
                line += ",\"record\":" + recordLine;
            output_.Write(Stream::Out, Output::Kind::Result, line + "}\n");
        } else {
            const bool ended = state == State::Done || state == State::Failed;
            output_.Write(Stream::Out, ended ? Output::Kind::Result : Output::Kind::Progress,
                          PortLine(p) + (ended ? " (" + Counts() + ")" : "") + "\n");
        }
    }

    // Every port's counts and the total; the board goes.
    void Summary()
    {
        if (json_) {
            output_.Write(Stream::Out, Output::Kind::Result,
                          "{\"time\":" + JsonString(UtcTimeNow()) + ",\"state\":\"stopped\",\"good\":" +
                              std::to_string(Good()) + ",\"failed\":" + std::to_string(Failed()) + "}\n");
            return;
        }
        std::string summary;
        for (const auto& p : ports_)
            summary += PrintableUtf8(p.Name.Label) + ": " + std::to_string(p.Good) + " good, " +
                       std::to_string(p.Failed) + " failed\n";
        output_.ShowProgress({}, {});
        output_.Write(Stream::Out, Output::Kind::Result, summary + Counts() + "\n");
    }

    void Show()
    {
        if (!terminal_)
            return;
        std::vector<std::string> block;
        for (const auto& p : ports_)
            block.push_back(PortLine(p));
        block.push_back(Counts());
        output_.ShowProgress(std::move(block), std::to_string(ports_.size()) + " ports: " + Counts());
    }

private:
    int Good() const
    {
        int n = 0;
        for (const auto& p : ports_)
            n += p.Good;
        return n;
    }
    int Failed() const
    {
        int n = 0;
        for (const auto& p : ports_)
            n += p.Failed;
        return n;
    }
    std::string Counts() const
    {
        return std::to_string(Good()) + " good, " + std::to_string(Failed()) + " failed";
    }

    static std::string PortLine(const StationPort& p)
    {
        std::string line = PrintableUtf8(p.Name.Label) + ": ";
        switch (p.Now) {
        case State::Waiting: return line + "waiting for a sensor";
        case State::Testing: return line + "testing the line";
        case State::Uploading: return line + "uploading " + std::to_string(p.Percent) + "%";
        case State::Done: return line + "done, remove the sensor";
        case State::Failed: return line + "failed: " + p.Reason + "; remove the sensor";
        case State::NoPort: return line + "no port: " + p.Reason;
        }
        return line;
    }

    Output& output_;
    bool json_;
    bool terminal_;
    std::vector<StationPort>& ports_;
    LineTrace* trace_;
};

}  // namespace

int RunStation(const Plan& plan, const StreamWriter& write, const TerminalSizer& terminal,
               const volatile std::sig_atomic_t& stop, RecordFile* record)
{
    std::unique_ptr<LineTrace> trace;
    if (!OpenTrace(plan, write, trace))
        return 2;
    Output output(write, terminal);
    RecordEntry entry = PlanEntry(plan);
    const std::vector<PortIdentity> identities = PortIdentities(plan, true);
    std::vector<StationPort> ports(plan.Ports.size());
    for (std::size_t i = 0; i < ports.size(); ++i) {
        ports[i].Name = plan.Ports[i];
        ports[i].Identity = identities[i];
    }
    Board board(output, plan.Json, static_cast<bool>(terminal), ports, trace.get());
    board.Show();

    Request serve = plan.Job;
    serve.AnnounceBound = ProbeBound;
    Request probe = serve;
    probe.What = Operation::Info;
    probe.Image.clear();

    // What a session's end means for its port: a device served, a sensor still there or gone,
    // nobody there yet.
    const auto ended = [&](std::size_t i, const Now& now) {
        StationPort& port = ports[i];
        const Report& report = port.Driver->Result();
        const Micros again = std::max(port.LastStart + PulsePeriod, now.Steady + ReopenGap);
        if (port.Probing) {
            if (report.Result == Outcome::Interrupted)
                return;
            if (report.Result == Outcome::Done && report.Announcement == port.Served) {
                port.NextStart = again;  // still there
                return;
            }
            // Gone, or another sensor in its place already: served at the next pulse.
            port.Probing = false;
            port.NextStart = now.Steady + ReopenGap;
            board.Set(i, State::Waiting, {}, {});
            return;
        }
        if (!report.Announced) {
            port.NextStart = again;
            // A port that can't be opened is tried at every pulse, and told once.
            if (report.Result == Outcome::PortLost) {
                const std::string reason = Printable(report.Message);
                if (port.Now != State::NoPort || port.Reason != reason)
                    board.Set(i, State::NoPort, reason, {});
            }
            else if (port.Now != State::Waiting)
                board.Set(i, State::Waiting, {}, {});
            return;
        }
        const Outcome outcome = report.Result;
        const int exit = outcome == Outcome::Interrupted && stop ? 128 + stop : ExitCodeOf(outcome);
        EndEntry(entry, port.Identity, report, exit, now.Steady - port.LastStart);
        const std::string line = RecordLine(entry);
        if (record)
            record->Append(line);
        if (outcome == Outcome::Done)
            ++port.Good;
        else
            ++port.Failed;
        port.Served = report.Announcement;
        port.Probing = true;
        port.NextStart = now.Steady + ReopenGap;
        board.Set(i, outcome == Outcome::Done ? State::Done : State::Failed, Printable(report.Message), line);
    };

    const LoopClock clock = SteadyClockFromNow();
    for (;;) {
        const Now now = Reading(clock);
        bool running = false;
        std::optional<Micros> wake;
        for (std::size_t i = 0; i < ports.size(); ++i) {
            StationPort& port = ports[i];
            if (!port.Driver && !stop && now.Steady >= port.NextStart) {
                port.Driver = std::make_unique<PortDriver>(i, port.Name);
                port.LastStart = now.Steady;
                port.Driver->Start(port.Probing ? probe : serve, now);
            }
            if (port.Driver) {
                if (stop)
                    port.Driver->Interrupt(now);
                else
                    port.Driver->Step(now, board);
                if (port.Driver->Finished()) {
                    ended(i, now);
                    port.Driver.reset();
                }
            }
            const std::optional<Micros> next =
                port.Driver ? port.Driver->NextWake() : (stop ? std::nullopt : std::optional(port.NextStart));
            running = running || port.Driver;
            if (next)
                wake = wake ? std::min(*wake, *next) : *next;
        }
        if (stop && !running)
            break;
        const Micros until = std::min(wake.value_or(now.Steady + LongestSleep), now.Steady + LongestSleep);
        if (until > now.Steady)
            clock.SleepUntil(until);
    }
    board.Summary();
    const bool recordKept = CloseRecord(record, output);
    const bool kept = TraceKept(plan, trace.get(), write) && recordKept;
    output.Drain(stop);
    return stop ? 128 + stop : kept ? 0 : 1;
}

}  // namespace nivex
