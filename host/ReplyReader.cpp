#include "host/ReplyReader.h"

#include <algorithm>

namespace nivex {

void ReplyReader::Feed(std::span<const std::uint8_t> bytes, Micros now, std::vector<Event>& events)
{
    waiting_.insert(waiting_.end(), bytes.begin(), bytes.end());
    Scan(now, events);
}

void ReplyReader::Advance(Micros now, std::vector<Event>& events)
{
    if (startedAt_ && now - *startedAt_ >= ReplyRestBound) {
        startedAt_.reset();  // the start byte is gone; what came after it is read again
        events.push_back({Event::Kind::Dropped});
        Scan(now, events);
    }
}

void ReplyReader::Purge()
{
    waiting_.clear();
    startedAt_.reset();
}

std::size_t ReplyReader::Missing() const
{
    return InReply() && waiting_.size() < ReplyRestSize ? ReplyRestSize - waiting_.size() : 0;
}

std::optional<Micros> ReplyReader::NextDue() const
{
    if (!startedAt_)
        return std::nullopt;
    return *startedAt_ + ReplyRestBound;
}

void ReplyReader::Scan(Micros now, std::vector<Event>& events)
{
    for (;;) {
        if (!startedAt_) {
            while (!waiting_.empty() && waiting_.front() != ReplyStartByte)
                waiting_.pop_front();
            if (waiting_.empty())
                return;
            waiting_.pop_front();
            startedAt_ = now;
            events.push_back({Event::Kind::Start});
        }
        if (waiting_.size() < ReplyRestSize)
            return;
        // The scan reads two bytes past the frame; they are always zero, as in the window's buffer.
        std::array<std::uint8_t, ReplyScanSize> buffer{};
        buffer[0] = ReplyStartByte;
        for (std::size_t i = 1; i < ReplyFrameSize; ++i) {
            buffer[i] = waiting_.front();
            waiting_.pop_front();
        }
        startedAt_.reset();
        std::size_t start = 0;
        const ReplyLocation found = LocateReply(buffer, ReplyHeadText, start);
        if (!ReplyCounts(found)) {
            events.push_back({Event::Kind::Dropped});
            continue;
        }
        Event reply{Event::Kind::Reply};
        std::copy_n(buffer.begin(), ReplyFrameSize, reply.Bytes.begin());
        events.push_back(reply);
    }
}

}  // namespace nivex
