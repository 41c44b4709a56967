#pragma once
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// The whole of a file, byte for byte; empty where it can't be read.
inline std::string FileText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
