// Applying a cascade to the whitebuffer: the variant codes and defines of the three passes, the
// cache and the multisample mode, the stencil reference, and the constants the shader reads.
#include "Vell/effects/reSunShadowApply.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "Vell/effects/reShadowMap.h"
#include "Vell/effects/reSunShadow.h"
#include "deferredTestUtil.h"

using namespace Vell;
using namespace deferred_test;
namespace V = Kesh::Vars;

namespace {

// The effect cache and both shadow variables are global. Clearing the cache on both sides of a
// test makes lookup counts start at zero and drops effects obtained from this fixture's m_Cache
// before it is torn down.
class ShadowApplyTest : public DeferredTest
{
protected:
    void SetUp() override
    {
        DeferredTest::SetUp();
        m_nPcf = V::vell_ShadowPCFSize.m_nValue;
        m_nNoise = V::vell_ShadowCSMNoise.m_nValue;
        ClearShadowEffectCache();
    }
    void TearDown() override
    {
        ClearShadowEffectCache();
        V::vell_ShadowPCFSize.m_nValue = m_nPcf;
        V::vell_ShadowCSMNoise.m_nValue = m_nNoise;
        DeferredTest::TearDown();
    }
    int32_t m_nPcf = 2, m_nNoise = 1;
};

// The weight is distance * a[0] + a[1], and a[2] carries the cascade's index. A fade of 0 would
// divide by zero, so the slope becomes 0 and the offset 1, which is full weight at any distance.
TEST_F(ShadowApplyTest, FadeZeroGivesFullWeight)
{
    ShadowCascade c;
    c.fFar = 250.0f;
    c.fFade = 0.0f;
    for (int32_t i : {0, 1, 5})
    {
        float a[4];
        ComputeShadowParams(c, i, a);
        EXPECT_EQ(a[0], 0.0f);
        EXPECT_EQ(a[1], 1.0f);
        EXPECT_EQ(a[2], float(i));
        EXPECT_EQ(a[3], 0.0f);
    }
    // With a fade the weight falls from 1 at far - fade to 0 at far.
    c.fFade = 25.0f;
    float a[4];
    ComputeShadowParams(c, 3, a);
    // For far 250 and fade 25 the slope is -1/25 = -0.04 and the offset 250/25 = 10. That gives 1
    // at 225, 0.5 at 237.5 and 0 at 250.
    for (float d : {225.0f, 237.5f, 250.0f})
        EXPECT_NEAR(d * a[0] + a[1], (250.0f - d) / 25.0f, 1e-5f) << d;
}

TEST_F(ShadowApplyTest, VariantCodesAndDefinesOfThePasses)
{
    V::vell_ShadowPCFSize.m_nValue = 3;
    V::vell_ShadowCSMNoise.m_nValue = 1;
    // The code is the filter size plus 8 for noise plus 16 times the pass: 3 + 8 = 11, then 27 and
    // 43. With noise off, pass 2 gives 3 + 32 = 35.
    const uint32_t aCodes[] = {11, 27, 43};
    for (int32_t nPass = 0; nPass < 3; ++nPass)
    {
        EXPECT_EQ(GetShadowVariantCode(nPass), aCodes[nPass]);
        ASSERT_NE(GetShadowEffect(aShadowPassNames[nPass], nPass, 0), nullptr);
    }
    ASSERT_EQ(m_Cache.aLookups.size(), 3u);
    for (int32_t nPass = 0; nPass < 3; ++nPass)
    {
        EXPECT_EQ(m_Cache.aLookups[size_t(nPass)].sName, "DL_Shadow.fx");
        EXPECT_EQ(m_Cache.aLookups[size_t(nPass)].sDefines,
                  std::string("|PCF_SIZE 3|SINCOSNOISE") + aShadowPassNames[nPass]);
        EXPECT_EQ(m_Cache.aLookups[size_t(nPass)].uFeatures, 0u);
    }
    // Noise off, and a negative noise counts as off.
    for (int32_t nNoise : {0, -1})
    {
        V::vell_ShadowCSMNoise.m_nValue = nNoise;
        EXPECT_EQ(GetShadowVariantCode(2), 35u) << nNoise;
        char sz[128];
        BuildShadowDefines(aShadowPassNames[2], sz, sizeof sz);
        EXPECT_STREQ(sz, "|PCF_SIZE 3|PASS_APPLYSHADOW");
    }
}

// The cache holds effects for one multisample mode at a time, so repeated requests in that mode
// need no new lookup.
TEST_F(ShadowApplyTest, CacheHitsUntilTheMultisampleModeChanges)
{
    ShaderEffect* a[3];
    for (int32_t p = 0; p < 3; ++p)
        a[p] = GetShadowEffect(aShadowPassNames[p], p, 0);
    for (int32_t p = 0; p < 3; ++p)
        EXPECT_EQ(GetShadowEffect(aShadowPassNames[p], p, 0), a[p]);
    EXPECT_EQ(m_Cache.aLookups.size(), 3u);
    EXPECT_EQ(GetShadowEffectCacheSize(), 3);

    // A different mode empties the whole cache before the new effect is stored, which leaves one
    // entry instead of four.
    GetShadowEffect(aShadowPassNames[0], 0, 3);
    EXPECT_EQ(GetShadowEffectCacheSize(), 1);
    ASSERT_EQ(m_Cache.aLookups.size(), 4u);
    EXPECT_EQ(m_Cache.aLookups.back().uFeatures, uShadowMsaaDescription);
    // Going back to mode 0 misses again, because the earlier entries were dropped and not kept
    // beside the new ones.
    GetShadowEffect(aShadowPassNames[0], 0, 0);
    ASSERT_EQ(m_Cache.aLookups.size(), 5u);
    EXPECT_EQ(m_Cache.aLookups.back().uFeatures, 0u);
    ClearShadowEffectCache();
    EXPECT_EQ(GetShadowEffectCacheSize(), 0);
}

// The reference is the counter times 4, for example 3 gives 12, so its two lowest bits stay zero.
TEST_F(ShadowApplyTest, StencilReferenceIsFourTimesTheCounter)
{
    CascadeView v;
    v.nCascade = 1;
    v.camera.fNear = 1.0f;
    v.camera.fFar = 1000.0f;
    ShadowCascade c;
    c.fNear = 10.0f;
    c.fFar = 100.0f;
    ShadowApplyInput in;
    in.hWhitebuffer = 5;
    for (int32_t s : {2, 3, 7})
    {
        m_Device.TakeTrace();
        ApplyShadowCascade(in, v, c, 9, s);
        const std::vector<std::string> st = Calls(m_Device.TakeTrace(), "SetStencilState");
        ASSERT_FALSE(st.empty());
        int e = 0, cmp = 0, ref = 0;
        // The reference is the third argument of the first stencil call; sscanf must convert all
        // three numbers for it to be valid.
        ASSERT_EQ(std::sscanf(st[0].c_str(), "SetStencilState(%d, %d, %d", &e, &cmp, &ref), 3);
        EXPECT_EQ(ref, s * 4);
    }
}

TEST_F(ShadowApplyTest, TextureMatrixMapsClipSpaceToMapCoordinates)
{
    // A fixed seed repeats the same 50 points on every run.
    std::mt19937 rng(109);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    Matrix4x4 view, proj;
    MatrixIdentity(&view);
    MatrixIdentity(&proj);
    // The scales 0.5, 1.5 and 2.5 differ per axis, so exchanged axes would show.
    for (int i = 0; i < 3; ++i)
        proj.m[i][i] = 0.5f + float(i);
    const Matrix4x4 M = ShadowTextureMatrix(view, proj);
    for (int k = 0; k < 50; ++k)
    {
        const float p[4] = {u(rng), u(rng), u(rng), 1.0f};
        float clip[4] = {}, t[4] = {};
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
            {
                clip[c] += p[r] * proj.m[r][c];
                t[c] += p[r] * M.m[r][c];
            }
        // After division by w, x from -1 to 1 becomes 0 to 1, y is flipped so that +1 lands on 0,
        // and depth is reversed so that clip depth 0 becomes 1.
        EXPECT_NEAR(t[0], 0.5f * clip[0] + 0.5f * clip[3], 1e-5f);
        EXPECT_NEAR(t[1], -0.5f * clip[1] + 0.5f * clip[3], 1e-5f);
        EXPECT_NEAR(t[2], clip[3] - clip[2], 1e-5f);
        EXPECT_NEAR(t[3], clip[3], 1e-5f);
    }
}

TEST_F(ShadowApplyTest, DepthLinearizationRoundTripsDistances)
{
    const float n = 0.5f, f = 3000.0f;
    Matrix4x4 P;
    MatrixPerspectiveFov(&P, 1.0f, 1.5f, n, f);
    for (float d : {0.5f, 1.0f, 17.0f, 250.0f, 2999.0f})
    {
        float a[4];
        ComputeDepthLinearization(n, f, P, d, a);
        ASSERT_GE(a[3], 0.0f);
        ASSERT_LE(a[3], 1.0f);
        // a[3] is the stored depth of distance d, and a[0] and a[1] turn it back: d = 1 / (a[3] *
        // a[0] + a[1]). The tolerance is relative, since the distances run from 0.5 to 2999.
        EXPECT_NEAR(1.0f / (a[3] * a[0] + a[1]), d, d * 1e-3f) << d;
    }
    float aNear[4], aBeyond[4];
    ComputeDepthLinearization(n, f, P, n, aNear);
    ComputeDepthLinearization(n, f, P, f * 4.0f, aBeyond);
    // Depth is 1 at the near plane and falls with distance. At four times the far distance it must
    // still not go negative.
    EXPECT_NEAR(aNear[3], 1.0f, 1e-5f);
    EXPECT_GE(aBeyond[3], 0.0f);
}

TEST_F(ShadowApplyTest, ViewportIsTheHalfExtentAndCentre)
{
    ShadowCascade c;
    // The box lists its minimum corner, then its maximum. In x the half extent is (0.25 + 1) / 2 =
    // 0.625 and the centre (0.25 - 1) / 2 = -0.375; in y they are 0.75 and 0.25. The z range plays
    // no part.
    c.ndc = CascadeBox{-1.0f, -0.5f, 0.0f, 0.25f, 1.0f, 1.0f};
    float a[4];
    ComputeShadowViewport(c, a);
    EXPECT_FLOAT_EQ(a[0], 0.625f);
    EXPECT_FLOAT_EQ(a[1], 0.75f);
    EXPECT_FLOAT_EQ(a[2], -0.375f);
    EXPECT_FLOAT_EQ(a[3], 0.25f);
}

} // namespace
