#include "platform/comports/SimLock.h"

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
