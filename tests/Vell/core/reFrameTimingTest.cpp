// Frame timing on a fake clock: pacing to "vell.MaxFps", the dynamic scene size (with GPU times
// not yet measured and products beyond 32 bits), the presentation holds and the statistics,
// and the time-of-day sun.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <new>
#include <vector>

#include "Kesh/vars/varCatalogue.h"
#include "Vell/ui/uiVideoPlayer.h"
#include "Vell/core/reEngine.h"

using namespace Vell;

namespace {

uint32_t g_uNowMs = 0;
uint32_t g_uTicks = 0;
std::vector<uint32_t> g_aSleeps;
uint32_t g_uLateWakeMs = 0; // every sleep lasts this much longer than asked

// An engine record without a window or device; the clock is the test's.
class FrameTiming : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Saved = g_FrameClock;
        g_FrameClock = FrameClock{[] { return g_uTicks; }, [] { return g_uNowMs; },
                                  [](uint32_t u) { g_aSleeps.push_back(u), g_uNowMs += u + g_uLateWakeMs; }};
        g_uNowMs = 1000;
        g_uTicks = 0;
        g_aSleeps.clear();
        g_uLateWakeMs = 0;
        ResetFrameStats();
        m_pEngine = new (m_Mem) Engine;
    }
    void TearDown() override
    {
        m_pEngine->~Engine();
        g_FrameClock = m_Saved;
        Kesh::Vars::vell_MaxFps.Set(0);
        Kesh::Vars::vell_RenderStatsFrameTimeCPU.Set(0);
        Kesh::Vars::vell_RenderStatsFrameTimeGPU.Set(0);
    }
    FrameClock m_Saved{};
    alignas(Engine) unsigned char m_Mem[sizeof(Engine)];
    Engine* m_pEngine = nullptr;
};

} // namespace

TEST_F(FrameTiming, PacingSleepsTheRestOfTheFrameBudget)
{
    struct Case
    {
        int32_t nMaxFps;
        uint32_t uWorkMs; // time spent between two paced frames
        uint32_t uWantSleep;
    } cases[] = {{30, 10, 23}, {30, 40, 0}, {1, 0, 1000}, {0, 10, 0}};
    for (const Case& k : cases)
    {
        Kesh::Vars::vell_MaxFps.Set(k.nMaxFps);
        g_NextFrameTime = g_uNowMs; // a first frame: no deadline yet
        m_pEngine->PaceFrame();
        g_aSleeps.clear();
        g_uNowMs += k.uWorkMs;
        m_pEngine->PaceFrame();
        const uint32_t uSlept = g_aSleeps.empty() ? 0 : g_aSleeps[0];
        EXPECT_EQ(uSlept, k.uWantSleep) << k.nMaxFps << " fps after " << k.uWorkMs << " ms";
    }
}

// A playing video raises the shared deadline to the time of the frame it uploaded: the next
// frame is not presented before it, up to the longest single sleep (50 ms without a cap).
TEST_F(FrameTiming, AVideoFrameTimeHoldsTheNextFrameBack)
{
    struct Case
    {
        int32_t nMaxFps;
        int32_t nRaiseMs; // the video's frame time from now
        uint32_t uWantSleep;
    } cases[] = {{0, 30, 30}, {0, 80, 50}, {30, 80, 80}, {30, 10, 33}, {0, -20, 0}};
    for (const Case& k : cases)
    {
        Kesh::Vars::vell_MaxFps.Set(k.nMaxFps);
        g_NextFrameTime = g_uNowMs;
        m_pEngine->PaceFrame();
        g_aSleeps.clear();
        const uint32_t uDue = g_uNowMs + uint32_t(k.nRaiseMs);
        if (int32_t(uDue - g_NextFrameTime.load()) > 0)
            g_NextFrameTime = uDue;
        m_pEngine->PaceFrame();
        const uint32_t uSlept = g_aSleeps.empty() ? 0 : g_aSleeps[0];
        EXPECT_EQ(uSlept, k.uWantSleep) << k.nMaxFps << " fps, video frame in " << k.nRaiseMs << " ms";
        EXPECT_EQ(g_NextFrameTime.load(), g_uNowMs + uint32_t(k.nMaxFps ? 1000 / k.nMaxFps : 0))
            << "the next deadline counts from the wake-up";
    }
}

