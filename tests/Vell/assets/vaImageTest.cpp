// Image readers: DDS levels, cubes and extension, TGA rows and packets, the generic decoder,
// damaged and truncated files, Radiance scanlines and the JPEG writer.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "Tamb/fs/fsBlock.h"
#include "Tamb/image/imgDds.h"
#include "Tamb/image/imgTga.h"
#include "Tamb/fs/fsTestUtil.h"
#include "Vell/assets/imageFiles.h"
#include "Vell/assets/vaImage.h"
#include "testDirtyMemory.h"
#include "testHostileImages.h"

namespace {

using namespace image_test;

// Copies the block's contents into a vector, so the bytes can be indexed and compared after the
// block itself is gone.
std::vector<uint8_t> BlockBytes(Tamb::IBlock& b)
{
    const uint8_t* p = static_cast<const uint8_t*>(b.GetData());
    return std::vector<uint8_t>(p, p + b.GetSize());
}

// Write callback for stb's encoders: ctx is the output vector. A file may arrive in several
// pieces, so each one goes at the end and earlier ones are kept.
void Append(void* ctx, void* data, int n)
{
    auto* v = static_cast<std::vector<uint8_t>*>(ctx);
    v->insert(v->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + n);
}

// Encodes w x h pixels of n channels with one of stb's writers.
std::vector<uint8_t> StbWrite(char cKind, int w, int h, int n, const std::vector<uint8_t>& px)
{
    // px holds tightly packed rows, top row first, hence the PNG stride of w * n. Any kind other
    // than 'p' or 'b' gives a JPEG at quality 95, whose pixels come back close to the input but
    // not equal.
    std::vector<uint8_t> out;
    if (cKind == 'p')
        stbi_write_png_to_func(&Append, &out, w, h, n, px.data(), w * n);
    else if (cKind == 'b')
        stbi_write_bmp_to_func(&Append, &out, w, h, n, px.data());
    else
        stbi_write_jpg_to_func(&Append, &out, w, h, n, px.data(), 95);
    return out;
}

// px is read with a pitch of w * nBits / 8, so it must hold at least h such rows; a longer buffer
// is fine, and some tests pass one sized for 32 bits while encoding 24 or 8. An encoder error is
// recorded as a test failure, but the bytes written so far are still returned.
std::vector<uint8_t> EncodeTga(const std::vector<uint8_t>& px, int32_t w, int32_t h, int32_t nBits, bool bAlpha)
{
    Tamb::BlockPtr b;
    Tamb::CreateMemBlock(b, 256);
    EXPECT_EQ(Tamb::EncodeTga(b, px.data(), w, h, w * nBits / 8, nBits, bAlpha), nullptr);
    return BlockBytes(*b);
}

TEST(ImageDds, LevelsOfABlockFormat)
{
    // 6 x 6 DXT1 with two levels: 8 x 8 blocks of 32 bytes, then 4 x 4 of 8.
    const std::vector<uint8_t> f = MakeDds({.w = 6, .h = 6, .uMips = 2, .uFourCC = FourCC("DXT1"), .nPayload = 40});
    Vell::ImageInfo info;
    Vell::ReadImageInfo(info, f.data(), f.size(), true);
    EXPECT_EQ(info.m_nWidth, 6);
    EXPECT_EQ(info.m_nFormat, 0);
    EXPECT_EQ(info.m_nBlock, 4);
    EXPECT_EQ(info.m_nBits, 4);
    EXPECT_EQ(info.m_nMips, 2);
    EXPECT_EQ(info.m_nDimension, Vell::imgDim2D);
    // The pitch counts bytes per row of pixels, not per row of blocks: 6 pixels round up to 8, and
    // 8 * 4 bits / 8 = 4. The second level is 3 wide, rounds up to 4 and gives 2. A row of blocks
    // spans four such rows, here 16 bytes.
    EXPECT_EQ(info.GetLevel(0).m_nPitch, 4);
    // Pixel data starts after the 4-byte magic and the 124-byte header.
    EXPECT_EQ(info.GetLevel(0).m_pData, f.data() + 128);
    EXPECT_EQ(info.GetLevel(1).m_nPitch, 2);
    EXPECT_EQ(info.GetLevel(1).m_pData, f.data() + 128 + 32);
    // Nothing is owned because the levels point straight into f, so the file's bytes must outlive
    // info.
    EXPECT_EQ(info.m_pOwned, nullptr);
}

// The level count is worked out from the header: each case has the same 64 bytes of payload, far
// too few for the widest image, and the count is expected all the same.
TEST(ImageDds, MipCounts)
{
    struct Case
    {
        uint32_t w, h, uWord;
        bool bFlag;
        int32_t nMips;
    };
    // The word fills a table of 16 levels: never more than the size's chain, nor 16.
    for (const Case& c : {Case{4, 4, 40, true, 3}, Case{4, 4, 10, false, 1}, Case{4, 4, 0, true, 1},
                          Case{1 << 20, 1, 0xFFFFFFFF, true, 16}, Case{256, 1, 5, true, 5}})
    {
        const std::vector<uint8_t> f = MakeDds({.w = c.w, .h = c.h, .uMips = c.uWord, .bMipFlag = c.bFlag, .nPayload = 64});
        Vell::ImageInfo info;
        Vell::GetDdsInfo(info, f.data(), f.size(), true);
        EXPECT_EQ(info.m_nMips, c.nMips) << c.w << " x " << c.h << ", word " << c.uWord;
    }
}

TEST(ImageDds, CubeWithoutNegativeZ)
{
    // 4 x 4 BGRA, two mips: faces of 64 + 16 bytes; -Z is missing.
    const uint32_t uFaces = 0x200 | (0x400 | 0x800 | 0x1000 | 0x2000 | 0x4000);
    const std::vector<uint8_t> f = MakeDds({.uMips = 2, .uCaps2 = uFaces, .nPayload = 5 * 80});
    Vell::ImageInfo info;
    Vell::ReadImageInfo(info, f.data(), f.size(), true);
    EXPECT_EQ(info.m_nFormat, 3);
    EXPECT_EQ(info.m_nDimension, Vell::imgDimCube);
    // What is owned here is the table of 6 faces x 2 levels; the pixels themselves still lie in
    // the file, as the pointer checks below show.
    ASSERT_NE(info.m_pOwned, nullptr); // the 12-entry table
    for (int32_t nFace = 0; nFace < 6; ++nFace)
        for (int32_t j = 0; j < 2; ++j)
        {
            // The table and the file are ordered differently. The table goes level by level with
            // six faces in each, the file face by face with all the levels of each. Face 2, level
            // 1 is entry 1 * 6 + 2 = 8, and its bytes start at 128 + 2 * 80 + 64 = 352.
            const Vell::ImageLevel& l = info.GetLevel(j * 6 + nFace);
            // A missing face keeps its slot with a null pointer, so the index formula holds for
            // the faces that are present. Code walking a cube has to test each pointer.
            if (nFace == 5)
                EXPECT_EQ(l.m_pData, nullptr);
            else
            {
                EXPECT_EQ(l.m_pData, f.data() + 128 + nFace * 80 + j * 64) << nFace << " " << j;
                EXPECT_EQ(l.m_nPitch, 16 >> j);
            }
        }
}

// With the fourcc "DX10" the format comes from the extension's uDxgi, and the dimension from
// uResDim together with uMisc: 3 gives dimension 1, 3 with a uMisc of 4 gives 2, and 4 gives 3.
TEST(ImageDds, Extension)
{
    struct Case
    {
        uint32_t uDxgi, uResDim, uMisc;
        int32_t nFormat, nBits, nBlock, nDimension;
    };
    for (const Case& c : {Case{98, 3, 0, 40, 8, 4, 1}, Case{95, 3, 0, 38, 8, 4, 1}, Case{87, 3, 0, 255, 8, 4, 1},
                          Case{10, 3, 4, 21, 64, 1, 2}, Case{26, 4, 0, 15, 32, 1, 3}})
    {
        SCOPED_TRACE(c.uDxgi);
        const std::vector<uint8_t> f =
            MakeDds({.w = 8, .h = 8, .uFourCC = FourCC("DX10"), .uDxgi = c.uDxgi, .uResDim = c.uResDim, .uMisc = c.uMisc,
                     .nPayload = 512});
        Vell::ImageInfo info;
        Vell::ReadImageInfo(info, f.data(), f.size(), true);
        EXPECT_EQ(info.m_nFormat, c.nFormat);
        EXPECT_EQ(info.m_nBits, c.nBits);
        EXPECT_EQ(info.m_nBlock, c.nBlock);
        EXPECT_EQ(info.m_nDimension, c.nDimension);
        if (c.nDimension == Vell::imgDim2D)
        {
            // The extension adds 20 bytes after the 128 of the plain header, so the pixels start
            // at 148. The pointer is checked for the 2D cases alone; the 512 bytes of payload
            // would hold a single 8 x 8 face of the 64-bit cube.
            EXPECT_EQ(info.GetLevel(0).m_pData, f.data() + 148);
        }
    }
}

TEST(ImageDds, FloatCubesRoundTrip)
{
    // Every level of every face holds its own numbers; read back, each level is where it was.
    const int32_t s = 8, nMips = 4;
    for (int32_t nFormat : {15, 21})
    {
        // Format 15 takes 4 bytes a pixel and format 21 takes 8, matching the 32 and 64 bits in
        // the Extension test.
        const int32_t nPixel = nFormat == 15 ? 4 : 8;
        std::vector<std::vector<uint8_t>> levels;
        std::vector<const void*> ptrs;
        std::vector<int32_t> pitches;
        for (int32_t k = 0; k < 6; ++k)
            for (int32_t j = 0; j < nMips; ++j)
            {
                const int32_t w = s >> j;
                std::vector<uint8_t> l(size_t(w * w * nPixel));
                // The bytes wrap at 256, but each level starts with a different value, k * 40 + j
                // * 10, from 0 up to 230 for face 5, level 3. Two levels swapped or shifted
                // therefore differ from the first byte on.
                for (size_t i = 0; i < l.size(); ++i)
                    l[i] = uint8_t(k * 40 + j * 10 + i);
                levels.push_back(std::move(l));
                pitches.push_back(w * nPixel);
            }
        for (const auto& l : levels)
            ptrs.push_back(l.data());
        Tamb::BlockPtr b;
        Tamb::CreateMemBlock(b, 256);
        ASSERT_EQ(Tamb::WriteFloatCubeDds(b, s, 0, 6, nFormat, ptrs.data(), pitches.data()), nullptr);
        const std::vector<uint8_t> f = BlockBytes(*b);
        Vell::ImageInfo info;
        Vell::ReadImageInfo(info, f.data(), f.size(), true);
        EXPECT_EQ(info.m_nFormat, nFormat);
        EXPECT_EQ(info.m_nDimension, Vell::imgDimCube);
        // This has to stop the test on a mismatch, because the loops below index levels by the
        // expected count.
        ASSERT_EQ(info.m_nMips, nMips);
        for (int32_t k = 0; k < 6; ++k)
            for (int32_t j = 0; j < nMips; ++j)
            {
                const Vell::ImageLevel& l = info.GetLevel(j * 6 + k);
                // levels was filled face by face, so its index is k * nMips + j, while ImageInfo
                // counts level by level with j * 6 + k. Face 1, level 2 is levels[6] but
                // GetLevel(13).
                const std::vector<uint8_t>& want = levels[size_t(k * nMips + j)];
                ASSERT_NE(l.m_pData, nullptr) << k << " " << j;
                EXPECT_EQ(l.m_nPitch, (s >> j) * nPixel);
                EXPECT_EQ(std::vector<uint8_t>(l.m_pData, l.m_pData + want.size()), want) << k << " " << j;
            }
    }
}

// Cuts each file at every length from 0 to one byte short and reads whatever levels are reported.
// A reader may describe fewer levels or none, but a pointer it does hand out must have its whole
// level behind it.
TEST(ImageReaders, TruncatedFilesOfEveryKind)
{
    // 5 x 3 pixels in three packets: 0x84 is a run of 5, 0x02 holds 3 raw pixels (9 bytes) and
    // 0x86 is a run of 7, 15 in all. The last run starts at pixel 8, in the middle of the second
    // row, so a packet crosses a row's end.
    std::vector<uint8_t> rle = TgaHeader(10, 5, 3, 24, 0);
    for (uint8_t p : {0x84, 1, 2, 3, 0x02, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x86, 13, 14, 15})
        rle.push_back(p);
    std::vector<uint8_t> rgba(4 * 5 * 3, 0x7F);
    // Each payload is exactly the sum of its levels, so that a cut of even one byte takes away
    // pixel data. DXT5 at 16 x 8 has 4 x 2 blocks of 16 bytes, 128, then 32, and 16 for each of
    // the three smallest levels. The cube's 0xFE00 sets the cube bit and all six faces, each of 64
    // + 16 + 4 = 84 bytes.
    const struct
    {
        const char* szName;
        std::vector<uint8_t> file;
    } files[] = {
        {"dds dxt5", MakeDds({.w = 16, .h = 8, .uMips = 5, .uFourCC = FourCC("DXT5"), .nPayload = 128 + 32 + 16 + 16 + 16})},
        {"dds bgra cube", MakeDds({.w = 4, .h = 4, .uMips = 3, .uCaps2 = 0xFE00, .nPayload = 6 * 84})},
        {"dds bc7", MakeDds({.w = 8, .h = 8, .uMips = 4, .uFourCC = FourCC("DX10"), .uDxgi = 98, .nPayload = 64 + 16 * 3})},
        {"dds 24 bits", MakeDds({.w = 5, .h = 3, .uBits = 24, .a = 0, .nPayload = 45})},
        {"tga 32 bottom-up", EncodeTga(rgba, 5, 3, 32, true)},
        {"tga 24 bottom-up", EncodeTga(rgba, 5, 3, 24, false)},
        {"tga 8 grey", EncodeTga(rgba, 5, 3, 8, false)},
        {"tga rle", rle},
    };
    for (const auto& f : files)
    {
        SCOPED_TRACE(f.szName);
        Vell::ImageInfo info;
        Vell::ReadImageInfo(info, f.file.data(), f.file.size(), true);
        const size_t nWhole = CopyLevels(info);
        // The uncut file must yield pixels; otherwise the loop over the cuts could pass without
        // reading anything.
        EXPECT_GT(nWhole, 0u);
        for (size_t n = 0; n < f.file.size(); ++n)
        {
            // An exact copy: reading one byte past it is caught.
            std::vector<uint8_t> cut(f.file.begin(), f.file.begin() + ptrdiff_t(n));
            // info is reused while the previous cut has already been freed. A read that left an
            // old level pointer in place would make CopyLevels touch freed memory.
            Vell::ReadImageInfo(info, cut.data(), cut.size(), true);
            CopyLevels(info);
        }
    }
}

TEST(ImageTga, BottomUpRows)
{
    // 3 x 2, 24 bits, stored bottom-up: format 10, pitch -9, data at the second stored row.
    std::vector<uint8_t> px;
    for (uint8_t i = 0; i < 18; ++i)
        px.push_back(i);
    const std::vector<uint8_t> f = EncodeTga(px, 3, 2, 24, false);
    Vell::ImageInfo info;
    Vell::ReadImageInfo(info, f.data(), f.size(), true);
    EXPECT_EQ(info.m_nFormat, 10);
    EXPECT_EQ(info.m_nBits, 24);
    EXPECT_EQ(info.GetLevel(0).m_nPitch, -9);
    // The top row is the last one stored: 18 bytes of header plus one row of 9. With the negative
    // pitch, row 1 is found 9 bytes earlier, at the start of the data.
    EXPECT_EQ(info.GetLevel(0).m_pData, f.data() + 18 + 9);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 9; ++x)
            EXPECT_EQ(info.GetLevel(0).m_pData[y * -9 + x], px[size_t(y * 9 + x)]);
}

