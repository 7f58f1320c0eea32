// The texture manager on the OpenGL device (Mesa's llvmpipe, EGL pixel buffer): a mipmapped DXT1
// DDS and a bottom-up 24-bit TGA are read, uploaded and blitted level by level through the
// device's Blit effect into one target, which is compared with its golden image.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/tbTask.h"
#include "Tamb/fs/fsTestUtil.h"
#include "Vell/assets/imageFiles.h"
#include "Kesh/vars/varCallbacks.h"
#include "Vell/assets/vaDtm.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/core/reEngine.h"
#include "Vell/opengl/reRenderDevice-gl.h"
#include "glTestFixture.h"
#include "goldenImage.h"
#include "Vell/shaders/reShaderCache.h"

namespace {

using namespace Vell;
using namespace image_test;

constexpr int32_t nWidth = 96, nHeight = 32;

uint16_t Rgb565(uint32_t r, uint32_t g, uint32_t b)
{
    return uint16_t((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

// 16 x 16, five levels. Level 0: vertical stripes two pixels wide, red and blue (colour 0 and 1
// of every block); levels 1 to 4 one colour each, so a level read from the wrong place shows.
std::vector<uint8_t> StripedDxt1()
{
    DdsSpec s;
    s.w = s.h = 16;
    s.uMips = 5;
    s.uFourCC = FourCC("DXT1");
    s.nPayload = 16 * 8 + 4 * 8 + 3 * 8;
    std::vector<uint8_t> v = MakeDds(s);
    size_t at = 128;
    auto block = [&](uint16_t c0, uint16_t c1, uint32_t uIndices) {
        std::memcpy(&v[at], &c0, 2);
        std::memcpy(&v[at + 2], &c1, 2);
        std::memcpy(&v[at + 4], &uIndices, 4);
        at += 8;
    };
    for (int i = 0; i < 16; ++i)
        block(Rgb565(255, 0, 0), Rgb565(0, 0, 255), 0x50505050); // per row: 0, 0, 1, 1
    const uint16_t aLevels[4] = {Rgb565(0, 255, 0), Rgb565(255, 255, 0), Rgb565(0, 255, 255), Rgb565(255, 255, 255)};
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < (j == 0 ? 4 : 1); ++i)
            block(aLevels[j], 0, 0);
    EXPECT_EQ(at, v.size());
    return v;
}

// 8 x 4, stored bottom row first: the top half red and green, the bottom half blue and white.
std::vector<uint8_t> QuadrantTga()
{
    std::vector<uint8_t> v = TgaHeader(2, 8, 4, 24, 0);
    for (int row = 0; row < 4; ++row) // file order: bottom row first
        for (int x = 0; x < 8; ++x)
        {
            const bool bTop = row >= 2, bLeft = x < 4;
            const uint8_t r = bTop ? (bLeft ? 255 : 0) : (bLeft ? 0 : 255);
            const uint8_t g = bTop ? (bLeft ? 0 : 255) : (bLeft ? 0 : 255);
            const uint8_t b = bTop ? 0 : 255;
            v.insert(v.end(), {b, g, r});
        }
    return v;
}

class TextureGL : public gl_test::GLFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(OpenDevice(nWidth, nHeight));

        // A folder of its own: other suites copy the shader pack into theirs at the same time.
        m_sRoot = gl_test::BuildFolder("texture_gl_tests");
        std::filesystem::create_directories(m_sRoot + "Textures");
        std::filesystem::create_directories(m_sRoot + "CommonAssets/System");
        for (const char* sz : {"gold-master-error", "error_bc", "error_nm", "error_rm", "error_ao", "error_si",
                               "error_colorization"})
            fstest::WriteFileBytes(m_sRoot + "CommonAssets/System/" + sz + ".dds", MakeDds(DdsSpec{.nPayload = 64}));
        fstest::WriteFileBytes(m_sRoot + "Textures/stripes.dds", StripedDxt1());
        fstest::WriteFileBytes(m_sRoot + "Textures/quadrants.tga", QuadrantTga());
        ASSERT_TRUE(MountShaderCache(m_sRoot));
        InitTextureManager(true);
        ASSERT_NE(g_pTextureManager, nullptr);
    }
    void TearDown() override
    {
        DestroyTextureManager();
        GLFixture::TearDown();
    }
    // Direct reads on the render thread: read and uploaded at the first request.
    int32_t Load(const char* szPath)
    {
        const TextureId id = g_pTextureManager->RegisterTexture(szPath, tlmDirect);
        EXPECT_NE(id, -1) << szPath;
        const int32_t h = g_pTextureManager->GetTextureHandle(id);
        EXPECT_NE(h, -1) << szPath;
        return h;
    }

    std::string m_sRoot;
};

TEST_F(TextureGL, MipmappedDxt1AndBottomUpTgaThroughTheManagerAndBlit)
{
    const int32_t hStripes = Load("Textures/stripes.dds");
    const int32_t hQuadrants = Load("Textures/quadrants.tga");
    ASSERT_NE(hStripes, -1);
    ASSERT_NE(hQuadrants, -1);
    TRenderTargetDesc desc;
    desc.name = StrID("texture golden");
    desc.width = nWidth;
    desc.height = nHeight;
    desc.format = 3;
    desc.flags = rtfReadable;
    const int32_t hTarget = m_pDevice->CreateRenderTarget(desc);
    ASSERT_NE(hTarget, -1);
    m_pDevice->Fill(hTarget, 0, 0, 0, 0, 0, 1);
    // Level 0 at twice its size, levels 1 to 4 in a row of 8 x 8 cells, the TGA at four times.
    m_pDevice->Blit(hTarget, 0, 0, 0, 0, 32, 32, hStripes, 0, 0, 0, 0, 16, 16, sfiPoint);
    for (int32_t j = 1; j <= 4; ++j)
        m_pDevice->Blit(hTarget, 0, 0, 32 + 8 * (j - 1), 0, 8, 8, hStripes, j, 0, 0, 0, 16 >> j, 16 >> j, sfiPoint);
    m_pDevice->Blit(hTarget, 0, 0, 64, 0, 32, 16, hQuadrants, 0, 0, 0, 0, 8, 4, sfiPoint);

    std::vector<uint8_t> aImage(size_t(nWidth) * nHeight * 4);
    m_pDevice->ReadImage(hTarget, 0, 0, 0, 0, nWidth, nHeight, nWidth * 4, aImage.data());
    auto pixel = [&](int x, int y) {
        const uint8_t* p = &aImage[(size_t(y) * nWidth + size_t(x)) * 4];
        return std::array<uint8_t, 3>{p[2], p[1], p[0]}; // R G B
    };
    // A few pixels spelled out, so that a wrong golden file cannot hide a wrong picture.
    EXPECT_EQ(pixel(1, 1), (std::array<uint8_t, 3>{255, 0, 0}));
    EXPECT_EQ(pixel(5, 1), (std::array<uint8_t, 3>{0, 0, 255}));
    EXPECT_EQ(pixel(33, 1), (std::array<uint8_t, 3>{0, 255, 0}));
    EXPECT_EQ(pixel(57, 1), (std::array<uint8_t, 3>{255, 255, 255}));
    EXPECT_EQ(pixel(65, 1), (std::array<uint8_t, 3>{255, 0, 0})) << "the TGA's top row comes first";
    EXPECT_EQ(pixel(95, 15), (std::array<uint8_t, 3>{255, 255, 255}));
    EXPECT_TRUE(kesh_test::MatchesGoldenImage("texture_dxt1_mips_and_tga", nWidth, nHeight, aImage.data()));
}

// The OpenGL device has no three-float format: a Radiance texture cannot be made there, and the
// error texture is drawn in its place.
TEST_F(TextureGL, RadianceTextureGivesTheErrorTexture)
{
    std::string sFile = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 2\n";
    sFile += std::string("\x40\x50\x60\x88\x41\x51\x61\x88", 8);
    fstest::WriteFileBytes(m_sRoot + "Textures/sky.hdr", std::vector<uint8_t>(sFile.begin(), sFile.end()));
    const TextureId id = g_pTextureManager->RegisterTexture("Textures/sky.hdr", tlmDirect);
    ASSERT_NE(id, -1);
    EXPECT_EQ(g_pTextureManager->GetTextureFormat(id), 45);
    EXPECT_EQ(g_pTextureManager->GetTextureHandle(id), -1);
    const int32_t hError = g_pTextureManager->GetTable().GetHandle(g_nErrorTexture);
    ASSERT_NE(hError, -1);
    EXPECT_EQ(g_pTextureManager->GetTextureHandleOrError(id), hError);
}


// A square DXT1 whose level j is one colour, aColours[j].
std::vector<uint8_t> SolidLevelsDxt1(uint32_t nSize, const std::vector<uint16_t>& aColours)
{
    DdsSpec s;
    s.w = s.h = nSize;
    s.uMips = uint32_t(aColours.size());
    s.uFourCC = FourCC("DXT1");
    for (uint32_t j = 0; j < s.uMips; ++j)
    {
        const size_t nBlocks = std::max<size_t>((nSize >> j) / 4, 1);
        s.nPayload += nBlocks * nBlocks * 8;
    }
    std::vector<uint8_t> v = MakeDds(s);
    size_t at = 128;
    for (uint32_t j = 0; j < s.uMips; ++j)
    {
        const size_t nBlocks = std::max<size_t>((nSize >> j) / 4, 1);
        for (size_t i = 0; i < nBlocks * nBlocks; ++i, at += 8)
        {
            std::memcpy(&v[at], &aColours[j], 2);
            std::memset(&v[at + 2], 0, 6);
        }
    }
    return v;
}

// A 2048 DXT1 streamed into a 512 slot holds the file's level 2; moved down a size by the GPU
// copy it holds level 3 in the 256 slot.
TEST_F(TextureGL, StreamedSlotsHoldTheFilesLevels)
{
    using namespace Kesh::Vars;
    const int32_t anSaved[] = {vell_DTM_VideoMemory.m_nValue, vell_DTM_MinSlotSize.m_nValue,
                               vell_DTM_MaxSlotSize.m_nValue, vell_DTM_ReloadDelayMs.m_nValue};
    vell_DTM_VideoMemory.m_nValue = 2;
    vell_DTM_MinSlotSize.m_nValue = 256;
    vell_DTM_MaxSlotSize.m_nValue = 512;
    vell_DTM_ReloadDelayMs.m_nValue = 0;
    std::vector<uint16_t> aColours;
    for (int j = 0; j < 12; ++j)
        aColours.push_back(j == 2 ? Rgb565(255, 0, 0) : j == 3 ? Rgb565(0, 0, 255) : Rgb565(0, 255, 0));
    fstest::WriteFileBytes(m_sRoot + "Textures/big.dds", SolidLevelsDxt1(2048, aColours));
    TextureManager& m = *g_pTextureManager;
    Kesh::RequestDtmRestart();
    m.GetDtm().Start();
    ASSERT_FALSE(m.GetDtm().GetSlots().empty());
    const TextureId big = m.RegisterTexture("Textures/big.dds", tlmDynamic);
    // As many others as there are DXT1 slots of 512, to take them all.
    std::vector<TextureId> aOthers;
    for (const DTMSlot& s : m.GetDtm().GetSlots())
        if (s.nSize == 512 && s.nFormat == 0)
        {
            const std::string sName = "Textures/other" + std::to_string(aOthers.size()) + ".dds";
            fstest::WriteFileBytes(m_sRoot + sName, SolidLevelsDxt1(512, std::vector<uint16_t>(10, 0xFFFF)));
            aOthers.push_back(m.RegisterTexture(sName.c_str(), tlmDynamic));
        }

    TRenderTargetDesc desc;
    desc.name = StrID("dtm readback");
    desc.width = nWidth;
    desc.height = nHeight;
    desc.format = 3;
    desc.flags = rtfReadable;
    const int32_t hTarget = m_pDevice->CreateRenderTarget(desc);
    ASSERT_NE(hTarget, -1);
    auto ShownColour = [&](TextureId id, int32_t nEdge) {
        const int32_t h = m.GetTextureHandle(id);
        EXPECT_NE(h, -1);
        m_pDevice->Fill(hTarget, 0, 0, 0, 0, 0, 1);
        m_pDevice->Blit(hTarget, 0, 0, 0, 0, 8, 8, h, 0, 0, 0, 0, nEdge, nEdge, sfiPoint);
        std::vector<uint8_t> aImage(size_t(nWidth) * nHeight * 4);
        m_pDevice->ReadImage(hTarget, 0, 0, 0, 0, nWidth, nHeight, nWidth * 4, aImage.data());
        return std::array<uint8_t, 3>{aImage[2], aImage[1], aImage[0]};
    };
    auto Frame = [&](float fBig, float fOther) {
        m.BeginFrame();
        m.RequestTexture(big, fBig, mmBaseColor);
        if (fOther > 0)
            for (TextureId id : aOthers)
                m.RequestTexture(id, fOther, mmBaseColor);
        m.UpdateDtm();
    };
    for (int i = 0; i < 1000 && m.GetDtm().GetShownSlot(big) == -1; ++i)
        Frame(300, 0);
    const int32_t nSlot = m.GetDtm().GetShownSlot(big);
    ASSERT_NE(nSlot, -1);
    EXPECT_EQ(m.GetDtm().GetSlots()[size_t(nSlot)].nSize, 512);
    EXPECT_EQ(ShownColour(big, 512), (std::array<uint8_t, 3>{255, 0, 0})) << "the file's level 2";

    // Far higher demands take the 512 slots; the big texture is copied down into a 256 slot.
    auto ShownSize = [&] {
        const int32_t n = m.GetDtm().GetShownSlot(big);
        return n == -1 ? 0 : m.GetDtm().GetSlots()[size_t(n)].nSize;
    };
    for (int i = 0; i < 100 && ShownSize() != 256; ++i)
        Frame(300, 5000);
    const int32_t nMoved = m.GetDtm().GetShownSlot(big);
    ASSERT_NE(nMoved, -1);
    EXPECT_EQ(m.GetDtm().GetSlots()[size_t(nMoved)].nSize, 256);
    EXPECT_EQ(ShownColour(big, 256), (std::array<uint8_t, 3>{0, 0, 255})) << "the file's level 3";
    vell_DTM_VideoMemory.m_nValue = anSaved[0];
    vell_DTM_MinSlotSize.m_nValue = anSaved[1];
    vell_DTM_MaxSlotSize.m_nValue = anSaved[2];
    vell_DTM_ReloadDelayMs.m_nValue = anSaved[3];
    Kesh::RequestDtmRestart();
}

} // namespace
