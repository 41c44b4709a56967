#pragma once
// Reading nivex-cli's JSON line back, for the benchmark and the tests.
#include <nlohmann/json.hpp>
#include <string>

// The line as its object; an empty one when it isn't one.
inline nlohmann::json ParseReport(const std::string& line)
{
    nlohmann::json report = nlohmann::json::parse(line, nullptr, false);
    return report.is_object() ? report : nlohmann::json::object();
}

// The figure of that name among the report's figures: the session's own (an upload's wall and
// wire time), not the port's fields of the same name; -1 when it has none.
inline double ReportFigure(const nlohmann::json& report, const std::string& key)
{
    if (!report.contains("figures") || !report.at("figures").contains(key))
        return -1;
    const nlohmann::json& figure = report.at("figures").at(key);
    return figure.is_number() ? figure.get<double>() : -1;
}
