#pragma once
// Reply frames as the device sends them.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/Frames.h"

inline std::vector<std::uint8_t> ReplyBytes(char code, const ReplyPayload& payload = {}, bool goodChecksum = true)
{
    ReplyFrame reply = MakeReply(static_cast<std::uint8_t>(code), payload);
    if (!goodChecksum)
        StoreReplyChecksum(reply, static_cast<std::uint16_t>(ReplyChecksumOf(reply.data()) + 1));
    return {reply.begin(), reply.end()};
}

// The text's bytes as they are, NULs after them: a text as long as the payload fills it with no
// NUL at its end, which the device itself never sends.
inline ReplyPayload RawTextPayload(const std::string& text)
{
    ReplyPayload payload{};
    std::memcpy(payload.data(), text.data(), std::min(text.size(), payload.size()));
    return payload;
}
