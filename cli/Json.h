#pragma once
// nivex-cli's JSON, for --json, the record, the station's events and the port list: objects keep
// their fields in the order they were set, and a line is UTF-8 whatever bytes its texts hold.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace nivex {

using Json = nlohmann::ordered_json;

// The value on one line, without its line end; a byte that isn't part of UTF-8 becomes U+FFFD,
// and every control character (C0, DEL, C1) is escaped.
std::string JsonLine(const Json& value);
// The text, or null when it is empty.
Json TextOrNull(const std::string& text);
// A figure: a whole number as one, else rounded to four decimals; null when it has none.
Json FigureJson(double value);
Json FigureJson(const std::optional<double>& value);

}  // namespace nivex
