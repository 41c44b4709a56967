#pragma once
// What nivex-cli prints: each port's texts as they come, prefixed with its name; progress as one
// line per port on a terminal (one line for all when the terminal is shorter than the list), or a
// plain line every tenth otherwise; a line per port at its end, and at the end of all every port's
// result and how many were done. With --json one JSON object per port and nothing else.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/LineTrace.h"
#include "cli/Output.h"
#include "host/PortDriver.h"
#include "cli/PortScan.h"
#include "cli/Record.h"

namespace nivex {

class Console final : public SessionSink {
public:
    // `terminal`: progress is a block redrawn in place on standard error.
    Console(Output& output, bool json, bool terminal, std::vector<std::string> labels);

    // --quiet: no devices' texts and no progress, only the results. --verbose: each frame on the
    // line as it passes, and each port's figures at its end, on standard error. --trace: every byte
    // into the file.
    void SetQuiet(bool quiet) { quiet_ = quiet; }
    void SetVerbose(bool verbose) { verbose_ = verbose; }
    void SetTrace(LineTrace* trace) { trace_ = trace; }

    void Line(std::size_t port, const std::string& text) override;
    void Progress(std::size_t port, const std::string& phase, int percent) override;
    void Wire(std::size_t port, Micros at, WireEvent event, std::span<const std::uint8_t> bytes, char level) override;
    // The entry's exit is the port's exit code, as the program ends with it; with --json the
    // entry's record line is printed.
    void Finished(std::size_t port, const RecordEntry& entry);
    // In text, every port's result, failed ones included, and "N of M done"; the progress block goes.
    void Summary();

private:
    struct PortState {
        std::string Phase;  // of the progress under way; empty for none
        int Percent = 0;
        int LastTenth = -1;
        std::optional<std::string> Result;  // the summary's line, once the port has ended
        bool Done = false;
    };

    void ShowProgress();

    Output& output_;
    bool json_;
    bool terminal_;
    bool quiet_ = false;
    bool verbose_ = false;
    LineTrace* trace_ = nullptr;
    std::vector<std::string> labels_;     // as given: the JSON's
    std::vector<std::string> printable_;  // as printed
    std::vector<PortState> ports_;
};

// A Windows-1251 text from the device or its port in UTF-8, with control bytes shown as '?' so
// that a terminal never obeys them.
std::string Printable(const std::string& text1251);
// Each port as the window's list shows it: the COM name, the friendly name and the maker; with
// `json` one object per line.
void PrintPorts(std::ostream& out, const std::vector<FoundPort>& ports, bool json);
// What to do about an adapter that holds received bytes long; empty when there is nothing to do.
std::string LatencyHint(const FoundPort& port);
// `nivex-cli ports`: the list, or on standard error that none was found or why the scan failed,
// then exit code 3, as for a port that can't be opened; 0 when it listed any.
int PrintPortList(const PortList& list, bool json, const StreamWriter& write);

}  // namespace nivex
