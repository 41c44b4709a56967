#pragma once
// Runs a test's steps as an operator would: an ordinary user, not root, who ignores the exclusive
// mode of a tty, file permissions and the modes of directories.
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

constexpr uid_t Nobody = 65534;
// A second local user, for what one user could do to another.
constexpr uid_t AnotherUser = 65533;

// Leaves root for good: no supplementary group of root's stays behind.
inline bool DropTo(uid_t user)
{
    return setgroups(0, nullptr) == 0 && setgid(user) == 0 && setuid(user) == 0 && getuid() == user;
}

inline bool DropToNobody() { return DropTo(Nobody); }

// Runs `steps` as the ordinary `user`: as root in a child that has dropped to it, else here.
// Returns what the steps found wrong, empty when nothing.
inline std::string AsUser(uid_t user, const std::function<std::string()>& steps)
{
    if (getuid() != 0)
        return steps();
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        std::string problem;
        if (!DropTo(user))
            problem = "could not drop to an ordinary user";
        else
            problem = steps();
        if (write(pipeFds[1], problem.data(), problem.size()) < 0)
            _exit(2);
        _exit(problem.empty() ? 0 : 1);
    }
    close(pipeFds[1]);
    std::string problem;
    char buffer[256];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        problem.append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (problem.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        problem = "the child ended badly";
    return problem;
}

inline std::string AsOrdinaryUser(const std::function<std::string()>& steps) { return AsUser(Nobody, steps); }