// The low four bits of the descriptor count alpha bits and help choose the format: 16-bit pixels
// give 5 with one alpha bit and 6 with none. 0x20 is added to every case so that rows are stored
// top first and the pitch is positive.
TEST(ImageTga, FormatsAndImageId)
{
    struct Case
    {
        uint8_t uType, uBits, uDescriptor;
        int32_t nFormat;
    };
    for (const Case& c : {Case{3, 8, 0, 11}, Case{2, 16, 1, 5}, Case{2, 16, 0, 6}, Case{2, 24, 0, 10},
                          Case{2, 32, 8, 3}, Case{2, 15, 0, -1}})
    {
        std::vector<uint8_t> f = TgaHeader(c.uType, 2, 2, c.uBits, c.uDescriptor | 0x20, 10);
        // Four pixels at the widest size, 4 bytes each, which is enough for every case.
        f.resize(f.size() + 4 * 4, 0xAB);
        Vell::ImageInfo info;
        Vell::GetTgaInfo(info, f.data(), f.size(), true);
        // A 15-bit image gets format -1 but still has a data pointer and a pitch of 2 * 15 / 8 =
        // 3, so a non-null pointer does not by itself mean a known format.
        EXPECT_EQ(info.m_nFormat, c.nFormat) << int(c.uBits);
        EXPECT_EQ(info.GetLevel(0).m_pData, f.data() + 28); // after the 10-byte image id
        EXPECT_EQ(info.GetLevel(0).m_nPitch, 2 * c.uBits / 8);
    }
    // Colour-mapped images have no pixels here.
    std::vector<uint8_t> f = TgaHeader(1, 2, 2, 8, 0);
    f.resize(f.size() + 4, 0);
    Vell::ImageInfo info;
    Vell::GetTgaInfo(info, f.data(), f.size(), true);
    EXPECT_EQ(info.m_nWidth, 2);
    EXPECT_EQ(info.GetLevel(0).m_pData, nullptr);
}

