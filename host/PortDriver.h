#pragma once
// One port driven by its session over the comm calls the window makes: opened with the window's
// line settings, read only for the bytes already waiting, written a frame at a time and then
// watched until the output queue is empty. Reads and writes are overlapped: a driver that holds a
// write until its bytes are on the line holds up no other port of the loop.
#include <memory>
#include <span>
#include <string>

#include "platform/winapi/WinTypes.h"
#include "host/PortName.h"
#include "host/HostSession.h"

namespace nivex {

// What passes on the line: a frame written, its last byte off the wire, bytes read, RTS or DTR set.
enum class WireEvent { Sent, Gone, Received, Rts, Dtr };

// Where a session's texts and progress go as they come, and what passes on its line.
class SessionSink {
public:
    virtual ~SessionSink() = default;
    virtual void Line(std::size_t port, const std::string& text) = 0;  // Windows-1251
    virtual void Progress(std::size_t port, const std::string& phase, int percent) = 0;
    // `bytes` for Sent and Received; `level` for Rts and Dtr, as the session's actions name it.
    virtual void Wire(std::size_t, Micros, WireEvent, std::span<const std::uint8_t>, char) {}
};

// The reply poll's period, as the window's timer; the drain is watched more closely. Where the
// line rate says bytes can't be there yet, the port is not asked sooner: a sent frame is not
// answered before its last byte has reached the device. An output queue that stays full longer
// than DrainBound is stuck.
constexpr Micros PollPeriod = std::chrono::milliseconds(2);
constexpr Micros DrainPollPeriod = std::chrono::milliseconds(1);
constexpr Micros ByteTime = WireTime(1);

// What the operator is told when opening the port failed with this GetLastError value.
std::string OpenFailure(DWORD error);

class PortDriver {
public:
    PortDriver(std::size_t index, PortName port);
    ~PortDriver();
    PortDriver(const PortDriver&) = delete;
    PortDriver& operator=(const PortDriver&) = delete;

    // Opens the port and starts the session; on failure the report tells why.
    void Start(const Request& request, const Now& now);
    // Polls the port when due, hands the session what came and carries out what it asks.
    void Step(const Now& now, SessionSink& sink);
    void Interrupt(const Now& now);
    // When Step has something to do next.
    std::optional<Micros> NextWake() const;

    bool Finished() const;
    const Report& Result() const;
    const PortName& Port() const { return port_; }

private:
    void Apply(const Now& now, SessionSink& sink);
    void Lost(const Now& now, PortFailure failure);
    void Close();
    // Starts the frame's write; false when the port is lost.
    bool Send(const Now& now, const CommandFrame& frame, SessionSink& sink);
    // Hands the session the bytes waiting, or those of a read under way once it has ended; false
    // when the port is lost.
    bool ReadWaiting(const Now& now, DWORD waiting, SessionSink& sink);

    std::size_t index_;
    PortName port_;
    HANDLE handle_ = nullptr;
    // The records and buffers of the overlapped read and write: they must outlive the operations.
    struct Transfers;
    std::unique_ptr<Transfers> io_;
    std::unique_ptr<HostSession> session_;
    Report failure_;  // when the port could not be opened
    bool draining_ = false;
    Micros drainStart_{};
    Micros nextPoll_{};
    Micros earliestReply_{};  // the sent frame's last byte on the line: the frame is gone no sooner
};

}  // namespace nivex
