#include "base/tbTime.h"

#include "platform/time/plClock.h"

#include <atomic>

namespace Tamb {

namespace {
std::atomic<uint64_t> s_uStartTick{Plat::GetTickCount64()};
}

uint32_t CounterToTicks(uint64_t uCounter, uint32_t uUnitsPerSecond)
{
    // The unit counts in whole tens (19 counts as 10, below 10 gives 0).
    const uint32_t uUnits = uUnitsPerSecond / 10 * 10;
    // A unit that divides the frequency (milliseconds, microseconds) is one 64-bit division,
    // the same floor as the product's: the socket pump reads this clock for its completions.
    if (uUnits != 0 && Plat::uCounterFrequency % uUnits == 0)
        return static_cast<uint32_t>(uCounter / (Plat::uCounterFrequency / uUnits));
    // 128-bit product: nanoseconds times units would overflow 64 bits after a few seconds.
    const unsigned __int128 v = static_cast<unsigned __int128>(uCounter) * uUnits;
    return static_cast<uint32_t>(v / Plat::uCounterFrequency);
}

uint32_t GetPreciseTicks(uint32_t uUnitsPerSecond)
{
    return CounterToTicks(Plat::QueryCounter(), uUnitsPerSecond);
}

uint64_t GetTickCount64()
{
    return Plat::GetTickCount64();
}

uint32_t GetCounterFrequency10()
{
    return static_cast<uint32_t>(Plat::uCounterFrequency / 10);
}

void InitTimers()
{
    s_uStartTick.store(Plat::GetTickCount64(), std::memory_order_relaxed);
}

uint64_t GetStartTick()
{
    return s_uStartTick.load(std::memory_order_relaxed);
}

uint64_t GetMsSinceStart()
{
    return Plat::GetTickCount64() - GetStartTick();
}

uint32_t GetTicksSinceStart()
{
    return static_cast<uint32_t>(GetMsSinceStart());
}

} // namespace Tamb
