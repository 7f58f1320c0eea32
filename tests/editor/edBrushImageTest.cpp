// Brush images: the pattern and stamp sets read from their folders, the file reader with its
// size checks, turned and scaled sampling, and the pattern script function.
#include <gtest/gtest.h>

#include "edBrushFiles.h"
#include "edBrushImages.h"

namespace {

using namespace ed_test;
namespace V = Kesh::Vars;

class BrushImageTest : public BrushFileWorld
{
};

TEST_F(BrushImageTest, DefaultPatternComesFirstAndTheRestSortByPath)
{
    PutFile(szPatterns, "b.tga", GreyTga(2, 2, 30));
    PutFile(szPatterns, "Default.TGA", GreyTga(2, 2, 10));
    PutFile(szPatterns, "a.tga", GreyTga(2, 2, 20));
    PutFile(szPatterns, "notes.txt", "not an image");
    m_pEditor->LoadBrushImages();
    ASSERT_EQ(m_pEditor->m_vPatterns.size(), 3u);
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_NE(m_pEditor->m_vPatterns[i]->m_pSamples, nullptr) << i;
        EXPECT_EQ(m_pEditor->m_vPatterns[i]->m_pSamples[0], 10 * (i + 1)) << i;
    }
    // Pattern 1 is the full brush whatever it holds; 0 and numbers past the list select none.
    for (auto [nPattern, fValue] : {std::pair{1, 255.0f}, {0, 0.0f}, {2, 20.0f}, {4, 0.0f}})
    {
        m_pEditor->m_State.BrushPattern = nPattern;
        EXPECT_EQ(EDIT::GetBrushPatternValue(17, -5), fValue) << nPattern;
    }
}

TEST_F(BrushImageTest, StampFolderTakesRawAndTgaByExtensionOnly)
{
    PutFile(szStamps, "hill.RAW", Raw({0, 100, 200, 300}));
    PutFile(szStamps, "sub/rock.tga", GreyTga(4, 2, 90));
    PutFile(szStamps, "notes.txt", "text");
    PutFile(szStamps, "noext", Raw({1, 2, 3, 4}));
    PutFile(szStamps, "odd.raw", std::string(6, '\0'));
    m_pEditor->LoadBrushImages();
    auto& v = m_pEditor->m_vZBrushTextures;
    ASSERT_EQ(v.size(), 3u);
    const std::string sHill = std::string(szStamps) + "/hill.RAW";
    EXPECT_EQ(EDIT::GetZBrushTextureIndex(sHill.c_str()), 0);
    EXPECT_EQ(EDIT::GetZBrushTextureIndex((std::string(szStamps) + "/hill.raw").c_str()), -1);
    EXPECT_EQ(v[0]->m_nKind, EDIT::BrushImage::kRaw);
    EXPECT_EQ(v[0]->m_uWidth, 2u);
    EXPECT_EQ(v[0]->m_pSamples[3], 300);
    // A raw file that is no square keeps its place, without samples.
    EXPECT_EQ(v[1]->m_pSamples, nullptr);
    EXPECT_EQ(v[2]->m_nKind, EDIT::BrushImage::kImage);
    EXPECT_EQ(v[2]->m_uWidth, 4u);
    EXPECT_EQ(EDIT::GetZBrushTextureName(0), sHill);
    EXPECT_EQ(EDIT::GetZBrushTextureName(3), nullptr);
    EXPECT_EQ(EDIT::GetZBrushTextureName(-1), nullptr);
    EXPECT_EQ(Run(("return tostring(editor.GetZBrushIdx('" + sHill + "'))").c_str()), "1.0");
    EXPECT_EQ(Run("return select('#', editor.GetZBrushIdx('Editor/none.raw'))"), "0");
    EXPECT_EQ(Run("return editor.GetZBrushTexture(1.7)"), sHill);
    EXPECT_EQ(Run("return select('#', editor.GetZBrushTexture(4))"), "0");
}

TEST_F(BrushImageTest, RawFilesMustHoldASquare)
{
    EDIT::BrushImage b;
    const std::string s8 = Raw({1, 2, 3, 65535}), s6(6, '\0');
    EXPECT_EQ(b.LoadBytes(s8.data(), s8.size(), EDIT::BrushImage::kRaw), nullptr);
    EXPECT_EQ(b.m_uWidth, 2u);
    EXPECT_EQ(b.m_uHeight, 2u);
    EXPECT_EQ(b.m_pSamples[3], 65535);
    EXPECT_STREQ(b.LoadBytes(s6.data(), s6.size(), EDIT::BrushImage::kRaw), "Invalid raw file format");
    EXPECT_EQ(b.m_pSamples, nullptr);
    EXPECT_STREQ(b.LoadBytes(s8.data(), s8.size(), 3), "Invalid brush file format");
    EXPECT_STREQ(b.Load("Editor/missing.raw", EDIT::BrushImage::kRaw), "Path Not Found"); // the file system's own
    EXPECT_EQ(b.m_pSamples, nullptr);
}

