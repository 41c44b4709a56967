#pragma once
// A nivex-cli process with its own port link directory: its output goes to files the test reads.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "harness/Spawn.h"
#include "tests/support/FileText.h"

class CliProcess {
public:
    // XDG_RUNTIME_DIR is `runtimeDir`, so the COM numbers come from <runtimeDir>/nivex-tool/ports.
    // Standard output goes to `stdoutPath` when given ("/dev/fd/N" for a pipe), and Out() is empty.
    CliProcess(const std::string& program, const std::vector<std::string>& args,
               const std::filesystem::path& runtimeDir, const std::filesystem::path& outputDir,
               const std::filesystem::path& stdoutPath = {})
        : out_(stdoutPath.empty() ? outputDir / "cli.out" : std::filesystem::path{}), err_(outputDir / "cli.err")
    {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = SpawnProgram(std::move(argv), {"XDG_RUNTIME_DIR=" + runtimeDir.string()},
                            stdoutPath.empty() ? out_ : stdoutPath, err_);
    }

    ~CliProcess()
    {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    // The exit code; -1 when the process had to be killed after the bound.
    int Wait(std::chrono::seconds bound = std::chrono::seconds(120))
    {
        const auto until = std::chrono::steady_clock::now() + bound;
        while (pid_ > 0 && !exited_) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            if (std::chrono::steady_clock::now() > until) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                exited_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return code_;
    }

    void Signal(int signal) const
    {
        if (pid_ > 0 && !exited_)
            kill(pid_, signal);
    }

    // Waits until standard output, or standard error where progress goes, holds `text`.
    bool WaitForOutput(const std::string& text, std::chrono::seconds bound = std::chrono::seconds(60)) const
    {
        return WaitFor([this] { return Out(); }, text, bound);
    }
    bool WaitForError(const std::string& text, std::chrono::seconds bound = std::chrono::seconds(60)) const
    {
        return WaitFor([this] { return Err(); }, text, bound);
    }

    std::string Out() const { return out_.empty() ? std::string() : FileText(out_); }
    std::string Err() const { return FileText(err_); }

private:
    template <class Read>
    static bool WaitFor(Read read, const std::string& text, std::chrono::seconds bound)
    {
        const auto until = std::chrono::steady_clock::now() + bound;
        while (read().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    std::filesystem::path out_;
    std::filesystem::path err_;
    pid_t pid_ = -1;
    bool exited_ = false;
    int code_ = -1;
};
