#include "cli/Json.h"

#include <cmath>
#include <cstdint>

namespace nivex {

std::string JsonLine(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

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
