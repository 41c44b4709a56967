// Port discovery: sysfs trees like a real machine's, the scan and sort rules, and the port list.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "platform/comports/SysfsPorts.h"
#include "platform/setupapi/PortFacts.h"
#include "platform/setupapi/PortScan.h"
#include "platform/vcl/qt/NativeControl.h"
#include "tests/support/FormFixture.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/SysfsTree.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Entries(TComboBox* list)
{
    std::vector<std::string> entries;
    for (int i = 0; i < list->ItemCount(); ++i)
        entries.push_back(list->Item(i));
    return entries;
}

}  // namespace

class PortDiscoveryTest : public FormFixture {
protected:
    ~PortDiscoveryTest() override { SetPresentPortsSource({}); }

    void UsePorts(std::vector<PortFacts> ports)
    {
        SetPresentPortsSource([ports] { return ports; });
    }
};

TEST_F(PortDiscoveryTest, SysfsPortsAreFoundWithNamesAndMakers)
{
    SysfsTree tree;
    SetSysfsRoot(tree.root.Path.string());
    fs::create_directories(ports.LinkDir());
    PseudoTerminal pty;
    ASSERT_TRUE(pty.Ok());
    fs::create_symlink(pty.SlavePath(), ports.LinkDir() / "com12");
    fs::create_symlink(ports.links.Path / "nowhere", ports.LinkDir() / "com13");

    form->SpeedButton1->Click();

    EXPECT_EQ(Entries(form->ListCOMPORTS), (std::vector<std::string>{
                                               "COM1 Communications Port (ttyS0) (Standard port types)",
                                               "COM12 Linked port (" + pty.SlavePath().substr(5) + ") ",
                                               "COM33 \xC4\xE0\xF2\xF7\xE8\xEA USB (ttyUSB0) FTDI ??",
                                               "COM65 STM32 Virtual ComPort (ttyACM0) STMicroelectronics",
                                               "COM66 USB Serial Device (ttyACM1) USB vendor abcd",
                                           }));
    EXPECT_EQ(form->ListCOMPORTS->ItemIndex(), 0);
    EXPECT_EQ(form->lblPort->Text(), "");
}

// The adapter's latency timer comes with the scan where its driver shows one, and only there.
TEST_F(PortDiscoveryTest, AnAdaptersLatencyTimerIsFoundWithItsPort)
{
    SysfsTree tree;
    SetSysfsRoot(tree.root.Path.string());
    const auto ports = ScanComPorts();
    ASSERT_TRUE(ports.has_value());
    std::map<std::string, std::optional<int>> latency;
    for (const auto& port : *ports)
        latency[port.PortName] = port.LatencyTimerMs;
    EXPECT_EQ(latency, (std::map<std::string, std::optional<int>>{
                           {"COM1", std::nullopt}, {"COM33", 16}, {"COM65", std::nullopt}, {"COM66", std::nullopt}}));
}

TEST_F(PortDiscoveryTest, OnlyRealSerialTtysCount)
{
    SysfsTree tree;
    std::vector<std::string> names;
    for (const auto& tty : ScanSerialTtys(tree.root.Path.string()))
        names.push_back(tty.Name);
    EXPECT_EQ(names, (std::vector<std::string>{"ttyACM0", "ttyACM1", "ttyS0", "ttyUSB0"}));
}

TEST_F(PortDiscoveryTest, OneDevicePerNumberInTheListAndAtOpening)
{
    SysfsTree tree;
    tree.Tty("ttyS32", tree.Dir("devices/platform/serial8250/ttyS32"), "4");  // COM33, as ttyUSB0
    SetSysfsRoot(tree.root.Path.string());
    fs::create_directories(ports.LinkDir());
    PseudoTerminal first;
    PseudoTerminal second;
    ASSERT_TRUE(first.Ok() && second.Ok());
    fs::create_symlink(first.SlavePath(), ports.LinkDir() / "com5");
    fs::create_symlink(second.SlavePath(), ports.LinkDir() / "com05");
    fs::create_symlink(second.SlavePath(), ports.LinkDir() / "com1");  // hides ttyS0

    std::vector<int> numbers;
    for (const auto& port : NumberedPorts())
        numbers.push_back(port.ComNumber);
    EXPECT_EQ(numbers, (std::vector<int>{1, 5, 33, 65, 66}));

    form->SpeedButton1->Click();
    const auto entries = Entries(form->ListCOMPORTS);
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0], "COM1 Linked port (" + second.SlavePath().substr(5) + ") ");
    EXPECT_EQ(entries[1], "COM5 Linked port (" + first.SlavePath().substr(5) + ") ");
    EXPECT_EQ(entries[2], "COM33 Communications Port (ttyS32) (Standard port types)");
    EXPECT_EQ(FindComPort(33)->DevicePath, "/dev/ttyS32");
    EXPECT_EQ(FindComPort(5)->DevicePath, (ports.LinkDir() / "com5").string());
}

