#include "cli/Station.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "cli/Console.h"
#include "cli/Json.h"
#include "cli/LineTrace.h"
#include "cli/PortEnds.h"
#include "cli/StationIds.h"
#include "host/ExitCodes.h"
#include "host/PortDriver.h"

namespace nivex {

namespace {

// A port closed is opened again no sooner: the line's far end must see the closing first.
constexpr Micros ReopenGap = std::chrono::milliseconds(300);
// The announcement is awaited until just before the next pulse is due.
constexpr Micros ProbeBound = PulsePeriod - DtrResetPulse - ReopenGap;
// A sensor served counts as taken away once this many pulses in a row hear no bootloader.
constexpr int ProbesUnheardForGone = 2;

enum class State { Waiting, Testing, Uploading, Done, Failed, NoPort, Halted };

const char* StateName(State state)
{
    switch (state) {
    case State::Waiting: return "waiting";
    case State::Testing: return "testing";
    case State::Uploading: return "uploading";
    case State::Done: return "done";
    case State::Failed: return "failed";
    case State::NoPort: return "no port";
    case State::Halted: return "stopped";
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
    int Unheard = 0;        // such sessions in a row that heard no bootloader
    std::string Served;     // that sensor's announcement
    Micros LastStart{};
    Micros NextStart{};
    int Good = 0;
    int Failed = 0;
    // --id-from: the ID held for the sensor in service; once written, its upload comes next.
    std::optional<std::int32_t> Id;
    bool IdWritten = false;
    bool StartTold = false;  // the session's started line is in the record
    // Another sensor's announcement seen while asking after the one served: it gets a record
    // line even when it goes before it is served.
    std::string Unserved;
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

    // `record`: the device's record at its end; null before.
    void Set(std::size_t port, State state, std::string reason, const Json& record)
    {
        StationPort& p = ports_[port];
        if (state != p.Now && state != State::Testing && state != State::Uploading)
            p.Percent = 0;
        p.Now = state;
        p.Reason = std::move(reason);
        if (terminal_) {
            Show();
        } else if (json_) {
            Json line{{"time", UtcTimeNow()}, {"port", p.Name.Label}, {"state", StateName(state)},
                      {"percent", p.Percent}, {"reason", p.Reason}, {"good", Good()}, {"failed", Failed()},
                      {"ports", PortsJson()}};
            if (!record.is_null())
                line["record"] = record;
            output_.Write(Stream::Out, Output::Kind::Result, JsonLine(line) + "\n");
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
            const Json line{{"time", UtcTimeNow()}, {"state", "stopped"}, {"good", Good()}, {"failed", Failed()},
                            {"ports", PortsJson()}};
            output_.Write(Stream::Out, Output::Kind::Result, JsonLine(line) + "\n");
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

    // Told at once on standard error, whatever the board: why the station takes no more sensors.
    void Tell(const std::string& text) { output_.Write(Stream::Err, Output::Kind::Result, "nivex-cli: " + text + "\n"); }

private:
    // Each port's state and counts, for the events and the end line.
    Json PortsJson() const
    {
        Json ports = Json::array();
        for (const auto& p : ports_)
            ports.push_back(Json{{"port", p.Name.Label}, {"state", StateName(p.Now)}, {"percent", p.Percent},
                                 {"reason", p.Reason}, {"good", p.Good}, {"failed", p.Failed}});
        return ports;
    }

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
        case State::Halted: return line + "stopped: " + p.Reason;
        }
        return line;
    }

    Output& output_;
    bool json_;
    bool terminal_;
    std::vector<StationPort>& ports_;
    LineTrace* trace_;
};

// The station's ports: a session is started at each pulse while none runs, and what its end
// means for its port is told on the board and in the record. With --id-from a sensor is served
// by two sessions: its ID written, then its upload.
class StationPorts final : public LoopPorts {
public:
    StationPorts(const Plan& plan, Board& board, std::vector<StationPort>& ports, RecordFile* record,
                 const volatile std::sig_atomic_t& stop, std::optional<IdSequence> ids)
        : board_(board), ports_(ports), record_(record), stop_(stop), entry_(PlanEntry(plan)), serve_(plan.Job),
          ids_(std::move(ids))
    {
        serve_.AnnounceBound = ProbeBound;
        probe_ = serve_;
        probe_.What = Operation::Info;
        probe_.Image.clear();
        writeId_ = probe_;
        writeId_.What = Operation::DeviceId;
    }

    std::size_t Count() const override { return ports_.size(); }

    PortDriver* Driver(std::size_t i, const Now& now, bool stopping) override
    {
        StationPort& port = ports_[i];
        if (!port.Driver && !stopping && now.Steady >= port.NextStart && Serves(i))
            StartSession(port, i, now);
        // An attempt is never invisible: the record has it before its first frame.
        if (port.Driver && !port.Probing && !port.StartTold && port.Driver->Result().Announced) {
            port.StartTold = true;
            Record(StartedLine(port, now));
        }
        return port.Driver.get();
    }

    std::optional<Micros> NextStart(std::size_t i, bool stopping) const override
    {
        const bool halted = !haltReason_.empty() && !ports_[i].Probing && !ports_[i].IdWritten;
        return stopping || halted ? std::nullopt : std::optional(ports_[i].NextStart);
    }

    // What a session's end means for its port: a device served, a sensor still there or gone,
    // nobody there yet.
    void Ended(std::size_t i, const Now& now) override
    {
        StationPort& port = ports_[i];
        const Report report = port.Driver->Result();
        const bool wroteId = ids_ && !port.Probing && !port.IdWritten;
        port.Driver.reset();
        port.StartTold = false;
        const Micros again = std::max(port.LastStart + PulsePeriod, now.Steady + ReopenGap);
        if (port.Probing) {
            if (report.Result == Outcome::Interrupted)
                return;
            // Whatever the asking came to (a sensor that restarts as it is asked after ends it
            // early), the sensor that announced itself as the one served is still there.
            if (report.Announced && report.Announcement == port.Served) {
                port.Unheard = 0;
                port.NextStart = again;
                return;
            }
            // One pulse that hears nothing may have met the sensor restarting: gone after two.
            if (report.Result == Outcome::NoBootloader && ++port.Unheard < ProbesUnheardForGone) {
                port.NextStart = again;
                return;
            }
            port.Unheard = 0;
            // Gone, or another sensor in its place already: served at the next pulse.
            port.Probing = false;
            port.Unserved = report.Announced ? report.Announcement : std::string();
            port.NextStart = now.Steady + ReopenGap;
            if (haltReason_.empty())
                board_.Set(i, State::Waiting, {}, {});
            else
                board_.Set(i, State::Halted, haltReason_, {});
            return;
        }
        if (!report.Announced) {
            if (wroteId && port.Id) {  // it reached no device
                ids_->GiveBack(*port.Id);
                port.Id.reset();
            }
            if (port.IdWritten || !port.Unserved.empty()) {
                // A visit too short for a whole cycle: a sensor came and went unserved.
                Report gone = report;
                gone.Announcement = port.IdWritten ? port.Served : port.Unserved;
                gone.Message = port.IdWritten ? "the sensor went after its ID was written and before its upload: "
                                                "put it back to flash it"
                                              : "a sensor announced itself and went before it could be served: "
                                                "put it back to flash it";
                port.Unserved.clear();
                Served(i, port, gone, now, false);
                return;
            }
            port.Id.reset();
            port.NextStart = again;
            // A port that can't be opened is tried at every pulse, and told once.
            if (report.Result == Outcome::NotOpened || report.Result == Outcome::PortLost) {
                const std::string reason = Printable(report.Message);
                if (port.Now != State::NoPort || port.Reason != reason)
                    board_.Set(i, State::NoPort, reason, {});
            }
            else if (port.Now != State::Waiting)
                board_.Set(i, State::Waiting, {}, {});
            return;
        }
        port.Unserved.clear();
        // The device confirms no ID: one sent with nothing said against it is taken as written.
        if (wroteId && (report.Result == Outcome::Done || report.Result == Outcome::SentUnconfirmed)) {
            // The ID is in: the upload follows at once, to the sensor as it now announces itself.
            port.IdWritten = true;
            port.Served = report.Announcement;
            port.NextStart = now.Steady + ReopenGap;
            return;
        }
        Served(i, port, report, now, wroteId);
    }

    // The exit code the station's own troubles give: 0 when it has none.
    int Trouble() const { return recordLost_ ? RecordFailedExit : 0; }

private:
    // Whether the port may start a session now; a station that can't record or has no ID left
    // takes no new sensor, and each port says why.
    bool Serves(std::size_t i)
    {
        StationPort& port = ports_[i];
        if (port.Probing || port.IdWritten)
            return true;
        if (record_ && record_->Failed() && !recordLost_) {
            recordLost_ = true;
            Halt("the record file can't take a line (is its disk full?): no new sensor is served");
        }
        if (!haltReason_.empty())
            return false;
        if (ids_) {
            port.Id = ids_->Take();
            if (!port.Id) {
                Halt("every ID from " + ids_->Range() + " is given: no new sensor is served");
                return false;
            }
        }
        return true;
    }

    // Every port not serving a sensor stops, and the reason is told at once.
    void Halt(const std::string& reason)
    {
        haltReason_ = reason;
        board_.Tell(reason);
        for (std::size_t i = 0; i < ports_.size(); ++i)
            if (!ports_[i].Driver || ports_[i].Probing)
                board_.Set(i, State::Halted, reason, {});
    }

    void StartSession(StationPort& port, std::size_t i, const Now& now)
    {
        Request request = port.Probing ? probe_ : serve_;
        if (!port.Probing && ids_ && !port.IdWritten) {
            request = writeId_;
            request.DeviceId = *port.Id;
        }
        port.Driver = std::make_unique<PortDriver>(i, port.Name);
        port.LastStart = now.Steady;
        port.Driver->Start(request, now);
    }

    // The entry of the sensor in service: its ID when one is given, the operation of `wroteId`'s session.
    RecordEntry EntryOf(const StationPort& port, bool writingId) const
    {
        RecordEntry entry = entry_;
        if (port.Id)
            entry.DeviceId = port.Id;
        if (writingId)
            entry.What = Operation::DeviceId;
        return entry;
    }

    std::string StartedLine(const StationPort& port, const Now& now)
    {
        RecordEntry entry = EntryOf(port, ids_ && !port.IdWritten);
        EndEntry(entry, port.Identity, port.Driver->Result(), 0, now.Steady - port.LastStart);
        Json line = RecordJson(entry);
        line["result"] = "started";
        line["exit"] = nullptr;
        return JsonLine(line);
    }

    void Record(const std::string& line)
    {
        if (record_)
            record_->Append(line);
    }

    // The sensor in service has its end: its record line, its count, and the port asks after it
    // until it has gone.
    void Served(std::size_t i, StationPort& port, const Report& report, const Now& now, bool writingId)
    {
        RecordEntry entry = EntryOf(port, writingId);
        EndEntry(entry, port.Identity, report, stop_, now.Steady - port.LastStart);
        const Json line = RecordJson(entry);
        Record(JsonLine(line));
        const Outcome outcome = report.Result;
        if (outcome == Outcome::Done)
            ++port.Good;
        else
            ++port.Failed;
        port.Served = report.Announcement;
        port.Id.reset();
        port.IdWritten = false;
        port.Probing = report.Announced;
        port.NextStart = now.Steady + ReopenGap;
        board_.Set(i, outcome == Outcome::Done ? State::Done : State::Failed, Printable(report.Message), line);
    }

    Board& board_;
    std::vector<StationPort>& ports_;
    RecordFile* record_;
    const volatile std::sig_atomic_t& stop_;
    RecordEntry entry_;
    Request serve_;
    Request probe_;    // is the sensor served still there?
    Request writeId_;  // --id-from: the sensor's ID, before its upload
    std::optional<IdSequence> ids_;
    bool recordLost_ = false;
    std::string haltReason_;  // why no new sensor is served; empty while they are
};

}  // namespace

int RunStation(const Plan& plan, const StreamWriter& write, const TerminalSizer& terminal,
               const volatile std::sig_atomic_t& stop, RecordFile* record, const LoopClock& clock)
{
    std::optional<IdSequence> ids;
    if (plan.IdFrom) {
        // The IDs this record has seen given are not given again.
        std::string problem;
        const std::optional<std::string> given =
            plan.RecordPath.empty() ? std::optional<std::string>("") : ReadRecordText(plan.RecordPath, problem);
        if (!given) {
            write(Stream::Err, "nivex-cli: record file " + PrintableUtf8(plan.RecordPath) + ": " + problem + "\n");
            return UsageExit;
        }
        ids.emplace(*plan.IdFrom, plan.IdTo, HighestRecordedId(*given, *plan.IdFrom, plan.IdTo));
    }
    std::unique_ptr<LineTrace> trace;
    if (!OpenTrace(plan.TracePath, write, trace))
        return UsageExit;
    Output output(write, terminal);
    const std::vector<PortIdentity> identities = PortIdentities(plan, true);
    std::vector<StationPort> ports(plan.Ports.size());
    for (std::size_t i = 0; i < ports.size(); ++i) {
        ports[i].Name = plan.Ports[i];
        ports[i].Identity = identities[i];
    }
    Board board(output, plan.Json, static_cast<bool>(terminal), ports, trace.get());
    board.Show();
    StationPorts served(plan, board, ports, record, stop, std::move(ids));
    RunPortLoop(served, board, stop, clock);
    board.Summary();
    const bool recordKept = CloseRecord(record, output);
    const bool kept = TraceKept(plan.TracePath, trace.get(), write) && recordKept;
    output.Drain(stop);
    if (served.Trouble())
        return served.Trouble();
    return stop ? ExitCodeForSignal(stop) : kept ? 0 : 1;
}

}  // namespace nivex
