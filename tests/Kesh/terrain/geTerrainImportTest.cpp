/*
 * Imports heights from raw files and from arrays, then runs terrain scripts that write the
 * passability image and the map folder. The import tests work on tiny maps, where the expected
 * value of each sample can be worked out by hand. The script tests go through Run, which returns
 * an empty string when the script itself ran without error; a failed save is reported separately,
 * in the Lua error list.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "terrain/terrainScriptWorld.h"
#include "terrain/terrainTestUtil.h"

using namespace terrain_test;

namespace {

std::vector<uint16_t> Samples(const Kesh::Terrain& t)
{
    return std::vector<uint16_t>(t.GetHeightMap(), t.GetHeightMap() + t.GetHMapWidth() * t.GetHMapHeight());
}

// Raw files on a 5 x 5 map (16 cells): the size picks 8 or 16 bits; any other size is refused
// before the edit history is touched.
TEST(TerrainImport, RawFiles)
{
    ScratchRoot root;
    struct Case
    {
        // One value per cell, not per sample: 4 x 4 cells take 16 bytes at 8 bits or 32 at 16
        // bits. The 25 bytes that would match the 5 x 5 samples are therefore refused.
        std::vector<uint8_t> bytes;
        // The full range of the file's values is stretched over nMin to nMax: in 8 bits, 0 gives
        // 100 and 255 gives 355.
        int32_t nMin, nMax;
        const char* szError;
        uint16_t uEvery; // every sample after the import (error: unchanged 7)
    } cases[] = {
        {std::vector<uint8_t>(16, 255), 100, 355, nullptr, 355},
        {std::vector<uint8_t>(16, 0), 100, 355, nullptr, 100},
        {std::vector<uint8_t>(32, 255), 0, 65535, nullptr, 65535},
        {std::vector<uint8_t>(25, 1), 0, 10, "Invalid Format", 7},
        {std::vector<uint8_t>(0), 0, 10, "Invalid Format", 7},
        {std::vector<uint8_t>(33, 1), 0, 10, "Invalid Format", 7},
    };
    for (const Case& c : cases)
    {
        auto t = MakeTerrain(5, 5, 0, [](int32_t, int32_t) { return 7; });
        // Stands for an earlier edit. A successful import clears it, a refused one leaves it.
        t->GetHeightXor()->Set(2, 2, 0x55);
        fstest::WriteFileBytes(root / "h.raw", c.bytes);
        const char* err = t->ImportHeightMapFile("h.raw", c.nMin, c.nMax);
        EXPECT_STREQ(err, c.szError) << c.bytes.size();
        for (uint16_t h : Samples(*t))
            EXPECT_EQ(h, c.uEvery) << c.bytes.size();
        EXPECT_EQ(t->GetHeightXor()->Get(2, 2), c.szError ? 0x55u : 0u) << c.bytes.size();
    }
    auto t = MakeTerrain(5, 5, 0, [](int32_t, int32_t) { return 7; });
    EXPECT_NE(t->ImportHeightMapFile("missing.raw", 0, 1), nullptr);
}

// Grid values out of range are clamped; floats without an integer value give 0; a zero mask
// (either sign) keeps the sample.
TEST(TerrainImport, GridValues)
{
    auto t = MakeTerrain(2, 2, 0, [](int32_t, int32_t) { return 9; });
    const int16_t aInt[] = {200, -5, 10, 0};
    // The last argument is the value that maps to the maximum. 10 of 100 gives 6553.5, cut to
    // 6553; 200 would give 131070 and is clamped, as is the negative value.
    ASSERT_EQ(t->ImportHeightMapInt16(aInt, 4, 0, 65535, nullptr, 100), nullptr);
    EXPECT_EQ(Samples(*t), (std::vector<uint16_t>{65535, 0, 6553, 0}));
    const float aFloat[] = {0.5f, std::nanf(""), 1e30f, -1e30f};
    // Floats are rounded, not cut: 0.5 * 1001 = 500.5 becomes 501.
    ASSERT_EQ(t->ImportHeightMapFloat(aFloat, 4, 0, 1001, nullptr), nullptr);
    EXPECT_EQ(Samples(*t), (std::vector<uint16_t>{501, 0, 65535, 0}));
    const float aMask[] = {-0.0f, 0.0f, 1.0f, -1.0f};
    const float aOnes[] = {1, 1, 1, 1};
    // The two masked samples keep 501 and 0 from the import above; a negative mask value counts as
    // set.
    ASSERT_EQ(t->ImportHeightMapFloat(aOnes, 4, 0, 40, aMask), nullptr);
    EXPECT_EQ(Samples(*t), (std::vector<uint16_t>{501, 0, 40, 40}));
    // Three refusals: a scale of zero, which could not be divided by, a count that is not the
    // map's 4 samples, and a minimum above the maximum.
    EXPECT_STREQ(t->ImportHeightMapInt16(aInt, 4, 0, 10, nullptr, 0), "Invalid Parameter");
    EXPECT_STREQ(t->ImportHeightMapFloat(aOnes, 3, 0, 10, nullptr), "Invalid Format");
    EXPECT_STREQ(t->ImportHeightMapFloat(aOnes, 4, 10, 0, nullptr), "Invalid Parameter");
}

// Adds nothing to the base fixture; it gives these tests a suite name of their own.
class TerrainScriptFiles : public TerrainScriptWorld
{
};

// The passability image: an 18-byte header, then rows from the last to the first.
TEST_F(TerrainScriptFiles, PassabilityImage)
{
    // The forced box reaches the pass grid only through the rebuild, so the image has to be saved
    // after it.
    ASSERT_EQ(Run("terrain.SetForcedImpassableBox(box(1000, 1000, 1100, 1100), true) terrain.RebuildPassability()"), "");
    ASSERT_EQ(Run("terrain.SavePassabilityToTga('pass.tga')"), "");
    const std::vector<uint8_t> f = fstest::ReadFileBytes(m_Root / "pass.tga");
    const int32_t w = m_pTerrain->GetPassWidth(), h = m_pTerrain->GetPassHeight();
    ASSERT_EQ(f.size(), 18u + 4u * size_t(w) * size_t(h));
    auto u16 = [&](size_t o) { return int32_t(f[o] | f[o + 1] << 8); };
    // TGA fields: type 2 is uncompressed true colour, width and height are little-endian at 12 and
    // 14, and each pixel has 32 bits. The descriptor of 0 puts the origin at the bottom left,
    // hence the reversed rows.
    EXPECT_EQ(f[2], 2);
    EXPECT_EQ(u16(12), w);
    EXPECT_EQ(u16(14), h);
    EXPECT_EQ(f[16], 32);
    EXPECT_EQ(f[17], 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            uint32_t px;
            // Pixels start at byte 18, which is not a multiple of 4, so they are copied out rather
            // than read through a pointer. Passable cells are 0, blocked ones all ones.
            std::memcpy(&px, &f[18 + (size_t(h - 1 - y) * w + x) * 4], 4);
            ASSERT_EQ(px, m_pTerrain->IsPassableCell(x, y, 1) ? 0u : 0xFFFFFFFFu) << x << "," << y;
        }
    EXPECT_FALSE(m_pTerrain->IsPassableCell(21, 21, 1));

    // A folder that does not exist: reported, nothing written.
    ASSERT_EQ(Run("terrain.SavePassabilityToTga('no/such/pass.tga')"), "");
    const auto e = TakeLuaErrors();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_NE(e[0].find("Kesh::l_SavePassabilityToTga: "), std::string::npos) << e[0];
}

// Saving the map folder and loading it again gives the same grids.
TEST_F(TerrainScriptFiles, SaveRoundTrip)
{
    m_Root.MakeFolder("Out");
    ASSERT_EQ(Run("terrain.SetHeightCircle(point(2000, 2000), 100, 800, 4000) terrain.SetTerrainType(point(350, 350), 2)"
                  " terrain.Save('Out/')"),
              "");
    Kesh::Terrain t;
    Kesh::TMapParams params;
    // Has to match the fixture's map: 65 samples each way, and so 64 x 64 type cells of one byte
    // in the comparison below.
    params.nWidth = params.nHeight = 65;
    ASSERT_EQ(t.LoadGrids("Out/", params), nullptr);
    EXPECT_EQ(Samples(t), Samples(*m_pTerrain));
    EXPECT_EQ(0, std::memcmp(t.GetTypeMap(), m_pTerrain->GetTypeMap(), 64 * 64));
    TakeLog();
}

} // namespace
