#include "platform/comports/ComNumbering.h"

#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "platform/comports/ComName.h"
#include "platform/comports/LinkDirectory.h"
#include "platform/comports/SimLock.h"
#include "platform/comports/SysfsPorts.h"
#include "text/TerminalText.h"

namespace fs = std::filesystem;

namespace {

std::string linkDirOverride;
std::string sysfsOverride;
std::vector<std::string> pendingNotes;

bool IsPseudoTerminal(dev_t device)
{
    const unsigned major = ::major(device);
    return major >= 136 && major <= 143;
}

// A link may give a number only to a line a device can hang on. Pseudo-terminal slaves have no
// sysfs entry; every other such tty is in the tty class with a device behind it, unlike the
// virtual ones (the console, /dev/tty, /dev/ptmx, the virtual terminals).
bool IsTtyDevice(const struct stat& st)
{
    if (!S_ISCHR(st.st_mode))
        return false;
    if (IsPseudoTerminal(st.st_rdev))
        return true;
    std::error_code ec;
    const fs::path entry = fs::canonical(fs::path(SysfsRoot()) / "dev" / "char" /
                                             (std::to_string(::major(st.st_rdev)) + ":" +
                                              std::to_string(::minor(st.st_rdev))),
                                         ec);
    if (ec || entry.string().find("/devices/virtual/") != std::string::npos)
        return false;
    return fs::canonical(entry / "subsystem", ec).filename() == "tty";
}

std::optional<std::string> ReadLinkAt(int dirFd, const std::string& name)
{
    char buffer[4096];
    const ssize_t n = ::readlinkat(dirFd, name.c_str(), buffer, sizeof(buffer) - 1);
    if (n < 0)
        return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
}

// A simulator's link that no simulator holds any more: whatever sits at its pseudo-terminal
// now (the next terminal window that got the number) is nobody's port.
bool IsStaleSimulatorLink(int dirFd, int comNumber, const std::string& target)
{
    const int lock = ::openat(dirFd, SimLockName(comNumber).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (lock < 0)
        return false;  // no simulator's: a link of the user's own
    const bool held = SimLockHeld(lock);
    const SimLockRecord record = ReadSimLock(lock);
    ::close(lock);
    if (held)
        return false;
    // A link that the user made after the simulator ended is theirs.
    return record.Targets.empty() ||
           std::find(record.Targets.begin(), record.Targets.end(), target) != record.Targets.end();
}

// The links of the opened link directory that give numbers.
std::vector<NumberedPort> LinkedPorts(int dirFd)
{
    std::vector<NumberedPort> ports;
    const int listFd = ::dup(dirFd);
    DIR* list = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!list) {
        if (listFd >= 0)
            ::close(listFd);
        return ports;
    }
    ::rewinddir(list);
    while (const dirent* entry = ::readdir(list)) {
        const std::string name = entry->d_name;
        const auto number = NumberAfter(name, "com");
        struct stat link {
        }, device{};
        if (!number || ::fstatat(dirFd, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(link.st_mode))
            continue;
        if (::fstatat(dirFd, name.c_str(), &device, 0) != 0 || !IsTtyDevice(device))
            continue;  // dangling, or nothing a port could be
        const auto target = ReadLinkAt(dirFd, name);
        if (!target || (IsPseudoTerminal(device.st_rdev) && device.st_uid != getuid()) ||
            IsStaleSimulatorLink(dirFd, *number, *target))
            continue;
        // Named as the device it leads to, seen through the directory that was checked.
        std::error_code ec;
        const fs::path resolved =
            fs::canonical(fs::path("/proc/self/fd") / std::to_string(dirFd) / name, ec);
        ports.push_back({*number, "", "", ec ? *target : resolved.string(), device.st_rdev});
    }
    ::closedir(list);
    return ports;
}

// The folder comes from the environment: its control characters would be obeyed by a terminal,
// and in an 8-bit character set the bytes of UTF-8 can be control characters too.
void Tell(const std::string& dir, const std::string& problem)
{
    static std::set<std::string> told;
    const std::string note = TerminalSafe("Port links in " + dir + " are not used: " + problem + ".");
    if (!told.insert(note).second)
        return;
    const char* codeset = ::nl_langinfo(CODESET);
    const bool utf8 = codeset && (::strcasecmp(codeset, "UTF-8") == 0 || ::strcasecmp(codeset, "UTF8") == 0);
    std::fprintf(stderr, "%s\n", TerminalSafe(note, !utf8).c_str());
    pendingNotes.push_back(note);
}

LinkDirectory OpenLinkDirectory(bool create)
{
    const std::string dir = PortLinkDirectory();
    LinkDirectory opened = LinkDirectory::Open(dir, create);
    if (!opened.Problem().empty())
        Tell(dir, opened.Problem());
    return opened;
}

// Why the last opening on this thread was refused.
thread_local std::string refusal;

int Refuse(std::string why)
{
    refusal = std::move(why);
    errno = EPERM;
    return -1;
}

std::string DirectoryRefusal(const LinkDirectory& dir)
{
    return TerminalSafe("the port link directory " + PortLinkDirectory() + " is not used: " + dir.Problem());
}

// Among kernel names that come to the same number, the one of the earlier row of the rule wins.
int KernelRank(const std::string& name)
{
    if (NumberAfter(name, "ttyS"))
        return 0;
    if (NumberAfter(name, "ttyUSB"))
        return 1;
    if (NumberAfter(name, "ttyACM"))
        return 2;
    return 3;
}

}  // namespace

std::string PortLinkDirectory()
{
    if (!linkDirOverride.empty())
        return linkDirOverride;
    const auto absolute = [](const char* value) { return value && value[0] == '/'; };
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); absolute(runtime))
        return std::string(runtime) + "/nivex-tool/ports";
    if (const char* state = std::getenv("XDG_STATE_HOME"); absolute(state))
        return std::string(state) + "/nivex-tool/ports";
    const char* home = std::getenv("HOME");
    if (!absolute(home)) {
        const passwd* user = ::getpwuid(getuid());
        home = user ? user->pw_dir : nullptr;
    }
    return std::string(absolute(home) ? home : "") + "/.local/state/nivex-tool/ports";
}