TEST_F(PortDiscoveryTest, LinksCountOnlyWhenTheyLeadToATty)
{
    // /dev/tty is in the tty class, but a virtual one that no device hangs on.
    SysfsTree tree;
    const fs::path devTty = tree.Dir("devices/virtual/tty/tty");
    fs::create_directory_symlink(tree.Dir("class/tty"), devTty / "subsystem");
    fs::create_directories(tree.root.Path / "dev" / "char");
    fs::create_directory_symlink(devTty, tree.root.Path / "dev" / "char" / "5:0");
    SetSysfsRoot(tree.root.Path.string());
    fs::create_directories(ports.LinkDir());
    fs::create_symlink("/dev/tty", ports.LinkDir() / "com7");
    PseudoTerminal pty;
    ASSERT_TRUE(pty.Ok());
    fs::create_symlink(pty.SlavePath(), ports.LinkDir() / "com3");
    fs::create_directory_symlink(ports.links.Path, ports.LinkDir() / "com4");
    fs::create_symlink("/dev/null", ports.LinkDir() / "com5");
    fs::create_symlink(ports.links.File("plain-file", {1, 2}), ports.LinkDir() / "com6");

    form->SpeedButton1->Click();
    const auto entries = Entries(form->ListCOMPORTS);
    EXPECT_NE(std::find(entries.begin(), entries.end(), "COM3 Linked port (" + pty.SlavePath().substr(5) + ") "),
              entries.end());
    EXPECT_EQ(entries.size(), 5u) << "the link to the pseudo-terminal and the four serial ttys of the tree";
    for (const int number : {4, 5, 6, 7})
        EXPECT_FALSE(FindComPort(number)) << "COM" << number;
}

TEST_F(PortDiscoveryTest, LinkDirectoryIsTrustedOnlyWhenNobodyElseCanPlantLinks)
{
    PseudoTerminal pty;
    ASSERT_TRUE(pty.Ok());
    struct Case {
        const char* what;
        mode_t dirMode;
        uid_t dirOwner;
        mode_t parentMode;
        bool throughLink;  // the parent is reached through a link
        bool used;
    };
    const uid_t me = getuid();
    const uid_t other = me == 0 ? 65534 : 0;
    const Case cases[] = {
        {"ours, 0700, in a parent of ours", 0700, me, 0700, false, true},
        {"ours, 0755", 0755, me, 0700, false, true},
        {"writable by others", 0777, me, 0700, false, false},
        {"writable by the group", 0770, me, 0700, false, false},
        {"another user's", 0700, other, 0700, false, false},
        {"in a parent others can write to", 0700, me, 0777, false, false},
        {"in a parent the group can write to, as mkdir -p makes it under umask 002", 0700, me, 0775, false, false},
        {"in a sticky parent like /tmp, whose owner can swap it", 0700, me, 01777, false, false},
        {"ours, 0700, in a parent of ours reached through a link of ours that only we could change", 0700, me,
         0700, true, true},
    };
    for (const auto& c : cases) {
        TempDir top;
        const fs::path parent = top.Path / "nivex-tool";
        const fs::path dir = parent / "ports";
        fs::create_directories(dir);
        fs::create_symlink(pty.SlavePath(), dir / "com3");
        ASSERT_EQ(chmod(dir.c_str(), c.dirMode), 0);
        ASSERT_EQ(chmod(parent.c_str(), c.parentMode), 0);
        if (c.dirOwner != me && chown(dir.c_str(), c.dirOwner, static_cast<gid_t>(-1)) != 0)
            continue;  // only root can hand a directory to another user
        const fs::path used = c.throughLink ? top.Path / "via" / "ports" : dir;
        if (c.throughLink)
            fs::create_directory_symlink(parent, top.Path / "via");
        SetPortLinkDirectory(used.string());
        testing::internal::CaptureStderr();
        const bool found = FindComPort(3).has_value();
        FindComPort(3);
        const std::string told = testing::internal::GetCapturedStderr();
        EXPECT_EQ(found, c.used) << c.what;
        EXPECT_EQ(UsablePortLinkDirectory().empty(), !c.used) << c.what;
        if (c.used) {
            EXPECT_EQ(told, "") << c.what;
        } else {
            EXPECT_EQ(told.find("Port links in " + used.string() + " are not used: "), 0u) << c.what << ": " << told;
            EXPECT_EQ(told.find('\n'), told.size() - 1) << c.what << ": told once, " << told;
        }
    }
    TakePortLinkNotes();
    SetPortLinkDirectory(ports.LinkDir().string());
}

