#include "sim/Options.h"

#include <getopt.h>

#include <charconv>
#include <vector>

#include "text/CodePage1251.h"

namespace sim {

namespace {

enum Id {
    OptCom = 1000,
    OptLinkDir,
    OptNoPacing,
    OptTurnaround,
    OptQuiet,
    OptWholeFrames,
    OptSaveImage,
    OptName,
    OptMeasureEvery,
    OptNak,
    OptNakEvery,
    OptBadTest,
    OptNoise,
    OptCr,
    OptCrWalk,
    OptCut,
    OptSilence,
    OptSendY,
    OptSendX,
    OptEcho,
    OptHelp,
};

const option Longs[] = {
    {"com", required_argument, nullptr, OptCom},
    {"link-dir", required_argument, nullptr, OptLinkDir},
    {"no-pacing", no_argument, nullptr, OptNoPacing},
    {"turnaround", required_argument, nullptr, OptTurnaround},
    {"quiet", no_argument, nullptr, OptQuiet},
    {"whole-frames", no_argument, nullptr, OptWholeFrames},
    {"save-image", required_argument, nullptr, OptSaveImage},
    {"name", required_argument, nullptr, OptName},
    {"measure-every", required_argument, nullptr, OptMeasureEvery},
    {"nak", required_argument, nullptr, OptNak},
    {"nak-every", required_argument, nullptr, OptNakEvery},
    {"bad-test-checksum", required_argument, nullptr, OptBadTest},
    {"noise", required_argument, nullptr, OptNoise},
    {"cr-in-payload", no_argument, nullptr, OptCr},
    {"cr-walk", no_argument, nullptr, OptCrWalk},
    {"cut-reply", required_argument, nullptr, OptCut},
    {"silence", required_argument, nullptr, OptSilence},
    {"send-y", required_argument, nullptr, OptSendY},
    {"send-x", required_argument, nullptr, OptSendX},
    {"echo", no_argument, nullptr, OptEcho},
    {"help", no_argument, nullptr, OptHelp},
    {nullptr, 0, nullptr, 0},
};

constexpr int MaxFrameNumber = 1'000'000;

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

std::string Range(int low, int high) { return "a number from " + std::to_string(low) + " to " + std::to_string(high); }

}  // namespace

std::string Usage()
{
    return "Usage: torvel-sim [options]\n"
           "Plays a TORVEL sensor's bootloader on a pseudo-terminal linked as a COM port for the Nivex Tool.\n"
           "\n"
           "  --com N                 the COM number to appear as (1 to 255; default 9)\n"
           "  --link-dir DIR          the port link directory (default: the tool's own)\n"
           "  --no-pacing             bytes go at once instead of at 4800 baud\n"
           "  --turnaround MS         the device's delay before it answers (0 to 1000; default 3)\n"
           "  --quiet                 no frame log on standard output\n"
           "  --whole-frames          every frame's bytes in full after its log line\n"
           "  --save-image FILE       write the image of each complete upload to FILE\n"
           "  --name TEXT             the device's name in its announcement (up to 20 characters)\n"
           "  --measure-every MS      the application's measurement period (100 to 600000; default 3000)\n"
           "\n"
           "Faults; frames are counted from 1 after each opening of the port:\n"
           "  --nak LIST              answer 'R' to these frames (LIST: 3,7,12)\n"
           "  --nak-every K           answer 'R' to every K-th frame\n"
           "  --bad-test-checksum LIST  a wrong checksum in the 'T' to these test rounds (0 to 11)\n"
           "  --noise N               N noise bytes before every reply (1 to 64)\n"
           "  --cr-in-payload         a CR byte at the end of every reply's payload\n"
           "  --cr-walk               a CR byte in every reply's payload, one place further each reply\n"
           "  --cut-reply LIST        the answer to these frames breaks off halfway and comes whole 1.5 s later\n"
           "  --silence LIST          the answer to these frames is a start byte, then nothing\n"
           "  --send-y N              a 'Y' after the answer to frame N (0: after the announcement)\n"
           "  --send-x N              an 'X' after the answer to frame N (0: after the announcement)\n"
           "  --echo                  every byte that comes in goes back out, as on a 2-wire line\n"
           "  --help                  this text\n";
}

ParsedOptions ParseOptions(int argc, char* const argv[])
{
    SimOptions options;
    auto& device = options.Device;
    auto& faults = device.Inject;
    optind = 0;
    opterr = 0;
    for (;;) {
        const int id = getopt_long(argc, argv, ":", Longs, nullptr);
        if (id == -1)
            break;
        const std::string given = argv[optind - 1];
        if (id == '?')
            return {std::nullopt, false, "unknown option " + given};
        if (id == ':')
            return {std::nullopt, false, given + " needs a value"};
        const std::string value = optarg ? optarg : "";
        std::string name;
        for (const option* o = Longs; o->name; ++o)
            if (o->val == id)
                name = std::string("--") + o->name;
        const auto bad = [&](const std::string& expected) {
            return ParsedOptions{std::nullopt, false, name + ": expected " + expected + ", got '" + value + "'"};
        };
        switch (id) {
        case OptCom:
            if (auto n = Number(value, 1, 255))
                options.ComNumber = *n;
            else
                return bad(Range(1, 255));
            break;
        case OptLinkDir:
            if (value.empty())
                return bad("a directory");
            options.LinkDir = value;
            break;
        case OptNoPacing: device.Pacing = false; break;
        case OptTurnaround:
            if (auto n = Number(value, 0, 1000))
                device.Turnaround = std::chrono::milliseconds(*n);
            else
                return bad(Range(0, 1000) + " (milliseconds)");
            break;
        case OptQuiet: options.Quiet = true; break;
        case OptWholeFrames: options.WholeFrames = true; break;
        case OptSaveImage:
            if (value.empty())
                return bad("a file name");
            options.SaveImage = value;
            break;
        case OptName: {
            const auto name1251 = Utf8ToCp1251(value);
            if (!name1251 || name1251->empty() || name1251->size() > MaxNameBytes)
                return bad("1 to " + std::to_string(MaxNameBytes) + " characters of Windows-1251");
            device.Name = *name1251;
            break;
        }
        case OptMeasureEvery:
            if (auto n = Number(value, 100, 600'000))
                device.MeasurementPeriod = std::chrono::milliseconds(*n);
            else
                return bad(Range(100, 600'000) + " (milliseconds)");
            break;
        case OptNak:
            if (auto list = NumberList(value, 1, MaxFrameNumber))
                faults.NakFrames = *list;
            else
                return bad("frame numbers from 1 separated by commas");
            break;
        case OptNakEvery:
            if (auto n = Number(value, 1, MaxFrameNumber))
                faults.NakEvery = *n;
            else
                return bad(Range(1, MaxFrameNumber));
            break;
        case OptBadTest:
            if (auto list = NumberList(value, 0, 11))
                faults.BadTestRounds = *list;
            else
                return bad("test rounds from 0 to 11 separated by commas");
            break;
        case OptNoise:
            if (auto n = Number(value, 1, 64))
                faults.NoiseBytes = *n;
            else
                return bad(Range(1, 64));
            break;
        case OptCr: faults.CrInPayload = true; break;
        case OptCrWalk: faults.CrWalk = true; break;
        case OptCut:
            if (auto list = NumberList(value, 1, MaxFrameNumber))
                faults.CutReplies = *list;
            else
                return bad("frame numbers from 1 separated by commas");
            break;
        case OptSilence:
            if (auto list = NumberList(value, 1, MaxFrameNumber))
                faults.SilentReplies = *list;
            else
                return bad("frame numbers from 1 separated by commas");
            break;
        case OptSendY:
            if (auto n = Number(value, 0, MaxFrameNumber))
                faults.StayQuestionAfter = *n;
            else
                return bad(Range(0, MaxFrameNumber));
            break;
        case OptSendX:
            if (auto n = Number(value, 0, MaxFrameNumber))
                faults.CloseAfter = *n;
            else
                return bad(Range(0, MaxFrameNumber));
            break;
        case OptEcho: faults.Echo = true; break;
        case OptHelp: return {std::nullopt, true, Usage()};
        }
    }
    if (optind < argc)
        return {std::nullopt, false, std::string("unexpected argument '") + argv[optind] + "'"};
    return {options, false, ""};
}

}  // namespace sim
