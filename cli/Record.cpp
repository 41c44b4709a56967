#include "cli/Record.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "cli/Json.h"
#include "cli/Version.h"
#include "platform/files/FileAccess.h"
#include "text/CodePage1251.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <climits>
#include <unistd.h>
#endif

namespace nivex {

namespace {

// The errors the line made the session count: replies that asked again, that never came, that came garbled.
double LineErrors(const Report& report)
{
    double errors = 0;
    for (const char* name : {"resends", "timeouts", "bad_checksums"})
        errors += FigureOf(report, name).value_or(0);
    return errors;
}

}  // namespace

std::optional<double> FigureOf(const Report& report, const std::string& name)
{
    for (const auto& [key, value] : report.Figures)
        if (key == name)
            return value;
    return std::nullopt;
}

std::string UtcTimeNow()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
    return text;
}

std::string HostName()
{
#ifdef _WIN32
    wchar_t name[256];
    DWORD size = 256;
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size))
        return {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), text.data(), bytes, nullptr, nullptr);
    return text;
#else
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
#endif
}

Json RecordJson(const RecordEntry& entry)
{
    const Report& report = entry.Result;
    Json json;
    json["time"] = entry.Time;
    json["host"] = entry.Host;
    json["version"] = ToolVersion();
    json["port"] = entry.Port.Label;
    json["device_path"] = TextOrNull(entry.Port.DevicePath);
    json["adapter_serial"] = TextOrNull(entry.Port.AdapterSerial);
    json["operation"] = OperationName(entry.What);
    json["announcement"] = Cp1251ToUtf8(report.Announcement);
    json["id"] = nullptr;
    if (entry.DeviceId) {
        char id[8];
        std::snprintf(id, sizeof id, "%04d", static_cast<int>(*entry.DeviceId));
        json["id"] = id;
    }
    json["image"] = nullptr;
    if (entry.Image)
        json["image"] = Json{{"file", entry.Image->File},
                             {"size", entry.Image->Size},
                             {"format", entry.Image->Format},
                             {"sha256", entry.Image->Sha256},
                             {"file_sha256", entry.Image->FileSha256}};
    json["result"] = OutcomeName(report.Result);
    json["exit"] = entry.Exit;
    json["message"] = Cp1251ToUtf8(report.Message);
    json["errors"] = FigureJson(LineErrors(report));
    json["blocks"] = FigureJson(FigureOf(report, "blocks"));
    json["wall_s"] = FigureJson(std::round(entry.WallSeconds * 1000) / 1000);
    json["wire_s"] = FigureJson(FigureOf(report, "wire_s"));
    Json& texts = json["texts"] = Json::array();
    for (const auto& text : report.Texts)
        texts.push_back(Cp1251ToUtf8(text));
    Json& figures = json["figures"] = Json::object();
    for (const auto& [name, value] : report.Figures)
        figures[name] = FigureJson(value);
    return json;
}

std::string RecordLine(const RecordEntry& entry) { return JsonLine(RecordJson(entry)); }

std::unique_ptr<RecordFile> RecordFile::Open(const std::string& path, std::string& problem)
{
    const int handle = FileOpenWrite(path, FileWriteMode::Append, problem);
    if (handle < 0)
        return nullptr;
    return std::unique_ptr<RecordFile>(new RecordFile(handle));
}

RecordFile::RecordFile(int handle)
    : handle_(handle), writer_([this](std::vector<std::string>& lines) {
          for (const auto& line : lines)
              if (!FileAppendSynced(handle_, line))
                  failed_ = true;
      })
{
}

RecordFile::~RecordFile()
{
    Close();
    FileClose(handle_);
}

void RecordFile::Append(std::string line)
{
    writer_.Post([&](std::vector<std::string>& lines) { lines.push_back(std::move(line) + "\n"); });
}

bool RecordFile::Close()
{
    writer_.Finish();
    return !failed_;
}

}  // namespace nivex