std::string UsablePortLinkDirectory() { return OpenLinkDirectory(false).Fd() >= 0 ? PortLinkDirectory() : ""; }

std::string EnsurePortLinkDirectory() { return OpenLinkDirectory(true).Fd() >= 0 ? PortLinkDirectory() : ""; }

std::vector<std::string> TakePortLinkNotes() { return std::exchange(pendingNotes, {}); }

void SetPortLinkDirectory(const std::string& dir) { linkDirOverride = dir; }

std::string SysfsRoot() { return sysfsOverride.empty() ? std::string("/sys") : sysfsOverride; }

void SetSysfsRoot(const std::string& root) { sysfsOverride = root; }

int KernelComNumber(const std::string& kernelName, const std::vector<std::string>& others)
{
    if (auto k = NumberAfter(kernelName, "ttyUSB"))
        return ComBaseUsb + *k;
    if (auto k = NumberAfter(kernelName, "ttyACM"))
        return ComBaseAcm + *k;
    if (auto k = NumberAfter(kernelName, "ttyS"))
        return 1 + *k;
    const auto it = std::find(others.begin(), others.end(), kernelName);
    return ComBaseOther + static_cast<int>(it - others.begin());
}

std::vector<NumberedPort> NumberedPorts()
{
    std::vector<NumberedPort> ports;
    std::set<int> taken;
    const LinkDirectory dir = OpenLinkDirectory(false);
    if (dir.Fd() >= 0) {
        for (auto& port : LinkedPorts(dir.Fd())) {
            port.DevicePath = PortLinkDirectory() + "/com" + std::to_string(port.ComNumber);
            taken.insert(port.ComNumber);
            ports.push_back(std::move(port));
        }
    }

    auto ttys = ScanSerialTtys(SysfsRoot());
    std::vector<std::string> others;
    for (const auto& tty : ttys)
        if (KernelRank(tty.Name) == 3)
            others.push_back(tty.Name);
    std::sort(others.begin(), others.end());
    std::stable_sort(ttys.begin(), ttys.end(),
                     [](const auto& a, const auto& b) { return KernelRank(a.Name) < KernelRank(b.Name); });
    for (const auto& tty : ttys) {
        const int number = KernelComNumber(tty.Name, others);
        if (taken.insert(number).second)
            ports.push_back({number, tty.DevicePath, tty.Name, "", 0});
    }
    std::sort(ports.begin(), ports.end(), [](const auto& a, const auto& b) { return a.ComNumber < b.ComNumber; });
    return ports;
}

