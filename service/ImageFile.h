#pragma once
// A firmware image named on the command line, read whole with the checks the window makes, and
// refused where the window would send it as it is but the bytes can't be a raw image.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace service {

// The file's bytes, or empty with `problem` set: why the file can't be opened (missing, no
// permission, not a regular file), the window's words for the rest, or what the bytes look like.
std::vector<std::uint8_t> ReadImage(const std::string& path, std::string& problem);

// What the bytes look like when they are a build's file for programmers rather than the raw image
// (Intel HEX, Motorola S-record, ELF), with how to get the raw image; empty otherwise.
std::string ImageFormatProblem(std::span<const std::uint8_t> bytes);

}  // namespace service