TEST_F(PortDiscoveryTest, MessageWindowSaysOnceWhyLinkedPortsAreMissing)
{
    PseudoTerminal pty;
    ASSERT_TRUE(pty.Ok());
    const fs::path parent = ports.links.Path / "nivex-tool";
    const fs::path dir = parent / "ports";
    fs::create_directories(dir);
    ASSERT_EQ(chmod(parent.c_str(), 0775), 0);
    fs::create_symlink(pty.SlavePath(), dir / "com5");
    SetPortLinkDirectory(dir.string());
    TakePortLinkNotes();
    const std::string note = "Port links in " + dir.string() + " are not used: others can write to " +
                             parent.string() + ".";

    testing::internal::CaptureStderr();
    form->SpeedButton1->Click();
    form->SpeedButton1->Click();
    const std::string told = testing::internal::GetCapturedStderr();

    EXPECT_EQ(told, note + "\n");
    int lines = 0;
    for (int i = 0; i < form->Memo1->LineCount(); ++i)
        lines += form->Memo1->Line(i) == note;
    EXPECT_EQ(lines, 1) << "told once in the message window";
    EXPECT_FALSE(FindComPort(5));
    SetPortLinkDirectory(ports.LinkDir().string());
}

TEST_F(PortDiscoveryTest, MissingLinkDirectoryIsCreatedForUsAlone)
{
    TempDir parent;
    const fs::path dir = parent.Path / "runtime" / "nivex-tool" / "ports";
    SetPortLinkDirectory(dir.string());
    const mode_t umaskBefore = umask(0002);
    EXPECT_EQ(EnsurePortLinkDirectory(), dir.string());
    umask(umaskBefore);
    for (const fs::path& level : {dir, dir.parent_path(), dir.parent_path().parent_path()}) {
        struct stat st {};
        ASSERT_EQ(stat(level.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u) << level;
        EXPECT_EQ(st.st_uid, getuid());
    }
    SetPortLinkDirectory(ports.LinkDir().string());
}

TEST_F(PortDiscoveryTest, LinkDirectoryIsInTheUsersOwnPlaces)
{
    SetPortLinkDirectory("");
    struct Case {
        const char* runtime;
        const char* state;
        const char* home;
        const char* expected;
    };
    const Case cases[] = {
        {"/run/user/1000", "/home/op/.state", "/home/op", "/run/user/1000/nivex-tool/ports"},
        {nullptr, "/home/op/.state", "/home/op", "/home/op/.state/nivex-tool/ports"},
        {nullptr, nullptr, "/home/op", "/home/op/.local/state/nivex-tool/ports"},
        {"relative", "relative", "/home/op", "/home/op/.local/state/nivex-tool/ports"},
    };
    const auto keep = [](const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    const auto put = [](const char* name, const char* value) {
        value ? setenv(name, value, 1) : unsetenv(name);
    };
    const auto runtime = keep("XDG_RUNTIME_DIR"), state = keep("XDG_STATE_HOME"), home = keep("HOME");
    for (const auto& c : cases) {
        put("XDG_RUNTIME_DIR", c.runtime);
        put("XDG_STATE_HOME", c.state);
        put("HOME", c.home);
        EXPECT_EQ(PortLinkDirectory(), c.expected);
    }
    put("XDG_RUNTIME_DIR", runtime ? runtime->c_str() : nullptr);
    put("XDG_STATE_HOME", state ? state->c_str() : nullptr);
    put("HOME", home ? home->c_str() : nullptr);
    SetPortLinkDirectory(ports.LinkDir().string());
}

TEST_F(PortDiscoveryTest, KernelNamesGiveTheDocumentedNumbers)
{
    const std::vector<std::string> others = {"ttyAMA0", "ttyXR3"};
    EXPECT_EQ(KernelComNumber("ttyS0", others), 1);
    EXPECT_EQ(KernelComNumber("ttyS31", others), 32);
    EXPECT_EQ(KernelComNumber("ttyUSB0", others), 33);
    EXPECT_EQ(KernelComNumber("ttyACM2", others), 67);
    EXPECT_EQ(KernelComNumber("ttyAMA0", others), 97);
    EXPECT_EQ(KernelComNumber("ttyXR3", others), 98);
}

TEST_F(PortDiscoveryTest, ListedInNumberOrderWithEqualNumbersKeptInTheirOrder)
{
    UsePorts({{"COM10", "ten", "m"},
              {"COM2", "two", "m"},
              {"LPT1", "printer", "m"},
              {"COM1", "one", "m"},
              {"COM2", "second two", "m"},
              {"COM", "none", "m"}});
    form->SpeedButton1->Click();
    EXPECT_EQ(Entries(form->ListCOMPORTS),
              (std::vector<std::string>{"COM none m", "COM1 one m", "COM2 two m", "COM2 second two m", "COM10 ten m"}));
    const CEnumSerial& list = Probe().PortList();
    ASSERT_EQ(list.Count, 5);
    EXPECT_EQ(list.Ports[0].PortNumber, 0);
    EXPECT_EQ(list.Ports[4].PortNumber, 10);
}

TEST_F(PortDiscoveryTest, UnreadablePropertyIsEmptyNotThePreviousPorts)
{
    UsePorts({{"COM3", "Three", "Maker"}, {"COM4", "", ""}, {"COM5", std::string(300, 'x'), "Long"}});
    form->SpeedButton1->Click();
    EXPECT_EQ(Entries(form->ListCOMPORTS), (std::vector<std::string>{"COM3 Three Maker", "COM4  ", "COM5  Long"}));
}

TEST_F(PortDiscoveryTest, PortNameTooLongForTheValueBufferIsSkipped)
{
    UsePorts({{"COM1" + std::string(300, '0'), "long", "m"}, {"COM2", "two", "m"}});
    form->SpeedButton1->Click();
    EXPECT_EQ(Entries(form->ListCOMPORTS), std::vector<std::string>{"COM2 two m"});
}

TEST_F(PortDiscoveryTest, StoreHoldsEveryPortAndNeverOverflows)
{
    std::vector<PortFacts> many;
    for (int i = 300; i > 0; --i)
        many.push_back({"COM" + std::to_string(i), "port", "m"});
    UsePorts(many);
    form->SpeedButton1->Click();
    EXPECT_EQ(Probe().PortList().Count, CEnumSerial::Capacity);
    EXPECT_EQ(form->ListCOMPORTS->ItemCount(), CEnumSerial::Capacity);
    EXPECT_EQ(form->ListCOMPORTS->Item(0), "COM45 port m");
}

TEST_F(PortDiscoveryTest, RescanPickAndTypedText)
{
    UsePorts({{"COM12", "twelve", "m"}, {"COM3", "three", "m"}});
    form->SpeedButton1->Click();
    form->ListCOMPORTS->SetItemIndex(1);
    form->ListCOMPORTS->OnChange(form->ListCOMPORTS);
    EXPECT_EQ(form->lblPort->Text(), "12");

    auto* field = static_cast<QComboBox*>(WidgetOf(form->ListCOMPORTS));
    field->setEditText("typed");
    form->ListCOMPORTS->OnChange(form->ListCOMPORTS);
    EXPECT_EQ(form->ListCOMPORTS->ItemIndex(), -1);
    EXPECT_EQ(form->lblPort->Text(), "12") << "no entry selected: the number stays";

    UsePorts({{"COM7", "seven", "m"}});
    form->SpeedButton1->Click();
    EXPECT_EQ(Entries(form->ListCOMPORTS), std::vector<std::string>{"COM7 seven m"});
    EXPECT_EQ(form->ListCOMPORTS->ItemIndex(), 0);
    EXPECT_EQ(form->lblPort->Text(), "");

    UsePorts({});
    form->SpeedButton1->Click();
    EXPECT_EQ(form->ListCOMPORTS->ItemCount(), 0);
    EXPECT_EQ(form->ListCOMPORTS->ItemIndex(), -1);
    EXPECT_EQ(form->ListCOMPORTS->Text(), "");
    EXPECT_EQ(Probe().PortList().Count, 0);
}
