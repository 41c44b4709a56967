#include "protocol/ImageBlocks.h"

#include <random>

#include "protocol/Frames.h"

std::uint16_t BlockCountFor(std::uint32_t size)
{
    return static_cast<std::uint16_t>(size / ImageBlockSize + (size % ImageBlockSize ? 1 : 0));
}

void CopyBlock(std::span<const std::uint8_t> image, std::uint16_t index, std::uint8_t* out)
{
    const std::size_t first = static_cast<std::size_t>(index) * ImageBlockSize;
    for (std::size_t i = 0; i < ImageBlockSize; ++i)
        out[i] = first + i < image.size() ? image[first + i] : ImageFillByte;
}

int UploadPercent(std::uint16_t blocksSent, std::uint16_t blockCount)
{
    return blockCount ? blocksSent * 100 / blockCount : 0;
}

void FillTestPayload(std::uint8_t* payload, std::uint32_t seed)
{
    std::minstd_rand generator(seed);
    for (std::size_t i = 0; i < 128; ++i)
        payload[i] = static_cast<std::uint8_t>(generator() & 0xFF);
}

long long UploadWireBytes(std::uint16_t blockCount, bool runAfter)
{
    const long long frames = LineTestFrames + 1 + blockCount + 1 + (runAfter ? 1 : 0);
    return frames * static_cast<long long>(CommandFrameSize + ReplyFrameSize);
}
