#pragma once
// One port as the operator named it, resolved to what opens it.
#include <functional>
#include <optional>
#include <string>

namespace nivex {

// "COM9" for the messages, the name CreateFileA opens, or why there is none.
struct PortName {
    std::string Label;
    std::string DeviceName;
    std::string Problem;  // set when the name can't be opened
    // Reads a USB adapter's latency timer in milliseconds, where its driver shows one; asked once
    // the port is open, so that the low latency asked for as it opened counts.
    std::function<std::optional<int>()> LatencyTimerMs{};
};

}  // namespace nivex
