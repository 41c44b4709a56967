#pragma once
// The simulator's claim on a COM number: the link comN in the port link directory, and the lock
// file beside it that tells a live simulator from a dead one and names what it linked.
#include <optional>
#include <string>

namespace sim {

class PortLink {
public:
    // Links `target` as comN in `dir`. An existing comN is replaced only when it is a link that a
    // simulator made and no simulator holds any more (its unlocked lock file names the link's
    // target); a live simulator's number, or any other link or file, is refused with `error`
    // telling why, and left in place.
    static std::optional<PortLink> Claim(const std::string& dir, int comNumber, const std::string& target,
                                         std::string& error, std::string& notice);

    PortLink(PortLink&& other) noexcept;
    PortLink& operator=(PortLink&&) = delete;
    PortLink(const PortLink&) = delete;
    ~PortLink();

    const std::string& LinkPath() const { return linkPath_; }
    // Moves the link to `target` at once: a new link under a temporary name renamed over it. The
    // lock file names both while the move is under way, so a crash at any point leaves a link
    // that counts as this simulator's.
    bool Relink(const std::string& target, std::string& error);
    // Whether no tool is opening the port now (see LockOpening): while it holds, until EndMove, no
    // opening starts, and the link may move.
    bool BeginMove();
    void EndMove();
    // Removes the link, if it is still ours, and the lock. Safe to call twice.
    void Release();

private:
    PortLink(std::string dir, std::string linkPath, std::string lockPath, std::string target, int lockFd);

    std::string dir_;
    std::string linkPath_;
    std::string lockPath_;
    std::string target_;
    int lockFd_ = -1;
};

}  // namespace sim
