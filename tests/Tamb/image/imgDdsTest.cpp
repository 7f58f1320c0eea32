// DDS header rules: pixel formats, DXGI formats, the header helpers and the float cube writer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Tamb/fs/fsBlock.h"
#include "Tamb/image/imgDds.h"

namespace {

// Packs four characters with the first in the lowest byte, as they lie in the file: "DXT1" becomes
// 0x31545844. The array type accepts only four-character literals, and the casts to uint8_t keep a
// negative char from spreading its sign into the higher bytes.
constexpr uint32_t FourCC(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

// Runs each header description through DdsPixelFormatToId; -1 means that no format matches.
TEST(DdsFormats, PixelFormatRule)
{
    struct Case
    {
        uint32_t uFlags, uFourCC, uBits, r, g, b, a;
        int32_t nFormat;
    };
    const uint32_t F = Tamb::uDdpfFourCC, RGB = Tamb::uDdpfRgb, A = Tamb::uDdpfAlphaPixels;
    // Codes may be plain numbers, such as 113, or text, and two spellings can share a format: ATI1
    // and BC4U both give 41. Without a code, flags, bit count and masks decide together. The same
    // 32-bit colour masks give 13 without alpha and 14 with it, and an 8-bit mask of 0xFF is
    // format 11 only when the RGB flag is not set.
    const Case cases[] = {
        {F, 113, 0, 0, 0, 0, 0, 21},
        {F, FourCC("DX10"), 0, 0, 0, 0, 0, 47},
        {F, FourCC("ATI1"), 0, 0, 0, 0, 0, 41},
        {F, FourCC("BC4U"), 0, 0, 0, 0, 0, 41},
        {F, FourCC("DXT1"), 0, 0, 0, 0, 0, 0},
        {F, FourCC("ATI2"), 0, 0, 0, 0, 0, 42},
        {F, FourCC("BC5U"), 0, 0, 0, 0, 0, 42},
        {F, FourCC("DXT3"), 0, 0, 0, 0, 0, 1},
        {F, FourCC("DXT5"), 0, 0, 0, 0, 0, 2},
        {F, FourCC("DXT2"), 0, 0, 0, 0, 0, -1},
        {F | RGB, FourCC("DXT1"), 32, 0xFF, 0, 0, 0, 0}, // the code wins over the masks
        {RGB, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0, 13},
        {RGB, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0, 9},
        {RGB, 0, 32, 0xFF00, 0xFF0000, 0xFF000000, 0, -1},
        {RGB | A, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 14},
        {RGB | A, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 3},
        {RGB | A, 0, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000, 8},
        {RGB | A, 0, 32, 0xFF00, 0xFF0000, 0xFF000000, 0xFF, -1},
        {RGB | A, 0, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, 5},
        {RGB | A, 0, 16, 0xF00, 0xF0, 0xF, 0xF000, 7},
        {RGB | A, 0, 16, 0xF00, 0xF0, 0xF, 0xF, -1},
        {RGB, 0, 16, 0x7C00, 0x3E0, 0x1F, 0, 6},
        {RGB, 0, 16, 0xF800, 0x7E0, 0x1F, 0, 4},
        {RGB, 0, 16, 0xF00, 0xF0, 0xF, 0, -1},
        {RGB, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0, 10},
        {RGB, 0, 8, 0xFF, 0, 0, 0, -1},
        {0, 0, 8, 0xFF, 0, 0, 0, 11},
        {0, 0, 16, 0, 0, 0, 0, -1},
    };
    for (const Case& c : cases)
    {
        // The leading 32 is the structure's own size in bytes, not a bit count.
        const Tamb::TDdsPixelFormat pf{32, c.uFlags, c.uFourCC, c.uBits, c.r, c.g, c.b, c.a};
        EXPECT_EQ(Tamb::DdsPixelFormatToId(pf), c.nFormat) << std::hex << c.uFlags << " " << c.uFourCC << " "
                                                          << std::dec << c.uBits << " bits";
    }
}

TEST(DdsFormats, DxgiBothWays)
{
    // Each pair must convert in both directions, so a change to one table has to be made in the
    // other as well.
    for (auto [uDxgi, nFormat] : {std::pair{10u, 21}, {26u, 15}, {95u, 38}, {96u, 39}, {98u, 40}})
    {
        EXPECT_EQ(Tamb::DxgiToPixelFormat(uDxgi), nFormat);
        uint32_t u = 0;
        EXPECT_EQ(Tamb::PixelFormatToDxgi(nFormat, u), nullptr);
        EXPECT_EQ(u, uDxgi);
    }
    EXPECT_EQ(Tamb::DxgiToPixelFormat(87), -1);
    EXPECT_EQ(Tamb::DxgiToPixelFormat(0), -1);
    uint32_t u = 7;
    // Format 3 can come from a header's masks but has no DXGI number here. The output keeps its
    // old 7, so callers must look at the error and not at the value.
    EXPECT_EQ(Tamb::PixelFormatToDxgi(3, u), Tamb::errUnsupportedFormat);
    EXPECT_EQ(u, 7u);
}

TEST(DdsHeaders, ReadAndWrite)
{
    Tamb::TDdsHeader h{};
    h.m_uSize = 124;
    h.m_uWidth = 9;
    h.m_PixelFormat.m_uSize = 32;
    h.m_PixelFormat.m_uFourCC = FourCC("DX10");
    const Tamb::TDx10Header x{98, 3, 0, 1, 0};
    Tamb::BlockPtr b;
    Tamb::CreateMemBlock(b, 256);
    ASSERT_TRUE(Tamb::WriteDdsHeader(h, x, *b));
    // 4 bytes of magic, 124 of header and 20 of DX10 header.
    ASSERT_EQ(b->GetSize(), 148u);
    const uint8_t* p = static_cast<const uint8_t*>(b->GetData());
    EXPECT_EQ(std::memcmp(p, "DDS ", 4), 0);
    Tamb::TDdsHeader h2;
    Tamb::TDx10Header x2;
    ASSERT_TRUE(Tamb::ReadDdsHeader(p, 148, h2));
    ASSERT_TRUE(Tamb::ReadDx10Header(p, 148, x2));
    EXPECT_EQ(h2.m_uWidth, 9u);
    EXPECT_EQ(x2.m_uDxgiFormat, 98u);
    // The first header needs 4 + 124 = 128 bytes, the DX10 header all 148, so each is tried with
    // one byte too few.
    EXPECT_FALSE(Tamb::ReadDdsHeader(p, 127, h2));
    EXPECT_FALSE(Tamb::ReadDx10Header(p, 147, x2));

    // Only DX10 headers of size 124 are written.
    Tamb::BlockPtr c;
    Tamb::CreateMemBlock(c, 256);
    Tamb::TDdsHeader bad = h;
    bad.m_PixelFormat.m_uFourCC = FourCC("DXT1");
    EXPECT_FALSE(Tamb::WriteDdsHeader(bad, x, *c));
    bad = h;
    bad.m_uSize = 120;
    EXPECT_FALSE(Tamb::WriteDdsHeader(bad, x, *c));
    // The refused headers left nothing behind, not even the magic.
    EXPECT_EQ(c->GetSize(), 0u);
    std::vector<uint8_t> v(p, p + 148);
    // Byte 4 follows the magic and is the low byte of the header's size field, so 124 becomes 120.
    v[4] = 120;
    EXPECT_FALSE(Tamb::ReadDdsHeader(v.data(), v.size(), h2));
}

TEST(FloatCubeDds, SizesAndHeader)
{
    // Size 16, full chain, six faces of four 16-bit floats: 5 levels a face.
    std::vector<std::vector<uint8_t>> levels;
    std::vector<const void*> ptrs;
    std::vector<int32_t> pitches;
    for (int32_t k = 0; k < 6; ++k)
        for (int32_t j = 0; j < 5; ++j)
        {
            const int32_t w = 16 >> j;
            // Each level is filled with its own value, face * 16 + level, so that a byte in the
            // output tells where it came from. A pixel takes 4 * 2 = 8 bytes.
            levels.emplace_back(size_t(w * w * 8), uint8_t(k * 16 + j));
            pitches.push_back(w * 8);
        }
    for (const auto& l : levels)
        ptrs.push_back(l.data());
    Tamb::BlockPtr b;
    Tamb::CreateMemBlock(b, 256);
    ASSERT_EQ(Tamb::WriteFloatCubeDds(b, 16, 0, 6, 21, ptrs.data(), pitches.data()), nullptr);
    // The sum is one face: 16 * 16 * 8 = 2048 bytes, then a quarter at each level down to 8 for
    // the single pixel, 2728 in all.
    ASSERT_EQ(b->GetSize(), 148u + 6u * (2048 + 512 + 128 + 32 + 8));
    EXPECT_EQ(b->GetSize(), 16516u);
    const uint8_t* p = static_cast<const uint8_t*>(b->GetData());
    Tamb::TDdsHeader h;
    Tamb::TDx10Header x;
    ASSERT_TRUE(Tamb::ReadDdsHeader(p, b->GetSize(), h));
    ASSERT_TRUE(Tamb::ReadDx10Header(p, b->GetSize(), x));
    EXPECT_EQ(h.m_uFlags, 0x2100Fu);
    EXPECT_EQ(h.m_uMipCount, 5u);
    // The row size of the largest level, 16 * 8.
    EXPECT_EQ(h.m_uPitchOrLinearSize, 128u);
    EXPECT_EQ(h.m_uCaps, 0x401008u);
    EXPECT_EQ(h.m_uCaps2, 0xFE00u);
    EXPECT_EQ(x.m_uDxgiFormat, 10u);
    EXPECT_EQ(x.m_uMiscFlags, 4u);
    // Face 1, mip 0 follows face 0's whole chain.
    EXPECT_EQ(p[148 + 2728], 16);
    EXPECT_EQ(p[148 + 2048], 1);

    std::vector<int32_t> gappy(pitches);
    // A row of 132 bytes carries 128 of pixels, and the 4 bytes of slack must not reach the file.
    gappy[0] = 16 * 8 + 4; // rows with slack are written one by one
    std::vector<uint8_t> wide(size_t(16 * gappy[0]), 0x55);
    ptrs[0] = wide.data();
    ASSERT_EQ(Tamb::WriteFloatCubeDds(b, 16, 0, 1, 21, ptrs.data(), gappy.data()), nullptr);
    // One face has its usual size despite the wider source rows. The block held 16516 bytes
    // before, so the writer replaces old contents instead of adding to them.
    EXPECT_EQ(b->GetSize(), 148u + 2728u);
    EXPECT_EQ(static_cast<const uint8_t*>(b->GetData())[148 + 2047], 0x55);

    // This writer reports an unsupported format with a different constant from the one
    // PixelFormatToDxgi returns.
    EXPECT_EQ(Tamb::WriteFloatCubeDds(b, 16, 0, 6, 3, ptrs.data(), pitches.data()), Tamb::errUnsupportedFormatLower);
    // Size 16 has 5 levels, and 6 as the third argument is refused, whereas 0 gave the full chain
    // above.
    EXPECT_EQ(Tamb::WriteFloatCubeDds(b, 16, 6, 6, 21, ptrs.data(), pitches.data()), Tamb::errInvalidParameter);
    EXPECT_EQ(Tamb::WriteFloatCubeDds(b, 0, 0, 6, 21, ptrs.data(), pitches.data()), Tamb::errInvalidParameter);
    EXPECT_EQ(Tamb::WriteFloatCubeDds(nullptr, 16, 0, 6, 21, ptrs.data(), pitches.data()), Tamb::errInvalidParameter);
}

} // namespace
