#pragma once
// The image a finished upload leaves, written to the file that --save-image names.
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Writes `image` to `path`, with mode 0644 less the umask. Empty when it was written, else why not.
std::string SaveImage(const std::string& path, const std::vector<std::uint8_t>& image);

}  // namespace sim
