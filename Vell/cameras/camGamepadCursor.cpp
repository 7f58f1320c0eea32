/*
 * Holds the point in three atomics, each coordinate stored and loaded on its own, so threads can
 * set and read it without a lock.
 */
#include "Vell/cameras/camGamepadCursor.h"

#include <atomic>

namespace Vell::UIL {

namespace {

// The invalid z marks the point as not yet set.
std::atomic<int32_t> s_anGamepad[3] = {0, 0, Tamb::nInvalidZ};

} // namespace

void SetGamepadTerrainCursor(const Tamb::Point& p)
{
    s_anGamepad[0].store(p.x, std::memory_order_relaxed);
    s_anGamepad[1].store(p.y, std::memory_order_relaxed);
    s_anGamepad[2].store(p.z, std::memory_order_relaxed);
}

Tamb::Point GetGamepadTerrainCursor()
{
    return Tamb::Point(s_anGamepad[0].load(std::memory_order_relaxed), s_anGamepad[1].load(std::memory_order_relaxed),
                       s_anGamepad[2].load(std::memory_order_relaxed));
}

} // namespace Vell::UIL
