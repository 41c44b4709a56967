// What nivex-cli prints, through the writer that never holds up the ports: the end summary, the
// progress block on a terminal, a reader that stalls, a reader that is gone.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <regex>
#include <sstream>

#include "harness/TempDir.h"
#include "tests/support/FileText.h"
#include "cli/Console.h"
#include "cli/Json.h"
#include "cli/LineTrace.h"
#include "cli/Output.h"
#include "cli/WriterThread.h"

using namespace nivex;

namespace {

const volatile std::sig_atomic_t NoStop = 0;

Report Upload(Outcome outcome, int confirmed, std::string message = {})
{
    Report report;
    report.Result = outcome;
    report.Message = std::move(message);
    report.Figures = {{"wall_s", 34.41}, {"blocks", 64}, {"blocks_confirmed", confirmed}};
    return report;
}

// A port's end as the runner tells it, at a fixed time on a fixed host.
RecordEntry Ended(const std::string& label, Operation operation, Report report, int exit)
{
    RecordEntry entry;
    entry.Time = "2026-12-13T11:30:05.042Z";
    entry.Host = "bench-1";
    entry.Port = {label, "", ""};
    entry.What = operation;
    entry.Result = std::move(report);
    entry.Exit = exit;
    return entry;
}


}  // namespace

// Every port in the summary, failed ones included, with where each upload stopped; the labels
// and texts as a terminal may show them; with --json one valid object per port and nothing else.
TEST(CliOutput, TheEndSummaryHasEveryPortAndHowManyWereDone)
{
    const std::vector<std::string> labels{"COM5", "/dev/tty\x1b[31m\xff", "COM7", "COM8"};
    const auto run = [&](bool json) {
        std::ostringstream out, err;
        {
            Output output(StreamsOf(out, err));
            Console console(output, json, false, labels);
            console.Line(1, "Block 12 out of order\x07");
            console.Finished(0, Ended(labels[0], Operation::Upload, Upload(Outcome::Done, 64), 0));
            console.Finished(1, Ended(labels[1], Operation::Upload,
                             Upload(Outcome::Refused, 12,
                                    "the device ended the session (reply 'X') before the upload was done\x1b[2J"),
                             1));
            console.Finished(2, Ended(labels[2], Operation::Upload, Upload(Outcome::Interrupted, 0, "interrupted"), 143));
            Report notOpened;  // no session, no blocks
            notOpened.Result = Outcome::NotOpened;
            notOpened.Message = "no such port";
            console.Finished(3, Ended(labels[3], Operation::Upload, notOpened, 3));
            console.Summary();
            output.Drain(NoStop);
        }
        return std::pair{out.str(), err.str()};
    };

    const auto [text, textErr] = run(false);
    EXPECT_EQ(text,
              "/dev/tty?[31m?: Block 12 out of order?\n"
              "COM5: upload done: 64 blocks in 34.4 s\n"
              "COM5: upload done: 64 blocks in 34.4 s\n"
              "/dev/tty?[31m?: upload refused: 12 of 64 blocks confirmed\n"
              "COM7: upload interrupted: 0 of 64 blocks confirmed\n"
              "COM8: upload not opened: no such port\n"
              "1 of 4 done\n");
    EXPECT_EQ(textErr,
              "/dev/tty?[31m?: the device ended the session (reply 'X') before the upload was done?[2J\n"
              "COM7: interrupted\n"
              "COM8: no such port\n");

    const auto [json, jsonErr] = run(true);
    EXPECT_EQ(jsonErr, "");
    std::istringstream lines(json);
    std::vector<Json> objects;
    for (std::string line; std::getline(lines, line);)
        objects.push_back(Json::parse(line));
    ASSERT_EQ(objects.size(), 4u) << json;
    // The label as given, but UTF-8.
    EXPECT_EQ(objects[1].at("port"), "/dev/tty\x1b[31m\xef\xbf\xbd") << objects[1];
    EXPECT_EQ(objects[1].at("result"), "refused") << objects[1];
    EXPECT_EQ(objects[1].at("exit"), 1) << objects[1];
    EXPECT_EQ(objects[1].at("message"), "the device ended the session (reply 'X') before the upload was done\x1b[2J")
        << objects[1];
    EXPECT_EQ(objects[2].at("result"), "interrupted") << objects[2];
    EXPECT_EQ(objects[2].at("exit"), 143) << objects[2];
    EXPECT_EQ(objects[3].at("result"), "not opened") << objects[3];
    EXPECT_EQ(objects[3].at("exit"), 3) << objects[3];
}

