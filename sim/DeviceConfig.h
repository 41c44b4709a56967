#pragma once
// How the simulated device behaves: line timing, its name and the faults it is told to make.
#include <chrono>
#include <map>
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

// A sensor that restarts on its own (a brown-out) is off this long before its bootloader starts.
constexpr Micros RestartHold = std::chrono::milliseconds(100);
// A repeated announcement comes this often, start to start.
constexpr Micros AnnouncementRepeatPeriod = std::chrono::milliseconds(300);
// A bootloader that asks first whether to stay waits this long for an 's', then runs the application.
constexpr Micros StayQuestionWait = std::chrono::seconds(2);

// What 'p', 'i' and 'x' get besides a refusal.
enum class Confirmation {
    Letter,  // 'P', 'I' or 'O', with a text
    Text,    // the text alone
    None,    // nothing
};

// How much the device says beyond what the protocol makes it say. Each field off is the simulator's
// own, kinder manner; all on is the device at its least helpful that the protocol still allows.
struct Reticence {
    bool BareAnnouncement = false;          // 'B' alone, no text with the name and ID after it
    int AnnouncementRepeats = 1;            // 'B' this often, until a byte comes from the host
    bool StayQuestionFirst = false;         // a 'Y' first; 'B' only after an 's', else the application
    bool ResetOnDtrOnly = false;            // the port's opening and closing reset nothing
    // No reply to 's', as the protocol's device: on by default, since a text there once made a host
    // that waits for one pass its tests; off (--stay-reply) only to try such a host.
    bool SilentOnStay = true;
    Confirmation Confirmations = Confirmation::Letter;
    bool UnfilledChecksums = false;         // every reply but 'T' with the checksum bytes 00 00
    std::map<char, Micros> Delays;          // by command code: a wait before the answer, as flash work takes
    bool BlocksInArrivalOrder = false;      // each 'n' written at the next place, whatever its block number
    bool SilentOnStrayEnd = false;          // no reply to a 'q' with no upload under way

    bool operator==(const Reticence&) const = default;
};

inline Reticence LeastHelpful()
{
    using std::chrono::milliseconds;
    Reticence r;
    r.BareAnnouncement = true;
    r.AnnouncementRepeats = 10;
    r.StayQuestionFirst = true;
    r.ResetOnDtrOnly = true;
    r.SilentOnStay = true;
    r.Confirmations = Confirmation::Text;
    r.UnfilledChecksums = true;
    r.Delays = {{'g', milliseconds(3000)}, {'n', milliseconds(3000)}};
    r.BlocksInArrivalOrder = true;
    r.SilentOnStrayEnd = true;
    return r;
}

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
    std::set<int> RestartFrames;           // the sensor restarts as these frames come, and answers none of them
};

struct DeviceConfig {
    // Bytes take their time on the line both ways, and the line is half-duplex: a byte from the tool
    // that overlaps one of the device's garbles both. Without pacing the line has no time, so no collisions.
    bool Pacing = true;
    Micros Turnaround = std::chrono::milliseconds(3);
    Micros MeasurementPeriod = std::chrono::seconds(3);
    std::string Name = "TORVEL";  // Windows-1251
    Faults Inject;
    Reticence Reticent;
};

constexpr std::size_t MaxNameBytes = 20;

}  // namespace sim
