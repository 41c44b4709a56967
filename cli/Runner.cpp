#include "cli/Runner.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <memory>
#include <sstream>
#include <thread>

#include "cli/Console.h"
#include "image/ImageFile.h"
#include "cli/LineTrace.h"
#include "host/PortDriver.h"
#include "cli/PortScan.h"
#include "cli/Record.h"
#include "cli/Station.h"

namespace nivex {

Now Reading(const LoopClock& clock) { return {clock.Now(), static_cast<std::uint32_t>(std::time(nullptr))}; }

RecordEntry PlanEntry(const Plan& plan)
{
    RecordEntry entry;
    entry.Host = HostName();
    entry.What = plan.Job.What;
    if (plan.Job.What == Operation::DeviceId)
        entry.DeviceId = plan.Job.DeviceId;
    if (plan.Job.What == Operation::Upload)
        entry.Image = ImageFacts{plan.ImagePath, plan.Job.Image.size(), ImageFormatName(plan.ImageKind), plan.ImageSha256};
    return entry;
}

std::vector<PortIdentity> PortIdentities(const Plan& plan, bool scan)
{
    const std::vector<FoundPort> found = scan ? ScanPorts() : std::vector<FoundPort>{};
    std::vector<PortIdentity> identities;
    for (const auto& port : plan.Ports)
        identities.push_back(IdentityOf(port.Label, found));
    return identities;
}

void EndEntry(RecordEntry& entry, const PortIdentity& port, const Report& report, int exit, Micros wall)
{
    entry.Time = UtcTimeNow();
    entry.Port = port;
    entry.Result = report;
    entry.Exit = exit;
    entry.WallSeconds = std::chrono::duration<double>(wall).count();
}

bool CloseRecord(RecordFile* record, Output& output)
{
    if (!record || record->Close())
        return true;
    output.Write(Stream::Err, Output::Kind::Result,
                 "nivex-cli: the record file could not take every line: see that its disk has room\n");
    return false;
}

bool OpenTrace(const Plan& plan, const StreamWriter& write, std::unique_ptr<LineTrace>& trace)
{
    if (plan.TracePath.empty())
        return true;
    std::string problem;
    trace = std::make_unique<LineTrace>(plan.TracePath, problem);
    if (problem.empty())
        return true;
    write(Stream::Err, "nivex-cli: " + PrintableUtf8(plan.TracePath) + ": " + problem + "\n");
    trace.reset();
    return false;
}

bool TraceKept(const Plan& plan, const LineTrace* trace, const StreamWriter& write)
{
    if (!trace || trace->Failure().empty())
        return true;
    write(Stream::Err, "nivex-cli: " + PrintableUtf8(plan.TracePath) + ": --trace: the trace is cut short: " +
                           trace->Failure() + "\n");
    return false;
}

LoopClock SteadyClockFromNow()
{
    const auto start = std::chrono::steady_clock::now();
    return {[start] { return std::chrono::duration_cast<Micros>(std::chrono::steady_clock::now() - start); },
            [start](Micros until) { std::this_thread::sleep_until(start + until); }};
}

int RunOnPorts(const Plan& plan, const StreamWriter& write, const TerminalSizer& terminal,
               const volatile std::sig_atomic_t& stop, RecordFile* record, const LoopClock& clock)
{
    std::vector<std::string> labels;
    for (const auto& port : plan.Ports)
        labels.push_back(port.Label);
    std::unique_ptr<LineTrace> trace;
    if (!OpenTrace(plan, write, trace))
        return 2;
    Output output(write, terminal);
    Console console(output, plan.Json, static_cast<bool>(terminal), labels);
    console.SetQuiet(plan.Quiet);
    console.SetVerbose(plan.Verbose);
    console.SetTrace(trace.get());

    // What every line of the record and of --json tells besides the port's report.
    RecordEntry entry = PlanEntry(plan);
    const std::vector<PortIdentity> identities = PortIdentities(plan, record || plan.Json);

    std::vector<std::unique_ptr<PortDriver>> drivers;
    for (std::size_t i = 0; i < plan.Ports.size(); ++i) {
        drivers.push_back(std::make_unique<PortDriver>(i, plan.Ports[i]));
        drivers.back()->Start(RequestFor(plan, i), Reading(clock));
    }
    std::vector<bool> told(drivers.size(), false);
    int worst = 0;
    for (;;) {
        const Now now = Reading(clock);
        bool running = false;
        std::optional<Micros> wake;
        for (std::size_t i = 0; i < drivers.size(); ++i) {
            PortDriver& driver = *drivers[i];
            if (stop)
                driver.Interrupt(now);
            else
                driver.Step(now, console);
            if (!driver.Finished()) {
                running = true;
                if (const auto next = driver.NextWake())
                    wake = wake ? std::min(*wake, *next) : *next;
            } else if (!told[i]) {
                told[i] = true;
                const Outcome outcome = driver.Result().Result;
                const int exit = outcome == Outcome::Interrupted && stop ? 128 + stop : ExitCodeOf(outcome);
                if (entry.DeviceId)  // each port's own
                    entry.DeviceId = RequestFor(plan, i).DeviceId;
                EndEntry(entry, identities[i], driver.Result(), exit, now.Steady);
                console.Finished(i, entry);
                if (record)
                    record->Append(RecordLine(entry));
                worst = std::max(worst, exit);
            }
        }
        if (!running)
            break;
        const Micros until = std::min(wake.value_or(now.Steady + LongestSleep), now.Steady + LongestSleep);
        if (until > now.Steady)
            clock.SleepUntil(until);
    }
    console.Summary();
    if (!CloseRecord(record, output))
        worst = std::max(worst, 1);
    if (!TraceKept(plan, trace.get(), write))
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
        write(Stream::Out, parsed.Output);
        write(Stream::Err, parsed.Error);
        return parsed.Exit;
    }
    Plan plan = *parsed.Plan;
    if (plan.ListPorts) {
        std::ostringstream list;
        PrintPorts(list, ScanPorts(), plan.Json);
        write(Stream::Out, list.str());
        return 0;
    }
    if (plan.Job.What == Operation::Upload) {
        std::string problem;
        std::optional<ImageRead> image = ReadImage(plan.ImagePath, plan.ImageBase, problem);
        if (image) {
            plan.Job.Image = std::move(image->Bytes);
            plan.ImageKind = image->Format;
            plan.ImageSha256 = std::move(image->Sha256);
        } else {
            write(Stream::Err, "nivex-cli: " + PrintableUtf8(plan.ImagePath) + ": " + problem + "\n");
            return 2;
        }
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