// In a packet's first byte the top bit marks a run and the low seven bits hold the pixel count
// less one: 0x82 repeats one pixel 3 times, 0x01 is followed by 2 raw pixels.
TEST(ImageTga, RunLengthPackets)
{
    struct Case
    {
        const char* szWhat;
        std::vector<uint8_t> file;
        std::vector<uint8_t> pixels; // top row first
    };
    auto File = [](uint16_t w, uint16_t h, uint8_t uBits, uint8_t uDescriptor, std::vector<uint8_t> packets) {
        std::vector<uint8_t> f = TgaHeader(10, w, h, uBits, uDescriptor);
        f.insert(f.end(), packets.begin(), packets.end());
        return f;
    };
    // In the bottom-up case the raw pixels 1, 2 form the stored first row, which is the bottom
    // one, so the run of 9s comes out on top. In the cut case 0x85 stands for 6 pixels of 2 bytes;
    // the image has room for 2 and the other 4 are dropped.
    const Case cases[] = {
        {"0x82 fills three pixels", File(3, 1, 8, 0x20, {0x82, 7}), {7, 7, 7}},
        {"raw then run, bottom-up", File(2, 2, 8, 0, {0x01, 1, 2, 0x81, 9}), {9, 9, 1, 2}},
        {"a packet is cut at the image's end", File(2, 1, 16, 0x20, {0x85, 1, 2}), {1, 2, 1, 2}},
        {"4-byte pixels", File(2, 1, 32, 0x28, {0x81, 1, 2, 3, 4}), {1, 2, 3, 4, 1, 2, 3, 4}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szWhat);
        Vell::ImageInfo info;
        Vell::ReadImageInfo(info, c.file.data(), c.file.size(), true);
        const Vell::ImageLevel& l = info.GetLevel(0);
        ASSERT_NE(l.m_pData, nullptr);
        // Unpacked pixels exist nowhere in the file, so unlike plain TGA rows they need a buffer
        // that info owns.
        EXPECT_NE(info.m_pOwned, nullptr);
        const int32_t nRow = std::abs(l.m_nPitch);
        std::vector<uint8_t> got;
        // Rows are gathered through the signed pitch, so the same loop gives top-first pixels
        // whether the image was unpacked with a positive or a negative pitch.
        for (int32_t y = 0; y < info.m_nHeight; ++y)
            got.insert(got.end(), l.m_pData + y * l.m_nPitch, l.m_pData + y * l.m_nPitch + nRow);
        EXPECT_EQ(got, c.pixels);
    }
    // An 18-byte file claiming 65535 x 65535 packed pixels is refused before anything is made.
    const std::vector<uint8_t> f = TgaHeader(10, 65535, 65535, 32, 0x20);
    Vell::ImageInfo info;
    Vell::ReadImageInfo(info, f.data(), f.size(), true);
    // The size is still reported although there are no pixels. At 4 bytes a pixel the image would
    // need about 17 GB, more than a 32-bit size can hold.
    EXPECT_EQ(info.m_nWidth, 65535);
    EXPECT_EQ(info.GetLevel(0).m_pData, nullptr);
    EXPECT_EQ(info.m_pOwned, nullptr);
    // Pixels that are not whole bytes are not unpacked, nor packets that cannot hold the image:
    // too few packets, a run without its pixel, a file that ends inside a raw packet.
    for (const std::vector<uint8_t>& g : {File(2, 1, 15, 0x20, {0x81, 1, 2}), File(2, 1, 24, 0x20, {0x81, 5, 6}),
                                          File(129, 1, 8, 0x20, {0xFF, 5, 0x80}), File(4, 1, 8, 0x20, {0x03, 5, 6}),
                                          File(300, 1, 8, 0x20, {0xFF, 5, 0xFF, 6, 0x80})})
    {
        // In the 129-pixel case 0xFF covers 128 pixels and 0x80 announces one more whose byte is
        // absent. In the 300-pixel case the two full runs reach 256 and the last packet could add
        // one. The raw packet 0x03 promises 4 pixels and brings 2.
        Vell::ReadImageInfo(info, g.data(), g.size(), true);
        EXPECT_EQ(info.GetLevel(0).m_pData, nullptr);
    }
}

