// nivex-cli's command line in the process: what each command line asks for, what is refused and
// how, and the help.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <sstream>

#include <sys/stat.h>

#include "cli/CommandLine.h"
#include "cli/Json.h"
#include "cli/Runner.h"
#include "harness/TempDir.h"
#include "tests/support/IsolatedPorts.h"

using namespace nivex;
using namespace std::chrono_literals;

namespace {

ParsedCommandLine Parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "nivex-cli");
    std::vector<const char*> argv;
    for (const auto& arg : args)
        argv.push_back(arg.c_str());
    return ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

std::string Joined(const std::vector<std::string>& args)
{
    std::string text;
    for (const auto& arg : args)
        text += (text.empty() ? "" : " ") + arg;
    return text;
}

// The plan in a line: the operation, its ports, and the fields that operation uses.
std::string Summary(const Plan& plan)
{
    if (plan.ListPorts)
        return std::string("ports") + (plan.Json ? " json" : "");
    const Request& job = plan.Job;
    std::string text = OperationName(job.What);
    if (job.What == Operation::ClockSet)
        text += " --set";
    for (const auto& port : plan.Ports)
        text += " " + port.Label + "=" + port.DeviceName;
    switch (job.What) {
    case Operation::Settings:
        text += " minutes " + std::to_string(job.Minutes) + (job.RodSendsAtOnce ? " rod" : "") +
                (job.LowPowerSignal ? " low-power" : "");
        break;
    case Operation::DeviceId:
        for (std::size_t i = 0; i < plan.Ports.size(); ++i)
            text += " id " + std::to_string(RequestFor(plan, i).DeviceId);
        break;
    case Operation::ClockRead: text += " sensor index " + std::to_string(job.SensorIndex); break;
    case Operation::ClockSet:
        text += " sensor index " + std::to_string(job.SensorIndex);
        for (std::size_t i = 0; i < ClockFieldCount; ++i)
            if (job.Clock[i])
                text += std::string(" ") + ClockFields[i].Key + "=" + std::to_string(*job.Clock[i]);
        break;
    case Operation::ExtParams:
        text += " params";
        for (const auto value : job.Params)
            text += " " + std::to_string(value);
        break;
    case Operation::Upload:
        text += " image " + plan.ImagePath + (job.Force ? " force" : "") + (job.RunAfter ? " run" : "");
        if (plan.ImageBase)
            text += " base " + std::to_string(*plan.ImageBase);
        if (plan.DeclaredFormat)
            text += std::string(" format ") + ImageFormatName(*plan.DeclaredFormat);
        if (!plan.ExpectSha256.empty())
            text += " expect " + plan.ExpectSha256;
        if (plan.IdFrom)
            text += " ids " + std::to_string(*plan.IdFrom) + " to " + std::to_string(plan.IdTo);
        text += plan.ImageOnly ? " no port" : plan.Station ? " station" : "";
        break;
    default: break;
    }
    if (job.ReplyTimeout != 1s)
        text += " timeout " + std::to_string(job.ReplyTimeout.count()) + " us";
    return text + (plan.Json ? " json" : "") + (plan.Quiet ? " quiet" : "") + (plan.Verbose ? " verbose" : "") +
           (plan.TracePath.empty() ? "" : " trace " + plan.TracePath);
}

const std::string SeeHelp = "\n(nivex-cli --help lists the commands; nivex-cli COMMAND --help tells one)\n";
const std::string NoPort = "' is no port: give a COM number from 1 to 255 (9 or COM9), a device path, usb=SERIAL "
                           "for a USB adapter by its serial number, or a list such as 5,6,7,8";
const std::string Timeout =
    "nivex-cli: --timeout: give seconds from 0.148 (the time one reply takes on the line) to 60" + SeeHelp;

}  // namespace

