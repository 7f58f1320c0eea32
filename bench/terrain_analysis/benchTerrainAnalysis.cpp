// The analysis of a whole 4097-sample map (16 patches of 1024 cells: height bounds, normal cones
// and hole flags of every node) on 1 CPU worker and on all of them, beside a plain single-threaded
// reference that takes the bounds of every leaf-sized block by visiting each height once.
// The reference is not like work: it is the least any analysis must do (read every height
// once), with no normal cones, hole flags or inner nodes; no library analyses a terrain quadtree
// as the renderer needs it, so there is no like peer. Prints ours over that floor at the end
// (how far the analysis is from one pass over the heights).
#include <benchmark/benchmark.h>

#include "bench/benchBest.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "Kesh/terrain/geTerrain.h"
#include "Tamb/base/tbTask.h"
#include "Vell/effects/reTerrainAnalysis.h"
#include "Vell/effects/reTerrainRender.h"

namespace {

constexpr int32_t nCells = 4096;
constexpr int32_t nSide = nCells + 1;

struct Map
{
    Map() : aHeights(size_t(nSide) * nSide), holes(nSide, nSide, 0)
    {
        for (int32_t y = 0; y < nSide; ++y)
            for (int32_t x = 0; x < nSide; ++x)
                aHeights[size_t(y) * nSide + size_t(x)] =
                    uint16_t(20000 + 8000 * std::sin(float(x) * 0.013f) * std::cos(float(y) * 0.009f));
        for (int32_t i = 0; i < 400; ++i)
            holes.Set((i * 7919) % nCells, (i * 104729) % nCells, 1);
        source.nWidth = source.nRows = nSide;
        source.nMapCells = nCells;
        source.nTypeWidth = nCells;
        source.pHeights = aHeights.data();
        source.pHoles = &holes;
    }
    std::vector<uint16_t> aHeights;
    Kesh::FlagGrid holes;
    Vell::TTerrainSource source;
};

Map& TheMap()
{
    static Map s_Map;
    return s_Map;
}

void Analyse(benchmark::State& state)
{
    const int nWorkers = int(state.range(0));
    Tamb::g_CPUTaskQueue.StartThreads(nWorkers, 256 * 1024);
    for (auto _ : state)
    {
        std::unique_ptr<Vell::TerrainScene> pScene(Vell::BuildTerrainScene(TheMap().source, 0, 64, 0));
        for (Vell::TerrainPatch* p : pScene->aPatches)
            Tamb::WaitForTask(p->m_pMinMax, true), Tamb::WaitForTask(p->m_pHoles, true);
        benchmark::DoNotOptimize(pScene->aPatches[0]->m_aNodes[0].fMaxZ);
    }
    Tamb::g_CPUTaskQueue.StartThreads(0, 0);
    Tamb::g_CPUTaskQueue.JoinRetiredThreads();
}

// Bounds of every 32-cell block, one pass over the heights.
void Reference(benchmark::State& state)
{
    const Map& m = TheMap();
    constexpr int32_t nBlock = 32, nBlocks = nCells / nBlock;
    std::vector<float> aMin(size_t(nBlocks) * nBlocks), aMax(aMin.size());
    for (auto _ : state)
    {
        std::fill(aMin.begin(), aMin.end(), 1e30f);
        std::fill(aMax.begin(), aMax.end(), 0.0f);
        for (int32_t y = 0; y < nCells; ++y)
            for (int32_t x = 0; x < nCells; ++x)
            {
                const float h = float(m.aHeights[size_t(y) * nSide + size_t(x)]) * 0.01f;
                const size_t b = size_t(y / nBlock) * nBlocks + size_t(x / nBlock);
                aMin[b] = std::min(aMin[b], h);
                aMax[b] = std::max(aMax[b], h);
            }
        benchmark::DoNotOptimize(aMax.data());
    }
}

} // namespace

BENCHMARK(Analyse)->Arg(1)->Arg(int64_t(std::max(1u, std::thread::hardware_concurrency())))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Reference)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    const int nRounds = bench::TakeRounds(argc, argv, 3);
    bench::BestReporter reporter;
    bench::RunWithRepetitions(argc, argv, nRounds, reporter);
    const double fRef = reporter.Get("Reference/real_time");
    for (const auto& [sName, t] : reporter.m_Times)
        if (sName.rfind("Analyse/", 0) == 0 && sName.ends_with("/real_time") && fRef > 0)
            std::printf("%s over the one-pass floor (baseline, not a peer): %.2f\n", sName.c_str(), t / fRef);
    return reporter.Status();
}
