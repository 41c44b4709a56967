#include "tests/support/MemoryCommDevice.h"

#include <algorithm>

#include "platform/winapi/Clock.h"

void MemoryCommDevice::Fail(Call call, bool fail, DWORD error)
{
    if (fail)
        failing_[call] = error;
    else
        failing_.erase(call);
}

void MemoryCommDevice::Feed(const std::vector<std::uint8_t>& bytes)
{
    Input.insert(Input.end(), bytes.begin(), bytes.end());
}

bool MemoryCommDevice::Failing(Call call, DWORD& error) const
{
    const auto it = failing_.find(call);
    if (it == failing_.end())
        return false;
    error = it->second;
    return true;
}

bool MemoryCommDevice::GetState(DCB& dcb, DWORD& error)
{
    if (Failing(Call::GetState, error))
        return false;
    dcb = State;
    return true;
}

bool MemoryCommDevice::SetState(const DCB& dcb, DWORD& error)
{
    if (Failing(Call::SetState, error))
        return false;
    State = dcb;
    return true;
}

bool MemoryCommDevice::SetTimeouts(const COMMTIMEOUTS& timeouts, DWORD& error)
{
    if (Failing(Call::SetTimeouts, error))
        return false;
    Timeouts = timeouts;
    TimeoutsSet = true;
    return true;
}

bool MemoryCommDevice::Escape(DWORD function, DWORD& error)
{
    if (Failing(Call::Escape, error))
        return false;
    Lines.push_back({function, CurrentClock().TickMs()});
    if (OnEscape)
        OnEscape(function);
    return true;
}

bool MemoryCommDevice::Status(COMSTAT& stat, DWORD& error)
{
    if (OnStatus)
        OnStatus();
    if (Failing(Call::Status, error))
        return false;
    stat = COMSTAT{};
    stat.cbInQue = static_cast<DWORD>(Input.size());
    stat.cbOutQue = StuckOutput;
    if (underWay_ && !underWay_->Cancelled) {
        const Micros left = std::max(underWay_->End - LineNow(), Micros(0));
        stat.cbOutQue += static_cast<DWORD>((left + WireTime(1) - Micros(1)) / WireTime(1));
    }
    return true;
}

bool MemoryCommDevice::Purge(DWORD flags, DWORD& error)
{
    if (Failing(Call::Purge, error))
        return false;
    Purges.push_back(flags);
    if (flags & PURGE_RXCLEAR)
        Input.clear();
    return true;
}

bool MemoryCommDevice::Read(void* buffer, DWORD count, DWORD& read, DWORD& error)
{
    read = 0;
    if (Failing(Call::Read, error))
        return false;
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (read < count && !Input.empty()) {
        out[read++] = Input.front();
        Input.pop_front();
    }
    return true;
}

DWORD MemoryCommDevice::Take(const void* buffer, DWORD count)
{
    count = std::min(count, WriteLimit);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    Writes.emplace_back(bytes, bytes + count);
    Written.insert(Written.end(), bytes, bytes + count);
    if (Echo)
        Input.insert(Input.end(), bytes, bytes + count);
    if (OnWrite)
        OnWrite(Writes.back());
    return count;
}

bool MemoryCommDevice::Write(const void* buffer, DWORD count, DWORD& written, DWORD& error)
{
    written = 0;
    if (Failing(Call::Write, error))
        return false;
    written = Take(buffer, count);
    if (LineNow)
        Block(WireTime(written));
    return true;
}

bool MemoryCommDevice::WriteBegin(const void* buffer, DWORD count, DWORD& written, DWORD& error)
{
    if (!LineNow)
        return Write(buffer, count, written, error);
    written = 0;
    if (Failing(Call::Write, error))
        return false;
    const DWORD taken = Take(buffer, count);
    underWay_ = Overlapped{taken, LineNow() + WireTime(taken)};
    error = ERROR_IO_PENDING;
    return false;
}

bool MemoryCommDevice::WriteEnd(bool wait, DWORD& written, DWORD& error)
{
    written = 0;
    if (!underWay_) {
        error = ERROR_INVALID_HANDLE;
        return false;
    }
    if (underWay_->Cancelled) {
        underWay_.reset();
        error = ERROR_OPERATION_ABORTED;
        return false;
    }
    if (LineNow() < underWay_->End) {
        if (!wait) {
            error = ERROR_IO_INCOMPLETE;
            return false;
        }
        Block(underWay_->End - LineNow());
    }
    written = underWay_->Count;
    underWay_.reset();
    return true;
}

void MemoryCommDevice::CancelWrite()
{
    if (underWay_)
        underWay_->Cancelled = true;
}

bool MemoryCommDevice::Close(DWORD& error)
{
    if (Failing(Call::Close, error))
        return false;
    if (OnClose)
        OnClose();
    return true;
}
