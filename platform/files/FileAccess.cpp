#include "platform/files/FileAccess.h"

int FileOpenRead(const std::string& fileSystemName)
{
    FileFailure why{};
    return FileOpenRead(fileSystemName, why);
}

std::int64_t FileRead(int handle, void* buffer, std::int64_t count)
{
    auto* out = static_cast<char*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        const std::int64_t n = FileReadSome(handle, out + done, count - done);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += n;
    }
    return done;
}
