#include "sim/DeviceTexts.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {

constexpr const char* BootloaderVersion = "1.3";

const char* YesNo(bool value) { return value ? "yes" : "no"; }

}  // namespace

ReplyPayload TextPayload(const std::string& text)
{
    ReplyPayload payload{};
    std::copy_n(text.begin(), std::min(text.size(), payload.size() - 1), payload.begin());
    return payload;
}

std::string Announcement(const std::string& name, std::uint16_t id)
{
    char line[ReplyPayloadSize + 1];
    std::snprintf(line, sizeof(line), "%s bootloader %s, ID %04u, simulated", name.c_str(), BootloaderVersion,
                  static_cast<unsigned>(id));
    return line;
}

std::string SettingsInWords(const SettingsValues& settings)
{
    return "Saved: interval " + std::to_string(settings.Minutes) +
           " min, rod FULL at once: " + YesNo(settings.RodSendsAtOnce) +
           ", low power: " + YesNo(settings.LowPowerSignal);
}

std::string NewIdText(std::uint16_t id)
{
    char line[16];
    std::snprintf(line, sizeof(line), "New ID %04u", static_cast<unsigned>(id));
    return line;
}

std::string MeasurementText(int number)
{
    // A level that wanders a little, a slow temperature, a battery that tires.
    const int level = 400 + (number * 37) % 50;
    const int tenthsC = 215 + (number % 7) - 3;
    const int millivolts = std::max(3300, 3610 - number);
    char line[ReplyPayloadSize + 1];
    std::snprintf(line, sizeof(line), "Measurement %d: level %d mm, %d.%d C, %d.%02d V", number, level, tenthsC / 10,
                  tenthsC % 10, millivolts / 1000, (millivolts % 1000) / 10);
    return line;
}

}  // namespace sim
