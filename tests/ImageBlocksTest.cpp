#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "protocol/ImageBlocks.h"

TEST(ImageBlocks, BlockCountRoundsUp)
{
    const std::vector<std::pair<std::uint32_t, std::uint16_t>> cases = {
        {0, 0}, {1, 1}, {127, 1}, {128, 1}, {129, 2}, {256, 2}, {300, 3}, {65535, 512},
    };
    for (const auto& [size, blocks] : cases)
        EXPECT_EQ(BlockCountFor(size), blocks) << size;
}

TEST(ImageBlocks, LastBlockOfFullBufferEndsInOneFillByte)
{
    std::vector<std::uint8_t> image(ImageCapacity);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 7);
    std::array<std::uint8_t, ImageBlockSize> block{};
    CopyBlock(image, 511, block.data());
    for (std::size_t i = 0; i < 127; ++i)
        ASSERT_EQ(block[i], image[65408 + i]);
    EXPECT_EQ(block[127], 0xFF);
}

TEST(ImageBlocks, BlockInsideBufferIsCopiedWhole)
{
    std::vector<std::uint8_t> image(ImageCapacity, 0xFF);
    for (std::size_t i = 0; i < 300; ++i)
        image[i] = static_cast<std::uint8_t>(i);
    std::array<std::uint8_t, ImageBlockSize> block{};
    CopyBlock(image, 2, block.data());
    for (std::size_t i = 0; i < 44; ++i)
        EXPECT_EQ(block[i], static_cast<std::uint8_t>(256 + i));
    for (std::size_t i = 44; i < 128; ++i)
        EXPECT_EQ(block[i], 0xFF);
}

TEST(ImageBlocks, UploadPercent)
{
    EXPECT_EQ(UploadPercent(1, 3), 33);
    EXPECT_EQ(UploadPercent(3, 3), 100);
    EXPECT_EQ(UploadPercent(511, 512), 99);
    EXPECT_EQ(UploadPercent(1, 0), 0);
}

TEST(TestPayload, SameSeedSameBytesOtherSeedOtherBytes)
{
    std::array<std::uint8_t, 128> a{}, b{}, c{};
    FillTestPayload(a.data(), 1765530000);
    FillTestPayload(b.data(), 1765530000);
    FillTestPayload(c.data(), 1765530001);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}
