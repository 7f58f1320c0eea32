// IntSqrt must equal floor(sqrt(n)) for every 32-bit n: callers rely on it to the unit.
// The default run checks every input where a fault of this function can show: every n below
// 2^20, every n around each perfect square, both ends of every start-table cell in every
// range, the saturating top, and a strided sweep over the rest. KESH_SQRT_EVERY_INPUT=1 runs
// all 2^32 inputs as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Tamb/math/mathFixed.h"

namespace {

uint64_t FloorSqrt(uint64_t n)
{
    uint64_t r = uint64_t(__builtin_sqrt(double(n)));
    while (r * r > n)
        --r;
    while ((r + 1) * (r + 1) <= n)
        ++r;
    return r;
}

// Counts the inputs whose root differs from the reference.
struct Checker
{
    uint64_t nWrong = 0, firstBad = 0, nChecked = 0;
    void Check(uint64_t n)
    {
        if (n > 0xFFFFFFFFu)
            return;
        ++nChecked;
        if (Tamb::IntSqrt(uint32_t(n)) != FloorSqrt(n)) {
            if (nWrong == 0)
                firstBad = n;
            ++nWrong;
        }
    }
    void Range(uint64_t lo, uint64_t hi, uint64_t stride = 1)
    {
        for (uint64_t n = lo; n <= hi && n <= 0xFFFFFFFFu; n += stride)
            Check(n);
    }
};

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

TEST(MathIntSqrtExhaustive, EveryBoundaryAndAStridedSweep)
{
    Checker c;
    // The table-only and single-step ranges, whole.
    c.Range(0, (1u << 20) - 1);
    // Around every perfect square: where the result steps and an estimate one off shows.
    for (uint64_t r = 2; r <= 65536; ++r)
        c.Range(r * r - 2, r * r + 2);
    // Both ends of every start-table cell, for every shift the function uses.
    for (unsigned s = 2; s <= 24; s += 2)
        for (uint64_t j = 0; j < 256; ++j) {
            c.Range((j << s) - (j ? 2 : 0), (j << s) + 2);
            c.Range((j << s) + (uint64_t(1) << s) - 3, (j << s) + (uint64_t(1) << s) + 1);
        }
    // The saturating top and the last full root below it.
    c.Range(uint64_t(65534) * 65534 - 1, 0xFFFFFFFFu);
    // Everything else at a prime stride, so every position within the cells is met.
    c.Range(1u << 20, 0xFFFFFFFFu, 257);
    EXPECT_GT(c.nChecked, uint64_t(16) << 20);
    EXPECT_EQ(c.nWrong, 0u) << "first wrong input " << c.firstBad;
}

TEST(MathIntSqrtExhaustive, EveryUint32IsFloorOfSqrt)
{
    const char* szEvery = std::getenv("KESH_SQRT_EVERY_INPUT");
    if (!szEvery || std::string(szEvery) != "1")
        GTEST_SKIP() << "all 2^32 inputs only with KESH_SQRT_EVERY_INPUT=1";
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
