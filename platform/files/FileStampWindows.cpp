#include "platform/files/WindowsApi.h"
#include <io.h>

#include "platform/files/FileStamp.h"

namespace {

std::int64_t Ticks(const LARGE_INTEGER& time) { return time.QuadPart; }

}  // namespace

bool FileStampOf(int handle, FileStamp& stamp)
{
    const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(handle));
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO times{};
    if (file == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(file, &info) ||
        !GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times))
        return false;
    stamp.Volume = info.dwVolumeSerialNumber;
    stamp.Identity = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    stamp.Size = static_cast<std::int64_t>(static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow);
    stamp.Written = Ticks(times.LastWriteTime);
    stamp.Changed = Ticks(times.ChangeTime);
    return true;
}

std::int64_t FileClockNow()
{
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime);
}

std::int64_t FileClockTicksPerSecond() { return 10'000'000LL; }
