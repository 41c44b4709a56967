#include "platform/setupapi/PortFacts.h"

#include <cctype>
#include <filesystem>

#include "platform/comports/ComNumbering.h"
#include "platform/comports/SysfsPorts.h"
#include "platform/setupapi/SetupApi.h"
#include "text/CodePage1251.h"

namespace {

// sysfs strings and paths are UTF-8; the tool's texts are Windows-1251.
std::string Cp1251OfUtf8(const std::string& text) { return Utf8ToCp1251Lossy(text); }

std::string ShortDevice(const std::string& path) { return path.rfind("/dev/", 0) == 0 ? path.substr(5) : path; }

std::string UpperCase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The instance id the system gives a USB device: its serial number last when it has one that
// can stand in an id, else an id of the system's own, which holds '&'.
std::string InstanceIdOf(const UsbFacts& usb)
{
    const bool serialFits = !usb.Serial.empty() && usb.Serial.find_first_of("\\&") == std::string::npos;
    return "USB\\VID_" + UpperCase(usb.VendorId) + "&PID_" + UpperCase(usb.ProductId) + "\\" +
           (serialFits ? usb.Serial : "0&" + usb.UsbDevice);
}

// A link's device when it is one of the serial ttys: a pinned adapter is still that adapter.
const SerialTty* TtyBehind(const std::string& target, const std::vector<SerialTty>& ttys)
{
    std::error_code ec;
    const auto device = std::filesystem::weakly_canonical(target, ec);
    for (const auto& tty : ttys)
        if (tty.DevicePath == target || (!ec && device == std::filesystem::path(tty.DevicePath)))
            return &tty;
    return nullptr;
}

PortFacts FactsOf(const NumberedPort& port, const std::vector<SerialTty>& ttys)
{
    PortFacts facts{"COM" + std::to_string(port.ComNumber), "", ""};
    if (port.KernelName.empty()) {
        facts.FriendlyName = "Linked port (" + Cp1251OfUtf8(ShortDevice(port.LinkTarget)) + ")";
        facts.DevicePath = port.LinkTarget;
        if (const SerialTty* tty = TtyBehind(port.LinkTarget, ttys)) {
            if (const UsbFacts usb = ReadUsbFacts(*tty); usb.IsUsb)
                facts.InstanceId = InstanceIdOf(usb);
            facts.LatencyTimerMs = ReadLatencyTimer(*tty);
        }
        return facts;
    }
    facts.DevicePath = port.DevicePath;
    for (const auto& tty : ttys) {
        if (tty.Name != port.KernelName)
            continue;
        const UsbFacts usb = ReadUsbFacts(tty);
        if (usb.IsUsb)
            facts.InstanceId = InstanceIdOf(usb);
        facts.LatencyTimerMs = ReadLatencyTimer(tty);
        if (usb.IsUsb) {
            const std::string product = usb.Product.empty() ? "USB Serial Device" : Cp1251OfUtf8(usb.Product);
            facts.FriendlyName = product + " (" + tty.Name + ")";
            facts.Mfg = Cp1251OfUtf8(usb.Manufacturer);
            if (facts.Mfg.empty())
                facts.Mfg = VendorName(usb.VendorId);
            if (facts.Mfg.empty() && !usb.VendorId.empty())
                facts.Mfg = "USB vendor " + usb.VendorId;
        } else {
            facts.FriendlyName = "Communications Port (" + tty.Name + ")";
            facts.Mfg = "(Standard port types)";
        }
    }
    return facts;
}

std::function<std::vector<PortFacts>()>& Source()
{
    static std::function<std::vector<PortFacts>()> source;
    return source;
}

}  // namespace

void SetPresentPortsSource(std::function<std::vector<PortFacts>()> source) { Source() = std::move(source); }

std::vector<std::string> TakePortScanNotes()
{
    std::vector<std::string> notes;
    for (const auto& note : TakePortLinkNotes())
        notes.push_back(Cp1251OfUtf8(note));
    return notes;
}

std::vector<PortFacts> PresentPorts()
{
    if (Source())
        return Source()();
    const auto ttys = ScanSerialTtys(SysfsRoot());
    std::vector<PortFacts> ports;
    for (const auto& port : NumberedPorts())
        ports.push_back(FactsOf(port, ttys));
    return ports;
}
