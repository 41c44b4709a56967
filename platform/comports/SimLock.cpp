#include "platform/comports/SimLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

std::string SimLockName(int comNumber) { return ".com" + std::to_string(comNumber) + ".torvel-sim.lock"; }

std::string FormatSimLock(const SimLockRecord& record)
{
    std::string text = record.Pid + "\n";
    for (const auto& target : record.Targets)
        text += target + "\n";
    return text;
}

SimLockRecord ReadSimLock(int fd)
{
    std::string text;
    char buffer[1024];
    for (ssize_t n; (n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0 &&
                    text.size() < 16 * sizeof buffer;)
        text.append(buffer, static_cast<std::size_t>(n));
    SimLockRecord record;
    std::istringstream lines(text);
    std::getline(lines, record.Pid);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            record.Targets.push_back(line);
    return record;
}

namespace {

bool OpeningLockCall(int fd, short type, bool wait)
{
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    return ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range) == 0;
}

}  // namespace

bool LockOpening(int fd, bool exclusive, bool wait) { return OpeningLockCall(fd, exclusive ? F_WRLCK : F_RDLCK, wait); }

void UnlockOpening(int fd) { OpeningLockCall(fd, F_UNLCK, false); }

bool SimLockHeld(int fd)
{
    // A shared probe: it keeps no simulator out for longer than the probe, and one that starts
    // meanwhile tries again.
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}