// Reading the command line looks at no port of the machine: a port by its adapter's serial
// number or by its device path is kept as written, to be resolved after.
TEST(CliCommandLine, EachCommandLineBecomesItsPlan)
{
    struct Case {
        std::vector<std::string> Args;
        std::string Plan;
    };
    const Case cases[] = {
        {{"ports"}, "ports"},
        {{"--json", "ports"}, "ports json"},
        {{"info", "9"}, "info COM9=\\\\.\\COM9"},
        {{"info", "com12"}, "info COM12=\\\\.\\COM12"},
        {{"info", "255"}, "info COM255=\\\\.\\COM255"},
        {{"info", "COM9"}, "info COM9=\\\\.\\COM9"},
        {{"info", "\\\\.\\COM12"}, "info COM12=\\\\.\\COM12"},
        {{"info", "\\\\.\\com12,3"}, "info COM12=\\\\.\\COM12 COM3=\\\\.\\COM3"},
        {{"run", "5,COM6,7"}, "run COM5=\\\\.\\COM5 COM6=\\\\.\\COM6 COM7=\\\\.\\COM7"},
        {{"info", "usb=A50285BI,7"}, "info usb=A50285BI= COM7=\\\\.\\COM7"},
#ifndef _WIN32
        {{"test", "/dev/ttyUSB0,/dev/ttyUSB0"}, "test /dev/ttyUSB0= /dev/ttyUSB0="},
#endif
        {{"stay", "9", "--json"}, "stay COM9=\\\\.\\COM9 json"},
        {{"test", "9", "--timeout", "0.3"}, "test COM9=\\\\.\\COM9 timeout 300000 us"},
        {{"--timeout", "60", "test", "9"}, "test COM9=\\\\.\\COM9 timeout 60000000 us"},
        {{"test", "9", "--timeout", "0.148"}, "test COM9=\\\\.\\COM9 timeout 148000 us"},
        {{"settings", "9", "--interval", "1"}, "settings COM9=\\\\.\\COM9 minutes 1"},
        {{"settings", "9", "--interval", "10", "--rod-full", "--low-power"},
         "settings COM9=\\\\.\\COM9 minutes 10 rod low-power"},
        {{"id", "9", "0042", "--yes"}, "id COM9=\\\\.\\COM9 id 42"},
        {{"id", "9", "9999", "--yes"}, "id COM9=\\\\.\\COM9 id 9999"},
        {{"id", "5,6,7", "0042,0043,0100", "--yes"},
         "id COM5=\\\\.\\COM5 COM6=\\\\.\\COM6 COM7=\\\\.\\COM7 id 42 id 43 id 100"},
        {{"id", "5,6,7", "--from", "9997", "--yes"},
         "id COM5=\\\\.\\COM5 COM6=\\\\.\\COM6 COM7=\\\\.\\COM7 id 9997 id 9998 id 9999"},
        {{"id", "9", "--from", "0042", "--yes"}, "id COM9=\\\\.\\COM9 id 42"},
        {{"clock", "9", "--sensor", "1"}, "clock COM9=\\\\.\\COM9 sensor index 0"},
        {{"clock", "9", "--sensor", "4", "--set", "PLLM=9,smpl=700,HCLK=4294967294,full=0", "--yes"},
         "clock --set COM9=\\\\.\\COM9 sensor index 3 PLLM=9 HCLK=-2 SMPL=700 FULL=0"},
        {{"clock", "9", "--sensor", "2", "--set", "APB1=65534,ahb=1,PLLP=2,plln=336", "--yes"},
         "clock --set COM9=\\\\.\\COM9 sensor index 1 PLLN=336 PLLP=2 AHB=1 APB1=65534"},
        {{"params", "9", "1", "2", "3", "4", "-2147483648", "4294967295", "--yes"},
         "params COM9=\\\\.\\COM9 params 1 2 3 4 -2147483648 -1"},
        {{"upload", "9", "image.bin"}, "upload COM9=\\\\.\\COM9 image image.bin"},
        {{"upload", "9", "image.bin", "--force", "--json"}, "upload COM9=\\\\.\\COM9 image image.bin force json"},
        // A path from the root is no option, on Windows too.
        {{"upload", "9", "/firmware/image.bin"}, "upload COM9=\\\\.\\COM9 image /firmware/image.bin"},
        {{"upload", "COM9", "/force"}, "upload COM9=\\\\.\\COM9 image /force"},
        {{"upload", "9", "image.bin", "--run"}, "upload COM9=\\\\.\\COM9 image image.bin run"},
        {{"--quiet", "upload", "9", "image.bin", "--trace", "line.trace"},
         "upload COM9=\\\\.\\COM9 image image.bin quiet trace line.trace"},
        {{"test", "9", "--verbose"}, "test COM9=\\\\.\\COM9 verbose"},
        {{"upload", "9", "image.hex", "--base", "0x08000000"}, "upload COM9=\\\\.\\COM9 image image.hex base 134217728"},
        {{"upload", "9", "image.hex", "--base", "4294967295"}, "upload COM9=\\\\.\\COM9 image image.hex base 4294967295"},
        {{"image", "fw.txt", "--format", "ihex", "--base", "0x100"}, "upload image fw.txt base 256 format ihex no port"},
        {{"upload", "9", "fw.s19", "--format", "bin", "--expect-sha256", std::string(32, 'A') + std::string(32, '0')},
         "upload COM9=\\\\.\\COM9 image fw.s19 format binary expect " + std::string(32, 'a') + std::string(32, '0')},
        {{"station", "5,6", "fw.bin", "--id-from", "0100"},
         "upload COM5=\\\\.\\COM5 COM6=\\\\.\\COM6 image fw.bin ids 100 to 9999 station"},
        {{"station", "5", "fw.srec", "--id-from", "0100", "--id-to", "0100", "--format", "srec"},
         "upload COM5=\\\\.\\COM5 image fw.srec format srec ids 100 to 100 station"},
    };
    for (const auto& c : cases) {
        const ParsedCommandLine parsed = Parse(c.Args);
        ASSERT_TRUE(parsed.Plan) << Joined(c.Args) << ": " << parsed.Error;
        EXPECT_EQ(Summary(*parsed.Plan), c.Plan) << Joined(c.Args);
        EXPECT_EQ(parsed.Exit, 0);
        EXPECT_EQ(parsed.Error, "");
    }
}

