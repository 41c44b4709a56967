#pragma once
// A torvel-sim process serving COM9, or the COM number given, in a given link directory, ended
// with the object.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "harness/Spawn.h"

class SimProcess {
public:
    SimProcess(const std::string& program, const std::filesystem::path& linkDir, std::vector<std::string> options,
               const std::filesystem::path& logFile, int comNumber = 9)
        : link_(linkDir / ("com" + std::to_string(comNumber)))
    {
        std::vector<std::string> args{program, "--link-dir", linkDir.string(), "--com", std::to_string(comNumber)};
        args.insert(args.end(), options.begin(), options.end());
        pid_ = SpawnProgram(std::move(args), {}, logFile, logFile);

        // Ready when its link is there; it may also have ended at once.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pid_ > 0 && !std::filesystem::is_symlink(link_) && std::chrono::steady_clock::now() < until && Running())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    ~SimProcess() { Stop(); }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    bool Ready() const { return pid_ > 0 && std::filesystem::is_symlink(link_); }

    bool Running()
    {
        if (pid_ <= 0 || exited_)
            return false;
        if (waitpid(pid_, &status_, WNOHANG) == pid_)
            exited_ = true;
        return !exited_;
    }

    void Signal(int signal) const
    {
        if (pid_ > 0 && !exited_)
            kill(pid_, signal);
    }

    // Ends it with SIGTERM and gives its exit status.
    int Stop()
    {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGTERM);
            waitpid(pid_, &status_, 0);
            exited_ = true;
        }
        return status_;
    }

private:
    std::filesystem::path link_;
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = -1;
};
