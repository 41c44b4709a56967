#include "platform/comports/ComNumbering.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>

#include "platform/comports/ComName.h"
#include "platform/comports/SysfsPorts.h"

namespace fs = std::filesystem;

namespace {

std::string linkDirOverride;
std::string sysfsOverride;

// Why a directory may not decide which device a COM number opens, or empty when it may: it must
// be a real directory of ours that nobody else can write to, in a parent that nobody else can
// swap it out of.
std::string UnsafeBecause(const fs::path& dir)
{
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return "it is not a directory";
    if (st.st_uid != getuid())
        return "it belongs to another user";
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return "others can write to it";
    struct stat up {};
    if (stat(dir.parent_path().c_str(), &up) != 0)
        return "its parent can't be read";
    if (up.st_uid != getuid() && up.st_uid != 0)
        return "its parent belongs to another user";
    if ((up.st_mode & (S_IWGRP | S_IWOTH)) && !(up.st_mode & S_ISVTX))
        return "others can write to its parent";
    return "";
}

// A link may give a number only to a line a device can hang on. Pseudo-terminal slaves have no
// sysfs entry; every other such tty is in the tty class with a device behind it, unlike the
// virtual ones (the console, /dev/tty, /dev/ptmx, the virtual terminals).
bool IsTtyDevice(const fs::path& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    const unsigned major = ::major(st.st_rdev);
    if (major >= 136 && major <= 143)
        return true;
    std::error_code ec;
    const fs::path entry = fs::canonical(fs::path(SysfsRoot()) / "dev" / "char" /
                                             (std::to_string(major) + ":" + std::to_string(::minor(st.st_rdev))),
                                         ec);
    if (ec || entry.string().find("/devices/virtual/") != std::string::npos)
        return false;
    return fs::canonical(entry / "subsystem", ec).filename() == "tty";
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
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return std::string(runtime) + "/nivex-tool/ports";
    return "/tmp/nivex-tool-" + std::to_string(getuid()) + "/ports";
}

std::string UsablePortLinkDirectory()
{
    const fs::path dir = PortLinkDirectory();
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(dir, ec)))
        return "";
    const std::string problem = UnsafeBecause(dir);
    if (problem.empty())
        return dir.string();
    static std::set<std::string> told;
    if (told.insert(dir.string()).second)
        std::fprintf(stderr, "Port links in %s are not used: %s.\n", dir.c_str(), problem.c_str());
    return "";
}

std::string EnsurePortLinkDirectory()
{
    const fs::path dir = PortLinkDirectory();
    std::error_code ec;
    fs::path partial;
    for (const auto& part : dir) {
        partial /= part;
        if (!fs::exists(fs::symlink_status(partial, ec)))
            ::mkdir(partial.c_str(), 0700);  // each level we create is ours alone
    }
    return UsablePortLinkDirectory();
}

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
    std::error_code ec;
    const std::string linkDir = UsablePortLinkDirectory();
    for (fs::directory_iterator it(linkDir, ec), end; !linkDir.empty() && !ec && it != end; it.increment(ec)) {
        const auto number = NumberAfter(it->path().filename().string(), "com");
        if (!number || !it->is_symlink(ec))
            continue;
        std::error_code targetEc;
        const fs::path target = fs::canonical(it->path(), targetEc);
        if (targetEc || !IsTtyDevice(target))
            continue;  // dangling, or nothing a port could be
        ports.push_back({*number, it->path().string(), "", target.string()});
        taken.insert(*number);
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
            ports.push_back({number, tty.DevicePath, tty.Name, ""});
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
