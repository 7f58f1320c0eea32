/*
 * Reads CLOCK_MONOTONIC as one nanosecond count and divides it for the millisecond tick, so both
 * share an origin.
 */
#include "platform/time/plClock.h"

#include <time.h>

namespace Plat {

uint64_t QueryCounter()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * uCounterFrequency + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t GetTickCount64()
{
    return QueryCounter() / 1000000ull;
}

} // namespace Plat
