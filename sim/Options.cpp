#include "sim/Options.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <functional>
#include <map>

#include "protocol/ImageBlocks.h"
#include "protocol/LineTiming.h"
#include "text/CodePage1251.h"

namespace sim {

namespace {

constexpr int MaxFrameNumber = 1'000'000;
const char* const FaultGroup = "Faults; frames are counted from 1 after each opening of the port";
const char* const ReticenceGroup = "The device at its least helpful, one manner at a time or all at once";
constexpr int MaxDelayMs = 600'000;
constexpr const char* CommandCodes = "pijzxstgnq";

std::optional<int> Number(const std::string& text, int low, int high)
{
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

// "3,7,12": numbers from low to high, separated by commas.
std::optional<std::set<int>> NumberList(const std::string& text, int low, int high)
{
    std::set<int> numbers;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(',', from);
        const auto value =
            Number(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from), low, high);
        if (!value)
            return std::nullopt;
        numbers.insert(*value);
        if (comma == std::string::npos)
            return numbers;
        from = comma + 1;
    }
}

// "g=3000,n=3000": a command code and milliseconds, separated by commas.
std::optional<std::map<char, Micros>> DelayList(const std::string& text)
{
    std::map<char, Micros> delays;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(',', from);
        const std::string entry = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (entry.size() < 3 || entry[1] != '=' || std::string(CommandCodes).find(entry[0]) == std::string::npos)
            return std::nullopt;
        const auto ms = Number(entry.substr(2), 0, MaxDelayMs);
        if (!ms)
            return std::nullopt;
        delays[entry[0]] = std::chrono::milliseconds(*ms);
        if (comma == std::string::npos)
            return delays;
        from = comma + 1;
    }
}

std::optional<Confirmation> ConfirmationKind(const std::string& text)
{
    if (text == "letter")
        return Confirmation::Letter;
    if (text == "text")
        return Confirmation::Text;
    if (text == "none")
        return Confirmation::None;
    return std::nullopt;
}

std::optional<std::string> NonEmpty(const std::string& text)
{
    return text.empty() ? std::nullopt : std::optional(text);
}

std::optional<std::string> DeviceName(const std::string& utf8)
{
    const auto name = Utf8ToCp1251(utf8);
    if (!name || name->empty() || name->size() > MaxNameBytes)
        return std::nullopt;
    return name;
}

std::string Range(int low, int high) { return "a number from " + std::to_string(low) + " to " + std::to_string(high); }

