#pragma once
// The IDs a station gives the sensors it serves (--id-from, --id-to): one after another, each
// once. An ID counts as given once a sensor has answered the session that writes it, whatever
// came of it, and the record keeps it: a station started again on the same record goes on past
// the highest ID that record holds, so that no two sensors of one record share an ID.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace nivex {

// The highest ID from `from` to `to` on any line of a record's text; lines that aren't whole
// JSON objects (one cut short) are passed over.
std::optional<std::int32_t> HighestRecordedId(std::string_view record, std::int32_t from, std::int32_t to);

// The record file's text, empty when it doesn't exist yet; nothing with `problem` set when it
// exists and can't be read.
std::optional<std::string> ReadRecordText(const std::string& path, std::string& problem);

class IdSequence {
public:
    // The IDs from `from` to `to`, those up to `highestGiven` left out.
    IdSequence(std::int32_t from, std::int32_t to, std::optional<std::int32_t> highestGiven);

    // The lowest ID not given nor held, held from now on; nothing once the range is used up.
    std::optional<std::int32_t> Take();
    // An ID held for a session that found no sensor: offered again, as it reached no device.
    void GiveBack(std::int32_t id);
    // "0100 to 0199": the range as given.
    std::string Range() const;

private:
    std::int32_t from_;
    std::int32_t next_;
    std::int32_t to_;
    std::set<std::int32_t> givenBack_;
};

// Four digits, as the device and the record show an ID: "0042".
std::string IdText(std::int32_t id);

}  // namespace nivex