TEST(CliCommandLine, AWrongCommandLineIsTold)
{
    struct Case {
        std::vector<std::string> Args;
        std::string Error;
    };
    const Case cases[] = {
        // Refused by the options' own checks, told as the program's own refusals are.
        {{}, "nivex-cli: A subcommand is required" + SeeHelp},
        {{"bogus"}, "nivex-cli: A subcommand is required" + SeeHelp},
        {{"info"}, "nivex-cli: PORT is required" + SeeHelp},
        {{"info", "9", "--bogus"}, "nivex-cli: The following argument was not expected: --bogus" + SeeHelp},
        {{"settings", "9"}, "nivex-cli: --interval is required" + SeeHelp},
        {{"settings", "9", "--interval", "11"}, "nivex-cli: --interval: '11' is not a whole number from 1 to 10" + SeeHelp},
        {{"settings", "9", "--interval", "0"}, "nivex-cli: --interval: '0' is not a whole number from 1 to 10" + SeeHelp},
        {{"settings", "9", "--interval", "five"},
         "nivex-cli: --interval: 'five' is not a whole number from 1 to 10" + SeeHelp},
        {{"clock", "9", "--sensor", "5"}, "nivex-cli: --sensor: '5' is not a whole number from 1 to 4" + SeeHelp},
        {{"params", "9", "1", "2", "3", "--yes"}, "nivex-cli: P1 ... P6: At least 6 required but received 3" + SeeHelp},
        // Refused by the commands' checks.
        {{"info", "COM0"}, "nivex-cli: PORT: 'COM0" + NoPort + SeeHelp},
        {{"image", "fw.hex", "--format", "elf"}, "nivex-cli: --format: 'elf' is none of bin, ihex, srec" + SeeHelp},
        {{"upload", "9", "fw.hex", "--expect-sha256", std::string(63, 'a') + "g"},
         "nivex-cli: --expect-sha256: '" + std::string(63, 'a') + "g' is not a SHA-256 of 64 hex digits" + SeeHelp},
        {{"upload", "9", "fw.hex", "--expect-sha256", std::string(63, 'a')},
         "nivex-cli: --expect-sha256: '" + std::string(63, 'a') + "' is not a SHA-256 of 64 hex digits" + SeeHelp},
        {{"upload", "9", "fw.hex", "--id-from", "0100"},
         "nivex-cli: The following arguments were not expected: 0100 --id-from" + SeeHelp},
        {{"image", "fw.hex", "--force"}, "nivex-cli: The following argument was not expected: --force" + SeeHelp},
        {{"station", "9", "fw.hex", "--id-to", "0100"}, "nivex-cli: --id-to: give the first ID with --id-from too" + SeeHelp},
        {{"station", "9", "fw.hex", "--id-from", "100"},
         "nivex-cli: --id-from: '100' is not four digits (0000 to 9999)" + SeeHelp},
        {{"station", "9", "fw.hex", "--id-from", "0100", "--id-to", "0099"},
         "nivex-cli: --id-to: 0099 is below --id-from 0100" + SeeHelp},
        {{"info", "256"}, "nivex-cli: PORT: '256" + NoPort + SeeHelp},
        {{"info", "5,5"}, "nivex-cli: PORT: COM5 is given twice" + SeeHelp},
        {{"info", "5,COM5"}, "nivex-cli: PORT: COM5 is given twice" + SeeHelp},
        {{"info", "5,"}, "nivex-cli: PORT: '5,' is no port list" + SeeHelp},
        {{"id", "9", "1234"}, "nivex-cli: id changes the device's ID: add --yes to confirm" + SeeHelp},
        {{"id", "9", "123", "--yes"}, "nivex-cli: ID: '123' is not four digits (0000 to 9999)" + SeeHelp},
        {{"id", "9", "12a4", "--yes"}, "nivex-cli: ID: '12a4' is not four digits (0000 to 9999)" + SeeHelp},
        // Each device its own ID: one ID for several ports would give them all the same.
        {{"id", "5,6,7", "0042", "--yes"},
         "nivex-cli: ID: 1 ID for 3 ports: give one per port (0042,0043,...) or the first with --from, so that no "
         "two devices share an ID" +
             SeeHelp},
        {{"id", "5,6", "0042,0043,0044", "--yes"},
         "nivex-cli: ID: 3 IDs for 2 ports: give one per port (0042,0043,...) or the first with --from, so that no "
         "two devices share an ID" +
             SeeHelp},
        {{"id", "5,6", "0042,0042", "--yes"}, "nivex-cli: ID: 0042 is given twice: each device needs its own" + SeeHelp},
        {{"id", "5,6", "0042,", "--yes"}, "nivex-cli: ID: '' is not four digits (0000 to 9999)" + SeeHelp},
        {{"id", "5,6", "0042,43", "--yes"}, "nivex-cli: ID: '43' is not four digits (0000 to 9999)" + SeeHelp},
        {{"id", "5,6", "--from", "9999", "--yes"},
         "nivex-cli: --from: 9999 and up gives 2 ports IDs past 9999" + SeeHelp},
        {{"id", "5,6", "--from", "42", "--yes"}, "nivex-cli: --from: '42' is not four digits (0000 to 9999)" + SeeHelp},
        {{"id", "5,6", "0042,0043", "--from", "0042", "--yes"},
         "nivex-cli: ID and --from: give the IDs, or the first with --from, not both" + SeeHelp},
        {{"id", "9", "--yes"},
         "nivex-cli: ID: give the new ID, a list of one per port (0042,0043), or the first with --from" + SeeHelp},
        {{"clock", "9", "--sensor", "1", "--set", "PLLM=8"},
         "nivex-cli: clock --set changes the clock settings: add --yes to confirm" + SeeHelp},
        {{"clock", "9", "--sensor", "1", "--set", "PLLM=70000", "--yes"},
         "nivex-cli: --set: PLLM takes a whole number from 0 to 65535" + SeeHelp},
        {{"clock", "9", "--sensor", "1", "--set", "HCLK=4294967296", "--yes"},
         "nivex-cli: --set: HCLK takes a whole number from 0 to 4294967295" + SeeHelp},
        // All ones marks a field without a value: the device would keep its own.
        {{"clock", "9", "--sensor", "1", "--set", "PLLN=8,full=65535", "--yes"},
         "nivex-cli: --set: FULL=65535 is the value that means not set, and the device would keep its own: give "
         "0 to 65534, or leave FULL out" +
             SeeHelp},
        {{"clock", "9", "--sensor", "1", "--set", "HCLK=4294967295", "--yes"},
         "nivex-cli: --set: HCLK=4294967295 is the value that means not set, and the device would keep its own: "
         "give 0 to 4294967294, or leave HCLK out" +
             SeeHelp},
        {{"clock", "9", "--sensor", "1", "--set", "FOO=1", "--yes"},
         "nivex-cli: --set: 'FOO=1' is not FIELD=VALUE with a FIELD of PLLM, PLLN, PLLP, AHB, HCLK, APB1, SMPL, "
         "FULL" +
             SeeHelp},
        {{"clock", "9", "--sensor", "1", "--set", "PLLM=1,pllm=2", "--yes"},
         "nivex-cli: --set: PLLM is given twice" + SeeHelp},
        {{"clock", "9", "--sensor", "1", "--set", "", "--yes"}, "nivex-cli: --set: no field given" + SeeHelp},
        {{"params", "9", "1", "2", "3", "4", "5", "6"},
         "nivex-cli: params changes the extended parameters: add --yes to confirm" + SeeHelp},
        {{"params", "9", "1", "2", "3", "4", "5", "4294967296", "--yes"},
         "nivex-cli: P6: '4294967296' is not a whole number of 32 bits" + SeeHelp},
        {{"params", "9", "-2147483649", "2", "3", "4", "5", "6", "--yes"},
         "nivex-cli: P1: '-2147483649' is not a whole number of 32 bits" + SeeHelp},
        {{"test", "9", "--quiet", "--verbose"}, "nivex-cli: --quiet and --verbose: give one of them" + SeeHelp},
        {{"upload", "9", "image.hex", "--base", "0x100000000"},
         "nivex-cli: --base: '0x100000000' is not an address of 32 bits (0x08000000 or 134217728)" + SeeHelp},
        {{"upload", "9", "image.hex", "--base", "8000000h"},
         "nivex-cli: --base: '8000000h' is not an address of 32 bits (0x08000000 or 134217728)" + SeeHelp},
        // Not a time, or shorter than one reply on the line, or longer than the limit.
        {{"upload", "9", "image.bin", "--timeout", "nan"}, Timeout},
        {{"test", "9", "--timeout", "-nan"}, Timeout},
        {{"test", "9", "--timeout", "inf"}, Timeout},
        {{"--timeout", "-inf", "test", "9"}, Timeout},
        {{"test", "9", "--timeout", "0"}, Timeout},
        {{"test", "9", "--timeout", "-1"}, Timeout},
        {{"test", "9", "--timeout", "0.147"}, Timeout},
        {{"test", "9", "--timeout", "60.001"}, Timeout},
        // A text of the operator's is shown, never obeyed by the terminal.
        {{"info", "\x1b[2J\xff"}, "nivex-cli: PORT: '?[2J?" + NoPort + SeeHelp},
    };
    for (const auto& c : cases) {
        const ParsedCommandLine parsed = Parse(c.Args);
        EXPECT_FALSE(parsed.Plan) << Joined(c.Args);
        EXPECT_EQ(parsed.Exit, 2) << Joined(c.Args);
        EXPECT_EQ(parsed.Error, c.Error) << Joined(c.Args);
        EXPECT_EQ(parsed.Output, "") << Joined(c.Args);
    }
}

