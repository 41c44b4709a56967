// The record of every device: the image's hash, the line each port's end makes, the file that
// keeps the lines whole whoever else appends to it; and the adapters as the port scan finds them.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "harness/TempDir.h"
#include "tests/support/FileText.h"
#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "cli/Json.h"
#include "cli/PortScan.h"
#include "cli/Record.h"
#include "cli/PortResolve.h"
#include "cli/Runner.h"
#include "cli/StationIds.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include "tests/support/IsolatedPorts.h"
#include "tests/support/SysfsTree.h"
#endif

using namespace nivex;

namespace {



}  // namespace

// The published test vectors, with tails that need one padding block and two.
// Every field of a device's line, the device's Windows-1251 words in UTF-8; what a port without
// them lacks is null.
TEST(CliRecord, ALineHasEveryFieldOfTheDevice)
{
    RecordEntry upload;
    upload.Time = "2026-12-13T11:30:05.042Z";
    upload.Host = "bench-1";
    upload.Port = {"COM33", "/dev/ttyUSB0", "A50285BI"};
    upload.What = Operation::Upload;
    upload.Image = ImageFacts{"/bench/fw.bin", 3, "binary", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
                              std::string(64, 'f')};
    upload.Result.Result = Outcome::Done;
    upload.Result.Announcement = "TORVEL boot 1.3\n\xC4\xE0\xF2\xF7\xE8\xEA 0042";
    upload.Result.Texts = {"Upload done"};
    upload.Result.Figures = {{"blocks", 1}, {"wall_s", 1.5}, {"wire_s", 1.25}, {"resends", 2}, {"timeouts", 1}};
    upload.WallSeconds = 2.0004;
    const std::string line = RecordLine(upload);
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    // The fields in their order, the whole figures as integers.
    const Json expected{
        {"time", "2026-12-13T11:30:05.042Z"},
        {"host", "bench-1"},
        {"version", ToolVersion()},
        {"port", "COM33"},
        {"device_path", "/dev/ttyUSB0"},
        {"adapter_serial", "A50285BI"},
        {"operation", "upload"},
        {"announcement", "TORVEL boot 1.3\n\xD0\x94\xD0\xB0\xD1\x82\xD1\x87\xD0\xB8\xD0\xBA 0042"},
        {"id", nullptr},
        {"image",
         {{"file", "/bench/fw.bin"},
          {"size", 3},
          {"format", "binary"},
          {"sha256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
          {"file_sha256", std::string(64, 'f')}}},
        {"result", "done"},
        {"exit", 0},
        {"message", ""},
        {"errors", 3},
        {"blocks", 1},
        {"wall_s", 2},
        {"wire_s", 1.25},
        {"texts", Json::array({"Upload done"})},
        {"figures", {{"blocks", 1}, {"wall_s", 1.5}, {"wire_s", 1.25}, {"resends", 2}, {"timeouts", 1}}},
    };
    const Json parsed = Json::parse(line);
    EXPECT_EQ(parsed, expected) << line;
    for (const char* whole : {"errors", "blocks", "wall_s"})
        EXPECT_TRUE(parsed.at(whole).is_number_integer()) << whole << ": " << line;

    RecordEntry id;
    id.Time = upload.Time;
    id.Port = {"COM5", "", ""};
    id.What = Operation::DeviceId;
    id.DeviceId = 42;
    id.Result.Result = Outcome::Refused;
    id.Result.Message = "refused";
    id.Exit = 1;
    const Json idLine = Json::parse(RecordLine(id));
    const Json idExpected{{"host", ""},       {"device_path", nullptr}, {"adapter_serial", nullptr},
                          {"operation", "id"}, {"announcement", ""},     {"id", "0042"},
                          {"image", nullptr},  {"result", "refused"},    {"exit", 1},
                          {"message", "refused"}, {"errors", 0},         {"blocks", nullptr},
                          {"wall_s", 0},       {"wire_s", nullptr},      {"texts", Json::array()},
                          {"figures", Json::object()}};
    for (const auto& [name, value] : idExpected.items())
        EXPECT_EQ(idLine.value(name, Json("no such field")), value) << name << ": " << idLine;
}

TEST(CliRecord, TimeIsUtcWithMilliseconds)
{
    const std::string time = UtcTimeNow();
    EXPECT_TRUE(std::regex_match(time, std::regex(R"(20\d\d-[01]\d-[0-3]\dT[0-2]\d:[0-5]\d:[0-6]\d\.\d{3}Z)"))) << time;
}

// Lines appended by two files open at once, as two benches writing one record on a share, or two
// processes on one bench: each line whole, none lost.
TEST(CliRecord, LinesOfTwoWritersNeverInterleave)
{
    TempDir folder;
    const std::string path = (folder.Path / "record.jsonl").string();
    std::string problem;
    auto first = RecordFile::Open(path, problem);
    auto second = RecordFile::Open(path, problem);
    ASSERT_TRUE(first && second) << problem;
    constexpr int Lines = 300;
    std::set<std::string> sent;
    // Lines of many lengths, some longer than a pipe's atomic write.
    const auto lineOf = [](char writer, int n) {
        return std::string(1, writer) + std::to_string(n) + std::string(100 + n * 37 % 9000, writer);
    };
    std::thread other([&] {
        for (int n = 0; n < Lines; ++n)
            second->Append(lineOf('b', n));
    });
    for (int n = 0; n < Lines; ++n)
        first->Append(lineOf('a', n));
    other.join();
    EXPECT_TRUE(first->Close());
    EXPECT_TRUE(second->Close());
    for (int n = 0; n < Lines; ++n)
        sent.insert({lineOf('a', n), lineOf('b', n)});

    std::istringstream written(FileText(path));
    std::set<std::string> read;
    for (std::string line; std::getline(written, line);) {
        EXPECT_EQ(sent.count(line), 1u) << line.substr(0, 20);
        read.insert(line);
    }
    EXPECT_EQ(read, sent);
}

#ifndef _WIN32
// A line the disk did not take whole, here one past the largest file this process may write, is
// cut back to where it began and told.
TEST(CliRecord, ALineThatCouldNotBeWrittenIsToldAtTheEnd)
{
    TempDir folder;
    std::string problem;
    auto record = RecordFile::Open((folder.Path / "record.jsonl").string(), problem);
    ASSERT_TRUE(record) << problem;
    const std::string first = "{\"n\":1}";
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto ignored = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    // The second line finds room for three of its bytes: none of them may stay.
    small.rlim_cur = first.size() + 1 + 3;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    record->Append(first);
    record->Append("{\"n\":2}");
    const bool kept = record->Close();
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, ignored);
    EXPECT_FALSE(kept);
    EXPECT_TRUE(record->Failed());
    EXPECT_EQ(FileText(folder.Path / "record.jsonl"), first + "\n");
}
#endif

