#pragma once
// Which reply answers which command, and what every other reply means: the one table the window,
// the host and the simulator read. Replies carry no frame number, so a reply's code is all that
// ties it to the command it answers. Pure code.
#include <array>
#include <cstdint>
#include <optional>

#include "protocol/Codes.h"

// Stands for "any reply but 'R'": the answer to 's', for which the device has no reply of its own.
constexpr char AnyReply = 0;

struct CommandAnswer {
    char Command;
    char Answer;  // the reply that answers it
};

inline constexpr std::array<CommandAnswer, 10> CommandAnswers{{
    {command::Settings, reply::SettingsSet},
    {command::DeviceId, reply::DeviceIdSet},
    {command::Clock, reply::Clock},
    {command::ExtParams, reply::ExtParamsSet},
    {command::Exit, reply::Left},
    {command::Stay, AnyReply},
    {command::Test, reply::Test},
    {command::BeginUpload, reply::UploadReady},
    {command::Block, reply::BlockTaken},
    {command::EndUpload, reply::UploadDone},
}};

// What a reply tells the host.
enum class ReplyMeaning {
    Answer,        // the device did what a command asked: the command whose answer it is
    Announcement,  // the bootloader has started
    Refusal,       // the device will not do what the frame asked
    Resend,        // the frame came damaged: it goes again
    Close,         // the device ends the session
    StayQuestion,  // a text that asks the host to answer 's'
    Text,          // a line of text for the operator
    Unknown,       // no code of the protocol
};

struct ReplyRole {
    char Reply;
    ReplyMeaning Meaning;
};

// The replies that answer no command.
inline constexpr std::array<ReplyRole, 6> OtherReplies{{
    {reply::BootReady, ReplyMeaning::Announcement},
    {reply::Refused, ReplyMeaning::Refusal},
    {reply::Resend, ReplyMeaning::Resend},
    {reply::Close, ReplyMeaning::Close},
    {reply::StayQuestion, ReplyMeaning::StayQuestion},
    {reply::Text, ReplyMeaning::Text},
}};

// The reply that answers `command`: AnyReply for 's'; none for a code that is no command.
constexpr std::optional<char> AnswerTo(std::uint8_t command)
{
    for (const CommandAnswer& row : CommandAnswers)
        if (static_cast<std::uint8_t>(row.Command) == command)
            return row.Answer;
    return std::nullopt;
}

// The command that `reply` answers, if it answers one.
constexpr std::optional<char> CommandAnsweredBy(std::uint8_t reply)
{
    for (const CommandAnswer& row : CommandAnswers)
        if (row.Answer != AnyReply && static_cast<std::uint8_t>(row.Answer) == reply)
            return row.Command;
    return std::nullopt;
}

constexpr ReplyMeaning MeaningOf(std::uint8_t reply)
{
    if (CommandAnsweredBy(reply))
        return ReplyMeaning::Answer;
    for (const ReplyRole& row : OtherReplies)
        if (static_cast<std::uint8_t>(row.Reply) == reply)
            return row.Meaning;
    return ReplyMeaning::Unknown;
}

// Whether `reply` answers a frame whose answer is `awaited`.
constexpr bool Answers(std::uint8_t reply, char awaited)
{
    return reply == static_cast<std::uint8_t>(awaited) || (awaited == AnyReply && reply != reply::Resend);
}

// The replies whose payload is a text for the operator.
constexpr bool CarriesText(std::uint8_t reply)
{
    return MeaningOf(reply) == ReplyMeaning::Text || MeaningOf(reply) == ReplyMeaning::StayQuestion;
}

// Whether a frame of this code may go again when its answer has not come in time (a clock read
// may too, told by its payload). A line test frame is only echoed; every other frame changes the device (a block written at the next place, settings or an
// image begun or ended twice), and its answer may merely be slow while the device writes its
// flash: such a frame goes again on 'R' alone, as the window sends it again.
constexpr bool RepeatableAfterSilence(std::uint8_t command) { return command == static_cast<std::uint8_t>(command::Test); }

// Whether an answer tells the host that the device did what was asked. 'P', 'I' and 'O' come from
// the device but have no effect on the host: the commands they answer are sent, never confirmed.
constexpr bool Confirms(std::uint8_t answer)
{
    return answer != static_cast<std::uint8_t>(reply::SettingsSet) &&
           answer != static_cast<std::uint8_t>(reply::DeviceIdSet) && answer != static_cast<std::uint8_t>(reply::Left);
}

// A reply's code tells the command it answers only while no two commands share an answer and no
// answer has a meaning of its own.
constexpr bool AnswersTellTheirCommand()
{
    for (const CommandAnswer& row : CommandAnswers) {
        if (row.Answer == AnyReply)
            continue;
        if (CommandAnsweredBy(static_cast<std::uint8_t>(row.Answer)) != row.Command)
            return false;
        for (const ReplyRole& other : OtherReplies)
            if (other.Reply == row.Answer)
                return false;
    }
    return true;
}
static_assert(AnswersTellTheirCommand());
