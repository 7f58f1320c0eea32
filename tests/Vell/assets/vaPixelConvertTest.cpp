// Pixel conversion: DXT blocks to plain pixels, plain to plain, and compression in slices, on
// buffers sized exactly as their callers size them (the address checks catch any write past).
#include <gtest/gtest.h>

#include <squish.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Tamb/base/tbTask.h"
#include "Vell/assets/vaPixelConvert.h"

namespace {

// A DXT1 block of two colours (5-6-5) where every pixel takes the first.
std::vector<uint8_t> SolidDxt1(uint16_t c0, uint16_t c1)
{
    return {uint8_t(c0), uint8_t(c0 >> 8), uint8_t(c1), uint8_t(c1 >> 8), 0, 0, 0, 0};
}

TEST(PixelConvert, ElementBytesFollowTheFormatTable)
{
    const int32_t aExpected[][2] = {{0, 2}, {1, 4}, {2, 4}, {3, 4}, {4, 2}, {5, 2}, {9, 4}, {10, 3},
                                    {11, 1}, {41, 2}, {42, 4}, {6, 1}, {-1, 1}};
    for (const auto& e : aExpected)
        EXPECT_EQ(Vell::ElementBytes(e[0]), e[1]) << e[0];
}

TEST(PixelConvert, DxtBlocksExpandToOpaqueBgraPixels)
{
    // Red (0xF800) before blue (0x001F): four-colour mode, indices 0 (red) and 1 (blue).
    std::vector<uint8_t> block = SolidDxt1(0xF800, 0x001F);
    block[4] = 0x44; // row 0: red, blue, red, blue
    uint8_t out[4 * 4 * 4];
    Vell::ConvertImage(4, 4, 0, 2, block.data(), 3, 16, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{0, 0, 255, 255, 255, 0, 0, 255}));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(out[4 * i + 3], 255) << i;

    // Format 9 writes 255 in the fourth byte; 10 three bytes a pixel.
    uint8_t out9[64], out10[48];
    Vell::ConvertImage(4, 4, 0, 2, block.data(), 9, 16, out9);
    Vell::ConvertImage(4, 4, 0, 2, block.data(), 10, 12, out10);
    EXPECT_EQ(std::vector<uint8_t>(out10, out10 + 6), (std::vector<uint8_t>{0, 0, 255, 255, 0, 0}));
    EXPECT_EQ(out9[7], 255);
}

TEST(PixelConvert, EdgeBlocksStopAtTheImage)
{
    // 6 x 6 DXT1 is 2 x 2 blocks; the caller's buffer holds 6 x 6 pixels of 4 bytes and no more.
    std::vector<uint8_t> blocks;
    for (int i = 0; i < 4; ++i)
    {
        const std::vector<uint8_t> b = SolidDxt1(0x07E0, 0);
        blocks.insert(blocks.end(), b.begin(), b.end());
    }
    std::vector<uint8_t> out(6 * 6 * 4, 7);
    Vell::ConvertImage(6, 6, 0, 4, blocks.data(), 3, 6 * 4, out.data());
    for (int i = 0; i < 36; ++i)
        EXPECT_EQ(out[4 * i + 1], 255) << i; // green everywhere
    // Compression reads only the 6 x 6 pixels: a 6-wide, 8-high source of exactly that size.
    std::vector<uint8_t> src(6 * 8 * 4, 0x80), dst(2 * 2 * 8);
    Vell::CompressBlocks(6, 8, 3, 6 * 4, src.data(), 0, 4, dst.data(), 0);
    uint8_t rgba[64];
    squish::Decompress(rgba, dst.data() + 8, squish::kDxt1);
    EXPECT_NEAR(rgba[0], 0x80, 8);
}

TEST(PixelConvert, PlainFormatsWidenAndNarrowByTheirBits)
{
    struct Case
    {
        int32_t nSrc;
        std::vector<uint8_t> in;
        std::vector<uint8_t> bgra;
    };
    const Case aCases[] = {
        {4, {0xFF, 0xFF}, {255, 255, 255, 255}},
        {4, {0x1F, 0x00}, {255, 0, 0, 255}},
        {5, {0xFF, 0x7F}, {255, 255, 255, 0}},   // alpha bit clear
        {5, {0x00, 0x80}, {0, 0, 0, 255}},
        {9, {1, 2, 3, 0}, {1, 2, 3, 255}},
        {10, {1, 2, 3}, {1, 2, 3, 255}},
        {11, {200}, {0, 0, 200, 255}},            // one byte of red
        {3, {1, 2, 3, 4}, {1, 2, 3, 4}},
    };
    for (const Case& c : aCases)
    {
        uint8_t out[4] = {};
        Vell::ExpandRowsToBGRA8(1, 1, c.nSrc, 4, c.in.data(), 3, 4, out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 4), c.bgra) << c.nSrc;
    }
    // 3 -> 4 keeps the top bits: 5, 6 and 5 of red, green and blue.
    const uint8_t bgra[4] = {0x0F, 0xF3, 0xAB, 0xFF};
    uint8_t out565[2] = {}, out1555[2] = {};
    Vell::ExpandRowsToBGRA8(1, 1, 3, 4, bgra, 4, 2, out565);
    EXPECT_EQ(out565[0] | out565[1] << 8, (0xAB >> 3) << 11 | (0xF3 >> 2) << 5 | (0x0F >> 3));
    Vell::ExpandRowsToBGRA8(1, 1, 3, 4, bgra, 5, 2, out1555);
    EXPECT_EQ(out1555[0] | out1555[1] << 8, 0x8000 | (0xAB >> 3) << 10 | (0xF3 >> 3) << 5 | (0x0F >> 3));
}

