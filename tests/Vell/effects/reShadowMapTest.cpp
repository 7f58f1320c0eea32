// The sun shadow's targets and depth reduction on a recording device: the map and whitebuffer
// and when they are rebuilt, the reduction chain and readback slots, the read-back range with
// each slot's own camera, the cascade loop's order and skips, and the "Whitebuffer" texture.
#include "Vell/effects/reShadowMap.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <random>

#include "Vell/effects/reSunShadow.h"
#include "Vell/effects/reSunShadowApply.h"
#include "Vell/scene/reRenderQueue.h"
#include "deferredTestUtil.h"

using namespace Vell;
using namespace deferred_test;
namespace V = Kesh::Vars;

namespace {

// Shrinks a float to the 16-bit layout that DecodeVisibleRange unpacks: the sign moves to bit 15,
// the exponent is rebased and the mantissa is cut short. For example 0.5f becomes 0x3800. Zero has
// no valid exponent here, so a test that needs depth 0 writes the bits directly.
uint16_t FloatToHalf(float f)
{
    // Values in the normal half range only (what the tests write).
    uint32_t u;
    // Copying the bytes gets at the bit pattern without breaking the aliasing rules that a pointer
    // cast would.
    std::memcpy(&u, &f, 4);
    const uint32_t sign = (u >> 16) & 0x8000u;
    // The exponent bias goes from 127 to 15: 0.5f stores 126, which gives 14. A result outside 1
    // to 30 would spill into the neighbouring bits or name a special value.
    const int32_t e = int32_t((u >> 23) & 0xFF) - 127 + 15;
    // The low 13 mantissa bits are dropped rather than rounded, so the half is never larger in
    // magnitude than the float. Tests therefore compare against the half converted back.
    const uint32_t m = (u >> 13) & 0x3FFu;
    return uint16_t(sign | (uint32_t(e) << 10) | m);
}

// What a "CreateTexture2D" or "CreateRenderTarget" line of the trace says.
struct Created
{
    int w = 0, h = 0, layers = 0, format = 0;
    unsigned flags = 0;
    std::string name;
};

// A line counts only when all seven values are read. The name needs at least one character to
// match, so a texture created with an empty name is left out of the list.
std::vector<Created> Textures(const std::vector<std::string>& trace)
{
    std::vector<Created> a;
    for (const std::string& s : Calls(trace, "CreateTexture2D"))
    {
        Created c;
        int mips = 0;
        char sz[64] = {};
        // The width of 63 leaves room for the terminator in sz. The mip count is read only to
        // reach the format behind it.
        if (std::sscanf(s.c_str(), "CreateTexture2D(%d, %d, %d, %d, %d, 0x%X, \"%63[^\"]", &c.w, &c.h, &c.layers, &mips,
                        &c.format, &c.flags, sz) == 7)
        {
            c.name = sz;
            a.push_back(c);
        }
    }
    return a;
}

// Returns the creations of one named target in trace order, so the size of the list tells how
// often the target was built.
std::vector<Created> Targets(const std::vector<std::string>& trace, const std::string& sName)
{
    std::vector<Created> a;
    // The closing quote and comma belong to the prefix, so a longer name that merely begins with
    // sName does not match.
    const std::string sStart = "CreateRenderTarget(\"" + sName + "\", ";
    for (const std::string& s : Calls(trace, "CreateRenderTarget"))
    {
        // rfind with position 0 looks at the start of the string only, which makes this a prefix
        // test.
        if (s.rfind(sStart, 0) != 0)
            continue;
        Created c;
        int mips = 0, msaa = 0;
        // Scanning begins behind the prefix. The order differs from the texture line: the flags
        // come straight after the layers, and the format is last.
        if (std::sscanf(s.c_str() + sStart.size(), "%d, %d, %d, 0x%X, %d, %d, %d", &c.w, &c.h, &c.layers, &c.flags,
                        &mips, &msaa, &c.format) == 7)
        {
            c.name = sName;
            a.push_back(c);
        }
    }
    return a;
}

// Brings the global shadow settings, the cascades and the visible range to a known state around
// each test. The settings in ShadowVars and the measurement switch are saved first and written
// back at the end.
class ShadowMapTest : public DeferredTest
{
protected:
    void SetUp() override
    {
        DeferredTest::SetUp();
        // Values are saved by position, and TearDown writes them back by the same position, so
        // ShadowVars must return the same order on both calls.
        for (Kesh::LuaInt* v : ShadowVars())
            m_aSavedShadow.push_back(v->m_nValue);
        // The switch holds its value in m_bValue and is no LuaInt, so it cannot go through the
        // ShadowVars list.
        m_bSdsm = V::vell_ShadowSDSMEnable.m_bValue;
        ResetShadowCascades();
        ResetVisibleDepthRange();
        // A changed flag left standing would keep ReduceDepth from dispatching until the next
        // UpdateTargets, so both flags start clear.
        V::vell_ShadowSDSMReadbackLatency.m_bChanged = 0;
        V::vell_ShadowSDSMEnable.m_bChanged = 0;
        V::vell_ShadowSDSMEnable.m_bValue = 1;
        V::vell_EnableDeferredShadow.m_nValue = 1;
        // The edge of 1024 and the four cascades set below are what the map test expects as its
        // size and layer count.
        V::vell_ShadowmapSize.m_nValue = 1024;
        GetShadowCascadeSetup().nCascades = 4;
        CreateSunShadow(m_Shadow);
    }
    void TearDown() override
    {
        // The shadow gives up its targets before the base teardown runs.
        m_Shadow.Destroy();
        ClearShadowEffectCache();
        ResetShadowCascades();
        ResetVisibleDepthRange();
        size_t i = 0;
        for (Kesh::LuaInt* v : ShadowVars())
            v->m_nValue = m_aSavedShadow[i++];
        V::vell_ShadowSDSMEnable.m_bValue = m_bSdsm;
        V::vell_ShadowSDSMReadbackLatency.m_bChanged = 0;
        V::vell_ShadowSDSMEnable.m_bChanged = 0;
        DeferredTest::TearDown();
    }
    // A LuaInt of this group that a test changes has to be listed here, or its value carries over
    // into later tests.
    static std::vector<Kesh::LuaInt*> ShadowVars()
    {
        return {&V::vell_ShadowmapSize,        &V::vell_ShadowSDSMReadbackLatency, &V::vell_ShadowFromTerrain,
                &V::vell_ShadowFromTransparent, &V::vell_ShadowCSMScissor,          &V::vell_ShadowPCFSize,
                &V::vell_ShadowCSMNoise};
    }
    // Main colour and depth targets of that size; the depth feeds the reduction.
    ShadowTargetsInput Screen(int32_t w, int32_t h, int32_t nMsaa = 0)
    {
        ShadowTargetsInput in;
        TRenderTargetDesc desc;
        desc.name = StrID("main");
        desc.width = w;
        desc.height = h;
        desc.format = 15;
        // The sample mode goes to the colour target alone; the depth target below is made from
        // width and height only.
        desc.msaa = nMsaa;
        in.hMainTarget = m_Device.CreateRenderTarget(desc);
        in.hMainDepth = DepthTarget(w, h);
        return in;
    }
    // A negative handle marks an unused slot, so this counts the slots that hold a texture.
    int32_t LiveSlots() const
    {
        int32_t n = 0;
        for (int32_t h : m_Shadow.m_ahReadback)
            n += h >= 0;
        return n;
    }
    SunShadow m_Shadow;
    std::vector<int32_t> m_aSavedShadow;
    uint8_t m_bSdsm = 1;
};

TEST_F(ShadowMapTest, MapWhitebufferAndReductionChainFollowTheScreen)
{
    const ShadowTargetsInput in = Screen(1920, 1080);
    m_Device.TakeTrace();
    m_Shadow.UpdateTargets(in);
    const std::vector<std::string> trace = m_Device.TakeTrace();

    const std::vector<Created> map = Targets(trace, "sun_shadowmap_cascades");
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map[0].w, 1024);
    EXPECT_EQ(map[0].h, 1024);
    EXPECT_EQ(map[0].layers, 4);
    EXPECT_EQ(map[0].format, nShadowMapFormat);
    const std::vector<Created> white = Targets(trace, "whitebuffer");
    ASSERT_EQ(white.size(), 1u);
    EXPECT_EQ(white[0].w, 1920);
    EXPECT_EQ(white[0].h, 1080);
    EXPECT_EQ(white[0].format, nWhitebufferFormat);
    EXPECT_GE(g_hWhitebuffer, 0);

