/*
 * Formats what nivex-cli writes: JSON strings and per-port JSON reports, device texts made
 * printable from Windows-1251, the port list, and the Console sink. Console interleaves each
 * port's text lines with a block of progress lines. On a terminal the progress block sits below
 * the text: every print first erases the block with ANSI escapes, writes, then draws the block
 * again, with shown_ counting the lines to erase. Off a terminal each port prints a progress line
 * only when its tenth changes, and with --json only the final reports appear.
 */
#include "service/Console.h"

#include <cmath>
#include <cstdio>

#include "text/CodePage1251.h"

namespace service {

std::string JsonString(const std::string& utf8)
{
    std::string out = "\"";
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (u < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof(escaped), "\\u%04x", u);
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

namespace {

std::string Number(double value)
{
    char text[32];
    // Whole values below 1e15 print without a fraction, and others with four decimals: 12.0 gives
    // "12", while 0.5 gives "0.5000".
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        std::snprintf(text, sizeof(text), "%.0f", value);
    else
        std::snprintf(text, sizeof(text), "%.4f", value);
    return text;
}

double FigureOf(const Report& report, const std::string& name)
{
    for (const auto& [key, value] : report.Figures)
        if (key == name)
            return value;
    // A figure the report lacks reads as 0.
    return 0;
}

}  // namespace

// Texts from the device may hold control bytes: they are shown as '?', never obeyed by a terminal.
std::string Printable(const std::string& text1251)
{
    std::string utf8 = Cp1251ToUtf8(text1251);
    // Bytes from 0x80 up, which belong to multi-byte UTF-8 sequences, are left alone.
    for (char& c : utf8)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return utf8;
}

std::string JsonReport(const std::string& port, Operation operation, const Report& report)
{
    std::string json = "{\"port\":" + JsonString(port) + ",\"operation\":" + JsonString(OperationName(operation)) +
                       ",\"result\":" + JsonString(OutcomeName(report.Result)) +
                       ",\"exit\":" + std::to_string(ExitCodeOf(report.Result)) +
                       ",\"message\":" + JsonString(report.Message) + ",\"texts\":[";
    for (std::size_t i = 0; i < report.Texts.size(); ++i) {
        if (i)
            json += ',';
        json += JsonString(Cp1251ToUtf8(report.Texts[i]));
    }
    json += "],\"figures\":{";
    for (std::size_t i = 0; i < report.Figures.size(); ++i) {
        if (i)
            json += ',';
        json += JsonString(report.Figures[i].first) + ":" + Number(report.Figures[i].second);
    }
    return json + "}}";
}

void PrintPorts(std::ostream& out, const std::vector<FoundPort>& ports, bool json)
{
    for (const auto& port : ports) {
        // USB product and maker names come from the device itself.
        const std::string friendly = Printable(port.FriendlyName);
        const std::string mfg = Printable(port.Mfg);
        if (json)
            out << "{\"port\":" << JsonString(port.PortName) << ",\"friendly_name\":" << JsonString(friendly)
                << ",\"mfg\":" << JsonString(mfg) << "}\n";
        else
            out << port.PortName << " " << friendly << " " << mfg << "\n";
    }
}

// terminal_ is forced off under json. progress_ and lastTenth_ get one slot per label, indexed by
// port number, with -1 so that the first progress always prints.
Console::Console(std::ostream& out, std::ostream& err, bool json, bool terminal, std::vector<std::string> labels)
    : out_(out), err_(err), json_(json), terminal_(terminal && !json), labels_(std::move(labels)),
      progress_(labels_.size()), lastTenth_(labels_.size(), -1)
{}

void Console::Line(std::size_t port, const std::string& text)
{
    if (json_)
        return;
    // The text goes above the progress block: the block is erased, the line is printed, then the
    // block is drawn again.
    HideProgress();
    out_ << labels_[port] << ": " << Printable(text) << "\n";
    ShowProgress();
    out_.flush();
}

void Console::Progress(std::size_t port, const std::string& phase, int percent)
{
    if (json_)
        return;
    const std::string line = labels_[port] + ": " + phase + " " + std::to_string(percent) + "%";
    if (!terminal_) {
        // Upload tenths are offset by 100 so that the same tenth in the two phases still counts as
        // a change: line test 50% is 5, while upload 50% is 105.
        const int tenth = percent / 10 + (phase == "upload" ? 100 : 0);
        if (tenth != lastTenth_[port]) {
            lastTenth_[port] = tenth;
            out_ << line << "\n";
            out_.flush();
        }
        return;
    }
    HideProgress();
    progress_[port] = line;
    ShowProgress();
}

void Console::Finished(std::size_t port, Operation operation, const Report& report)
{
    if (json_) {
        out_ << JsonReport(labels_[port], operation, report) << "\n";
        out_.flush();
        return;
    }
    HideProgress();
    progress_[port].clear();
    const std::string& label = labels_[port];
    if (report.Result == Outcome::Done) {
        std::string summary = label + ": " + OperationName(operation) + " done";
        if (operation == Operation::Upload) {
            char figures[64];
            std::snprintf(figures, sizeof(figures), ": %.0f blocks in %.1f s", FigureOf(report, "blocks"),
                          FigureOf(report, "wall_s"));
            summary += figures;
        }
        out_ << summary << "\n";
    } else {
        // out_ is flushed before err_ is written, so on a shared terminal the failure line appears
        // after everything printed before it.
        out_.flush();
        err_ << label << ": " << report.Message << "\n";
        err_.flush();
    }
    ShowProgress();
    out_.flush();
}

void Console::HideProgress()
{
    if (shown_ == 0)
        return;
    // ESC[nA moves the cursor up over the n progress lines, \r returns to the line start, and
    // ESC[J clears from there to the end of the screen.
    out_ << "\x1b[" << shown_ << "A\r\x1b[J";
    shown_ = 0;
}

void Console::ShowProgress()
{
    if (!terminal_)
        return;
    // Empty slots are skipped, so a finished port's line disappears and shown_ counts only the
    // lines drawn.
    for (const auto& line : progress_)
        if (!line.empty()) {
            out_ << line << "\n";
            ++shown_;
        }
    out_.flush();
}

}  // namespace service
