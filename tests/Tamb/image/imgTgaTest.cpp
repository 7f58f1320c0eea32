// The TGA writer: refused parameters, the three depths, bottom-up rows, memory and file blocks.
#include <gtest/gtest.h>

#include <vector>

#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "Tamb/image/imgTga.h"
#include "fs/fsTestUtil.h"

namespace {

// Copies the whole block from offset 0. A failed read only marks the test as failed: the vector
// still comes back, at the block's full size.
std::vector<uint8_t> BlockBytes(Tamb::IBlock& b)
{
    std::vector<uint8_t> v(size_t(b.GetSize()));
    EXPECT_EQ(b.Read(0, v.data(), v.size()), nullptr);
    return v;
}

// 3 x 2 pixels B G R A, each byte telling its row, column and channel.
std::vector<uint8_t> Source()
{
    std::vector<uint8_t> px;
    // Row goes to bit 6, column to bits 3 and 4, channel to bits 0 and 1, so no two of the 24
    // bytes are equal and any mix-up shows. Row 1, column 2, channel 3 gives 64 + 16 + 3 = 83.
    for (uint8_t y = 0; y < 2; ++y)
        for (uint8_t x = 0; x < 3; ++x)
            for (uint8_t c = 0; c < 4; ++c)
                px.push_back(uint8_t(y << 6 | x << 3 | c));
    return px;
}

TEST(EncodeTga, RefusesWhatNoTgaHolds)
{
    const std::vector<uint8_t> px = Source();
    struct Case
    {
        int32_t w, h, nBits;
        bool bAlpha;
    };
    // Alpha is accepted with 32 bits only. A width of 70000 does not fit the header's two-byte
    // field (at most 65535), and as the source has just 24 bytes, the refusal must come before
    // pixels are read.
    for (const Case& c : {Case{3, 2, 16, false}, Case{3, 2, 24, true}, Case{3, 2, 8, true}, Case{3, 2, 0, false},
                          Case{70000, 1, 32, false}, Case{-1, 2, 32, false}})
    {
        Tamb::BlockPtr b;
        Tamb::CreateMemBlock(b, 256);
        EXPECT_EQ(Tamb::EncodeTga(b, px.data(), c.w, c.h, 12, c.nBits, c.bAlpha), Tamb::errInvalidParameter)
            << c.nBits << " bits, alpha " << c.bAlpha << ", width " << c.w;
        EXPECT_EQ(b->GetSize(), 0u);
    }
    // The other parameters are good here, so the null block alone causes the refusal.
    EXPECT_EQ(Tamb::EncodeTga(nullptr, px.data(), 3, 2, 12, 32, true), Tamb::errInvalidParameter);
}

TEST(EncodeTga, DepthsAndRowOrder)
{
    const std::vector<uint8_t> px = Source();
    struct Case
    {
        int32_t nBits;
        bool bAlpha;
        uint8_t uType, uFileBits;
        uint32_t uOut, uIn; // bytes per pixel written, read
    };
    // 32 bits without alpha is the case where the two sizes differ: four bytes are read, three
    // written, and the fourth is dropped.
    for (const Case& c : {Case{32, true, 2, 32, 4, 4}, Case{32, false, 2, 24, 3, 4}, Case{24, false, 2, 24, 3, 3},
                          Case{8, false, 3, 8, 1, 1}})
    {
        SCOPED_TRACE(testing::Message() << c.nBits << " bits, alpha " << c.bAlpha);
        Tamb::BlockPtr b;
        Tamb::CreateMemBlock(b, 256);
        // The source's pixels are c.uIn bytes apart; rows keep their pitch of 12.
        std::vector<uint8_t> src(24);
        // With 3 bytes per pixel a row fills 9 of its 12 bytes. An encoder that ignored the pitch
        // would take row 1 from byte 9 instead of 12 and fail below.
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x = 0; x < 3; ++x)
                for (uint32_t k = 0; k < c.uIn; ++k)
                    src[y * 12 + x * c.uIn + k] = px[y * 12 + x * 4 + k];
        ASSERT_EQ(Tamb::EncodeTga(b, src.data(), 3, 2, 12, c.nBits, c.bAlpha), nullptr);
        const std::vector<uint8_t> f = BlockBytes(*b);
        // The header takes 18 bytes, so the files have 42, 36, 36 and 24. This must be an ASSERT,
        // as the loops below index by that size.
        ASSERT_EQ(f.size(), 18 + 6 * c.uOut);
        EXPECT_EQ(f[2], c.uType);
        EXPECT_EQ(f[12] | f[13] << 8, 3);
        EXPECT_EQ(f[14] | f[15] << 8, 2);
        EXPECT_EQ(f[16], c.uFileBits);
        EXPECT_EQ(f[17], 0); // bottom-up
        // Source row y is file row 1 - y. At 3 bytes per pixel, column 2 of source row 0 starts at
        // 18 + (3 + 2) * 3 = 33.
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x = 0; x < 3; ++x)
                for (uint32_t k = 0; k < c.uOut; ++k)
                    EXPECT_EQ(f[18 + ((1 - y) * 3 + x) * c.uOut + k], px[y * 12 + x * 4 + k]) << x << "," << y;
    }
}

TEST(EncodeTga, TheBlockEndsWithTheFile)
{
    // A larger memory block is cut to the file; the passability writer gives the same bytes.
    const std::vector<uint8_t> px = Source();
    Tamb::BlockPtr a, b;
    Tamb::CreateMemBlock(a, 256);
    Tamb::CreateMemBlock(b, 256);
    // Without the cut, 958 old bytes would follow the 42 of the file.
    a->SetSize(1000);
    ASSERT_EQ(Tamb::EncodeTga(a, px.data(), 3, 2, 12, 32, true), nullptr);
    ASSERT_EQ(Tamb::WriteTgaBlock(reinterpret_cast<const uint32_t*>(px.data()), b, 3, 2), nullptr);
    EXPECT_EQ(a->GetSize(), 18u + 24u);
    EXPECT_EQ(BlockBytes(*a), BlockBytes(*b));
}

TEST(EncodeTga, FileBlocksGetRowByRow)
{
    fstest::TempDir dir;
    Tamb::FileSystemPtr fs;
    Tamb::CreateWinFS(fs, dir.Root().c_str());
    FS::SetRoot(fs);
    const std::vector<uint8_t> px = Source();
    Tamb::BlockPtr mem, file;
    Tamb::CreateMemBlock(mem, 256);
    // Dropping alpha packs each row from 12 bytes to 9, and the memory result serves as the
    // reference for the file.
    ASSERT_EQ(Tamb::EncodeTga(mem, px.data(), 3, 2, 12, 32, false), nullptr);
    ASSERT_EQ(FS::Open(file, "shot.tga", FS::OpenFlagsWriteWhole), nullptr);
    ASSERT_EQ(Tamb::EncodeTga(file, px.data(), 3, 2, 12, 32, false), nullptr);
    // The file is let go before it is read back, and the root is cleared while the file system and
    // its directory still exist.
    file = nullptr;
    FS::SetRoot(nullptr);
    EXPECT_EQ(fstest::ReadFileBytes(dir / "shot.tga"), BlockBytes(*mem));
}

} // namespace