TEST(CliCommandLine, HelpEndsWithCodeZeroAndTellsTheCommands)
{
    for (const std::string command :
         {"ports", "info", "settings", "run", "stay", "id", "clock", "params", "test", "upload"}) {
        const ParsedCommandLine help = Parse({command, "--help"});
        EXPECT_FALSE(help.Plan);
        EXPECT_EQ(help.Exit, 0) << command;
        EXPECT_EQ(help.Error, "");
        EXPECT_NE(help.Output.find("Usage: nivex-cli " + command), std::string::npos) << help.Output;
    }
    EXPECT_NE(Parse({"settings", "--help"}).Output.find("--interval INT:INT in [1 - 10] REQUIRED"),
              std::string::npos);
    EXPECT_NE(Parse({"clock", "--help"})
                  .Output.find("FIELD=VALUE,... with the fields PLLM, PLLN, PLLP, AHB, HCLK, APB1, SMPL, FULL;"),
              std::string::npos);

    const ParsedCommandLine help = Parse({"--help"});
    EXPECT_EQ(help.Exit, 0);
    EXPECT_NE(help.Output.find("Usage: nivex-cli [OPTIONS] SUBCOMMAND"), std::string::npos) << help.Output;
    EXPECT_NE(help.Output.find("  upload "), std::string::npos) << help.Output;

    const ParsedCommandLine version = Parse({"--version"});
    EXPECT_FALSE(version.Plan);
    EXPECT_EQ(version.Exit, 0);
    EXPECT_EQ(version.Output, std::string("nivex-cli ") + ToolVersion() + "\n");
    EXPECT_TRUE(std::regex_match(ToolVersion(), std::regex("[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+"))) << ToolVersion();

    const ParsedCommandLine all = Parse({"--help-all"});
    EXPECT_EQ(all.Exit, 0);
    std::size_t at = 0;
    for (const std::string command :
         {"ports", "info", "settings", "run", "stay", "id", "clock", "params", "test", "upload"}) {
        at = all.Output.find("\n" + command + "\n", at);
        EXPECT_NE(at, std::string::npos) << command << " in the order of the help:\n" << all.Output;
    }
}

