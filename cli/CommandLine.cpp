#include "cli/CommandLine.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <utility>
#include <variant>

#include "host/ExitCodes.h"
#include "platform/comports/ComName.h"
#include "protocol/ImageBlocks.h"
#include "cli/Output.h"
#include "cli/Record.h"
#include "cli/TextWrap.h"

namespace nivex {

namespace {

constexpr int HighestComNumber = 255;

std::string Upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

bool AllDigits(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// A COM name is read here; usb=SERIAL and a device path are kept as written, for ResolvePorts.
std::optional<PortName> OnePort(const std::string& text)
{
    if (Upper(text.substr(0, 4)) == "USB=" && text.size() > 4)
        return PortName{text, "", ""};
    if (AllDigits(text) && text.size() <= 3) {
        const int number = std::stoi(text);
        if (number >= 1 && number <= HighestComNumber)
            return ComPort(number);
        return std::nullopt;
    }
    if (const auto number = ComNumberOfName(Upper(text)); number && *number >= 1 && *number <= HighestComNumber)
        return ComPort(*number);
#ifndef _WIN32
    if (!text.empty() && text.front() == '/')
        return PortName{text, "", ""};
#endif
    return std::nullopt;
}

// Digits, perhaps after a '-', whose value lies from low to high.
std::optional<long long> WholeNumber(const std::string& text, long long low, long long high)
{
    const bool minus = !text.empty() && text.front() == '-';
    const std::string digits = minus ? text.substr(1) : text;
    if (!AllDigits(digits) || digits.size() > 10)
        return std::nullopt;
    const long long value = (minus ? -1 : 1) * std::stoll(digits);
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

// A reply can't be waited for less than its own time on the line; NaN and infinities aren't times.
constexpr double LongestTimeout = 60;

std::string ShortestTimeoutText()
{
    char text[16];
    std::snprintf(text, sizeof text, "%.3f", WireSeconds(ReplyFrameSize));
    return text;
}

// "1", "0.5": seconds as a person writes them.
std::string SecondsText(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

std::string TimeoutProblem(double seconds)
{
    if (std::isfinite(seconds) && seconds >= WireSeconds(ReplyFrameSize) && seconds <= LongestTimeout)
        return {};
    return "--timeout: give seconds from " + ShortestTimeoutText() +
           " (the time one reply takes on the line) to 60";
}

// "PLLM, PLLN, ...": the clock fields' names on the command line, for its help and its errors.
std::string ClockKeyList()
{
    std::string list;
    for (const auto& field : ClockFields)
        list += std::string(list.empty() ? "" : ", ") + field.Key;
    return list;
}

// "PLLM=8,PLLN=336": the fields given; the others stay without a value.
std::optional<ClockValues> ClockSettings(const std::string& text, std::string& error)
{
    ClockValues values{};
    std::stringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        const auto equals = item.find('=');
        const std::string key = Upper(item.substr(0, equals));
        const auto field = std::find_if(ClockFields.begin(), ClockFields.end(),
                                        [&](const ClockField& f) { return key == f.Key; });
        if (equals == std::string::npos || field == ClockFields.end()) {
            error = "--set: '" + item + "' is not FIELD=VALUE with a FIELD of " + ClockKeyList();
            return std::nullopt;
        }
        const auto index = static_cast<std::size_t>(field - ClockFields.begin());
        const long long high = field->Size == 4 ? 4294967295LL : 65535;
        const auto value = WholeNumber(item.substr(equals + 1), 0, high);
        if (!value) {
            error = "--set: " + key + " takes a whole number from 0 to " + std::to_string(high);
            return std::nullopt;
        }
        // All ones is what the block holds for a field without a value: sent, it would change nothing.
        if (*value == ClockFieldNotSet(*field)) {
            error = "--set: " + key + "=" + std::to_string(*value) +
                    " is the value that means not set, and the device would keep its own: give 0 to " +
                    std::to_string(high - 1) + ", or leave " + key + " out";
            return std::nullopt;
        }
        if (values[index]) {
            error = "--set: " + key + " is given twice";
            return std::nullopt;
        }
        values[index] = DecimalValue(std::to_string(*value));
    }
    if (std::none_of(values.begin(), values.end(), [](const auto& v) { return v.has_value(); })) {
        error = "--set: no field given";
        return std::nullopt;
    }
    return values;
}

// What the options of the command given hold once CLI11 has parsed them; the command's checks
// turn them into the plan.
struct Given {
    std::string PortText;
    bool Yes = false;
    std::int32_t Minutes = 1;
    bool RodFull = false;
    bool LowPower = false;
    std::string IdText;
    std::string FromText;
    std::int32_t Sensor = 0;
    std::string ClockText;
    std::vector<std::string> ParamTexts;
    std::string ImagePath;
    bool Force = false;
    bool RunAfter = false;
    std::string BaseText;
    std::string FormatText;
    std::string ExpectText;
    std::string IdFromText;
    std::string IdToText;
};

// One option of a command: a flag, a value (a number in a range), or a fixed count of values.
struct Option {
    std::string Name;  // "--interval", or a positional's name as the help shows it: "ID"
    std::string Help;
    std::variant<bool Given::*, std::int32_t Given::*, std::string Given::*, std::vector<std::string> Given::*> Target;
    bool Required = false;
    std::optional<std::pair<int, int>> Range;
    std::size_t Count = 0;  // of a list of values
    std::string TypeName;   // what the help calls the value, when not CLI11's own (TEXT, INT)
};

Option Named(Option option, std::string typeName)
{
    option.TypeName = std::move(typeName);
    return option;
}

Option Flag(std::string name, std::string help, bool Given::*target)
{
    return {std::move(name), std::move(help), target, false, std::nullopt, 0, {}};
}

template <class T>
Option Value(std::string name, std::string help, T Given::*target, bool required = false,
             std::optional<std::pair<int, int>> range = std::nullopt)
{
    return {std::move(name), std::move(help), target, required, range, 0, {}};
}

Option Values(std::string name, std::string help, std::vector<std::string> Given::*target, std::size_t count)
{
    return {std::move(name), std::move(help), target, true, std::nullopt, count, {}};
}

// Checks what the command's options hold, beyond what CLI11 checks, and fills the plan.
// Returns what is wrong, or nothing.
using Check = std::string (*)(const CLI::App& command, const Given& given, Plan& plan);

struct Command {
    const char* Name;
    std::string Help;
    Operation What;
    bool TakesPort;
    std::vector<Option> Options;
    Check Checked = nullptr;
    std::string Summary = {};  // its line in the short help, when Help is too long for one
};

std::string ListOfPorts(const CLI::App&, const Given&, Plan& plan)
{
    plan.ListPorts = true;
    return {};
}

std::string SettingsOf(const CLI::App&, const Given& given, Plan& plan)
{
    plan.Job.Minutes = given.Minutes;
    plan.Job.RodSendsAtOnce = given.RodFull;
    plan.Job.LowPowerSignal = given.LowPower;
    return {};
}

bool FourDigits(const std::string& text) { return text.size() == DeviceIdTextLength && AllDigits(text); }

// Each port its own ID: a list of as many IDs as ports, or counted up from --from. Two devices
// with one ID can't be told apart, so one ID for several ports is refused.
std::string DeviceIdOf(const CLI::App& command, const Given& given, Plan& plan)
{
    const std::size_t ports = plan.Ports.size();
    const bool from = command.count("--from") != 0;
    if (from == !given.IdText.empty())
        return from ? "ID and --from: give the IDs, or the first with --from, not both"
                    : "ID: give the new ID, a list of one per port (0042,0043), or the first with --from";
    if (from) {
        if (!FourDigits(given.FromText))
            return "--from: '" + given.FromText + "' is not four digits (0000 to 9999)";
        const std::int32_t first = DecimalValue(given.FromText);
        if (first + static_cast<std::int32_t>(ports) - 1 > 9999)
            return "--from: " + given.FromText + " and up gives " + std::to_string(ports) +
                   " ports IDs past 9999";
        for (std::size_t i = 0; i < ports; ++i)
            plan.DeviceIds.push_back(first + static_cast<std::int32_t>(i));
    } else {
        std::stringstream items(given.IdText + (given.IdText.back() == ',' ? "," : ""));
        std::string item;
        while (std::getline(items, item, ',')) {
            if (!FourDigits(item))
                return "ID: '" + item + "' is not four digits (0000 to 9999)";
            const std::int32_t id = DecimalValue(item);
            if (std::find(plan.DeviceIds.begin(), plan.DeviceIds.end(), id) != plan.DeviceIds.end())
                return "ID: " + item + " is given twice: each device needs its own";
            plan.DeviceIds.push_back(id);
        }
        if (plan.DeviceIds.size() != ports)
            return "ID: " + std::to_string(plan.DeviceIds.size()) + (plan.DeviceIds.size() == 1 ? " ID" : " IDs") +
                   " for " + std::to_string(ports) +
                   " ports: give one per port (0042,0043,...) or the first with --from, so that no two "
                   "devices share an ID";
    }
    plan.Job.DeviceId = plan.DeviceIds.front();
    return {};
}

std::string ClockOf(const CLI::App& command, const Given& given, Plan& plan)
{
    plan.Job.SensorIndex = static_cast<std::uint8_t>(given.Sensor - 1);
    if (!command.count("--set"))
        return {};
    plan.Job.What = Operation::ClockSet;
    std::string error;
    const auto values = ClockSettings(given.ClockText, error);
    if (values)
        plan.Job.Clock = *values;
    return error;
}

std::string ParamsOf(const CLI::App&, const Given& given, Plan& plan)
{
    for (std::size_t i = 0; i < ExtParamCount; ++i) {
        const std::string& text = given.ParamTexts[i];
        if (!WholeNumber(text, -2147483648LL, 4294967295LL))
            return "P" + std::to_string(i + 1) + ": '" + text + "' is not a whole number of 32 bits";
        plan.Job.Params[i] = DecimalValue(text);
    }
    return {};
}

// "0x08000000" or "134217728": an address of 32 bits.
std::optional<std::uint32_t> Address(const std::string& text)
{
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    const auto valid = [&](unsigned char c) { return hex ? std::isxdigit(c) != 0 : std::isdigit(c) != 0; };
    if (digits.empty() || digits.size() > 10 || !std::all_of(digits.begin(), digits.end(), valid))
        return std::nullopt;
    const unsigned long long value = std::stoull(digits, nullptr, hex ? 16 : 10);
    if (value > 0xFFFFFFFFULL)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// The file and how it is read: the same for image, upload and station.
std::string ImageFileOf(const CLI::App& command, const Given& given, Plan& plan)
{
    plan.ImagePath = given.ImagePath;
    if (command.count("--base")) {
        plan.ImageBase = Address(given.BaseText);
        if (!plan.ImageBase)
            return "--base: '" + given.BaseText + "' is not an address of 32 bits (0x08000000 or 134217728)";
    }
    if (command.count("--format")) {
        plan.DeclaredFormat = ImageFormatNamed(given.FormatText);
        if (!plan.DeclaredFormat)
            return "--format: '" + given.FormatText + "' is none of bin, ihex, srec";
    }
    return {};
}

std::string ImageOf(const CLI::App& command, const Given& given, Plan& plan)
{
    plan.ImageOnly = true;
    return ImageFileOf(command, given, plan);
}

std::string UploadOf(const CLI::App& command, const Given& given, Plan& plan)
{
    plan.Job.Force = given.Force;
    plan.Job.RunAfter = given.RunAfter;
    if (command.count("--expect-sha256")) {
        const std::string& hash = given.ExpectText;
        if (hash.size() != 64 || !std::all_of(hash.begin(), hash.end(), [](unsigned char c) { return std::isxdigit(c); }))
            return "--expect-sha256: '" + hash + "' is not a SHA-256 of 64 hex digits";
        plan.ExpectSha256 = hash;
        std::transform(hash.begin(), hash.end(), plan.ExpectSha256.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
    return ImageFileOf(command, given, plan);
}

std::string StationOf(const CLI::App& command, const Given& given, Plan& plan)
{
    plan.Station = true;
    const bool from = command.count("--id-from") != 0;
    if (command.count("--id-to") && !from)
        return "--id-to: give the first ID with --id-from too";
    if (from) {
        if (!FourDigits(given.IdFromText))
            return "--id-from: '" + given.IdFromText + "' is not four digits (0000 to 9999)";
        plan.IdFrom = DecimalValue(given.IdFromText);
        if (command.count("--id-to")) {
            if (!FourDigits(given.IdToText))
                return "--id-to: '" + given.IdToText + "' is not four digits (0000 to 9999)";
            plan.IdTo = DecimalValue(given.IdToText);
            if (plan.IdTo < *plan.IdFrom)
                return "--id-to: " + given.IdToText + " is below --id-from " + given.IdFromText;
        }
    }
    return UploadOf(command, given, plan);
}

// The operations that change the device: they run only with --yes, which confirms this.
constexpr std::pair<Operation, const char*> Changes[] = {
    {Operation::DeviceId, "id changes the device's ID"},
    {Operation::ClockSet, "clock --set changes the clock settings"},
    {Operation::ExtParams, "params changes the extended parameters"},
};

// The image file and how it is read, the same for image, upload and station.
std::vector<Option> ImageFileOptions()
{
    return {Value("IMAGE",
                  "the firmware image, a regular file: raw binary, Intel HEX or Motorola S-record, told by\n"
                  "--format, else by its name's ending, else by its content (text is never sent as raw bytes);\n"
                  "1 to 65535 bytes from its first address to its last, gaps sent as 0xFF; ELF files are refused",
                  &Given::ImagePath, true),
            Named(Value("--base",
                        "the address the image begins at, for a HEX or S-record file (0x08000000);\n"
                        "by default its lowest address",
                        &Given::BaseText),
                  "ADDR"),
            Named(Value("--format", "read the file as this, whatever its name: bin (sent as it is), ihex or srec",
                        &Given::FormatText),
                  "bin|ihex|srec")};
}

// The image and how it goes in, the same for upload and station.
std::vector<Option> ImageOptions()
{
    std::vector<Option> options = ImageFileOptions();
    options.push_back(Named(Value("--expect-sha256",
                                  "refuse the file, before any port is opened, unless this is the SHA-256 of the\n"
                                  "image sent or of the file (as nivex-cli image prints them)",
                                  &Given::ExpectText),
                            "HASH"));
    options.push_back(Flag("--force", "upload even when the line test counted errors", &Given::Force));
    options.push_back(Flag("--run", "once the image is in, leave the bootloader and run the application ('x')",
                           &Given::RunAfter));
    return options;
}

std::vector<Option> StationOptions()
{
    std::vector<Option> options = ImageOptions();
    options.push_back(Named(Value("--id-from",
                                  "give each sensor served the next ID from this one on ('i' before its upload);\n"
                                  "the record's last ID given is not given again",
                                  &Given::IdFromText),
                            "ID"));
    options.push_back(Named(Value("--id-to", "the last ID --id-from may give (default 9999)", &Given::IdToText), "ID"));
    return options;
}

// Every command in the order of the help, with its options in the order of its help.
const std::vector<Command>& Commands()
{
    static const std::vector<Command> commands{
        {"ports", "the ports present, with their COM numbers and descriptions", Operation::Info, false, {},
         ListOfPorts},
        {"info",
         "open the port (the DTR pulse resets the sensor), wait for the bootloader's announcement and print it",
         Operation::Info, true, {}, nullptr, "reset the sensor and print its bootloader's announcement"},
        {"settings",
         "send the current settings ('p') and print the device's confirmation",
         Operation::Settings,
         true,
         {Value("--interval", "the interval between sendings in minutes, 1 to 10", &Given::Minutes, true,
                std::pair{1, 10}),
          Flag("--rod-full", "pulling the rod sends the FULL signal at once", &Given::RodFull),
          Flag("--low-power", "use the low power signal", &Given::LowPower)},
         SettingsOf},
        {"run", "leave the bootloader and run the application ('x')", Operation::Run, true, {}},
        {"stay", "stay in the bootloader ('s')", Operation::Stay, true, {}},
        {"id",
         "give the device a new ID of four digits ('i')",
         Operation::DeviceId,
         true,
         {Value("ID", "four digits, 0000 to 9999; for several ports a list of one each (0042,0043,0044)",
                &Given::IdText),
          Named(Value("--from", "instead of a list, the first port's ID; each next port gets one more",
                      &Given::FromText),
                "ID"),
          Flag("--yes", "confirm the change", &Given::Yes)},
         DeviceIdOf},
        {"clock",
         "read the clock settings of a sensor number ('j'), or change them with --set",
         Operation::ClockRead,
         true,
         {Value("--sensor", "the sensor number, 1 to 4", &Given::Sensor, true, std::pair{1, 4}),
          Value("--set",
                "FIELD=VALUE,... with the fields " + ClockKeyList() + ";\nthe fields not given are sent as not set",
                &Given::ClockText),
          Flag("--yes", "confirm a change", &Given::Yes)},
         ClockOf,
         "read a sensor number's clock settings ('j'), or change them"},
        {"params",
         "send the six extended parameters ('z')",
         Operation::ExtParams,
         true,
         {Values("P1 ... P6", "six whole numbers", &Given::ParamTexts, ExtParamCount),
          Flag("--yes", "confirm the change", &Given::Yes)},
         ParamsOf},
        {"test", "the line test: " + std::to_string(LineTestFrames) + " frames, the error count ('t')", Operation::LineTest,
         true, {}},
        {"image",
         "read the image file as upload would, open no port, and print its format, base, size, blocks,\n"
         "the upload's time on the line and the SHA-256 of the file and of the image",
         Operation::Upload,
         false,
         ImageFileOptions(),
         ImageOf,
         "what upload would send of an image file, with no port opened"},
        {"upload",
         "check the image, run the line test, send the image block by block and wait for the end ('t', 'g', "
         "'n', 'q')",
         Operation::Upload,
         true,
         ImageOptions(),
         UploadOf,
         "test the line and upload a firmware image ('t', 'g', 'n', 'q')"},
        {"station",
         "serve each port until Ctrl-C: wait for a sensor (a DTR pulse every 2 s), test the line, upload\n"
         "the image, tell the result, wait for the sensor to be taken away, and so on; a board of the ports\n"
         "and the counts of good and failed devices, or with --json one event line per change",
         Operation::Upload,
         true,
         StationOptions(),
         StationOf,
         "test and upload to each sensor put on a port, until Ctrl-C"},
    };
    return commands;
}

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;  // clang 14 doesn't deduce an aggregate's arguments

// A whole number from `low` to `high`, refused in the program's words; the help shows the range as
// CLI11's own check does.
CLI::Validator InRange(int low, int high)
{
    const std::string range = std::to_string(low) + " to " + std::to_string(high);
    return CLI::Validator(
        [low, high, range](std::string& text) {
            return WholeNumber(text, low, high) ? std::string{} : "'" + text + "' is not a whole number from " + range;
        },
        "INT in [" + std::to_string(low) + " - " + std::to_string(high) + "]");
}

void AddOption(CLI::App& command, const Option& option, Given& given)
{
    std::visit(Overloaded{[&](bool Given::*flag) { command.add_flag(option.Name, given.*flag, option.Help); },
                          [&](auto Given::*value) {
                              CLI::Option* added = command.add_option(option.Name, given.*value, option.Help);
                              if (option.Required)
                                  added->required();
                              if (option.Range)
                                  added->check(InRange(option.Range->first, option.Range->second));
                              if (option.Count)
                                  added->expected(static_cast<int>(option.Count));
                              if (!option.TypeName.empty())
                                  added->type_name(option.TypeName);
                          }},
               option.Target);
}

const char* const PortHelp = "a COM number (9 or COM9), a device path, usb=SERIAL, or a list (5,6,7,8)";

// What the program's end by a signal is called on this system.
std::string SignalExits()
{
    return std::to_string(ExitCodeForSignal(SIGINT)) + " interrupted (Ctrl-C); " +
           std::to_string(ExitCodeForSignal(SIGTERM)) +
#ifdef _WIN32
           " the console window was closed";
#else
           " terminated (SIGTERM)";
#endif
}

// The help of `nivex-cli --help` fits a console window of 80 x 25 with the note of a double click
// under it: a line per command and the options by name. Each option's and command's help in full
// and the exit codes' details are in --help-all and in a command's own help.
class ShortTopHelp : public CLI::Formatter {
public:
    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override
    {
        if (app->get_parent() || mode != CLI::AppFormatMode::Normal)
            return CLI::Formatter::make_help(app, std::move(name), mode);
        std::string options;
        for (const CLI::Option* option : app->get_options()) {
            if (option == app->get_help_ptr() || option == app->get_help_all_ptr())
                continue;
            const std::string value =
                option->get_option_text().empty() ? option->get_type_name() : option->get_option_text();
            options += " " + option->get_name() + (option->get_type_size() == 0 || value.empty() ? "" : " " + value);
        }
        std::size_t widest = 0;
        for (const Command& command : Commands())
            widest = std::max(widest, std::string(command.Name).size());
        std::string text = "nivex-cli: each operation of a TORVEL sensor's bootloader, on one port or many.\n" +
                           make_usage(app, name) + "PORT: " + PortHelp + ".\nSubcommands (nivex-cli COMMAND " +
                           "--help tells one):\n";
        for (const Command& command : Commands())
            text += "  " + std::string(command.Name) + std::string(widest + 2 - std::string(command.Name).size(), ' ') +
                    (command.Summary.empty() ? command.Help : command.Summary) + "\n";
        text += "Options:" + options + "; nivex-cli --help-all tells them, and every command in full.\n" +
                "Exit codes: 0 done; 1 refused or line failed; 2 usage; 3 no port or bootloader; " +
                "4 sent, unconfirmed; 5 record line lost; " +
                SignalExits() + ".\n";
        return WrapToWidth(text, ShortHelpColumns);
    }
};

}  // namespace

std::vector<PortName> ParsePortList(const std::string& text, std::string& error)
{
    std::vector<PortName> ports;
    std::stringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        const auto port = OnePort(item);
        if (!port) {
            error = "PORT: '" + item + "' is no port: give a COM number from 1 to 255 (9 or COM9), a device path, " +
                    "usb=SERIAL for a USB adapter by its serial number, or a list such as 5,6,7,8";
            return {};
        }
        error = GivenTwice(ports, *port);
        if (!error.empty())
            return {};
        ports.push_back(*port);
    }
    if (ports.empty() || (!text.empty() && text.back() == ','))
        error = "PORT: '" + text + "' is no port list";
    return error.empty() ? ports : std::vector<PortName>{};
}

PortName ComPort(int number) { return {"COM" + std::to_string(number), "\\\\.\\COM" + std::to_string(number), ""}; }

std::string GivenTwice(const std::vector<PortName>& earlier, const PortName& port)
{
    for (const auto& before : earlier)
        if (!port.DeviceName.empty() && before.DeviceName == port.DeviceName)
            return "PORT: " + port.Label + " is given twice";
    return {};
}

std::string UsageError(const std::string& message)
{
    return "nivex-cli: " + PrintableLines(message) +
           "\n(nivex-cli --help lists the commands; nivex-cli COMMAND --help "
           "tells one)\n";
}

std::string DoubleClickNote()
{
    return "\nOpen a console in this folder (type cmd in the address bar of its window and press Enter),"
           " then type nivex-cli and a command, such as nivex-cli ports. Press any key to close this window.";
}

Request RequestFor(const Plan& plan, std::size_t port)
{
    Request request = plan.Job;
    if (port < plan.DeviceIds.size())
        request.DeviceId = plan.DeviceIds[port];
    return request;
}

ParsedCommandLine ParseCommandLine(int argc, const char* const argv[])
{
    CLI::App app{"nivex-cli: every service operation of a TORVEL sensor's bootloader from the command line,\n"
                 "on one port or on many at once. PORT is a COM number (9 or COM9), a device path, usb=SERIAL\n"
                 "(a USB adapter by its serial number), or a list such as 5,6,7,8.\n"
                 "Exit codes: 0 done; 1 the device refused or the line failed; 2 usage; 3 the port can't be\n"
                 "opened, was lost, or no bootloader announced itself (ports: none found); 4 sent, not confirmed;\n"
                 "5 a line of the record could not be written; " +
                     SignalExits() +
#ifndef _WIN32
                     "; SIGHUP " + std::to_string(ExitCodeForSignal(SIGHUP)) + " and SIGQUIT " +
                     std::to_string(ExitCodeForSignal(SIGQUIT)) + " end it as SIGTERM does" +
#endif
                     ".",
                 "nivex-cli"};
    app.formatter(std::make_shared<ShortTopHelp>());
    app.require_subcommand(1, 1);
    app.fallthrough();
    // On Windows CLI11 would take "/x" for an option: an image path may start with '/'. The
    // subcommands take this setting over when they are added.
    app.allow_windows_style_options(false);
    app.set_help_all_flag("--help-all", "the help of every command");
    app.set_version_flag("--version", std::string("nivex-cli ") + ToolVersion(), "the program's version");

    Plan plan;
    double timeoutSeconds = std::chrono::duration<double>(DefaultReplyTimeout).count();
    app.add_flag("--json", plan.Json, "one JSON object per port (port, operation, result, texts, figures)");
    app.add_flag("--quiet", plan.Quiet, "only the results: no devices' texts and no progress");
    app.add_flag("--verbose", plan.Verbose,
                 "each frame written and each read on standard error as it passes, and each port's figures");
    app.add_option("--trace", plan.TracePath,
                   "every byte on every line with its time, both ways, and the RTS and DTR changes\n"
                   "(the file is made anew)")
        ->type_name("FILE");
    app.add_option("--timeout", timeoutSeconds,
                   "seconds to wait for a reply after a frame has gone out before it is sent again, counted\n"
                   "like an 'R': more than " + std::to_string(RetransmitLimit) +
                       " errors in a row on one frame fail (default " + SecondsText(timeoutSeconds) + "; from " +
                       ShortestTimeoutText() +
                       ", the time one reply takes on the line, to 60)");

    app.add_option("--record", plan.RecordPath,
                   "append one JSON line per port per operation to FILE (time, host, version, port, device,\n"
                   "announcement, ID, image and its SHA-256, result, errors, times); NIVEX_RECORD names it\n"
                   "when this is not given")
        ->option_text("FILE");

    Given given;
    std::vector<CLI::App*> subcommands;
    for (const Command& command : Commands()) {
        CLI::App* sub = app.add_subcommand(command.Name, command.Help);
        if (command.TakesPort)
            sub->add_option("PORT", given.PortText, PortHelp)
                ->required();
        for (const Option& option : command.Options)
            AddOption(*sub, option, given);
        subcommands.push_back(sub);
    }

    ParsedCommandLine parsed;
    const auto usage = [&](const std::string& message) {
        parsed.Exit = UsageExit;
        parsed.Error = UsageError(message);
        return parsed;
    };
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        std::ostringstream out, err;
        if (app.exit(e, out, err) != 0)  // a mistake, told as the program's own are
            return usage(e.what());
        parsed.Output = out.str();  // the help or the version
        return parsed;
    }
    if (const std::string problem = TimeoutProblem(timeoutSeconds); !problem.empty())
        return usage(problem);
    if (plan.Quiet && plan.Verbose)
        return usage("--quiet and --verbose: give one of them");
    plan.Job.ReplyTimeout = Micros(static_cast<long long>(timeoutSeconds * 1e6));
    if (!app.count("--record")) {
        if (const char* named = std::getenv(RecordVariable))
            plan.RecordPath = named;
    } else if (plan.RecordPath.empty()) {
        return usage("--record: give the file to append to");
    }

    // require_subcommand(1, 1): exactly one was parsed.
    const auto chosen = static_cast<std::size_t>(
        std::find_if(subcommands.begin(), subcommands.end(), [](const CLI::App* sub) { return sub->parsed(); }) -
        subcommands.begin());
    const Command& command = Commands()[chosen];
    if (command.TakesPort) {
        std::string error;
        plan.Ports = ParsePortList(given.PortText, error);
        if (!error.empty())
            return usage(error);
    }
    plan.Job.What = command.What;
    if (command.Checked)
        if (const std::string problem = command.Checked(*subcommands[chosen], given, plan); !problem.empty())
            return usage(problem);
    for (const auto& [operation, change] : Changes)
        if (operation == plan.Job.What && !given.Yes)
            return usage(std::string(change) + ": add --yes to confirm");
    parsed.Plan = plan;
    return parsed;
}

}  // namespace nivex
