#pragma once
// A USB serial adapter between the line and the host: it holds what it receives from the line and
// hands it over in a packet when its buffer is full or its latency timer runs out, counted from
// the first byte held. Pure code: bytes and time in, packets out.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "protocol/LineTiming.h"

namespace sim {

// The payload of one packet of the most common adapter chips: 64 bytes less two of status.
constexpr std::size_t AdapterPacketBytes = 62;

class UsbAdapter {
public:
    // A latency of 0 is no adapter: bytes go on at once.
    explicit UsbAdapter(Micros latency) : latency_(latency) {}

    void Take(std::span<const std::uint8_t> bytes, Micros now)
    {
        if (!bytes.empty() && held_.empty())
            since_ = now;
        held_.insert(held_.end(), bytes.begin(), bytes.end());
    }

    // What the host receives now: every full packet, and the rest once the timer has run out.
    std::vector<std::uint8_t> Release(Micros now)
    {
        std::size_t count = held_.size() / AdapterPacketBytes * AdapterPacketBytes;
        if (latency_ == Micros(0) || (!held_.empty() && now >= since_ + latency_))
            count = held_.size();
        std::vector<std::uint8_t> out(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(count));
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(count));
        if (count > 0 && !held_.empty())
            since_ = now;
        return out;
    }

    // When the timer runs out for what is held, if anything is.
    std::optional<Micros> NextDue() const
    {
        return held_.empty() ? std::nullopt : std::optional<Micros>(since_ + latency_);
    }

    // The port opened or closed: what was held is gone.
    void Clear() { held_.clear(); }

private:
    Micros latency_;
    Micros since_{};
    std::vector<std::uint8_t> held_;
};

}  // namespace sim