    std::vector<Created> chain;
    for (const Created& c : Textures(trace))
        if (c.name == "reduction")
            chain.push_back(c);
    // Each size is a sixteenth of the one before, rounded up: 1920 x 1080 gives 120 x 67.5, hence
    // 68, then 8 x 4.25, hence 5, then 1 x 1.
    const int aExpected[][2] = {{120, 68}, {8, 5}, {1, 1}};
    ASSERT_EQ(chain.size(), std::size(aExpected));
    for (size_t i = 0; i < chain.size(); ++i)
    {
        EXPECT_EQ(chain[i].w, aExpected[i][0]) << i;
        EXPECT_EQ(chain[i].h, aExpected[i][1]) << i;
        EXPECT_EQ(chain[i].format, nReductionFormat);
        EXPECT_EQ(chain[i].flags, 0x80u);
    }

    // Nothing changed: the next frame keeps everything.
    m_Shadow.UpdateTargets(in);
    // The trace was emptied after the first update, so any creation found here comes from the
    // second one.
    EXPECT_TRUE(Calls(m_Device.TakeTrace(), "CreateRenderTarget").empty());
    // A new map edge rebuilds.
    V::vell_ShadowmapSize.m_nValue = 2048;
    // No changed flag is raised for the edge, so UpdateTargets has to notice the new value by
    // itself.
    m_Shadow.UpdateTargets(in);
    const std::vector<Created> rebuilt = Targets(m_Device.TakeTrace(), "sun_shadowmap_cascades");
    ASSERT_EQ(rebuilt.size(), 1u);
    EXPECT_EQ(rebuilt[0].w, 2048);
}

