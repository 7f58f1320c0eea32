// The pixel-format table, its names, the mip-chain rule, the vertex-format names and the float
// that keeps a field.
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstring>

#include "Vell/device/rePixelFormats.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/device/reVertexFormats.h"

namespace {

TEST(PixelFormats, Names)
{
    struct Case
    {
        int32_t nFormat;
        const char* szName;
    };
    for (const Case& c : {Case{0, "DXT1"}, Case{3, "BGRA8"}, Case{27, "D24S8"}, Case{31, "C24S8"}, Case{33, "NULL"},
                          Case{42, "BC5"}, Case{13, "??"}, Case{5, "??"}, Case{25, "??"}, Case{26, "??"},
                          Case{48, "??"}, Case{255, "??"}, Case{-1, "??"}})
        EXPECT_STREQ(Vell::GetPixelFormatName(c.nFormat), c.szName) << c.nFormat;
}

TEST(PixelFormats, TableRows)
{
    struct Case
    {
        int32_t nFormat, nBits, nBlock;
        bool bDepth, bD3D11, bOpenGL;
    };
    // nBits counts bits per pixel for block formats too: format 0 has 4 bits and blocks of 4 x 4
    // pixels, so a block takes 16 * 4 = 64 bits, or 8 bytes.
    for (const Case& c : {Case{0, 4, 4, false, true, true}, Case{4, 16, 1, false, false, true},
                          Case{14, 32, 1, false, true, false}, Case{24, 128, 1, false, true, true},
                          Case{28, 64, 1, true, true, false}, Case{29, 16, 1, true, true, true},
                          Case{41, 4, 4, false, true, true}, Case{45, 96, 1, false, true, false}})
    {
        SCOPED_TRACE(c.nFormat);
        const Vell::TPixelFormatInfo* p = Vell::GetPixelFormatInfo(c.nFormat);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->nBits, c.nBits);
        EXPECT_EQ(p->nBlock, c.nBlock);
        EXPECT_EQ(Vell::IsDepthPixelFormat(c.nFormat), c.bDepth);
        EXPECT_EQ(Vell::IsDevicePixelFormat(c.nFormat, Vell::rdtD3D11), c.bD3D11);
        EXPECT_EQ(Vell::IsDevicePixelFormat(c.nFormat, Vell::rdtOpenGL), c.bOpenGL);
    }
    // Unlike the name, the row of an unused number is null, so callers have to check it before
    // reading a field.
    for (int32_t nFormat : {-1, 6, 7, 10, 13, 17, 30, 35, 43, 47, 49, 255})
        EXPECT_EQ(Vell::GetPixelFormatInfo(nFormat), nullptr) << nFormat;
    // Named, but no device makes them.
    for (int32_t nFormat : {26, 33})
    {
        EXPECT_NE(Vell::GetPixelFormatInfo(nFormat), nullptr);
        EXPECT_FALSE(Vell::IsDevicePixelFormat(nFormat, Vell::rdtD3D11));
    }
    EXPECT_TRUE(Vell::GetPixelFormatInfo(31)->uFlags & Vell::pffComparison);
    EXPECT_FALSE(Vell::GetPixelFormatInfo(27)->uFlags & Vell::pffComparison);
}

TEST(PixelFormats, MipChain)
{
    struct Case
    {
        int32_t nMips, w, h, d, nLevels;
    };
    // The largest side, depth included, sets the full chain: 1000 halves through 500, 250, 125,
    // 62, 31, 15, 7 and 3 to 1, which is 10 levels. Zero or a negative count asks for the full
    // chain, and a count above it is cut, 12 to 9 for a side of 256. Sizes of 0 still give one
    // level, and INT32_MAX gives 31 without overflowing.
    for (const Case& c : {Case{0, 1000, 600, 1, 10}, Case{0, 256, 100, 1, 9}, Case{12, 256, 100, 1, 9},
                          Case{3, 256, 100, 1, 3}, Case{-4, 2, 2, 1, 2}, Case{0, 1, 1, 1, 1}, Case{0, 4, 4, 64, 7},
                          Case{0, 0, 0, 0, 1}, Case{0, INT32_MAX, 1, 1, 31}})
        EXPECT_EQ(Vell::ResolveMipCount(c.nMips, c.w, c.h, c.d), c.nLevels)
            << c.nMips << " mips of " << c.w << " x " << c.h << " x " << c.d;
}

TEST(VertexFormats, NumberedFromOne)
{
    EXPECT_STREQ(Vell::GetVertexFormatName(1), "NUV");
    EXPECT_STREQ(Vell::GetVertexFormatName(8), "SKINNUVS");
    EXPECT_STREQ(Vell::GetVertexFormatName(12), "D");
    EXPECT_EQ(Vell::GetVertexFormatName(0), nullptr);
    EXPECT_EQ(Vell::GetVertexFormatName(13), nullptr);
    EXPECT_EQ(Vell::g_aVertexFormats[3].hDevice, -1);
}

TEST(KeepValue, IsRecognisedByItsBits)
{
    EXPECT_EQ(std::bit_cast<uint32_t>(Vell::fKeep), 0xFF61B1E6u);
    const uint32_t uBits = 0xFF61B1E6;
    float f;
    // Built from the bits rather than taken from fKeep, so IsKeep is tested against the pattern
    // itself.
    std::memcpy(&f, &uBits, sizeof(f));
    EXPECT_TRUE(Vell::IsKeep(f));
    // The neighbouring float differs in the last bit and already counts as an ordinary value.
    EXPECT_FALSE(Vell::IsKeep(std::nextafter(f, 0.0f)));
    EXPECT_FALSE(Vell::IsKeep(-1.0f));
    EXPECT_EQ(Vell::KeepOr(f, 2.5f), 2.5f);
    EXPECT_EQ(Vell::KeepOr(0.0f, 2.5f), 0.0f);
    // For integers -1 is the value that keeps, while the float -1.0f above is an ordinary number.
    EXPECT_EQ(Vell::KeepOr(-1, 7), 7);
    EXPECT_EQ(Vell::KeepOr(-2, 7), -2);
}

} // namespace
