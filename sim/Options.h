#pragma once
// The command line of torvel-sim.
#include <optional>
#include <string>

#include "sim/DeviceConfig.h"

namespace sim {

struct SimOptions {
    int ComNumber = 9;
    std::string LinkDir;    // empty: the tool's own rule
    std::string SaveImage;  // empty: the image is not saved
    bool Quiet = false;
    bool WholeFrames = false;  // each frame's bytes in full after its log line
    // A USB adapter's latency timer between the device and the tool; 0: none, bytes go at once.
    Micros AdapterLatency{};
    DeviceConfig Device;
};

struct ParsedOptions {
    std::optional<SimOptions> Options;  // nothing for --help or a bad command line
    bool Help = false;
    std::string Message;  // the usage for --help, else what is wrong, naming the option
};

ParsedOptions ParseOptions(int argc, char* const argv[]);
std::string Usage();

}  // namespace sim
