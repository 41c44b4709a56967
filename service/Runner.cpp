#include "service/Runner.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/winapi/FileAccess.h"
#include "service/Console.h"
#include "service/LineTrace.h"
#include "service/ImageFile.h"
#include "service/PortDriver.h"
#include "service/PortScan.h"

namespace service {

namespace {

// The longest sleep of the loop, so that Ctrl-C is seen at once.
constexpr Micros LongestSleep = std::chrono::milliseconds(20);

Now Reading(std::chrono::steady_clock::time_point start)
{
    return {std::chrono::duration_cast<Micros>(std::chrono::steady_clock::now() - start),
            static_cast<std::uint32_t>(std::time(nullptr))};
}

}  // namespace

int RunOnPorts(const Plan& plan, const StreamWriter& write, const TerminalSizer& terminal,
               const volatile std::sig_atomic_t& stop)
{
    std::vector<std::string> labels;
    for (const auto& port : plan.Ports)
        labels.push_back(port.Label);
    std::unique_ptr<LineTrace> trace;
    if (!plan.TracePath.empty()) {
        std::string problem;
        trace = std::make_unique<LineTrace>(plan.TracePath, problem);
        if (!problem.empty()) {
            write(Stream::Err, "nivex-cli: " + PrintableUtf8(FileSystemNameOfArgument(plan.TracePath)) + ": " +
                                   problem + "\n");
            return 2;
        }
    }
    Output output(write, terminal);
    Console console(output, plan.Json, static_cast<bool>(terminal), labels);
    console.SetQuiet(plan.Quiet);
    console.SetVerbose(plan.Verbose);
    console.SetTrace(trace.get());

    const auto start = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<PortDriver>> drivers;
    for (std::size_t i = 0; i < plan.Ports.size(); ++i) {
        drivers.push_back(std::make_unique<PortDriver>(i, plan.Ports[i]));
        drivers.back()->Start(RequestFor(plan, i), Reading(start));
    }
    std::vector<bool> told(drivers.size(), false);
    int worst = 0;
    for (;;) {
        const Now now = Reading(start);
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
                console.Finished(i, plan.Job.What, driver.Result(), exit);
                worst = std::max(worst, exit);
            }
        }
        if (!running)
            break;
        const Micros until = std::min(wake.value_or(now.Steady + LongestSleep), now.Steady + LongestSleep);
        if (until > now.Steady)
            std::this_thread::sleep_until(start + until);
    }
    console.Summary();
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
            write(Stream::Err, "nivex-cli: " + PrintableUtf8(FileSystemNameOfArgument(plan.ImagePath)) + ": " +
                                   problem + "\n");
            return 2;
        }
    }
    return RunOnPorts(plan, write, terminal, stop);
}

int RunCli(int argc, const char* const argv[], std::ostream& out, std::ostream& err, bool terminal,
           const volatile std::sig_atomic_t& stop)
{
    TerminalSizer screen;
    if (terminal)
        screen = [] { return TerminalSize{24, 80}; };
    return RunCli(argc, argv, StreamsOf(out, err), screen, stop);
}

}  // namespace service
