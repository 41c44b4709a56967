#pragma once
// An empty sysfs tree and a port link directory of the test's own: no port of the machine is seen.
// On Windows the ports are the system's; a test's in-memory devices are found before them.
#include <filesystem>

#ifdef _WIN32
struct IsolatedPorts {};
#else

#include "harness/TempDir.h"
#include "platform/comports/ComNumbering.h"

struct IsolatedPorts {
    IsolatedPorts()
    {
        std::filesystem::create_directories(sysfs.Path / "class" / "tty");
        SetSysfsRoot(sysfs.Path.string());
        SetPortLinkDirectory(LinkDir().string());
    }
    ~IsolatedPorts()
    {
        SetSysfsRoot("");
        SetPortLinkDirectory("");
    }
    IsolatedPorts(const IsolatedPorts&) = delete;
    IsolatedPorts& operator=(const IsolatedPorts&) = delete;

    std::filesystem::path LinkDir() const { return links.Path / "ports"; }

    TempDir sysfs;
    TempDir links;
};
#endif
