#pragma once
// The lines of text the device sends, in Windows-1251.
#include <cstdint>
#include <string>

#include "protocol/Frames.h"
#include "sim/DeviceStore.h"

namespace sim {

// A 'b' payload: the text, cut so that a NUL always ends it.
ReplyPayload TextPayload(const std::string& text);

std::string Announcement(const std::string& name, std::uint16_t id);
std::string SettingsInWords(const SettingsValues& settings);
std::string NewIdText(std::uint16_t id);
std::string MeasurementText(int number);

}  // namespace sim
