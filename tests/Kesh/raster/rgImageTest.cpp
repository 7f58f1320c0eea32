// The grids' image decoder on damaged files: files shorter than their header are refused before
// anything of the claimed size is allocated, palette indices past the palette read black, and
// no pixel depends on what the heap or the stack held before.
#include <gtest/gtest.h>

#include <memory>
#include <string>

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
