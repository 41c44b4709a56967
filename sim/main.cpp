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
    if (!options.SaveImage.empty()) {
        const auto folder = std::filesystem::absolute(options.SaveImage).parent_path();
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec))
            return Fail("--save-image: no directory " + folder.string() + " to write '" + options.SaveImage + "' into",
                        2);
    }

    const sigset_t waitMask = HoldStopSignals();
    setvbuf(stdout, nullptr, _IOLBF, 0);

    if (!options.LinkDir.empty())
        SetPortLinkDirectory(options.LinkDir);
    const std::string linkDir = EnsurePortLinkDirectory();
    if (linkDir.empty())
        return Fail("the port link directory " + PortLinkDirectory() + " is not safe to use", 1);

    std::string error, notice;
    auto line = PtyLine::Create(error);
    if (!line)
        return Fail(error, 1);
    auto link = PortLink::Claim(linkDir, options.ComNumber, line->PortPath(), error, notice);
    if (!link)
        return Fail(error, 1);

    const std::string com = "COM" + std::to_string(options.ComNumber);
    if (!options.Quiet) {
        if (!notice.empty())
            std::cout << "torvel-sim: " << notice << "\n";
        std::cout << "torvel-sim: a TORVEL bootloader on " << com << " (" << link->LinkPath() << " -> "
                  << line->PortPath() << "); " << (options.Device.Pacing ? "4800 baud" : "no pacing") << ", turnaround "
                  << options.Device.Turnaround.count() / 1000 << " ms. Waiting for the tool to open " << com << ".\n";
    }

    SimClock clock;
    Device device(options.Device);
    bool open = false;
    while (!stopSignal) {
        SimTime now = clock.Now();
        const bool held = line->PeerHoldsPort();
        if (held != open) {
            open = held;
            line->Flush();
            if (open)
                device.PortOpened(now);
            else
                device.PortClosed(now);
        }
        if (open)
            device.Receive(line->ReadAvailable(), now);
        device.Advance(now);
        // Saved before 'Q' goes out, so the file is there when the tool sees the upload end.
        if (auto image = device.TakeFinishedImage(); image && !options.SaveImage.empty())
            SaveImage(options.SaveImage, *image);
        const auto out = device.TakeOutput(now);
        if (open)
            line->Write(out);
        for (const auto& entry : device.TakeLog())
            if (!options.Quiet)
                std::cout << FormatLogEntry(entry) << "\n";

        now = clock.Now();
        SimTime wait = OpeningCheck;
        if (open) {
            wait = line->HasPending() ? std::chrono::milliseconds(1) : std::chrono::seconds(1);
            if (const auto due = device.NextDue())
                wait = std::clamp(*due - now, SimTime(0), wait);
        }
        const timespec timeout{static_cast<time_t>(wait.count() / 1'000'000),
                               static_cast<long>(wait.count() % 1'000'000) * 1000};
        pollfd pfd{line->Fd(), POLLIN, 0};
        ppoll(&pfd, open ? 1 : 0, &timeout, &waitMask);
    }

    link->Release();
    if (!options.Quiet)
        std::cout << "torvel-sim: " << com << " unlinked; the simulator has ended.\n";
    return 0;
}
