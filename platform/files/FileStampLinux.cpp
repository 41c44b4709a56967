#include <sys/stat.h>
#include <time.h>

#include "platform/files/FileStamp.h"

bool FileStampOf(int handle, FileStamp& stamp)
{
    struct stat st {};
    if (fstat(handle, &st) != 0)
        return false;
    stamp.Volume = st.st_dev;
    stamp.Identity = st.st_ino;
    stamp.Size = st.st_size;
    stamp.Written = st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec;
    stamp.Changed = st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec;
    return true;
}

std::int64_t FileClockNow()
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

std::int64_t FileClockTicksPerSecond() { return 1'000'000'000LL; }
