#pragma once
// The port link directory, opened one level at a time and checked on each level's own
// descriptor, so that what was checked is what is used: nobody can swap a level for a link
// between the check and the use. Links are read and followed by hand, never by the kernel.
#include <string>

class LinkDirectory {
public:
    // Opens the absolute `path`. With `create`, missing levels are made with mode 0700 whatever
    // the umask; a level that another process makes first is taken as found. Every level must
    // belong to the user or root and be writable by nobody else unless sticky; the last two
    // levels must be the user's and writable by nobody else. A link on the way is followed only
    // when it belongs to the user or root and lies in a folder that nobody else can write to.
    static LinkDirectory Open(const std::string& path, bool create);

    LinkDirectory(LinkDirectory&& other) noexcept;
    LinkDirectory& operator=(LinkDirectory&&) = delete;
    LinkDirectory(const LinkDirectory&) = delete;
    ~LinkDirectory();

    // The directory's descriptor; -1 when it is missing or not to be trusted.
    int Fd() const { return fd_; }
    // Why it is not to be trusted; empty when it is, or when it is only missing.
    const std::string& Problem() const { return problem_; }

private:
    LinkDirectory(int fd, std::string problem) : fd_(fd), problem_(std::move(problem)) {}

    int fd_ = -1;
    std::string problem_;
};
