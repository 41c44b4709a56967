#pragma once
// The host's reading of replies, as the window's poll reads them: bytes up to a start byte are
// dropped one by one; a start byte takes the 70 bytes after it, and the 71 are acted on when
// the frame code finds a reply in them (a CR inside the frame included), else dropped whole.
// When the rest of a reply does not come in time, only its start byte is dropped. Pure code.
#include <chrono>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "protocol/Frames.h"
#include "protocol/LineTiming.h"

namespace nivex {

class ReplyReader {
public:
    struct Event {
        enum class Kind {
            Start,
            Reply,
            Dropped,  // a reply broke off, or its 71 bytes held none: something was said and lost
        };
        Kind What;
        ReplyFrame Bytes{};  // for Reply
    };

    void Feed(std::span<const std::uint8_t> bytes, Micros now, std::vector<Event>& events);
    // Gives up a reply whose rest has not come within the bound.
    void Advance(Micros now, std::vector<Event>& events);
    // What waits is dropped, as a purge of the input queue drops it.
    void Purge();

    bool InReply() const { return startedAt_.has_value(); }
    // Bytes still to come of the reply under way; 0 while none is.
    std::size_t Missing() const;
    std::optional<Micros> NextDue() const;

private:
    void Scan(Micros now, std::vector<Event>& events);

    std::deque<std::uint8_t> waiting_;
    std::optional<Micros> startedAt_;
};

}  // namespace nivex
