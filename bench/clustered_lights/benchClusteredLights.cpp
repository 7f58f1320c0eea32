// The clustered-light build of a frame with 1024 cluster and 16384 distant lights: the engine
// (classification, boxes, sort, 24 slice tasks and the packing task on 8 "CPU Task" workers,
// the caller waiting) beside two peers that only do the cell tests of the same boxes: one
// thread over all cells, and oneTBB's parallel_for over the 24 slices on 8 threads. This is not
// like work, and the table says so: no library builds clustered light lists, and the engine's
// build cannot be timed in parts (its slice tasks also cull by planes and write the lights'
// shader records), so the peers do the part of the build that grows with lights times cells
// and the ratios show what the rest of the build costs over it. Best of --rounds=N rounds
// (default 5) each.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "Kesh/session/sesCameras.h"
#include "Tamb/base/tbTask.h"
#include "Tamb/math/mathFloat.h"
#include "Vell/effects/reClusteredLights.h"
#include "Vell/scene/reLightRenderObj.h"
#include "bench/benchBest.h"

using namespace Vell;
using namespace Vell::Clustered;

namespace {

constexpr int kThreads = 8;

struct Scene
{
    Camera camera;
    std::vector<std::unique_ptr<LightRenderObj>> objects;
    std::vector<LightEntry> lights;
    // The cluster lights with the boxes the engine gave them, for the peers.
    std::vector<LightEntry> boxed;

    Scene()
    {
        camera.m_fFovX = 2.0f * std::atan(1.0f);
        camera.m_fFovY = 2.0f * std::atan(0.625f);
        camera.m_fNearZ = 1.0f;
        MatrixIdentity(&camera.m_mView);
        uint32_t seed = 12345;
        auto rnd = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return float(seed >> 8) / float(1 << 24);
        };
        auto add = [&](float z, float r) {
            objects.push_back(std::make_unique<LightRenderObj>(nullptr));
            LightRenderObj& o = *objects.back();
            o.m_fInvRange = 1.0f / r;
            o.m_fStart = rnd() < 0.3f ? 0.02f : 0.0f;
            LightEntry e;
            e.pRenderObj = &o;
            e.vViewPos[0] = (rnd() * 2.0f - 1.0f) * z;
            e.vViewPos[1] = (rnd() * 2.0f - 1.0f) * z * 0.625f;
            e.vViewPos[2] = z;
            e.fRange = r;
            lights.push_back(e);
        };
        for (int i = 0; i < nMaxClusterLights; ++i)
            add(80.0f + rnd() * 200.0f, 4.0f + rnd() * 10.0f);
        for (int i = 0; i < nMaxDistantLights; ++i)
            add(100.0f + rnd() * 300.0f, 0.1f + rnd() * 0.3f);
        CreateResources();
        BuildLightLists(lights.data(), int32_t(lights.size()), camera);
        WaitForLightData();
        boxed.assign(g_LightData.m_aCluster, g_LightData.m_aCluster + g_LightData.m_nCluster);
    }
};

Scene& GetScene()
{
    static Scene s;
    return s;
}

// The cell tests of one slice: counts and entries, as a slice task records them.
int32_t SliceCells(const std::vector<LightEntry>& lights, int32_t s, uint32_t* pCounts, int32_t* pEntries)
{
    int32_t n = 0;
    for (int32_t r = 0; r < nTileRows; ++r)
        for (int32_t c = 0; c < nTileColumns; ++c)
        {
            uint32_t& counts = pCounts[r * nTileColumns + c];
            counts = 0;
            for (int32_t k = 0; k < int32_t(lights.size()) && n < nMaxSliceEntries; ++k)
            {
                const Tamb::Box& b = lights[k].box;
                if (s < b.min.z || s > b.max.z || c < b.min.x || c > b.max.x || r < b.min.y || r > b.max.y)
                    continue;
                counts += 1;
                pEntries[n++] = k;
            }
        }
    return n;
}

std::vector<uint32_t> g_aCounts(nCells);
std::vector<int32_t> g_aEntries(size_t(nSlices) * nMaxSliceEntries);

void BM_Engine(benchmark::State& state)
{
    Scene& sc = GetScene();
    if (Tamb::g_CPUTaskQueue.GetThreadCount() != kThreads)
        Tamb::g_CPUTaskQueue.StartThreads(kThreads, 1 << 20);
    for (auto _ : state)
    {
        BuildLightLists(sc.lights.data(), int32_t(sc.lights.size()), sc.camera);
        WaitForLightData();
        benchmark::DoNotOptimize(g_LightData.m_nIndices);
    }
    state.counters["indices"] = double(g_LightData.m_nIndices);
}

void BM_BruteForce(benchmark::State& state)
{
    Scene& sc = GetScene();
    for (auto _ : state)
    {
        int32_t n = 0;
        for (int32_t s = 0; s < nSlices; ++s)
            n += SliceCells(sc.boxed, s, &g_aCounts[size_t(s) * nSliceCells], &g_aEntries[size_t(s) * nMaxSliceEntries]);
        benchmark::DoNotOptimize(n);
    }
}

void BM_TBB(benchmark::State& state)
{
    Scene& sc = GetScene();
    static tbb::global_control limit(tbb::global_control::max_allowed_parallelism, kThreads);
    for (auto _ : state)
    {
        tbb::parallel_for(0, nSlices, [&](int32_t s) {
            SliceCells(sc.boxed, s, &g_aCounts[size_t(s) * nSliceCells], &g_aEntries[size_t(s) * nMaxSliceEntries]);
        });
        benchmark::ClobberMemory();
    }
}

} // namespace

int main(int argc, char** argv)
{
    const int nRounds = bench::TakeRounds(argc, argv, 5);
    for (int r = 0; r < nRounds; ++r)
        for (auto [szName, pfn] : {std::pair{"BM_Engine", &BM_Engine}, std::pair{"BM_BruteForce", &BM_BruteForce},
                                   std::pair{"BM_TBB", &BM_TBB}})
            benchmark::RegisterBenchmark(szName, pfn)->Unit(benchmark::kMicrosecond)->UseRealTime();
    bench::BestReporter reporter;
    bench::RunWithRepetitions(argc, argv, 1, reporter);
    const double e = reporter.Get("BM_Engine/real_time"), b = reporter.Get("BM_BruteForce/real_time"),
                 t = reporter.Get("BM_TBB/real_time");
    std::printf("\n1024 cluster + 16384 distant lights, %d threads (best of %d rounds, microseconds; the peers do "
                "only the cell tests: not like work)\n",
                kThreads, nRounds);
    if (e > 0 && b > 0 && t > 0)
    {
        std::printf("%-34s %10.1f\n", "engine, whole build", e);
        std::printf("%-34s %10.1f   engine/brute %.2f (baseline, not a peer)\n", "brute force, cell tests, 1 thread", b, e / b);
        std::printf("%-34s %10.1f   engine/TBB   %.2f (baseline, not a peer)\n", "oneTBB parallel_for, cell tests", t, e / t);
    }
    else
    {
        std::printf("a case did not run: no ratio\n");
        reporter.Fail();
    }
    Tamb::g_CPUTaskQueue.StartThreads(0, 0);
    Tamb::g_CPUTaskQueue.JoinRetiredThreads();
    ReleaseResources();
    return reporter.Status();
}