// A record that can't be kept is refused before anything is done, telling why.
TEST(CliRecord, AFileThatCantBeAppendedToIsRefusedWithItsReason)
{
    TempDir folder;
    struct Case {
        std::filesystem::path Path;
        const char* Problem;
    };
    std::vector<Case> cases{
        {folder.Path / "missing" / "record.jsonl", "its folder does not exist"},
        {folder.Path, "a directory, not a file"},
    };
#ifndef _WIN32
    const auto fifo = folder.Path / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    cases.push_back({fifo, "a FIFO, not a regular file"});
#endif
    for (const auto& c : cases) {
        std::string problem;
        EXPECT_FALSE(RecordFile::Open(c.Path.string(), problem)) << c.Path;
        EXPECT_EQ(problem, c.Problem) << c.Path;
    }

    // The command ends there with code 2: no port is opened, so none has a line to tell.
    const std::string image = folder.File("image.bin", {1, 2, 3});
    const std::string missing = (folder.Path / "missing" / "record.jsonl").string();
    const char* argv[] = {"nivex-cli", "--record", missing.c_str(), "upload", "7", image.c_str()};
    const volatile std::sig_atomic_t stop = 0;
    std::ostringstream out, err;
    EXPECT_EQ(RunCli(6, argv, out, err, false, stop), 2);
    EXPECT_EQ(err.str(), "nivex-cli: record file " + missing + ": its folder does not exist\n");
    EXPECT_EQ(out.str(), "");
}

