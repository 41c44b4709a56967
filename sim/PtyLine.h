#pragma once
// The simulator's end of a pseudo-terminal: the tool opens the other end as its serial port.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sim {

class PtyLine {
public:
    static std::optional<PtyLine> Create(std::string& error);
    PtyLine(PtyLine&& other) noexcept;
    PtyLine& operator=(PtyLine&&) = delete;
    PtyLine(const PtyLine&) = delete;
    ~PtyLine();

    int Fd() const { return master_; }
    const std::string& PortPath() const { return portPath_; }

    // True while a program holds the other end open: the hang-up clears then.
    bool PeerHoldsPort() const;
    // The port's DTR as the simulator can see it. The modem-line requests (TIOCMBIC, TIOCMBIS) are
    // refused on a pseudo-terminal and leave no trace, so only the termios way shows: an output
    // speed of 0 drops DTR, any other speed raises it.
    bool DtrAsserted() const;
    std::vector<std::uint8_t> ReadAvailable();
    // Writes what the line takes now and keeps the rest for the next call.
    void Write(std::span<const std::uint8_t> bytes);
    bool HasPending() const { return !pending_.empty(); }
    // Drops whatever waits in either direction, for a fresh start.
    void Flush();

private:
    PtyLine(int master, std::string portPath) : master_(master), portPath_(std::move(portPath)) {}

    int master_ = -1;
    std::string portPath_;
    std::vector<std::uint8_t> pending_;
};

}  // namespace sim
