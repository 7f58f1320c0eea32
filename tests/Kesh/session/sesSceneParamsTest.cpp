/*
 * Checks the scene parameter table: names lead to an index, and each element under that index
 * holds a timed transition from one integer to another. Times are passed in by the caller, so the
 * tests need no clock and can ask for any moment in any order. Setting a value starts from what
 * the element shows at the given start time and answers the end time. Colours use the same
 * mechanism channel by channel, and the reverb record and CopyFrom are built on the same stored
 * values.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>

#include "Kesh/session/sesSceneParams.h"

using Kesh::InterpolatedValue;
using Kesh::SceneParams;

namespace {

TEST(SceneParams, DefaultsByNameAndIndex)
{
    SceneParams p;
    const struct
    {
        const char* szName;
        int nIndex;
        int32_t nValue;
    } cases[] = {
        {"FogColor", 0, int32_t(0xFFFFFFFFu)},     {"FogHeightFalloff", 2, 1500}, {"ShadowRange", 5, 30000},
        {"BloomInnerTint", 12, int32_t(0xFFB4B4B4u)}, {"SkySunAlt", 21, -1},       {"SunSpecularColor", 23, 0x00FFFFFF},
        {"Gain", 48, int32_t(0xFF808080u)},         {"VignetteColor", 59, 0},       {"ReverbRoomSize", 78, 50},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(p.FindParam(c.szName), c.nIndex) << c.szName;
        EXPECT_EQ(p.GetParam(c.szName, 0, 12345), c.nValue) << c.szName;
        EXPECT_EQ(p.GetValueAt(c.nIndex, 0), c.nValue) << c.szName;
    }
    for (int i = 0; i < SceneParams::nParamCount; ++i)
        EXPECT_EQ(p.FindParam(p.GetParamAt(i)->m_szName), i) << "every name maps to its own index";
}

TEST(SceneParams, TransitionsJumpOrInterpolateAndClamp)
{
    InterpolatedValue v;
    EXPECT_EQ(v.Set(40, 100, 0), 100);
    EXPECT_EQ(v.Get(-5000), 40) << "a zero duration jumps";
    EXPECT_EQ(v.Get(5000), 40);

    EXPECT_EQ(v.Set(-60, 1000, 300), 1300);
    const int32_t aTimes[] = {0, 1000, 1001, 1150, 1299, 1300, 99999};
    // The distance covered is truncated toward zero before it is added. From 40 to -60 over 300,
    // one unit of time gives -100 * 1 / 300 = 0, so the value stays 40; at 1299 it is -99, which
    // gives -59, and the target comes exactly at 1300.
    const int32_t aValues[] = {40, 40, 40, 40 - 50, -59, -60, -60};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(v.Get(aTimes[i]), aValues[i]) << "t " << aTimes[i];
}

TEST(SceneParams, ChainedTransitionsStayContinuous)
{
    SceneParams p;
    // Each change starts from where the running one has got to at its start time.
    const struct
    {
        int32_t nValue, nTime, nDuration;
    } steps[] = {{1000, 0, 1000}, {0, 500, 1000}, {2000, 700, 300}, {-500, 900, 0}, {300, 950, 100}};
    int32_t nPrevEnd = 0;
    for (const auto& s : steps)
    {
        // Read before SetParam, which replaces the running transition and takes this very value as
        // its new start. A zero duration is left out of the comparison because it jumps.
        const int32_t nBefore = p.GetParam("SunIntensity", 0, s.nTime);
        nPrevEnd = p.SetParam("SunIntensity", 0, s.nValue, s.nTime, s.nDuration);
        EXPECT_EQ(nPrevEnd, s.nTime + s.nDuration);
        if (s.nDuration != 0)
        {
            EXPECT_EQ(p.GetParam("SunIntensity", 0, s.nTime), nBefore) << "no jump at " << s.nTime;
        }
    }
    EXPECT_EQ(p.GetParam("SunIntensity", 0, 950), -500);
    // Halfway from -500 to 300: the transition begins at 950 and lasts 100, so at 1000 it has
    // covered 800 * 50 / 100 = 400.
    EXPECT_EQ(p.GetParam("SunIntensity", 0, 1000), 400 - 500);
    EXPECT_EQ(p.GetParam("SunIntensity", 0, 5000), 300);
    // The running value at 500 of the first two steps.
    SceneParams q;
    q.SetParam("FogStart", 0, 1000, 0, 1000);
    q.SetParam("FogStart", 0, 0, 500, 1000);
    EXPECT_EQ(q.GetParam("FogStart", 0, 500), 525);
    EXPECT_EQ(q.GetParam("FogStart", 0, 1000), 263) << "525 - 262.5 truncated toward zero";
}

TEST(SceneParams, ColourChannelsTruncateEachStep)
{
    SceneParams p;
    // Opaque white to half-transparent pure red over a second.
    p.SetParam("FogColor", 0, int32_t(0x80FF0000u), 0, 1000);
    // Alpha goes from 255 to 128: half of -127 is -63.5, cut to -63, which leaves 192 or 0xC0.
    // Green and blue fall by 127 to 128 or 0x80, and red stays at 255.
    EXPECT_EQ(uint32_t(p.GetParam("FogColor", 0, 500)), 0xC0FF8080u);
    EXPECT_EQ(uint32_t(p.GetParam("FogColor", 0, -1)), 0xFFFFFFFFu);
    EXPECT_EQ(uint32_t(p.GetParam("FogColor", 0, 1000)), 0x80FF0000u);

    float f[4];
    // The floats come out as red, green, blue, alpha, although alpha is the top byte of the packed
    // form. The last argument chooses the 2.2 power curve.
    p.GetColorAt(0, 500, f, false);
    EXPECT_FLOAT_EQ(f[0], 1.0f);
    EXPECT_FLOAT_EQ(f[1], 127.5f / 255.0f) << "floats are not truncated";
    EXPECT_FLOAT_EQ(f[2], 127.5f / 255.0f);
    EXPECT_FLOAT_EQ(f[3], 191.5f / 255.0f);

    SceneParams white;
    white.GetColorAt(0, 0, f, true);
    for (float x : f)
        EXPECT_FLOAT_EQ(x, 1.0f);
    white.GetColorAt(12, 0, f, true); // BloomInnerTint 180
    EXPECT_NEAR(f[0], std::pow(180.0f / 255.0f, 2.2f), 1e-6);
    // A mark that no colour can produce, so an unchanged value proves that nothing was written.
    f[0] = -7.0f;
    white.GetColorAt(1, 0, f, false); // a value parameter fills nothing
    EXPECT_EQ(f[0], -7.0f);
}

TEST(SceneParams, UnknownNamesAndElementsChangeNothing)
{
    SceneParams p;
    EXPECT_EQ(p.SetParam("NoSuchParam", 0, 5, 0, 0), 0);
    EXPECT_EQ(p.GetParam("NoSuchParam", 0, 0), 0);
    EXPECT_EQ(p.FindParam("fogcolor"), -1) << "names are exact";

    EXPECT_EQ(p.SetParam("BloomRadii", 5, 77, 0, 0), 5) << "out of range answers the count";
    EXPECT_EQ(p.SetParam("BloomRadii", -1, 77, 0, 0), 5);
    EXPECT_EQ(p.GetParam("BloomRadii", 5, 0), 0);
    // Time 10 is chosen to differ from the count 5, so the answer can be recognised as an end
    // time.
    EXPECT_EQ(p.SetParam("BloomRadii", 4, 77, 10, 0), 10);
    EXPECT_EQ(p.GetParam("BloomRadii", 4, 0), 77);
    for (int e = 0; e < 4; ++e)
        EXPECT_EQ(p.GetParam("BloomRadii", e, 0), 0);
    EXPECT_EQ(p.GetParam("PostProc", 4, 0), 0);
}

TEST(SceneParams, TimesNearTheInt32EdgesDoNotOverflow)
{
    InterpolatedValue v;
    v.m_nFrom = INT32_MIN;
    v.m_nTo = INT32_MAX;
    v.m_nStart = INT32_MIN;
    v.m_nEnd = INT32_MAX;
    // Value range and time range are equal here, so each time maps to itself and any rounding
    // would show. Both spans are 2^32 - 1, and their product does not fit in a signed 64-bit
    // integer.
    EXPECT_EQ(v.Get(0), 0);
    EXPECT_EQ(v.Get(INT32_MAX), INT32_MAX) << "the full span times the full range passes 64 bits";
    EXPECT_EQ(v.Get(INT32_MAX - 1), INT32_MAX - 1);
    // An end time that wraps lies before the start: still within the two values.
    EXPECT_EQ(v.Set(100, INT32_MAX - 5, 10), INT32_MIN + 4);
    const int32_t n = v.Get(0);
    EXPECT_GE(n, std::min(v.m_nFrom, 100));
    EXPECT_LE(n, std::max(v.m_nFrom, 100));
}

TEST(SceneParams, ReverbRecord)
{
    SceneParams p;
    float r[SceneParams::nReverbValues];
    p.GetReverbValues(0, r);
    const float aDefaults[] = {100, 50, 150, 50, 5, 5, 8, 0, 8, 0, 1000, 0, 0, 0, 0, 10, 100, 50};
    for (int i = 0; i < SceneParams::nReverbValues; ++i)
        EXPECT_EQ(r[i], aDefaults[i]) << i;
    p.SetParam("ReverbRoomFilterMain", 0, 250, 0, 0);
    p.SetParam("ReverbReverbGain", 0, -1, 0, 0);
    p.SetParam("ReverbRoomFilterFreq", 0, 2000, 0, 0);
    p.SetParam("ReverbDecayTime", 0, 3, 0, 0);
    p.GetReverbValues(0, r);
    // Slots 11 and 14 are stored in hundredths, so 250 reads as 2.5 and -1 as -0.01, while slots
    // 10 and 15 pass through unscaled. The zero defaults above could not show this.
    EXPECT_FLOAT_EQ(r[11], 2.5f);
    EXPECT_FLOAT_EQ(r[14], -0.01f);
    EXPECT_EQ(r[10], 2000.0f);
    EXPECT_EQ(r[15], 3.0f);
}

TEST(SceneParams, CopyFromTakesParametersAndCubemapsNotTheBlend)
{
    SceneParams a, b;
    a.SetParam("FogColor", 0, 0x11223344, 100, 200);
    a.SetParam("Bloom", 2, 9, 0, 0);
    a.SetParam("WindIntensity", 0, 42, 0, 50);
    a.m_asCubemap[0] = "sky";
    a.m_asCubemap[1] = "night";
    a.m_aCubemapData[1][107] = 0x5A;
    a.m_nCubemapBlend = 3;
    a.m_nCubemapBlendEnd = 4;
    a.m_bCubemapBlendFlag = 1;
    {
        // The other set's lock may be held by a reader on the same thread.
        std::lock_guard<Tamb::CriticalSection> lock(a.GetLock());
        b.CopyFrom(a);
    }
    // Before, at the start, in the middle and at the end of the colour transition, so a copy that
    // took the current value but not the times would differ.
    for (int32_t t : {0, 100, 200, 300})
        for (int i = 0; i < SceneParams::nParamCount; ++i)
            for (int e = 0; e < 5; ++e)
                ASSERT_EQ(b.GetElementAt(i, e, t), a.GetElementAt(i, e, t)) << i << " " << e << " " << t;
    EXPECT_EQ(b.m_asCubemap[0], "sky");
    EXPECT_EQ(b.m_asCubemap[1], "night");
    EXPECT_EQ(b.m_aCubemapData[1][107], 0x5A);
    EXPECT_EQ(b.m_nCubemapBlend, 0);
    EXPECT_EQ(b.m_nCubemapBlendEnd, 0);
    EXPECT_EQ(b.m_bCubemapBlendFlag, 0);
    // Copying a set onto itself has to return and keep its values.
    b.CopyFrom(b);
    EXPECT_EQ(b.GetParam("WindIntensity", 0, 50), 42);
}

} // namespace
