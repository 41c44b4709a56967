// torvel-sim: a TORVEL sensor's bootloader on a pseudo-terminal, linked as a COM port.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <utility>

#include "platform/comports/ComNumbering.h"
#include "sim/Device.h"
#include "sim/Options.h"
#include "sim/PortLink.h"
#include "sim/PtyLine.h"
#include "sim/SavedImage.h"
#include "text/TerminalText.h"
#include "sim/UsbAdapter.h"

using namespace sim;

namespace {

volatile sig_atomic_t stopSignal = 0;
// SIGUSR1 takes the sensor away, SIGUSR2 puts another back: the latest asked for counts.
volatile sig_atomic_t sensorSignal = 0;
// SIGPWR restarts the sensor, as a brown-out does.
volatile sig_atomic_t restartSignal = 0;

void OnStopSignal(int signal) { stopSignal = signal; }
void OnSensorSignal(int signal) { sensorSignal = signal; }
void OnRestartSignal(int) { restartSignal = 1; }

// The stop signals are held back except while the loop waits, so none slips between a test and a wait.
sigset_t HoldStopSignals()
{
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int s : {SIGINT, SIGTERM, SIGHUP})
        sigaction(s, &action, nullptr);
    action.sa_handler = OnSensorSignal;
    for (const int s : {SIGUSR1, SIGUSR2})
        sigaction(s, &action, nullptr);
    action.sa_handler = OnRestartSignal;
    sigaction(SIGPWR, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    sigset_t stops, previous;
    sigemptyset(&stops);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGPWR})
        sigaddset(&stops, s);
    sigprocmask(SIG_BLOCK, &stops, &previous);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGPWR})
        sigdelset(&previous, s);
    return previous;
}

// One line of the simulator's, or several: the paths in it come from the command line and the
// environment, and a terminal must not obey a control character in them.
void Say(std::ostream& to, const std::string& text) { to << TerminalSafeLines("torvel-sim: " + text) << "\n"; }

int Fail(const std::string& message, int code)
{
    Say(std::cerr, message);
    return code;
}

// The file name with "{id}" as the sensor's ID, so that each sensor put back keeps its image.
std::string SavePath(std::string path, std::uint16_t id)
{
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04u", static_cast<unsigned>(id));
    for (auto at = path.find("{id}"); at != std::string::npos; at = path.find("{id}", at))
        path.replace(at, 4, digits);
    return path;
}

// The simulator's time: since it started, on the steady clock.
class SimClock {
public:
    Micros Now() const { return std::chrono::duration_cast<Micros>(std::chrono::steady_clock::now() - start_); }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// A closed port shows a lasting hang-up, so an opening is looked for this often.
constexpr Micros OpeningCheck = std::chrono::milliseconds(10);

std::string SaveImageFolderProblem(const std::string& saveImage)
{
    if (saveImage.empty())
        return "";
    const auto folder = std::filesystem::absolute(saveImage).parent_path();
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec))
        return "";
    return "--save-image: no directory " + folder.string() + " to write '" + saveImage + "' into";
}

// The pseudo-terminal the device talks on and the link that names it as a COM port.
struct ServedPort {
    std::optional<PtyLine> Line;  // always there; optional only so that it can be replaced
    PortLink Link;
    std::string Notice;  // about a stale link replaced, if one was
};

std::optional<ServedPort> ServePort(const SimOptions& options, std::string& error)
{
    if (!options.LinkDir.empty())
        SetPortLinkDirectory(options.LinkDir);
    const std::string linkDir = EnsurePortLinkDirectory();
    if (linkDir.empty()) {
        error = "the port link directory " + PortLinkDirectory() + " is not safe to use";
        return std::nullopt;
    }
    auto line = PtyLine::Create(error);
    if (!line)
        return std::nullopt;
    std::string notice;
    auto link = PortLink::Claim(linkDir, options.ComNumber, line->PortPath(), error, notice);
    if (!link)
        return std::nullopt;
    return ServedPort{std::move(line), std::move(*link), notice};
}

std::string ComName(const SimOptions& options) { return "COM" + std::to_string(options.ComNumber); }

void TellReady(const SimOptions& options, const ServedPort& port)
{
    if (!port.Notice.empty())
        Say(std::cout, port.Notice);
    const std::string com = ComName(options);
    Say(std::cout, "a TORVEL bootloader on " + com + " (" + port.Link.LinkPath() + " -> " + port.Line->PortPath() +
                       "); " + (options.Device.Pacing ? std::to_string(LineBaud) + " baud" : std::string("no pacing")) +
                       ", turnaround " + std::to_string(options.Device.Turnaround.count() / 1000) +
                       " ms. Waiting for the tool to open " + com + ".");
    if (options.Device.Reticent.ResetOnDtrOnly)
        std::cout << "torvel-sim: only a DTR pulse resets the device: the port's speed set to 0, then back.\n";
}

// The device on the line, one step after another until a stop signal comes.
class Session {
public:
    Session(const SimOptions& options, ServedPort& port)
        : options_(options), port_(port), device_(options.Device), adapter_(options.AdapterLatency)
    {}

