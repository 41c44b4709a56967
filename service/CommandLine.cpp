/*
 * Turns nivex-cli's arguments into a Plan. CLI11 parses the one subcommand and its options into
 * local variables. The texts it only collects (the port list, the ID, the clock fields and the
 * extended parameters) are checked here and placed in the Request. The result carries either the
 * Plan, or an exit code with the text to print: 0 for help, 2 for any usage error. OnePort turns
 * each port text into a PortName, accepting a bare COM number or a COM name, and on non-Windows
 * systems also a device path mapped back to its COM number.
 */
#include "service/CommandLine.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <sstream>

#include "platform/comports/ComName.h"
#ifndef _WIN32
#include <filesystem>

#include "platform/comports/ComNumbering.h"
#endif

namespace service {

namespace {

constexpr int UsageExit = 2;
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

// Label "COM9", the device-namespace name "\\.\COM9", and an empty third text.
PortName ComPort(int number) { return {"COM" + std::to_string(number), "\\\\.\\COM" + std::to_string(number), ""}; }

#ifndef _WIN32
// A device path is opened by the COM number the rule gives it, so that it passes the checks of
// every other opening.
PortName DevicePort(const std::string& path)
{
    std::error_code ec;
    // weakly_canonical resolves symbolic links, so a link pointing at a numbered port's device
    // matches that port; a literal match of the path also counts.
    const auto wanted = std::filesystem::weakly_canonical(path, ec);
    for (const auto& port : NumberedPorts()) {
        const auto device = std::filesystem::weakly_canonical(port.DevicePath, ec);
        if (device == wanted || port.DevicePath == path)
            return ComPort(port.ComNumber);
    }
    // An unmatched path still yields a PortName, with no device name and this message;
    // ParsePortList accepts it, and the empty device name exempts it from the duplicate check.
    return {path, "", "not a serial port of this machine: 'nivex-cli ports' lists the ports present"};
}
#endif

std::optional<PortName> OnePort(const std::string& text)
{
    // Up to three digits are a bare COM number: "9" gives COM9, while "0" and "256" are refused at
    // once; runs of four or more digits skip this branch.
    if (AllDigits(text) && text.size() <= 3) {
        const int number = std::stoi(text);
        if (number >= 1 && number <= HighestComNumber)
            return ComPort(number);
        return std::nullopt;
    }
    // The text is upper-cased first, so "com9" and "COM9" reach ComNumberOfName alike; the number
    // it returns must still lie from 1 to 255.
    if (const auto number = ComNumberOfName(Upper(text)); number && *number >= 1 && *number <= HighestComNumber)
        return ComPort(*number);
#ifndef _WIN32
    // Only text starting with '/' is tried as a device path; anything else that reached here is no
    // port.
    if (!text.empty() && text.front() == '/')
        return DevicePort(text);
#endif
    return std::nullopt;
}

// Digits, with a leading '-' where `negative` allows it, that fit between low and high.
std::optional<long long> WholeNumber(const std::string& text, long long low, long long high)
{
    const bool minus = !text.empty() && text.front() == '-';
    const std::string digits = minus ? text.substr(1) : text;
    // At most ten digits keep stoll within long long before the range check; "", "-" alone and
    // "+5" all fail AllDigits.
    if (!AllDigits(digits) || digits.size() > 10)
        return std::nullopt;
    // "-12" gives digits "12" and the value -12, which is then checked against low and high.
    const long long value = (minus ? -1 : 1) * std::stoll(digits);
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

constexpr std::array<const char*, ClockFieldCount> ClockKeys{"PLLM", "PLLN", "PLLP", "AHB",
                                                             "HCLK", "APB1", "SMPL", "FULL"};

// "PLLM=8,PLLN=336": the fields given; the others stay without a value.
std::optional<ClockValues> ClockSettings(const std::string& text, std::string& error)
{
    ClockValues values{};
    std::stringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        const auto equals = item.find('=');
        const std::string key = Upper(item.substr(0, equals));
        const auto field = std::find(ClockKeys.begin(), ClockKeys.end(), key);
        // An item without '=' takes the whole item as its key and fails here. So do an empty item
        // from ",," and an unknown key such as "XYZ=1".
        if (equals == std::string::npos || field == ClockKeys.end()) {
            error = "--set: '" + item +
                    "' is not FIELD=VALUE with a FIELD of PLLM, PLLN, PLLP, AHB, HCLK, APB1, "
                    "SMPL, FULL";
            return std::nullopt;
        }
        const auto index = static_cast<std::size_t>(field - ClockKeys.begin());
        // Fields of four bytes take 0 to 4294967295 and all others 0 to 65535, so a two-byte field
        // refuses 70000.
        const long long high = ClockFields[index].Size == 4 ? 4294967295LL : 65535;
        const auto value = WholeNumber(item.substr(equals + 1), 0, high);
        if (!value) {
            error = "--set: " + key + " takes a whole number from 0 to " + std::to_string(high);
            return std::nullopt;
        }
        // The value is checked before the repeat, so "PLLM=8,PLLM=x" reports the bad number rather
        // than the repeat.
        if (values[index]) {
            error = "--set: " + key + " is given twice";
            return std::nullopt;
        }
        // The DecimalValue is built from the parsed number, not the typed text, so "PLLM=008"
        // becomes "8".
        values[index] = DecimalValue(std::to_string(*value));
    }
    // An empty --set text yields no items and ends here.
    if (std::none_of(values.begin(), values.end(), [](const auto& v) { return v.has_value(); })) {
        error = "--set: no field given";
        return std::nullopt;
    }
    return values;
}

}  // namespace

std::vector<PortName> ParsePortList(const std::string& text, std::string& error)
{
    std::vector<PortName> ports;
    std::stringstream items(text);
    std::string item;
    // Each comma-separated item is resolved on its own; the first bad or repeated item ends the
    // parse with an empty list and the error.
    while (std::getline(items, item, ',')) {
        const auto port = OnePort(item);
        if (!port) {
            error = "PORT: '" + item + "' is no port: give a COM number from 1 to 255 (9 or COM9), a device path, " +
                    "or a list such as 5,6,7,8";
            return {};
        }
        // Repeats are found by device name, so "9,COM9" is a duplicate; the message names the port
        // by its Label.
        for (const auto& earlier : ports)
            if (!port->DeviceName.empty() && earlier.DeviceName == port->DeviceName) {
                error = "PORT: " + port->Label + " is given twice";
                return {};
            }
        ports.push_back(*port);
    }
    // getline yields no item after a trailing comma, so "5,6," would pass without this check; an
    // empty text yields no item at all.
    if (ports.empty() || (!text.empty() && text.back() == ','))
        error = "PORT: '" + text + "' is no port list";
    return error.empty() ? ports : std::vector<PortName>{};
}

ParsedCommandLine ParseCommandLine(int argc, const char* const argv[])
{
    CLI::App app{"nivex-cli: every service operation of a TORVEL sensor's bootloader from the command line,\n"
                 "on one port or on many at once. PORT is a COM number (9 or COM9), a device path, or a\n"
                 "list such as 5,6,7,8. Exit codes: 0 done; 1 the device refused or the line failed; 2 usage;\n"
                 "3 the port can't be opened, was lost, or no bootloader announced itself; 130 interrupted.",
                 "nivex-cli"};
    // Exactly one subcommand must be given. fallthrough lets --json and --timeout stand after it,
    // as in "nivex-cli info 9 --json".
    app.require_subcommand(1, 1);
    app.fallthrough();
    app.set_help_all_flag("--help-all", "the help of every command");

    Plan plan;
    double timeoutSeconds = 1.0;
    std::string portText;
    app.add_flag("--json", plan.Json, "one JSON object per port (port, operation, result, texts, figures)");
    app.add_option("--timeout", timeoutSeconds,
                   "seconds to wait for a reply after a frame has gone out before it is sent again, counted\n"
                   "like an 'R' against the limit of 20 (default 1)")
        ->check(CLI::Range(0.1, 60.0));

    auto* ports = app.add_subcommand("ports", "the ports present, with their COM numbers and descriptions");
    // Every port-taking subcommand writes into the one portText, and the --yes flags share one
    // bool; since only one subcommand can be parsed, they never clash.
    const auto addPort = [&](CLI::App* command) {
        command->add_option("PORT", portText, "a COM number (9 or COM9), a device path, or a list (5,6,7,8)")
            ->required();
    };
    auto* info = app.add_subcommand("info", "open the port (the DTR pulse resets the sensor), wait for the "
                                            "bootloader's announcement and print it");
    addPort(info);

    auto* settings = app.add_subcommand("settings", "send the current settings ('p') and print the device's "
                                                    "confirmation");
    addPort(settings);
    settings->add_option("--interval", plan.Job.Minutes, "the interval between sendings in minutes, 1 to 10")
        ->required()
        ->check(CLI::Range(1, 10));
    settings->add_flag("--rod-full", plan.Job.RodSendsAtOnce, "pulling the rod sends the FULL signal at once");
    settings->add_flag("--low-power", plan.Job.LowPowerSignal, "use the low power signal");

    auto* run = app.add_subcommand("run", "leave the bootloader and run the application ('x')");
    addPort(run);
    auto* stay = app.add_subcommand("stay", "stay in the bootloader ('s')");
    addPort(stay);

    bool yes = false;
    std::string idText;
    auto* id = app.add_subcommand("id", "give the device a new ID of four digits ('i')");
    addPort(id);
    id->add_option("ID", idText, "four digits, 0000 to 9999")->required();
    id->add_flag("--yes", yes, "confirm the change");

    int sensor = 0;
    std::string clockText;
    auto* clock = app.add_subcommand("clock", "read the clock settings of a sensor number ('j'), or change them "
                                              "with --set");
    addPort(clock);
    clock->add_option("--sensor", sensor, "the sensor number, 1 to 4")->required()->check(CLI::Range(1, 4));
    clock->add_option("--set", clockText,
                      "FIELD=VALUE,... with the fields PLLM, PLLN, PLLP, AHB, HCLK, APB1, SMPL, FULL;\n"
                      "the fields not given are sent as not set");
    clock->add_flag("--yes", yes, "confirm a change");

    std::vector<std::string> paramTexts;
    auto* params = app.add_subcommand("params", "send the six extended parameters ('z')");
    addPort(params);
    params->add_option("P1 ... P6", paramTexts, "six whole numbers")->required()->expected(ExtParamCount);
    params->add_flag("--yes", yes, "confirm the change");

    auto* test = app.add_subcommand("test", "the line test: 12 frames, the error count ('t')");
    addPort(test);

    auto* upload = app.add_subcommand("upload", "check the image, run the line test, send the image block by block "
                                                "and wait for the end ('t', 'g', 'n', 'q')");
    addPort(upload);
    upload->add_option("IMAGE", plan.ImagePath, "the raw firmware image (*.bin), 1 to 65535 bytes")->required();
    upload->add_flag("--force", plan.Job.Force, "upload even when the line test counted errors");

    ParsedCommandLine parsed;
    const auto usage = [&](const std::string& message) {
        parsed.Exit = UsageExit;
        parsed.Error = "nivex-cli: " + message +
                       "\n(nivex-cli --help lists the commands; nivex-cli COMMAND --help "
                       "tells one)\n";
        return parsed;
    };
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        std::ostringstream out, err;
        // CLI11's exit returns 0 for --help and --help-all, whose text goes to Output; every real
        // parse error becomes exit 2 with its text in Error.
        parsed.Exit = app.exit(e, out, err) == 0 ? 0 : UsageExit;
        parsed.Output = out.str();
        parsed.Error = err.str();
        return parsed;
    }
    // Seconds become whole microseconds, truncated: the default 1.0 gives 1000000, and 0.25 gives
    // 250000.
    plan.Job.ReplyTimeout = Time(static_cast<long long>(timeoutSeconds * 1e6));

