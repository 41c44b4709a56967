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

bool MemoryCommDevice::Write(const void* buffer, DWORD count, DWORD& written, DWORD& error)
{
    written = 0;
    if (Failing(Call::Write, error))
        return false;
    count = std::min(count, WriteLimit);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    Writes.emplace_back(bytes, bytes + count);
    Written.insert(Written.end(), bytes, bytes + count);
    if (Echo)
        Input.insert(Input.end(), bytes, bytes + count);
    written = count;
    return true;
}

bool MemoryCommDevice::Close(DWORD& error) { return !Failing(Call::Close, error); }
