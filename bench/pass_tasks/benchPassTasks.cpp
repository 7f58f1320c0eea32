// The pass-grid clean-up (small-area removal, then the super cells) on noise maps of 1024, 2048
// and 4096 cells a side, on 1 and on all CPU workers, beside OpenCV's connected components with
// statistics on the same bitmap; and terrain rays per second beside a plain marcher that steps
// one unit at a time. Prints ours over the peer per case at the end (below 1: faster).
#include <benchmark/benchmark.h>

#include "bench/benchBest.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Kesh/terrain/geIntersect.h"
#include "Kesh/terrain/gePassTasks.h"
#include "Tamb/base/tbTask.h"

namespace {

// 3 in 5 cells passable: many small pockets and one large region.
std::vector<uint8_t> Noise(int32_t n)
{
    std::mt19937 rng{uint32_t(n)};
    std::vector<uint8_t> v(size_t(n) * n);
    for (uint8_t& b : v)
        b = rng() % 5 < 3;
    return v;
}

void ToGrid(const std::vector<uint8_t>& cells, int32_t n, Kesh::PassGrid& g)
{
    g.Resize(n, n, 0);
    uint32_t* w = const_cast<uint32_t*>(g.GetData());
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x)
            w[size_t(y / 32) * n + x] |= uint32_t(cells[size_t(y) * n + x]) << (y & 31);
}

void CleanUp(benchmark::State& state, int nWorkers)
{
    const int32_t n = int32_t(state.range(0));
    const std::vector<uint8_t> cells = Noise(n);
    const int nBefore = Tamb::g_CPUTaskQueue.GetThreadCount();
    Tamb::g_CPUTaskQueue.StartThreads(nWorkers, 256 * 1024);
    Kesh::PassGrid g, s[3];
    for (Kesh::PassGrid& p : s)
        p.Resize((n + 15) / 16, (n + 15) / 16, 0);
    Kesh::PassGrid* ps[3] = {&s[0], &s[1], &s[2]};
    for (auto _ : state)
    {
        state.PauseTiming();
        ToGrid(cells, n, g);
        state.ResumeTiming();
        Kesh::RemoveGridSmallPassAreas(g, Tamb::Box(Tamb::Point(0, 0), Tamb::Point(n, n)), 0);
        Kesh::UpdateGridSuperCells(g, ps, Tamb::Box(Tamb::Point(0, 0), Tamb::Point((n + 15) / 16, (n + 15) / 16)));
        benchmark::ClobberMemory();
    }
    Tamb::g_CPUTaskQueue.StartThreads(nBefore, 256 * 1024);
    state.SetItemsProcessed(state.iterations() * int64_t(n) * n);
}

void OpenCV(benchmark::State& state)
{
    const int32_t n = int32_t(state.range(0));
    std::vector<uint8_t> cells = Noise(n);
    const cv::Mat img(n, n, CV_8U, cells.data());
    cv::Mat labels, stats, centroids;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(cv::connectedComponentsWithStats(img, labels, stats, centroids, 4, CV_32S));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(n) * n);
}

void CleanUpOne(benchmark::State& s) { CleanUp(s, 1); }
void CleanUpAll(benchmark::State& s) { CleanUp(s, int(std::max(1u, std::thread::hardware_concurrency()))); }

// Rays from above the map at shallow angles onto rolling ground.
constexpr int nRays = 4096;

Kesh::Terrain& Ground()
{
    static std::unique_ptr<Kesh::Terrain> s_T;
    if (!s_T)
    {
        s_T = std::make_unique<Kesh::Terrain>();
        s_T->Init(257, 257, 0);
        uint16_t* h = s_T->GetHeightMap();
        for (int32_t j = 0; j < 257; ++j)
            for (int32_t i = 0; i < 257; ++i)
                h[j * 257 + i] = uint16_t(2000 + 800 * std::sin(i * 0.05) * std::cos(j * 0.04));
    }
    return *s_T;
}

std::vector<std::pair<Vec3, Vec3>> Rays()
{
    std::mt19937 rng(5);
    std::vector<std::pair<Vec3, Vec3>> v(nRays);
    for (auto& [o, d] : v)
    {
        o = Vec3{float(2000 + rng() % 20000), float(2000 + rng() % 20000), 5000};
        const float a = float(rng() % 6283) / 1000.0f;
        d = Vec3{3000 * std::cos(a), 3000 * std::sin(a), -1000};
    }
    return v;
}

// One unit along the ray per step until below the ground.
bool PlainRay(const Kesh::Terrain& t, const Vec3& o, const Vec3& d, Vec3& hit)
{
    const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    const Vec3 u{d.x / len, d.y / len, d.z / len};
    const int32_t w = t.GetHMapWidth(), m = (w - 1) * 100;
    for (float s = 0;; s += 1.0f)
    {
        const Vec3 p{o.x + u.x * s, o.y + u.y * s, o.z + u.z * s};
        if (p.x < 0 || p.y < 0 || p.x >= float(m) || p.y >= float(m) || p.z < -1.0f)
            return false;
        if (float(Kesh::InterpolateHeightMap(Tamb::Point(int32_t(p.x), int32_t(p.y)), t.GetHeightMap(), w, w)) >= p.z)
        {
            hit = p;
            return true;
        }
    }
}

void TerrainRays(benchmark::State& state, bool bPlain)
{
    const Kesh::Terrain& t = Ground();
    const auto rays = Rays();
    for (auto _ : state)
    {
        int32_t nHits = 0;
        Vec3 hit{};
        for (const auto& [o, d] : rays)
            nHits += bPlain ? PlainRay(t, o, d, hit) : t.Intersect(o, d, hit, 0);
        benchmark::DoNotOptimize(nHits);
    }
    state.SetItemsProcessed(state.iterations() * nRays);
}

void Rays(benchmark::State& s) { TerrainRays(s, false); }
void RaysPlain(benchmark::State& s) { TerrainRays(s, true); }


} // namespace

int main(int argc, char** argv)
{
    for (int64_t n : {1024, 2048, 4096})
    {
        benchmark::RegisterBenchmark("CleanUpOneWorker", CleanUpOne)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("CleanUpAllWorkers", CleanUpAll)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("OpenCVComponents", OpenCV)->Arg(n)->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("TerrainRays", Rays)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("TerrainRaysPlain", RaysPlain)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    bench::BestReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int n : {1024, 2048, 4096})
        for (const char* sz : {"CleanUpOneWorker", "CleanUpAllWorkers"})
        {
            const std::string a = std::string(sz) + "/" + std::to_string(n), p = "OpenCVComponents/" + std::to_string(n);
            if (reporter.Get(a) > 0 && reporter.Get(p) > 0)
                std::printf("%-18s %d^2: ours / OpenCV %.3f\n", sz, n, reporter.Get(a) / reporter.Get(p));
        }
    if (reporter.Get("TerrainRays") > 0 && reporter.Get("TerrainRaysPlain") > 0)
        std::printf("TerrainRays: ours / plain %.3f\n", reporter.Get("TerrainRays") / reporter.Get("TerrainRaysPlain"));
    return 0;
}