// An option with a value: `read` turns the text into the value or refuses it, `store` keeps it.
// A refusal names the option and says what was expected.
template <typename T>
void Value(CLI::App& app, const std::string& name, const std::string& valueName, const std::string& help,
           std::function<std::optional<T>(const std::string&)> read, const std::string& expected,
           std::function<void(T)> store)
{
    const auto check = [read, expected](std::string& text) {
        return read(text) ? std::string() : "expected " + expected + ", got '" + text + "'";
    };
    app.add_option_function<std::string>(
           name, [read, store](const std::string& text) { store(*read(text)); }, help)
        ->type_name(valueName)
        ->check(CLI::Validator(check, ""))
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

void NumberValue(CLI::App& app, const std::string& name, const std::string& valueName, const std::string& help, int low,
                 int high, const std::string& unit, std::function<void(int)> store)
{
    Value<int>(
        app, name, valueName, help, [low, high](const std::string& t) { return Number(t, low, high); },
        Range(low, high) + unit, std::move(store));
}

void FrameList(CLI::App& app, const std::string& name, const std::string& help, std::set<int>& store)
{
    Value<std::set<int>>(
        app, name, "LIST", help, [](const std::string& t) { return NumberList(t, 1, MaxFrameNumber); },
        "frame numbers from 1 separated by commas", [&store](std::set<int> v) { store = std::move(v); });
}

void Flag(CLI::App& app, const std::string& name, const std::string& help, std::function<void()> set)
{
    app.add_flag_callback(name, std::move(set), help);
}

void Flag(CLI::App& app, const std::string& name, const std::string& help, bool& store, bool value = true)
{
    Flag(app, name, help, [&store, value] { store = value; });
}

using std::chrono::milliseconds;

// The one table of the command line: what each option takes, what it means, where it goes.
void Describe(CLI::App& app, SimOptions& o)
{
    auto& device = o.Device;
    auto& faults = device.Inject;
    const std::string testRounds = "0 to " + std::to_string(LineTestFrames - 1);
    NumberValue(app, "--com", "N", "the COM number to appear as (1 to 255; default 9)", 1, 255, "",
                [&o](int n) { o.ComNumber = n; });
    Value<std::string>(app, "--link-dir", "DIR", "the port link directory (default: the tool's own)", NonEmpty,
                       "a directory", [&o](std::string v) { o.LinkDir = std::move(v); });
    Flag(app, "--no-pacing", "bytes go at once instead of at " + std::to_string(LineBaud) + " baud", device.Pacing, false);
    NumberValue(app, "--turnaround", "MS", "the device's delay before it answers (0 to 1000; default 3)", 0, 1000,
                " (milliseconds)", [&device](int n) { device.Turnaround = milliseconds(n); });
    NumberValue(app, "--adapter-latency", "MS",
                "a USB adapter before the tool, handing over what it\nreceived in packets when its buffer fills or its\n"
                "latency timer of MS ms runs out (1 to 255; default\nnone: bytes go at once)",
                1, 255, " (milliseconds)", [&o](int n) { o.AdapterLatency = milliseconds(n); });
    Flag(app, "--quiet",
         "no frame log on standard output; the lines that tell\nwhen it is ready and when it has ended stay", o.Quiet);
    Flag(app, "--whole-frames", "every frame's bytes in full after its log line", o.WholeFrames);
    Value<std::string>(app, "--save-image", "FILE",
                       "write the image of each complete upload to FILE as\nreceived: every block whole, so the "
                       "file is the image\npadded with 0xFF to a multiple of 128 bytes; {id} in\nFILE stands for "
                       "the sensor's ID (0042)",
                       NonEmpty, "a file name", [&o](std::string v) { o.SaveImage = std::move(v); });
    Value<std::string>(app, "--name", "TEXT", "the device's name in its announcement (up to 20 characters)", DeviceName,
                       "1 to " + std::to_string(MaxNameBytes) + " characters of Windows-1251",
                       [&device](std::string v) { device.Name = std::move(v); });
    NumberValue(app, "--measure-every", "MS", "the application's measurement period (100 to 600000; default 3000)", 100,
                600'000, " (milliseconds)", [&device](int n) { device.MeasurementPeriod = milliseconds(n); });

    app.option_defaults()->group(FaultGroup);
    FrameList(app, "--nak", "answer 'R' to these frames (LIST: 3,7,12)", faults.NakFrames);
    NumberValue(app, "--nak-every", "K", "answer 'R' to every K-th frame", 1, MaxFrameNumber, "",
                [&faults](int n) { faults.NakEvery = n; });
    Value<std::set<int>>(
        app, "--bad-test-checksum", "LIST", "a wrong checksum in the 'T' to these test rounds (" + testRounds + ")",
        [](const std::string& t) { return NumberList(t, 0, LineTestFrames - 1); },
        "test rounds from " + testRounds + " separated by commas",
        [&faults](std::set<int> v) { faults.BadTestRounds = std::move(v); });
    NumberValue(app, "--noise", "N", "N noise bytes before every reply (1 to 64)", 1, 64, "",
                [&faults](int n) { faults.NoiseBytes = n; });
    Flag(app, "--cr-in-payload",
         "a CR byte in place of the last payload byte of every\nreply; a text that fills the payload keeps its\n"
         "ending NUL and gets no CR",
         faults.CrInPayload);
    Flag(app, "--cr-walk",
         "a CR byte in every reply's payload, one place further\neach reply; it replaces the byte there, be it "
         "a\ntext's character or its ending NUL",
         faults.CrWalk);
    FrameList(app, "--cut-reply",
              "the answer to these frames breaks off halfway and\ncomes whole " +
                  std::to_string(std::chrono::duration_cast<milliseconds>(CutReplyRepeat).count()) + " ms later",
              faults.CutReplies);
    FrameList(app, "--silence", "the answer to these frames is a start byte, then nothing", faults.SilentReplies);
    FrameList(app, "--refuse", "a text and 'F' in place of the answer to these frames", faults.RefusedFrames);
    FrameList(app, "--bad-checksum", "a wrong checksum in every reply of the answer to\nthese frames",
              faults.BadChecksums);
    NumberValue(app, "--send-y", "N", "a 'Y' after the answer to frame N (0: after the announcement)", 0,
                MaxFrameNumber, "", [&faults](int n) { faults.StayQuestionAfter = n; });
    NumberValue(app, "--send-x", "N", "an 'X' after the answer to frame N (0: after the announcement)", 0,
                MaxFrameNumber, "", [&faults](int n) { faults.CloseAfter = n; });
    Flag(app, "--echo", "every byte that comes in goes back out, as on a 2-wire line", faults.Echo);
    NumberValue(app, "--chatter", "MS",
                "a text every MS ms (1 to 600000) after the\nannouncement, and no answer to any frame", 1, 600'000,
                " (milliseconds)", [&faults](int n) { faults.ChatterPeriod = milliseconds(n); });
    NumberValue(app, "--chatter-from", "N", "--chatter begins at frame N instead of its answer", 1, MaxFrameNumber, "",
                [&faults](int n) { faults.ChatterFrom = n; });
    FrameList(app, "--restart-at-frame",
              "the sensor restarts as these frames come, as on a\nbrown-out, answers none of them, forgets the upload\n"
              "under way and announces itself again; frames go on\nbeing counted",
              faults.RestartFrames);

    // --least-helpful comes first: its callback runs before those of the options it stands for, which may
    // then change one manner.
    auto& reticent = device.Reticent;
    app.option_defaults()->group(ReticenceGroup);
    Flag(app, "--least-helpful",
         "all of the manners below at once: --bare-announcement\n--repeat-announcement 10 --stay-question-first\n"
         "--reset-on-dtr-only --no-stay-reply --confirmations\ntext --unfilled-checksums --delay g=3000,n=3000\n"
         "--blocks-in-arrival-order --no-stray-q-reply",
         [&reticent] { reticent = LeastHelpful(); });
    Flag(app, "--bare-announcement", "the announcement is a 'B' alone, with no text after it",
         reticent.BareAnnouncement);
    NumberValue(app, "--repeat-announcement", "N",
                "the announcement N times (2 to 100), " +
                    std::to_string(std::chrono::duration_cast<milliseconds>(AnnouncementRepeatPeriod).count()) +
                    " ms\napart, until a byte comes from the host",
                2, 100, "", [&reticent](int n) { reticent.AnnouncementRepeats = n; });
    Flag(app, "--stay-question-first",
         "a 'Y' before the announcement; the announcement comes\nafter an 's', and with no 's' within " +
             std::to_string(std::chrono::duration_cast<milliseconds>(StayQuestionWait).count()) +
             " ms the\napplication starts",
         reticent.StayQuestionFirst);
    Flag(app, "--reset-on-dtr-only",
         "opening or closing the port resets nothing; a DTR pulse\ndoes, seen on the pseudo-terminal as its speed "
         "set to 0\nand back",
         reticent.ResetOnDtrOnly);
    Flag(app, "--no-stay-reply", "no reply to 's' (the default)", reticent.SilentOnStay);
    Flag(app, "--stay-reply", "a text in reply to 's', which the protocol's device never\nsends",
         reticent.SilentOnStay, false);
    Value<Confirmation>(app, "--confirmations", "KIND",
                        "what 'p', 'i' and 'x' get: letter ('P', 'I', 'O' with a\ntext; the default), text (the "
                        "text alone) or none",
                        ConfirmationKind, "letter, text or none",
                        [&reticent](Confirmation c) { reticent.Confirmations = c; });
    Flag(app, "--unfilled-checksums", "every reply but 'T' with the checksum bytes 00 00", reticent.UnfilledChecksums);
    Value<std::map<char, Micros>>(
        app, "--delay", "LIST",
        "milliseconds (0 to 600000) before the answer to these\ncommands, besides the turnaround (LIST: "
        "g=3000,n=3000)",
        DelayList, "command codes with milliseconds, as g=3000,n=3000",
        [&reticent](std::map<char, Micros> v) { reticent.Delays = std::move(v); });
    Flag(app, "--blocks-in-arrival-order",
         "each 'n' written at the next place whatever its block\nnumber, even with no upload begun",
         reticent.BlocksInArrivalOrder);
    Flag(app, "--no-stray-q-reply", "no reply to a 'q' with no upload under way", reticent.SilentOnStrayEnd);
}

std::unique_ptr<CLI::App> MakeApp(SimOptions& options)
{
    auto app = std::make_unique<CLI::App>(
        "Plays a TORVEL sensor's bootloader on a pseudo-terminal linked as a COM port for the Nivex Tool.",
        "torvel-sim");
    app->set_help_flag("-h,--help", "this text");
    app->allow_extras();
    app->get_formatter()->column_width(28);
    app->footer("Signals: SIGUSR1 takes the sensor off the line (it hears and says nothing, as an empty\n"
                "cable); SIGUSR2 after it puts another sensor on, with the next ID and a flash of its own,\n"
                "which announces itself at once when the port is open. SIGPWR restarts the sensor, as a\n"
                "brown-out: it forgets the upload under way and announces itself again. SIGINT, SIGTERM and\n"
                "SIGHUP end the simulator.");
    Describe(*app, options);
    return app;
}

// -h takes no value, so the parser reads "-help" as -h followed by -e, -l and -p: help asked for
// only by a word of its own.
std::optional<std::string> WordBesideHelp(int argc, char* const argv[])
{
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "-h" || word == "--help")
            return std::nullopt;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.size() > 2 && word[0] == '-' && word[1] == 'h')
            return word;
    }
    return std::nullopt;
}