TEST(PixelConvert, ConvertPixelsChoosesByFormatsAndRefusesBlockToBlock)
{
    const std::vector<uint8_t> block = SolidDxt1(0xF800, 0xF800);
    std::vector<uint8_t> out(16, 0x5A);
    Vell::ConvertPixels(4, 4, 0, 2, block.data(), 2, 4, out.data());
    EXPECT_EQ(out, std::vector<uint8_t>(16, 0x5A));
    Vell::ConvertPixels(4, 4, 0, 2, block.data(), 7, 4, out.data());
    EXPECT_EQ(out, std::vector<uint8_t>(16, 0x5A));
    std::vector<uint8_t> bgra(64);
    Vell::ConvertPixels(4, 4, 0, 2, block.data(), 3, 16, bgra.data());
    EXPECT_EQ(bgra[2], 255);
    // Plain to block goes through the slices.
    std::vector<uint8_t> src(16 * 4 * 4, 0xFF), dst(4 * 16, 0);
    Vell::ConvertPixels(16, 4, 3, 64, src.data(), 2, 16, dst.data());
    EXPECT_NE(dst, std::vector<uint8_t>(64, 0));
}

TEST(PixelConvert, ParallelCompressionCoversWholeBlockRowsInUpTo32Slices)
{
    // 16 x 6: one whole block row; rows 4 and 5 are not converted.
    std::vector<uint8_t> src(16 * 8 * 4, 0), dst(4 * 2 * 8, 0xEE);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 16; ++x)
            std::memcpy(&src[size_t(y * 16 + x) * 4], "\x00\x00\xFF\xFF", 4);
    EXPECT_EQ(Vell::CompressBlocksParallel(16, 6, 3, 64, src.data(), 0, 8, dst.data()), 1);
    EXPECT_EQ(std::vector<uint8_t>(dst.begin() + 32, dst.end()), std::vector<uint8_t>(32, 0xEE));
    uint8_t rgba[64];
    squish::Decompress(rgba, dst.data(), squish::kDxt1);
    EXPECT_EQ(rgba[0], 255);
    EXPECT_EQ(rgba[2], 0);

    // 16 x 128: 32 block rows, one a slice; the result equals the one-thread compression.
    std::vector<uint8_t> big(16 * 128 * 4);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = uint8_t(i * 7 + (i >> 6));
    std::vector<uint8_t> a(4 * 32 * 16), b(4 * 32 * 16);
    EXPECT_EQ(Vell::CompressBlocksParallel(16, 128, 3, 64, big.data(), 2, 16, a.data()), 32);
    Vell::CompressBlocks(16, 128, 3, 64, big.data(), 2, 16, b.data(), 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(Vell::CompressBlocksParallel(16, 3, 3, 64, big.data(), 2, 16, a.data()), 0);
}

} // namespace

namespace {

// The slices on real workers (the caller helps): the same blocks as on one thread.
TEST(PixelConvertThreads, SlicesOnWorkersMatchOneThread)
{
    Tamb::g_CPUTaskQueue.StartThreads(3, 262144);
    {
        std::vector<uint8_t> src(64 * 256 * 4);
        for (size_t i = 0; i < src.size(); ++i)
            src[i] = uint8_t(i * 13 + (i >> 9));
        std::vector<uint8_t> a(16 * 64 * 16), b(16 * 64 * 16);
        for (int nRun = 0; nRun < 4; ++nRun)
        {
            EXPECT_EQ(Vell::CompressBlocksParallel(64, 256, 3, 256, src.data(), 2, 64, a.data()), 32);
            Vell::CompressBlocks(64, 256, 3, 256, src.data(), 2, 64, b.data(), 0);
            EXPECT_EQ(a, b);
        }
    }
    Tamb::g_CPUTaskQueue.StartThreads(0, 0);
    Tamb::g_CPUTaskQueue.JoinRetiredThreads();
}

} // namespace
