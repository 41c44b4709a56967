#include "cli/Runner.h"

#include <algorithm>
#include <csignal>
#include <memory>
#include <sstream>

#include "cli/Console.h"
#include "cli/Json.h"
#include "cli/ImageCheck.h"
#include "cli/LineTrace.h"
#include "cli/PortEnds.h"
#include "cli/PortResolve.h"
#include "cli/PortScan.h"
#include "cli/Record.h"
#include "cli/Station.h"
#include "cli/TextWrap.h"

namespace nivex {

namespace {

// The plan's ports, each driven once from the start; each port's end told as it comes.
class PlanPorts final : public LoopPorts {
public:
    PlanPorts(const Plan& plan, Console& console, Output& output, RecordFile* record,
              const volatile std::sig_atomic_t& stop)
        : plan_(plan), console_(console), output_(output), record_(record), stop_(stop), entry_(PlanEntry(plan)),
          identities_(PortIdentities(plan, record || plan.Json))
    {
    }

    void Start(const Now& now)
    {
        for (std::size_t i = 0; i < plan_.Ports.size(); ++i) {
            drivers_.push_back(std::make_unique<PortDriver>(i, plan_.Ports[i]));
            drivers_.back()->Start(RequestFor(plan_, i), now);
        }
        told_.assign(drivers_.size(), false);
        started_.assign(drivers_.size(), false);
    }

    std::size_t Count() const override { return drivers_.size(); }
    PortDriver* Driver(std::size_t port, const Now& now, bool) override
    {
        if (told_[port])
            return nullptr;
        // Told at once, not only at the end: the ports under way are finished all the same.
        if (record_ && record_->Failed() && !recordLostTold_) {
            recordLostTold_ = true;
            output_.Write(Stream::Err, Output::Kind::Result,
                          "nivex-cli: the record file can't take a line (is its disk full?)\n");
        }
        // An attempt is never invisible: the record has it before its first frame.
        if (record_ && !started_[port] && drivers_[port]->Result().Announced) {
            started_[port] = true;
            RecordEntry entry = EntryOf(port);
            EndEntry(entry, identities_[port], drivers_[port]->Result(), 0, now.Steady);
            Json line = RecordJson(entry);
            line["result"] = "started";
            line["exit"] = nullptr;
            record_->Append(JsonLine(line));
        }
        return drivers_[port].get();
    }
    std::optional<Micros> NextStart(std::size_t, bool) const override { return std::nullopt; }

    void Ended(std::size_t port, const Now& now) override
    {
        told_[port] = true;
        RecordEntry entry = EntryOf(port);
        EndEntry(entry, identities_[port], drivers_[port]->Result(), stop_, now.Steady);
        console_.Finished(port, entry);
        if (record_)
            record_->Append(RecordLine(entry));
        worst_ = std::max(worst_, entry.Exit);
    }

    // The worst exit code of the ports that have ended.
    int Worst() const { return worst_; }

private:
    RecordEntry EntryOf(std::size_t port) const
    {
        RecordEntry entry = entry_;
        if (entry.DeviceId)  // each port's own
            entry.DeviceId = RequestFor(plan_, port).DeviceId;
        return entry;
    }

    const Plan& plan_;
    Console& console_;
    Output& output_;
    RecordFile* record_;
    const volatile std::sig_atomic_t& stop_;
    // What every line of the record and of --json tells besides the port's report.
    RecordEntry entry_;
    std::vector<PortIdentity> identities_;
    std::vector<std::unique_ptr<PortDriver>> drivers_;
    std::vector<bool> told_;
    std::vector<bool> started_;  // the port's started line is in the record
    bool recordLostTold_ = false;
    int worst_ = 0;
};

}  // namespace

int RunOnPorts(const Plan& plan, const StreamWriter& write, const TerminalSizer& terminal,
               const volatile std::sig_atomic_t& stop, RecordFile* record, const LoopClock& clock)
{
    std::vector<std::string> labels;
    for (const auto& port : plan.Ports)
        labels.push_back(port.Label);
    std::unique_ptr<LineTrace> trace;
    if (!OpenTrace(plan.TracePath, write, trace))
        return 2;
    Output output(write, terminal);
    Console console(output, plan.Json, static_cast<bool>(terminal), labels);
    console.SetQuiet(plan.Quiet);
    console.SetVerbose(plan.Verbose);
    console.SetTrace(trace.get());

    PlanPorts ports(plan, console, output, record, stop);
    ports.Start(Reading(clock));
    RunPortLoop(ports, console, stop, clock);
    int worst = ports.Worst();
    console.Summary();
    if (!CloseRecord(record, output))
        worst = RecordFailedExit;
    if (!TraceKept(plan.TracePath, trace.get(), write))
        worst = std::max(worst, 1);
    output.Drain(stop);
    return worst;
}

int RunCli(int argc, const char* const argv[], const StreamWriter& write, const TerminalSizer& terminal,
           const volatile std::sig_atomic_t& stop)
{
    // Nothing runs yet: these few lines may wait for their reader.
    const ParsedCommandLine parsed = ParseCommandLine(argc, argv);
    if (!parsed.Plan) {
        // On a console, as wide as it is.
        const int columns = terminal ? terminal().Columns : 0;
        write(Stream::Out, WrapToWidth(parsed.Output, columns));
        write(Stream::Err, WrapToWidth(parsed.Error, columns));
        return parsed.Exit;
    }
    Plan plan = *parsed.Plan;
    if (const std::string error = ResolvePorts(plan.Ports); !error.empty()) {
        write(Stream::Err, UsageError(error));
        return UsageExit;
    }
    if (plan.ListPorts)
        return PrintPortList(ListPorts(), plan.Json, write);
    if (plan.ImageOnly)
        return PrintImageFacts(plan, write);
    if (plan.Job.What == Operation::Upload) {
        std::optional<ImageRead> image = ReadPlanImage(plan, write);
        if (!image)
            return UsageExit;
        if (const std::string problem = PinnedHashProblem(plan, *image); !problem.empty()) {
            write(Stream::Err, "nivex-cli: " + PrintableUtf8(plan.ImagePath) + ": " + problem + "\n");
            return UsageExit;
        }
        plan.Job.Image = std::move(image->Bytes);
        plan.ImageKind = image->Format;
        plan.ImageSha256 = std::move(image->Sha256);
        plan.FileSha256 = std::move(image->FileSha256);
    }
    // Before any port is touched: a device without its record line is worse than no device served.
    std::unique_ptr<RecordFile> record;
    if (!plan.RecordPath.empty()) {
        std::string problem;
        record = RecordFile::Open(plan.RecordPath, problem);
        if (!record) {
            write(Stream::Err, "nivex-cli: record file " + PrintableUtf8(plan.RecordPath) +
                                   ": " + problem + "\n");
            return 2;
        }
    }
    if (plan.Station)
        return RunStation(plan, write, terminal, stop, record.get());
    return RunOnPorts(plan, write, terminal, stop, record.get());
}

int RunCli(int argc, const char* const argv[], std::ostream& out, std::ostream& err, bool terminal,
           const volatile std::sig_atomic_t& stop)
{
    TerminalSizer screen;
    if (terminal)
        screen = [] { return TerminalSize{24, 80}; };
    return RunCli(argc, argv, StreamsOf(out, err), screen, stop);
}

}  // namespace nivex