TEST_F(BrushImageTest, PixelFormatsGiveTheGreyOfTheirColourChannels)
{
    struct Case
    {
        const char* szName;
        std::string sFile;
        uint16_t uTopLeft, uBottomRight;
    };
    const Case aCases[] = {
        {"32-bit", Tga(2, 2, 32, {30, 60, 90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 7}), 60, 255},
        // Bottom-up rows: the first row of the file is the last of the image.
        {"24-bit bottom-up", Tga(2, 2, 24, {0, 0, 0, 9, 9, 9, 30, 60, 90, 1, 1, 1}, true), 60, 9},
        {"8-bit grey", Tga(2, 2, 8, {200, 1, 2, 50}), 200, 50},
        // 1-5-5-5: white and pure red (31 of 31 widened to 255).
        {"16-bit", Tga(2, 1, 16, {0xFF, 0xFF, 0x00, 0xFC}), 255, 85},
    };
    for (const Case& c : aCases)
    {
        EDIT::BrushImage b;
        ASSERT_EQ(b.LoadBytes(c.sFile.data(), c.sFile.size(), EDIT::BrushImage::kImage), nullptr) << c.szName;
        EXPECT_EQ(b.m_pSamples[0], c.uTopLeft) << c.szName;
        EXPECT_EQ(b.m_pSamples[b.m_uWidth * b.m_uHeight - 1], c.uBottomRight) << c.szName;
    }
}

TEST_F(BrushImageTest, HeaderSizesBeyondTheFileOrTheSideLimitAllocateNothing)
{
    // A header that claims 65535 x 65535 pixels with no pixel behind it; one that claims 16384 x
    // 16384 with a single row; one just past the side limit.
    for (auto [w, h, nBytes] : {std::tuple{65535, 65535, 0}, {16384, 16384, 16384 * 4}, {16385, 1, 16385 * 4}})
    {
        const std::string s = Tga(w, h, 32, std::vector<uint8_t>(size_t(nBytes), 0x80));
        EDIT::BrushImage b;
        EXPECT_STREQ(b.LoadBytes(s.data(), s.size(), EDIT::BrushImage::kImage), "Invalid brush file format") << w;
        EXPECT_EQ(b.m_pSamples, nullptr);
        EXPECT_EQ(b.m_uWidth, 0u);
    }
}

TEST_F(BrushImageTest, SamplingTurnsScalesAndRepeats)
{
    // Column c, row r holds 10 c + r.
    std::vector<uint16_t> v;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            v.push_back(uint16_t(10 * c + r));
    const std::string s = Raw(v);
    EDIT::BrushImage b;
    ASSERT_EQ(b.LoadBytes(s.data(), s.size(), EDIT::BrushImage::kRaw), nullptr);
    EXPECT_FLOAT_EQ(b.Sample(1, 2), 12.0f);
    EXPECT_FLOAT_EQ(b.Sample(5, -2), 12.0f); // repeats both ways
    b.SetAngleScale(90.0f, 2.0f);
    // (x, y) reads near (y / 2, -x / 2): (-4, 2) reads column 1, row 2.
    EXPECT_NEAR(b.Sample(-4, 2), 12.0f, 0.01f);
    EXPECT_NEAR(b.Sample(-2, 6), 31.0f, 0.01f);
    b.SetAngleScale(0.0f, 0.0f);
    EXPECT_EQ(b.Sample(3, 3), 0.0f); // no scale: nothing to read
    EDIT::BrushImage empty;
    EXPECT_EQ(empty.Sample(0, 0), 0.0f);
}

TEST_F(BrushImageTest, PatternAngleAndScaleGoToTheSelectedPattern)
{
    PutFile(szPatterns, "default.tga", GreyTga(2, 2, 10));
    PutFile(szPatterns, "a.tga", GreyTga(2, 2, 20));
    V::EditorState_BrushPattern.m_nValue = 2;
    m_pEditor->Reload(true);
    ASSERT_EQ(m_pEditor->m_vPatterns.size(), 2u);
    EXPECT_EQ(Run("return editor.SetPatternsAngleScale(45)"), "nil");
    EXPECT_EQ(TakeLuaErrors().size(), 1u);
    EXPECT_EQ(Run("return editor.SetPatternsAngleScale(45.9, 200)"), "");
    EXPECT_EQ(m_pEditor->m_vPatterns[1]->m_fAngle, 45.0f);
    EXPECT_EQ(m_pEditor->m_vPatterns[1]->m_fScale, 2.0f);
    EXPECT_EQ(m_pEditor->m_vPatterns[0]->m_fScale, 1.0f);
    // A reload of the sets starts them afresh; the reload gives the kept values back.
    m_pEditor->Reload(true);
    EXPECT_EQ(m_pEditor->m_vPatterns[1]->m_fAngle, 45.0f);
    m_pEditor->LoadBrushImages();
    EXPECT_EQ(m_pEditor->m_vPatterns[1]->m_fAngle, 0.0f);
}

} // namespace
