// Each pair runs over the same inputs; the engine kernels must stay in the same class as the
// C library (they are called per object per frame), and their results must be exact, which
// the float versions do not promise across platforms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "Tamb/math/mathFixed.h"
#include "bench/benchBest.h"
#include "Tamb/math/mathRandom.h"

namespace {

// Times integer square root, sine and arctangent kernels against sqrtf, sinf and atan2f, and three
// ways of drawing a random number. Fixed seeds give both sides of a pair the same 4096 inputs,
// built before the timed loop starts. The registered function names double as the keys by which
// main looks up the best times and prints engine / library ratios. The random generators are timed
// but get no ratio.
constexpr size_t kInputs = 4096;

std::vector<uint32_t> SqrtInputs()
{
    std::mt19937 rng(1);
    std::vector<uint32_t> v(kInputs);
    // The shift is 0 to 31, so values run from 32 significant bits down to one: a shift of 31
    // leaves 0 or 1.
    for (auto& x : v)
        x = rng() >> (rng() % 32); // spread over every range of the start table
    return v;
}

std::vector<int32_t> Angles()
{
    std::mt19937 rng(2);
    std::vector<int32_t> v(kInputs);
    // The range is -21600 to 21599. The cast comes before the subtraction, as unsigned arithmetic
    // would wrap instead of going negative.
    for (auto& x : v)
        x = int32_t(rng() % 43200) - 21600;
    return v;
}

std::vector<std::pair<int32_t, int32_t>> Vectors()
{
    std::mt19937 rng(3);
    std::vector<std::pair<int32_t, int32_t>> v(kInputs);
    // Both parts lie in -100000 to 100000 inclusive; the readers unpack the first as y and the
    // second as x.
    for (auto& p : v)
        p = {int32_t(rng() % 200001) - 100000, int32_t(rng() % 200001) - 100000};
    return v;
}

void BM_IntSqrt(benchmark::State& st)
{
    const auto in = SqrtInputs();
    for (auto _ : st)
        for (uint32_t x : in)
            benchmark::DoNotOptimize(Tamb::IntSqrt(x));
    st.SetItemsProcessed(int64_t(st.iterations()) * kInputs);
}

// The cast back to uint32_t truncates, to give a whole root as the integer kernel does. Above 2^24
// the float conversion may round: 4294967295 becomes 4294967296, whose root is 65536, not 65535.
void BM_sqrtf(benchmark::State& st)
{
    const auto in = SqrtInputs();
    for (auto _ : st)
        for (uint32_t x : in)
            benchmark::DoNotOptimize(uint32_t(sqrtf(float(x))));
    st.SetItemsProcessed(int64_t(st.iterations()) * kInputs);
}

void BM_FixedSin(benchmark::State& st)
{
    const auto in = Angles();
    for (auto _ : st)
        for (int32_t a : in)
            benchmark::DoNotOptimize(Tamb::Sin(a));
    st.SetItemsProcessed(int64_t(st.iterations()) * kInputs);
}

void BM_sinf(benchmark::State& st)
{
    const auto in = Angles();
    // Scales the integer angles to radians with 21600 units to a turn: 5400 * k is a quarter turn,
    // about 1.5708.
    const float k = 3.14159265f / 10800.0f;
    for (auto _ : st)
        for (int32_t a : in)
            benchmark::DoNotOptimize(sinf(float(a) * k));
    st.SetItemsProcessed(int64_t(st.iterations()) * kInputs);
}

void BM_FixedAtan2(benchmark::State& st)
{
    const auto in = Vectors();
    for (auto _ : st)
        for (const auto& [y, x] : in)
            benchmark::DoNotOptimize(Tamb::Atan2(y, x));
    st.SetItemsProcessed(int64_t(st.iterations()) * kInputs);
}

void BM_atan2f(benchmark::State& st)
{
    const auto in = Vectors();
    for (auto _ : st)
        for (const auto& [y, x] : in)
            benchmark::DoNotOptimize(atan2f(float(y), float(x)));
    st.SetItemsProcessed(int64_t(st.iterations()) * kInputs);
}

// Calls the free function on the generator's own state, so no virtual dispatch is timed; g must
// outlive the reference s.
void BM_MersenneNext(benchmark::State& st)
{
    Tamb::RandomGenMercenneTwister g(12345);
    MersenneState& s = g.GetState();
    for (auto _ : st)
        benchmark::DoNotOptimize(MersenneNext(&s));
    st.SetItemsProcessed(int64_t(st.iterations()));
}

void BM_GeneratorNextVirtual(benchmark::State& st)
{
    Tamb::RandomGenMercenneTwister g(12345);
    Tamb::IRandomGenerator* p = &g;
    // Makes the pointer opaque to the optimizer, which could otherwise see that p points to g and
    // replace the virtual call with a direct one.
    benchmark::DoNotOptimize(p);
    for (auto _ : st)
        benchmark::DoNotOptimize(p->Next());
    st.SetItemsProcessed(int64_t(st.iterations()));
}

void BM_std_mt19937(benchmark::State& st)
{
    std::mt19937 rng(12345);
    for (auto _ : st)
        benchmark::DoNotOptimize(rng());
    st.SetItemsProcessed(int64_t(st.iterations()));
}

} // namespace

BENCHMARK(BM_IntSqrt);
BENCHMARK(BM_sqrtf);
BENCHMARK(BM_FixedSin);
BENCHMARK(BM_sinf);
BENCHMARK(BM_FixedAtan2);
BENCHMARK(BM_atan2f);
BENCHMARK(BM_MersenneNext);
BENCHMARK(BM_GeneratorNextVirtual);
BENCHMARK(BM_std_mt19937);

int main(int argc, char** argv)
{
    bench::BestReporter reporter;
    bench::RunWithRepetitions(argc, argv, 3, reporter);
    std::printf("\nengine kernel / C library, best of the repetitions (below 1: the engine is faster):\n");
    const char* const aPairs[][2] = {{"BM_IntSqrt", "BM_sqrtf"}, {"BM_FixedSin", "BM_sinf"}, {"BM_FixedAtan2", "BM_atan2f"}};
    // A pair is printed only when both times are positive, which also keeps the division valid
    // when a filter leaves one out. Adding 3 to a name skips its "BM_" prefix.
    for (const auto& p : aPairs)
        if (reporter.Get(p[0]) > 0 && reporter.Get(p[1]) > 0)
            std::printf("  %-14s / %-10s %6.2f\n", p[0] + 3, p[1] + 3, reporter.Get(p[0]) / reporter.Get(p[1]));
    return reporter.Status();
}
