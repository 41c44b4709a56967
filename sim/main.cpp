// torvel-sim: a TORVEL sensor's bootloader on a pseudo-terminal, linked as a COM port.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "platform/comports/ComNumbering.h"
#include "sim/Device.h"
#include "sim/Options.h"
#include "sim/PortLink.h"
#include "sim/PtyLine.h"

using namespace sim;

namespace {

volatile sig_atomic_t stopSignal = 0;

void OnStopSignal(int signal) { stopSignal = signal; }

// The stop signals are held back except while the loop waits, so none slips between a test and a wait.
sigset_t HoldStopSignals()
{
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int s : {SIGINT, SIGTERM, SIGHUP})
        sigaction(s, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    sigset_t stops, previous;
    sigemptyset(&stops);
    for (const int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stops, s);
    sigprocmask(SIG_BLOCK, &stops, &previous);
    for (const int s : {SIGINT, SIGTERM, SIGHUP})
        sigdelset(&previous, s);
    return previous;
}

int Fail(const std::string& message, int code)
{
    std::cerr << "torvel-sim: " << message << "\n";
    return code;
}

void SaveImage(const std::string& path, const std::vector<std::uint8_t>& image)
{
    const std::string temporary = path + ".part";
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    out.close();
    std::error_code ec;
    if (!out)
        ec = std::make_error_code(std::errc::io_error);
    else
        std::filesystem::rename(temporary, path, ec);
    if (ec) {
        std::filesystem::remove(temporary, ec);
        std::cerr << "torvel-sim: cannot write the image to " << path << "\n";
    }
}

// The simulator's time: since it started, on the steady clock.
class SimClock {
public:
    SimTime Now() const { return std::chrono::duration_cast<SimTime>(std::chrono::steady_clock::now() - start_); }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// A closed port shows a lasting hang-up, so an opening is looked for this often.
constexpr SimTime OpeningCheck = std::chrono::milliseconds(10);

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
    PtyLine Line;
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
    return ServedPort{std::move(*line), std::move(*link), notice};
}

std::string ComName(const SimOptions& options) { return "COM" + std::to_string(options.ComNumber); }

void TellReady(const SimOptions& options, const ServedPort& port)
{
    if (!port.Notice.empty())
        std::cout << "torvel-sim: " << port.Notice << "\n";
    const std::string com = ComName(options);
    std::cout << "torvel-sim: a TORVEL bootloader on " << com << " (" << port.Link.LinkPath() << " -> "
              << port.Line.PortPath() << "); " << (options.Device.Pacing ? "4800 baud" : "no pacing") << ", turnaround "
              << options.Device.Turnaround.count() / 1000 << " ms. Waiting for the tool to open " << com << ".\n";
}

// The device on the line, one step after another until a stop signal comes.
class Session {
public:
    Session(const SimOptions& options, PtyLine& line) : options_(options), line_(line), device_(options.Device) {}

    void Run(const sigset_t& waitMask)
    {
        while (!stopSignal) {
            Step(clock_.Now());
            Wait(waitMask);
        }
    }

private:
    void Step(SimTime now)
    {
        FollowThePort(now);
        if (open_)
            device_.Receive(line_.ReadAvailable(), now);
        device_.Advance(now);
        // Saved before 'Q' goes out, so the file is there when the tool sees the upload end.
        if (auto image = device_.TakeFinishedImage(); image && !options_.SaveImage.empty())
            SaveImage(options_.SaveImage, *image);
        const auto out = device_.TakeOutput(now);
        if (open_)
            line_.Write(out);
        PrintLog();
    }

    // The tool opening or closing its end resets the device or detaches it.
    void FollowThePort(SimTime now)
    {
        const bool held = line_.PeerHoldsPort();
        if (held == open_)
            return;
        open_ = held;
        line_.Flush();
        if (open_)
            device_.PortOpened(now);
        else
            device_.PortClosed(now);
    }

    void PrintLog()
    {
        for (const auto& entry : device_.TakeLog())
            if (!options_.Quiet)
                std::cout << FormatLogEntry(entry) << "\n";
    }

    // Until the line has something or the device something due; a stop signal ends the wait.
    void Wait(const sigset_t& waitMask)
    {
        SimTime wait = OpeningCheck;
        if (open_) {
            wait = line_.HasPending() ? std::chrono::milliseconds(1) : std::chrono::seconds(1);
            if (const auto due = device_.NextDue())
                wait = std::clamp(*due - clock_.Now(), SimTime(0), wait);
        }
        const timespec timeout{static_cast<time_t>(wait.count() / 1'000'000),
                               static_cast<long>(wait.count() % 1'000'000) * 1000};
        pollfd pfd{line_.Fd(), POLLIN, 0};
        ppoll(&pfd, open_ ? 1 : 0, &timeout, &waitMask);
    }

    const SimOptions& options_;
    PtyLine& line_;
    SimClock clock_;
    Device device_;
    bool open_ = false;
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

    Session(options, port->Line).Run(waitMask);

    port->Link.Release();
    std::cout << "torvel-sim: " << ComName(options) << " unlinked; the simulator has ended.\n";
    return 0;
}
