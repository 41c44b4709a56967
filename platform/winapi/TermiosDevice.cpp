#include "platform/winapi/TermiosDevice.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <utility>

#include "platform/winapi/Clock.h"
#include "platform/winapi/PortOpenFailure.h"
#include "platform/winapi/WinComm.h"

namespace {

constexpr DWORD ERROR_INVALID_PARAMETER = 87;

// The exclusive mode stays on the tty after the descriptor goes: a pseudo-terminal outlives it,
// and the next opener who is not root would be refused. Clear it on every way out.
int Release(int fd)
{
    ioctl(fd, TIOCNXCL);
    return ::close(fd);
}

constexpr std::array<std::pair<DWORD, speed_t>, 18> Speeds{{
    {50, B50},
    {75, B75},
    {110, B110},
    {150, B150},
    {300, B300},
    {600, B600},
    {1200, B1200},
    {1800, B1800},
    {2400, B2400},
    {4800, B4800},
    {9600, B9600},
    {19200, B19200},
    {38400, B38400},
    {57600, B57600},
    {115200, B115200},
    {230400, B230400},
    {460800, B460800},
    {921600, B921600},
}};

class TermiosDevice final : public CommDevice {
public:
    explicit TermiosDevice(int fd) : fd_(fd) {}
    ~TermiosDevice() override
    {
        if (fd_ >= 0)
            Release(fd_);
    }

    bool GetState(DCB& dcb, DWORD& error) override
    {
        termios tio{};
        if (tcgetattr(fd_, &tio) != 0)
            return Fail(error);
        dcb = DCB{};
        dcb.DCBlength = sizeof(DCB);
        dcb.BaudRate = 0;
        const speed_t speed = cfgetospeed(&tio);
        for (const auto& [baud, code] : Speeds)
            if (code == speed)
                dcb.BaudRate = baud;
        dcb.fBinary = 1;
        switch (tio.c_cflag & CSIZE) {
        case CS5: dcb.ByteSize = 5; break;
        case CS6: dcb.ByteSize = 6; break;
        case CS7: dcb.ByteSize = 7; break;
        default: dcb.ByteSize = 8; break;
        }
        dcb.Parity = (tio.c_cflag & PARENB) ? ((tio.c_cflag & PARODD) ? ODDPARITY : EVENPARITY) : NOPARITY;
        dcb.StopBits = (tio.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
        dcb.fParity = (tio.c_iflag & INPCK) ? 1 : 0;
        dcb.fOutxCtsFlow = (tio.c_cflag & CRTSCTS) ? 1 : 0;
        dcb.fRtsControl = (tio.c_cflag & CRTSCTS) ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fOutX = (tio.c_iflag & IXON) ? 1 : 0;
        dcb.fInX = (tio.c_iflag & IXOFF) ? 1 : 0;
        dcb.XonChar = static_cast<char>(tio.c_cc[VSTART]);
        dcb.XoffChar = static_cast<char>(tio.c_cc[VSTOP]);
        return true;
    }

    bool SetState(const DCB& dcb, DWORD& error) override
    {
        termios tio{};
        if (tcgetattr(fd_, &tio) != 0)
            return Fail(error);
        speed_t speed = 0;
        bool known = false;
        for (const auto& [baud, code] : Speeds)
            if (baud == dcb.BaudRate) {
                speed = code;
                known = true;
            }
        if (!known || dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > EVENPARITY || !Supported(dcb)) {
            error = ERROR_INVALID_PARAMETER;
            return false;
        }
        cfmakeraw(&tio);
        cfsetispeed(&tio, speed);
        cfsetospeed(&tio, speed);
        tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
        tio.c_cflag |= CLOCAL | CREAD;
        static constexpr tcflag_t Sizes[] = {CS5, CS6, CS7, CS8};
        tio.c_cflag |= Sizes[dcb.ByteSize - 5];
        if (dcb.Parity != NOPARITY)
            tio.c_cflag |= PARENB | (dcb.Parity == ODDPARITY ? PARODD : 0);
        if (dcb.StopBits == TWOSTOPBITS)
            tio.c_cflag |= CSTOPB;
        if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE)
            tio.c_cflag |= CRTSCTS;
        tio.c_iflag &= ~INPCK;
        if (dcb.fParity)
            tio.c_iflag |= INPCK;
        tio.c_iflag &= ~(IXON | IXOFF | IXANY);
        if (dcb.fOutX)
            tio.c_iflag |= IXON;
        if (dcb.fInX)
            tio.c_iflag |= IXOFF;
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        if (tcsetattr(fd_, TCSANOW, &tio) != 0)
            return Fail(error);
        // The enabled and disabled modes set the lines, as the driver does; a pseudo-terminal
        // has none, and its refusal is no failure of the settings.
        SetLine(TIOCM_RTS, dcb.fRtsControl);
        SetLine(TIOCM_DTR, dcb.fDtrControl);
        return true;
    }

