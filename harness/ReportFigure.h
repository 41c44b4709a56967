#pragma once
// Reading nivex-cli's JSON line back, for the benchmark and the tests.
#include <cstdlib>
#include <string>

// The number after `"key":` among the line's figures: the session's own (an upload's wall and wire
// time), not the port's fields before them; -1 when it has none.
inline double ReportFigure(const std::string& line, const std::string& key)
{
    const auto figures = line.find("\"figures\":");
    const auto at = figures == std::string::npos ? figures : line.find("\"" + key + "\":", figures);
    return at == std::string::npos ? -1 : std::strtod(line.c_str() + at + key.size() + 3, nullptr);
}
