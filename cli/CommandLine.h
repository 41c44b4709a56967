#pragma once
// The command line of nivex-cli: one table of commands and options drives the parsing, the
// errors and the help of the program and of each command.
#include <optional>
#include <string>
#include <vector>

#include "image/FirmwareImage.h"
#include "host/HostSession.h"
#include "host/PortName.h"
#include "cli/Version.h"

namespace nivex {

struct Plan {
    bool ListPorts = false;
    Request Job;
    std::string ImagePath;  // upload: the file, read before any port is opened
    std::optional<std::uint32_t> ImageBase;  // upload --base: the address the image begins at
    std::optional<ImageFormat> DeclaredFormat;  // --format: the file is read as that, whatever it holds
    std::string ExpectSha256;  // --expect-sha256, lower case: the image's or the file's digest
    bool ImageOnly = false;    // image: the file is read and told of, no port opened
    // Once the file is read: what it was and the digests of the bytes sent and of the file.
    ImageFormat ImageKind = ImageFormat::Binary;
    std::string ImageSha256;
    std::string FileSha256;
    // station --id-from, --id-to: each sensor served is given the next ID of this range.
    std::optional<std::int32_t> IdFrom;
    std::int32_t IdTo = 9999;
    std::vector<PortName> Ports;
    // id: the ID each port is given, in the order of Ports; Job.DeviceId holds the first.
    std::vector<std::int32_t> DeviceIds;
    bool Json = false;
    std::string RecordPath;  // the record file: --record, else the environment's; empty for none
    bool Station = false;    // serve each port sensor after sensor until Ctrl-C
    bool Quiet = false;
    bool Verbose = false;
    std::string TracePath;  // --trace: the file every byte on the lines goes to
};

// The request of the plan's port `port`: the job, with that port's own ID.
Request RequestFor(const Plan& plan, std::size_t port);

struct ParsedCommandLine {
    std::optional<nivex::Plan> Plan;  // nothing: print Output, Error and end with Exit
    int Exit = 0;
    std::string Output;  // the help asked for
    std::string Error;   // what is wrong, and where to look
};

// Reads the command line and nothing else: a port named by usb=SERIAL or by its device path is
// kept as written, and ResolvePorts finds it once the command line is read.
ParsedCommandLine ParseCommandLine(int argc, const char* const argv[]);

// `nivex-cli --help` is laid out for a console this wide, the narrowest default one (80 x 25),
// so that with the note of a double click under it its start stays in view.
constexpr int ShortHelpColumns = 80;
// Under the help when nivex-cli was started from Explorer: how to reach it from a console.
std::string DoubleClickNote();

// The exit code of a wrong command line, and what it tells: the message and where to look.
constexpr int UsageExit = 2;
std::string UsageError(const std::string& message);

// "9", "COM9", "\\.\COM9", usb=SERIAL or a device path; a list "5,6,7,8" gives several ports.
// Empty with `error` set when the text is not a port list.
std::vector<PortName> ParsePortList(const std::string& text, std::string& error);
// The port of COM number `number`.
PortName ComPort(int number);
// What is wrong when `port` opens a device that one of `earlier` opens; empty when none does.
std::string GivenTwice(const std::vector<PortName>& earlier, const PortName& port);

}  // namespace nivex
