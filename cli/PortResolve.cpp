#include "cli/PortResolve.h"

#include "cli/CommandLine.h"
#include "cli/PortScan.h"
#ifndef _WIN32
#include <filesystem>

#include "platform/comports/ComNumbering.h"
#endif

namespace nivex {

namespace {

#ifndef _WIN32
// A device path is opened by the COM number the rule gives it, so that it passes the checks of
// every other opening.
PortName DevicePort(const std::string& path)
{
    std::error_code ec;
    const auto wanted = std::filesystem::weakly_canonical(path, ec);
    for (const auto& port : NumberedPorts()) {
        const auto device = std::filesystem::weakly_canonical(port.DevicePath, ec);
        if (device == wanted || port.DevicePath == path)
            return ComPort(port.ComNumber);
    }
    return {path, "", "not a serial port of this machine: 'nivex-cli ports' lists the ports present"};
}
#endif

// An adapter by its USB serial number: the port it is on now, wherever it was plugged in.
PortName AdapterPort(const std::string& text, const std::string& serial)
{
    const auto names = PortsOfSerial(serial, ScanPorts());
    if (names.size() == 1)
        return ComPort(PortNumberOf(names.front()));
    if (names.empty())
        return {text, "", "no USB adapter with serial number " + serial + " is plugged in: 'nivex-cli ports' lists the " +
                              "adapters present"};
    std::string list;
    for (const auto& name : names)
        list += std::string(list.empty() ? "" : ", ") + name;
    return {text, "", std::to_string(names.size()) + " ports have serial number " + serial + " (" + list +
                          "): give the port's COM number"};
}

}  // namespace

std::string ResolvePorts(std::vector<PortName>& ports)
{
    std::vector<PortName> resolved;
    for (const PortName& port : ports) {
        PortName now = port;
        // Kept as written: a path from the root, else usb=SERIAL.
        if (port.DeviceName.empty() && port.Problem.empty()) {
#ifndef _WIN32
            if (port.Label.front() == '/')
                now = DevicePort(port.Label);
            else
#endif
                now = AdapterPort(port.Label, port.Label.substr(4));
        }
        if (std::string error = GivenTwice(resolved, now); !error.empty())
            return error;
        if (now.Problem.empty())
            now.LatencyTimerMs = [label = now.Label, device = now.DeviceName] { return LatencyTimerOf(label, device); };
        resolved.push_back(now);
    }
    ports = std::move(resolved);
    return {};
}

}  // namespace nivex
