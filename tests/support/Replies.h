#pragma once
// Reply frames as the device sends them.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/Frames.h"

using ReplyPayload = std::array<std::uint8_t, ReplyPayloadSize>;

inline std::vector<std::uint8_t> ReplyBytes(char code, const ReplyPayload& payload = {}, bool goodChecksum = true)
{
    std::vector<std::uint8_t> reply(ReplyFrameSize, 0);
    reply[0] = ReplyStartByte;
    std::memcpy(&reply[1], "HEAD", 4);
    reply[ReplyCodeOffset] = static_cast<std::uint8_t>(code);
    std::memcpy(&reply[ReplyPayloadOffset], payload.data(), payload.size());
    std::uint16_t sum = ReplyChecksumOf(reply.data());
    if (!goodChecksum)
        sum = static_cast<std::uint16_t>(sum + 1);
    reply[ReplyChecksumOffset] = static_cast<std::uint8_t>(sum >> 8);
    reply[ReplyChecksumOffset + 1] = static_cast<std::uint8_t>(sum & 0xFF);
    reply[ReplyFrameSize - 1] = ReplyEndByte;
    return reply;
}

inline ReplyPayload TextPayload(const std::string& text)
{
    ReplyPayload payload{};
    std::memcpy(payload.data(), text.data(), std::min(text.size(), payload.size()));
    return payload;
}
