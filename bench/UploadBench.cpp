// nivex-bench: a line test and an upload through torvel-sim at the line rate, driven through the
// window's own handlers; prints the wall time against the time of the same frames on the wire,
// and the CPU time the tool used meanwhile; with --idle, first the CPU time of the window waiting
// with the port open and nothing on the line. On Linux it starts the simulator itself; on Windows
// the simulator must already serve COM9 (under Wine: scripts/wine-bench.sh).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "harness/TempDir.h"
#include "platform/vcl/Dialogs.h"
#include "protocol/Confirmations.h"
#include "protocol/LineTiming.h"

#ifdef _WIN32
#include "platform/vcl/win32/Native.h"
#include "platform/winapi/WinTypes.h"
#else
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include "harness/SimProcess.h"
#include "platform/comports/ComNumbering.h"
#endif

namespace {

struct BenchOptions {
    std::size_t ImageSize = 8 * 1024;
    std::string Turnaround = "0";
    int FloodSeconds = 0;  // instead of the upload: the window under a device's texts without end
    int IdleSeconds = 0;   // before the upload: the window's CPU time with the port open and the line quiet
} options;

// Answers the image dialog with the bench's file; any message box is a failed run.
class BenchDialogs final : public DialogHook {
public:
    std::string Image;
    std::string Failure;
    int MessageBox(const MessageBoxRequest& request) override
    {
        Failure = request.Text;
        return IDNO;
    }
    bool OpenFile(const std::string&, std::string& fileName) override
    {
        fileName = Image;
        return true;
    }
};

using SteadyClock = std::chrono::steady_clock;

double SecondsSince(SteadyClock::time_point start)
{
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

#ifdef _WIN32
double CpuSeconds()
{
    FILETIME created{}, exited{}, kernel{}, user{};
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto seconds = [](const FILETIME& t) {
        return static_cast<double>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
}

// Runs a message loop, as the program's own does, until `done` or the bound; it sleeps until a
// message comes and looks at `done` at least every 20 ms.
template <typename Done>
bool RunUntil(Done done, long long boundMs)
{
    const auto start = SteadyClock::now();
    while (!done() && SecondsSince(start) * 1000.0 < static_cast<double>(boundMs))
        PumpMessages(nullptr, 20);
    return done();
}

// The simulator serves COM9 already.
struct Simulator {
    explicit Simulator(const std::filesystem::path&) {}
    bool Ready() const { return true; }
};
#else
double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs the event loop, as the program's own does, until `done` or the bound.
template <typename Done>
bool RunUntil(Done done, long long boundMs)
{
    QEventLoop loop;
    const auto start = SteadyClock::now();
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done() || SecondsSince(start) * 1000.0 >= static_cast<double>(boundMs))
            loop.quit();
    });
    check.start(20);
    if (!done())
        loop.exec();
    return done();
}

// torvel-sim beside this program, serving COM9 in the bench's own link directory.
struct Simulator {
    explicit Simulator(const std::filesystem::path& work)
        : LinkDir(UseLinkDirectory(work / "ports")),
          Path((std::filesystem::read_symlink("/proc/self/exe").parent_path() / "torvel-sim").string()),
          Process(Path, LinkDir, SimArguments(), work / "sim.log")
    {}
    static std::vector<std::string> SimArguments()
    {
        if (options.FloodSeconds > 0)  // a text every millisecond, as fast as the line takes them
            return {"--quiet", "--no-pacing", "--chatter", "1"};
        return {"--quiet", "--turnaround", options.Turnaround};
    }
    static std::filesystem::path UseLinkDirectory(const std::filesystem::path& dir)
    {
        SetPortLinkDirectory(dir.string());
        return dir;
    }
    bool Ready() const
    {
        if (!Process.Ready())
            std::fprintf(stderr, "nivex-bench: torvel-sim did not start (%s)\n", Path.c_str());
        return Process.Ready();
    }
    std::filesystem::path LinkDir;
    std::string Path;
    SimProcess Process;
};
#endif

