// The wind sway's gusts, fixed ticks and output rows, and the camera rows of a built frame's
// constant space.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>

#include "Kesh/session/sesCameras.h"
#include "Kesh/vars/varCatalogue.h"
#include "Vell/cameras/camWindSway.h"
#include "Vell/core/reEngine.h"
#include "Vell/scene/reFrameDescr.h"

using namespace Vell;
namespace KV = Kesh::Vars;

namespace {

struct WindSway : ::testing::Test
{
    void SetUp() override
    {
        ResetWindState();
        SeedWindRandom(1);
    }
    void TearDown() override
    {
        KV::vell_GrassWindPeriod.m_nValue = 3000;
        KV::vell_TreeWind.m_nValue = 0;
        ResetWindState();
        SeedWindRandom(1);
    }
    // Four floats at a byte offset of the frame's constant space.
    static void Row(const TFrameBlock& b, size_t nOffset, float out[4])
    {
        std::memcpy(out, reinterpret_cast<const uint8_t*>(&b) + nOffset, 16);
    }
    static bool IsZeroRow(const TFrameBlock& b, size_t nOffset)
    {
        float v[4];
        Row(b, nOffset, v);
        return v[0] == 0.0f && v[1] == 0.0f && v[2] == 0.0f && v[3] == 0.0f;
    }
    TFrameBlock block{};
};

} // namespace

TEST_F(WindSway, TheConstantSpaceIsOneRunOfVectors)
{
    EXPECT_EQ(offsetof(TFrameBlock, aViewConstants), 672u);
    EXPECT_EQ(offsetof(TFrameBlock, aSwayConstants), 1216u);
}

TEST_F(WindSway, TreesStayStillWhileTheirSimulationRuns)
{
    for (int32_t t = 0; t <= 8000; t += 16)
        UpdateWindSway(block, t, 100);
    const WindState& w = GetWindState();
    EXPECT_NE(w.afPosition[2], 0.0f);
    EXPECT_NE(w.afPosition[3], 0.0f);
    EXPECT_TRUE(IsZeroRow(block, 1232));
    EXPECT_FALSE(IsZeroRow(block, 1216));
    EXPECT_TRUE(IsZeroRow(block, 1248));
    // The grass row is (Px a, Py a, Py b, -Px b) with a = 100 * 150 / 4096000, b = 100 * 100 / 4096000.
    float g[4];
    Row(block, 1216, g);
    const float a = 15000 * 2.4414064e-7f, b = 10000 * 2.4414064e-7f;
    EXPECT_FLOAT_EQ(g[0], w.afPosition[0] * a);
    EXPECT_FLOAT_EQ(g[1], w.afPosition[1] * a);
    EXPECT_FLOAT_EQ(g[2], w.afPosition[1] * b);
    EXPECT_FLOAT_EQ(g[3], -w.afPosition[0] * b);
    KV::vell_TreeWind.m_nValue = 1;
    UpdateWindSway(block, 8016, 100);
    EXPECT_FALSE(IsZeroRow(block, 1232));
    // An intensity of 0 stills every row.
    UpdateWindSway(block, 8032, 0);
    for (size_t o : {1216u, 1232u, 1248u})
        EXPECT_TRUE(IsZeroRow(block, o)) << o;
}

TEST_F(WindSway, FixedTicksKeepTheRemainder)
{
    UpdateWindSway(block, 0, 100);
    EXPECT_EQ(GetWindState().nStepped, 0);
    UpdateWindSway(block, 25, 100);
    EXPECT_EQ(GetWindState().nStepped, 20);
    UpdateWindSway(block, 30, 100);
    EXPECT_EQ(GetWindState().nStepped, 20) << "10 ms left waits";
    UpdateWindSway(block, 31, 100);
    EXPECT_EQ(GetWindState().nStepped, 30);
}