    void Run(const sigset_t& waitMask)
    {
        while (!stopSignal) {
            Step(clock_.Now());
            Wait(waitMask);
        }
    }

private:
    void Step(Micros now)
    {
        FollowThePort(now);
        if (relinkDue_ && !open_)
            FreshLine();
        if (const int sensor = std::exchange(sensorSignal, 0); sensor == SIGUSR1)
            device_.TakeAway(now);
        else if (sensor == SIGUSR2)
            device_.PutBack(now, open_);
        if (std::exchange(restartSignal, 0))
            device_.Restart(now);
        FollowDtr(now);
        if (open_)
            device_.Receive(Line().ReadAvailable(), now);
        device_.Advance(now);
        // Saved before 'Q' goes out, so the file is there when the tool sees the upload end.
        if (auto image = device_.TakeFinishedImage(); image && !options_.SaveImage.empty())
            if (const std::string problem = SaveImage(SavePath(options_.SaveImage, device_.Store().Id), *image); !problem.empty())
                Say(std::cerr, problem);
        adapter_.Take(device_.TakeOutput(now), now);
        const auto out = adapter_.Release(now);
        if (open_)
            Line().Write(out);
        PrintLog();
    }

    // The tool opening or closing its end resets the device or detaches it.
    void FollowThePort(Micros now)
    {
        const bool held = Line().PeerHoldsPort();
        if (held == open_)
            return;
        open_ = held;
        Line().Flush();
        adapter_.Clear();
        if (open_) {
            relinkDue_ = false;  // opened again on this line: it serves
            device_.PortOpened(now);
        } else {
            device_.PortClosed(now);
            FreshLine();
        }
    }

    // Only a device that resets on DTR alone is told; the line keeps its last level while closed.
    void FollowDtr(Micros now)
    {
        if (!open_ || !options_.Device.Reticent.ResetOnDtrOnly)
            return;
        if (const bool dtr = Line().DtrAsserted(); dtr != dtr_) {
            dtr_ = dtr;
            device_.DtrChanged(dtr, now);
        }
    }

    // Every opening gets a pseudo-terminal of its own: whatever a tool that died with the port
    // open left on the old one (its exclusive mode) can't keep the next tool out. The link moves
    // before the closing is told, so whoever learns of the closing and opens again gets the new one;
    // and only between openings: while a tool is opening the port, the move waits for the next step,
    // and an opening that took the old line meanwhile keeps it.
    void FreshLine()
    {
        relinkDue_ = !port_.Link.BeginMove();
        if (relinkDue_)
            return;
        if (Line().PeerHoldsPort()) {
            port_.Link.EndMove();
            return;
        }
        std::string error;
        auto fresh = PtyLine::Create(error);
        const bool relinked = fresh && port_.Link.Relink(fresh->PortPath(), error);
        port_.Link.EndMove();
        PrintLog();  // the closing first, then where the next opening goes
        if (relinked) {
            port_.Line.reset();
            port_.Line.emplace(std::move(*fresh));
            if (!options_.Quiet)
                Say(std::cout, port_.Link.LinkPath() + " now leads to a fresh " + port_.Line->PortPath() +
                                   " for the next opening.");
            return;
        }
        Say(std::cerr, "the port stays on " + Line().PortPath() + ": " + error);
    }

    void PrintLog()
    {
        for (const auto& entry : device_.TakeLog()) {
            if (options_.Quiet)
                continue;
            std::cout << FormatLogEntry(entry) << "\n";
            if (options_.WholeFrames && !entry.Frame.empty())
                std::cout << FormatFrameBytes(entry) << "\n";
        }
    }

    // Until the line has something or the device something due; a stop signal ends the wait.
    void Wait(const sigset_t& waitMask)
    {
        Micros wait = OpeningCheck;
        if (open_) {
            wait = Line().HasPending() ? std::chrono::milliseconds(1) : std::chrono::seconds(1);
            // No event tells of a speed change: DTR is looked at as often as an opening is.
            if (options_.Device.Reticent.ResetOnDtrOnly)
                wait = std::min(wait, OpeningCheck);
            if (const auto due = Earlier(device_.NextDue(), adapter_.NextDue()))
                wait = std::clamp(*due - clock_.Now(), Micros(0), wait);
        }
        const timespec timeout{static_cast<time_t>(wait.count() / 1'000'000),
                               static_cast<long>(wait.count() % 1'000'000) * 1000};
        pollfd pfd{Line().Fd(), POLLIN, 0};
        ppoll(&pfd, open_ ? 1 : 0, &timeout, &waitMask);
    }

    PtyLine& Line() { return *port_.Line; }

    const SimOptions& options_;
    ServedPort& port_;
    SimClock clock_;
    Device device_;
    UsbAdapter adapter_;
    bool open_ = false;
    // The port closed while a tool was opening it: the link moves once no opening is under way.
    bool relinkDue_ = false;
    bool dtr_ = true;
};

}  // namespace

int main(int argc, char* argv[])
{
    const ParsedOptions parsed = ParseOptions(argc, argv);
    if (parsed.Help) {
        std::cout << parsed.Message;
        return 0;
    }
    if (!parsed.Options)
        return Fail(parsed.Message + "\n(torvel-sim --help lists the options)", 2);
    const SimOptions& options = *parsed.Options;
    if (const std::string problem = SaveImageFolderProblem(options.SaveImage); !problem.empty())
        return Fail(problem, 2);

    const sigset_t waitMask = HoldStopSignals();
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string error;
    auto port = ServePort(options, error);
    if (!port)
        return Fail(error, 1);
    TellReady(options, *port);

    Session(options, *port).Run(waitMask);

    port->Link.Release();
    std::cout << "torvel-sim: " << ComName(options) << " unlinked; the simulator has ended.\n";
    return 0;
}