// A file too short for the pixels its header claims is refused before anything is decoded:
// uncompressed rows, run-length packets (at most 128 pixels each) and deflate data (at most
// 1032 bytes a byte) are measured up front, a JPEG whose data ends early by its decoder.
TEST(ImageReaders, DataTooShortForItsPixelsIsInvalidFormat)
{
    std::vector<uint8_t> rle = TgaHeader(10, 200, 1, 24, 0x20);
    rle.insert(rle.end(), {0xFF, 1, 2, 3, 0xC7, 4, 5, 6}); // 128 + 72 pixels
    std::vector<uint8_t> mapped = TgaHeader(9, 130, 1, 8, 0x20);
    mapped[1] = 1, mapped[5] = 2, mapped[7] = 24; // a palette of two 24-bit entries
    // Six bytes of palette come first, then 0xFF, 1 for 128 pixels of index 1 and 0x81, 0 for two
    // of index 0: the 130 pixels of the width. Dropping the last byte leaves the second run
    // without its index.
    mapped.insert(mapped.end(), {1, 2, 3, 4, 5, 6, 0xFF, 1, 0x81, 0});
    // Noise compresses badly, which keeps the JPEG's scan long enough for a cut halfway through it
    // to lose real image data.
    std::vector<uint8_t> noise(64 * 64 * 3);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = uint8_t(i * 7919 >> 3);
    const std::vector<uint8_t> jpg = StbWrite('j', 64, 64, 3, noise);
    // Finds the start-of-scan marker, FF DA. The cut is then placed midway between it and the
    // file's end, so the headers stay whole and the size can still be read.
    size_t nScan = 0;
    while (nScan + 1 < jpg.size() && !(jpg[nScan] == 0xFF && jpg[nScan + 1] == 0xDA))
        ++nScan;
    struct Case
    {
        const char* szWhat;
        std::vector<uint8_t> file;
        size_t nKeep;     // bytes of the cut file
        bool bChecked;    // CheckImageData sees it (else only the decoder)
        bool bGeneric;    // the whole file is read by the generic decoder
    };
    const std::vector<uint8_t> tga24 = EncodeTga(std::vector<uint8_t>(4 * 3 * 4, 9), 4, 3, 24, false);
    const std::vector<uint8_t> tga8 = EncodeTga(std::vector<uint8_t>(4 * 3 * 4, 9), 4, 3, 8, false);
    // A row of 5 pixels takes 15 bytes and is padded to 16. Losing one byte from the end would
    // lose just padding, so the case drops two to reach a pixel.
    const std::vector<uint8_t> bmp = StbWrite('b', 5, 3, 3, std::vector<uint8_t>(5 * 3 * 3, 9));
    // The PNG keeps 33 bytes of signature and header chunk, the 8 bytes that open the data chunk,
    // and 400 bytes of deflate data. Those can expand to at most 400 * 1032 = 412,800 bytes, under
    // the 1,049,600 that 1024 rows of 1 + 1024 bytes need.
    const Case cases[] = {
        {"tga 24", tga24, tga24.size() - 1, true, false},
        {"tga 8", tga8, tga8.size() - 1, true, false},
        {"tga run-length", rle, rle.size() - 1, true, false},
        {"tga colour-mapped run-length", mapped, mapped.size() - 1, true, true},
        {"bmp (the last row needs no padding)", bmp, bmp.size() - 2, true, true},
        // the image data chunk cut to 400 bytes
        {"png", StbWrite('p', 1024, 1024, 1, std::vector<uint8_t>(1024 * 1024, 77)), 33 + 8 + 400, true, true},
        {"jpeg cut in its scan", jpg, (nScan + jpg.size()) / 2, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szWhat);
        Vell::ImageInfo info;
        // The whole file has to pass the check and give pixels first, so that the refusal below is
        // due to the cut.
        EXPECT_EQ(Vell::CheckImageData(c.file.data(), c.file.size()), nullptr);
        (c.bGeneric ? Vell::GetImageInfo : Vell::GetTgaInfo)(info, c.file.data(), c.file.size(), true);
        EXPECT_NE(info.GetLevel(0).m_pData, nullptr);
        const std::vector<uint8_t> cut(c.file.begin(), c.file.begin() + ptrdiff_t(c.nKeep));
        // For the cut JPEG the check is expected to return null, so a null result does not promise
        // pixels; callers still have to look at the level's pointer.
        EXPECT_EQ(Vell::CheckImageData(cut.data(), cut.size()), c.bChecked ? Tamb::errInvalidFormat : nullptr);
        for (auto pfnRead : {&Vell::ReadImageInfo, &Vell::GetImageInfo})
        {
            // info still holds the whole file's pixels on the first pass. The null pointers below
            // therefore also show that a read clears the level and the owner left by the one
            // before.
            pfnRead(info, cut.data(), cut.size(), true);
            EXPECT_GT(info.m_nWidth, 0) << "still described";
            EXPECT_EQ(info.GetLevel(0).m_pData, nullptr);
            EXPECT_EQ(info.m_pOwned, nullptr);
        }
    }
    const std::vector<uint8_t> bomb = RunLengthTgaBomb();
    ASSERT_EQ(bomb.size(), 37u);
    // After an 18-byte header 19 bytes remain. A packet takes at least 2 bytes and covers at most
    // 128 pixels, so they can describe no more than 9 * 128 = 1152 pixels.
    EXPECT_EQ(Vell::CheckImageData(bomb.data(), bomb.size()), Tamb::errInvalidFormat);
    for (auto pfnRead : {&Vell::ReadImageInfo, &Vell::GetImageInfo})
    {
        Vell::ImageInfo info;
        pfnRead(info, bomb.data(), bomb.size(), true);
        EXPECT_EQ(info.GetLevel(0).m_pData, nullptr);
        EXPECT_EQ(info.m_pOwned, nullptr);
    }
}

