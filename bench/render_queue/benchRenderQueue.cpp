// The render queue: 100,000 operations added from eight threads, then every bucket sorted and its
// instancing runs marked, beside the same entries gathered from eight threads and sorted with
// Boost's pdqsort on the same keys; and 1,000,000 object references de-duplicated as the scene
// collection does beside Boost's spreadsort and std::unique.
//
// Ratios are printed after the run (queue time / peer time; below 1 means the queue is faster).
#include <benchmark/benchmark.h>

#include <boost/sort/pdqsort/pdqsort.hpp>
#include <boost/sort/spreadsort/integer_sort.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "../benchBest.h"
#include "Kesh/vars/varCatalogue.h"
#include "Vell/core/reEngine.h"
#include "Vell/scene/reRenderQueue.h"
#include "Vell/scene/reSceneCollector.h"
#include "renderFakes.h"

using namespace Vell;
using namespace render_fakes;

namespace {

// Shared evenly, this gives each of the eight threads 12,500 entries.
constexpr int nEntries = 100000;
constexpr int nThreads = 8;
constexpr int nRefs = 1000000;

// Operations of 64 materials and 32 meshes at random distances; runs form where neighbours in
// distance order share a material and mesh.
struct Scene
{
    // Built from a fixed seed, so both sides and repeated runs see the same materials, meshes and
    // distances.
    Scene()
    {
        // Forward drawing: the operations take their forward effects.
        Kesh::Vars::vell_RenderDeferred.m_nValue = 0;
        std::mt19937 rng(7);
        for (int i = 0; i < 64; ++i)
        {
            auto& m = aMaterials.emplace_back(std::make_unique<FakeMaterial>());
            // Sort ids run from 1 to 64, one per material, and the peer reads the same ids through
            // GetSortId.
            m->uSortId = uint32_t(i + 1);
            // Each material gets its own plain and instanced effect for each index, so operations
            // of different materials never share an effect object.
            for (int k = 0; k < nEffectIndexes; ++k)
            {
                m->apEffects[k] = aEffects.emplace_back(NewEffect(100 + i * nEffectIndexes + k)).get();
                m->apInstanced[k] = aEffects.emplace_back(NewEffect(1000 + i * nEffectIndexes + k)).get();
            }
        }
        aDistances.resize(nEntries);
        std::uniform_real_distribution<float> dist(1.0f, 800.0f);
        for (int i = 0; i < nEntries; ++i)
        {
            FakeOp& op = aOps[size_t(i)];
            op.m_pOwner = &owner;
            // The index count stands in for the mesh: 36 to 129 in steps of 3 gives 32 distinct
            // values. The peer uses this number as its geometry key.
            op.params.nIndexCount = 36 + 3 * int32_t(rng() % 32);
            op.SetMaterial(aMaterials[rng() % aMaterials.size()].get(), 0);
            aDistances[size_t(i)] = dist(rng);
        }
    }
    // Owns the effects that the materials point to. Being declared first, it is destroyed after
    // them.
    std::vector<std::unique_ptr<ShaderEffect>> aEffects;
    std::vector<std::unique_ptr<FakeMaterial>> aMaterials;
    FakeRenderObj owner;
    // One array, as a render object holds its operations.
    std::unique_ptr<FakeOp[]> aOps{new FakeOp[nEntries]};
    std::vector<float> aDistances;
};

// The scene is built on the first call. main makes that call before registering anything, so no
// timed loop pays for it.
Scene& GetScene()
{
    static Scene s;
    return s;
}

void BM_QueueAddSortMark(benchmark::State& state)
{
    Scene& s = GetScene();
    Kesh::Vars::vell_RenderDeferred.m_nValue = 0;
    // Allows full-length runs, since marking them is part of the measured work.
    SetInstanceCap(nMaxInstances);
    g_nBuildParity = 0;
    RenderQueue* q = RenderQueue::Create();
    q->SetViewKind(0);
    size_t nSorted = 0;
    double fAdd = 0, fSort = 0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        // The reset is timed with the adding, just as the peer times the clearing of its vector.
        q->Reset();
        std::vector<std::thread> aWorkers;
        // Threads are started anew in each iteration on both sides, so their start-up cost is in
        // both results.
        for (int t = 0; t < nThreads; ++t)
            aWorkers.emplace_back([&, t] {
                StagingOps staging;
                // Entries are dealt out in strides: thread 3 takes 3, 11, 19 and so on. No two
                // threads touch the same operation.
                for (int i = t; i < nEntries; i += nThreads)
                    q->AddOp(staging, s.aDistances[size_t(i)], &s.aOps[size_t(i)], 0, 1.0f);
                // The last staged entries reach the queue here, before the thread's buffer is
                // destroyed. The locking variant is needed because all eight threads end on the
                // same queue.
                q->FlushStagingOpsLocked(staging);
            });
        for (std::thread& w : aWorkers)
            w.join();
        const auto t1 = std::chrono::steady_clock::now();
        nSorted = 0;
        // All nine passes are run, because the operations' materials and effects decide which
        // bucket they land in.
        for (int p = 0; p < 9; ++p)
        {
            RenderQueue::TROPBucket& b = q->GetBucket(p, 0);
            b.Run();
            nSorted += b.m_aEntries.size();
        }
        benchmark::DoNotOptimize(nSorted);
        fAdd += std::chrono::duration<double, std::milli>(t1 - t0).count();
        fSort += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t1).count();
    }
    state.counters["add_ms"] = fAdd / double(state.iterations());
    state.counters["sort_ms"] = fSort / double(state.iterations());
    // Checks the total of the last iteration. A lost or doubled entry makes the timing
    // meaningless, so the counts per bucket are printed and the benchmark is marked as failed.
    if (nSorted != size_t(nEntries))
    {
        std::fprintf(stderr, "%zu of %d entries:", nSorted, nEntries);
        for (int p = 0; p < 9; ++p)
            std::fprintf(stderr, " %zu/%zu", q->GetBucket(p, 0).m_aEntries.size(), q->GetBucket(p, 1).m_aEntries.size());
        std::fprintf(stderr, "\n");
        state.SkipWithError("the queue lost entries");
    }
    RenderQueue::Destroy(q);
}

