#include "cli/LineTrace.h"

#include <cstdio>
#include <ctime>

#include "cli/Version.h"
#include "platform/files/FileAccess.h"

namespace nivex {

LineTrace::LineTrace(const std::string& path, std::string& problem)
{
    std::string why;
    handle_ = FileOpenWrite(path, FileWriteMode::Empty, why);
    if (handle_ < 0) {
        problem = "--trace: " + why;
        return;
    }
    const std::time_t now = std::time(nullptr);
    char started[32] = "";
    std::strftime(started, sizeof started, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    Write(std::string("# nivex-cli ") + ToolVersion() + " line trace from " + started +
          ": seconds from the start, port, > written, < read, gone (off the wire), RTS, DTR\n");
    problem = failure_.empty() ? "" : "--trace: " + failure_;
}

LineTrace::~LineTrace() { FileClose(handle_); }

void LineTrace::Write(const std::string& line)
{
    // After the first failure nothing more is tried: the trace would have a hole in its middle.
    if (failure_.empty() && !FileWriteAll(handle_, line, failure_) && failure_.empty())
        failure_ = "can't be written";
}

void LineTrace::Event(const std::string& port, Micros at, WireEvent event, std::span<const std::uint8_t> bytes,
                      char level)
{
    char time[32];
    std::snprintf(time, sizeof time, "%lld.%06lld", static_cast<long long>(at.count() / 1'000'000),
                  static_cast<long long>(at.count() % 1'000'000));
    std::string line = std::string(time) + " " + port;
    switch (event) {
    case WireEvent::Sent: line += " > "; break;
    case WireEvent::Received: line += " < "; break;
    case WireEvent::Gone: line += " gone"; break;
    case WireEvent::Rts: line += std::string(" RTS ") + level; break;
    case WireEvent::Dtr: line += std::string(" DTR ") + level; break;
    }
    if (event == WireEvent::Sent || event == WireEvent::Received) {
        line += std::to_string(bytes.size());
        for (const std::uint8_t byte : bytes) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02X", byte);
            line += hex;
        }
    }
    // Whole lines as they come, so that what a crash or Ctrl-C leaves is readable to its end.
    Write(line + '\n');
}

bool OpenTrace(const std::string& path, const StreamWriter& write, std::unique_ptr<LineTrace>& trace)
{
    if (path.empty())
        return true;
    std::string problem;
    trace = std::make_unique<LineTrace>(path, problem);
    if (problem.empty())
        return true;
    write(Stream::Err, "nivex-cli: " + PrintableUtf8(path) + ": " + problem + "\n");
    trace.reset();
    return false;
}

bool TraceKept(const std::string& path, const LineTrace* trace, const StreamWriter& write)
{
    if (!trace || trace->Failure().empty())
        return true;
    write(Stream::Err, "nivex-cli: " + PrintableUtf8(path) + ": --trace: the trace is cut short: " +
                           trace->Failure() + "\n");
    return false;
}

}  // namespace nivex
