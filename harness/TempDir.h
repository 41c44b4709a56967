#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

// A directory of its own for one test, removed with it.
class TempDir {
public:
    TempDir()
    {
#ifdef _WIN32
        for (unsigned n = GetCurrentProcessId() * 7919u + GetTickCount();; ++n) {
            Path = std::filesystem::temp_directory_path() / ("nivex-test-" + std::to_string(n));
            if (std::filesystem::create_directory(Path))
                break;
        }
#else
        std::string pattern = (std::filesystem::temp_directory_path() / "nivex-test-XXXXXX").string();
        Path = mkdtemp(pattern.data());
#endif
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(Path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string File(const std::string& name, const std::vector<unsigned char>& bytes) const
    {
        const std::string path = (Path / name).string();
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    std::filesystem::path Path;
};
