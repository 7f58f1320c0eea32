/*
 * Keeps the mode and the pending request in two atomics, so threads share them without a lock; a
 * newer request replaces one not yet taken.
 */
#include "Vell/effects/reTerrainMode.h"

#include <atomic>

namespace Vell {

namespace {

std::atomic<int32_t> s_nMode{0};
std::atomic<int32_t> s_nRequest{-1};

} // namespace

int32_t GetTerrainRenderMode()
{
    return s_nMode.load(std::memory_order_acquire);
}

int32_t GetRequestedTerrainRenderMode()
{
    return s_nRequest.load(std::memory_order_acquire);
}

void RequestTerrainRenderMode(int32_t nMode)
{
    s_nRequest.store(nMode, std::memory_order_release);
}

void TakeTerrainRenderModeRequest()
{
    // Reading and clearing in one step keeps a request stored meanwhile from being wiped.
    const int32_t n = s_nRequest.exchange(-1, std::memory_order_acq_rel);
    if (n != -1)
        s_nMode.store(n, std::memory_order_release);
}

} // namespace Vell
