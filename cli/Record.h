#pragma once
// The record of every device: one JSON line per port per operation, appended to a file that a
// bench keeps (--record FILE, or the file named by NIVEX_RECORD), and the same line is what
// --json prints. Lines go to the file through a thread of their own, each as one write followed
// by fsync, so that the loop serving the ports never waits for the disk.
#include <atomic>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/PortIdentity.h"
#include "cli/WriterThread.h"
#include "host/HostSession.h"

namespace nivex {

// The exit code of a run whose record could not take a line: it outranks an interruption, which
// would hide that devices went unrecorded.
constexpr int RecordFailedExit = 5;

// The environment variable that names the record file when --record is not given.
constexpr const char* RecordVariable = "NIVEX_RECORD";

struct ImageFacts {
    std::string File;  // absolute
    std::size_t Size = 0;
    std::string Format;  // "binary", ...
    std::string Sha256;      // of the image sent
    std::string FileSha256;  // of the file, as a release manifest names it
};

struct RecordEntry {
    std::string Time;  // UTC, ISO 8601 with milliseconds
    std::string Host;
    PortIdentity Port;
    Operation What = Operation::Info;
    std::optional<std::int32_t> DeviceId;  // id: the ID written
    std::optional<ImageFacts> Image;       // upload
    Report Result;
    int Exit = 0;
    double WallSeconds = 0;  // from the port's opening to its end
};

// The report's figure of that name, if it has one.
std::optional<double> FigureOf(const Report& report, const std::string& name);

// Now in UTC: "2026-12-13T11:30:05.042Z".
std::string UtcTimeNow();
// This machine's name; empty when it can't be read.
std::string HostName();

// The entry as one JSON object, its fields in the record's order.
nlohmann::ordered_json RecordJson(const RecordEntry& entry);
// That object on one line, without its line end.
std::string RecordLine(const RecordEntry& entry);

class RecordFile {
public:
    // Opens the file for appending, made when missing: nothing with `problem` set when it can't be.
    static std::unique_ptr<RecordFile> Open(const std::string& path, std::string& problem);
    ~RecordFile();
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // Queues one line; never waits for the disk.
    void Append(std::string line);
    // Waits until every queued line is on the disk; false when any could not be written.
    bool Close();
    // A line could not be written (none of it is left in the file): known as soon as the writer knows.
    bool Failed() const { return failed_; }

private:
    explicit RecordFile(int handle);

    int handle_;
    std::atomic<bool> failed_ = false;
    WriterThread<std::vector<std::string>> writer_;
};

}  // namespace nivex