    // What termios cannot do is refused rather than ignored: no DSR handshake, no DTR
    // handshake, no RTS toggling, no NUL stripping, no error character, no abort on error;
    // raw bytes always.
    static bool Supported(const DCB& dcb)
    {
        return dcb.fBinary && !dcb.fOutxDsrFlow && !dcb.fDsrSensitivity && dcb.fDtrControl != DTR_CONTROL_HANDSHAKE &&
               dcb.fRtsControl != RTS_CONTROL_TOGGLE && !dcb.fNull && !dcb.fErrorChar && !dcb.fAbortOnError;
    }

    void SetLine(int bit, DWORD control)
    {
        if (control == RTS_CONTROL_ENABLE)
            ioctl(fd_, TIOCMBIS, &bit);
        else if (control == RTS_CONTROL_DISABLE)
            ioctl(fd_, TIOCMBIC, &bit);
    }

    bool SetTimeouts(const COMMTIMEOUTS& timeouts, DWORD&) override
    {
        // Reads never wait: the descriptor is non-blocking whatever the read time-outs say.
        timeouts_ = timeouts;
        return true;
    }

    bool Escape(DWORD function, DWORD& error) override
    {
        int bits = 0;
        unsigned long request = 0;
        switch (function) {
        case SETRTS:
            request = TIOCMBIS;
            bits = TIOCM_RTS;
            break;
        case CLRRTS:
            request = TIOCMBIC;
            bits = TIOCM_RTS;
            break;
        case SETDTR:
            request = TIOCMBIS;
            bits = TIOCM_DTR;
            break;
        case CLRDTR:
            request = TIOCMBIC;
            bits = TIOCM_DTR;
            break;
        default: error = ERROR_INVALID_PARAMETER; return false;
        }
        if (ioctl(fd_, request, &bits) == 0)
            return true;
        const int cause = errno;
        // A pseudo-terminal has no modem lines and refuses the request. Dropping DTR the POSIX way,
        // the output speed set to 0 and back, reaches its other side, which sees the speed: a
        // simulated device is then reset by the same pulse as a real one.
        if (bits == TIOCM_DTR && SpeedAsDtr(function == SETDTR))
            return true;
        errno = cause;
        return Fail(error);
    }

    bool SpeedAsDtr(bool asserted)
    {
        termios tio{};
        if (tcgetattr(fd_, &tio) != 0)
            return false;
        if (!asserted) {
            if (cfgetospeed(&tio) != B0)
                speedBeforeDtrDrop_ = cfgetospeed(&tio);
            cfsetospeed(&tio, B0);
        } else {
            if (cfgetospeed(&tio) != B0)
                return true;  // never dropped
            cfsetospeed(&tio, speedBeforeDtrDrop_ != B0 ? speedBeforeDtrDrop_ : cfgetispeed(&tio));
        }
        return tcsetattr(fd_, TCSANOW, &tio) == 0;
    }

    bool Status(COMSTAT& stat, DWORD& error) override
    {
        int in = 0;
        int out = 0;
        if (ioctl(fd_, FIONREAD, &in) != 0 || ioctl(fd_, TIOCOUTQ, &out) != 0)
            return Fail(error);
        stat = COMSTAT{0, static_cast<DWORD>(in), static_cast<DWORD>(out)};
        return true;
    }

    bool Purge(DWORD flags, DWORD& error) override
    {
        bool ok = true;
        if (flags & (PURGE_RXCLEAR | PURGE_RXABORT))
            ok = tcflush(fd_, TCIFLUSH) == 0 && ok;
        if (flags & (PURGE_TXCLEAR | PURGE_TXABORT))
            ok = tcflush(fd_, TCOFLUSH) == 0 && ok;
        return ok || Fail(error);
    }