// The damaged files the grids' decoder meets too: short ones are refused by the check and by
// every reader before anything of the claimed size is allocated; palette indices past the
// palette read black, whatever the stack and the heap held before.
TEST(ImageReaders, ShortFilesAndIndicesPastThePalette)
{
    // The test also runs itself as a child process. nFill is negative in the ordinary run; in a
    // child it is the byte its heap is filled with, and the child then prints digests of the
    // pixels instead of comparing them.
    const int nFill = dirty_test::ChildFill();
    auto pCount = std::make_unique<dirty_test::HeapCount>();
    for (const hostile_images::File& f : hostile_images::ShortFiles())
    {
        SCOPED_TRACE(f.szWhat);
        EXPECT_EQ(Vell::CheckImageData(f.bytes.data(), f.bytes.size()), Tamb::errInvalidFormat);
        for (auto pfnRead : {&Vell::ReadImageInfo, &Vell::GetImageInfo})
        {
            Vell::ImageInfo info;
            // The counter is scoped to one read, so nLargest speaks of that read alone. Where
            // counting is not available the size limit of 64 KiB goes unchecked, but the null
            // level is still required.
            dirty_test::CountHeap count(*pCount);
            pfnRead(info, f.bytes.data(), f.bytes.size(), true);
            EXPECT_EQ(info.GetLevel(0).m_pData, nullptr);
            if (count.Counting())
                EXPECT_LT(pCount->nLargest, size_t(64) << 10) << "nothing of the claimed size";
        }
    }
    for (const hostile_images::Paletted& f : hostile_images::PastThePalette())
    {
        SCOPED_TRACE(f.szWhat);
        // The stack is dirtied just before the read, with a byte derived from the heap's: 0x11
        // gives 0x4B and 0xEE gives 0xB4. The two children thus differ in both kinds of leftover
        // memory.
        dirty_test::DirtyStack(nFill < 0 ? 0xA5 : uint8_t(nFill ^ 0x5A));
        Vell::ImageInfo info;
        Vell::GetImageInfo(info, f.bytes.data(), f.bytes.size(), true);
        const Vell::ImageLevel& l = info.GetLevel(0);
        ASSERT_NE(l.m_pData, nullptr);
        ASSERT_EQ(info.m_nFormat, 9);
        const size_t nBytes = size_t(f.nSide) * size_t(f.nSide) * 4;
        if (nFill >= 0)
        {
            dirty_test::PrintDigest(f.szWhat, l.m_pData, nBytes);
            continue;
        }
        std::vector<uint8_t> want;
        // The expected colours are listed as red, green, blue; format 9 stores blue, green, red
        // and a fourth byte of 255.
        for (size_t i = 0; i < f.rgb.size(); i += 3)
            want.insert(want.end(), {f.rgb[i + 2], f.rgb[i + 1], f.rgb[i], 255});
        EXPECT_EQ(std::vector<uint8_t>(l.m_pData, l.m_pData + nBytes), want);
    }
    // A child has to stop here, or it would start children of its own.
    if (nFill >= 0)
        return;
    // The comparison with the expected pixels has already run by now, so the skip leaves out just
    // the comparison between two heap fills.
    if (!dirty_test::bHeapFills)
        GTEST_SKIP() << "the heap fills need AddressSanitizer";
    // This must stay equal to the suite and test name above, since the child is started by it.
    const char* szSelf = "ImageReaders.ShortFilesAndIndicesPastThePalette";
    const std::string a = dirty_test::RunWithHeapFill(szSelf, 0x11), b = dirty_test::RunWithHeapFill(szSelf, 0xEE);
    // Counting the digests first matters: two children that printed nothing would also compare
    // equal on the next line.
    EXPECT_EQ(dirty_test::DigestLines(a).size(), hostile_images::PastThePalette().size()) << a;
    EXPECT_EQ(dirty_test::DigestLines(a), dirty_test::DigestLines(b));
}

