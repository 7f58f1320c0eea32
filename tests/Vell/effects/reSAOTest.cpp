/*
 * Checks the ambient obscurance pass without a GPU: a device records its calls as text and a
 * shader cache records its lookups, and the tests compare both with what is expected. Start builds
 * the targets for a scene size, then Render runs the pass over that size, so Start has to come
 * first. Two further tests call the defines and viewport functions directly and need no device.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "effects/deferredTestUtil.h"

using namespace Vell;
using deferred_test::Calls;

namespace {

class AmbientObscurance : public deferred_test::DeferredTest
{
protected:
    void Start(int32_t w, int32_t h)
    {
        // The setup's own device calls are taken off the trace at the end, so what a test counts
        // begins with Render.
        CreateDeferredResources();
        CreateGBufferTargets(SceneTarget(w, h), 0);
        m_Device.TakeTrace();
    }
    void Render(int32_t w, int32_t h)
    {
        // With w taken from view z, depth is (z - 1) / z: 0 at distance 1, 0.5 at distance 2,
        // nearing 1 far away.
        Matrix4x4 P = {{{1.5f, 0, 0, 0}, {0, 2.0f, 0, 0}, {0, 0, 1, 1}, {0, 0, -1, 0}}};
        RenderAmbientObscurance(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(w, h)), 1.0f, 500.0f, P);
    }
    // Counts requests with exactly these defines, not draws: a pass that keeps its effect between
    // frames adds nothing.
    size_t Lookups(const std::string& sDefines) const
    {
        size_t n = 0;
        for (const deferred_test::Lookup& l : m_Cache.aLookups)
            n += l.sName == "ScreenSpaceAmbientObscurance.fx" && l.sDefines == sDefines;
        return n;
    }
};

TEST(ObscuranceDefines, QualitiesSelectTheirVariants)
{
    // Values outside 1 to 3 fall back to the plain variant, here 0 and 4.
    const std::pair<int32_t, const char*> aCases[] = {
        {1, "|PASS_SAO"}, {2, "|HIGH|PASS_SAO"}, {3, "|ULTRA|PASS_SAO"}, {4, "|PASS_SAO"}, {0, "|PASS_SAO"}};
    for (const auto& [nQuality, szDefines] : aCases)
        EXPECT_STREQ(GetObscuranceDefines(nQuality), szDefines) << nQuality;
}

TEST(ObscuranceDefines, ViewportOfAFullAndOfAHalfView)
{
    float v[4], r[4];
    ComputeObscuranceViewport(1280, 720, 1280, 720, v, r);
    EXPECT_EQ(std::vector<float>(v, v + 4), (std::vector<float>{1279, 719, 1, 1}));
    EXPECT_EQ(std::vector<float>(r, r + 4), (std::vector<float>{1.0f / 1280, 1.0f / 720, 1, 1}));
    // Half view: 640 - 1 = 639 and 640 / 1280 = 0.5, whose reciprocal is the 2 in r.
    ComputeObscuranceViewport(640, 360, 1280, 720, v, r);
    EXPECT_EQ(std::vector<float>(v, v + 4), (std::vector<float>{639, 359, 0.5f, 0.5f}));
    EXPECT_EQ(std::vector<float>(r + 2, r + 4), (std::vector<float>{2, 2}));
}

TEST_F(AmbientObscurance, APyramidOfFiveLevelsInPlace)
{
    Start(1000, 600);
    Render(1000, 600);
    const std::vector<std::string> trace = m_Device.GetTrace();
    const std::vector<std::string> blits = Calls(trace, "Blit");
    ASSERT_EQ(blits.size(), 5u);
    // Each level halves the one before and rounds down: 125 x 75 gives 62 x 37.
    const int32_t aSizes[5][2] = {{1000, 600}, {500, 300}, {250, 150}, {125, 75}, {62, 37}};
    for (int i = 0; i < 5; ++i)
    {
        char sz[160];
        // Level i of the texture is paired with an equally large corner of the one linear depth
        // target, so nothing is scaled.
        std::snprintf(sz, sizeof sz, "Blit(%d, %d, 0, 0, 0, %d, %d, %d, 0, 0, 0, 0, %d, %d, 0)", g_hLinearDepthTexture, i,
                      aSizes[i][0], aSizes[i][1], g_ahDeferredTargets[dtLinearDepth], aSizes[i][0], aSizes[i][1]);
        EXPECT_EQ(blits[size_t(i)], sz);
    }
    // Linearize, four levels, the obscurance and the two blur steps.
    EXPECT_EQ(Calls(trace, "DrawIndexed").size(), 8u);
    std::vector<std::string> targets;
    // The prefix keeps colour slot 0 only. Linear depth shows up once because its five draws share
    // one binding.
    for (const std::string& s : Calls(trace, "SetRenderTarget"))
        if (s.rfind("SetRenderTarget(0,", 0) == 0)
            targets.push_back(s);
    auto bound = [&](int32_t h) { return "SetRenderTarget(0, " + std::to_string(h) + ", -1, 0)"; };
    EXPECT_EQ(targets, (std::vector<std::string>{bound(g_ahDeferredTargets[dtLinearDepth]),
                                                 bound(g_ahDeferredTargets[dtOcclusion0]),
                                                 bound(g_ahDeferredTargets[dtOcclusion1]),
                                                 bound(g_ahDeferredTargets[dtOcclusion0])}));
    // The last step blurs into the obscurance it read first: no clear.
    EXPECT_EQ(Calls(trace, "ClearColor").size(), 3u);
    EXPECT_EQ(trace.back(), "SetWireframe(true)");
}

TEST_F(AmbientObscurance, WithoutThePyramidTextureTheDrawsStillRun)
{
    Start(320, 240);
    m_Device.DestroyResource(g_hLinearDepthTexture);
    g_hLinearDepthTexture = -1;
    // Drops the destroy call as well, leaving only the pass in the trace.
    m_Device.TakeTrace();
    Render(320, 240);
    EXPECT_TRUE(Calls(m_Device.GetTrace(), "Blit").empty());
    EXPECT_EQ(Calls(m_Device.GetTrace(), "DrawIndexed").size(), 8u);
}

TEST_F(AmbientObscurance, AQualityChangeLooksTheObscuranceUpAgain)
{
    Start(320, 240);
    EXPECT_EQ(Lookups("|PASS_SAO"), 1u);
    ShaderEffect* pFirst = GetAmbientObscuranceEffect(2);
    Render(320, 240);
    EXPECT_EQ(m_Cache.aLookups.size(), 6u);
    EXPECT_EQ(GetAmbientObscuranceEffect(2), pFirst);
    Kesh::Vars::vell_SAOQuality.m_nValue = 3;
    Render(320, 240);
    // The second frame at the same quality must not look the effect up again.
    Render(320, 240);
    EXPECT_EQ(Lookups("|ULTRA|PASS_SAO"), 1u);
    EXPECT_NE(GetAmbientObscuranceEffect(2), pFirst);
    // Quality 4 has the same defines as the start, yet the count goes from 1 to 2: a changed
    // number alone causes a lookup.
    Kesh::Vars::vell_SAOQuality.m_nValue = 4;
    Render(320, 240);
    EXPECT_EQ(Lookups("|PASS_SAO"), 2u);
}

} // namespace