// Checks the size calculation without a device. The cases cover lopsided shapes, where one side
// reaches one texel early and must stay there: 4096 x 2 goes to 256 x 1, 16 x 1 and 1 x 1, and 17
// x 1 to 2 x 1 and 1 x 1.
TEST_F(ShadowMapTest, ReductionChainSizes)
{
    struct Case
    {
        int w, h;
    } aCases[] = {{1920, 1080}, {1, 1}, {16, 16}, {17, 1}, {4096, 2}, {0, 0}, {300, 7}};
    for (const Case& c : aCases)
    {
        int32_t aSizes[16][2];
        // Sixteen rows are ample, since the largest case, 4096 wide, needs three steps.
        const int32_t n = ComputeReductionChain(c.w, c.h, aSizes, 16);
        // Each step is the ceiling of a sixteenth of the one before, and the last is one texel.
        int pw = c.w, ph = c.h;
        for (int32_t i = 0; i < n; ++i)
        {
            EXPECT_EQ(aSizes[i][0], (pw + 15) / 16) << c.w << "x" << c.h << " step " << i;
            EXPECT_EQ(aSizes[i][1], (ph + 15) / 16) << c.w << "x" << c.h << " step " << i;
            // The next step is checked against the size just returned, as the chain feeds each
            // level from the one before.
            pw = aSizes[i][0], ph = aSizes[i][1];
        }
        // A source of one texel or none has nothing to reduce, so the chain is empty and there is
        // no last row to look at.
        if (c.w <= 1 && c.h <= 1)
            EXPECT_EQ(n, 0) << c.w << "x" << c.h;
        else
        {
            // Must stop the test on failure, because the lines below index with n - 1.
            ASSERT_GT(n, 0) << c.w << "x" << c.h;
            EXPECT_EQ(aSizes[n - 1][0], 1);
            EXPECT_EQ(aSizes[n - 1][1], 1);
        }
    }
}

TEST_F(ShadowMapTest, OneTexelDepthMakesNoChainAndMeasuresNothing)
{
    const ShadowTargetsInput in = Screen(1, 1);
    m_Shadow.UpdateTargets(in);
    EXPECT_TRUE(m_Shadow.m_aChain.empty());
    EXPECT_EQ(LiveSlots(), 0);
    m_Device.TakeTrace();
    // Without a chain there is nothing to dispatch, and the range must stay at the FLT_MIN to
    // FLT_MAX that stands for no measurement.
    m_Shadow.ReduceDepth(1.0f, 1000.0f, in.hMainDepth, Tamb::Box(Tamb::Point(0, 0), Tamb::Point(1, 1)), 0);
    EXPECT_TRUE(Calls(m_Device.TakeTrace(), "Dispatch").empty());
    EXPECT_EQ(GetVisibleDepthRange().fNearest, FLT_MIN);
    EXPECT_EQ(GetVisibleDepthRange().fFarthest, FLT_MAX);
}

// A latency of n frames needs n + 1 slots, one being written while the older ones wait, held
// between one and three. So 5 gives 3 slots and -3 gives 1. The order of the cases makes the slots
// grow, shrink and grow again on the same object.
TEST_F(ShadowMapTest, ReadbackSlotsFollowTheLatencyWithinThree)
{
    const ShadowTargetsInput in = Screen(640, 480);
    struct Case
    {
        int32_t nLatency, nSlots;
    } aCases[] = {{0, 1}, {1, 2}, {2, 3}, {5, 3}, {-3, 1}, {1, 2}};
    m_Shadow.UpdateTargets(in);
    for (const Case& c : aCases)
    {
        V::vell_ShadowSDSMReadbackLatency.m_nValue = c.nLatency;
        V::vell_ShadowSDSMReadbackLatency.m_bChanged = 1;
        // Until the settings pass has seen the change, no reduction runs.
        m_Device.TakeTrace();
        m_Shadow.ReduceDepth(1.0f, 1000.0f, in.hMainDepth, Tamb::Box(Tamb::Point(0, 0), Tamb::Point(640, 480)), 7);
        EXPECT_TRUE(Calls(m_Device.TakeTrace(), "Dispatch").empty());
        m_Shadow.UpdateTargets(in);
        // UpdateTargets is what consumes the flag; ReduceDepth above only saw it and held back.
        EXPECT_EQ(V::vell_ShadowSDSMReadbackLatency.m_bChanged, 0);
        // Counting the live handles also catches slots left over from a larger latency, as when
        // going from 5 to -3.
        EXPECT_EQ(LiveSlots(), c.nSlots) << "latency " << c.nLatency;
        for (int32_t i = 0; i < c.nSlots; ++i)
            EXPECT_GE(m_Shadow.m_ahReadback[i], 0);
    }
}