std::string UnexpectedWord(const std::string& word)
{
    if (word.size() > 1 && word[0] == '-')
        return "unknown option " + word;
    return "unexpected argument '" + word + "'";
}

// The parser's own message names the option at fault; only "--com: 1 required N missing" is told plainer.
std::string Refusal(const CLI::ParseError& error)
{
    const std::string message = error.what();
    if (error.get_name() == "ArgumentMismatch") {
        const auto colon = message.find(':');
        if (colon != std::string::npos && message.find("missing") != std::string::npos)
            return message.substr(0, colon) + " needs a value";
    }
    return message;
}

}  // namespace

std::string Usage()
{
    SimOptions options;
    return MakeApp(options)->help();
}

ParsedOptions ParseOptions(int argc, char* const argv[])
{
    SimOptions options;
    const auto app = MakeApp(options);
    try {
        app->parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        if (const auto word = WordBesideHelp(argc, argv))
            return {std::nullopt, false, UnexpectedWord(*word)};
        return {std::nullopt, true, app->help()};
    } catch (const CLI::ParseError& error) {
        return {std::nullopt, false, Refusal(error)};
    }
    if (const auto extra = app->remaining(); !extra.empty())
        return {std::nullopt, false, UnexpectedWord(extra.front())};
    return {options, false, ""};
}

}  // namespace sim
