#pragma once
// SHA-256 (FIPS 180-4) of a firmware image, for the record of what went into which device.
// Pure code.
#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace nivex {

std::array<std::uint8_t, 32> Sha256(std::span<const std::uint8_t> bytes);
// The digest as 64 lower-case hex digits, as sha256sum prints it.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);

}  // namespace nivex