TEST_F(WindSway, GustsComeFromTheGeneratorOncePerPeriod)
{
    // Nothing before the grass period has run out; the third channel (period 0) draws at once:
    // the generator's first result after seed 1, 41, gives targets 9 and 1 of 32 steps.
    UpdateWindSway(block, 3000, 100);
    const WindState& w = GetWindState();
    EXPECT_EQ(w.anLastChange[0], 0);
    EXPECT_EQ(w.anLastChange[2], 3000);
    EXPECT_FLOAT_EQ(w.afTargetX[2], 9 * 0.00064516126f - 0.01f);
    EXPECT_FLOAT_EQ(w.afTargetY[2], 1 * 0.00064516126f - 0.01f);
    // The second, 18467, goes to the grass: 3 and 1.
    UpdateWindSway(block, 3005, 100);
    EXPECT_FLOAT_EQ(w.afTargetX[0], 3 * 0.00064516126f - 0.01f);
    EXPECT_FLOAT_EQ(w.afTargetY[0], 1 * 0.00064516126f - 0.01f);
    EXPECT_EQ(w.anLastChange[0], 3005);
    const float x0 = w.afTargetX[0];
    UpdateWindSway(block, 6005, 100);
    EXPECT_EQ(w.anLastChange[0], 3005) << "within the grass period";
    EXPECT_EQ(w.afTargetX[0], x0);
    // A period of 0 draws whenever the clock has moved past the last change.
    KV::vell_GrassWindPeriod.m_nValue = 0;
    int nDraws = 0;
    for (int32_t t = 7000; t < 7040; t += 2)
    {
        const int32_t nBefore = w.anLastChange[0];
        UpdateWindSway(block, t, 100);
        nDraws += w.anLastChange[0] != nBefore;
        EXPECT_GE(w.anLastChange[0], t);
        EXPECT_LE(w.anLastChange[0], t + 1);
    }
    EXPECT_EQ(nDraws, 20);
}

TEST_F(WindSway, ABuiltFrameCarriesTheCameraRows)
{
    alignas(Engine) unsigned char mem[sizeof(Engine)];
    Engine& e = *new (mem) Engine;
    TFrameDescr frame;
    Camera cam;
    cam.m_fFovX = 1.2f;
    cam.m_fFovY = 0.8f;
    cam.m_fNearZ = 2.0f;
    cam.m_fFarZ = 900.0f;
    cam.m_frame.SetMatrix(Matrix4x4{{{0, 1, 0, 0}, {0, 0, 1, 0}, {1, 0, 0, 0}, {10, 20, 30, 1}}});
    e.m_pFrame = &frame;
    e.m_pCamera = &cam;
    e.m_aTimes[0] = 5000;
    e.m_aTimes[2] = 4000;
    e.FillSceneConstants();
    const TFrameBlock& b = frame.m_aBlocks[g_nBuildParity.load() & 1];
    float v[4];
    Row(b, 480, v);
    EXPECT_FLOAT_EQ(v[0], std::tan(0.6f));
    EXPECT_FLOAT_EQ(v[1], std::tan(0.4f));
    EXPECT_FLOAT_EQ(v[2], 2.0f);
    EXPECT_FLOAT_EQ(v[3], 900.0f);
    Row(b, 1184, v);
    EXPECT_EQ((std::array<float, 4>{v[0], v[1], v[2], v[3]}), (std::array<float, 4>{10, 20, 30, 0}));
    Row(b, 1200, v);
    EXPECT_EQ((std::array<float, 4>{v[0], v[1], v[2], v[3]}), (std::array<float, 4>{1, 0, 0, 1}));
    // The wind ran on the real time (vell.WindGameTime 0), not the game time.
    EXPECT_EQ(GetWindState().nStepped, 3990);
    // The sway rows at the intensity the frame's parameters gave.
    const float a = float(int32_t(e.m_aTimes[9]) * 150) * 2.4414064e-7f;
    Row(b, 1216, v);
    EXPECT_FLOAT_EQ(v[0], GetWindState().afPosition[0] * a);
    EXPECT_TRUE(IsZeroRow(b, 1232));
    e.m_pFrame = nullptr;
    e.m_pCamera = nullptr;
    e.~Engine();
}