// The writer thread under the output and the record: a caller never waits for the writing, what
// is left while a batch is written is the next batch, in order, and the end writes what is left.
TEST(CliOutput, TheWriterThreadWritesInOrderWithoutHoldingUpItsCallers)
{
    std::vector<std::vector<int>> batches;  // the writer's own until the end
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    {
        WriterThread<std::vector<int>> writer([&](std::vector<int>& batch) {
            if (batches.empty()) {
                entered.set_value();
                released.wait();
            }
            batches.push_back(batch);
        });
        const auto post = [&](int n) { writer.Post([n](std::vector<int>& waiting) { waiting.push_back(n); }); };
        post(1);
        entered.get_future().wait();
        post(2);
        post(3);
        EXPECT_FALSE(writer.Written(std::chrono::milliseconds(1)));
        release.set_value();
        EXPECT_TRUE(writer.Written(std::chrono::minutes(1)));
        post(4);
    }
    EXPECT_EQ(batches, (std::vector<std::vector<int>>{{1}, {2, 3}, {4}}));
}

// The block climbs back over itself at each redraw: taller than the terminal it would push its top
// into the scrollback every time, so it becomes one line for all. It is drawn on standard error,
// so that standard output holds the results alone.
TEST(CliOutput, TheProgressBlockFitsTheTerminalOrBecomesOneLine)
{
    const std::vector<std::string> labels{"COM5", "COM6", "COM7", "COM8", "COM9"};
    const auto run = [&](int rows, bool json = false) {
        std::ostringstream out, err;
        {
            Output output(StreamsOf(out, err), [rows] { return TerminalSize{rows, 80}; });
            Console console(output, json, true, labels);
            for (std::size_t i = 0; i < labels.size(); ++i)
                console.Progress(i, i < 3 ? "upload" : "test", 10 * static_cast<int>(i + 1));
            output.Drain(NoStop);  // the last block is on the screen
            console.Finished(4, Ended(labels[4], Operation::Upload, Upload(Outcome::LineFailed, 0, "the line test failed"), 1));
            output.Drain(NoStop);
            console.Summary();
            output.Drain(NoStop);
        }
        return std::pair{out.str(), err.str()};
    };
    // Every climb of the cursor, from the first redraw to the summary.
    const auto climbs = [](const std::string& out) {
        std::vector<int> lines;
        const std::regex up("\x1b\\[([0-9]+)A");
        for (auto it = std::sregex_iterator(out.begin(), out.end(), up); it != std::sregex_iterator(); ++it)
            lines.push_back(std::stoi((*it)[1]));
        return lines;
    };

    const auto [tallOut, tall] = run(24);
    EXPECT_TRUE(Has(tall, "COM5: upload 10%\nCOM6: upload 20%\nCOM7: upload 30%\nCOM8: test 40%\nCOM9: test 50%\n"))
        << tall;
    EXPECT_TRUE(Has(tall, "\x1b[5A\r\x1b[J")) << tall;

    const auto [lowOut, low] = run(4);
    EXPECT_TRUE(Has(low, "5 ports: 3 in upload at 10-30%, 2 in test at 40-50%, 0 ended\n")) << low;
    EXPECT_TRUE(Has(low, "5 ports: 3 in upload at 10-30%, 1 in test at 40%, 1 ended\n")) << low;
    for (const int lines : climbs(low))
        EXPECT_LT(lines, 4) << low;
    EXPECT_EQ(lowOut, "COM9: upload line failed: 0 of 64 blocks confirmed\n0 of 5 done\n");
    EXPECT_EQ(tallOut, lowOut);

    // With --json standard output holds its lines alone, and the terminal still shows the progress.
    const auto [jsonOut, jsonErr] = run(24, true);
    EXPECT_TRUE(Has(jsonErr, "COM5: upload 10%\nCOM6: upload 20%\nCOM7: upload 30%\nCOM8: test 40%\nCOM9: test 50%\n"))
        << jsonErr;
    // COM9's end takes it off the block.
    EXPECT_TRUE(Has(jsonErr, "\x1b[5A\r\x1b[JCOM5: upload 10%\nCOM6: upload 20%\nCOM7: upload 30%\nCOM8: test 40%\n"))
        << jsonErr;
    EXPECT_EQ(std::count(jsonOut.begin(), jsonOut.end(), '\n'), 1) << jsonOut;
    EXPECT_TRUE(jsonOut.starts_with("{\"time\":") && Has(jsonOut, "\"port\":\"COM9\"")) << jsonOut;
}

