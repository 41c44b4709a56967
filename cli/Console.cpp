#include "cli/Console.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "cli/Json.h"
#include "text/CodePage1251.h"

namespace nivex {

namespace {

// A figure as --verbose tells it: a whole number without decimals, else four.
std::string FigureText(double value)
{
    char text[32];
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        std::snprintf(text, sizeof(text), "%.0f", value);
    else
        std::snprintf(text, sizeof(text), "%.4f", value);
    return text;
}

// An adapter that holds received bytes longer than this makes each answer noticeably late.
constexpr int HighLatencyMs = 2;

}  // namespace

std::string LatencyHint(const FoundPort& port)
{
    if (!port.LatencyTimerMs || *port.LatencyTimerMs <= HighLatencyMs)
        return {};
    const std::string late = "each answer may reach the host up to " + std::to_string(*port.LatencyTimerMs) +
                             " ms late; ";
#ifdef _WIN32
    return late + "set its Latency Timer to 1 ms in Device Manager: the port's Properties, Port Settings, Advanced";
#else
    const std::string dev = "/dev/";
    const std::string& path = port.DevicePath;
    const std::string tty = path.rfind(dev, 0) == 0 && path.find('/', dev.size()) == std::string::npos
                                ? path.substr(dev.size())
                                : "TTY";
    return late + "nivex-cli asks its driver for 1 ms as it opens the port, or set it: echo 1 | sudo tee " +
           "/sys/class/tty/" + PrintableUtf8(tty) + "/device/latency_timer";
#endif
}

// Texts from the device may hold control bytes: they are shown as '?', never obeyed by a terminal.
std::string Printable(const std::string& text1251) { return PrintableUtf8(Cp1251ToUtf8(text1251)); }

void PrintPorts(std::ostream& out, const std::vector<FoundPort>& ports, bool json)
{
    for (const auto& port : ports) {
        // USB product and maker names and serial numbers come from the device itself.
        const std::string friendly = Printable(port.FriendlyName);
        const std::string mfg = Printable(port.Mfg);
        const std::string serial = PrintableUtf8(port.Serial);
        const std::string path = PrintableUtf8(port.DevicePath);
        if (json) {
            Json line;
            line["port"] = port.PortName;
            line["friendly_name"] = friendly;
            line["mfg"] = mfg;
            line["device_path"] = TextOrNull(port.DevicePath);
            line["vid"] = TextOrNull(port.VendorId);
            line["pid"] = TextOrNull(port.ProductId);
            line["serial"] = TextOrNull(port.Serial);
            line["latency_timer_ms"] = port.LatencyTimerMs ? Json(*port.LatencyTimerMs) : Json(nullptr);
            line["latency_hint"] = TextOrNull(LatencyHint(port));
            out << JsonLine(line) << "\n";
            continue;
        }
        out << port.PortName << " " << friendly << " " << mfg;
        std::vector<std::string> facts;
        if (!path.empty())
            facts.push_back(path);
        if (!port.VendorId.empty())
            facts.push_back("USB " + port.VendorId + (port.ProductId.empty() ? "" : ":" + port.ProductId));
        if (!serial.empty())
            facts.push_back("usb=" + serial);
        if (port.LatencyTimerMs)
            facts.push_back("latency " + std::to_string(*port.LatencyTimerMs) + " ms");
        for (std::size_t i = 0; i < facts.size(); ++i)
            out << (i ? ", " : " [") << facts[i] << (i + 1 == facts.size() ? "]" : "");
        out << "\n";
        if (const std::string hint = LatencyHint(port); !hint.empty())
            out << "  " << port.PortName << ": " << hint << "\n";
    }
}

int PrintPortList(const PortList& list, bool json, const StreamWriter& write)
{
    constexpr int NoPortExit = 3;
    if (!list.Problem.empty()) {
        write(Stream::Err, "nivex-cli: " + PrintableUtf8(list.Problem) + "\n");
        return NoPortExit;
    }
    if (list.Ports.empty()) {
        write(Stream::Err, "nivex-cli: no serial port found\n");
        return NoPortExit;
    }
    std::ostringstream text;
    PrintPorts(text, list.Ports, json);
    write(Stream::Out, text.str());
    return 0;
}

Console::Console(Output& output, bool json, bool terminal, std::vector<std::string> labels)
    : output_(output), json_(json), terminal_(terminal), labels_(std::move(labels)), ports_(labels_.size())
{
    for (const auto& label : labels_)
        printable_.push_back(PrintableUtf8(label));
}

void Console::Line(std::size_t port, const std::string& text)
{
    if (json_ || quiet_)
        return;
    output_.Write(Stream::Out, Output::Kind::Text, printable_[port] + ": " + Printable(text) + "\n");
}

void Console::Progress(std::size_t port, const std::string& phase, int percent)
{
    // With --json, standard output is for the lines alone; the progress block still goes to a
    // terminal's standard error, where nothing reads it but the operator.
    if (quiet_ || (json_ && !terminal_))
        return;
    PortState& state = ports_[port];
    state.Phase = phase;
    state.Percent = percent;
    if (terminal_) {
        ShowProgress();
        return;
    }
    const int tenth = percent / 10 + (phase == "upload" ? 100 : 0);
    if (tenth != state.LastTenth) {
        state.LastTenth = tenth;
        output_.Write(Stream::Err, Output::Kind::Progress,
                      printable_[port] + ": " + phase + " " + std::to_string(percent) + "%\n");
    }
}

void Console::Wire(std::size_t port, Micros at, WireEvent event, std::span<const std::uint8_t> bytes, char level)
{
    if (trace_)
        trace_->Event(labels_[port], at, event, bytes, level);
    if (!verbose_ || json_ || (event != WireEvent::Sent && event != WireEvent::Received))
        return;
    char time[24];
    std::snprintf(time, sizeof time, "%.3f s", static_cast<double>(at.count()) / 1e6);
    std::string what;
    if (event == WireEvent::Sent) {
        CommandFrame frame{};
        std::copy_n(bytes.begin(), std::min(bytes.size(), frame.Bytes.size()), frame.Bytes.begin());
        what = std::string("> '") + static_cast<char>(frame.Code()) + "' frame, number " +
               std::to_string(frame.BlockNumber());
    } else {
        what = "< " + std::to_string(bytes.size()) + " bytes";
    }
    output_.Write(Stream::Err, Output::Kind::Text, printable_[port] + ": " + time + " " + PrintableUtf8(what) + "\n");
}

void Console::Finished(std::size_t port, const RecordEntry& entry)
{
    if (json_) {
        output_.Write(Stream::Out, Output::Kind::Result, RecordLine(entry) + "\n");
        ports_[port].Phase.clear();
        ports_[port].Result = OutcomeName(entry.Result.Result);
        if (terminal_)
            ShowProgress();
        return;
    }
    const Operation operation = entry.What;
    const Report& report = entry.Result;
    PortState& state = ports_[port];
    state.Phase.clear();
    state.Done = report.Result == Outcome::Done;
    const std::string& label = printable_[port];
    std::string result = label + ": " + OperationName(operation) + " " + OutcomeName(report.Result);
    if (report.Result == Outcome::NotOpened)  // why, since nothing else was done
        result += ": " + Printable(report.Message);
    // An upload's session tells its blocks; a port that didn't open has none to tell.
    if (const auto blocks = FigureOf(report, "blocks"); operation == Operation::Upload && blocks) {
        char figures[64];
        if (state.Done)
            std::snprintf(figures, sizeof(figures), ": %.0f blocks in %.1f s", *blocks,
                          FigureOf(report, "wall_s").value_or(0));
        else  // where it stopped
            std::snprintf(figures, sizeof(figures), ": %.0f of %.0f blocks confirmed",
                          FigureOf(report, "blocks_confirmed").value_or(0), *blocks);
        result += figures;
    }
    state.Result = result;
    if (verbose_) {
        std::string figures;
        for (const auto& [name, value] : report.Figures)
            figures += (figures.empty() ? "" : ", ") + name + " " + FigureText(value);
        if (!figures.empty())
            output_.Write(Stream::Err, Output::Kind::Result, label + ": " + figures + "\n");
    }
    // A failure is told at once with what to do; with several ports, so is each one done. The
    // summary at the end has every port.
    if (state.Done && ports_.size() > 1)
        output_.Write(Stream::Out, Output::Kind::Result, result + "\n");
    else if (!state.Done)
        output_.Write(Stream::Err, Output::Kind::Result, label + ": " + Printable(report.Message) + "\n");
    if (terminal_)
        ShowProgress();
}

void Console::Summary()
{
    if (json_) {
        output_.ShowProgress({}, {});
        return;
    }
    std::string summary;
    std::size_t done = 0;
    for (const auto& port : ports_) {
        if (port.Result)
            summary += *port.Result + "\n";
        done += port.Done ? 1 : 0;
    }
    summary += std::to_string(done) + " of " + std::to_string(ports_.size()) + " done\n";
    output_.ShowProgress({}, {});
    output_.Write(Stream::Out, Output::Kind::Result, summary);
}

void Console::ShowProgress()
{
    // The block: a line per port under way. The one line for all: how many are in each phase and
    // from what to what percent, and how many have ended.
    struct Phase {
        std::string Name;
        int Ports = 0;
        int Lowest = 100;
        int Highest = 0;
    };
    std::vector<std::string> block;
    std::vector<Phase> phases;
    std::size_t ended = 0;
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        const PortState& state = ports_[i];
        ended += state.Result ? 1 : 0;
        if (state.Result || state.Phase.empty())
            continue;
        block.push_back(printable_[i] + ": " + state.Phase + " " + std::to_string(state.Percent) + "%");
        auto phase = std::find_if(phases.begin(), phases.end(), [&](const Phase& p) { return p.Name == state.Phase; });
        if (phase == phases.end())
            phase = phases.insert(phases.end(), Phase{state.Phase});
        ++phase->Ports;
        phase->Lowest = std::min(phase->Lowest, state.Percent);
        phase->Highest = std::max(phase->Highest, state.Percent);
    }
    std::string oneLine = std::to_string(ports_.size()) + " ports: ";
    for (const Phase& phase : phases) {
        oneLine += std::to_string(phase.Ports) + " in " + phase.Name + " at " + std::to_string(phase.Lowest);
        if (phase.Highest != phase.Lowest)
            oneLine.append("-").append(std::to_string(phase.Highest));
        oneLine += "%, ";
    }
    oneLine += std::to_string(ended) + " ended";
    output_.ShowProgress(std::move(block), std::move(oneLine));
}

}  // namespace nivex