// --record names the file; without it the environment's variable does, for a bench's every command.
TEST(CliRecord, TheFileComesFromTheOptionOrTheEnvironment)
{
    const auto planned = [](std::vector<const char*> args) {
        args.insert(args.begin(), "nivex-cli");
        return ParseCommandLine(static_cast<int>(args.size()), args.data());
    };
#ifdef _WIN32
    _putenv_s(RecordVariable, "");
#else
    unsetenv(RecordVariable);
#endif
    EXPECT_EQ(planned({"info", "9"}).Plan->RecordPath, "");
    EXPECT_EQ(planned({"--record", "a.jsonl", "info", "9"}).Plan->RecordPath, "a.jsonl");
    EXPECT_EQ(planned({"--record", "", "info", "9"}).Exit, 2);
#ifdef _WIN32
    _putenv_s(RecordVariable, "bench.jsonl");
#else
    setenv(RecordVariable, "bench.jsonl", 1);
#endif
    EXPECT_EQ(planned({"info", "9"}).Plan->RecordPath, "bench.jsonl");
    EXPECT_EQ(planned({"--record", "a.jsonl", "info", "9"}).Plan->RecordPath, "a.jsonl");
#ifdef _WIN32
    _putenv_s(RecordVariable, "");
#else
    unsetenv(RecordVariable);
#endif
}

// USB IDs and serial numbers as Windows names device instances; an id the system made up is no
// serial number.
TEST(CliRecord, InstanceIdsGiveUsbIdsAndSerialNumbers)
{
    const struct {
        const char* Id;
        UsbIds Ids;
    } cases[] = {
        {"USB\\VID_0403&PID_6001\\A50285BI", {"0403", "6001", "A50285BI"}},
        {"usb\\vid_10C4&pid_EA60\\0001", {"10c4", "ea60", "0001"}},
        {"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", {"0403", "6001", "A50285BI"}},
        {"USB\\VID_067B&PID_2303\\5&2A3B4C5D&0&2", {"067b", "2303", ""}},
        {"USB\\VID_2341&PID_0043&MI_00\\6&1234ABCD&0&0000", {"2341", "0043", ""}},
        {"ACPI\\PNP0501\\1", {"", "", ""}},
        {"", {"", "", ""}},
    };
    for (const auto& c : cases) {
        const UsbIds ids = UsbIdsOfInstance(c.Id);
        EXPECT_EQ(ids.VendorId, c.Ids.VendorId) << c.Id;
        EXPECT_EQ(ids.ProductId, c.Ids.ProductId) << c.Id;
        EXPECT_EQ(ids.Serial, c.Ids.Serial) << c.Id;
    }
}

