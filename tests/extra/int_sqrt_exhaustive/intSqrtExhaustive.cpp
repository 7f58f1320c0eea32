// IntSqrt must equal floor(sqrt(n)) for every 32-bit n: callers rely on it to the unit.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "Tamb/math/mathFixed.h"

namespace {

// Checks every n with floor(sqrt(n)) in [r0, r1): those are exactly the n in [r0^2, r1^2).
uint64_t CountWrong(uint32_t r0, uint32_t r1, uint64_t& firstBad)
{
    uint64_t nWrong = 0;
    for (uint64_t r = r0; r < r1; ++r) {
        const uint64_t lo = r * r;
        const uint64_t hi = std::min<uint64_t>((r + 1) * (r + 1), uint64_t(1) << 32);
        for (uint64_t n = lo; n < hi; ++n) {
            if (Tamb::IntSqrt(uint32_t(n)) != r) {
                if (nWrong == 0)
                    firstBad = n;
                ++nWrong;
            }
        }
    }
    return nWrong;
}

} // namespace

TEST(MathIntSqrtExhaustive, EveryUint32IsFloorOfSqrt)
{
    const unsigned nThreads = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
    // Split the roots so each thread gets about the same count of inputs (proportional to r).
    std::vector<uint32_t> cuts{0};
    for (unsigned i = 1; i < nThreads; ++i)
        cuts.push_back(uint32_t(65536.0 * __builtin_sqrt(double(i) / nThreads)));
    cuts.push_back(65536);

    std::vector<uint64_t> wrong(nThreads, 0), first(nThreads, 0);
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < nThreads; ++i)
        threads.emplace_back([&, i] { wrong[i] = CountWrong(cuts[i], cuts[i + 1], first[i]); });
    for (auto& t : threads)
        t.join();
    for (unsigned i = 0; i < nThreads; ++i)
        EXPECT_EQ(wrong[i], 0u) << "first wrong input " << first[i];
}