TEST(ImageGeneric, ChannelsBecomeFormats)
{
    // 2 x 1 images: channel values per pixel, and the stored bytes expected.
    struct Case
    {
        char cKind;
        int n;
        std::vector<uint8_t> px;
        int32_t nFormat;
        std::vector<uint8_t> stored;
    };
    // One channel stays at 8 bits. Grey with alpha is spread to four bytes, so 10, 99 becomes 10,
    // 10, 10, 99. Three and four channels have red and blue swapped; the three-channel ones get
    // 255 as a fourth byte and format 9, which tells them from format 3 with its real alpha.
    const Case cases[] = {
        {'p', 1, {10, 200}, 11, {10, 200}},
        {'p', 2, {10, 99, 200, 7}, 3, {10, 10, 10, 99, 200, 200, 200, 7}},
        {'p', 3, {1, 2, 3, 4, 5, 6}, 9, {3, 2, 1, 255, 6, 5, 4, 255}},
        {'p', 4, {1, 2, 3, 4, 5, 6, 7, 8}, 3, {3, 2, 1, 4, 7, 6, 5, 8}},
        {'b', 3, {1, 2, 3, 4, 5, 6}, 9, {3, 2, 1, 255, 6, 5, 4, 255}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.cKind << c.n);
        const std::vector<uint8_t> f = StbWrite(c.cKind, 2, 1, c.n, c.px);
        Vell::ImageInfo info;
        Vell::ReadImageInfo(info, f.data(), f.size(), true);
        EXPECT_EQ(info.m_nFormat, c.nFormat);
        EXPECT_EQ(info.m_nBits, c.n == 1 ? 8 : 32);
        ASSERT_NE(info.GetLevel(0).m_pData, nullptr);
        // The images are one row high, so the stored bytes of the whole image are also its pitch.
        EXPECT_EQ(info.GetLevel(0).m_nPitch, int32_t(c.stored.size()));
        EXPECT_EQ(std::vector<uint8_t>(info.GetLevel(0).m_pData, info.GetLevel(0).m_pData + c.stored.size()), c.stored);
    }
    // Grey and colour JPEG through libjpeg-turbo; cjpeg makes the grey one from a PGM.
    fstest::TempDir dir;
    // A binary PGM: width 16, height 8, largest value 255, then one raw byte per pixel.
    std::string sPgm = "P5\n16 8\n255\n";
    sPgm.append(16 * 8, char(120));
    fstest::WriteFileText(dir / "g.pgm", sPgm);
    // The cjpeg tool must be on the path; without it the command's status is not zero and the test
    // ends here.
    ASSERT_EQ(std::system(("cjpeg '" + (dir / "g.pgm") + "' > '" + (dir / "g.jpg") + "'").c_str()), 0);
    for (int n : {1, 3})
    {
        const std::vector<uint8_t> f = n == 1 ? fstest::ReadFileBytes(dir / "g.jpg")
                                              : StbWrite('j', 16, 8, n, std::vector<uint8_t>(size_t(16 * 8 * n), 120));
        Vell::ImageInfo info;
        Vell::ReadImageInfo(info, f.data(), f.size(), true);
        EXPECT_EQ(info.m_nWidth, 16);
        EXPECT_EQ(info.m_nFormat, n == 1 ? 11 : 9);
        ASSERT_NE(info.GetLevel(0).m_pData, nullptr);
        // JPEG is lossy, so even a flat image may come back a few steps away from 120.
        EXPECT_NEAR(info.GetLevel(0).m_pData[0], 120, 3);
        if (n == 3)
        {
            EXPECT_EQ(info.GetLevel(0).m_pData[3], 255);
        }
    }
}

