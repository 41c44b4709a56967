#pragma once
// The simulator's claim on a COM number: the link comN in the port link directory, and a lock
// that tells a live simulator from a dead one.
#include <optional>
#include <string>

namespace sim {

class PortLink {
public:
    // Links `target` as comN in `dir`. A link that a dead simulator left is replaced; a live
    // simulator's link, or a link or file of someone else, is refused with `error` telling why.
    static std::optional<PortLink> Claim(const std::string& dir, int comNumber, const std::string& target,
                                         std::string& error, std::string& notice);

    PortLink(PortLink&& other) noexcept;
    PortLink& operator=(PortLink&&) = delete;
    PortLink(const PortLink&) = delete;
    ~PortLink();

    const std::string& LinkPath() const { return linkPath_; }
    // Removes the link, if it is still ours, and the lock. Safe to call twice.
    void Release();

private:
    PortLink(std::string linkPath, std::string lockPath, std::string target, int lockFd);

    std::string linkPath_;
    std::string lockPath_;
    std::string target_;
    int lockFd_ = -1;
};

}  // namespace sim
