#include "sim/PtyLine.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace sim {

std::optional<PtyLine> PtyLine::Create(std::string& error)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        if (master >= 0)
            ::close(master);
        return std::nullopt;
    }
    std::string path = ::ptsname(master);
    // A pseudo-terminal shows no hang-up before its port was first opened; open and close it once
    // so that the tool's opening is seen. Raw from the start, so nothing comes back as a cooked echo.
    const int port = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (port < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        ::close(master);
        return std::nullopt;
    }
    termios tio{};
    if (::tcgetattr(port, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(port, TCSANOW, &tio);
    }
    ::close(port);
    return PtyLine(master, std::move(path));
}

PtyLine::PtyLine(PtyLine&& other) noexcept
    : master_(std::exchange(other.master_, -1)), portPath_(std::move(other.portPath_)),
      pending_(std::move(other.pending_))
{}

PtyLine::~PtyLine()
{
    if (master_ >= 0)
        ::close(master_);
}

bool PtyLine::PeerHoldsPort() const
{
    pollfd pfd{master_, POLLIN, 0};
    return ::poll(&pfd, 1, 0) >= 0 && !(pfd.revents & POLLHUP);
}

bool PtyLine::DtrAsserted() const
{
    // On the master end the termios calls reach the port's settings.
    termios tio{};
    return ::tcgetattr(master_, &tio) != 0 || ::cfgetospeed(&tio) != B0;
}

std::vector<std::uint8_t> PtyLine::ReadAvailable()
{
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[512];
    for (;;) {
        const ssize_t n = ::read(master_, buffer, sizeof(buffer));
        if (n <= 0)
            break;  // nothing more now, or the port was closed: the hang-up tells
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
}

void PtyLine::Write(std::span<const std::uint8_t> bytes)
{
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    std::size_t done = 0;
    while (done < pending_.size()) {
        const ssize_t n = ::write(master_, pending_.data() + done, pending_.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(done));
}

void PtyLine::Flush()
{
    pending_.clear();
    ::tcflush(master_, TCIOFLUSH);
}

}  // namespace sim
