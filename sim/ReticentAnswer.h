#pragma once
// What a reticent device leaves out of the answer the simulator would give, and how long it keeps
// the rest back.
#include <vector>

#include "protocol/Frames.h"
#include "sim/DeviceConfig.h"

namespace sim {

// `strayEnd`: the command is a 'q' that came with no upload under way.
std::vector<ReplyFrame> Withhold(const Reticence& reticence, char command, bool strayEnd,
                                 std::vector<ReplyFrame> answer);

// The wait before the answer to `command`, besides the turnaround.
Micros AnswerDelay(const Reticence& reticence, char command);

}  // namespace sim
