// nivex-cli-bench: nivex-cli uploads an 8 KiB image through N simulators at once, paced at the
// line rate, for N = 1, 4 and 16; prints each port's wall time against its time on the wire,
// and the CPU the one nivex-cli process used for all of them.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "harness/ReportFigure.h"
#include "harness/SimProcess.h"
#include "harness/Spawn.h"
#include "harness/TempDir.h"
#include "protocol/LineTiming.h"

namespace {

struct BenchOptions {
    std::size_t ImageSize = 8 * 1024;
    std::string Turnaround = "0";
    std::string AdapterLatency;  // empty: no adapter model
    std::vector<int> Counts{1, 4, 16};
} options;

constexpr int FirstCom = 20;

std::filesystem::path ProgramDir() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

struct CliRun {
    int Status = -1;
    double WallSeconds = 0;
    double CpuSeconds = 0;
    std::vector<std::string> Lines;
};

CliRun RunCli(const std::vector<std::string>& args, const std::filesystem::path& runtime,
              const std::filesystem::path& output)
{
    std::vector<std::string> argv{(ProgramDir() / "nivex-cli").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    CliRun run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = SpawnProgram(std::move(argv), {"XDG_RUNTIME_DIR=" + runtime.string()}, output);
    if (pid < 0)
        return run;
    rusage usage{};
    int status = 0;
    wait4(pid, &status, 0, &usage);
    run.WallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    run.CpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(output);
    for (std::string line; std::getline(in, line);)
        run.Lines.push_back(line);
    return run;
}

// Each simulator paced as a real line, behind the adapter model if one is asked for.
std::vector<std::string> SimArguments()
{
    std::vector<std::string> args{"--quiet", "--turnaround", options.Turnaround};
    if (!options.AdapterLatency.empty())
        args.insert(args.end(), {"--adapter-latency", options.AdapterLatency});
    return args;
}

bool BenchPorts(int count, const std::string& image, const TempDir& work)
{
    TempDir runtime;
    const auto linkDir = runtime.Path / "nivex-tool" / "ports";
    std::vector<std::unique_ptr<SimProcess>> sims;
    std::string ports;
    for (int i = 0; i < count; ++i) {
        const int com = FirstCom + i;
        sims.push_back(
            std::make_unique<SimProcess>((ProgramDir() / "torvel-sim").string(), linkDir,
                                         SimArguments(),
                                         work.Path / ("sim" + std::to_string(com) + ".log"), com));
        if (!sims.back()->Ready()) {
            std::fprintf(stderr, "nivex-cli-bench: torvel-sim did not start on COM%d\n", com);
            return false;
        }
        if (i)
            ports += ',';
        ports += std::to_string(com);
    }
    const CliRun run = RunCli({"upload", ports, image, "--json"}, runtime.Path, work.Path / "cli.out");
    if (run.Status != 0 || static_cast<int>(run.Lines.size()) != count) {
        std::fprintf(stderr, "nivex-cli-bench: nivex-cli ended with %d\n", run.Status);
        for (const auto& line : run.Lines)
            std::fprintf(stderr, "  %s\n", line.c_str());
        return false;
    }
    std::printf("N = %d: %d ports at once, turnaround %s ms, %s\n", count, count, options.Turnaround.c_str(),
                options.AdapterLatency.empty() ? "no adapter"
                                               : ("adapter latency " + options.AdapterLatency + " ms").c_str());
    double worst = 0;
    for (const auto& line : run.Lines) {
        const auto report = ParseReport(line);
        const double wall = ReportFigure(report, "wall_s");
        const double wire = ReportFigure(report, "wire_s");
        worst = std::max(worst, wall / wire);
        std::printf("  %-6s wall %7.3f s  wire %7.3f s  wall/wire %.4f\n", report.value("port", "").c_str(), wall, wire,
                    wall / wire);
    }
    std::printf("  worst wall/wire    %.4f\n", worst);
    std::printf("  nivex-cli          %.3f s wall, %.3f s CPU: %.2f %% of one core\n\n", run.WallSeconds,
                run.CpuSeconds, 100.0 * run.CpuSeconds / run.WallSeconds);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--turnaround" && i + 1 < argc) {
            options.Turnaround = argv[++i];
        } else if (arg == "--adapter-latency" && i + 1 < argc) {
            options.AdapterLatency = argv[++i];
        } else if (arg == "--ports" && i + 1 < argc) {
            options.Counts.clear();
            std::stringstream list(argv[++i]);
            for (std::string n; std::getline(list, n, ',');)
                options.Counts.push_back(std::stoi(n));
        } else {
            std::fprintf(stderr, "Usage: nivex-cli-bench [--turnaround MS] [--adapter-latency MS] [--ports 1,4,16]\n"
                                 "nivex-cli uploads an 8 KiB image through N simulators at once.\n");
            return 2;
        }
    }
    TempDir work;
    std::vector<unsigned char> image(options.ImageSize);
    std::mt19937 random(1);
    for (auto& b : image)
        b = static_cast<unsigned char>(random());
    const std::string imagePath = work.File("image.bin", image);
    std::printf("image %zu bytes; wire time per port: 12 test rounds, 'g', %zu blocks and 'q', each 140 + 71 bytes "
                "at %d baud\n\n",
                image.size(), (image.size() + 127) / 128, LineBaud);
    for (const int count : options.Counts)
        if (count < 1 || !BenchPorts(count, imagePath, work))
            return 1;
    return 0;
}