TEST_F(ShadowMapTest, LatencyAboveTwoStaysWithinTheSlots)
{
    const ShadowTargetsInput in = Screen(640, 480);
    // The value is set before the first UpdateTargets and without the flag, so the slots are built
    // from it directly.
    V::vell_ShadowSDSMReadbackLatency.m_nValue = 5;
    m_Shadow.UpdateTargets(in);
    const Tamb::Box box(Tamb::Point(0, 0), Tamb::Point(640, 480));
    // Twelve frames go round the three slots four times, which would show an index running past
    // them.
    for (int32_t nFrame = 0; nFrame < 12; ++nFrame)
    {
        m_Device.TakeTrace();
        m_Shadow.ReduceDepth(1.0f, 1000.0f, in.hMainDepth, box, nFrame);
        const std::vector<std::string> trace = m_Device.TakeTrace();
        // Written and read slots are live textures every frame.
        const std::vector<std::string> blits = Calls(trace, "Blit");
        ASSERT_EQ(blits.size(), 1u);
        int hDest = -2;
        ASSERT_EQ(std::sscanf(blits[0].c_str(), "Blit(%d", &hDest), 1);
        // Frame n writes slot n % 3, so the latency of 5 must not enter the index unclamped.
        EXPECT_EQ(hDest, m_Shadow.m_ahReadback[nFrame % 3]);
        // Read once filled: from the third frame on.
        const std::vector<std::string> maps = Calls(trace, "MapImage2D");
        // Frames 0 and 1 have no finished slot to read. Frame 2 writes slot 2 and reads slot 0,
        // which frame 0 filled.
        ASSERT_EQ(maps.size(), nFrame >= 2 ? 1u : 0u) << nFrame;
        if (maps.empty())
            continue;
        int hRead = -2;
        ASSERT_EQ(std::sscanf(maps[0].c_str(), "MapImage2D(%d", &hRead), 1);
        // The slot after the one just written is the oldest: frame 4 writes slot 1 and reads slot
        // 2, written in frame 2.
        EXPECT_EQ(hRead, m_Shadow.m_ahReadback[(nFrame + 1) % 3]);
    }
}

TEST_F(ShadowMapTest, ReductionDispatchesSixteenthsOfTheViewport)
{
    const ShadowTargetsInput in = Screen(1920, 1080);
    m_Shadow.UpdateTargets(in);
    m_Device.TakeTrace();
    m_Shadow.ReduceDepth(1.0f, 1000.0f, in.hMainDepth, Tamb::Box(Tamb::Point(0, 0), Tamb::Point(1920, 1080)), 0);
    const std::vector<std::string> d = Calls(m_Device.TakeTrace(), "Dispatch");
    // One group is dispatched for each texel of the level being written, so the counts equal the
    // chain sizes for the same screen.
    const char* aExpected[] = {"Dispatch(120, 68, 1)", "Dispatch(8, 5, 1)", "Dispatch(1, 1, 1)"};
    ASSERT_EQ(d.size(), std::size(aExpected));
    for (size_t i = 0; i < d.size(); ++i)
        EXPECT_EQ(d[i], aExpected[i]);
}

