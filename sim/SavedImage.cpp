#include "sim/SavedImage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

namespace sim {

// A new file beside the target, renamed over it: nothing that someone put at either name is
// written through, and a reader never sees half an image.
std::string SaveImage(const std::string& path, const std::vector<std::uint8_t>& image)
{
    const std::string folder = std::filesystem::absolute(path).parent_path().string();
    std::random_device random;
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = folder + "/.torvel-sim-image-" + std::to_string(random());
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    // The mode is set on the file itself: the umask neither widens nor narrows it.
    bool ok = fd >= 0 && ::fchmod(fd, 0644) == 0;
    for (std::size_t done = 0; ok && done < image.size();) {
        const ssize_t n = ::write(fd, image.data() + done, image.size() - done);
        ok = n > 0;
        done += ok ? static_cast<std::size_t>(n) : 0;
    }
    if (fd >= 0)
        ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temporary.c_str(), path.c_str()) == 0)
        return "";
    const std::string why = std::strerror(errno);
    if (fd >= 0)
        ::unlink(temporary.c_str());
    return "cannot write the image to " + path + ": " + why;
}

}  // namespace sim
