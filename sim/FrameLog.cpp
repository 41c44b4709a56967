#include "sim/FrameLog.h"

#include <algorithm>
#include <cstdio>

#include "protocol/Answers.h"
#include "protocol/Frames.h"
#include "text/CodePage1251.h"

namespace sim {

namespace {

constexpr std::size_t HexBytes = 8;

std::string Time(Micros at)
{
    const long long ms = at.count() / 1000;
    char text[32];
    std::snprintf(text, sizeof(text), "%8lld.%03lld", ms / 1000, ms % 1000);
    return text;
}

std::string Code(std::uint8_t code)
{
    char text[8];
    if (code >= 0x20 && code < 0x7F)
        std::snprintf(text, sizeof(text), "'%c' ", code);
    else
        std::snprintf(text, sizeof(text), "0x%02X", code);
    return text;
}

std::string Hex(const std::uint8_t* bytes, std::size_t count, bool more)
{
    std::string text;
    char part[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(part, sizeof(part), "%02X ", bytes[i]);
        text += part;
    }
    return text + (more ? ".." : "  ");
}

std::string Fixed(std::string text, std::size_t width)
{
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

}  // namespace

std::string FormatLogEntry(const LogEntry& entry)
{
    std::string line = Time(entry.At);
    const auto& f = entry.Frame;
    if (entry.What == LogEntry::Kind::FromTool && f.size() == CommandFrameSize) {
        const unsigned block = f[2] | (f[3] << 8);
        const unsigned length = f[4] | (f[5] << 8);
        line += " tool " + Code(f[1]) + Fixed(" block " + std::to_string(block), 13) +
                Fixed(" len " + std::to_string(length), 10) + Hex(f.data() + CommandPayloadOffset, HexBytes, true);
    } else if (entry.What == LogEntry::Kind::ToTool && f.size() == ReplyFrameSize) {
        line += " dev  " + Code(f[ReplyCodeOffset]) + Fixed(" block -", 13) +
                Fixed(" len " + std::to_string(ReplyPayloadSize), 10) +
                Hex(f.data() + ReplyPayloadOffset, HexBytes, true);
        if (CarriesText(f[ReplyCodeOffset]))
            line += " \"" + Cp1251ToUtf8(ReplyText(f.data())) + "\"";
    } else {
        line += " ----";
    }
    if (!entry.Note.empty())
        line += "  " + entry.Note;
    return line;
}

std::string FormatFrameBytes(const LogEntry& entry)
{
    if (entry.Frame.empty())
        return "";
    return std::string(12, ' ') + " = " + Hex(entry.Frame.data(), entry.Frame.size(), false);
}

}  // namespace sim
