#include "sim/SavedImage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "platform/files/FileAccess.h"

namespace sim {

// A new file beside the target, renamed over it: nothing that someone put at either name is
// written through, and a reader never sees half an image, nor after a power cut an empty one.
std::string SaveImage(const std::string& path, const std::vector<std::uint8_t>& image)
{
    const std::string folder = std::filesystem::absolute(path).parent_path().string();
    std::random_device random;
    std::string temporary;
    std::string why;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = folder + "/.torvel-sim-image-" + std::to_string(random());
        fd = FileOpenWrite(temporary, FileWriteMode::New, why);
        if (fd < 0 && why != FileExistsAlready)
            break;
    }
    if (fd < 0)
        return "cannot write the image to " + path + ": " + why;
    const bool written = FileWriteAll(fd, std::string(image.begin(), image.end()), why);
    // On the disk before it takes the name: the rename must never leave an empty image behind.
    std::string closing;
    const bool synced = FileSyncClose(fd, closing) && written;
    if (written && !synced)
        why = closing;
    if (synced && std::rename(temporary.c_str(), path.c_str()) == 0)
        return "";
    if (synced)
        why = std::strerror(errno);
    std::remove(temporary.c_str());
    return "cannot write the image to " + path + ": " + why;
}

}  // namespace sim