// A reader that stops reading holds up the writer only: every call of the console returns, the
// redraws and then the devices' texts beyond the bound are left out, and the results wait.
TEST(CliOutput, AStalledReaderHoldsUpNothingAndTheResultsWait)
{
    std::mutex lock;
    std::condition_variable resumed;
    bool reading = false;
    std::string out, err;
    const StreamWriter stalled = [&](Stream to, const std::string& text) {
        std::unique_lock held(lock);
        resumed.wait(held, [&] { return reading; });
        (to == Stream::Out ? out : err) += text;
        return true;
    };
    constexpr int Texts = 20000;
    {
        Output output(stalled);
        Console console(output, false, false, {"COM5"});
        for (int i = 0; i < Texts; ++i) {
            console.Line(0, "Block " + std::to_string(i) + std::string(100, '.'));
            console.Progress(0, "upload", i * 100 / Texts);
        }
        console.Finished(0, Ended("COM5", Operation::Upload, Upload(Outcome::Done, 64), 0));
        console.Summary();
        {
            const std::lock_guard held(lock);
            reading = true;
        }
        resumed.notify_all();
        output.Drain(NoStop);
    }
    const auto texts = std::count(out.begin(), out.end(), '.') / 100;
    EXPECT_GT(texts, 0);
    EXPECT_LT(texts, Texts);
    EXPECT_TRUE(Has(err, " lines of the devices' texts were left out: the output was not read in time\n")) << err;
    EXPECT_TRUE(out.ends_with("COM5: upload done: 64 blocks in 34.4 s\n1 of 1 done\n"));
}

// A reader that has gone (`| head`): nothing more is written to it, and the results go to
// standard error, once told why.
TEST(CliOutput, WhenStandardOutputIsGoneTheResultsGoToStandardError)
{
    for (const bool json : {false, true}) {
        std::string err;
        int writesToGone = 0;
        const StreamWriter closedOut = [&](Stream to, const std::string& text) {
            if (to == Stream::Out) {
                ++writesToGone;
                return false;
            }
            err += text;
            return true;
        };
        Report done;
        done.Result = Outcome::Done;
        {
            Output output(closedOut);
            Console console(output, json, false, {"COM5", "COM6"});
            console.Line(0, "TORVEL bootloader 1.3");
            console.Line(1, "TORVEL bootloader 1.3");
            console.Finished(0, Ended("COM5", Operation::Info, done, 0));
            console.Finished(1, Ended("COM6", Operation::Info, done, 0));
            console.Summary();
            output.Drain(NoStop);
        }
        const std::string told = "nivex-cli: standard output is closed: the results follow here\n";
        EXPECT_EQ(writesToGone, 1) << json;
        if (json)
            EXPECT_EQ(err, told + RecordLine(Ended("COM5", Operation::Info, done, 0)) + "\n" +
                               RecordLine(Ended("COM6", Operation::Info, done, 0)) + "\n");
        else
            EXPECT_EQ(err, told + "COM5: info done\nCOM6: info done\nCOM5: info done\nCOM6: info done\n2 of 2 done\n");
    }
}