TEST(ImageGeneric, DamagedFilesDescribeNothing)
{
    std::vector<uint8_t> png = StbWrite('p', 4, 4, 4, std::vector<uint8_t>(64, 9));
    std::vector<uint8_t> jpg = StbWrite('j', 16, 16, 3, std::vector<uint8_t>(16 * 16 * 3, 9));
    png.resize(png.size() / 2);
    for (size_t i = 0; i + 1 < jpg.size(); ++i)
        if (jpg[i] == 0xFF && jpg[i + 1] == 0xDA) // the scan's start: its data is cut off
        {
            // Twenty bytes from the marker keep the 14 bytes of the scan's header segment and 6
            // after it.
            jpg.resize(i + 20);
            break;
        }
    // A PNG of 33 bytes, just the signature and a header chunk, claiming 65536 x 65536 pixels of
    // 8-bit RGBA. The pixel count is 2^32, which wraps to 0 in 32 bits, so a size computed that
    // way would look harmless.
    std::vector<uint8_t> huge = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                 0, 1, 0, 0, 0, 1, 0, 0, 8, 6, 0, 0, 0, 0, 0, 0, 0};
    for (const auto& f : {png, huge, std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 0, 4}})
    {
        Vell::ImageInfo info;
        Vell::ReadImageInfo(info, f.data(), f.size(), true);
        EXPECT_EQ(info.GetLevel(0).m_pData, nullptr);
        EXPECT_EQ(info.m_pOwned, nullptr);
    }
    // The cut JPEG still has its header: it is described, but its data ends before the image.
    Vell::ImageInfo info;
    Vell::ReadImageInfo(info, jpg.data(), jpg.size(), true);
    EXPECT_EQ(info.m_nWidth, 16);
    EXPECT_EQ(info.GetLevel(0).m_pData, nullptr);
}

