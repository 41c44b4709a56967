#include "platform/comports/SysfsPorts.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// First line of a sysfs attribute, or empty when it can't be read.
std::string ReadAttribute(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    if (in)
        std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

std::string LowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

std::vector<SerialTty> ScanSerialTtys(const std::string& sysfsRoot)
{
    std::vector<SerialTty> ttys;
    std::error_code ec;
    const fs::path classDir = fs::path(sysfsRoot) / "class" / "tty";
    for (fs::directory_iterator it(classDir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code devEc;
        const fs::path device = fs::canonical(it->path() / "device", devEc);
        if (devEc)
            continue;  // virtual consoles, pseudo-terminals: nothing behind them
        const bool usb = StartsWith(name, "ttyUSB") || StartsWith(name, "ttyACM");
        if (!usb) {
            // Serial-core ports carry a UART type; 0 marks a placeholder with no UART.
            const fs::path typeFile = it->path() / "type";
            if (!fs::exists(typeFile, devEc))
                continue;
            const std::string type = ReadAttribute(typeFile);
            if (type.empty() || type == "0")
                continue;
        }
        ttys.push_back({name, "/dev/" + name, device.string()});
    }
    std::sort(ttys.begin(), ttys.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
    return ttys;
}

UsbFacts ReadUsbFacts(const SerialTty& tty)
{
    UsbFacts facts;
    std::error_code ec;
    const fs::path root = fs::path(tty.SysfsDevice).root_path();
    for (fs::path dir = tty.SysfsDevice; !dir.empty() && dir != root; dir = dir.parent_path()) {
        if (fs::exists(dir / "idVendor", ec)) {
            facts.IsUsb = true;
            facts.VendorId = LowerCase(ReadAttribute(dir / "idVendor"));
            facts.ProductId = LowerCase(ReadAttribute(dir / "idProduct"));
            facts.Product = ReadAttribute(dir / "product");
            facts.Manufacturer = ReadAttribute(dir / "manufacturer");
            facts.Serial = ReadAttribute(dir / "serial");
            facts.UsbDevice = dir.filename().string();
            break;
        }
    }
    return facts;
}

std::optional<int> ReadLatencyTimer(const SerialTty& tty)
{
    const std::string text = ReadAttribute(fs::path(tty.SysfsDevice) / "latency_timer");
    int ms = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || ms < 0)
        return std::nullopt;
    return ms;
}

std::string VendorName(const std::string& vendorId)
{
    static const std::map<std::string, std::string> makers = {
        {"0403", "FTDI"},
        {"067b", "Prolific Technology Inc."},
        {"10c4", "Silicon Labs"},
        {"1a86", "QinHeng Electronics"},
        {"0483", "STMicroelectronics"},
        {"2341", "Arduino SA"},
        {"04d8", "Microchip Technology, Inc."},
        {"0557", "ATEN International Co., Ltd"},
        {"0b95", "ASIX Electronics Corp."},
        {"1546", "U-Blox AG"},
    };
    const auto it = makers.find(vendorId);
    return it == makers.end() ? std::string() : it->second;
}
