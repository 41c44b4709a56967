// nivex-bench: a line test and an upload through torvel-sim at the line rate, driven through the
// window's own handlers; prints the wall time against the time of the same frames on the wire,
// and the CPU time the tool used meanwhile.
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "app/Unit1.h"
#include "platform/comports/ComNumbering.h"
#include "platform/vcl/Dialogs.h"
#include "sim/SimProcess.h"
#include "sim/TempDir.h"

namespace {

struct BenchOptions {
    std::size_t ImageSize = 8 * 1024;
    std::string Turnaround = "0";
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
bool RunUntil(Done done, qint64 boundMs)
{
    QEventLoop loop;
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done() || elapsed.elapsed() >= boundMs)
            loop.quit();
    });
    check.start(20);
    if (!done())
        loop.exec();
    return done();
}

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
    const auto linkDir = work.Path / "ports";
    SetPortLinkDirectory(linkDir.string());
    const std::string simPath = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "torvel-sim").string();
    SimProcess sim(simPath, linkDir, {"--quiet", "--turnaround", options.Turnaround}, work.Path / "sim.log");
    if (!sim.Ready()) {
        std::fprintf(stderr, "nivex-bench: torvel-sim did not start (%s)\n", simPath.c_str());
        return 1;
    }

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
    form->Find_New_SWClick(form->Find_New_SW);

    const double cpuStart = CpuSeconds();
    QElapsedTimer wall;
    wall.start();
    form->ButChangeSWClick(form->ButChangeSW);
    bool testDone = false;
    qint64 testMs = 0;
    const bool ended = RunUntil(
        [&] {
            if (!testDone && HasLine(*form, "Test traffic OK with 0 errors")) {
                testDone = true;
                testMs = wall.elapsed();
            }
            return form->Open_port->Enabled() || !dialogs.Failure.empty();
        },
        30 * 60 * 1000);
    const double wallSeconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    const double cpuSeconds = CpuSeconds() - cpuStart;
    if (!ended || !dialogs.Failure.empty()) {
        std::fprintf(stderr, "nivex-bench: the upload did not end: %s\n", dialogs.Failure.c_str());
        return 1;
    }

    const int blocks = BlockCountFor(static_cast<std::uint32_t>(image.size()));
    const int rounds = LineTestFrames + 1 + blocks + 1;  // test frames, 'g', the blocks, 'q'
    const double roundWire = static_cast<double>(CommandFrameSize + ReplyFrameSize) * 10.0 / 4800.0;
    const double wire = rounds * roundWire;
    std::printf("image              %zu bytes, %d blocks; turnaround %s ms\n", image.size(), blocks,
                options.Turnaround.c_str());
    std::printf("frames             %d rounds of 140 + 71 bytes (12 test, 'g', %d blocks, 'q')\n", rounds, blocks);
    std::printf("line test          %.3f s wall, %.3f s on the wire\n", static_cast<double>(testMs) / 1000.0,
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
        } else {
            std::fprintf(stderr, "Usage: nivex-bench [--large] [--turnaround MS]\n"
                                 "A line test and an upload of an 8 KiB image (--large: 64 KiB) through torvel-sim.\n");
            return 2;
        }
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    char* toolkitArgs[] = {argv[0], nullptr};
    return VclMain(1, toolkitArgs, Bench);
}