// Whatever the image, the program ends before any port is opened, with code 2 and the reason; a
// FIFO is refused before it is opened, so that nothing waits for a writer.
TEST(CliCommandLine, AnImageThatCantBeReadOrIsNoRawImageEndsBeforeAnyPortWithCodeTwo)
{
    IsolatedPorts ports;
    TempDir work;
    const volatile std::sig_atomic_t stop = 0;
    const std::string fifo = (work.Path / "pipe.bin").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string loop = (work.Path / "loop.bin").string();
    ASSERT_EQ(symlink("loop.bin", loop.c_str()), 0);
    const auto text = [&](const std::string& name, const std::string& content) {
        return work.File(name, std::vector<unsigned char>(content.begin(), content.end()));
    };
    const std::string Regular = ", not a regular file: only a regular file is taken as an image";
    struct Case {
        std::string Path;
        std::string Problem;
        std::string Shown;  // the path as printed, when it differs
    };
    const Case cases[] = {
        {(work.Path / "missing.bin").string(), "no such file", ""},
        {(work.Path / "missing.bin" / "image.bin").string(), "no such file", ""},
        {work.Path.string(), "a directory" + Regular, ""},
        {fifo, "a FIFO" + Regular, ""},
        {"/dev/null", "a device" + Regular, ""},
        {text("empty.bin", ""), "Bootload file is empty", ""},
        {work.File("big.bin", std::vector<unsigned char>(65536, 0xA5)),
         "Bootload file is too big: the limit is 65535 bytes",
         ""},
        {"/proc/self/status", "Bootload file changed while it was read", ""},
        // The system's own words where no reason of ours fits: opening, then reading.
        {loop, "can't be opened: Too many levels of symbolic links", ""},
        {"/proc/self/mem", "can't be read: Input/output error", ""},
        // By what the bytes are, whatever the name; a record file's fault with its line.
        {text("firmware.bin", ":10010000214601360121470136007EFE09D2190140\r\n:00000001FE\r\n"),
         "line 2: bad checksum: 0xFE where the record's bytes give 0xFF", ""},
        {text("firmware.hex", "\n:020000040800F2\n:0400000000100020CC\n"),
         "line 3: no end record (:00000001FF): the file may be cut short", ""},
        {text("firmware.mot", "S214080000000002200D01000811010008130100085E\r\n"),
         "line 1: bad checksum: 0x5E where the record's bytes give 0x75", ""},
        {text("firmware.elf", std::string("\x7f" "ELF\x01\x01\x01\0\0\0", 10)),
         "an ELF file, not an image: give the raw binary, Intel HEX or S-record that objcopy makes of it (objcopy -O "
         "binary FILE.elf FILE.bin)",
         ""},
        {text("firmware.raw", "\x01\x02\x03"), "--base: a raw image has no addresses; --base is for Intel HEX and S-record files",
         ""},
        // A name with bytes a terminal would obey is shown with them as '?'.
        {(work.Path / "a\x1b[2Jb\xff.bin").string(), "no such file", (work.Path / "a?[2Jb?.bin").string()},
    };
    for (const Case& c : cases) {
        const bool raw = c.Path.ends_with(".raw");
        const char* argv[] = {"nivex-cli", "upload", "7", c.Path.c_str(), "--base", "0"};
        std::ostringstream out, err;
        EXPECT_EQ(RunCli(raw ? 6 : 4, argv, out, err, false, stop), 2) << c.Path;
        EXPECT_EQ(err.str(), "nivex-cli: " + (c.Shown.empty() ? c.Path : c.Shown) + ": " + c.Problem + "\n");
        EXPECT_EQ(out.str(), "");
    }
}