#ifndef _WIN32
// The resident memory of this process in MB.
double ResidentMegabytes()
{
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

// The window with its port open to a device that talks without end: its memory and CPU time
// every ten seconds.
int Flood()
{
    TempDir work;
    Simulator sim(work.Path);
    if (!sim.Ready())
        return 1;
    BenchDialogs dialogs;
    SetDialogHook(&dialogs);
    auto* form = new TForm1(Application);
    form->Show();  // on show the text is laid out as the operator sees it
    form->lblPort->SetText("9");
    form->Open_port->Click();
    std::printf("the window under a text every millisecond for %d s\n", options.FloodSeconds);
    std::printf("%8s %10s %14s %10s\n", "time s", "RSS MB", "CPU % of core", "lines");
    std::printf("%8d %10.1f %14s %10d\n", 0, ResidentMegabytes(), "-", form->Memo1->LineCount());
    const auto start = SteadyClock::now();
    for (int at = 10; at <= options.FloodSeconds; at += 10) {
        const double cpuBefore = CpuSeconds();
        const auto wallBefore = SteadyClock::now();
        RunUntil([&] { return SecondsSince(start) >= at; }, 60 * 60 * 1000);
        const double cpu = 100.0 * (CpuSeconds() - cpuBefore) / SecondsSince(wallBefore);
        std::printf("%8d %10.1f %14.1f %10d\n", at, ResidentMegabytes(), cpu, form->Memo1->LineCount());
        std::fflush(stdout);
    }
    form->Open_port->Click();
    delete form;
    SetDialogHook(nullptr);
    return dialogs.Failure.empty() ? 0 : 1;
}

#endif

bool HasLine(TForm1& form, const std::string& line)
{
    for (int i = 0; i < form.Memo1->LineCount(); ++i)
        if (form.Memo1->Line(i) == line)
            return true;
    return false;
}

int Bench()
{
    TempDir work;
    Simulator sim(work.Path);
    if (!sim.Ready())
        return 1;

    std::vector<unsigned char> image(options.ImageSize);
    std::mt19937 random(1);
    for (auto& b : image)
        b = static_cast<unsigned char>(random());
    BenchDialogs dialogs;
    dialogs.Image = work.File("image.bin", image);
    SetDialogHook(&dialogs);

    auto* form = new TForm1(Application);
    form->lblPort->SetText("9");
    form->Open_port->Click();
    if (!RunUntil([&] { return form->Timer3->Enabled(); }, 10000)) {
        std::fprintf(stderr, "nivex-bench: no bootloader on COM9\n");
        return 1;
    }
    if (options.IdleSeconds > 0) {
        // From the announcement on, the device says nothing until the tool sends.
        const double idleCpuStart = CpuSeconds();
        const auto idleStart = SteadyClock::now();
        RunUntil([] { return false; }, options.IdleSeconds * 1000LL);
        const double idleCpu = CpuSeconds() - idleCpuStart;
        const double idleWall = SecondsSince(idleStart);
        std::printf("idle, port open    %.3f s CPU in %.3f s (%.2f %% of one core)\n", idleCpu, idleWall,
                    100.0 * idleCpu / idleWall);
    }
    form->Find_New_SWClick(form->Find_New_SW);

    const double cpuStart = CpuSeconds();
    const auto wall = SteadyClock::now();
    form->ButChangeSWClick(form->ButChangeSW);
    bool testDone = false;
    double testSeconds = 0;
    const bool ended = RunUntil(
        [&] {
            if (!testDone && HasLine(*form, LineTestText(0))) {
                testDone = true;
                testSeconds = SecondsSince(wall);
            }
            return form->Open_port->Enabled() || !dialogs.Failure.empty();
        },
        30 * 60 * 1000);
    const double wallSeconds = SecondsSince(wall);
    const double cpuSeconds = CpuSeconds() - cpuStart;
    if (!ended || !dialogs.Failure.empty()) {
        std::fprintf(stderr, "nivex-bench: the upload did not end: %s\n", dialogs.Failure.c_str());
        return 1;
    }

    const int blocks = BlockCountFor(static_cast<std::uint32_t>(image.size()));
    const int rounds = LineTestFrames + 1 + blocks + 1;  // test frames, 'g', the blocks, 'q'
    const double roundWire = WireSeconds(CommandFrameSize + ReplyFrameSize);
    const double wire = rounds * roundWire;
    std::printf("image              %zu bytes, %d blocks; turnaround %s ms\n", image.size(), blocks,
                options.Turnaround.c_str());
    std::printf("frames             %d rounds of 140 + 71 bytes (12 test, 'g', %d blocks, 'q')\n", rounds, blocks);
    std::printf("line test          %.3f s wall, %.3f s on the wire\n", testSeconds,
                LineTestFrames * roundWire);
    std::printf("wall time          %.3f s\n", wallSeconds);
    std::printf("wire time          %.3f s\n", wire);
    std::printf("wall / wire        %.4f\n", wallSeconds / wire);
    std::printf("tool CPU time      %.3f s\n", cpuSeconds);
    std::printf("tool CPU / wall    %.2f %% of one core\n", 100.0 * cpuSeconds / wallSeconds);

    form->Open_port->Click();  // closes the port
    delete form;
    SetDialogHook(nullptr);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--large") {
            options.ImageSize = ImageCapacity;
        } else if (arg == "--turnaround" && i + 1 < argc) {
            options.Turnaround = argv[++i];
        } else if (arg == "--idle" && i + 1 < argc) {
            options.IdleSeconds = std::atoi(argv[++i]);
#ifndef _WIN32
        } else if (arg == "--flood" && i + 1 < argc && std::atoi(argv[i + 1]) >= 10) {
            options.FloodSeconds = std::atoi(argv[++i]);
#endif
        } else {
            std::fprintf(stderr, "Usage: nivex-bench [--large] [--turnaround MS] [--idle SECONDS]\n"
                                 "A line test and an upload of an 8 KiB image (--large: 64 KiB) through torvel-sim;\n"
                                 "--idle: first the window's CPU time with the port open and the line quiet.\n");
#ifndef _WIN32
            std::fprintf(stderr, "       nivex-bench --flood SECONDS\n"
                                 "The window's memory and CPU time while a device sends a text every millisecond\n"
                                 "(10 seconds or more).\n");
#endif
            return 2;
        }
    }
#ifndef _WIN32
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
#endif
    char* toolkitArgs[] = {argv[0], nullptr};
#ifndef _WIN32
    if (options.FloodSeconds > 0)
        return VclMain(1, toolkitArgs, Flood);
#endif
    return VclMain(1, toolkitArgs, Bench);
}