// Near and far differ in every frame, so depth parameters taken from the wrong frame give
// different numbers and fail. The distances of a slot must be decoded with the camera that
// rendered its depth, not with the current one.
TEST_F(ShadowMapTest, EachSlotKeepsTheCameraOfTheFrameThatWroteIt)
{
    const ShadowTargetsInput in = Screen(640, 480);
    const Tamb::Box box(Tamb::Point(0, 0), Tamb::Point(640, 480));
    const float aNear[] = {1.0f, 2.0f, 5.0f, 0.5f, 3.0f, 1.5f, 4.0f};
    const float aFar[] = {1000.0f, 800.0f, 5000.0f, 300.0f, 2000.0f, 900.0f, 700.0f};
    for (int32_t nLatency = 0; nLatency <= 2; ++nLatency)
    {
        V::vell_ShadowSDSMReadbackLatency.m_nValue = nLatency;
        // The flag makes UpdateTargets rebuild the slots for each latency, while the frame count
        // below starts again at 0.
        V::vell_ShadowSDSMReadbackLatency.m_bChanged = 1;
        m_Shadow.UpdateTargets(in);
        const int32_t nSlots = nLatency + 1;
        for (int32_t f = 0; f < 7; ++f)
        {
            m_Device.TakeTrace();
            m_Shadow.ReduceDepth(aNear[f], aFar[f], in.hMainDepth, box, f);
            const std::vector<std::string> maps = Calls(m_Device.TakeTrace(), "MapImage2D");
            // The slot read is the one written nLatency frames ago; before that a slot made
            // for this latency is not read at all.
            const int32_t g = f - nLatency;
            if (g >= 0)
            {
                ASSERT_EQ(maps.size(), 1u);
                int hRead = -2;
                ASSERT_EQ(std::sscanf(maps[0].c_str(), "MapImage2D(%d", &hRead), 1);
                // With latency 2 there are three slots, so frame 4 has g = 2 and reads slot 2, the
                // one that frame 2 wrote.
                EXPECT_EQ(hRead, m_Shadow.m_ahReadback[g % nSlots]) << nLatency << " frame " << f;
            }
            else
                EXPECT_LE(maps.size(), 1u);
            const float* k = g_aReadbackDepthParams[f % nSlots];
            // The two values turn a stored depth d into a distance by 1 / (d * k[0] + k[1]). Depth
            // 0 gives the far distance and depth 1 the near one. For frame 0, with 1 and 1000,
            // they are 0.999 and 0.001.
            EXPECT_FLOAT_EQ(k[0], (aFar[f] - aNear[f]) / (aFar[f] * aNear[f]));
            EXPECT_FLOAT_EQ(k[1], 1.0f / aFar[f]);
        }
    }
}

// Depth is reversed, so the smaller depth in the low half is the farthest point and the larger one
// in the high half the nearest. A low half of 0 is the far plane itself, and it must give f and
// not something beyond it.
TEST_F(ShadowMapTest, VisibleFarPlaneGivesTheFarDistance)
{
    const float n = 2.0f, f = 4321.0f;
    const float A = (f - n) / (f * n), B = 1.0f / f;
    float fNearest = 0, fFarthest = 0;
    // The low 16 bits stay zero on purpose, as FloatToHalf cannot encode 0.
    DecodeVisibleRange(uint32_t(FloatToHalf(0.5f)) << 16, A, B, fNearest, fFarthest);
    EXPECT_FLOAT_EQ(fFarthest, f);
    // For depth 0.5 the plain distance is about 4.0; the decoded one has to be a little nearer, to
    // leave room for the precision of a half.
    EXPECT_LT(fNearest, 1.0f / (0.5f * A + B));
}

// Rounding to a half must not cut visible points out of the range, so both ends have to lie
// strictly outside the distances that the halves stand for.
TEST_F(ShadowMapTest, DecodedRangeIsNeverNarrower)
{
    // A fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937 rng(59);
    // The lower bound of 0.001 stays well above the smallest normal half, about 0.00006, as
    // FloatToHalf requires.
    std::uniform_real_distribution<float> depth(0.001f, 1.0f);
    for (int i = 0; i < 200; ++i)
    {
        float a = depth(rng), b = depth(rng);
        // The smaller depth is the farther one and belongs in the low half.
        if (a > b)
            std::swap(a, b);
        // The far plane lies at least ten units behind the near plane, so A is positive and the
        // division is well defined.
        const float n = 0.5f + depth(rng) * 10.0f, f = n + 10.0f + depth(rng) * 5000.0f;
        const float A = (f - n) / (f * n), B = 1.0f / f;
        const uint16_t ha = FloatToHalf(a), hb = FloatToHalf(b);
        float fNearest = 0, fFarthest = 0;
        DecodeVisibleRange(uint32_t(ha) | (uint32_t(hb) << 16), A, B, fNearest, fFarthest);
        // Compares with the half converted back and not with b, since the decoder sees only the
        // shortened value.
        EXPECT_LT(fNearest, 1.0f / (HalfToFloat(hb) * A + B));
        EXPECT_GT(fFarthest, 1.0f / (HalfToFloat(ha) * A + B));
        EXPECT_LE(fNearest, fFarthest);
    }
}

TEST_F(ShadowMapTest, MeasurementOffKeepsTheFullRange)
{
    V::vell_ShadowSDSMEnable.m_bValue = 0;
    // Stands for a measurement left from earlier frames; UpdateTargets has to discard it, or the
    // cascades would go on using an old range.
    GetVisibleDepthRange().fNearest = 12.0f;
    GetVisibleDepthRange().fFarthest = 34.0f;
    const ShadowTargetsInput in = Screen(640, 480);
    m_Shadow.UpdateTargets(in);
    // Switching the measurement off drops the chain and the readback slots only, and the map is
    // still made.
    EXPECT_GE(m_Shadow.m_hMap, 0);
    EXPECT_TRUE(m_Shadow.m_aChain.empty());
    EXPECT_EQ(LiveSlots(), 0);
    EXPECT_EQ(GetVisibleDepthRange().fNearest, FLT_MIN);
    EXPECT_EQ(GetVisibleDepthRange().fFarthest, FLT_MAX);
}