    bool Read(void* buffer, DWORD count, DWORD& read, DWORD& error) override
    {
        read = 0;
        const ssize_t n = ::read(fd_, buffer, count);
        if (n < 0) {
            if (errno == EAGAIN)
                return true;  // nothing waiting: a read of no bytes, as with zero time-outs
            return Fail(error);
        }
        read = static_cast<DWORD>(n);
        return true;
    }

    bool Write(const void* buffer, DWORD count, DWORD& written, DWORD& error) override
    {
        // The descriptor is non-blocking so that a read never waits; a write must still hand
        // over every byte, so it waits for room, within the write time-outs.
        written = 0;
        const auto* bytes = static_cast<const unsigned char*>(buffer);
        const std::uint64_t bound = WriteBoundMs(timeouts_, count);
        const std::uint64_t start = CurrentClock().TickMs();
        while (written < count) {
            const ssize_t n = ::write(fd_, bytes + written, count - written);
            if (n > 0) {
                written += static_cast<DWORD>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return Fail(error);
            if (bound != 0 && CurrentClock().TickMs() - start > bound)
                return true;  // timed out: fewer bytes written, as Windows reports it
            pollfd pfd{fd_, POLLOUT, 0};
            ::poll(&pfd, 1, 10);
        }
        return true;
    }

    bool Close(DWORD& error) override
    {
        if (fd_ < 0)
            return true;  // an earlier close failed but took the descriptor with it
        // Linux frees the descriptor even when close reports an error, so it is never closed
        // twice: the error is told once and the next close succeeds.
        const bool ok = Release(std::exchange(fd_, -1)) == 0;
        return ok || Fail(error);
    }

private:
    static bool Fail(DWORD& error)
    {
        error = WinErrorOf(errno);
        return false;
    }

    int fd_;
    speed_t speedBeforeDtrDrop_ = B0;  // the speed restored when DTR is raised again
    // Until they are set a write waits for room without a bound, as with zero time-outs on Windows.
    COMMTIMEOUTS timeouts_{MAXDWORD, 0, 0, 0, 0};
};

}  // namespace

// A reply's answer is only heard once the port hands its bytes over: a USB adapter holds them
// until its latency timer runs out (16 ms on the most common chips), which the driver lowers to
// 1 ms for a port that asks for low latency. A port that has no such setting (a pseudo-terminal
// refuses the request) keeps its way; nothing else depends on it.
static void AskLowLatency(int fd)
{
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) != 0 || (serial.flags & ASYNC_LOW_LATENCY))
        return;
    serial.flags |= ASYNC_LOW_LATENCY;
    ioctl(fd, TIOCSSERIAL, &serial);
}

std::unique_ptr<CommDevice> OpenTermiosDevice(int fd, DWORD& error)
{
    // TIOCEXCL keeps other users out but root ignores it; the lock keeps out every opener
    // that asks for it, our own second instance included. A tty that another program holds in
    // exclusive mode is refused too, even to root: our close would end that program's hold.
    int heldByAnother = 0;
    error = 0;
    if (!isatty(fd))
        error = ERROR_FILE_NOT_FOUND;
    else if (ioctl(fd, TIOCGEXCL, &heldByAnother) == 0 && heldByAnother)
        error = ERROR_ACCESS_DENIED;
    else if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0)
        error = PortOpenErrorOf(errno, false);  // EWOULDBLOCK: another opener holds the lock
    if (error != 0) {
        ::close(fd);  // TIOCEXCL is the last step: when it failed, it was not set
        return nullptr;
    }
    termios tio{};
    if (tcgetattr(fd, &tio) == 0) {
        cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        tcsetattr(fd, TCSANOW, &tio);
    }
    AskLowLatency(fd);
    return std::make_unique<TermiosDevice>(fd);
}

DWORD WinErrorOf(int err)
{
    switch (err) {
    case ENOENT:
    case ENXIO:
    case ENODEV: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EBUSY:
    case EWOULDBLOCK: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    default: return ERROR_GEN_FAILURE;
    }
}
