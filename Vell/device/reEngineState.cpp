/*
 * Holds the process-wide parities and the id of the render thread, which IsRenderThread compares
 * with the caller's id. MarkRenderThread has to run on the thread that is to be recorded.
 */
#include "Vell/device/reEngineState.h"

#include "Tamb/base/tbThread.h"

namespace Vell {

std::atomic<int32_t> g_nBuildParity{0};
std::atomic<int32_t> g_nRenderParity{0};

namespace {

// 0 stands for no thread, which is why IsRenderThread tests for it before comparing. Relaxed order
// is enough for the id alone, but storing it publishes no other data to other threads.
std::atomic<uint32_t> s_uRenderThread{0};

} // namespace

void MarkRenderThread()
{
    s_uRenderThread.store(Tamb::GetCurrentThreadId(), std::memory_order_relaxed);
}

void ClearRenderThread()
{
    s_uRenderThread.store(0, std::memory_order_relaxed);
}

int32_t EngineState::GetVideoModeStatus() const
{
    // The field is a plain int32_t, so the atomic read goes through atomic_ref. While such
    // references exist, other threads must reach the field through atomic_ref too.
    return std::atomic_ref<const int32_t>(m_nVideoModeChangeRequest).load();
}

bool IsRenderThread()
{
    const uint32_t uId = s_uRenderThread.load(std::memory_order_relaxed);
    return uId != 0 && uId == Tamb::GetCurrentThreadId();
}

} // namespace Vell