// Either a zero edge or zero cascades is enough to leave the map handle negative. Callers then get
// a substitute texture instead of an invalid handle: the fallback if there is one, otherwise the
// error texture.
TEST_F(ShadowMapTest, NoMapWithoutEdgeOrCascadesAndEffectsGetTheFallback)
{
    struct Case
    {
        int32_t nEdge, nCascades;
    } aCases[] = {{0, 4}, {1024, 0}};
    for (const Case& c : aCases)
    {
        V::vell_ShadowmapSize.m_nValue = c.nEdge;
        GetShadowCascadeSetup().nCascades = c.nCascades;
        const ShadowTargetsInput in = Screen(640, 480);
        m_Shadow.UpdateTargets(in);
        EXPECT_LT(m_Shadow.m_hMap, 0);
        // The cascade loop returns at once.
        m_Device.TakeTrace();
        // No host is set, so the loop has to return before it asks for one. Unlike the unshadowed
        // scene, not even a colour clear is issued.
        ShadowRenderInput r;
        r.fSunShadowRange = 100.0f;
        m_Shadow.RenderCascades(r);
        EXPECT_TRUE(m_Device.TakeTrace().empty());
        ShadowMaskInput mask;
        // The mask input itself asks for shadows, so the substitute is not caused by one of its
        // own conditions.
        mask.bShadowSwitch = mask.bHasView = true;
        mask.fSunShadowRange = 100.0f;
        mask.fSceneShadow = 1.0f;
        mask.hFallback = 77;
        mask.hError = 78;
        EXPECT_EQ(GetShadowMaskTexture(mask), 77);
        // A negative fallback counts as none, which makes the error texture the last resort.
        mask.hFallback = -1;
        EXPECT_EQ(GetShadowMaskTexture(mask), 78);
    }
}

TEST_F(ShadowMapTest, MaskTextureIsTheWhitebufferOnlyWhenShadowsApply)
{
    m_Shadow.UpdateTargets(Screen(640, 480));
    ASSERT_GE(g_hWhitebuffer, 0);
    ShadowMaskInput on;
    on.bShadowSwitch = on.bHasView = true;
    on.fSunShadowRange = 100.0f;
    on.fSceneShadow = 1.0f;
    on.hFallback = 77;
    EXPECT_EQ(GetShadowMaskTexture(on), g_hWhitebuffer);
    // Each copy breaks exactly one condition, so each is shown to be enough by itself to refuse
    // the whitebuffer.
    ShadowMaskInput a = on, b = on, c = on, e = on;
    a.bShadowSwitch = false;
    b.bHasView = false;
    c.fSunShadowRange = 0.0f;
    e.fSceneShadow = 0.0f;
    for (const ShadowMaskInput& m : {a, b, c, e})
        EXPECT_EQ(GetShadowMaskTexture(m), 77);
    // UpdateTargets is not called after this, so the lookup has to test the switch itself and not
    // rely on the whitebuffer being gone.
    V::vell_EnableDeferredShadow.m_nValue = 0;
    EXPECT_EQ(GetShadowMaskTexture(on), 77);
}

// The main target has a sample mode of 3. If the comparison between the wanted and the existing
// targets tripped over that mode, the second update would destroy and recreate them, and so would
// each later frame.
TEST_F(ShadowMapTest, MultisampledMainTargetDoesNotRebuildEveryFrame)
{
    m_Device.SetMaxMultisampleMode(3);
    const ShadowTargetsInput in = Screen(800, 600, 3);
    m_Device.TakeTrace();
    m_Shadow.UpdateTargets(in);
    m_Shadow.UpdateTargets(in);
    const std::vector<std::string> trace = m_Device.TakeTrace();
    const std::vector<Created> white = Targets(trace, "whitebuffer");
    ASSERT_EQ(white.size(), 1u);
    EXPECT_EQ(Targets(trace, "sun_shadowmap_cascades").size(), 1u);
    EXPECT_TRUE(Calls(trace, "DestroyResource").empty());
}

