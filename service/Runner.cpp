/*
 * Runs the program after its command line: it either prints the parse's output, lists ports, or
 * reads an upload image, then drives one PortDriver per port from a single loop. Each pass steps
 * every driver with one clock reading, reports each driver once when it finishes, and sleeps until
 * the earliest next wake, at most LongestSleep. A set stop flag makes each pass interrupt the
 * drivers instead of stepping them. The exit code is the worst of all the ports'.
 */
#include "service/Runner.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <memory>
#include <sstream>
#include <thread>

#include "service/Console.h"
#include "service/ImageFile.h"
#include "service/PortDriver.h"
#include "service/PortScan.h"

namespace service {

namespace {

// The longest sleep of the loop, so that Ctrl-C is seen at once.
constexpr Micros LongestSleep = std::chrono::milliseconds(20);

// Calendar seconds from time(nullptr), cut to 32 bits.
Now Reading(const LoopClock& clock) { return {clock.Now(), static_cast<std::uint32_t>(std::time(nullptr))}; }

}  // namespace

LoopClock SteadyClockFromNow()
{
    // Times count from this start, and SleepUntil takes a time on the same scale.
    const auto start = std::chrono::steady_clock::now();
    return {[start] { return std::chrono::duration_cast<Micros>(std::chrono::steady_clock::now() - start); },
            [start](Micros until) { std::this_thread::sleep_until(start + until); }};
}

int RunOnPorts(const Plan& plan, const StreamWriter& write, const TerminalSizer& terminal,
               const volatile std::sig_atomic_t& stop, const LoopClock& clock)
{
    std::vector<std::string> labels;
    for (const auto& port : plan.Ports)
        labels.push_back(port.Label);
    Output output(write, terminal);
    Console console(output, plan.Json, static_cast<bool>(terminal), labels);

    std::vector<std::unique_ptr<PortDriver>> drivers;
    for (std::size_t i = 0; i < plan.Ports.size(); ++i) {
        drivers.push_back(std::make_unique<PortDriver>(i, plan.Ports[i]));
        drivers.back()->Start(plan.Job, Reading(clock));
    }
    // Marks a port already reported, so that its result is printed once over all later passes.
    std::vector<bool> told(drivers.size(), false);
    int worst = 0;
    for (;;) {
        const Now now = Reading(clock);
        bool running = false;
        std::optional<Micros> wake;
        for (std::size_t i = 0; i < drivers.size(); ++i) {
            PortDriver& driver = *drivers[i];
            // While stop is set this runs on every pass; on a driver already finished it does
            // nothing.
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
                // Example: Ctrl-C sends SIGINT, 2, so the port exits with 130; without a stop
                // signal the outcome's own code is used.
                const int exit = outcome == Outcome::Interrupted && stop ? 128 + stop : ExitCodeOf(outcome);
                console.Finished(i, plan.Job.What, driver.Result(), exit);
                worst = std::max(worst, exit);
            }
        }
        if (!running)
            break;
        // Example: a driver due in 5 ms sleeps 5 ms; with no wake at all the loop sleeps
        // LongestSleep.
        const Micros until = std::min(wake.value_or(now.Steady + LongestSleep), now.Steady + LongestSleep);
        // A wake already past skips the sleep and goes straight to the next pass.
        if (until > now.Steady)
            clock.SleepUntil(until);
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
        // No plan means help, a version or an error: the parse's texts go out as they are, with
        // its exit code.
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
        plan.Job.Image = ReadImage(plan.ImagePath, problem);
        if (!problem.empty()) {
            write(Stream::Err, "nivex-cli: " + PrintableUtf8(plan.ImagePath) + ": " +
                                   problem + "\n");
            // An image that can't be read or isn't raw ends the run with 2 before any port is
            // opened.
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
