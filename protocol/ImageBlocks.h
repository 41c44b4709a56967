#pragma once
// A firmware image cut into 128-byte blocks, and the random bytes of a line-test frame. Pure code.
#include <cstddef>
#include <cstdint>
#include <span>

constexpr std::size_t ImageCapacity = 65535;
constexpr std::size_t ImageBlockSize = 128;
constexpr std::uint8_t ImageFillByte = 0xFF;

// Blocks of an image of `size` bytes: the last one may be partial.
std::uint16_t BlockCountFor(std::uint32_t size);
// Block `index` of the image buffer; bytes beyond the buffer are 0xFF.
void CopyBlock(std::span<const std::uint8_t> image, std::uint16_t index, std::uint8_t* out);
// Blocks sent × 100 / block count; 0 for an image without blocks.
int UploadPercent(std::uint16_t blocksSent, std::uint16_t blockCount);

// 128 bytes from a generator seeded with `seed`: the same seed gives the same bytes.
void FillTestPayload(std::uint8_t* payload, std::uint32_t seed);

constexpr int LineTestFrames = 12;

// The bytes an upload of `blockCount` blocks puts on the line when every frame is answered at
// once: the line test, 'g', the blocks, 'q' and, with `runAfter`, 'x', each a frame and its reply.
long long UploadWireBytes(std::uint16_t blockCount, bool runAfter);