TEST_F(ShadowMapTest, WhitebufferFollowsTheSwitch)
{
    const ShadowTargetsInput in = Screen(640, 480);
    m_Shadow.UpdateTargets(in);
    ASSERT_GE(g_hWhitebuffer, 0);
    V::vell_EnableDeferredShadow.m_nValue = 0;
    m_Shadow.UpdateTargets(in);
    // The switch governs the whitebuffer alone: the map below survives, and switching back on
    // needs no changed flag.
    EXPECT_LT(g_hWhitebuffer, 0);
    EXPECT_GE(m_Shadow.m_hMap, 0);
    V::vell_EnableDeferredShadow.m_nValue = 1;
    m_Shadow.UpdateTargets(in);
    EXPECT_GE(g_hWhitebuffer, 0);
}

// The cascade loop's host: records what it was asked, and gives every cascade the same queue.
class Host final : public ICascadeHost
{
public:
    bool IsSceneShadowed() override { return bShadowed; }
    void WaitForQueueBuild() override { aSteps.push_back("queue"); }
    RenderQueue* WaitForCascade(const CascadeView& v) override
    {
        aSteps.push_back("wait " + std::to_string(v.nCascade));
        // The queue is null unless a test sets it, so in these tests the terrain is the only thing
        // that can cast.
        return pQueue;
    }
    void SelectCascadeView(const CascadeView& v) override { aSteps.push_back("select " + std::to_string(v.nCascade)); }
    // Terrain is present in each test, which leaves vell_ShadowFromTerrain to decide whether it
    // casts.
    bool HasTerrain() override { return true; }
    void QueueTerrainCasters(const CascadeView& v) override { aSteps.push_back("terrain " + std::to_string(v.nCascade)); }
    void RestoreView() override { aSteps.push_back("restore"); }

    bool bShadowed = true;
    RenderQueue* pQueue = nullptr;
    std::vector<std::string> aSteps;
};

// Fills three cascade views by hand, so that RenderCascades can be tested apart from the code that
// computes them.
class CascadeLoopTest : public ShadowMapTest
{
protected:
    void SetUp() override
    {
        ShadowMapTest::SetUp();
        // The loop draws into the map and returns at once without one, so the targets have to
        // exist first.
        m_Shadow.UpdateTargets(Screen(640, 480));
        for (int32_t i = 0; i < 3; ++i)
        {
            CascadeView& v = m_Shadow.m_aViews[i];
            v.nCascade = i;
            // Views with 12 are drawn in these tests; ReusedCascadesAreAppliedWithoutDrawing sets
            // 4 and expects the cascade to be applied only.
            v.nKindFlags = 12;
            v.camera.fNear = 1.0f;
            v.camera.fFar = 1000.0f;
            MatrixIdentity(&v.camera.projection);
            // Neighbouring ranges overlap by 20 units: 0 to 120, 100 to 220 and 200 to 320, all
            // within the shadow range of 500.
            GetShadowCascades()[i].fNear = float(i * 100);
            GetShadowCascades()[i].fFar = float(i * 100 + 120);
        }
        // One fewer than the four layers of the map, so the loop has to go by the number of views.
        m_Shadow.m_nViews = 3;
        m_In.viewport = Tamb::Box(Tamb::Point(0, 0), Tamb::Point(640, 480));
        m_In.fSunShadowRange = 500.0f;
        m_In.pHost = &m_Host;
    }
    // Collects the third argument of those stencil calls whose first two are -1, in the order of
    // the calls, and passes over all other stencil calls.
    std::vector<int> StencilRefs(const std::vector<std::string>& trace)
    {
        std::vector<int> a;
        for (const std::string& s : Calls(trace, "SetStencilState"))
        {
            int e = 0, c = 0, r = 0;
            if (std::sscanf(s.c_str(), "SetStencilState(%d, %d, %d", &e, &c, &r) == 3 && e == -1 && c == -1)
                a.push_back(r);
        }
        return a;
    }

    Host m_Host;
    ShadowRenderInput m_In;
};

