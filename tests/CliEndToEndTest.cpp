// nivex-cli as a program against real torvel-sim processes on pseudo-terminals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "harness/SimProcess.h"
#include "harness/TempDir.h"
#include "tests/support/FileText.h"
#include "image/Sha256.h"
#include "protocol/ImageBlocks.h"
#include "tests/support/CliProcess.h"
#include "tests/support/PseudoTerminal.h"

namespace {

using Json = nlohmann::ordered_json;

struct CliRun {
    int Code;
    std::string Out;
    std::string Err;
};


// Each whole line of --json output or of a record as its object; a line that isn't JSON fails the
// test that reads it.
std::vector<Json> Objects(const std::string& lines)
{
    std::vector<Json> objects;
    for (std::size_t start = 0, end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1)
        objects.push_back(Json::parse(lines.substr(start, end - start)));
    return objects;
}

// The lines of a record without the `started` lines, which every operation has before its end.
std::string EndLines(const std::string& record)
{
    std::string ends;
    for (std::size_t start = 0, end; (end = record.find('\n', start)) != std::string::npos; start = end + 1)
        if (const std::string line = record.substr(start, end - start);
            line.find("\"result\":\"started\"") == std::string::npos)
            ends += line + "\n";
    return ends;
}

// Whether every field of `part` is in `whole` with that value; an array's items are among the
// whole's, an object's fields are checked the same way.
bool Within(const Json& part, const Json& whole)
{
    if (part.is_object()) {
        return whole.is_object() && std::all_of(part.items().begin(), part.items().end(), [&](const auto& field) {
                   return whole.contains(field.key()) && Within(field.value(), whole.at(field.key()));
               });
    }
    if (part.is_array()) {
        return whole.is_array() && std::all_of(part.begin(), part.end(), [&](const Json& item) {
                   return std::any_of(whole.begin(), whole.end(), [&](const Json& w) { return Within(item, w); });
               });
    }
    return part == whole;
}

// A whole-number figure of a --json report of one port; -1 when it isn't there. Against processes
// on a busy machine a simulator now and then reads the line late, which can only add a time-out:
// the exact counts are shown in simulated time (HostSessionTest), here they are bounds below.
long long FigureOf(const std::string& json, const std::string& name)
{
    const std::vector<Json> objects = Objects(json);
    if (objects.size() != 1 || !objects[0].contains("figures"))
        return -1;
    return objects[0].at("figures").value(name, -1LL);
}

bool StartsWith(const Json& text, const std::string& start)
{
    return text.is_string() && text.get<std::string>().starts_with(start);
}

int Occurrences(const std::string& text, const std::string& part)
{
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

}  // namespace

class CliEndToEnd : public ::testing::Test {
protected:
    std::filesystem::path LinkDir() const { return runtime.Path / "nivex-tool" / "ports"; }

    SimProcess& StartSim(int com, std::vector<std::string> options = {"--no-pacing", "--turnaround", "0"})
    {
        if (std::find(options.begin(), options.end(), "--save-image") == options.end())
            options.insert(options.end(), {"--save-image", Saved(com).string()});
        sims.push_back(
            std::make_unique<SimProcess>(TORVEL_SIM_PATH, LinkDir(), options, work.Path / SimLogName(com), com));
        EXPECT_TRUE(sims.back()->Ready()) << SimLog(com);
        return *sims.back();
    }

    static std::string SimLogName(int com) { return "sim" + std::to_string(com) + ".log"; }
    std::filesystem::path Saved(int com) const { return work.Path / ("saved" + std::to_string(com) + ".bin"); }

    std::string SimLog(int com) const { return FileText(work.Path / SimLogName(com)); }

