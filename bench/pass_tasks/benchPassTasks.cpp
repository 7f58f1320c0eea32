// The pass-grid clean-up on noise maps of 1024, 2048 and 4096 cells a side, on 1 and on all CPU
// workers: the small-area removal (enclosed passable pockets become impassable) beside OpenCV
// doing the same job on the same bitmap (connected components with statistics, then the cells
// of the small components cleared), each side counting the passable cells left; then the
// super-cell rebuild on its own, which has no peer (no library builds those grids), so it is
// given as time only. Terrain rays per second beside a plain marcher that steps one unit at a
// time, each side counting its hits. Prints ours over the peer per case at the end (below 1:
// faster).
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

int64_t PassableCells(Kesh::PassGrid& g, int32_t n)
{
    int64_t c = 0;
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x)
            c += g.Get(x, y) != 0;
    return c;
}

// bSuper: the super-cell rebuild is timed (after an untimed small-area pass); else the
// small-area removal.
void CleanUp(benchmark::State& state, int nWorkers, bool bSuper)
{
    const int32_t n = int32_t(state.range(0));
    const std::vector<uint8_t> cells = Noise(n);
    const int nBefore = Tamb::g_CPUTaskQueue.GetThreadCount();
    Tamb::g_CPUTaskQueue.StartThreads(nWorkers, 256 * 1024);
    Kesh::PassGrid g, s[3];
    for (Kesh::PassGrid& p : s)
        p.Resize((n + 15) / 16, (n + 15) / 16, 0);
    Kesh::PassGrid* ps[3] = {&s[0], &s[1], &s[2]};
    const Tamb::Box all(Tamb::Point(0, 0), Tamb::Point(n, n));
    for (auto _ : state)
    {
        state.PauseTiming();
        ToGrid(cells, n, g);
        if (bSuper)
            Kesh::RemoveGridSmallPassAreas(g, all, 0);
        state.ResumeTiming();
        if (bSuper)
            Kesh::UpdateGridSuperCells(g, ps, Tamb::Box(Tamb::Point(0, 0), Tamb::Point((n + 15) / 16, (n + 15) / 16)));
        else
            Kesh::RemoveGridSmallPassAreas(g, all, 0);
        benchmark::ClobberMemory();
    }
    Tamb::g_CPUTaskQueue.StartThreads(nBefore, 256 * 1024);
    if (!bSuper)
        state.counters["passable"] = double(PassableCells(g, n));
    state.SetItemsProcessed(state.iterations() * int64_t(n) * n);
}

// The same removal: 4-connected passable components of at most nSmallAreaMaxCells cells whose
// bounding box is at most nSmallAreaMaxSide cells wide and high and does not touch the map's
// edge become impassable.
void OpenCV(benchmark::State& state)
{
    const int32_t n = int32_t(state.range(0));
    const std::vector<uint8_t> cells = Noise(n);
    std::vector<uint8_t> work;
    cv::Mat labels, stats, centroids;
    std::vector<uint8_t> small;
    for (auto _ : state)
    {
        state.PauseTiming();
        work = cells;
        state.ResumeTiming();
        cv::Mat img(n, n, CV_8U, work.data());
        const int nLabels = cv::connectedComponentsWithStats(img, labels, stats, centroids, 4, CV_32S);
        small.assign(size_t(nLabels), 0);
        for (int k = 1; k < nLabels; ++k)
        {
            const int32_t x = stats.at<int32_t>(k, cv::CC_STAT_LEFT), y = stats.at<int32_t>(k, cv::CC_STAT_TOP);
            const int32_t w = stats.at<int32_t>(k, cv::CC_STAT_WIDTH), h = stats.at<int32_t>(k, cv::CC_STAT_HEIGHT);
            small[size_t(k)] = stats.at<int32_t>(k, cv::CC_STAT_AREA) <= Kesh::nSmallAreaMaxCells &&
                               w <= Kesh::nSmallAreaMaxSide && h <= Kesh::nSmallAreaMaxSide && x > 0 && y > 0 &&
                               x + w < n && y + h < n;
        }
        for (int32_t y = 0; y < n; ++y)
        {
            const int32_t* pLabel = labels.ptr<int32_t>(y);
            uint8_t* pCell = work.data() + size_t(y) * size_t(n);
            for (int32_t x = 0; x < n; ++x)
                if (small[size_t(pLabel[x])])
                    pCell[x] = 0;
        }
        benchmark::ClobberMemory();
    }
    int64_t nPassable = 0;
    for (uint8_t b : work)
        nPassable += b != 0;
    state.counters["passable"] = double(nPassable);
    state.SetItemsProcessed(state.iterations() * int64_t(n) * n);
}

int AllWorkers()
{
    return int(std::max(1u, std::thread::hardware_concurrency()));
}
void CleanUpOne(benchmark::State& s) { CleanUp(s, 1, false); }
void CleanUpAll(benchmark::State& s) { CleanUp(s, AllWorkers(), false); }
void SuperOne(benchmark::State& s) { CleanUp(s, 1, true); }
void SuperAll(benchmark::State& s) { CleanUp(s, AllWorkers(), true); }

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
    int32_t nHits = 0;
    for (auto _ : state)
    {
        nHits = 0;
        Vec3 hit{};
        for (const auto& [o, d] : rays)
            nHits += bPlain ? PlainRay(t, o, d, hit) : t.Intersect(o, d, hit, 0);
        benchmark::DoNotOptimize(nHits);
    }
    state.counters["hits"] = nHits;
    state.SetItemsProcessed(state.iterations() * nRays);
}

void Rays(benchmark::State& s) { TerrainRays(s, false); }
void RaysPlain(benchmark::State& s) { TerrainRays(s, true); }


} // namespace

int main(int argc, char** argv)
{
    for (int64_t n : {1024, 2048, 4096})
    {
        benchmark::RegisterBenchmark("SmallAreasOneWorker", CleanUpOne)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("SmallAreasAllWorkers", CleanUpAll)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("OpenCVSmallAreas", OpenCV)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("SuperCellsOneWorker", SuperOne)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("SuperCellsAllWorkers", SuperAll)->Arg(n)->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("TerrainRays", Rays)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("TerrainRaysPlain", RaysPlain)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    bench::BestReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int n : {1024, 2048, 4096})
        for (const char* sz : {"SmallAreasOneWorker", "SmallAreasAllWorkers"})
        {
            const std::string a = std::string(sz) + "/" + std::to_string(n), p = "OpenCVSmallAreas/" + std::to_string(n);
            if (reporter.Get(a) > 0 && reporter.Get(p) > 0)
                std::printf("%-18s %d^2: ours / OpenCV %.3f\n", sz, n, reporter.Get(a) / reporter.Get(p));
        }
    if (reporter.Get("TerrainRays") > 0 && reporter.Get("TerrainRaysPlain") > 0)
        std::printf("TerrainRays: ours / plain %.3f (baseline, not a peer)\n", reporter.Get("TerrainRays") / reporter.Get("TerrainRaysPlain"));
    return reporter.Status();
}
