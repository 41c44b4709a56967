#pragma once
// What a person should read about each present port: its COM name, a friendly name ending in
// the Linux device in parentheses, and its maker.
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct PortFacts {
    std::string PortName;      // "COM12"
    std::string FriendlyName;  // empty when unknown
    std::string Mfg;           // empty when unknown
    std::string DevicePath{};  // the device that opening the port opens: "/dev/ttyUSB0"
    // As the system names the device instance: "USB\VID_0403&PID_6001\A50285BI" for a USB adapter
    // with a serial number, an id of the system's own with '&' in place of one without; empty
    // for a port that is not USB.
    std::string InstanceId{};
    // A USB adapter's latency timer in milliseconds, where its driver shows one.
    std::optional<int> LatencyTimerMs{};
};

std::vector<PortFacts> PresentPorts();

// Tests hand the device layer ports of their own, in the order they choose; an empty function
// puts the machine's ports back.
void SetPresentPortsSource(std::function<std::vector<PortFacts>()> source);