// Runs of frames at a cap: each frame lasts its budget or its work, whichever is longer, and a
// late wake-up is made up by the next frame's sleep instead of lengthening every frame.
TEST_F(FrameTiming, PacedRunsLastTheBudgetOrTheWorkOfEachFrame)
{
    struct Case
    {
        const char* szWhat;
        int32_t nMaxFps;
        std::vector<uint32_t> aWorkMs; // repeated over the run
        uint32_t uLateWakeMs;
        uint32_t uWantMs; // the whole run
    } cases[] = {
        {"light frames", 30, {10}, 0, 60 * 33},
        {"frames of no work", 30, {0}, 0, 60 * 33},
        {"heavy frames", 30, {50}, 0, 60 * 50},
        {"light and heavy in turn", 30, {20, 50}, 0, 30 * 33 + 30 * 50},
        {"a frame just over", 30, {34, 5}, 0, 30 * 34 + 30 * 33},
        {"late wake-ups", 30, {10}, 4, 60 * 33 + 4},
        {"60 fps", 60, {3}, 0, 60 * 16},
        {"no cap", 0, {7}, 0, 60 * 7},
    };
    constexpr int32_t nFrames = 60;
    for (const Case& k : cases)
    {
        Kesh::Vars::vell_MaxFps.Set(k.nMaxFps);
        g_uLateWakeMs = 0;
        g_NextFrameTime = g_uNowMs;
        m_pEngine->PaceFrame(); // the frame before the run sets the first deadline
        g_uLateWakeMs = k.uLateWakeMs;
        g_aSleeps.clear();
        const uint32_t uStart = g_uNowMs;
        for (int32_t i = 0; i < nFrames; ++i)
        {
            g_uNowMs += k.aWorkMs[size_t(i) % k.aWorkMs.size()];
            m_pEngine->PaceFrame();
        }
        // The last frame's late wake-up is not made up inside the run.
        EXPECT_EQ(g_uNowMs - uStart, k.uWantMs) << k.szWhat;
        const uint32_t uBudget = k.nMaxFps ? uint32_t(1000 / k.nMaxFps) : 0;
        for (uint32_t u : g_aSleeps)
            EXPECT_LE(u, uBudget) << k.szWhat << ": no sleep beyond the budget";
    }
}

TEST_F(FrameTiming, DynamicSceneSize)
{
    struct Case
    {
        const char* szName;
        DynamicResolutionInput in;
        int32_t nWantWidth, nWantHeight;
    };
    auto base = [](int32_t nGpu) {
        DynamicResolutionInput in;
        in.nWidth = in.nCurrentWidth = 1920;
        in.nHeight = in.nCurrentHeight = 1080;
        in.nTargetFps = 60;
        in.nGpuTime = nGpu;
        return in;
    };
    Case cases[] = {
        {"off: the resolution percent", [] { DynamicResolutionInput in; in.nWidth = 1920, in.nHeight = 1080,
                                             in.nResolutionPercent = 50; return in; }(), 960, 540},
        {"an extreme percent still gives a target size", [] { DynamicResolutionInput in; in.nWidth = 1920,
                                                               in.nHeight = 1080, in.nResolutionPercent = INT_MAX;
                                                               return in; }(), 16384, 16384},
        {"no GPU time yet keeps the size", base(0), 1920, 1080},
        {"a negative GPU time keeps the size", base(-5), 1920, 1080},
        {"inside the band keeps the size", base(1666), 1920, 1080},
        {"too slow (T x cur beyond 2^31): SceneWidth 0 keeps the width, the height shrinks",
         [&] { auto in = base(3333); in.nSceneHeight = -50; return in; }(), 1920, 1061},
        {"zero adjust frames count as one step", [&] { auto in = base(3333); in.nAdjustFrames = 0;
                                                         in.nSceneWidth = -50; in.nSceneHeight = -50; return in; }(),
         1357, 763},
        {"SceneWidth -50 on 1920: never below 960", [&] { auto in = base(INT_MAX); in.nSceneWidth = -50;
                                                            in.nSceneHeight = -50; in.nAdjustFrames = 1; return in; }(),
         960, 540},
    };
    for (const Case& k : cases)
    {
        int32_t w = -1, h = -1;
        ComputeDynamicSceneSize(k.in, w, h);
        EXPECT_EQ(w, k.nWantWidth) << k.szName;
        EXPECT_EQ(h, k.nWantHeight) << k.szName;
    }
}

