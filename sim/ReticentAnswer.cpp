#include "sim/ReticentAnswer.h"

#include <algorithm>

#include "protocol/Codes.h"

namespace sim {

namespace {

// The letter that confirms `command`, for the commands whose confirmation the protocol gives no effect.
char ConfirmationOf(char command)
{
    switch (command) {
    case command::Settings: return reply::SettingsSet;
    case command::DeviceId: return reply::DeviceIdSet;
    case command::Exit: return reply::Left;
    default: return 0;
    }
}

}  // namespace

std::vector<ReplyFrame> Withhold(const Reticence& reticence, char command, bool strayEnd,
                                 std::vector<ReplyFrame> answer)
{
    if (command == command::Stay && reticence.SilentOnStay)
        return {};
    if (command == command::EndUpload && strayEnd && reticence.SilentOnStrayEnd)
        return {};
    const char letter = ConfirmationOf(command);
    const auto isLetter = [letter](const ReplyFrame& r) { return r[ReplyCodeOffset] == letter; };
    // A refusal has no confirmation in it, and stays as it is.
    if (letter == 0 || std::none_of(answer.begin(), answer.end(), isLetter))
        return answer;
    switch (reticence.Confirmations) {
    case Confirmation::Letter: return answer;
    case Confirmation::Text: std::erase_if(answer, isLetter); return answer;
    case Confirmation::None: return {};
    }
    return answer;
}

Micros AnswerDelay(const Reticence& reticence, char command)
{
    const auto delay = reticence.Delays.find(command);
    return delay == reticence.Delays.end() ? Micros(0) : delay->second;
}

}  // namespace sim