    // ports takes no PORT, so it returns before the port list is parsed.
    if (ports->parsed()) {
        plan.ListPorts = true;
        parsed.Plan = plan;
        return parsed;
    }
    std::string error;
    plan.Ports = ParsePortList(portText, error);
    if (!error.empty())
        return usage(error);

    Request& job = plan.Job;
    // Gives an empty text when --yes was given, otherwise the refusal. The changing commands check
    // their values first, so a wrong value is reported even without --yes.
    const auto confirmed = [&](const char* what) { return yes ? "" : std::string(what) + ": add --yes to confirm"; };
    if (info->parsed()) {
        job.What = Operation::Info;
    } else if (settings->parsed()) {
        job.What = Operation::Settings;
    } else if (run->parsed()) {
        job.What = Operation::Run;
    } else if (stay->parsed()) {
        job.What = Operation::Stay;
    } else if (id->parsed()) {
        job.What = Operation::DeviceId;
        // The length and the digit check together admit 0000 to 9999, keeping leading zeros
        // because the ID is stored as the text given.
        if (idText.size() != DeviceIdTextLength || !AllDigits(idText))
            return usage("ID: '" + idText + "' is not four digits (0000 to 9999)");
        if (const auto refusal = confirmed("id changes the device's ID"); !refusal.empty())
            return usage(refusal);
        job.DeviceId = DecimalValue(idText);
    } else if (clock->parsed()) {
        // --sensor 1 to 4 becomes the index 0 to 3 used in the frame; the figure "sensor" adds the
        // 1 back.
        job.SensorIndex = static_cast<std::uint8_t>(sensor - 1);
        // The choice rests on whether --set appeared, not on its text, so --set "" still chooses
        // ClockSet and then fails with no field given.
        job.What = clock->count("--set") ? Operation::ClockSet : Operation::ClockRead;
        if (job.What == Operation::ClockSet) {
            const auto values = ClockSettings(clockText, error);
            if (!values)
                return usage(error);
            if (const auto refusal = confirmed("clock --set changes the clock settings"); !refusal.empty())
                return usage(refusal);
            job.Clock = *values;
        }
    } else if (params->parsed()) {
        job.What = Operation::ExtParams;
        for (std::size_t i = 0; i < ExtParamCount; ++i) {
            // The range spans both signed and unsigned 32-bit values, from -2147483648 to
            // 4294967295.
            const auto value = WholeNumber(paramTexts[i], -2147483648LL, 4294967295LL);
            if (!value)
                return usage("P" + std::to_string(i + 1) + ": '" + paramTexts[i] +
                             "' is not a whole number of 32 bits");
            // DecimalValue is built from the text as typed rather than from the parsed number,
            // unlike the clock fields in ClockSettings.
            job.Params[i] = DecimalValue(paramTexts[i]);
        }
        if (const auto refusal = confirmed("params changes the extended parameters"); !refusal.empty())
            return usage(refusal);
    } else if (test->parsed()) {
        job.What = Operation::LineTest;
    } else if (upload->parsed()) {
        job.What = Operation::Upload;
    }
    parsed.Plan = plan;
    return parsed;
}

}  // namespace service