// The same keys the queue sorts by (distance, then material and geometry), gathered from eight
// threads into one vector under a lock, sorted with pdqsort and scanned for runs.
void BM_PeerPdqsort(benchmark::State& state)
{
    Scene& s = GetScene();
    struct Item
    {
        int32_t nDistance;
        uint32_t uMaterial, uGeometry;
        bool bRun;
    };
    std::vector<Item> all;
    // Reserved once, and clear keeps the capacity, so the vector does not reallocate while a
    // thread holds the lock.
    all.reserve(nEntries);
    std::mutex lock;
    double fAdd = 0, fSort = 0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        all.clear();
        std::vector<std::thread> aWorkers;
        for (int t = 0; t < nThreads; ++t)
            aWorkers.emplace_back([&, t] {
                std::vector<Item> mine;
                mine.reserve(size_t(nEntries / nThreads + 1));
                for (int i = t; i < nEntries; i += nThreads)
                {
                    const FakeOp& op = s.aOps[size_t(i)];
                    // Distances are cut to whole hundredths: 12.349 becomes 1234. Entries in the
                    // same hundredth are then ordered by material and geometry, which brings equal
                    // ones together.
                    mine.push_back({int32_t(s.aDistances[size_t(i)] * 100.0f), op.m_pMaterial->GetSortId(),
                                    uint32_t(op.params.nIndexCount), false});
                }
                // Each thread takes the lock once, for its whole batch, which mirrors the staged
                // flush on the queue's side.
                std::lock_guard<std::mutex> g(lock);
                all.insert(all.end(), mine.begin(), mine.end());
            });
        for (std::thread& w : aWorkers)
            w.join();
        const auto t1 = std::chrono::steady_clock::now();
        // Compares distance, then material, then geometry. The sort is not stable, which does no
        // harm because entries equal in all three are interchangeable.
        boost::sort::pdqsort(all.begin(), all.end(), [](const Item& a, const Item& b) {
            if (a.nDistance != b.nDistance)
                return a.nDistance < b.nDistance;
            if (a.uMaterial != b.uMaterial)
                return a.uMaterial < b.uMaterial;
            return a.uGeometry < b.uGeometry;
        });
        // An entry is marked when the next one shares its material and geometry, whatever their
        // distances. For A, A, B the marks are true, false, false. Testing i + 1 against the size
        // keeps an empty vector from wrapping around.
        for (size_t i = 0; i + 1 < all.size(); ++i)
            all[i].bRun = all[i].uMaterial == all[i + 1].uMaterial && all[i].uGeometry == all[i + 1].uGeometry;
        benchmark::DoNotOptimize(all.data());
        fAdd += std::chrono::duration<double, std::milli>(t1 - t0).count();
        fSort += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t1).count();
    }
    state.counters["add_ms"] = fAdd / double(state.iterations());
    state.counters["sort_ms"] = fSort / double(state.iterations());
}

