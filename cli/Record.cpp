#include "cli/Record.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/files/FileAccess.h"
#include "cli/CommandLine.h"
#include "cli/Console.h"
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

std::string OrNull(const std::optional<double>& value) { return value ? FigureText(*value) : "null"; }
std::string TextOrNull(const std::string& text) { return text.empty() ? "null" : JsonString(text); }

// The errors the line made the session count: replies that asked again, that never came, that came garbled.
double LineErrors(const Report& report)
{
    double errors = 0;
    for (const char* name : {"resends", "timeouts", "bad_checksums"})
        errors += FigureOf(report, name).value_or(0);
    return errors;
}

}  // namespace

std::string FigureText(double value)
{
    char text[32];
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        std::snprintf(text, sizeof(text), "%.0f", value);
    else
        std::snprintf(text, sizeof(text), "%.4f", value);
    return text;
}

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

std::string RecordLine(const RecordEntry& entry)
{
    const Report& report = entry.Result;
    std::string json = "{\"time\":" + JsonString(entry.Time) + ",\"host\":" + JsonString(entry.Host) +
                       ",\"version\":" + JsonString(ToolVersion()) + ",\"port\":" + JsonString(entry.Port.Label) +
                       ",\"device_path\":" + TextOrNull(entry.Port.DevicePath) +
                       ",\"adapter_serial\":" + TextOrNull(entry.Port.AdapterSerial) +
                       ",\"operation\":" + JsonString(OperationName(entry.What)) +
                       ",\"announcement\":" + JsonString(Cp1251ToUtf8(report.Announcement)) + ",\"id\":";
    if (entry.DeviceId) {
        char id[8];
        std::snprintf(id, sizeof id, "%04d", static_cast<int>(*entry.DeviceId));
        json += JsonString(id);
    } else {
        json += "null";
    }
    json += ",\"image\":";
    if (entry.Image)
        json += "{\"file\":" + JsonString(entry.Image->File) + ",\"size\":" + std::to_string(entry.Image->Size) +
                ",\"format\":" + JsonString(entry.Image->Format) + ",\"sha256\":" + JsonString(entry.Image->Sha256) +
                "}";
    else
        json += "null";
    json += ",\"result\":" + JsonString(OutcomeName(report.Result)) + ",\"exit\":" + std::to_string(entry.Exit) +
            ",\"message\":" + JsonString(Cp1251ToUtf8(report.Message)) + ",\"errors\":" +
            FigureText(LineErrors(report)) + ",\"blocks\":" + OrNull(FigureOf(report, "blocks")) +
            ",\"wall_s\":" + FigureText(std::round(entry.WallSeconds * 1000) / 1000) +
            ",\"wire_s\":" + OrNull(FigureOf(report, "wire_s")) + ",\"texts\":[";
    for (std::size_t i = 0; i < report.Texts.size(); ++i) {
        if (i)
            json += ',';
        json += JsonString(Cp1251ToUtf8(report.Texts[i]));
    }
    json += "],\"figures\":{";
    for (std::size_t i = 0; i < report.Figures.size(); ++i) {
        if (i)
            json += ',';
        json += JsonString(report.Figures[i].first) + ":" + FigureText(report.Figures[i].second);
    }
    return json + "}}";
}

std::unique_ptr<RecordFile> RecordFile::Open(const std::string& path, std::string& problem)
{
    const int handle = FileOpenWrite(path, FileWriteMode::Append, problem);
    if (handle < 0)
        return nullptr;
    return std::unique_ptr<RecordFile>(new RecordFile(handle));
}

RecordFile::RecordFile(int handle) : handle_(handle), writer_([this] { Write(); }) {}

RecordFile::~RecordFile()
{
    Close();
    FileClose(handle_);
}

void RecordFile::Append(std::string line)
{
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line) + "\n");
    }
    wake_.notify_one();
}

bool RecordFile::Close()
{
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    wake_.notify_one();
    if (writer_.joinable())
        writer_.join();
    return !failed_;
}

void RecordFile::Write()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return closing_ || !lines_.empty(); });
        if (lines_.empty())
            return;
        std::string line = std::move(lines_.front());
        lines_.pop_front();
        lock.unlock();
        const bool written = FileAppendSynced(handle_, line);
        lock.lock();
        failed_ = failed_ || !written;
    }
}

}  // namespace nivex