    // The simulator looks for a closed port every few milliseconds: its log may lag behind.
    bool SimLogs(int com, const std::string& text) const
    {
        for (int i = 0; i < 400 && !Has(SimLog(com), text); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return Has(SimLog(com), text);
    }


    std::unique_ptr<CliProcess> Start(const std::vector<std::string>& args)
    {
        return std::make_unique<CliProcess>(NIVEX_CLI_PATH, args, runtime.Path, work.Path);
    }

    CliRun Cli(const std::vector<std::string>& args)
    {
        auto cli = Start(args);
        const int code = cli->Wait();
        return {code, cli->Out(), cli->Err()};
    }

    std::string Image(std::size_t size)
    {
        std::mt19937 random(static_cast<unsigned>(size));
        std::vector<std::uint8_t> image(size);
        for (auto& b : image)
            b = static_cast<std::uint8_t>(random());
        const std::string path = work.File("image" + std::to_string(size) + ".bin", image);
        // What the simulator saves: every block whole, the last one filled with 0xFF.
        image.resize((size + ImageBlockSize - 1) / ImageBlockSize * ImageBlockSize, ImageFillByte);
        images[size] = image;
        return path;
    }

    std::vector<std::uint8_t> SavedImage(int com) const
    {
        const std::string saved = FileText(Saved(com));
        return {saved.begin(), saved.end()};
    }

    // Frames the simulator logged from the tool: "'p' block 1 ..." per frame.
    static int FramesLogged(const std::string& log, const std::string& code)
    {
        return Occurrences(log, " tool '" + code + "'");
    }

    // The record's end lines of port COM`com`.
    long LinesOf(const std::string& record, int com) const
    {
        const std::vector<Json> lines = Objects(EndLines(FileText(record)));
        return std::count_if(lines.begin(), lines.end(),
                             [&](const Json& line) { return line.value("port", "") == "COM" + std::to_string(com); });
    }

    // The operator at a station's port: the sensor served (`served` end lines in the record) is
    // taken away; once the station has pulsed into the empty line, the next is put back (true).
    // `emptyPulses[com]` is -1 while a sensor is on.
    bool ServeNext(int com, long served, std::map<int, int>& emptyPulses, const std::string& record)
    {
        const std::string empty = "port opened: no sensor on the line";
        SimProcess& sim = *sims[static_cast<std::size_t>(com - firstCom)];
        if (emptyPulses[com] < 0 && LinesOf(record, com) == served) {
            emptyPulses[com] = Occurrences(SimLog(com), empty);
            sim.Signal(SIGUSR1);
        } else if (emptyPulses[com] >= 0 && Occurrences(SimLog(com), empty) > emptyPulses[com]) {
            emptyPulses[com] = -1;
            sim.Signal(SIGUSR2);
            return true;
        }
        return false;
    }

    void EveryCommandRuns(bool json);
    void MainOperationsEndAsTheManualsTableSays(const std::vector<std::string>& simOptions);
    void ASlowDeviceGetsTheWholeImageOnce(const std::vector<std::string>& simOptions);
    void ARecordFileIsSavedAsItsBinary(const std::string& objcopyOptions, const std::string& format);
    void UploadsEndedBy(int signal, int code);
    void UploadStaysInStepDespiteAFaultAt(int frame);

    TempDir runtime;
    TempDir work;
    std::vector<std::unique_ptr<SimProcess>> sims;
    std::map<std::size_t, std::vector<std::uint8_t>> images;  // by size, as the simulator saves them
    int firstCom = 5;  // the COM number of sims[0], for a station's
};

// Every command once against one simulator, whose state carries from one to the next; in text or
// in JSON, as two tests that run side by side.
void CliEndToEnd::EveryCommandRuns(bool json)
{
    StartSim(9);
    const std::string image = Image(1000);
    struct Case {
        std::vector<std::string> Args;
        std::string Line;  // a line of the plain output
        Json Part;         // what the JSON object holds
        int Exit = 0;      // 4: sent, as the device confirms nothing
    };
    const Case cases[] = {
        {{"info", "9"},
         "COM9: TORVEL bootloader 1.3, ID 0042, simulated",
         {{"operation", "info"}, {"announcement", "TORVEL bootloader 1.3, ID 0042, simulated"}, {"id", nullptr}}},
        {{"settings", "COM9", "--interval", "7", "--rod-full"},
         "COM9: Saved: interval 7 min, rod FULL at once: yes, low power: no",
         {{"texts", Json::array({"Saved: interval 7 min, rod FULL at once: yes, low power: no"})}},
         4},
        {{"id", "9", "1234", "--yes"},
         "COM9: New ID 1234",
         {{"operation", "id"}, {"announcement", "TORVEL bootloader 1.3, ID 0042, simulated"}, {"id", "1234"}},
         4},
        {{"info", "9"},
         "COM9: TORVEL bootloader 1.3, ID 1234, simulated",
         {{"announcement", "TORVEL bootloader 1.3, ID 1234, simulated"}}},
        {{"clock", "9", "--sensor", "2"}, "COM9: Smpl 723", {{"figures", {{"PLLN", 336}}}}},
        {{"clock", "9", "--sensor", "2", "--set", "PLLM=9,smpl=700", "--yes"},
         "COM9: Smpl 700",
         {{"figures", {{"PLLM", 9}}}}},
        {{"params", "9", "1", "2", "3", "4", "5", "-6", "--yes"},
         "COM9: Writing Ext param OK",
         {{"operation", "params"}}},
        {{"test", "9"}, "COM9: Test traffic OK with 0 errors", {{"figures", {{"test_errors", 0}}}}},
        {{"stay", "9"}, "COM9: stay sent, not confirmed", {{"operation", "stay"}, {"texts", Json::array()}}, 4},
        {{"upload", "9", image},
         "COM9: upload done: 8 blocks in ",
         {{"figures", {{"blocks", 8}, {"blocks_confirmed", 8}}}}},
        {{"run", "9"}, "COM9: Bootloader left: the application runs", {{"operation", "run"}}, 4},
    };
    for (const auto& c : cases) {
        auto args = c.Args;
        if (json)
            args.push_back("--json");
        const CliRun run = Cli(args);
        const std::string name = args[0] + (json ? " --json" : "");
        EXPECT_EQ(run.Code, c.Exit) << name << "\n" << run.Out << run.Err << SimLog(9);
        // Standard error holds the progress alone, standard output no progress.
        std::istringstream errors(run.Err);
        for (std::string line; std::getline(errors, line);)
            EXPECT_TRUE(!json && (std::regex_match(line, std::regex("COM9: (line test|upload) [0-9]+%")) ||
                                  (c.Exit == 4 && Has(line, "the device gives no answer that confirms it"))))
                << name << ": " << line;
        EXPECT_FALSE(Has(run.Out, "%")) << name << ": " << run.Out;
        if (json) {
            const std::vector<Json> objects = Objects(run.Out);
            ASSERT_EQ(objects.size(), 1u) << name << ": one object per port\n" << run.Out;
            const Json& object = objects[0];
            EXPECT_EQ(object.begin().key(), "time") << name << ": " << run.Out;
            const char* result = c.Exit == 0 ? "done" : "sent, not confirmed";
            EXPECT_TRUE(Within({{"port", "COM9"}, {"result", result}, {"exit", c.Exit}}, object)) << name << ": " << run.Out;
            EXPECT_TRUE(Within(c.Part, object)) << name << ": " << c.Part << " in " << run.Out;
        } else {
            EXPECT_TRUE(Has(run.Out, c.Line + (c.Line.back() == ' ' ? "" : "\n"))) << name << ": " << run.Out;
        }
    }
    EXPECT_EQ(SavedImage(9), images[1000]);
}

TEST_F(CliEndToEnd, EveryCommandRunsAndTellsTheDevicesWordsInText) { EveryCommandRuns(false); }

TEST_F(CliEndToEnd, EveryCommandRunsAndTellsTheDevicesWordsInJson) { EveryCommandRuns(true); }

// The main operations against the simulator's kind manners and against the device at its least
// helpful (a 'Y' before a bare 'B' repeated, a reset on the DTR pulse alone, texts in place of
// 'P', 'I' and 'O', unfilled checksums, flash work on 'g' and 'n', blocks written as they come):
// each ends as the manual's table says, with the same exit code from either.
void CliEndToEnd::MainOperationsEndAsTheManualsTableSays(const std::vector<std::string>& simOptions)
{
    StartSim(9, simOptions);
    const std::string image = Image(300);
    const std::string unconfirmed = "sent, not confirmed";
    struct Case {
        std::vector<std::string> Args;
        std::string Result;
    };
    const Case cases[] = {
        {{"info", "9"}, "done"},
        {{"settings", "9", "--interval", "7"}, unconfirmed},
        {{"id", "9", "1234", "--yes"}, unconfirmed},
        {{"clock", "9", "--sensor", "2"}, "done"},
        {{"clock", "9", "--sensor", "2", "--set", "PLLM=9", "--yes"}, "done"},
        {{"params", "9", "1", "2", "3", "4", "5", "-6", "--yes"}, "done"},
        {{"test", "9"}, "done"},
        {{"upload", "9", image}, "done"},
        {{"stay", "9"}, unconfirmed},
        {{"run", "9"}, unconfirmed},
    };
    for (const auto& c : cases) {
        auto args = c.Args;
        args.push_back("--json");
        const CliRun run = Cli(args);
        const std::vector<Json> objects = Objects(run.Out);
        ASSERT_EQ(objects.size(), 1u) << args[0] << "\n" << run.Out << run.Err << SimLog(9);
        const int exit = c.Result == "done" ? 0 : 4;
        EXPECT_EQ(run.Code, exit) << args[0] << "\n" << run.Out << run.Err << SimLog(9);
        EXPECT_TRUE(Within({{"result", c.Result}, {"exit", exit}}, objects[0])) << args[0] << ": " << run.Out;
    }
    EXPECT_EQ(SavedImage(9), images[300]);
    EXPECT_EQ(FramesLogged(SimLog(9), "n"), 3) << "no block twice";
    // 's' once for the stay command, and once for each command whose bootloader asked first. The
    // stay command's 's' goes after the bare 'B', which the device repeats every 300 ms until it
    // hears the host: a host that a busy machine keeps from the line that long can meet the next
    // 'B' on it, as on a real line, and the 's' is garbled with it; nothing answers an 's' to tell.
    // Every other 's' answers a 'Y', and a missing one fails the command that follows.
    const bool asksFirst = std::find(simOptions.begin(), simOptions.end(), "--least-helpful") != simOptions.end();
    const int stays = 1 + (asksFirst ? static_cast<int>(std::size(cases)) : 0);
    const std::string simLog = SimLog(9);
    EXPECT_LE(FramesLogged(simLog, "s"), stays) << simLog;
    EXPECT_GE(FramesLogged(simLog, "s"), stays - std::min(1, Occurrences(simLog, "collision:"))) << simLog;

    // The station takes the sensor and records it done.
    const std::string record = (work.Path / "station.jsonl").string();
    auto station = Start({"station", "9", image, "--record", record});
    const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // Each sensor's end follows its `started` line.
    const auto ended = [&] {
        std::vector<Json> lines;
        for (const Json& line : Objects(FileText(record)))
            if (line.value("result", "") != "started")
                lines.push_back(line);
        return lines;
    };
    while (ended().empty() && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    station->Signal(SIGINT);
    station->Wait();
    const std::vector<Json> lines = ended();
    ASSERT_FALSE(lines.empty()) << station->Out() << station->Err() << SimLog(9);
    EXPECT_TRUE(Within({{"result", "done"}, {"exit", 0}}, lines[0])) << lines[0];
}

TEST_F(CliEndToEnd, MainOperationsEndAsTheTableSaysOnTheKindDevice)
{
    MainOperationsEndAsTheManualsTableSays({"--no-pacing", "--turnaround", "0"});
}

TEST_F(CliEndToEnd, MainOperationsEndAsTheTableSaysOnTheLeastHelpfulDevice)
{
    MainOperationsEndAsTheManualsTableSays({"--least-helpful", "--delay", "g=300,n=300", "--turnaround", "3"});
}

// Seconds of flash work on 'g' and on every block, at the line's pace: the upload waits for each
// answer and sends no block twice, so a device that writes blocks as they come holds the image too.
void CliEndToEnd::ASlowDeviceGetsTheWholeImageOnce(const std::vector<std::string>& simOptions)
{
    std::vector<std::string> options{"--delay", "g=3000,n=3000", "--turnaround", "3"};
    options.insert(options.end(), simOptions.begin(), simOptions.end());
    StartSim(9, options);
    const std::string image = Image(400);
    const CliRun run = Cli({"upload", "9", image, "--json"});
    EXPECT_EQ(run.Code, 0) << run.Out << run.Err << SimLog(9);
    EXPECT_EQ(SavedImage(9), images[400]);
    EXPECT_EQ(FramesLogged(SimLog(9), "g"), 1);
    EXPECT_EQ(FramesLogged(SimLog(9), "n"), 4) << "no block twice";
}

TEST_F(CliEndToEnd, AnUploadToADeviceSlowOnEveryBlockEndsWholeWithNoBlockTwice)
{
    ASlowDeviceGetsTheWholeImageOnce({});
}

TEST_F(CliEndToEnd, AnUploadToASlowDeviceThatWritesBlocksAsTheyComeEndsWhole)
{
    ASlowDeviceGetsTheWholeImageOnce({"--blocks-in-arrival-order"});
}

// Every refusal of the command line and every help are unit tests (cli_tests); these few show
// what the program itself gives for them: a refusal of the option parser's and one of its own
// checks, each with code 2 and its words on standard error, and the help with code 0 on standard
// output.
TEST_F(CliEndToEnd, UsageErrorsEndWithCodeTwoAndHelpWithZero)
{
    const CliRun none = Cli({});
    EXPECT_EQ(none.Code, 2);
    EXPECT_EQ(none.Out, "");
    EXPECT_EQ(none.Err, "nivex-cli: A subcommand is required\n(nivex-cli --help lists the commands; nivex-cli "
                        "COMMAND --help tells one)\n");

    const CliRun unconfirmed = Cli({"id", "9", "1234"});
    EXPECT_EQ(unconfirmed.Code, 2);
    EXPECT_EQ(unconfirmed.Out, "");
    EXPECT_EQ(unconfirmed.Err,
              "nivex-cli: id changes the device's ID: add --yes to confirm\n(nivex-cli --help lists the commands; "
              "nivex-cli COMMAND --help tells one)\n");

    const CliRun help = Cli({"--help"});
    EXPECT_EQ(help.Code, 0);
    EXPECT_EQ(help.Err, "");
    EXPECT_TRUE(Has(help.Out, "Usage: nivex-cli [OPTIONS] SUBCOMMAND")) << help.Out;
}

TEST_F(CliEndToEnd, PortsThatCantBeOpenedOrStaySilentEndWithCodeThree)
{
    const CliRun missing = Cli({"info", "7"});
    EXPECT_EQ(missing.Code, 3);
    EXPECT_EQ(missing.Err, "COM7: no such port: 'nivex-cli ports' lists the ports present\n");

    // A line with nobody on it: a pseudo-terminal whose other end only listens.
    PseudoTerminal quiet;
    ASSERT_TRUE(quiet.Ok());
    std::filesystem::create_directories(LinkDir());
    std::filesystem::permissions(runtime.Path / "nivex-tool", std::filesystem::perms::owner_all);
    std::filesystem::permissions(LinkDir(), std::filesystem::perms::owner_all);
    std::filesystem::create_symlink(quiet.SlavePath(), LinkDir() / "com12");
    const CliRun silent = Cli({"info", "12"});
    EXPECT_EQ(silent.Code, 3) << silent.Out << silent.Err;
    EXPECT_EQ(silent.Err,
              "COM12: no bootloader announced itself within 3 s: is the sensor powered and on this port?\n");
}

TEST_F(CliEndToEnd, AnRStormPastTheLimitFailsAndSaysWhichFrame)
{
    StartSim(9, {"--no-pacing", "--turnaround", "0", "--nak-every", "1"});
    const CliRun run = Cli({"settings", "9", "--interval", "3"});
    EXPECT_EQ(run.Code, 1);
    EXPECT_TRUE(Has(run.Err, "COM9: too many errors at the 'p' frame (21 errors in a row, the last an 'R')")) << run.Err;
    EXPECT_EQ(FramesLogged(SimLog(9), "p"), 21) << SimLog(9);
}

// Only a line test frame goes again when its answer doesn't come: any other may have been acted
// on. 'p' is sent once and ends as sent; a test frame is sent again after each time-out, and past
// the limit the command fails.
TEST_F(CliEndToEnd, SilenceIsWaitedOutWithResendsOfTestFramesAloneAndEndsPastTheLimit)
{
    StartSim(9, {"--no-pacing", "--turnaround", "0", "--silence", "1,2"});
    const CliRun settings = Cli({"settings", "9", "--interval", "2", "--timeout", "0.3", "--json"});
    EXPECT_EQ(settings.Code, 4) << settings.Out << settings.Err;
    EXPECT_EQ(FramesLogged(SimLog(9), "p"), 1) << SimLog(9);

    const CliRun recovered = Cli({"test", "9", "--timeout", "0.3", "--json"});
    EXPECT_GE(FigureOf(recovered.Out, "timeouts"), 1) << recovered.Out;
    // A frame goes again after each time-out, unless its whole answer came in the quiet before
    // that, which a machine busy enough to read it late can make happen.
    EXPECT_GE(FramesLogged(SimLog(9), "t"), 13) << SimLog(9);
    EXPECT_LE(FramesLogged(SimLog(9), "t"), FigureOf(recovered.Out, "timeouts") + 12) << SimLog(9);

    std::string frames = "1";
    for (int i = 2; i <= 30; ++i)
        frames += "," + std::to_string(i);
    sims.clear();
    StartSim(9, {"--no-pacing", "--turnaround", "0", "--silence", frames});
    const CliRun failed = Cli({"test", "9", "--timeout", "0.2"});
    EXPECT_EQ(failed.Code, 1);
    EXPECT_TRUE(Has(failed.Err, "COM9: too many errors at the 't' frame of test round 0 (21 errors in a row, the "
                                "last a time-out)"))
        << failed.Err;
}

// At the line's real rate an answer that breaks off and comes whole later, or never comes, at
// the 'g' frame, a block or the last block: the upload stays in step with the device, and the
// simulator's half-duplex line sees no frame sent while it answers. A frame whose answer never
// comes is not sent again, as the device may have acted on it: the upload fails.
void CliEndToEnd::UploadStaysInStepDespiteAFaultAt(int frame)
{
    const std::string image = Image(300);  // frames 1 to 12 test the line, 13 is 'g', 14 to 16 the blocks
    for (const std::string fault : {"--cut-reply", "--silence"}) {
        sims.clear();
        StartSim(9, {"--turnaround", "3", fault, std::to_string(frame)});
        // --force: a machine busy enough to hold up a line test reply past the time-out is not what
        // this is about; the upload staying in step is.
        const CliRun run = Cli({"upload", "9", image, "--json", "--force"});
        const std::string name = fault + " " + std::to_string(frame);
        const bool cut = fault == "--cut-reply";
        EXPECT_EQ(run.Code, cut ? 0 : 1) << name << "\n" << run.Out << run.Err << SimLog(9);
        EXPECT_EQ(FigureOf(run.Out, "blocks"), 3) << name << ": " << run.Out;
        EXPECT_GE(FigureOf(run.Out, "timeouts"), 1) << name << ": " << run.Out;
        EXPECT_EQ(FramesLogged(SimLog(9), frame == 13 ? "g" : "n"), frame == 13 || cut ? (frame == 13 ? 1 : 3) : 3 - (16 - frame))
            << name << ": never sent again";
        if (cut) {
            EXPECT_EQ(FigureOf(run.Out, "blocks_confirmed"), 3) << name << ": " << run.Out;
            EXPECT_EQ(SavedImage(9), images[300]) << name;
        }
        const std::string log = SimLog(9);
        EXPECT_TRUE(Has(log, fault == "--cut-reply" ? "breaks off after" : "a start byte, then silence")) << name;
        EXPECT_FALSE(Has(log, "collision")) << name << "\n" << log;
    }
}

TEST_F(CliEndToEnd, UploadStaysInStepDespiteALateOrMissingAnswerToG) { UploadStaysInStepDespiteAFaultAt(13); }

TEST_F(CliEndToEnd, UploadStaysInStepDespiteALateOrMissingAnswerToABlock) { UploadStaysInStepDespiteAFaultAt(15); }

TEST_F(CliEndToEnd, UploadStaysInStepDespiteALateOrMissingAnswerToTheLastBlock)
{
    UploadStaysInStepDespiteAFaultAt(16);
}

TEST_F(CliEndToEnd, ARefusalMidUploadEndsItWithCodeOneAndTheDevicesWords)
{
    StartSim(9, {"--no-pacing", "--turnaround", "0", "--refuse", "16"});  // block 2
    const CliRun run = Cli({"upload", "9", Image(1000), "--quiet"});  // the failure alone on standard error
    EXPECT_EQ(run.Code, 1) << run.Out << run.Err;
    EXPECT_EQ(run.Err, "COM9: the device refused the 'n' frame of block 2, with 2 of 8 blocks confirmed: \"Frame 16 "
                       "refused\"\n");
    EXPECT_EQ(FramesLogged(SimLog(9), "n"), 3) << "nothing after the refused block";
    EXPECT_EQ(FramesLogged(SimLog(9), "q"), 0);
}

// A device that never leaves the line quiet is waited for only so long; info, which sends
// nothing, needs only the announcement.
TEST_F(CliEndToEnd, ADeviceThatKeepsTalkingEndsTheCommandWithinItsBound)
{
    struct Case {
        std::vector<std::string> Sim;
        std::vector<std::string> Args;
        int Code;
        std::string Err;
    };
    const Case cases[] = {
        {{"--chatter", "100"}, {"info", "9"}, 0, ""},
        {{"--chatter", "100"},
         {"settings", "9", "--interval", "4"},
         1,
         "COM9: the device keeps sending after its announcement, so no command can go: check the line and the "
         "sensor\n"},
        {{"--chatter", "100", "--chatter-from", "1"},
         {"test", "9", "--quiet"},
         1,
         "COM9: the device keeps sending but never answers 'T' to the 't' frame of test round 0, in round 1 of 12 "
         "of the line test: check the line and the sensor\n"},
    };
    for (const auto& c : cases) {
        sims.clear();
        StartSim(9, c.Sim);
        const CliRun run = Cli(c.Args);
        EXPECT_EQ(run.Code, c.Code) << c.Args[0] << "\n" << run.Out << run.Err;
        EXPECT_EQ(run.Err, c.Err) << c.Args[0];
        EXPECT_FALSE(Has(SimLog(9), "collision")) << c.Args[0];
    }
}

// An answer is taken only with a checksum that fits: a wrong one is an error, and the frame goes
// again. (How a time-out shorter than a reply is held while the reply comes is shown in simulated
// time, in HostSessionTest: against a process it would hang on how soon the machine runs it.)
TEST_F(CliEndToEnd, AClockReplyIsTakenOnlySound)
{
    StartSim(9, {"--bad-checksum", "1", "--turnaround", "3"});
    const CliRun run = Cli({"clock", "9", "--sensor", "1", "--json"});
    EXPECT_EQ(run.Code, 0) << run.Out << run.Err;
    EXPECT_EQ(FigureOf(run.Out, "PLLM"), 8) << run.Out;
    EXPECT_EQ(FigureOf(run.Out, "bad_checksums"), 1) << run.Out;
    EXPECT_GE(FigureOf(run.Out, "timeouts"), 1) << run.Out;
    EXPECT_EQ(FramesLogged(SimLog(9), "j"), FigureOf(run.Out, "timeouts") + 1) << SimLog(9);
    EXPECT_FALSE(Has(SimLog(9), "collision")) << SimLog(9);
}

// objcopy makes the record file of a known binary as a build would, where flash begins; the
// simulator saves what came exactly as that binary.
void CliEndToEnd::ARecordFileIsSavedAsItsBinary(const std::string& objcopyOptions, const std::string& format)
{
    StartSim(9);
    const std::string binary = Image(3000);
    const std::string records = (work.Path / "image.records").string();
    ASSERT_EQ(std::system(("objcopy -I binary " + objcopyOptions + " --change-addresses 0x08000000 '" + binary +
                           "' '" + records + "'")
                              .c_str()),
              0);
    const CliRun run = Cli({"upload", "9", records});
    EXPECT_EQ(run.Code, 0) << run.Out << run.Err;
    EXPECT_TRUE(Has(run.Out, "COM9: upload done: 24 blocks in ")) << run.Out;
    EXPECT_EQ(SavedImage(9), images[3000]) << format;
}

TEST_F(CliEndToEnd, AnIntelHexFileMadeByObjcopyIsSavedAsItsBinary) { ARecordFileIsSavedAsItsBinary("-O ihex", "ihex"); }

TEST_F(CliEndToEnd, AnSRecordFileMadeByObjcopyIsSavedAsItsBinary) { ARecordFileIsSavedAsItsBinary("-O srec", "srec"); }

// upload --run starts the application once the image is in; --quiet leaves the results alone;
// --trace has every frame both ways, the 'x' last.
TEST_F(CliEndToEnd, AnUploadWithRunStartsTheApplicationAndTheTraceHasEveryFrame)
{
    StartSim(9);
    const std::string trace = (work.Path / "line.trace").string();
    const CliRun run = Cli({"upload", "9", Image(1000), "--run", "--quiet", "--trace", trace});
    EXPECT_EQ(run.Code, 0) << run.Out << run.Err;
    EXPECT_TRUE(std::regex_match(run.Out, std::regex("COM9: upload done: 8 blocks in [0-9.]+ s\n1 of 1 done\n")))
        << run.Out;
    EXPECT_EQ(run.Err, "");
    EXPECT_EQ(SavedImage(9), images[1000]);
    EXPECT_EQ(FramesLogged(SimLog(9), "x"), 1) << SimLog(9);

    // 12 test frames, 'g', 8 blocks, 'q' and 'x'; more only if one went again.
    std::istringstream lines(FileText(trace));
    std::vector<std::string> written;
    int gone = 0, read = 0;
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_search(line, std::regex("^[0-9]+\\.[0-9]{6} COM9 > 140( [0-9A-F]{2}){140}$")))
            written.push_back(line);
        gone += std::regex_match(line, std::regex("[0-9]+\\.[0-9]{6} COM9 gone")) ? 1 : 0;
        read += std::regex_search(line, std::regex("^[0-9]+\\.[0-9]{6} COM9 < [0-9]+( [0-9A-F]{2})+$")) ? 1 : 0;
    }
    EXPECT_GE(written.size(), 23u);
    EXPECT_EQ(gone, static_cast<int>(written.size()));
    EXPECT_GE(read, 23);
    ASSERT_FALSE(written.empty());
    EXPECT_TRUE(std::regex_search(written.back(), std::regex("> 140 [0-9A-F]{2} 78 "))) << written.back();
}

// A retransmission request now and then costs a frame each, never the upload.
TEST_F(CliEndToEnd, AnUploadAtTheLineRateGetsPastAnRToEveryTwentyFifthFrame)
{
    StartSim(9, {"--turnaround", "3", "--nak-every", "25"});
    const CliRun run = Cli({"upload", "9", Image(8192), "--json"});
    EXPECT_EQ(run.Code, 0) << run.Out << run.Err;
    EXPECT_EQ(FigureOf(run.Out, "blocks"), 64) << run.Out;
    EXPECT_EQ(FigureOf(run.Out, "blocks_confirmed"), 64) << run.Out;
    EXPECT_EQ(FigureOf(run.Out, "resends"), 3) << run.Out;
    EXPECT_EQ(SavedImage(9), images[8192]);
    EXPECT_FALSE(Has(SimLog(9), "collision"));
}

TEST_F(CliEndToEnd, NoiseOnTheLineIsReadPast)
{
    StartSim(9, {"--no-pacing", "--turnaround", "0", "--noise", "20"});
    const CliRun run = Cli({"upload", "9", Image(3000)});
    EXPECT_EQ(run.Code, 0) << run.Out << run.Err;
    EXPECT_EQ(SavedImage(9), images[3000]);
}

TEST_F(CliEndToEnd, ADeviceLostMidUploadEndsItsSessionWithTheBlockReached)
{
    SimProcess& sim = StartSim(9, {"--no-pacing", "--turnaround", "20"});
    auto cli = Start({"upload", "9", Image(8192)});
    ASSERT_TRUE(cli->WaitForError("COM9: upload 20%")) << cli->Out() << cli->Err();
    sim.Stop();
    EXPECT_EQ(cli->Wait(), 3);
    EXPECT_TRUE(Has(cli->Err(), "COM9: the port was lost, with ")) << cli->Err();
    EXPECT_TRUE(Has(cli->Err(), " of 64 blocks confirmed: ")) << cli->Err();
    EXPECT_TRUE(Has(cli->Err(), ": is the adapter plugged in, and the sensor connected and powered?\n"))
        << cli->Err();
}

TEST_F(CliEndToEnd, CtrlCClosesEveryPortAndSaysWhereEachUploadStopped) { UploadsEndedBy(SIGINT, 130); }

TEST_F(CliEndToEnd, AnUploadRunsOnFourSimulatorsAtOnce)
{
    for (int com = 5; com <= 8; ++com)
        StartSim(com, {"--turnaround", "3"});  // paced at 4800 baud, as a real line
    // The simulators pace the line by when they read it: on a machine busy with other tests that
    // can be late by more than the default second, which a real line never is.
    const std::string record = (work.Path / "record.jsonl").string();
    const CliRun run =
        Cli({"upload", "5,COM6,7,8", Image(2048), "--timeout", "5", "--json", "--record", record});
    EXPECT_EQ(run.Code, 0) << run.Out << run.Err;
    const std::vector<Json> objects = Objects(run.Out);
    EXPECT_EQ(objects.size(), 4u) << run.Out;
    for (int com = 5; com <= 8; ++com) {
        // Each device with the simulator's announcement (its ID), its link's device, the image's facts.
        const auto object = std::find_if(objects.begin(), objects.end(), [&](const Json& o) {
            return o.value("port", "") == "COM" + std::to_string(com);
        });
        ASSERT_NE(object, objects.end()) << run.Out;
        EXPECT_TRUE(StartsWith(object->at("device_path"), "/dev/pts/")) << *object;
        EXPECT_EQ(object->at("operation"), "upload") << *object;
        EXPECT_TRUE(StartsWith(object->at("announcement"), "TORVEL bootloader 1.3, ID ")) << *object;
        const Json& facts = object->at("image");
        EXPECT_TRUE(Within({{"file", (work.Path / "image2048.bin").string()}, {"size", 2048}, {"format", "binary"}}, facts))
            << *object;
        EXPECT_EQ(facts.value("sha256", "").size(), 64u) << *object;
        EXPECT_TRUE(Within({{"result", "done"}, {"exit", 0}, {"blocks", 16}}, *object)) << *object;
        EXPECT_EQ(SavedImage(com), images[2048]) << com;
    }
    // The record holds what --json printed, line for line, and before each its started line.
    EXPECT_EQ(EndLines(FileText(record)), run.Out);
    EXPECT_EQ(Occurrences(FileText(record), "\"result\":\"started\",\"exit\":null,"), 4) << FileText(record);

    // With a port that isn't there the others still run; the worst code is the result.
    const CliRun partly = Cli({"info", "5,6,30"});
    EXPECT_EQ(partly.Code, 3);
    EXPECT_TRUE(Has(partly.Out, "COM5: info done\n")) << partly.Out;
    EXPECT_TRUE(Has(partly.Out, "COM6: info done\n")) << partly.Out;
    EXPECT_TRUE(Has(partly.Err, "COM30: no such port")) << partly.Err;

    // Each device its own ID, counted up port by port.
    const CliRun ids = Cli({"id", "5,6,7,8", "--from", "0100", "--yes", "--json"});
    EXPECT_EQ(ids.Code, 4) << ids.Out << ids.Err;  // sent: the device confirms no ID
    const std::vector<Json> told = Objects(ids.Out);
    for (const Json& object : told) {  // each line the ID its port was given
        const std::string port = object.value("port", "");
        ASSERT_EQ(port.size(), 4u) << object;
        EXPECT_EQ(object.at("id"), "010" + std::to_string(port[3] - '5')) << object;
    }
    EXPECT_EQ(told.size(), 4u) << ids.Out;
    const CliRun shown = Cli({"info", "5,6,7,8"});
    for (int com = 5; com <= 8; ++com)
        EXPECT_TRUE(Has(shown.Out, "COM" + std::to_string(com) + ": TORVEL bootloader 1.3, ID 010" +
                                      std::to_string(com - 5) + ", simulated\n"))
            << shown.Out;
}

TEST_F(CliEndToEnd, PortsListsTheLinkedSimulatorsInTheOrderOfTheirNumbers)
{
    StartSim(9);
    StartSim(5);
    const CliRun run = Cli({"ports"});
    EXPECT_EQ(run.Code, 0) << run.Err;
    const auto com5 = run.Out.find("COM5 Linked port (");
    const auto com9 = run.Out.find("COM9 Linked port (");
    ASSERT_NE(com5, std::string::npos) << run.Out;
    ASSERT_NE(com9, std::string::npos) << run.Out;
    EXPECT_LT(com5, com9);
    const std::vector<Json> listed = Objects(Cli({"ports", "--json"}).Out);
    const auto com5Listed =
        std::find_if(listed.begin(), listed.end(), [](const Json& o) { return o.value("port", "") == "COM5"; });
    ASSERT_NE(com5Listed, listed.end());
    EXPECT_TRUE(StartsWith(com5Listed->at("friendly_name"), "Linked port (")) << *com5Listed;
}

// A station on four ports, three sensors each taken away and put back by the simulators, at the
// line's pace: a record line per device with its own ID, each image saved whole, the counts on the
// board; Ctrl-C while a fourth sensor is served leaves that device's line.
TEST_F(CliEndToEnd, AStationServesSensorAfterSensorOnFourPorts)
{
    const std::vector<int> coms{5, 6, 7, 8};
    const auto savedAs = [&](int com, const std::string& id) {
        return work.Path / ("station" + std::to_string(com) + "-" + id + ".bin");
    };
    for (int com : coms)
        StartSim(com, {"--turnaround", "3", "--save-image", savedAs(com, "{id}").string()});
    const std::string image = Image(1000);
    const std::string record = (work.Path / "station.jsonl").string();
    // A busy machine may read the line late, as in the other runs on four simulators.
    auto station = Start({"station", "5,6,7,8", image, "--record", record, "--timeout", "5"});

    std::map<int, int> putBack, emptyPulses;
    for (int com : coms)
        emptyPulses[com] = -1;
    const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    const auto allServed = [&] {
        return std::all_of(coms.begin(), coms.end(), [&](int com) { return LinesOf(record, com) == 3; });
    };
    while (!allServed() && std::chrono::steady_clock::now() < bound) {
        for (int com : coms)
            if (putBack[com] < 2 && ServeNext(com, putBack[com] + 1, emptyPulses, record))
                ++putBack[com];
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(allServed()) << FileText(record) << station->Out() << station->Err();

    const std::vector<Json> lines = Objects(EndLines(FileText(record)));
    EXPECT_EQ(lines.size(), 12u) << FileText(record);
    // Each port's sensors in the order they came, each with its own ID; the line time of each
    // against its upload's time on the wire, the figure the benchmark reports.
    std::map<std::string, std::vector<std::string>> ids;
    double lineTime = 0, wireTime = 0;
    for (const Json& line : lines) {
        EXPECT_TRUE(Within({{"result", "done"}, {"exit", 0}}, line)) << line;
        EXPECT_TRUE(StartsWith(line.at("device_path"), "/dev/pts/")) << line;
        const std::string announcement = line.value("announcement", "");
        const auto id = announcement.find(", ID ");
        ASSERT_NE(id, std::string::npos) << line;
        ids[line.value("port", "")].push_back(announcement.substr(id + 5, 4));
        lineTime += line.value("wall_s", 0.0);
        wireTime += line.value("wire_s", 0.0);
    }
    for (int com : coms) {
        EXPECT_EQ(ids["COM" + std::to_string(com)], (std::vector<std::string>{"0042", "0043", "0044"})) << com;
        for (const std::string id : {"0042", "0043", "0044"}) {
            const std::string saved = FileText(savedAs(com, id));
            EXPECT_EQ(std::vector<std::uint8_t>(saved.begin(), saved.end()), images[1000]) << com << " " << id;
        }
    }
    std::printf("station: %.2f s on the line per sensor against %.2f s on the wire for its line test and upload\n",
                lineTime / 12, wireTime / 12);

    // A fourth sensor on COM5, cut short by Ctrl-C while it uploads.
    emptyPulses[5] = -1;
    while (!ServeNext(5, 3, emptyPulses, record) && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto uploads = [&] { return Occurrences(station->Out(), "COM5: uploading 0%"); };
    while (uploads() < 4 && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    station->Signal(SIGINT);
    EXPECT_EQ(station->Wait(), 130);
    const std::vector<Json> all = Objects(EndLines(FileText(record)));
    ASSERT_EQ(all.size(), 13u) << FileText(record);
    const Json& last = all.back();
    EXPECT_TRUE(Within({{"port", "COM5"}, {"result", "interrupted"}, {"exit", 130}}, last)) << last;
    EXPECT_TRUE(Has(last.value("announcement", ""), "ID 0045")) << last;
    EXPECT_TRUE(Has(station->Out(), "COM5: 3 good, 1 failed\nCOM6: 3 good, 0 failed\nCOM7: 3 good, 0 failed\n"
                                    "COM8: 3 good, 0 failed\n12 good, 1 failed\n"))
        << station->Out();
}

// --id-from on a station of four ports, three sensors each: twelve IDs, each written to its sensor
// before its upload (its announcement then shows it, and it saves the image under it) and kept in
// its record line. Stopped and started again on the same record, the station goes on from the
// next ID: the sensors left on the line are served first, as a new run finds them.
TEST_F(CliEndToEnd, AStationGivesEachSensorTheNextIdAndGoesOnAfterARestart)
{
    const std::vector<int> coms{5, 6, 7, 8};
    const auto savedAs = [&](int com, const std::string& id) {
        return work.Path / ("ids" + std::to_string(com) + "-" + id + ".bin");
    };
    for (int com : coms)
        StartSim(com, {"--no-pacing", "--turnaround", "0", "--save-image", savedAs(com, "{id}").string()});
    const std::string image = Image(1000);
    const std::string record = (work.Path / "ids.jsonl").string();
    const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    // Serves `each` sensors on every port, then stops the station.
    const auto serve = [&](long each) {
        auto station = Start({"station", "5,6,7,8", image, "--record", record, "--id-from", "0100"});
        std::map<int, int> emptyPulses;
        std::map<int, long> putBack;
        for (int com : coms) {
            emptyPulses[com] = -1;
            putBack[com] = LinesOf(record, com) + 1;  // the sensor on the line now
        }
        const auto allServed = [&] {
            return std::all_of(coms.begin(), coms.end(), [&](int com) { return LinesOf(record, com) == each; });
        };
        while (!allServed() && std::chrono::steady_clock::now() < bound) {
            for (int com : coms)
                if (putBack[com] < each && ServeNext(com, putBack[com], emptyPulses, record))
                    ++putBack[com];
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(allServed()) << FileText(record) << station->Out() << station->Err();
        station->Signal(SIGINT);
        EXPECT_EQ(station->Wait(), 130) << station->Err();
    };
    const auto idsGiven = [&] {
        std::vector<std::string> ids;
        for (const Json& line : Objects(EndLines(FileText(record)))) {
            EXPECT_TRUE(Within({{"operation", "upload"}, {"result", "done"}}, line)) << line;
            const std::string id = line.value("id", "");
            ids.push_back(id);
            EXPECT_TRUE(Has(line.value("announcement", ""), ", ID " + id + ",")) << line;
            const std::string saved = FileText(savedAs(std::stoi(line.value("port", "COM0").substr(3)), id));
            EXPECT_EQ(std::vector<std::uint8_t>(saved.begin(), saved.end()), images[1000]) << line;
        }
        return ids;
    };
    serve(3);
    std::vector<std::string> ids = idsGiven();
    std::sort(ids.begin(), ids.end());
    std::vector<std::string> expected;
    for (int id = 100; id < 112; ++id)
        expected.push_back("0" + std::to_string(id));
    EXPECT_EQ(ids, expected);

    serve(4);
    ids = idsGiven();
    ASSERT_EQ(ids.size(), 16u) << FileText(record);
    std::sort(ids.begin() + 12, ids.end());
    EXPECT_EQ(std::vector<std::string>(ids.begin() + 12, ids.end()),
              (std::vector<std::string>{"0112", "0113", "0114", "0115"}));
}

// A dry run of a HEX, an S-record and a raw file tells what the upload then flashes: the image's
// SHA-256 printed is that of the image the simulator saves, and the base is where objcopy put it.
TEST_F(CliEndToEnd, ADryRunTellsTheImageTheUploadThenFlashes)
{
    StartSim(9);
    const std::string binary = Image(3072);  // whole blocks: saved as it is
    const std::string hex = (work.Path / "image.hex").string();
    const std::string srec = (work.Path / "image.s37").string();
    ASSERT_EQ(std::system(("objcopy -I binary -O ihex --change-addresses 0x08000000 '" + binary + "' '" + hex + "'").c_str()), 0);
    ASSERT_EQ(std::system(("objcopy -I binary -O srec --change-addresses 0x08004000 '" + binary + "' '" + srec + "'").c_str()), 0);
    struct Case {
        std::string File;
        std::string Format;
        Json Base;
    };
    const Case cases[] = {{hex, "ihex", "0x08000000"}, {srec, "srec", "0x08004000"}, {binary, "binary", nullptr}};
    for (const Case& c : cases) {
        const CliRun dry = Cli({"image", c.File, "--json"});
        ASSERT_EQ(dry.Code, 0) << dry.Err;
        const Json facts = Json::parse(dry.Out);
        EXPECT_TRUE(Within({{"file", c.File}, {"format", c.Format}, {"base", c.Base}, {"size", 3072}, {"blocks", 24}}, facts))
            << facts;
        const std::string file = FileText(c.File);
        EXPECT_EQ(facts.at("file_sha256"), nivex::Sha256Hex(std::vector<std::uint8_t>(file.begin(), file.end()))) << facts;
        std::filesystem::remove(Saved(9));
        const CliRun run = Cli({"upload", "9", c.File, "--expect-sha256", facts.value("sha256", ""), "--json"});
        ASSERT_EQ(run.Code, 0) << run.Out << run.Err;
        EXPECT_EQ(nivex::Sha256Hex(SavedImage(9)), facts.at("sha256")) << c.Format;
        // Its time on the line is what the upload, every frame answered at once, took there.
        EXPECT_NEAR(Objects(run.Out).at(0).value("wire_s", 0.0), facts.value("wire_s", 0.0), 0.01) << run.Out;
    }
}

// With --json the station tells each change as an event line, the device's record in the line of
// its end; a port that isn't there is told once, and tried again at every pulse; --trace is kept.
TEST_F(CliEndToEnd, AStationWithJsonTellsEachChange)
{
    StartSim(5, {"--no-pacing", "--turnaround", "0"});
    const std::string trace = (work.Path / "station.trace").string();
    auto station = Start({"station", "5,30", Image(300), "--json", "--trace", trace});
    ASSERT_TRUE(station->WaitForOutput("\"state\":\"done\"")) << station->Out() << station->Err();
    // Still there at the next pulse: nothing more to tell until it goes.
    const int openings = Occurrences(SimLog(5), "port opened: reset");
    for (int i = 0; i < 1000 && Occurrences(SimLog(5), "port opened: reset") == openings; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(Occurrences(SimLog(5), "port opened: reset"), openings) << SimLog(5);
    station->Signal(SIGTERM);
    EXPECT_EQ(station->Wait(), 143);
    const std::vector<Json> lines = Objects(station->Out());
    std::vector<std::string> events;
    for (const Json& line : lines) {
        events.push_back(line.value("state", ""));
        EXPECT_EQ(line.begin().key(), "time") << line;
    }
    EXPECT_EQ(std::count(events.begin(), events.end(), "no port"), 1) << station->Out();
    EXPECT_EQ(std::count(events.begin(), events.end(), "testing"), 1) << station->Out();
    EXPECT_EQ(std::count(events.begin(), events.end(), "done"), 1) << station->Out();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2], "done") << station->Out();
    EXPECT_EQ(events.back(), "stopped") << station->Out();
    const auto noPort = std::find_if(lines.begin(), lines.end(), [](const Json& line) {
        return line.value("state", "") == "no port";
    });
    ASSERT_NE(noPort, lines.end());
    EXPECT_TRUE(Within({{"port", "COM30"}, {"percent", 0}}, *noPort)) << *noPort;
    EXPECT_TRUE(StartsWith(noPort->at("reason"), "no such port")) << *noPort;
    const auto done = std::find_if(lines.begin(), lines.end(), [](const Json& line) {
        return line.value("state", "") == "done";
    });
    ASSERT_NE(done, lines.end());
    EXPECT_TRUE(Within({{"port", "COM5"}, {"good", 1}, {"failed", 0}}, *done)) << *done;
    // The device's record, whole, as the record file would have it.
    ASSERT_TRUE(done->contains("record")) << *done;
    EXPECT_EQ(done->at("record").begin().key(), "time") << *done;
    EXPECT_TRUE(Within({{"port", "COM5"}, {"result", "done"}, {"exit", 0}}, done->at("record"))) << *done;
    EXPECT_EQ(SavedImage(5), images[300]);
    // The station keeps the trace that it is given.
    EXPECT_TRUE(Has(FileText(trace), " COM5 > ")) << FileText(trace);
    EXPECT_TRUE(Has(FileText(trace), " COM5 < ")) << FileText(trace);
}

// Two uploads ended by a signal: every port closed, each upload telling where it stopped, on
// standard error at once and in the summary, and the code of the signal.
void CliEndToEnd::UploadsEndedBy(int signal, int code)
{
    StartSim(5, {"--no-pacing", "--turnaround", "20"});
    StartSim(6, {"--no-pacing", "--turnaround", "20"});
    const std::string record = (work.Path / "record.jsonl").string();
    auto cli = Start({"--record", record, "upload", "5,6", Image(8192)});
    ASSERT_TRUE(cli->WaitForError("COM6: upload 10%")) << cli->Out() << cli->Err();
    cli->Signal(signal);
    EXPECT_EQ(cli->Wait(), code);
    // Each device cut short has its line, and before it the line of its start.
    const std::vector<Json> lines = Objects(EndLines(FileText(record)));
    ASSERT_EQ(lines.size(), 2u) << FileText(record);
    EXPECT_EQ(Objects(FileText(record)).size(), 4u) << FileText(record);
    std::set<std::string> ports;
    for (const Json& line : lines) {
        ports.insert(line.value("port", ""));
        EXPECT_TRUE(Within({{"result", "interrupted"}, {"exit", code}}, line)) << line;
    }
    EXPECT_EQ(ports, (std::set<std::string>{"COM5", "COM6"}));
    for (const std::string port : {"COM5", "COM6"}) {
        EXPECT_TRUE(Has(cli->Err(), port + ": interrupted, with ")) << cli->Err();
        EXPECT_TRUE(Has(cli->Out(), port + ": upload interrupted: ")) << cli->Out();
    }
    EXPECT_TRUE(Has(cli->Out(), "\n0 of 2 done\n")) << cli->Out();
    // The ports were closed: the simulators saw it.
    for (int com : {5, 6})
        EXPECT_TRUE(SimLogs(com, "port closed")) << SimLog(com);
}

// SIGTERM ends as Ctrl-C does, with the code of its own signal.
TEST_F(CliEndToEnd, SigtermClosesEveryPortAndEndsWithCode143) { UploadsEndedBy(SIGTERM, 143); }

// The terminal closed, and SIGQUIT: the same, each with its own code.
TEST_F(CliEndToEnd, SighupClosesEveryPortAndEndsWithCode129) { UploadsEndedBy(SIGHUP, 129); }

TEST_F(CliEndToEnd, SigquitClosesEveryPortAndEndsWithCode131) { UploadsEndedBy(SIGQUIT, 131); }

// Standard output on a pipe: the test holds its reading end, so the program's stdout is
// "/dev/fd/N" of the writing end, which the child opens before the test lets go of it.
class PipedOutput {
public:
    PipedOutput() { ok_ = pipe2(fds_, O_CLOEXEC | O_NONBLOCK) == 0; }
    ~PipedOutput()
    {
        CloseWriter();
        CloseReader();
    }
    PipedOutput(const PipedOutput&) = delete;
    PipedOutput& operator=(const PipedOutput&) = delete;

    bool Ok() const { return ok_; }
    std::string WriterPath() const { return "/dev/fd/" + std::to_string(fds_[1]); }
    // Fills the pipe: the next write into it waits for a reader.
    void Fill() const
    {
        const std::string bytes(4096, '#');
        while (write(fds_[1], bytes.data(), bytes.size()) > 0) {
        }
    }
    void CloseWriter() { Close(fds_[1]); }
    void CloseReader() { Close(fds_[0]); }
    // Everything until every writer has closed it.
    std::string ReadToEnd()
    {
        fcntl(fds_[0], F_SETFL, 0);
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = read(fds_[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }

private:
    static void Close(int& fd)
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    int fds_[2] = {-1, -1};
    bool ok_ = false;
};

// A reader that has gone (`| head`) ends no upload: the program writes no more to it, runs the
// upload to its end and tells the result on standard error and by its code.
TEST_F(CliEndToEnd, AClosedStandardOutputEndsNoUpload)
{
    StartSim(9);
    PipedOutput pipe;
    ASSERT_TRUE(pipe.Ok());
    CliProcess cli(NIVEX_CLI_PATH, {"upload", "9", Image(3000)}, runtime.Path, work.Path, pipe.WriterPath());
    pipe.CloseWriter();
    pipe.CloseReader();
    EXPECT_EQ(cli.Wait(), 0) << cli.Err();
    EXPECT_EQ(SavedImage(9), images[3000]);
    EXPECT_TRUE(Has(cli.Err(), "nivex-cli: standard output is closed: the results follow here\n")) << cli.Err();
    EXPECT_TRUE(Has(cli.Err(), "COM9: upload done: 24 blocks in ")) << cli.Err();
}

// A reader that stops reading (Ctrl-S, a full pipe) costs the ports nothing: the upload runs to
// its end while not a byte is read, and the results wait for the reader.
TEST_F(CliEndToEnd, AStalledStandardOutputHoldsUpNoPort)
{
    StartSim(9);
    PipedOutput pipe;
    ASSERT_TRUE(pipe.Ok());
    pipe.Fill();
    CliProcess cli(NIVEX_CLI_PATH, {"upload", "9", Image(3000)}, runtime.Path, work.Path, pipe.WriterPath());
    pipe.CloseWriter();
    bool saved = false;
    for (int i = 0; i < 6000 && !(saved = SavedImage(9) == images[3000]); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(saved) << "the upload did not end while the output was not read\n" << SimLog(9);
    const std::string out = pipe.ReadToEnd();
    EXPECT_EQ(cli.Wait(), 0) << cli.Err();
    EXPECT_TRUE(Has(out, "COM9: upload done: 24 blocks in ")) << out;
    EXPECT_TRUE(Has(out, "\n1 of 1 done\n")) << out;
}

// Names from the environment and the command line reach a terminal without the controls they
// hold (C0, DEL, C1), in both programs: nivex-cli's note on the link directory that
// XDG_RUNTIME_DIR names, and torvel-sim's paths.
TEST(CliEndToEndNames, NamesFromOutsideReachTheTerminalWithoutTheirControls)
{
    TempDir top;
    const std::string hostile = "run\x1b]0;owned\x07\xc2\x9b\x7f";
    const std::string shown = "run?]0;owned???";
    const std::filesystem::path runtime = top.Path / hostile;
    std::filesystem::create_directories(runtime / "nivex-tool" / "ports");
    std::filesystem::permissions(runtime / "nivex-tool" / "ports", std::filesystem::perms::all);
    CliProcess cli(NIVEX_CLI_PATH, {"info", "7"}, runtime, top.Path);
    cli.Wait();
    const std::string dir = top.Path.string() + "/" + shown + "/nivex-tool/ports";
    EXPECT_TRUE(Has(cli.Err(), "Port links in " + dir + " are not used: others can write to " + dir + ".\n"))
        << cli.Err();

    const std::string image = (top.Path / hostile / "none" / "saved.bin").string();
    const std::filesystem::path out = top.Path / "sim.out", err = top.Path / "sim.err";
    const pid_t sim = SpawnProgram({TORVEL_SIM_PATH, "--save-image", image}, {}, out, err);
    ASSERT_GT(sim, 0);
    int status = 0;
    ASSERT_EQ(waitpid(sim, &status, 0), sim);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    std::ifstream in(err, std::ios::binary);
    const std::string told{std::istreambuf_iterator<char>(in), {}};
    const std::string folder = top.Path.string() + "/" + shown + "/none";
    EXPECT_EQ(told, "torvel-sim: --save-image: no directory " + folder + " to write '" + folder + "/saved.bin' into\n");
}
