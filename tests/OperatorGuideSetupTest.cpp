// The operator's guide's commands that link a device as COM5, run as an operator would: an
// ordinary user whose umask lets the group write (umask 002, common with a group of one's own).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "harness/TempDir.h"
#include "platform/comports/ComNumbering.h"
#include "platform/winapi/WinComm.h"
#include "tests/support/OrdinaryUser.h"
#include "tests/support/PseudoTerminal.h"

namespace fs = std::filesystem;

namespace {

// The shell block of the operator's guide's section on COM numbers, its indentation taken off.
std::string GuideLinkCommands()
{
    std::ifstream in(fs::path(NIVEX_SOURCE_DIR) / "docs" / "operator-guide.md");
    const std::string guide{std::istreambuf_iterator<char>(in), {}};
    const auto section = guide.find("## Which port is COMn");
    const auto open = guide.find("```sh\n", section);
    const auto close = guide.find("```", open + 6);
    if (section == std::string::npos || open == std::string::npos || close == std::string::npos)
        return "";
    std::string block;
    std::istringstream lines(guide.substr(open + 6, close - open - 6));
    for (std::string line; std::getline(lines, line);)
        block += line.substr(std::min(line.find_first_not_of(' '), line.size())) + "\n";
    return block;
}

}  // namespace

TEST(OperatorGuideSetup, LinksAPortThatTheToolUsesUnderUmask002)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to become an ordinary user with a home of the test's own";
    std::string commands = GuideLinkCommands();
    ASSERT_NE(commands.find("com5"), std::string::npos) << commands;
    PseudoTerminal pty;
    ASSERT_TRUE(pty.Ok());
    ASSERT_EQ(chown(pty.SlavePath().c_str(), Nobody, Nobody), 0);
    for (auto at = commands.find("/dev/ttyUSB0"); at != std::string::npos; at = commands.find("/dev/ttyUSB0"))
        commands.replace(at, 12, pty.SlavePath());

    for (const bool desktopSession : {true, false}) {
        TempDir home, sysfs;
        ASSERT_EQ(chown(home.Path.c_str(), Nobody, Nobody), 0);
        const std::string script = home.File("setup.sh", {commands.begin(), commands.end()});
        const std::string runtime = (home.Path / "run").string();
        const std::string problem = AsOrdinaryUser([&] {
            setenv("HOME", home.Path.c_str(), 1);
            unsetenv("XDG_STATE_HOME");
            if (desktopSession && mkdir(runtime.c_str(), 0700) == 0)
                setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            else
                unsetenv("XDG_RUNTIME_DIR");
            SetPortLinkDirectory("");
            SetSysfsRoot(sysfs.Path.string());
            umask(002);
            const int status = std::system(("sh -e " + script).c_str());
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                return std::string("the commands failed");
            const auto port = FindComPort(5);
            if (!port || port->LinkTarget != pty.SlavePath())
                return "COM5 is not the linked terminal; the tool uses " + PortLinkDirectory() + ": " +
                       (UsablePortLinkDirectory().empty() ? "refused" : "used");
            HANDLE handle = CreateFileA("\\\\.\\COM5", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                        nullptr);
            if (handle == INVALID_HANDLE_VALUE)
                return std::string("COM5 does not open");
            CloseHandle(handle);
            return std::string();
        });
        EXPECT_EQ(problem, "") << (desktopSession ? "with XDG_RUNTIME_DIR" : "without XDG_RUNTIME_DIR");
    }
}