// Object references as the collection meets them: about half of them twice (objects in two
// cells), bit 0 a per-reference flag.
const std::vector<uint32_t>& Refs()
{
    static const std::vector<uint32_t> a = [] {
        std::mt19937 rng(11);
        std::vector<uint32_t> v(nRefs);
        // A million references are drawn from 500,000 ids, two per id on average. The id sits
        // above bit 3, so id 5 appears as 80 or, with its flag set, as 81.
        for (uint32_t& r : v)
            r = ((rng() % (nRefs / 2)) << 4) | (rng() & 1);
        return v;
    }();
    return a;
}

void BM_DedupeRefs(benchmark::State& state)
{
    std::vector<uint32_t> work;
    int32_t n = 0;
    for (auto _ : state)
    {
        // The de-duplication changes its input, so each iteration needs a fresh copy. The copy is
        // timed on both sides.
        work = Refs();
        n = DedupeObjectRefs(work.data(), int32_t(work.size()));
        benchmark::DoNotOptimize(n);
    }
    state.counters["unique"] = double(n);
}

void BM_PeerSpreadsortUnique(benchmark::State& state)
{
    std::vector<uint32_t> work;
    size_t n = 0;
    for (auto _ : state)
    {
        work = Refs();
        boost::sort::spreadsort::integer_sort(work.begin(), work.end());
        // Sorting the whole values puts 80 and 81 side by side, and shifting out the flag bit
        // makes both 40. They count as one object and the first is kept.
        n = size_t(std::unique(work.begin(), work.end(), [](uint32_t a, uint32_t b) { return (a >> 1) == (b >> 1); }) -
                   work.begin());
        benchmark::DoNotOptimize(n);
    }
    state.counters["unique"] = double(n);
}

} // namespace

int main(int argc, char** argv)
{
    // Rounds alternate the sides, so that a busy spell of the machine falls on both.
    const int nRounds = bench::TakeRounds(argc, argv, 5);
    GetScene();
    // Registering the four cases again in each round makes the library run them in the order A, B,
    // C, D, A, B, C, D.
    for (int r = 0; r < nRounds; ++r)
    {
        // The two threaded cases are measured in wall time, since their work is mostly off the
        // calling thread. The two de-duplication cases run on one thread and use CPU time.
        benchmark::RegisterBenchmark("BM_QueueAddSortMark", BM_QueueAddSortMark)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark("BM_PeerPdqsort", BM_PeerPdqsort)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark("BM_DedupeRefs", BM_DedupeRefs)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_PeerSpreadsortUnique", BM_PeerSpreadsortUnique)->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    bench::BestReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nRender queue time / peer time (best of %d alternating rounds; below 1: the queue is faster):\n",
                nRounds);
    // Cases registered with UseRealTime carry the "/real_time" suffix. The de-duplication names
    // below have none.
    const double a = reporter.Get("BM_QueueAddSortMark/real_time"), b = reporter.Get("BM_PeerPdqsort/real_time");
    if (a > 0 && b > 0)
        std::printf("  100k adds from 8 threads, sort and runs vs pdqsort   %6.2f\n", a / b);
    const double c = reporter.Get("BM_DedupeRefs"), d = reporter.Get("BM_PeerSpreadsortUnique");
    // A side without a result gives no ratio, for instance when a filter on the command line left
    // it out.
    if (c > 0 && d > 0)
        std::printf("  1M references de-duplicated vs spreadsort + unique   %6.2f\n", c / d);
    return reporter.Status();
}
