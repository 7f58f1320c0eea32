// Frame timing: render times extrapolated from the game session, dynamic scene resolution,
// CPU and GPU frame statistics, pacing to "vell.MaxFps", presentation holds and the times the
// presented frame showed.
#include <atomic>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "Kesh/session/sesGameSession.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbTime.h"
#include "Vell/ui/uiVideoPlayer.h"
#include "Vell/core/reEngine.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/shaders/reShaderCache.h"

namespace Vell {

namespace {

uint32_t RealPreciseTicks()
{
    return Tamb::GetPreciseTicks(100000);
}

uint32_t RealNowMs()
{
    return Tamb::GetPreciseTicks(1000);
}

void RealSleepMs(uint32_t uMs)
{
    timespec ts{time_t(uMs / 1000), long(uMs % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0)
    {
    }
}

// Statistics since the last publication.
struct FrameStats
{
    int64_t nCpuSum = 0;
    int32_t nFrames = 0;
    int64_t nGpuSum = 0;
    int32_t nGpuSamples = 0;
};
FrameStats g_Stats;

void Publish(Kesh::LuaInt& var, int32_t nValue)
{
    if (var.m_nValue != nValue)
        var.Set(nValue);
}

int32_t SessionGameTime()
{
    return Kesh::GameSession::GetGameTime();
}

bool SessionPaused()
{
    return Kesh::g_pGameSession && Kesh::g_pGameSession->m_nGamePause != 0;
}

} // namespace

FrameClock g_FrameClock{RealPreciseTicks, RealNowMs, RealSleepMs};

void ResetFrameStats()
{
    g_Stats = FrameStats{};
}

void Engine::UpdateTime(uint32_t uNow)
{
    const int32_t p = g_nBuildParity.load(std::memory_order_relaxed) & 1;
    Kesh::GameSession* s = Kesh::g_pGameSession;
    int64_t nAdvance = 0;
    if (s && !m_bPaused && s->m_nGamePause == 0 && int32_t(uNow - uint32_t(s->m_nClockMark)) >= 0)
        nAdvance = std::min<int64_t>(Kesh::Vars::vell_SpeculativeAdvanceTime.m_nValue,
                                     int32_t(uNow - uint32_t(s->m_nClockMark)));
    const int64_t nFactor = s ? s->m_nTimeFactor : 1000;
    m_aTimes[2 + p] = uint32_t(int64_t(Kesh::GameSession::GetRealTime()) + nAdvance);
    m_aTimes[p] = uint32_t(nAdvance * nFactor / 1000 + SessionGameTime());
}

void ComputeDynamicSceneSize(const DynamicResolutionInput& in, int32_t& nWidth, int32_t& nHeight)
{
    // Back buffers are at most 16384 pixels a side.
    const int64_t W = std::clamp(in.nWidth, 1, 16384), H = std::clamp(in.nHeight, 1, 16384);
    if (in.nTargetFps <= 0)
    {
        // Any percent gives a size a render target can have (1 to 16384 pixels).
        nWidth = int32_t(std::clamp(double(in.nResolutionPercent) * double(W) * 0.01, 1.0, 16384.0));
        nHeight = int32_t(std::clamp(double(in.nResolutionPercent) * double(H) * 0.01, 1.0, 16384.0));
        return;
    }
    const int64_t T = 100000 / in.nTargetFps;
    const int64_t G = in.nGpuTime;
    nWidth = in.nCurrentWidth;
    nHeight = in.nCurrentHeight;
    // No GPU time measured yet: nothing to adapt to.
    if (G <= 0 || (T * in.nLowerBound / 100 <= G && G <= T * in.nUpperBound / 100))
        return;
    auto minimum = [](int64_t nSetting, int64_t nSize) -> int64_t {
        if (nSetting == 0)
            return nSize;
        if (nSetting > 0)
            return std::min(nSetting, nSize);
        return (50 - nSetting * nSize) / 100;
    };
    // A minimum never exceeds the back buffer, whatever the settings say.
    const int64_t minW = std::clamp<int64_t>(minimum(in.nSceneWidth, W), 1, W);
    const int64_t minH = std::clamp<int64_t>(minimum(in.nSceneHeight, H), 1, H);
    const int64_t cur = std::clamp<int64_t>(in.nCurrentWidth, 1, W) * std::clamp<int64_t>(in.nCurrentHeight, 1, H);
    const int64_t want = std::clamp(T * cur / G, minW * minH / 2, W * H * 2);
    int64_t nSteps = std::max(in.nAdjustFrames, 1);
    if (G <= T)
        nSteps *= 2;
    const int64_t pixels = cur + (want - cur) / nSteps;
    const double aspect = double(W) / double(H);
    const int64_t w = int64_t(std::sqrt(double(pixels) * aspect));
    const int64_t h = int64_t(double(w) / aspect);
    nWidth = int32_t(std::clamp(w, minW, W));
    nHeight = int32_t(std::clamp(h, minH, H));
}

void Engine::UpdateSceneResolution()
{
    const int32_t p = g_nBuildParity.load(std::memory_order_relaxed) & 1;
    DynamicResolutionInput in;
    in.nWidth = m_anBackbufferWidth[p];
    in.nHeight = m_anBackbufferHeight[p];
    in.nCurrentWidth = m_anSceneWidth[p ^ 1] ? m_anSceneWidth[p ^ 1] : in.nWidth;
    in.nCurrentHeight = m_anSceneHeight[p ^ 1] ? m_anSceneHeight[p ^ 1] : in.nHeight;
    in.nResolutionPercent = Kesh::Vars::vell_ResolutionPercent.m_nValue;
    in.nTargetFps = Kesh::Vars::vell_DynResTargetFps.m_nValue;
    in.nGpuTime = Kesh::Vars::vell_RenderStatsFrameTimeGPU.m_nValue;
    in.nLowerBound = Kesh::Vars::vell_DynResLowerBound.m_nValue;
    in.nUpperBound = Kesh::Vars::vell_DynResUpperBound.m_nValue;
    in.nAdjustFrames = Kesh::Vars::vell_DynResAdjustFrames.m_nValue;
    in.nSceneWidth = Kesh::Vars::vell_SceneWidth.m_nValue;
    in.nSceneHeight = Kesh::Vars::vell_SceneHeight.m_nValue;
    ComputeDynamicSceneSize(in, m_anSceneWidth[p], m_anSceneHeight[p]);
}

int32_t Engine::StepGpuTimers(uint32_t uFrameTime)
{
    RenderDevice* d = g_pRenderDevice;
    if (d && m_aGpuTimers[m_nGpuTimer])
        d->EndGpuTimer(m_aGpuTimers[m_nGpuTimer]);
    if (g_Stats.nFrames >= std::max(Kesh::Vars::vell_RenderStatsSmoothing.m_nValue, 1))
    {
        Publish(Kesh::Vars::vell_RenderStatsFrameTimeCPU, int32_t(g_Stats.nCpuSum / g_Stats.nFrames));
        Publish(Kesh::Vars::vell_RenderStatsFrameTimeGPU,
                g_Stats.nGpuSamples ? int32_t(g_Stats.nGpuSum / g_Stats.nGpuSamples) : 0);
        g_Stats = FrameStats{};
    }
    g_Stats.nCpuSum += uFrameTime;
    m_nGpuTimer = (m_nGpuTimer + 1) % nGpuTimers;
    TGpuTimer* t = m_aGpuTimers[m_nGpuTimer];
    if (d && t && d->GetGpuTimerData(t))
    {
        // Microseconds into 10 µs units.
        g_Stats.nGpuSum += int64_t((t->uEnd - t->uStart) / 10);
        ++g_Stats.nGpuSamples;
    }
    ++g_Stats.nFrames;
    return m_nGpuTimer;
}

void Engine::BeginGpuTimer(int32_t nTimer)
{
    if (RenderDevice* d = g_pRenderDevice)
        if (TGpuTimer* t = m_aGpuTimers[nTimer])
            d->BeginGpuTimer(t);
}

void Engine::CreateGpuTimers()
{
    if (RenderDevice* d = g_pRenderDevice)
        for (TGpuTimer*& t : m_aGpuTimers)
            if (!t)
                t = d->CreateGpuTimer();
}

void Engine::DestroyGpuTimers()
{
    RenderDevice* d = g_pRenderDevice;
    for (TGpuTimer*& t : m_aGpuTimers)
    {
        if (t && d)
            d->DestroyGpuTimer(t);
        t = nullptr;
    }
}

uint32_t Engine::PaceFrame()
{
    const int32_t nMaxFps = Kesh::Vars::vell_MaxFps.m_nValue;
    const uint32_t uNow = g_FrameClock.pfnNowMs();
    // The deadline is shared: a playing video raises it to the time of the frame it uploaded.
    const int32_t d = int32_t(g_NextFrameTime.load() - uNow);
    const uint32_t uSleep = d > 0 ? uint32_t(std::min(d, nMaxFps ? 1000 : 50)) : 0;
    if (uSleep > 0)
        g_FrameClock.pfnSleepMs(uSleep);
    // The frame ends where its sleep was asked to end (its deadline, unless capped), and the next
    // budget counts from there: counted from before the sleep, every other frame would find its
    // budget spent (a 30 fps cap ran at about 46), and from the wake-up a late wake-up would
    // lengthen every frame.
    g_NextFrameTime.store(uNow + uSleep + uint32_t(nMaxFps > 0 ? 1000 / nMaxFps : 0));
    return uSleep;
}

void Engine::EndFrame()
{
    const uint32_t t = g_FrameClock.pfnPreciseTicks();
    const uint32_t uFrameTime = t - m_aTimes[5];
    if (!m_pRenderFrame)
    {
        BeginGpuTimer(StepGpuTimers(uFrameTime));
        return;
    }
    // A cycle of views shows only its last view; the frame stays until that one ends.
    if (!IsLastView())
        return;
    // The next build reads the last frame's time on a worker while the render thread goes on.
    std::atomic_ref<uint32_t>(m_aTimes[4]).store(uFrameTime, std::memory_order_relaxed);
    const int32_t nTimer = StepGpuTimers(uFrameTime);
    const uint32_t uSlept = PaceFrame();
    if (!m_bHoldPresent)
    {
        m_aTimes[5] = g_FrameClock.pfnPreciseTicks();
        // Each frame's work (10 us units), the sleep pacing asked for (ms) and when it was shown
        // (10 us ticks), for checking the pacing from outside.
        static const bool s_bLogPacing = std::getenv("KESH_LOG_FRAME_PACING") != nullptr;
        if (s_bLogPacing)
            KESH_LOG(g_LogRender, "Frame pacing: frame %d work %u slept %u shown %u\n",
                     m_nFrameCount.load(std::memory_order_relaxed), uFrameTime, uSlept, m_aTimes[5]);
        PresentBackbuffer();
        const int32_t r = g_nRenderParity.load(std::memory_order_relaxed) & 1;
        Publish(Kesh::Vars::vell_GameTimePresented, int32_t(m_aTimes[r]));
        Publish(Kesh::Vars::vell_AnimTimePresented, int32_t(m_aTimes[2 + r]));
        Publish(Kesh::Vars::vell_PreciseTicksPresented, int32_t(g_FrameClock.pfnNowMs()));
    }
    m_nFrameCount.fetch_add(1, std::memory_order_release);
    BeginGpuTimer(nTimer);
    if (m_nHoldFrames >= 1)
    {
        --m_nHoldFrames;
        m_bHoldPresent = 1;
    }
    else
    {
        // A hold-until of 0 is no timed hold (SetHoldFrames and SetScene clear it to 0);
        // otherwise a session at game time 0..999 would never show a frame.
        const int64_t nLeft = int64_t(m_nHoldUntil) - SessionGameTime();
        m_bHoldPresent = (m_nHoldUntil != 0 && nLeft >= 0 && nLeft <= 999 && !SessionPaused()) ? 1 : 0;
    }
    m_pRenderFrame = nullptr;
}

void Engine::Present()
{
    const uint32_t t = g_FrameClock.pfnPreciseTicks();
    m_aTimes[4] = t - m_aTimes[5];
    const int32_t nTimer = StepGpuTimers(m_aTimes[4]);
    m_aTimes[5] = t;
    PaceFrame();
    PresentBackbuffer();
    BeginGpuTimer(nTimer);
    m_nFrameCount.fetch_add(1, std::memory_order_release);
    // The incremental step: what scripts asked for. Effects load when first drawn, not every
    // effect of the cache's index at once.
    if (m_pShaderCache)
        ShaderCache::Step(m_pShaderCache);
}

bool Engine::SetHoldFrames(int32_t n)
{
    m_nHoldUntil = 0;
    m_nHoldFrames = n;
    m_bHoldPresent = n > 0 ? 1 : 0;
    return n > 0;
}

void Engine::HoldFrames(int32_t n)
{
    if (n > 0 && !(m_bHoldPresent && m_nHoldFrames >= n))
    {
        m_nHoldFrames = n;
        m_bHoldPresent = 1;
    }
}

void Engine::HoldForTime(int32_t nMs)
{
    m_nHoldUntil = int32_t(int64_t(SessionGameTime()) + nMs);
    m_bHoldPresent = 1;
}

} // namespace Vell
