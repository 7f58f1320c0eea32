// The terrain normal map drawn by the OpenGL device on llvmpipe from the project's effects:
// its top level against normals worked out here from the heights, its mips, and a height edit
// that redraws only its aligned region.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Kesh/vars/varCatalogue.h"
#include "Vell/opengl/reRenderDevice-gl.h"
#include "Vell/effects/reTerrainRender.h"
#include "Vell/effects/reTerrainTextures.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderEffect.h"
#include "effects/terrainTestUtil.h"
#include "glTestFixture.h"

using namespace Vell;

namespace {

class TerrainNormalMapGL : public gl_test::GLFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(OpenDevice(64, 64));
        ASSERT_TRUE(MountShaderCache(gl_test::BuildFolder("terrain_shader_tests")));
    }
    void TearDown() override
    {
        ReleaseTerrainScene();
        ShutdownTerrainRendering();
        GLFixture::TearDown();
        m_pGround.reset();
    }

    // The level's two channels, rows of the level's width.
    std::vector<uint8_t> Level(int32_t hTarget, int32_t nMip, int32_t nSide) const
    {
        std::vector<uint8_t> a(size_t(nSide) * size_t(nSide) * 2, 0);
        m_pDevice->ReadImage(hTarget, nMip, 0, 0, 0, nSide, nSide, nSide * 2, a.data());
        return a;
    }

    // The normal of a cell from its neighbours' heights (cells 100 units apart), encoded.
    static void Expected(const terrain_test::Ground& g, int32_t x, int32_t y, float& fX, float& fY)
    {
        const int32_t w = g.source.nWidth;
        auto h = [&](int32_t i, int32_t j) {
            i = std::clamp(i, 0, w - 1), j = std::clamp(j, 0, w - 1);
            return float(g.aHeights[size_t(j) * size_t(w) + size_t(i)]);
        };
        const float dx = h(x - 1, y) - h(x + 1, y), dy = h(x, y - 1) - h(x, y + 1), dz = 200.0f;
        const float l = std::sqrt(dx * dx + dy * dy + dz * dz);
        fX = (dx / l * 0.5f + 0.5f) * 255.0f;
        fY = (dy / l * 0.5f + 0.5f) * 255.0f;
    }

    std::unique_ptr<terrain_test::Ground> m_pGround;
};

TEST_F(TerrainNormalMapGL, SlopesMipsAndAnEditedRegion)
{
    // 64 cells: a ramp rising 50 units a cell along x (the map outlives the scene).
    m_pGround = std::make_unique<terrain_test::Ground>(64, 64);
    terrain_test::Ground& g = *m_pGround;
    const int32_t w = g.source.nWidth;
    for (int32_t y = 0; y < w; ++y)
        for (int32_t x = 0; x < w; ++x)
            g.aHeights[size_t(y) * size_t(w) + size_t(x)] = uint16_t(1000 + 50 * x);
    InitTerrainRendering();
    CreateTerrainSceneFrom(g.source);
    TerrainScene& s = *g_TerrainRenderer.pScene;
    for (TerrainPatch* p : s.aPatches)
        p->WaitAnalysis();
    ASSERT_GE(s.hNormalMap, 0);

    const std::vector<uint8_t> top = Level(s.hNormalMap, 0, w);
    for (int32_t y = 0; y < w; y += 7)
        for (int32_t x = 0; x < w; x += 5)
        {
            float fX, fY;
            Expected(g, x, y, fX, fY);
            const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 2;
            ASSERT_NEAR(float(top[i]), fX, 1.01f) << x << "," << y;
            ASSERT_NEAR(float(top[i + 1]), fY, 1.01f) << x << "," << y;
        }
    // The ramp's normal leans against x: every mip keeps it away from the edges.
    float fRampX, fRampY;
    Expected(g, 10, 10, fRampX, fRampY);
    for (int32_t nMip = 1; nMip < nTerrainNormalMips; ++nMip)
    {
        const int32_t nSide = std::max(w >> nMip, 1);
        const std::vector<uint8_t> level = Level(s.hNormalMap, nMip, nSide);
        const int32_t c = nSide / 2;
        const size_t i = (size_t(c) * size_t(nSide) + size_t(c)) * 2;
        EXPECT_NEAR(float(level[i]), fRampX, 2.01f) << "mip " << nMip;
        EXPECT_NEAR(float(level[i + 1]), fRampY, 2.01f) << "mip " << nMip;
    }

    // A bump at (40, 40): the cells around it change, those outside the aligned rectangle
    // (32, 32)-(48, 48) keep the ramp.
    g.aHeights[size_t(40) * size_t(w) + 40] = 9000;
    ApplyTerrainHeightBox(s, Tamb::Box(Tamb::Point(3900, 3900), Tamb::Point(4100, 4100)));
    const std::vector<uint8_t> edited = Level(s.hNormalMap, 0, w);
    for (const auto& [x, y] : {std::pair{39, 40}, std::pair{41, 40}, std::pair{40, 39}, std::pair{40, 41}})
    {
        float fX, fY;
        Expected(g, x, y, fX, fY);
        const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 2;
        EXPECT_NEAR(float(edited[i]), fX, 1.01f) << x << "," << y;
        EXPECT_NEAR(float(edited[i + 1]), fY, 1.01f) << x << "," << y;
        EXPECT_NE(edited[i] * 256 + edited[i + 1], top[i] * 256 + top[i + 1]) << x << "," << y;
    }
    for (int32_t y = 0; y < w; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (x < 32 || x > 48 || y < 32 || y > 48)
            {
                const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 2;
                ASSERT_EQ(edited[i], top[i]) << x << "," << y;
            }
}

} // namespace
