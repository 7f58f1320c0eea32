// Terrain hot paths beside plain straightforward versions of the same results, at 1025, 2049
// and 4097 samples a side: height sampling at random and at coherent (row-walking) points (each
// side reports the sum of its heights), and the whole-map passability rebuild (before the runs
// both sides rebuild once and the grids they wrote are compared). Prints our time over the plain
// one per size at the end (below 1: faster).
#include <benchmark/benchmark.h>

#include "bench/benchBest.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Kesh/terrain/geTerrain.h"
#include "Kesh/vars/varCatalogue.h"

namespace {

constexpr int nPoints = 1 << 16;

// One terrain at a time holds the map buffers: the last size asked for.
Kesh::Terrain& MapOfSize(int32_t n)
{
    static std::unique_ptr<Kesh::Terrain> s_Terrain;
    static int32_t s_nSide = 0;
    if (s_nSide != n)
    {
        s_Terrain = std::make_unique<Kesh::Terrain>();
        s_Terrain->Init(n, n, 1000);
        std::mt19937 rng(n);
        uint16_t* h = s_Terrain->GetHeightMap();
        for (int32_t j = 0; j < n; ++j)
            for (int32_t i = 0; i < n; ++i)
                h[int64_t(j) * n + i] = uint16_t(3000 + 800 * std::sin(i * 0.01) * std::cos(j * 0.013) + rng() % 40);
        s_Terrain->ResetPassGrids();
        s_nSide = n;
    }
    return *s_Terrain;
}

std::vector<Tamb::Point> Points(int32_t n, bool bCoherent)
{
    std::mt19937 rng(7);
    std::vector<Tamb::Point> v(nPoints);
    const int32_t m = (n - 1) * 100;
    int32_t x = 0, y = int32_t(rng() % uint32_t(m));
    for (Tamb::Point& p : v)
    {
        if (bCoherent)
        {
            x += 13;
            if (x >= m)
                x = 0, y = int32_t(rng() % uint32_t(m));
            p = Tamb::Point(x, y);
        }
        else
            p = Tamb::Point(int32_t(rng() % uint32_t(m)), int32_t(rng() % uint32_t(m)));
    }
    return v;
}

// The plain sampler: every sample read through a clamped accessor, the triangle picked by
// comparing fractions, the weights summed in 64 bits.
int32_t PlainHeight(const uint16_t* h, int32_t w, int32_t hh, const Tamb::Point& p)
{
    auto at = [&](int64_t i, int64_t j) {
        i = std::clamp<int64_t>(i, 0, w - 1);
        j = std::clamp<int64_t>(j, 0, hh - 1);
        return int64_t(h[j * w + i]);
    };
    const int64_t x = std::max(0, p.x), y = std::max(0, p.y);
    int64_t cx = x / 100, cy = y / 100, fx = x - cx * 100, fy = y - cy * 100;
    if (cx > w - 2)
        cx = w - 2, fx = 100;
    if (cy > hh - 2)
        cy = hh - 2, fy = 100;
    int64_t s;
    if (fy < fx)
        s = fy * at(cx + 1, cy + 1) + (fx - fy) * at(cx + 1, cy) + (100 - fx) * at(cx, cy);
    else
        s = (100 - fy) * at(cx, cy) + (fy - fx) * at(cx, cy + 1) + fx * at(cx + 1, cy + 1);
    return int32_t(uint16_t(s / 100));
}

// The plain rebuild: every cell of both pass grids and the road grid written on its own.
void PlainRebuild(Kesh::Terrain& t)
{
    int32_t n25, n100;
    Kesh::Terrain::GetSlopeLimits(n25, n100);
    const int32_t b = t.GetBorder(), W = t.GetHMapWidth(), H = t.GetHMapHeight();
    const uint16_t* h = t.GetHeightMap();
    auto at = [&](int32_t i, int32_t j) { return int32_t(h[int64_t(std::clamp(j, 0, H - 1)) * W + std::clamp(i, 0, W - 1)]); };
    for (int32_t y = 2; y <= t.GetPassHeight() - 3; ++y)
        for (int32_t x = 2; x <= t.GetPassWidth() - 3; ++x)
        {
            const int32_t c = (b + 25) / 100 + x / 2, r = (50 * y + b + 25) / 100;
            const int32_t H0 = at(c, r), dx = at(x & 1 ? c + 1 : c - 1, r) - H0, dy = at(c, y & 1 ? r + 1 : r - 1) - H0;
            const bool bPass = std::abs(dx) <= n100 && std::abs(dy) <= n100;
            t.GetPassGrid(1)->Set(x, y, bPass);
            t.GetPassGrid(2)->Set(x, y, bPass);
            t.GetRoadGrid()->Set(x, y, 0);
        }
}

void Interp(benchmark::State& state, bool bCoherent, bool bPlain)
{
    Kesh::Terrain& t = MapOfSize(int32_t(state.range(0)));
    const std::vector<Tamb::Point> pts = Points(t.GetHMapWidth(), bCoherent);
    const uint16_t* h = t.GetHeightMap();
    const int32_t w = t.GetHMapWidth();
    int64_t sum = 0;
    for (auto _ : state)
    {
        sum = 0;
        if (bPlain)
            for (const Tamb::Point& p : pts)
                sum += PlainHeight(h, w, w, p);
        else
            for (const Tamb::Point& p : pts)
                sum += Kesh::InterpolateHeightMap(p, h, w, w);
        benchmark::DoNotOptimize(sum);
    }
    state.counters["sum"] = double(sum);
    state.SetItemsProcessed(state.iterations() * nPoints);
}

// The three grids a rebuild writes, as one checksum.
uint64_t GridsChecksum(Kesh::Terrain& t)
{
    uint64_t u = 14695981039346656037ull;
    for (Tamb::Grid* g : {static_cast<Tamb::Grid*>(t.GetPassGrid(1)), static_cast<Tamb::Grid*>(t.GetPassGrid(2)),
                          static_cast<Tamb::Grid*>(t.GetRoadGrid())})
        for (int32_t y = 0; y < t.GetPassHeight(); ++y)
            for (int32_t x = 0; x < t.GetPassWidth(); ++x)
                u = (u ^ g->Get(x, y)) * 1099511628211ull;
    return u;
}

void Rebuild(benchmark::State& state, bool bPlain)
{
    Kesh::Terrain& t = MapOfSize(int32_t(state.range(0)));
    Kesh::Vars::const_MaxPassableTerrainSlope.m_nValue = 30;
    const Tamb::Box all(Tamb::Point(0, 0), Tamb::Point(t.GetMapWidth(), t.GetMapHeight()));
    if (!bPlain)
    {
        // Both sides' grids from the same heights, compared once, outside the clock.
        t.ResetPassGrids();
        PlainRebuild(t);
        const uint64_t uPlain = GridsChecksum(t);
        t.ResetPassGrids();
        t.RebuildPassability(all, false);
        state.counters["same_grids"] = GridsChecksum(t) == uPlain;
    }
    for (auto _ : state)
    {
        if (bPlain)
            PlainRebuild(t);
        else
            t.RebuildPassability(all, false);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(t.GetPassWidth()) * t.GetPassHeight());
}

void InterpRandom(benchmark::State& s) { Interp(s, false, false); }
void InterpRandomPlain(benchmark::State& s) { Interp(s, false, true); }
void InterpCoherent(benchmark::State& s) { Interp(s, true, false); }
void InterpCoherentPlain(benchmark::State& s) { Interp(s, true, true); }
void RebuildPassability(benchmark::State& s) { Rebuild(s, false); }
void RebuildPassabilityPlain(benchmark::State& s) { Rebuild(s, true); }

// Sizes in the outer loop so that each map is made once.
void Register()
{
    for (int64_t n : {1025, 2049, 4097})
    {
        for (auto [szName, fn] : {std::pair{"InterpRandom", &InterpRandom}, {"InterpRandomPlain", &InterpRandomPlain},
                                  {"InterpCoherent", &InterpCoherent}, {"InterpCoherentPlain", &InterpCoherentPlain}})
            benchmark::RegisterBenchmark(szName, fn)->Arg(n)->Unit(benchmark::kMicrosecond);
        for (auto [szName, fn] :
             {std::pair{"RebuildPassability", &RebuildPassability}, {"RebuildPassabilityPlain", &RebuildPassabilityPlain}})
            benchmark::RegisterBenchmark(szName, fn)->Arg(n)->Unit(benchmark::kMillisecond)->Iterations(3);
    }
}


} // namespace

int main(int argc, char** argv)
{
    Register();
    benchmark::Initialize(&argc, argv);
    bench::BestReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* sz : {"InterpRandom", "InterpCoherent", "RebuildPassability"})
        for (int n : {1025, 2049, 4097})
        {
            const std::string a = std::string(sz) + "/" + std::to_string(n), p = std::string(sz) + "Plain/" + std::to_string(n);
            if (reporter.Get(a) > 0 && reporter.Get(p) > 0)
                std::printf("%-20s %d^2: ours / plain %.3f\n", sz, n, reporter.Get(a) / reporter.Get(p));
        }
    return reporter.Status();
}
