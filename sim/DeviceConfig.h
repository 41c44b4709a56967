#pragma once
// How the simulated device behaves: line timing, its name and the faults it is told to make.
#include <chrono>
#include <optional>
#include <set>
#include <string>

#include "protocol/LineTiming.h"

namespace sim {

// The device's times (Micros) count from the simulator's start.
// A frame whose bytes stop coming for this long is given up.
constexpr Micros FrameGapLimit = std::chrono::milliseconds(50);
// A reply that breaks off is sent whole again once the tool has given up the broken one: half as
// long again as the tool waits for the rest of a reply.
constexpr Micros CutReplyRepeat = ReplyRestBound * 3 / 2;

// Frames are counted from 1 after each opening of the port.
struct Faults {
    std::set<int> NakFrames;               // 'R' instead of the answer
    int NakEvery = 0;                      // 'R' to every k-th frame; 0 never
    std::set<int> BadTestRounds;           // 'T' with a wrong checksum to 't' of these block numbers
    int NoiseBytes = 0;                    // line noise before every reply
    bool CrInPayload = false;              // the last payload byte of every reply is 0x0D
    bool CrWalk = false;                   // a 0x0D in every reply's payload, one place further each time
    std::set<int> CutReplies;              // the answer breaks off halfway, and comes whole later
    std::set<int> SilentReplies;           // the answer is a start byte, then nothing
    std::set<int> RefusedFrames;           // a text and 'F' in place of the answer
    std::set<int> BadChecksums;            // every reply of the answer with a wrong checksum
    std::optional<int> StayQuestionAfter;  // a 'Y' after the answer to this frame; 0: after the announcement
    std::optional<int> CloseAfter;         // an 'X' likewise
    bool Echo = false;                     // every byte that comes in goes back out
    Micros ChatterPeriod{};                // a text this often, and no answer to any frame; 0 never
    int ChatterFrom = 0;                   // the frame that starts the chatter in place of its answer; 0: the announcement
};

struct DeviceConfig {
    // Bytes take their time on the line both ways, and the line is half-duplex: a byte from the tool
    // that overlaps one of the device's garbles both. Without pacing the line has no time, so no collisions.
    bool Pacing = true;
    Micros Turnaround = std::chrono::milliseconds(3);
    Micros MeasurementPeriod = std::chrono::seconds(3);
    std::string Name = "TORVEL";  // Windows-1251
    Faults Inject;
};

constexpr std::size_t MaxNameBytes = 20;

}  // namespace sim
