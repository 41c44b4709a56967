#pragma once
// --trace FILE: every byte on every port's line with its time, both ways, and the line's signals,
// for the one who debugs a line. One line of text per event:
//   12.345678 COM9 > 140 02 74 00 03 ...   a frame written, its bytes
//   12.375012 COM9 gone                    its last byte off the wire
//   12.391002 COM9 < 71 02 55 ...          bytes read, as they came
//   12.391002 COM9 RTS R                   RTS to receive (R) or transmit (T); DTR E or D
// Times are seconds from the start of the command.
#include <memory>
#include <span>
#include <string>

#include "cli/Output.h"
#include "host/PortDriver.h"

namespace nivex {

class LineTrace {
public:
    // Opens the file and empties it, or makes it; `problem` tells why it can't be written, empty
    // when it can.
    LineTrace(const std::string& path, std::string& problem);
    ~LineTrace();
    LineTrace(const LineTrace&) = delete;
    LineTrace& operator=(const LineTrace&) = delete;

    void Event(const std::string& port, Micros at, WireEvent event, std::span<const std::uint8_t> bytes, char level);
    // Why a line could not be written, the first time one could not; empty while all could.
    const std::string& Failure() const { return failure_; }

private:
    void Write(const std::string& line);

    int handle_ = -1;
    std::string failure_;
};

// The trace that --trace names, none when it names none; false, told through `write`, when it
// can't be written.
bool OpenTrace(const std::string& path, const StreamWriter& write, std::unique_ptr<LineTrace>& trace);
// False, told through `write`, when a line of the trace could not be written.
bool TraceKept(const std::string& path, const LineTrace* trace, const StreamWriter& write);

}  // namespace nivex