TEST_F(FrameTiming, HoldsCountFramesAndTheStatisticsPublish)
{
    EXPECT_TRUE(m_pEngine->SetHoldFrames(5));
    m_pEngine->HoldFrames(3);
    EXPECT_EQ(m_pEngine->m_nHoldFrames, 5) << "a shorter hold leaves the longer one";
    m_pEngine->HoldFrames(7);
    EXPECT_EQ(m_pEngine->m_nHoldFrames, 7);
    EXPECT_FALSE(m_pEngine->SetHoldFrames(0));
    EXPECT_FALSE(m_pEngine->m_bHoldPresent);

    // Ten frames of 20 ms (2000 units) publish the CPU average on the eleventh; no GPU timers.
    for (int i = 0; i < 11; ++i)
        m_pEngine->StepGpuTimers(2000);
    EXPECT_EQ(Kesh::Vars::vell_RenderStatsFrameTimeCPU.m_nValue, 2000);
    EXPECT_EQ(Kesh::Vars::vell_RenderStatsFrameTimeGPU.m_nValue, 0);
}

TEST_F(FrameTiming, TimeOfDaySun)
{
    Kesh::Vars::vell_TODSunriseTime.Set(360);
    Kesh::Vars::vell_TODSunsetTime.Set(1080);
    m_pEngine->ComputeSunParams();
    EXPECT_FLOAT_EQ(m_pEngine->m_fNoon, 720.0f);
    float fAzi = 0, fAlt = 0;
    m_pEngine->GetSunPosition(fAzi, fAlt, 720.0f);
    EXPECT_NEAR(fAlt, 4020 * 0.0002908882f, 1e-4f) << "noon at the maximum elevation";
    m_pEngine->GetSunPosition(fAzi, fAlt, 360.0f);
    EXPECT_NEAR(fAlt, 0.0f, 1e-4f) << "sunrise on the horizon";
    EXPECT_NEAR(fAzi, 3720 * 0.0002908882f, 1e-3f) << "at the sunrise azimuth";
    m_pEngine->GetSunPosition(fAzi, fAlt, 0.0f);
    EXPECT_LT(fAlt, 0.0f) << "midnight is night";

    // A day of 24 hours of 24000 ms.
    m_pEngine->SetTimeOfDay(0.0f, 24000);
    EXPECT_FLOAT_EQ(m_pEngine->GetTimeOfDay(), 0.0f);
    m_pEngine->m_nTodBase -= 576000;
    EXPECT_FLOAT_EQ(m_pEngine->GetTimeOfDay(), 0.0f) << "576000 ms later it is midnight again";
    m_pEngine->m_nTodBase += 288000;
    EXPECT_FLOAT_EQ(m_pEngine->GetTimeOfDay(), 720.0f);
    m_pEngine->SetTimeOfDay(0.0f, 0);
    EXPECT_FLOAT_EQ(m_pEngine->GetTimeOfDay(), 0.0f) << "a day of no length stays at midnight";
    Kesh::Vars::vell_TODSunsetTime.Set(1247);
}
