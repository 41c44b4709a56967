// nivex-cli's command line in the process: what each command line asks for, what is refused and
// how, and the help.
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

#include "service/CommandLine.h"
#include "service/Runner.h"
#include "harness/TempDir.h"
#include "tests/support/IsolatedPorts.h"

using namespace service;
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
    case Operation::DeviceId: text += " id " + std::to_string(job.DeviceId); break;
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
    case Operation::Upload: text += " image " + plan.ImagePath + (job.Force ? " force" : ""); break;
    default: break;
    }
    if (job.ReplyTimeout != 1s)
        text += " timeout " + std::to_string(job.ReplyTimeout.count()) + " us";
    return text + (plan.Json ? " json" : "");
}

const std::string SeeHelp = "\n(nivex-cli --help lists the commands; nivex-cli COMMAND --help tells one)\n";
const std::string RunWithHelp = "\nRun with --help or --help-all for more information.\n";

}  // namespace

TEST(CliCommandLine, EachCommandLineBecomesItsPlan)
{
    IsolatedPorts ports;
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
        {{"run", "5,COM6,7"}, "run COM5=\\\\.\\COM5 COM6=\\\\.\\COM6 COM7=\\\\.\\COM7"},
        {{"stay", "9", "--json"}, "stay COM9=\\\\.\\COM9 json"},
        {{"test", "9", "--timeout", "0.3"}, "test COM9=\\\\.\\COM9 timeout 300000 us"},
        {{"--timeout", "60", "test", "9"}, "test COM9=\\\\.\\COM9 timeout 60000000 us"},
        {{"settings", "9", "--interval", "1"}, "settings COM9=\\\\.\\COM9 minutes 1"},
        {{"settings", "9", "--interval", "10", "--rod-full", "--low-power"},
         "settings COM9=\\\\.\\COM9 minutes 10 rod low-power"},
        {{"id", "9", "0042", "--yes"}, "id COM9=\\\\.\\COM9 id 42"},
        {{"id", "9", "9999", "--yes"}, "id COM9=\\\\.\\COM9 id 9999"},
        {{"clock", "9", "--sensor", "1"}, "clock COM9=\\\\.\\COM9 sensor index 0"},
        {{"clock", "9", "--sensor", "4", "--set", "PLLM=9,smpl=700,HCLK=4294967295,full=0", "--yes"},
         "clock --set COM9=\\\\.\\COM9 sensor index 3 PLLM=9 HCLK=-1 SMPL=700 FULL=0"},
        {{"clock", "9", "--sensor", "2", "--set", "APB1=65535,ahb=1,PLLP=2,plln=336", "--yes"},
         "clock --set COM9=\\\\.\\COM9 sensor index 1 PLLN=336 PLLP=2 AHB=1 APB1=65535"},
        {{"params", "9", "1", "2", "3", "4", "-2147483648", "4294967295", "--yes"},
         "params COM9=\\\\.\\COM9 params 1 2 3 4 -2147483648 -1"},
        {{"upload", "9", "image.bin"}, "upload COM9=\\\\.\\COM9 image image.bin"},
        {{"upload", "9", "image.bin", "--force", "--json"}, "upload COM9=\\\\.\\COM9 image image.bin force json"},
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
    IsolatedPorts ports;
    struct Case {
        std::vector<std::string> Args;
        std::string Error;
    };
    const Case cases[] = {
        // Refused by the options' own checks.
        {{}, "A subcommand is required" + RunWithHelp},
        {{"bogus"}, "A subcommand is required" + RunWithHelp},
        {{"info"}, "PORT is required" + RunWithHelp},
        {{"info", "9", "--bogus"}, "The following argument was not expected: --bogus" + RunWithHelp},
        {{"settings", "9"}, "--interval is required" + RunWithHelp},
        {{"settings", "9", "--interval", "11"}, "--interval: Value 11 not in range 1 to 10" + RunWithHelp},
        {{"settings", "9", "--interval", "0"}, "--interval: Value 0 not in range 1 to 10" + RunWithHelp},
        {{"clock", "9", "--sensor", "5"}, "--sensor: Value 5 not in range 1 to 4" + RunWithHelp},
        {{"params", "9", "1", "2", "3", "--yes"}, "P1 ... P6: At least 6 required but received 3" + RunWithHelp},
        {{"upload", "9", "image.bin", "--timeout", "0"},
         "--timeout: Value 0 not in range 0.100000 to 60.000000" + RunWithHelp},
        // Refused by the commands' checks.
        {{"info", "COM0"},
         "nivex-cli: PORT: 'COM0' is no port: give a COM number from 1 to 255 (9 or COM9), a device path, or a "
         "list such as 5,6,7,8" +
             SeeHelp},
        {{"info", "256"},
         "nivex-cli: PORT: '256' is no port: give a COM number from 1 to 255 (9 or COM9), a device path, or a "
         "list such as 5,6,7,8" +
             SeeHelp},
        {{"info", "5,5"}, "nivex-cli: PORT: COM5 is given twice" + SeeHelp},
        {{"info", "5,COM5"}, "nivex-cli: PORT: COM5 is given twice" + SeeHelp},
        {{"info", "5,"}, "nivex-cli: PORT: '5,' is no port list" + SeeHelp},
        {{"id", "9", "1234"}, "nivex-cli: id changes the device's ID: add --yes to confirm" + SeeHelp},
        {{"id", "9", "123", "--yes"}, "nivex-cli: ID: '123' is not four digits (0000 to 9999)" + SeeHelp},
        {{"id", "9", "12a4", "--yes"}, "nivex-cli: ID: '12a4' is not four digits (0000 to 9999)" + SeeHelp},
        {{"clock", "9", "--sensor", "1", "--set", "PLLM=8"},
         "nivex-cli: clock --set changes the clock settings: add --yes to confirm" + SeeHelp},
        {{"clock", "9", "--sensor", "1", "--set", "PLLM=70000", "--yes"},
         "nivex-cli: --set: PLLM takes a whole number from 0 to 65535" + SeeHelp},
        {{"clock", "9", "--sensor", "1", "--set", "HCLK=4294967296", "--yes"},
         "nivex-cli: --set: HCLK takes a whole number from 0 to 4294967295" + SeeHelp},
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

    const ParsedCommandLine all = Parse({"--help-all"});
    EXPECT_EQ(all.Exit, 0);
    std::size_t at = 0;
    for (const std::string command :
         {"ports", "info", "settings", "run", "stay", "id", "clock", "params", "test", "upload"}) {
        at = all.Output.find("\n" + command + "\n", at);
        EXPECT_NE(at, std::string::npos) << command << " in the order of the help:\n" << all.Output;
    }
}

TEST(CliCommandLine, AnImageThatCantBeReadEndsBeforeAnyPortWithCodeTwo)
{
    IsolatedPorts ports;
    TempDir work;
    const volatile std::sig_atomic_t stop = 0;
    const std::string missing = (work.Path / "missing.bin").string();
    const std::string empty = work.File("empty.bin", {});
    struct Case {
        std::string Path;
        std::string Error;
    };
    for (const Case& c : {Case{missing, "nivex-cli: " + missing + ": Fail to open Bootload file\n"},
                          Case{empty, "nivex-cli: " + empty + ": Bootload file is empty\n"}}) {
        const char* argv[] = {"nivex-cli", "upload", "7", c.Path.c_str()};
        std::ostringstream out, err;
        EXPECT_EQ(RunCli(4, argv, out, err, false, stop), 2) << c.Path;
        EXPECT_EQ(err.str(), c.Error);
        EXPECT_EQ(out.str(), "");
    }
}
