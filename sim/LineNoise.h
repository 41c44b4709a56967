#pragma once
// Noise on the line: bytes of a fixed sequence, so a run can be repeated, none of which looks like
// the start of a reply (that would be a reply of its own).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/Frames.h"

namespace sim {

class LineNoise {
public:
    std::vector<std::uint8_t> Bytes(std::size_t count)
    {
        std::vector<std::uint8_t> noise;
        while (noise.size() < count)
            if (const std::uint8_t byte = Next(); byte != ReplyStartByte)
                noise.push_back(byte);
        return noise;
    }

private:
    std::uint8_t Next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<std::uint8_t>(state_);
    }

    std::uint32_t state_ = 0x2545F491u;
};

}  // namespace sim
