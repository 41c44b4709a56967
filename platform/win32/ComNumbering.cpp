/*
 * Gives serial devices COM numbers. Numbers come first from links named "comN" in a per-user
 * directory, then from kernel tty names found under the sysfs root. A number held by a link is not
 * given to a kernel device. The link directory and the sysfs root use defaults while their
 * overrides are empty strings.
 */
#include "platform/win32/ComNumbering.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/setupapi/SysfsPorts.h"

namespace fs = std::filesystem;

namespace {

std::string linkDirOverride;
std::string sysfsOverride;

// The prefix must be followed by one or more digits only. "ttyUSB12" gives 12, while "ttyUSB" and
// "ttyUSB1a" give nothing. The bound keeps the value far inside int's range.
std::optional<int> NumberAfter(const std::string& text, const std::string& prefix)
{
    if (text.size() <= prefix.size() || text.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    int value = 0;
    for (std::size_t i = prefix.size(); i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9' || value > 100000)
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

} // namespace

std::string PortLinkDirectory()
{
    if (!linkDirOverride.empty())
        return linkDirOverride;
    // Uses XDG_RUNTIME_DIR when it is set and non-empty, and otherwise a directory under /tmp
    // named with the user id.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return std::string(runtime) + "/nivex-tool/ports";
    return "/tmp/nivex-tool-" + std::to_string(getuid()) + "/ports";
}

std::string EnsurePortLinkDirectory()
{
    const fs::path dir = PortLinkDirectory();
    std::error_code ec;
    if (!fs::exists(dir, ec)) {
        // Each level we create is ours alone: other users must not plant links for us.
        fs::path partial;
        for (const auto& part : dir) {
            partial /= part;
            if (!fs::exists(partial, ec))
                ::mkdir(partial.c_str(), 0700);
        }
    }
    return dir.string();
}

void SetPortLinkDirectory(const std::string& dir) { linkDirOverride = dir; }

std::string SysfsRoot() { return sysfsOverride.empty() ? std::string("/sys") : sysfsOverride; }

void SetSysfsRoot(const std::string& root) { sysfsOverride = root; }

int KernelComNumber(const std::string& kernelName, const std::vector<std::string>& others)
{
    // "ttyUSB3" gives ComBaseUsb + 3 and "ttyS0" gives COM1. Any other name gives ComBaseOther
    // plus its index in the sorted others, which is others.size() for a name not listed there.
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
    std::error_code ec;
    // Any error ends the scan, so a missing directory yields no linked ports.
    for (fs::directory_iterator it(PortLinkDirectory(), ec), end; !ec && it != end; it.increment(ec)) {
        const auto number = NumberAfter(it->path().filename().string(), "com");
        if (!number || !it->is_symlink(ec))
            continue;
        std::error_code targetEc;
        // A link whose final target does not exist is skipped.
        const fs::path target = fs::canonical(it->path(), targetEc);
        if (targetEc)
            continue;  // dangling link
        // Linked entries have an empty kernel name.
        ports.push_back({*number, it->path().string(), "", target.string()});
    }
    std::sort(ports.begin(), ports.end(), [](const auto& a, const auto& b) { return a.ComNumber < b.ComNumber; });

    const auto ttys = ScanSerialTtys(SysfsRoot());
    std::vector<std::string> others;
    for (const auto& tty : ttys)
        if (!NumberAfter(tty.Name, "ttyUSB") && !NumberAfter(tty.Name, "ttyACM") && !NumberAfter(tty.Name, "ttyS"))
            others.push_back(tty.Name);
    // The sort makes the other ttys' numbers independent of scan order.
    std::sort(others.begin(), others.end());

    const std::size_t links = ports.size();
    for (const auto& tty : ttys) {
        const int number = KernelComNumber(tty.Name, others);
        // Kernel numbers are checked against the linked entries only, and they are appended after
        // them, so the result is sorted only within the linked part.
        const bool taken = std::any_of(ports.begin(), ports.begin() + static_cast<std::ptrdiff_t>(links),
                                       [&](const auto& p) { return p.ComNumber == number; });
        if (!taken)
            ports.push_back({number, tty.DevicePath, tty.Name, ""});
    }
    return ports;
}

std::optional<NumberedPort> FindComPort(int comNumber)
{
    // Every call rescans, and the first entry with the number wins.
    for (auto& port : NumberedPorts())
        if (port.ComNumber == comNumber)
            return port;
    return std::nullopt;
}

std::optional<int> ComNumberOfName(const std::string& name)
{
    // "\\.\COM12" and "COM12" both give 12. The match is case-sensitive, and "COM" alone gives
    // nothing.
    const std::string device = name.rfind("\\\\.\\", 0) == 0 ? name.substr(4) : name;
    return NumberAfter(device, "COM");
}
