#include "cli/Json.h"

#include <cmath>
#include <cstdint>

namespace nivex {

std::string JsonLine(const Json& value)
{
    const std::string dumped = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    // The library escapes only C0: DEL and C1 (U+0080 to U+009F, 0xC2 0x80 to 0xC2 0x9F in
    // UTF-8) are control characters too, which a reader's terminal or tool may obey. The dump is
    // UTF-8, and these can only stand inside its strings.
    std::string line;
    line.reserve(dumped.size());
    static constexpr char Hex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < dumped.size(); ++i) {
        const auto byte = static_cast<unsigned char>(dumped[i]);
        unsigned control = 0x100;
        if (byte == 0x7F)
            control = byte;
        else if (byte == 0xC2 && i + 1 < dumped.size() && static_cast<unsigned char>(dumped[i + 1]) < 0xA0)
            control = static_cast<unsigned char>(dumped[++i]);
        if (control == 0x100) {
            line += dumped[i];
            continue;
        }
        line += "\\u00";
        line += Hex[control >> 4];
        line += Hex[control & 0xF];
    }
    return line;
}

Json TextOrNull(const std::string& text) { return text.empty() ? Json() : Json(text); }

Json FigureJson(double value)
{
    if (!std::isfinite(value))
        return {};
    const double rounded = std::round(value * 10000) / 10000;
    if (rounded == std::floor(rounded) && std::fabs(rounded) < 1e15)
        return static_cast<std::int64_t>(rounded);
    return rounded;
}

Json FigureJson(const std::optional<double>& value) { return value ? FigureJson(*value) : Json(); }

}  // namespace nivex