std::optional<NumberedPort> FindComPort(int comNumber)
{
    for (auto& port : NumberedPorts())
        if (port.ComNumber == comNumber)
            return port;
    return std::nullopt;
}

namespace {

// The shared hold on a simulator's opening lock for comN while it is opened (see LockOpening);
// nothing where no simulator's lock file is.
class OpeningHold {
public:
    explicit OpeningHold(int comNumber)
    {
        const std::string path = PortLinkDirectory() + "/" + SimLockName(comNumber);
        fd_ = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat st {};
        if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || !LockOpening(fd_, false, true))) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~OpeningHold()
    {
        if (fd_ >= 0) {
            UnlockOpening(fd_);
            ::close(fd_);
        }
    }
    OpeningHold(const OpeningHold&) = delete;
    OpeningHold& operator=(const OpeningHold&) = delete;

private:
    int fd_ = -1;
};

}  // namespace

int OpenComPort(int comNumber)
{
    refusal.clear();
    const OpeningHold opening(comNumber);
    const auto port = FindComPort(comNumber);
    if (!port) {
        // With the link directory refused, the number may well be one of its links.
        const LinkDirectory dir = OpenLinkDirectory(false);
        if (dir.Problem().empty()) {
            errno = ENOENT;
            return -1;
        }
        return Refuse(DirectoryRefusal(dir));
    }
    return OpenListedPort(*port);
}

int OpenListedPort(const NumberedPort& port)
{
    refusal.clear();
    const std::string com = "COM" + std::to_string(port.ComNumber);
    const std::string moved = com + "'s link was moved to another device while it was being opened";
    constexpr int flags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    int fd = -1;
    if (port.KernelName.empty()) {
        // Opened through the directory that was checked, not through its path again.
        const LinkDirectory dir = OpenLinkDirectory(false);
        if (dir.Fd() < 0) {
            if (dir.Problem().empty()) {
                errno = ENOENT;
                return -1;
            }
            return Refuse(DirectoryRefusal(dir));
        }
        const std::string name = "com" + std::to_string(port.ComNumber);
        fd = ::openat(dir.Fd(), name.c_str(), flags);
        // A link moved to another device since it was listed may lead where this user may not
        // go: that is the move's doing, not a device in use.
        const int err = errno;
        struct stat now {};
        if (fd < 0 && err != ENOENT && port.Device != 0 && ::fstatat(dir.Fd(), name.c_str(), &now, 0) == 0 &&
            now.st_rdev != port.Device)
            return Refuse(moved);
        errno = err;
    } else {
        fd = ::open(port.DevicePath.c_str(), flags);
    }
    if (fd < 0)
        return -1;
    struct stat st {};
    std::string why;
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || !::isatty(fd))
        why = com + " leads to something that is not a serial line";
    else if (port.Device != 0 && st.st_rdev != port.Device)
        why = moved;
    else if (IsPseudoTerminal(st.st_rdev) && st.st_uid != getuid())
        why = com + " leads to another user's pseudo-terminal";
    if (!why.empty()) {
        ::close(fd);
        return Refuse(why);
    }
    return fd;
}

std::string TakePortRefusal() { return std::exchange(refusal, {}); }

bool PortRefused() { return !refusal.empty(); }
