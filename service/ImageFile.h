#pragma once
// A firmware image named on the command line, read whole with the checks the window makes.
#include <cstdint>
#include <string>
#include <vector>

namespace service {

// The file's bytes, or empty with `problem` set in the window's words.
std::vector<std::uint8_t> ReadImage(const std::string& path, std::string& problem);

}  // namespace service
