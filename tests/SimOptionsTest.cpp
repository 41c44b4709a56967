// The simulator's command line: values taken, bad ones named.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/Options.h"

using namespace sim;
using namespace std::chrono_literals;

namespace {

ParsedOptions Parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "torvel-sim");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return ParseOptions(static_cast<int>(args.size()), argv.data());
}

}  // namespace

TEST(SimOptions, DefaultsAreComNinePacedWithAShortTurnaround)
{
    const auto parsed = Parse({});
    ASSERT_TRUE(parsed.Options);
    EXPECT_EQ(parsed.Options->ComNumber, 9);
    EXPECT_TRUE(parsed.Options->Device.Pacing);
    EXPECT_EQ(parsed.Options->Device.Turnaround, 3ms);
    EXPECT_TRUE(parsed.Options->LinkDir.empty());
}

TEST(SimOptions, TakesEveryOption)
{
    const auto parsed = Parse({"--com",       "12",
                               "--link-dir",  "/some/dir",
                               "--no-pacing", "--turnaround=0",
                               "--quiet",     "--save-image",
                               "image.bin",   "--name",
                               "ТОРВЕЛ",      "--measure-every",
                               "500",         "--nak",
                               "3,7",         "--nak-every",
                               "5",           "--bad-test-checksum",
                               "0,11",        "--noise",
                               "4",           "--cr-in-payload",
                               "--cut-reply", "2",
                               "--silence",   "9",
                               "--send-y",    "0",
                               "--send-x",    "4",
                               "--echo",      "--cr-walk",
                               "--chatter",   "250",
                               "--chatter-from", "3",
                               "--refuse",    "5,6",
                               "--bad-checksum", "8",
                               "--restart-at-frame", "4,40",
                               "--adapter-latency", "16"});
    ASSERT_TRUE(parsed.Options) << parsed.Message;
    const auto& o = *parsed.Options;
    EXPECT_EQ(o.ComNumber, 12);
    EXPECT_EQ(o.LinkDir, "/some/dir");
    EXPECT_FALSE(o.Device.Pacing);
    EXPECT_EQ(o.Device.Turnaround, 0ms);
    EXPECT_EQ(o.AdapterLatency, 16ms);
    EXPECT_TRUE(o.Quiet);
    EXPECT_EQ(o.SaveImage, "image.bin");
    EXPECT_EQ(o.Device.Name, "\xD2\xCE\xD0\xC2\xC5\xCB");
    EXPECT_EQ(o.Device.MeasurementPeriod, 500ms);
    const auto& f = o.Device.Inject;
    EXPECT_EQ(f.NakFrames, (std::set<int>{3, 7}));
    EXPECT_EQ(f.NakEvery, 5);
    EXPECT_EQ(f.BadTestRounds, (std::set<int>{0, 11}));
    EXPECT_EQ(f.NoiseBytes, 4);
    EXPECT_TRUE(f.CrInPayload);
    EXPECT_TRUE(f.CrWalk);
    EXPECT_EQ(f.CutReplies, std::set<int>{2});
    EXPECT_EQ(f.SilentReplies, std::set<int>{9});
    EXPECT_EQ(f.StayQuestionAfter, 0);
    EXPECT_EQ(f.CloseAfter, 4);
    EXPECT_TRUE(f.Echo);
    EXPECT_EQ(f.ChatterPeriod, 250ms);
    EXPECT_EQ(f.ChatterFrom, 3);
    EXPECT_EQ(f.RefusedFrames, (std::set<int>{5, 6}));
    EXPECT_EQ(f.BadChecksums, std::set<int>{8});
    EXPECT_EQ(f.RestartFrames, (std::set<int>{4, 40}));
    EXPECT_EQ(o.Device.Reticent, Reticence{}) << "the kind manners by default";
}

struct MannerCase {
    std::vector<std::string> Args;
    Reticence Expected;
};

