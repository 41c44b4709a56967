#pragma once
// COM numbers in names.
#include <optional>
#include <string>

// The decimal number that follows `prefix` to the end of `text`. Digits only, without leading
// zeros: "com5" is COM5, "com05" is no port name at all, so that one number never has two spellings.
std::optional<int> NumberAfter(const std::string& text, const std::string& prefix);
// "COM12", "\\.\COM12" give 12; anything else nothing.
std::optional<int> ComNumberOfName(const std::string& name);
