#pragma once
// The SHA-256 of a firmware image, for the record of what went into which device.
#include <string>
#include <vector>

namespace service {

// 64 lower-case hex digits.
std::string Sha256Hex(const std::vector<unsigned char>& bytes);

}  // namespace service
