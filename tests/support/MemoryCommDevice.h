#pragma once
// A serial device in memory for tests: it records what the tool does to the line and holds an
// input queue that the test fills. Any call can be told to fail. Its writes can take their bytes'
// time on the line, as the built-in UART driver's do.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "platform/winapi/CommDevice.h"
#include "protocol/LineTiming.h"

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
    std::function<void(const std::vector<std::uint8_t>&)> OnWrite;  // sees each write's bytes as it begins
    std::function<void(DWORD)> OnEscape;  // sees each RTS or DTR change as it is made
    std::function<void()> OnClose;        // sees the port closed
    // Set, a write lasts until its last byte is on the line at 4800 baud by this clock: a plain
    // write holds its caller that long through Block; an overlapped one stays under way, its bytes
    // in the output queue as they go. Empty, a write ends at once.
    std::function<Micros()> LineNow;
    std::function<void(Micros)> Block;

    bool GetState(DCB& dcb, DWORD& error) override;
    bool SetState(const DCB& dcb, DWORD& error) override;
    bool SetTimeouts(const COMMTIMEOUTS& timeouts, DWORD& error) override;
    bool Escape(DWORD function, DWORD& error) override;
    bool Status(COMSTAT& stat, DWORD& error) override;
    bool Purge(DWORD flags, DWORD& error) override;
    bool Read(void* buffer, DWORD count, DWORD& read, DWORD& error) override;
    bool Write(const void* buffer, DWORD count, DWORD& written, DWORD& error) override;
    bool Close(DWORD& error) override;
    bool WriteBegin(const void* buffer, DWORD count, DWORD& written, DWORD& error) override;
    bool WriteEnd(bool wait, DWORD& written, DWORD& error) override;
    void CancelWrite() override;

private:
    bool Failing(Call call, DWORD& error) const;
    // Records a write's bytes; how many it takes.
    DWORD Take(const void* buffer, DWORD count);
    std::map<Call, DWORD> failing_;
    struct Overlapped {
        DWORD Count = 0;
        Micros End{};
        bool Cancelled = false;
    };
    std::optional<Overlapped> underWay_;
};