// A trace that can't be written ends the program before any port is opened.
TEST(CliCommandLine, ATraceFileThatCantBeMadeEndsBeforeAnyPortWithCodeTwo)
{
    IsolatedPorts ports;
    TempDir work;
    const volatile std::sig_atomic_t stop = 0;
    const std::string trace = (work.Path / "missing" / "line.trace").string();
    const char* argv[] = {"nivex-cli", "info", "7", "--trace", trace.c_str()};
    std::ostringstream out, err;
    EXPECT_EQ(RunCli(5, argv, out, err, false, stop), 2);
    EXPECT_EQ(err.str(), "nivex-cli: " + trace + ": --trace: its folder does not exist\n");
    EXPECT_EQ(out.str(), "");
}

// image reads the file as upload would and opens no port: its facts, the upload's time on the line
// and both digests; upload --expect-sha256 takes the image's digest or the file's and refuses any
// other before a port is opened, printing both.
TEST(CliCommandLine, ImageTellsTheFileAndAPinnedHashRefusesAnotherBeforeAnyPort)
{
    IsolatedPorts ports;
    TempDir work;
    const volatile std::sig_atomic_t stop = 0;
    const std::string hexText = ":0400000001020304F2\n:00000001FF\n";
    const std::string hex = work.File("fw.txt", std::vector<unsigned char>(hexText.begin(), hexText.end()));
    const auto run = [&](std::vector<std::string> args, std::string& out, std::string& err) {
        args.insert(args.begin(), "nivex-cli");
        std::vector<const char*> argv;
        for (const auto& arg : args)
            argv.push_back(arg.c_str());
        std::ostringstream o, e;
        const int code = RunCli(static_cast<int>(argv.size()), argv.data(), o, e, false, stop);
        out = o.str();
        err = e.str();
        return code;
    };
    const std::string imageSha = "9f64a747e1b97f131fabb6b447296c9b6f0201e79fb3c5356e6c77e89b6a806a";  // 01 02 03 04
    std::string out, err;
    ASSERT_EQ(run({"--json", "image", hex, "--format", "ihex"}, out, err), 0) << err;
    const Json facts = Json::parse(out);
    EXPECT_EQ(facts.at("format"), "ihex");
    EXPECT_EQ(facts.at("base"), "0x00000000");
    EXPECT_EQ(facts.at("size"), 4);
    EXPECT_EQ(facts.at("blocks"), 1);
    // Twelve test frames, 'g', one block and 'q', each 140 bytes out and 71 back, at 480 bytes a second.
    EXPECT_NEAR(facts.at("wire_s").get<double>(), 15 * 211 / 480.0, 1e-4);
    EXPECT_EQ(facts.at("sha256"), imageSha);
    const std::string fileSha = facts.at("file_sha256");
    EXPECT_EQ(fileSha.size(), 64u);
    EXPECT_NE(fileSha, imageSha);
    EXPECT_EQ(facts.at("file"), hex);

    // Without --format the name says nothing and the text is read as what it is; declared raw it is sent as it is.
    ASSERT_EQ(run({"image", hex}, out, err), 0) << err;
    EXPECT_TRUE(out.find("format:        ihex\n") != std::string::npos) << out;
    EXPECT_TRUE(out.find("image SHA-256: " + imageSha + "\n") != std::string::npos) << out;
    ASSERT_EQ(run({"image", hex, "--format", "bin"}, out, err), 0) << err;
    EXPECT_TRUE(out.find("size:          " + std::to_string(hexText.size()) + " bytes\n") != std::string::npos) << out;
    EXPECT_TRUE(out.find("image SHA-256: " + fileSha + "\n") != std::string::npos) << out;
    // Refused as upload would refuse it.
    EXPECT_EQ(run({"image", hex, "--format", "srec"}, out, err), 2);
    EXPECT_TRUE(err.rfind("nivex-cli: " + hex + ": line 1: ", 0) == 0) << err;
    EXPECT_EQ(out, "");

    // Either digest lets the upload on to its port (none here); another is refused, both printed.
    for (const std::string& pinned : {imageSha, fileSha}) {
        EXPECT_EQ(run({"upload", "7", hex, "--expect-sha256", pinned}, out, err), 3) << pinned;
        EXPECT_EQ(err.find("--expect-sha256"), std::string::npos) << err;
    }
    const std::string other(64, '0');
    EXPECT_EQ(run({"station", "7", hex, "--expect-sha256", other}, out, err), 2);
    EXPECT_EQ(err, "nivex-cli: " + hex + ": --expect-sha256 " + other + " is neither the image's SHA-256 " + imageSha +
                       " nor the file's " + fileSha + ": this is not the image pinned, nothing was sent\n");
}
