#include "cli/StationIds.h"

#include <algorithm>
#include <cstdio>

#include "cli/Json.h"
#include "platform/files/FileAccess.h"

namespace nivex {

std::optional<std::int32_t> HighestRecordedId(std::string_view record, std::int32_t from, std::int32_t to)
{
    std::optional<std::int32_t> highest;
    std::size_t start = 0;
    while (start < record.size()) {
        std::size_t end = record.find('\n', start);
        if (end == std::string_view::npos)
            end = record.size();
        const Json line = Json::parse(record.substr(start, end - start), nullptr, false);
        start = end + 1;
        if (!line.is_object() || !line.contains("id") || !line["id"].is_string())
            continue;
        const std::string text = line["id"].get<std::string>();
        if (text.size() != 4 || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= '0' && c <= '9'; }))
            continue;
        const std::int32_t id = std::stoi(text);
        if (id >= from && id <= to)
            highest = std::max(highest.value_or(id), id);
    }
    return highest;
}

std::optional<std::string> ReadRecordText(const std::string& path, std::string& problem)
{
    FileFailure why;
    const int handle = FileOpenRead(path, why);
    if (handle < 0) {
        if (why.Kind == FileOpenFailure::Missing)
            return std::string();
        problem = "can't be read to find the last ID given" + (why.Words.empty() ? std::string() : ": " + why.Words);
        return std::nullopt;
    }
    std::string text;
    char buffer[65536];
    std::int64_t got = 0;
    while ((got = FileReadSome(handle, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(got));
    FileClose(handle);
    if (got < 0) {
        problem = "can't be read to find the last ID given";
        return std::nullopt;
    }
    return text;
}

IdSequence::IdSequence(std::int32_t from, std::int32_t to, std::optional<std::int32_t> highestGiven)
    : from_(from), next_(highestGiven ? std::max(from, *highestGiven + 1) : from), to_(to)
{
}

std::optional<std::int32_t> IdSequence::Take()
{
    if (!givenBack_.empty()) {
        const std::int32_t id = *givenBack_.begin();
        givenBack_.erase(givenBack_.begin());
        return id;
    }
    if (next_ > to_)
        return std::nullopt;
    return next_++;
}

void IdSequence::GiveBack(std::int32_t id) { givenBack_.insert(id); }

std::string IdSequence::Range() const { return IdText(from_) + " to " + IdText(to_); }

std::string IdText(std::int32_t id)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04d", static_cast<int>(id));
    return text;
}

}  // namespace nivex
