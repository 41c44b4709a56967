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
                               "--echo"});
    ASSERT_TRUE(parsed.Options) << parsed.Message;
    const auto& o = *parsed.Options;
    EXPECT_EQ(o.ComNumber, 12);
    EXPECT_EQ(o.LinkDir, "/some/dir");
    EXPECT_FALSE(o.Device.Pacing);
    EXPECT_EQ(o.Device.Turnaround, 0ms);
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
    EXPECT_EQ(f.CutReplies, std::set<int>{2});
    EXPECT_EQ(f.SilentReplies, std::set<int>{9});
    EXPECT_EQ(f.StayQuestionAfter, 0);
    EXPECT_EQ(f.CloseAfter, 4);
    EXPECT_TRUE(f.Echo);
}

TEST(SimOptions, BadValuesAreRefusedNamingTheOption)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--com", "0"},
        {"--com", "256"},
        {"--com", "9x"},
        {"--turnaround", "-1"},
        {"--turnaround", "1001"},
        {"--nak", "3,,7"},
        {"--nak", "0"},
        {"--bad-test-checksum", "12"},
        {"--noise", "65"},
        {"--name", "a name far longer than twenty"},
        {"--name", "日本"},
        {"--measure-every", "99"},
        {"--send-y", "-2"},
        {"--cut-reply", ""},
        {"--com"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        const auto parsed = Parse(args);
        EXPECT_FALSE(parsed.Options);
        EXPECT_FALSE(parsed.Help);
        EXPECT_EQ(parsed.Message.rfind(args[0], 0), 0u) << parsed.Message;
    }
    EXPECT_EQ(Parse({"--bogus"}).Message, "unknown option --bogus");
    EXPECT_EQ(Parse({"stray"}).Message, "unexpected argument 'stray'");
    EXPECT_TRUE(Parse({"--help"}).Help);
}
