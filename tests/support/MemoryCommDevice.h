#pragma once
// A serial device in memory for tests: it records what the tool does to the line and holds an
// input queue that the test fills. Any call can be told to fail.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "platform/winapi/CommDevice.h"

class MemoryCommDevice final : public CommDevice {
public:
    enum class Call { GetState, SetState, SetTimeouts, Escape, Status, Purge, Read, Write, Close };

    struct LineChange {
        DWORD Function;      // SETRTS, CLRRTS, SETDTR or CLRDTR
        std::uint64_t AtMs;  // on the port layer's clock
    };

    // The call fails with `error` until told otherwise.
    void Fail(Call call, bool fail = true, DWORD error = ERROR_GEN_FAILURE);
    void Feed(const std::vector<std::uint8_t>& bytes);

    std::deque<std::uint8_t> Input;
    std::vector<std::uint8_t> Written;              // every byte written, in order
    std::vector<std::vector<std::uint8_t>> Writes;  // one entry per write
    std::vector<LineChange> Lines;
    std::vector<DWORD> Purges;
    DCB State{};
    COMMTIMEOUTS Timeouts{};
    bool TimeoutsSet = false;
    DWORD WriteLimit = MAXDWORD;     // a write takes at most this many bytes, as one that timed out
    bool Echo = false;               // written bytes come back on the input, as on a two-wire line
    DWORD StuckOutput = 0;           // bytes that never leave the output queue
    std::function<void()> OnStatus;  // runs before each status query, so a test can feed bytes mid-wait

    bool GetState(DCB& dcb, DWORD& error) override;
    bool SetState(const DCB& dcb, DWORD& error) override;
    bool SetTimeouts(const COMMTIMEOUTS& timeouts, DWORD& error) override;
    bool Escape(DWORD function, DWORD& error) override;
    bool Status(COMSTAT& stat, DWORD& error) override;
    bool Purge(DWORD flags, DWORD& error) override;
    bool Read(void* buffer, DWORD count, DWORD& read, DWORD& error) override;
    bool Write(const void* buffer, DWORD count, DWORD& written, DWORD& error) override;
    bool Close(DWORD& error) override;

private:
    bool Failing(Call call, DWORD& error) const;
    std::map<Call, DWORD> failing_;
};
