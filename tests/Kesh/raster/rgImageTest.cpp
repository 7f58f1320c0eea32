// The grids' image decoder on damaged files: files shorter than their header are refused before
// anything of the claimed size is allocated, palette indices past the palette read black, and
// no pixel depends on what the heap or the stack held before.
#include <gtest/gtest.h>

#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Kesh/raster/rgImage.h"
#include "testDirtyMemory.h"
#include "testHostileImages.h"

namespace {

bool Decode(const std::vector<uint8_t>& b, int32_t& nSide, int32_t& nChannels, std::vector<uint8_t>& px)
{
    return Kesh::DecodeGridImage(b.data(), b.size(), nSide, nChannels, px);
}

} // namespace

TEST(GridImages, ShortFilesAreRefusedBeforeAnythingIsMade)
{
    auto pCount = std::make_unique<dirty_test::HeapCount>();
    for (const hostile_images::File& f : hostile_images::ShortFiles())
    {
        SCOPED_TRACE(f.szWhat);
        int32_t nSide = 0, nChannels = 0;
        std::vector<uint8_t> px;
        {
            dirty_test::CountHeap count(*pCount);
            EXPECT_FALSE(Decode(f.bytes, nSide, nChannels, px));
            if (count.Counting())
                EXPECT_LT(pCount->nLargest, size_t(64) << 10) << "nothing of the claimed size";
        }
        EXPECT_TRUE(px.empty());
    }
    // The same files whole decode.
    const std::vector<uint8_t> whole = hostile_images::Tga(2, 64, 24, std::vector<uint8_t>(64 * 64 * 3, 0x55));
    int32_t nSide = 0, nChannels = 0;
    std::vector<uint8_t> px;
    ASSERT_TRUE(Decode(whole, nSide, nChannels, px));
    EXPECT_EQ(nSide, 64);
    EXPECT_EQ(nChannels, 3);
    EXPECT_EQ(px, std::vector<uint8_t>(64 * 64 * 3, 0x55));
}

TEST(GridImages, IndicesPastThePaletteReadBlack)
{
    const int nFill = dirty_test::ChildFill();
    for (const hostile_images::Paletted& f : hostile_images::PastThePalette())
    {
        SCOPED_TRACE(f.szWhat);
        // Locals a decoder leaves unset would hold the pattern.
        dirty_test::DirtyStack(nFill < 0 ? 0xA5 : uint8_t(nFill ^ 0x5A));
        int32_t nSide = 0, nChannels = 0;
        std::vector<uint8_t> px;
        ASSERT_TRUE(Decode(f.bytes, nSide, nChannels, px));
        if (nFill >= 0)
        {
            dirty_test::PrintDigest(f.szWhat, px.data(), px.size());
            continue;
        }
        ASSERT_EQ(nSide, f.nSide);
        ASSERT_EQ(nChannels, 3);
        EXPECT_EQ(px, f.rgb);
    }
    if (nFill >= 0)
        return;
    // Run again under two heap fills, the stack dirtied with another byte: the same pixels.
    if (!dirty_test::bHeapFills)
        GTEST_SKIP() << "the heap fills need AddressSanitizer";
    const std::string a = dirty_test::RunWithHeapFill("GridImages.IndicesPastThePaletteReadBlack", 0x11);
    const std::string b = dirty_test::RunWithHeapFill("GridImages.IndicesPastThePaletteReadBlack", 0xEE);
    EXPECT_EQ(dirty_test::DigestLines(a).size(), hostile_images::PastThePalette().size()) << a;
    EXPECT_EQ(dirty_test::DigestLines(a), dirty_test::DigestLines(b));
}

// GridsToTarga's channel bytes, sixteen cells a step, against the cell rule: values about the
// int32 range, the saturated ends, NaN, infinities and ordinary cells, in one, three and four
// channels and counts past the steps and the chunks.
TEST(GridImages, ChannelBytesFollowTheCellRule)
{
    const float aEdges[] = {0.0f, -0.0f, 0.5f, -0.5f, 99.99f, 100.0f, -100.0f, 25500.0f, 25600.0f, -25600.0f,
                            214748364800.0f, -214748364800.0f, 214748364799.0f, -214748380000.0f, 1e20f, -1e20f,
                            9.2e20f, -9.2e20f, 1e30f, std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::denorm_min()};
    std::mt19937 rng(5);
    for (int nChannels : {1, 3, 4})
        for (int64_t nCells : {int64_t(1), int64_t(15), int64_t(16), int64_t(17), int64_t(511), int64_t(513), int64_t(1300)})
        {
            std::vector<std::vector<float>> planes(static_cast<size_t>(nChannels), std::vector<float>(static_cast<size_t>(nCells)));
            for (auto& p : planes)
                for (float& c : p)
                    c = rng() % 4 == 0 ? aEdges[rng() % std::size(aEdges)] : float(int(rng() % 60000) - 30000) * 1.37f;
            const float* aCells[4] = {};
            for (int k = 0; k < nChannels; ++k)
                aCells[k] = planes[size_t(k)].data();
            std::vector<uint8_t> out(size_t(nCells * nChannels) + 1, 0xA5);
            Kesh::GridChannelBytes(aCells, nChannels, nCells, out.data());
            for (int64_t i = 0; i < nCells; ++i)
                for (int k = 0; k < nChannels; ++k)
                    ASSERT_EQ(out[size_t(i * nChannels + k)], Kesh::GridChannelByte(planes[size_t(k)][size_t(i)]))
                        << nChannels << " " << nCells << " " << i << " " << planes[size_t(k)][size_t(i)];
            EXPECT_EQ(out.back(), 0xA5) << "written past the pixels";
        }
    // The rule itself: the low bits of the truncated hundredth.
    struct Case
    {
        float c;
        uint8_t b;
    };
    for (const Case& c : {Case{25500.0f, 255}, Case{25600.0f, 0}, Case{-100.0f, 255}, Case{-50.0f, 0},
                          Case{12345.0f, 123}, Case{std::numeric_limits<float>::quiet_NaN(), 0},
                          Case{std::numeric_limits<float>::infinity(), 255}, Case{-1e30f, 0}})
        EXPECT_EQ(Kesh::GridChannelByte(c.c), c.b) << c.c;
}