#ifndef _WIN32
// The scan over sysfs: each port's device, a USB adapter's IDs and serial number; the adapter
// named by its serial number, in any case, is its port; the listing shows it all.
TEST(CliRecord, AdaptersAreFoundAndNamedByTheirSerialNumbers)
{
    IsolatedPorts isolated;
    SysfsTree tree;
    SetSysfsRoot(tree.root.Path.string());
    const auto scan = ScanPorts();
    ASSERT_EQ(scan.size(), 4u);
    const struct {
        const char* Port;
        const char* Path;
        const char* Vid;
        const char* Pid;
        const char* Serial;
    } expected[] = {
        {"COM1", "/dev/ttyS0", "", "", ""},
        {"COM33", "/dev/ttyUSB0", "0403", "6001", "A50285BI"},
        {"COM65", "/dev/ttyACM0", "0483", "5740", ""},
        {"COM66", "/dev/ttyACM1", "abcd", "", ""},
    };
    for (std::size_t i = 0; i < scan.size(); ++i) {
        EXPECT_EQ(scan[i].PortName, expected[i].Port);
        EXPECT_EQ(scan[i].DevicePath, expected[i].Path) << expected[i].Port;
        EXPECT_EQ(scan[i].VendorId, expected[i].Vid) << expected[i].Port;
        EXPECT_EQ(scan[i].ProductId, expected[i].Pid) << expected[i].Port;
        EXPECT_EQ(scan[i].Serial, expected[i].Serial) << expected[i].Port;
    }
    const PortIdentity identity = IdentityOf("COM33", scan);
    EXPECT_EQ(identity.DevicePath, "/dev/ttyUSB0");
    EXPECT_EQ(identity.AdapterSerial, "A50285BI");

    std::string error;
    auto ports = ParsePortList("usb=a50285bi,USB=NOSUCH", error);
    EXPECT_EQ(ResolvePorts(ports), "");
    ASSERT_EQ(ports.size(), 2u) << error;
    EXPECT_EQ(ports[0].Label, "COM33");
    EXPECT_EQ(ports[0].Problem, "");
    // The driver of the port that opens reads the adapter's latency timer for the line's guard.
    ASSERT_TRUE(ports[0].LatencyTimerMs);
    EXPECT_EQ(ports[0].LatencyTimerMs(), std::optional<int>(16));
    EXPECT_EQ(ports[1].Problem, "no USB adapter with serial number NOSUCH is plugged in: 'nivex-cli ports' lists the "
                                "adapters present");
    ports = ParsePortList("usb=A50285BI,33", error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(ResolvePorts(ports), "PORT: COM33 is given twice");
    // Told as the command line's other errors are, with their exit code.
    const char* argv[] = {"nivex-cli", "info", "usb=A50285BI,33"};
    const volatile std::sig_atomic_t stop = 0;
    std::ostringstream out, err;
    EXPECT_EQ(RunCli(3, argv, out, err, false, stop), 2);
    EXPECT_EQ(err.str(), "nivex-cli: PORT: COM33 is given twice\n(nivex-cli --help lists the commands; nivex-cli "
                         "COMMAND --help tells one)\n");

    std::ostringstream text, json;
    PrintPorts(text, {scan[1], scan[3]}, false);
    PrintPorts(json, {scan[1]}, true);
    // The adapter's latency timer, read from its driver, with what to do about it.
    EXPECT_EQ(text.str(), "COM33 \xD0\x94\xD0\xB0\xD1\x82\xD1\x87\xD0\xB8\xD0\xBA USB (ttyUSB0) FTDI ?? [/dev/ttyUSB0, USB "
                          "0403:6001, usb=A50285BI, latency 16 ms]\n  COM33: each answer may reach the host up to 16 ms "
                          "late; nivex-cli asks its driver for 1 ms as it opens the port, or set it: echo 1 | sudo tee "
                          "/sys/class/tty/ttyUSB0/device/latency_timer\nCOM66 USB Serial Device (ttyACM1) USB vendor abcd "
                          "[/dev/ttyACM1, USB abcd]\n");
    const Json listed = Json::parse(json.str());
    EXPECT_EQ(listed.at("device_path"), "/dev/ttyUSB0") << listed;
    EXPECT_EQ(listed.at("vid"), "0403") << listed;
    EXPECT_EQ(listed.at("pid"), "6001") << listed;
    EXPECT_EQ(listed.at("serial"), "A50285BI") << listed;
    EXPECT_EQ(listed.at("latency_timer_ms"), 16) << listed;
}
#endif

// The highest ID a record holds within the range, whatever else its lines hold; lines cut short
// or of another kind passed over. The sequence goes on past it and offers again only what it was
// given back.
TEST(CliRecord, AStationsIdsGoOnPastTheHighestInTheRecord)
{
    const std::string record = "{\"id\":\"0105\",\"result\":\"done\"}\n"
                               "{\"id\":\"0300\"}\n"
                               "{\"id\":null}\n"
                               "{\"id\":\"0107\",\"result\":\"started\"}\n"
                               "{\"id\":\"0109\",\"resu\n"
                               "{\"id\":\"42\"}\n"
                               "not json\n"
                               "{\"id\":\"0099\"}";
    EXPECT_EQ(HighestRecordedId(record, 100, 199), 107);
    EXPECT_EQ(HighestRecordedId(record, 100, 9999), 300);
    EXPECT_EQ(HighestRecordedId(record, 200, 299), std::nullopt);
    EXPECT_EQ(HighestRecordedId("", 0, 9999), std::nullopt);

    IdSequence ids(100, 110, HighestRecordedId(record, 100, 110));
    EXPECT_EQ(ids.Take(), 108);
    EXPECT_EQ(ids.Take(), 109);
    ids.GiveBack(108);
    EXPECT_EQ(ids.Take(), 108);
    EXPECT_EQ(ids.Take(), 110);
    EXPECT_EQ(ids.Take(), std::nullopt);
    EXPECT_EQ(ids.Range(), "0100 to 0110");
    EXPECT_EQ(IdSequence(100, 110, 50).Take(), 100);
}
