#pragma once
// What tells one state of a file from another: which file it is, its size and the times of its
// last write and last change. A file rewritten in place, or replaced, while it was read has
// another stamp after the read than before.
#include <cstdint>

struct FileStamp {
    std::uint64_t Volume = 0;
    std::uint64_t Identity = 0;
    std::int64_t Size = -1;
    std::int64_t Written = 0;  // in the ticks of FileClockNow
    std::int64_t Changed = 0;

    bool operator==(const FileStamp&) const = default;
};

// The stamp of a file open for reading (a handle of FileOpenRead); false when the system can't tell.
bool FileStampOf(int handle, FileStamp& stamp);

// The file system's clock now, and its ticks in a second: a stamp's times are on it.
std::int64_t FileClockNow();
std::int64_t FileClockTicksPerSecond();