TEST_F(CascadeLoopTest, FarthestFirstWithGrowingStencil)
{
    m_Device.TakeTrace();
    m_Shadow.RenderCascades(m_In);
    const std::vector<std::string> trace = m_Device.TakeTrace();
    EXPECT_EQ(Find(trace, "ClearColor(0, 0xFFFF0000)"), Find(trace, "ClearColor"));
    // The reference grows by 4 in drawing order: cascade 2 gets 8, cascade 1 gets 12 and cascade 0
    // gets 16. A nearer cascade thus has the higher value where two overlap.
    EXPECT_EQ(StencilRefs(trace), (std::vector<int>{8, 12, 16}));
    // The queue build is awaited once, before the first cascade, and the view is restored once,
    // after the last. Each cascade must be selected before its terrain is queued.
    const std::vector<std::string> steps = {"queue",    "wait 2", "select 2", "terrain 2", "wait 1",  "select 1",
                                            "terrain 1", "wait 0", "select 0", "terrain 0", "restore"};
    EXPECT_EQ(m_Host.aSteps, steps);
    // Each drawn layer: its own layer of the map, cleared to far.
    std::vector<std::string> layers;
    // The comma behind the handle keeps a handle such as 1 from matching 12.
    for (const std::string& s : Calls(trace, "SetRenderTarget"))
        if (s.rfind("SetRenderTarget(-1, " + std::to_string(m_Shadow.m_hMap) + ",", 0) == 0)
            layers.push_back(s);
    ASSERT_EQ(layers.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(layers[size_t(i)], "SetRenderTarget(-1, " + std::to_string(m_Shadow.m_hMap) + ", " +
                                         std::to_string(2 - i) + ", 0)");
}

TEST_F(CascadeLoopTest, UnshadowedSceneIsFullyLitAndDrawsNothing)
{
    m_Host.bShadowed = false;
    m_Device.TakeTrace();
    m_Shadow.RenderCascades(m_In);
    const std::vector<std::string> trace = m_Device.TakeTrace();
    const int nClear = Find(trace, "ClearColor(0, 0xFFFF0000)");
    ASSERT_GE(nClear, 0);
    // The clear is the last entry in the trace, so no draw or state change follows it.
    EXPECT_EQ(nClear, int(trace.size()) - 1);
    // IsSceneShadowed records no step, so an empty list means that the host was asked for nothing
    // beyond that.
    EXPECT_TRUE(m_Host.aSteps.empty());
}

TEST_F(CascadeLoopTest, EmptyCasterQueueIsSkippedUnlessTheTerrainCasts)
{
    // With the terrain off and a null queue, no cascade has a caster left, and the loop must skip
    // both the drawing and the applying.
    V::vell_ShadowFromTerrain.m_nValue = 0;
    m_Device.TakeTrace();
    // The counter is global and runs on across calls, so only its growth is compared.
    const int32_t nViews = g_nShadowViewsRendered;
    m_Shadow.RenderCascades(m_In);
    std::vector<std::string> trace = m_Device.TakeTrace();
    EXPECT_TRUE(StencilRefs(trace).empty());
    EXPECT_EQ(Find(trace, "ClearDepth"), -1);
    // Skipped cascades are no shadow views.
    EXPECT_EQ(g_nShadowViewsRendered, nViews);

    V::vell_ShadowFromTerrain.m_nValue = 1;
    m_Shadow.RenderCascades(m_In);
    trace = m_Device.TakeTrace();
    EXPECT_EQ(StencilRefs(trace).size(), 3u);
    EXPECT_EQ(Calls(trace, "ClearDepth").size(), 3u);
    EXPECT_EQ(g_nShadowViewsRendered, nViews + 3);
}

TEST_F(CascadeLoopTest, ReusedCascadesAreAppliedWithoutDrawing)
{
    // Only the middle cascade is marked as reused, so the loop has to go on correctly on both
    // sides of it. It keeps its stencil reference but clears no depth.
    m_Shadow.m_aViews[1].nKindFlags = 4;
    m_Device.TakeTrace();
    const int32_t nViews = g_nShadowViewsRendered;
    m_Shadow.RenderCascades(m_In);
    const std::vector<std::string> trace = m_Device.TakeTrace();
    EXPECT_EQ(StencilRefs(trace), (std::vector<int>{8, 12, 16}));
    EXPECT_EQ(Calls(trace, "ClearDepth").size(), 2u);
    // Only the drawn ones count as shadow views.
    EXPECT_EQ(g_nShadowViewsRendered - nViews, 2);
    // Steps end in the cascade number, so finding " 1" would mean that the host was asked about
    // the reused cascade.
    for (const std::string& s : m_Host.aSteps)
        EXPECT_EQ(s.find(" 1"), std::string::npos) << s;
}

TEST_F(CascadeLoopTest, ScissorOnlyWhenAskedAndValid)
{
    // With a single view, an enabled scissor in the trace can only belong to cascade 0.
    m_Shadow.m_nViews = 1;
    CascadeView& v = m_Shadow.m_aViews[0];
    v.scissor = CascadeScissor{10, 20, 300, 400};
    struct Case
    {
        int32_t nSwitch;
        bool bEnabled;
    } aCases[] = {{1, true}, {0, false}};
    for (const Case& c : aCases)
    {
        V::vell_ShadowCSMScissor.m_nValue = c.nSwitch;
        m_Device.TakeTrace();
        m_Shadow.RenderCascades(m_In);
        const std::vector<std::string> trace = m_Device.TakeTrace();
        EXPECT_EQ(Find(trace, "SetScissor(1") >= 0, c.bEnabled) << c.nSwitch;
        // Required with the switch on as well, so that the rectangle does not stay active for
        // whatever is drawn next.
        EXPECT_GE(Find(trace, "SetScissor(0"), 0);
    }
}

} // namespace