// --quiet leaves the results alone on standard output; --verbose adds each frame as it passes and
// each port's figures on standard error; progress without a terminal is plain lines there too.
TEST(CliOutput, QuietKeepsTheResultsAloneAndVerboseTellsEachFrameOnStandardError)
{
    CommandFrame frame{};
    frame.SetCode('n');
    frame.Bytes[2] = 3;  // the block number, low byte first
    const std::vector<std::uint8_t> reply(71, 0x55);
    const auto run = [&](bool quiet, bool verbose) {
        std::ostringstream out, err;
        {
            Output output(StreamsOf(out, err));
            Console console(output, false, false, {"COM5"});
            console.SetQuiet(quiet);
            console.SetVerbose(verbose);
            console.Line(0, "TORVEL bootloader 1.3");
            console.Progress(0, "upload", 40);
            console.Wire(0, Micros(1'500'000), WireEvent::Sent, frame.Bytes, 0);
            console.Wire(0, Micros(1'530'000), WireEvent::Rts, {}, 'R');
            console.Wire(0, Micros(1'650'000), WireEvent::Received, reply, 0);
            console.Finished(0, Ended("COM5", Operation::Upload, Upload(Outcome::Done, 64), 0));
            console.Summary();
            output.Drain(NoStop);
        }
        return std::pair{out.str(), err.str()};
    };
    const std::string result = "COM5: upload done: 64 blocks in 34.4 s\n1 of 1 done\n";

    const auto [plain, plainErr] = run(false, false);
    EXPECT_EQ(plain, "COM5: TORVEL bootloader 1.3\n" + result);
    EXPECT_EQ(plainErr, "COM5: upload 40%\n");

    const auto [quiet, quietErr] = run(true, false);
    EXPECT_EQ(quiet, result);
    EXPECT_EQ(quietErr, "");

    const auto [verbose, verboseErr] = run(false, true);
    EXPECT_EQ(verbose, plain);
    EXPECT_EQ(verboseErr, "COM5: upload 40%\n"
                          "COM5: 1.500 s > 'n' frame, number 3\n"
                          "COM5: 1.650 s < 71 bytes\n"
                          "COM5: wall_s 34.4100, blocks 64, blocks_confirmed 64\n");
}

// Every event a line, in the order it came, with its time and its bytes; a file that can't be
// made is told before anything runs.
TEST(CliOutput, TheTraceHasEveryByteBothWaysWithItsTime)
{
    TempDir work;
    const std::string path = (work.Path / "line.trace").string();
    {
        std::string problem;
        LineTrace trace(path, problem);
        ASSERT_EQ(problem, "");
        trace.Event("COM9", Micros(0), WireEvent::Dtr, {}, 'D');
        trace.Event("COM9", Micros(12'345'678), WireEvent::Sent, std::vector<std::uint8_t>{0x02, 0x74, 0x00}, 0);
        trace.Event("COM9", Micros(12'375'012), WireEvent::Gone, {}, 0);
        trace.Event("COM10", Micros(12'375'013), WireEvent::Rts, {}, 'R');
        trace.Event("COM9", Micros(12'391'002), WireEvent::Received, std::vector<std::uint8_t>{0xFF, 0x0A}, 0);
    }
    std::ifstream in(path);
    std::string header, rest;
    std::getline(in, header);
    rest.assign(std::istreambuf_iterator<char>(in), {});
    EXPECT_TRUE(std::regex_match(header, std::regex("# nivex-cli [0-9.]+ line trace from "
                                                    "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z: .*")))
        << header;
    EXPECT_EQ(rest, "0.000000 COM9 DTR D\n"
                    "12.345678 COM9 > 3 02 74 00\n"
                    "12.375012 COM9 gone\n"
                    "12.375013 COM10 RTS R\n"
                    "12.391002 COM9 < 2 FF 0A\n");

    const std::pair<std::string, const char*> bad[] = {
        {(work.Path / "missing" / "line.trace").string(), "--trace: its folder does not exist"},
        {work.Path.string(), "--trace: a directory, not a file"},
        {"/dev/null", "--trace: a device (a terminal, a port or a disk), not a regular file"},
    };
    for (const auto& [path, reason] : bad) {
        std::string problem;
        LineTrace trace(path, problem);
        EXPECT_EQ(problem, reason) << path;
    }
}
