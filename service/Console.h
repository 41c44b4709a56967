#pragma once
// What nivex-cli prints: each port's texts as they come, prefixed with its name; progress as one
// line per port on a terminal, or a plain line every tenth otherwise; one summary line per port
// at its end, or with --json one JSON object per port and nothing else.
#include <ostream>
#include <string>
#include <vector>

#include "service/PortDriver.h"
#include "service/PortScan.h"

namespace service {

class Console final : public SessionSink {
public:
    Console(std::ostream& out, std::ostream& err, bool json, bool terminal, std::vector<std::string> labels);

    void Line(std::size_t port, const std::string& text) override;
    void Progress(std::size_t port, const std::string& phase, int percent) override;
    void Finished(std::size_t port, Operation operation, const Report& report);

private:
    void HideProgress();
    void ShowProgress();

    std::ostream& out_;
    std::ostream& err_;
    bool json_;
    bool terminal_;
    std::vector<std::string> labels_;
    std::vector<std::string> progress_;  // the line shown for each port; empty for none
    std::vector<int> lastTenth_;
    std::size_t shown_ = 0;  // progress lines now on the screen
};

// A JSON string of UTF-8 text.
std::string JsonString(const std::string& utf8);
// A Windows-1251 text from the device or its port in UTF-8, with control bytes shown as '?' so
// that a terminal never obeys them.
std::string Printable(const std::string& text1251);
// One JSON object on one line: port, operation, result, exit code, message, texts, figures.
std::string JsonReport(const std::string& port, Operation operation, const Report& report);
// Each port as the window's list shows it: the COM name, the friendly name and the maker; with
// `json` one object per line.
void PrintPorts(std::ostream& out, const std::vector<FoundPort>& ports, bool json);

}  // namespace service