TEST(Radiance, Scanlines)
{
    struct Case
    {
        const char* szWhat;
        int32_t w, h;
        bool bRightToLeft, bTopDown;
        std::vector<uint8_t> data;
        std::vector<std::array<uint8_t, 4>> rgbe; // image order
    };
    // Scanlines that open with 2, 2 and the width store each channel separately: all reds, then
    // greens, blues and exponents. Others are plain four-byte pixels, where 1, 1, 1, n repeats the
    // previous pixel n times: 9, 9, 9, 128 and 1, 1, 1, 2 make three equal pixels. That row is
    // read first and, bottom-up, lands last. With no pixel before it, 1, 1, 1, 129 is taken as a
    // colour.
    const Case cases[] = {
        {"runs", 4, 1, false, true, {2, 2, 0, 4, 0x84, 0x10, 0x84, 0x20, 0x84, 0x30, 0x84, 0x81},
         {{0x10, 0x20, 0x30, 0x81}, {0x10, 0x20, 0x30, 0x81}, {0x10, 0x20, 0x30, 0x81}, {0x10, 0x20, 0x30, 0x81}}},
        {"literals right to left", 2, 1, true, true, {2, 2, 0, 2, 2, 1, 2, 2, 3, 4, 2, 5, 6, 2, 7, 8},
         {{2, 4, 6, 8}, {1, 3, 5, 7}}},
        {"flat with a repeat, bottom-up", 3, 2, false, false,
         {9, 9, 9, 128, 1, 1, 1, 2, 5, 6, 7, 129, 1, 1, 1, 1, 8, 8, 8, 130},
         {{5, 6, 7, 129}, {5, 6, 7, 129}, {8, 8, 8, 130}, {9, 9, 9, 128}, {9, 9, 9, 128}, {9, 9, 9, 128}}},
        {"a repeat first is a pixel", 1, 1, false, true, {1, 1, 1, 129}, {{1, 1, 1, 129}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szWhat);
        // Decoded values are not negative, so a float left at -1 shows a pixel that was not
        // written.
        std::vector<float> out(size_t(c.w * c.h * 3), -1.0f);
        ASSERT_EQ(Vell::DecodeRadiance(c.data.data(), c.data.size(), out.data(), c.w, c.h, c.bRightToLeft, c.bTopDown),
                  nullptr);
        for (size_t i = 0; i < c.rgbe.size(); ++i)
        {
            const auto& p = c.rgbe[i];
            // The scale is 2^(e - 128) / 256, and half a step is added to each channel: 5 with
            // exponent 129 gives 5.5 * 2 / 256, about 0.043.
            const float f = std::ldexp(1.0f, p[3] - 128) / 256.0f;
            for (int k = 0; k < 3; ++k)
                EXPECT_FLOAT_EQ(out[i * 3 + size_t(k)], (p[size_t(k)] + 0.5f) * f) << i << " " << k;
        }
    }
    std::vector<float> out(3, -1.0f);
    // An exponent of 0 means black whatever the other bytes are, and the result is exactly 0,
    // without the half step.
    const std::vector<uint8_t> zero = {7, 7, 7, 0};
    ASSERT_EQ(Vell::DecodeRadiance(zero.data(), zero.size(), out.data(), 1, 1, false, true), nullptr);
    EXPECT_EQ(out, std::vector<float>(3, 0.0f));
}

TEST(Radiance, DamagedData)
{
    struct Case
    {
        const char* szWhat;
        int32_t w, h;
        std::vector<uint8_t> data;
    };
    // In width 2, 0x83 is a run of 3 and a literal count of 3 is one too many. A count of zero
    // would not advance the scanline. In the repeat case one pixel is followed by two more of it,
    // 3 in all. Bytes left after the last row are an error as well.
    const Case cases[] = {
        {"cut inside a scanline", 2, 1, {1, 2, 3, 4, 5, 6}},
        {"bytes left over", 1, 1, {1, 2, 3, 4, 5}},
        {"a run past the scanline", 2, 1, {2, 2, 0, 2, 0x83, 1, 0x82, 1, 0x82, 1, 0x82, 1}},
        {"a literal past the scanline", 2, 1, {2, 2, 0, 2, 3, 1, 1, 1, 0x82, 1, 0x82, 1, 0x82, 1}},
        {"a count of zero", 2, 1, {2, 2, 0, 2, 0, 0x82, 1, 0x82, 1, 0x82, 1, 0x82, 1}},
        {"a run without its byte", 2, 1, {2, 2, 0, 2, 0x82}},
        {"a repeat past the scanline", 2, 1, {5, 5, 5, 5, 1, 1, 1, 2}},
        {"more pixels than bytes could make", 65535, 65535, {1, 2, 3, 4}},
        {"a negative size", -1, 1, {}},
    };
    for (const Case& c : cases)
    {
        // The size is multiplied out just for small widths: 65535 * 65535 * 3 overflows an int.
        // For the huge and the negative size out stays empty, so the decoder has to fail before it
        // writes a single float.
        std::vector<float> out(c.w > 0 && c.w < 100 ? size_t(c.w * c.h * 3) : 0);
        EXPECT_EQ(Vell::DecodeRadiance(c.data.data(), c.data.size(), out.data(), c.w, c.h, false, true),
                  Tamb::errFailed)
            << c.szWhat;
    }
}

// Four bytes a pixel in the order blue, green, red, unused: blue grows by 8 with x, green by 8
// with y, red stays 128. The values fit a byte up to 32 pixels a side; beyond that they wrap.
std::vector<uint8_t> Gradient(int32_t w, int32_t h)
{
    std::vector<uint8_t> px;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            px.insert(px.end(), {uint8_t(x * 8), uint8_t(y * 8), 128, 0});
    return px;
}

TEST(CompressJpeg, DecodesWithDjpeg)
{
    const int32_t w = 32, h = 16;
    std::vector<uint8_t> px = Gradient(w, h);
    px.resize(px.size() + 8); // rows of 132 bytes: pitch larger than the pixels
    std::vector<uint8_t> padded;
    for (int32_t y = 0; y < h; ++y)
    {
        padded.insert(padded.end(), px.begin() + y * w * 4, px.begin() + (y + 1) * w * 4);
        // Each row gets 4 extra bytes of 0xEE, making 132. An encoder that took rows as 128 bytes
        // would slide one pixel further on each row, which the colour checks below would show.
        padded.insert(padded.end(), 4, 0xEE);
    }
    Tamb::BlockPtr src, dst;
    Tamb::CreateStaticMemBlock(src, padded.data(), padded.size());
    Tamb::CreateMemBlock(dst, 256);
    ASSERT_EQ(Vell::CompressJpeg(src, dst, w, h, 90, w * 4 + 4), nullptr);
    const std::vector<uint8_t> jpg = BlockBytes(*dst);
    ASSERT_GT(jpg.size(), 100u);

    // Baseline, luma sampled 2 x 2 and chroma 1 x 1: 4:2:0.
    size_t nSof = 0;
    for (size_t i = 0; i + 1 < jpg.size() && !nSof; ++i)
        if (jpg[i] == 0xFF && jpg[i + 1] == 0xC0)
            nSof = i;
    // A file starts with FF D8, so this marker cannot be at 0 and 0 can stand for "not found".
    ASSERT_NE(nSof, 0u);
    // Offsets from the marker: 2 bytes of marker, 2 of length, 1 of precision and 4 of size put
    // the component count at 9. Each component then takes 3 bytes, its id, sampling and table, so
    // the sampling bytes are at 11, 14 and 17.
    EXPECT_EQ(jpg[nSof + 9], 3);
    EXPECT_EQ(jpg[nSof + 11], 0x22);
    EXPECT_EQ(jpg[nSof + 14], 0x11);
    EXPECT_EQ(jpg[nSof + 17], 0x11);

    fstest::TempDir dir;
    fstest::WriteFileBytes(dir / "a.jpg", jpg);
    // Decoding with a separate program checks the file itself, not merely that the encoder agrees
    // with a reader in this code. djpeg must be on the path.
    const std::string sCmd = "djpeg -pnm '" + (dir / "a.jpg") + "' > '" + (dir / "a.ppm") + "'";
    ASSERT_EQ(std::system(sCmd.c_str()), 0);
    const std::vector<uint8_t> ppm = fstest::ReadFileBytes(dir / "a.ppm");
    const std::string sHead = "P6\n32 16\n255\n";
    ASSERT_GE(ppm.size(), sHead.size() + size_t(w * h * 3));
    EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + ptrdiff_t(sHead.size())), sHead);
    // Samples a grid of pixels. The PPM holds red, green, blue, the reverse of the source, so a
    // swap of red and blue fails here. The margin of 16, two steps of the gradient, allows for the
    // lossy coding and the halved chroma.
    for (int32_t y = 0; y < h; y += 5)
        for (int32_t x = 0; x < w; x += 7)
        {
            const uint8_t* rgb = ppm.data() + sHead.size() + size_t(y * w + x) * 3;
            EXPECT_NEAR(rgb[0], 128, 16) << x << "," << y;
            EXPECT_NEAR(rgb[1], y * 8, 16) << x << "," << y;
            EXPECT_NEAR(rgb[2], x * 8, 16) << x << "," << y;
        }

    // A pitch of 64 is shorter than the 128 bytes of a row, and on the next line the width is
    // zero; both are refused as parameters.
    EXPECT_EQ(Vell::CompressJpeg(src, dst, w, h, 90, w * 2), Tamb::errInvalidParameter);
    EXPECT_EQ(Vell::CompressJpeg(src, dst, 0, h, 90, w * 4), Tamb::errInvalidParameter);
    // A source shorter than its rows fails with the block's error.
    EXPECT_EQ(Vell::CompressJpeg(src, dst, w, h + 1, 90, w * 4 + 4), Tamb::errBlockError);
}

} // namespace