TEST(SimOptions, EachManner_AllAtOnce_AndOneChangedAfterAllWhereverItStands)
{
    const auto with = [](auto change) {
        Reticence r;
        change(r);
        return r;
    };
    const auto leastBut = [](auto change) {
        Reticence r = LeastHelpful();
        change(r);
        return r;
    };
    const MannerCase cases[] = {
        {{"--bare-announcement"}, with([](Reticence& r) { r.BareAnnouncement = true; })},
        {{"--repeat-announcement", "4"}, with([](Reticence& r) { r.AnnouncementRepeats = 4; })},
        {{"--stay-question-first"}, with([](Reticence& r) { r.StayQuestionFirst = true; })},
        {{"--reset-on-dtr-only"}, with([](Reticence& r) { r.ResetOnDtrOnly = true; })},
        {{"--no-stay-reply"}, with([](Reticence& r) { r.SilentOnStay = true; })},
        {{"--stay-reply"}, with([](Reticence& r) { r.SilentOnStay = false; })},
        {{"--confirmations", "text"}, with([](Reticence& r) { r.Confirmations = Confirmation::Text; })},
        {{"--confirmations=none"}, with([](Reticence& r) { r.Confirmations = Confirmation::None; })},
        {{"--unfilled-checksums"}, with([](Reticence& r) { r.UnfilledChecksums = true; })},
        {{"--delay", "g=3000,n=250,g=0"}, with([](Reticence& r) { r.Delays = {{'g', 0ms}, {'n', 250ms}}; })},
        {{"--blocks-in-arrival-order"}, with([](Reticence& r) { r.BlocksInArrivalOrder = true; })},
        {{"--no-stray-q-reply"}, with([](Reticence& r) { r.SilentOnStrayEnd = true; })},
        {{"--least-helpful"}, LeastHelpful()},
        {{"--confirmations", "letter", "--least-helpful"},
         leastBut([](Reticence& r) { r.Confirmations = Confirmation::Letter; })},
        {{"--least-helpful", "--delay", "p=10"}, leastBut([](Reticence& r) { r.Delays = {{'p', 10ms}}; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Args.front());
        const auto parsed = Parse(c.Args);
        ASSERT_TRUE(parsed.Options) << parsed.Message;
        EXPECT_EQ(parsed.Options->Device.Reticent, c.Expected);
    }
    const Reticence least = LeastHelpful();
    EXPECT_TRUE(least.BareAnnouncement && least.AnnouncementRepeats > 1 && least.StayQuestionFirst &&
                least.ResetOnDtrOnly && least.SilentOnStay && least.Confirmations != Confirmation::Letter &&
                least.UnfilledChecksums && least.Delays.count('g') && least.Delays.count('n') &&
                least.BlocksInArrivalOrder && least.SilentOnStrayEnd)
        << "every manner is in the mode";
}

struct RefusalCase {
    std::vector<std::string> Args;
    std::string Message;
};

TEST(SimOptions, BadCommandLinesAreRefusedNamingTheArgumentAtFault)
{
    const RefusalCase cases[] = {
        {{"--com", "0"}, "--com: expected a number from 1 to 255, got '0'"},
        {{"--com", "256"}, "--com: expected a number from 1 to 255, got '256'"},
        {{"--com", "9x"}, "--com: expected a number from 1 to 255, got '9x'"},
        {{"--turnaround", "-1"}, "--turnaround: expected a number from 0 to 1000 (milliseconds), got '-1'"},
        {{"--adapter-latency", "0"}, "--adapter-latency: expected a number from 1 to 255 (milliseconds), got '0'"},
        {{"--turnaround", "1001"}, "--turnaround: expected a number from 0 to 1000 (milliseconds), got '1001'"},
        {{"--nak", "3,,7"}, "--nak: expected frame numbers from 1 separated by commas, got '3,,7'"},
        {{"--nak", "0"}, "--nak: expected frame numbers from 1 separated by commas, got '0'"},
        {{"--bad-test-checksum", "12"},
         "--bad-test-checksum: expected test rounds from 0 to 11 separated by commas, got '12'"},
        {{"--noise", "65"}, "--noise: expected a number from 1 to 64, got '65'"},
        {{"--name", "a name far longer than twenty"},
         "--name: expected 1 to 20 characters of Windows-1251, got 'a name far longer than twenty'"},
        {{"--name", "日本"}, "--name: expected 1 to 20 characters of Windows-1251, got '日本'"},
        {{"--measure-every", "99"}, "--measure-every: expected a number from 100 to 600000 (milliseconds), got '99'"},
        {{"--send-y", "-2"}, "--send-y: expected a number from 0 to 1000000, got '-2'"},
        {{"--cut-reply", ""}, "--cut-reply: expected frame numbers from 1 separated by commas, got ''"},
        {{"--save-image", ""}, "--save-image: expected a file name, got ''"},
        {{"--restart-at-frame", "0"}, "--restart-at-frame: expected frame numbers from 1 separated by commas, got '0'"},
        {{"--repeat-announcement", "1"}, "--repeat-announcement: expected a number from 2 to 100, got '1'"},
        {{"--confirmations", "P"}, "--confirmations: expected letter, text or none, got 'P'"},
        {{"--delay", "g"}, "--delay: expected command codes with milliseconds, as g=3000,n=3000, got 'g'"},
        {{"--delay", "k=5"}, "--delay: expected command codes with milliseconds, as g=3000,n=3000, got 'k=5'"},
        {{"--delay", "g=600001"},
         "--delay: expected command codes with milliseconds, as g=3000,n=3000, got 'g=600001'"},
        {{"--delay", "g=5,"}, "--delay: expected command codes with milliseconds, as g=3000,n=3000, got 'g=5,'"},
        {{"--com"}, "--com needs a value"},
        {{"--quiet", "--com"}, "--com needs a value"},
        {{"--bogus"}, "unknown option --bogus"},
        {{"--no-pacing", "-x"}, "unknown option -x"},
        {{"-help"}, "unknown option -help"},
        {{"--quiet", "-help"}, "unknown option -help"},
        {{"stray"}, "unexpected argument 'stray'"},
        {{"--com", "5", "stray"}, "unexpected argument 'stray'"},
    };
    for (const auto& c : cases) {
        std::string given;
        for (const auto& a : c.Args)
            given += " " + a;
        SCOPED_TRACE(given);
        const auto parsed = Parse(c.Args);
        EXPECT_FALSE(parsed.Options);
        EXPECT_FALSE(parsed.Help);
        EXPECT_EQ(parsed.Message, c.Message);
    }
}

TEST(SimOptions, TheLastOfARepeatedOptionCounts)
{
    const auto parsed = Parse({"--com", "5", "--com=7", "--quiet", "--quiet"});
    ASSERT_TRUE(parsed.Options) << parsed.Message;
    EXPECT_EQ(parsed.Options->ComNumber, 7);
    EXPECT_TRUE(parsed.Options->Quiet);
}

TEST(SimOptions, HelpListsEveryOptionAndSaysWhatTheFaultsChange)
{
    for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"--com", "3", "-h"}}) {
        SCOPED_TRACE(args.back());
        const auto parsed = Parse(args);
        EXPECT_TRUE(parsed.Help);
        EXPECT_FALSE(parsed.Options);
        EXPECT_EQ(parsed.Message, Usage());
    }
    const std::string usage = Usage();
    for (const char* option : {"-h,--help",          "--com N",         "--link-dir DIR",    "--no-pacing",
                               "--turnaround MS",    "--quiet",         "--save-image FILE", "--name TEXT",
                               "--measure-every MS", "--nak LIST",      "--nak-every K",     "--bad-test-checksum LIST",
                               "--noise N",          "--cr-in-payload", "--cr-walk",         "--cut-reply LIST",
                               "--silence LIST",     "--send-y N",      "--send-x N",        "--echo",
                               "--chatter MS",       "--chatter-from N",  "--refuse LIST",     "--bad-checksum LIST",
                               "--restart-at-frame LIST", "--least-helpful", "--bare-announcement",
                               "--repeat-announcement N", "--stay-question-first", "--reset-on-dtr-only",
                               "--no-stay-reply", "--stay-reply", "--confirmations KIND", "--unfilled-checksums", "--delay LIST",
                               "--blocks-in-arrival-order", "--no-stray-q-reply", "--adapter-latency MS", "SIGPWR"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    EXPECT_NE(usage.find("padded with 0xFF to a multiple of 128 bytes"), std::string::npos) << usage;
    EXPECT_NE(usage.find("a text that fills the payload keeps its"), std::string::npos) << usage;
    EXPECT_NE(usage.find("it replaces the byte there, be it a"), std::string::npos) << usage;
    EXPECT_NE(usage.find("comes whole 1500 ms later"), std::string::npos) << usage;
}
