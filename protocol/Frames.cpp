#include "protocol/Frames.h"

#include <algorithm>

void WriteHeader(CommandFrame& frame, const CommandHeader& header)
{
    frame.SetCode(static_cast<std::uint8_t>(header.Code));
    frame.SetBlockNumber(header.BlockNumber);
    frame.SetLength(header.Length);
}

std::uint16_t CommandChecksum(const CommandFrame& frame)
{
    std::uint16_t sum = 0;
    for (std::size_t i = 1; i <= 134; ++i)
        sum = static_cast<std::uint16_t>(sum + frame.Bytes[i]);
    return sum;
}

std::uint16_t StoreCommandChecksum(CommandFrame& frame)
{
    const std::uint16_t sum = CommandChecksum(frame);
    frame.Bytes[CommandChecksumOffset] = static_cast<std::uint8_t>(sum & 0xFF);
    frame.Bytes[CommandChecksumOffset + 1] = static_cast<std::uint8_t>(sum >> 8);
    return sum;
}

std::uint16_t ReplyChecksumOf(const std::uint8_t* reply)
{
    std::uint16_t sum = ReplyChecksumSeed;
    for (std::size_t i = 0; i < ReplyPayloadSize; ++i)
        sum = static_cast<std::uint16_t>(sum + reply[ReplyPayloadOffset + i]);
    return sum;
}

bool ReplyChecksumMatches(const std::uint8_t* reply)
{
    const auto stored = static_cast<std::uint16_t>((reply[ReplyChecksumOffset] << 8) | reply[ReplyChecksumOffset + 1]);
    return stored == ReplyChecksumOf(reply);
}

ReplyFrame MakeReply(std::uint8_t code, const ReplyPayload& payload)
{
    ReplyFrame reply{};
    reply[0] = ReplyStartByte;
    for (std::size_t i = 0; i < ReplyHeadText.size(); ++i)
        reply[ReplySignatureOffset + i] = ReplyHeadText[i];
    reply[ReplyCodeOffset] = code;
    for (std::size_t i = 0; i < ReplyPayloadSize; ++i)
        reply[ReplyPayloadOffset + i] = payload[i];
    StoreReplyChecksum(reply, ReplyChecksumOf(reply.data()));
    reply[ReplyFrameSize - 1] = ReplyEndByte;
    return reply;
}

void StoreReplyChecksum(ReplyFrame& reply, std::uint16_t sum)
{
    reply[ReplyChecksumOffset] = static_cast<std::uint8_t>(sum >> 8);
    reply[ReplyChecksumOffset + 1] = static_cast<std::uint8_t>(sum & 0xFF);
}

std::string ReplyText(const std::uint8_t* reply)
{
    const std::uint8_t* text = reply + ReplyPayloadOffset;
    const std::uint8_t* end = std::find(text, text + ReplyPayloadSize, 0);
    return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(end - text)};
}

ReplyLocation LocateReply(std::span<const std::uint8_t, ReplyScanSize> buffer, const ReplySignature& head,
                          std::size_t& start)
{
    constexpr std::size_t last = ReplyScanSize - 1;
    std::size_t pos = 0;
    while (buffer[pos] != ReplyStartByte) {
        if (pos == last)
            return ReplyNoStart;
        ++pos;
    }
    start = pos;
    const std::size_t s = pos;
    while (buffer[pos] != ReplyEndByte) {
        if (pos == last)
            return ReplyNoEnd;
        ++pos;
    }
    if (pos - s + 1 != ReplyFrameSize)
        return ReplyWrongLength;
    for (std::size_t i = 0; i < head.size(); ++i)
        if (buffer[s + ReplySignatureOffset + i] != head[i])
            return ReplyWrongSignature;
    return ReplyFound;
}
