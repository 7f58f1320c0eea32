/*
 * Compares CounterToTicks with a wider reference calculation over edge-case counters and units,
 * then samples GetPreciseTicks repeatedly to see that the count does not step back.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "Tamb/base/tbTime.h"

using namespace Tamb;

// Ticks are the floor of nanoseconds times the unit (in whole tens) over 10^9, cut to 32 bits,
// whichever way the division is done.
TEST(PreciseTicks, CounterReadingsGiveTheFloorOfTheScaledNanosecondsForEveryUnit)
{
    const uint64_t counters[] = {0,
                                 1,
                                 999999,
                                 1000000,
                                 1999999999,
                                 86400ull * 1000000000ull + 123456789,
                                 (uint64_t(1) << 42) + 999,
                                 uint64_t(1) << 63,
                                 UINT64_MAX};
    const uint32_t units[] = {0, 9, 10, 19, 60, 1000, 1009, 1024, 44100, 1000000, 1000000000u, 4000000000u};
    for (const uint64_t c : counters)
        for (const uint32_t u : units)
        {
            // UINT64_MAX times 4000000000 does not fit in 64 bits, so the reference multiplies in
            // 128. Integer division first drops the unit's last digit: 19 counts as 10, and 9 as
            // 0.
            const unsigned __int128 v = static_cast<unsigned __int128>(c) * (u / 10 * 10);
            const uint32_t uExpected = static_cast<uint32_t>(v / 1000000000u);
            EXPECT_EQ(CounterToTicks(c, u), uExpected) << "counter " << c << " unit " << u;
        }
    EXPECT_EQ(CounterToTicks(1999999999, 1000), 1999u);
    EXPECT_EQ(CounterToTicks(1999999999, 1000000), 1999999u);
    EXPECT_EQ(CounterToTicks(5, 5), 0u);
}

TEST(PreciseTicks, TheClockInMillisecondsNeverRunsBackwards)
{
    uint32_t uLast = GetPreciseTicks(1000);
    for (int i = 0; i < 1000; ++i)
    {
        const uint32_t u = GetPreciseTicks(1000);
        // The unsigned difference read as signed survives a wrap of the 32-bit count: 0 after
        // 0xFFFFFFFF gives 1, where comparing the values directly would fail.
        EXPECT_GE(int32_t(u - uLast), 0);
        uLast = u;
    }
}
