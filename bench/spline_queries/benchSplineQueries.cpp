// The spline queries on 256 random cubic splines in map coordinates: 2D length, closest point,
// distance to a segment and to another spline, curvature. No peer and so no ratio: no library
// on this machine answers these queries on the engine's splines (integer control points, the
// engine's own stopping rules), so the cases time the engine alone, to be compared between
// builds.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "Tamb/math/mathSplineDist.h"
#include "Tamb/math/mathSplineTools.h"

namespace {

using Tamb::Point;

std::vector<BS3Spline> Splines(size_t n)
{
    std::mt19937 rng(1);
    std::uniform_int_distribution<int32_t> c(-15000, 15000);
    std::vector<BS3Spline> v(n);
    for (auto& s : v)
        for (auto& p : s.p)
            p = Point(c(rng), c(rng));
    return v;
}

void BM_Length2D(benchmark::State& state)
{
    const auto v = Splines(256);
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(BS3GetSplineLength2D(v[i++ & 255]));
}
BENCHMARK(BM_Length2D);

void BM_ClosestPoint(benchmark::State& state)
{
    const auto v = Splines(256);
    size_t i = 0;
    for (auto _ : state) {
        const BS3Spline& s = v[i++ & 255];
        benchmark::DoNotOptimize(BS3GetSplineClosestPoint2D(BS3_GetCoefficients(s), s.p[1], 0, 0.0f, 1.0f));
    }
}
BENCHMARK(BM_ClosestPoint);

void BM_SegmentDist(benchmark::State& state)
{
    const auto v = Splines(256);
    size_t i = 0;
    for (auto _ : state) {
        const BS3Spline& s = v[i++ & 255];
        const BS3Segment seg{s.p[1], Point(s.p[2].x - s.p[1].x, s.p[2].y - s.p[1].y)};
        benchmark::DoNotOptimize(BS3GetSplineToLineDist2D(BS3_GetCoefficients(s), seg, 0, 0.0f, 1.0f));
    }
}
BENCHMARK(BM_SegmentDist);

void BM_SplineDist(benchmark::State& state)
{
    const auto v = Splines(256);
    size_t i = 0;
    for (auto _ : state) {
        const BS3Coefficients a = BS3_GetCoefficients(v[i & 255]), b = BS3_GetCoefficients(v[(i + 1) & 255]);
        ++i;
        benchmark::DoNotOptimize(BS3GetSplineToSplineDist2D(a, b, 0, 0.0f, 1.0f, 0.0f, 1.0f));
    }
}
BENCHMARK(BM_SplineDist);

void BM_Curvature(benchmark::State& state)
{
    const auto v = Splines(256);
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(BS3GetSplineCurvature2D(v[i++ & 255], 500));
}
BENCHMARK(BM_Curvature);

} // namespace

BENCHMARK_MAIN();
