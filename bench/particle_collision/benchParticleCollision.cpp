// 8 workers query collision planes for particles spread over 1,000 cells and 6 direction
// classes (all entries present after a first pass): the engine's shared cache, one lock around
// two generations of hash maps, beside oneTBB's concurrent_hash_map holding the same entries
// (lookups under its per-bucket locks) and beside one std::unordered_map copy per thread (no
// sharing at all). Each side does the same key computation per query; the best of 5 rounds is
// reported in queries per microsecond, and the ratios against the engine.
#include <tbb/concurrent_hash_map.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Kesh/vars/varCatalogue.h"
#include "Vell/particles/paCollision.h"

namespace {

using Vell::Particles::CollisionCache;
using Vell::Particles::CollisionCacheEntry;
using Vell::Particles::Particle;

// One round is 8 x 400,000 = 3,200,000 queries, the total that Best divides by its shortest time.
constexpr int nWorkers = 8;
constexpr int nQueriesPerWorker = 400000;

// The seed is fixed, so every side works on the same 6,000 particles. 1,000 cells times 6
// directions give 6,000 possible keys; particles that draw the same key share one entry, so the
// maps can hold fewer entries than there are particles.
std::vector<Particle> MakeParticles()
{
    std::vector<Particle> v;
    uint32_t s = 12345;
    // The low bits of such a generator repeat after short periods, so the shift drops 8 of them
    // before the remainders below are taken.
    auto next = [&s] { return (s = s * 1664525u + 1013904223u) >> 8; };
    for (int i = 0; i < 6000; ++i)
    {
        Particle p = {};
        p.m_uBins = 1;
        p.m_uFlags = Vell::Particles::pfWorldSpace;
        p.m_vPos[0] = float(next() % 10) + 0.5f;
        p.m_vPos[1] = float(next() % 10) + 0.5f;
        p.m_vPos[2] = float(next() % 10) + 0.5f;
        const int c = int(next() % 6);
        // c / 2 picks the axis and the low bit the sign: c = 3 gives -1 along axis 1. The other
        // two components stay zero from the initialiser.
        p.m_vVel[c / 2] = (c & 1) ? -1.0f : 1.0f;
        v.push_back(p);
    }
    return v;
}

// The casts truncate towards zero, which gives the cell because MakeParticles keeps positions
// positive: 7.5 becomes cell 7.
uint32_t KeyOf(const Particle& p)
{
    return CollisionCache::Key(int32_t(p.m_vPos[0]), int32_t(p.m_vPos[1]), int32_t(p.m_vPos[2]),
                               CollisionCache::DirectionClass(p.m_vVel));
}

// Calls run(w) once on each worker thread per round; run must make nQueriesPerWorker queries, or
// the returned rate is wrong.
template <class F>
double Best(F&& run)
{
    double best = 1e30;
    for (int round = 0; round < 5; ++round)
    {
        std::atomic<int> nReady{0};
        std::atomic<bool> bGo{false};
        std::vector<std::thread> t;
        std::chrono::steady_clock::time_point start;
        for (int w = 0; w < nWorkers; ++w)
            t.emplace_back([&, w] {
                nReady.fetch_add(1);
                while (!bGo.load())
                    std::this_thread::yield();
                run(w);
            });
        // All workers stand at the flag before the clock starts, so creating the threads is not
        // counted. The span ends when the slowest one has been joined.
        while (nReady.load() < nWorkers)
            std::this_thread::yield();
        start = std::chrono::steady_clock::now();
        bGo.store(true);
        for (std::thread& x : t)
            x.join();
        best = std::min(best, std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    // A best round of 160,000 us would give 3,200,000 / 160,000 = 20 queries per microsecond.
    return double(nWorkers) * nQueriesPerWorker / best;
}

} // namespace

int main()
{
    const std::vector<Particle> src = MakeParticles();
    Kesh::Vars::vell_ParticleCollisionCacheEntries.Set(1 << 16);
    Kesh::Vars::vell_ParticleCollisionCacheReset.Set(1);
    CollisionCache& cache = CollisionCache::Get();
    // Query writes its answer into the particle, so it gets a copy and src stays unchanged for the
    // timed loops.
    for (Particle p : src)
        cache.Query(p, nullptr, nullptr);
    const int64_t nMisses = cache.MissCount();
    // The same entries in the peers.
    tbb::concurrent_hash_map<uint32_t, CollisionCacheEntry> tbbMap;
    std::unordered_map<uint32_t, CollisionCacheEntry> plain;
    for (Particle p : src)
    {
        cache.Query(p, nullptr, nullptr);
        CollisionCacheEntry e{};
        std::copy(p.m_vCollPlane, p.m_vCollPlane + 4, e.m_vPlane);
        e.m_fFloor = p.m_fCollHeight;
        tbbMap.insert({KeyOf(p), e});
        // On a repeated key the insert above keeps the first entry, while this assignment takes
        // the last.
        plain[KeyOf(p)] = e;
    }
    std::atomic<uint64_t> sink{0};
    const double fEngine = Best([&](int w) {
        uint64_t s = 0;
        for (int i = 0; i < nQueriesPerWorker; ++i)
        {
            // 7 has no common factor with 6,000, so a worker visits every particle before it
            // repeats one. The workers start 977 particles apart, so they don't walk in step.
            Particle p = src[size_t((i * 7 + w * 977) % int(src.size()))];
            cache.Query(p, nullptr, nullptr);
            // Summing a component of the answer into sink keeps the compiler from dropping the
            // query.
            s += uint64_t(p.m_vCollPlane[3]);
        }
        sink += s;
    });
    const double fTbb = Best([&](int w) {
        uint64_t s = 0;
        for (int i = 0; i < nQueriesPerWorker; ++i)
        {
            Particle p = src[size_t((i * 7 + w * 977) % int(src.size()))];
            // The accessor keeps a read lock on the entry it found until the end of the iteration,
            // so the plane is copied while the lock is held.
            tbb::concurrent_hash_map<uint32_t, CollisionCacheEntry>::const_accessor a;
            if (tbbMap.find(a, KeyOf(p)))
            {
                std::copy(a->second.m_vPlane, a->second.m_vPlane + 4, p.m_vCollPlane);
                p.m_fCollHeight = a->second.m_fFloor;
            }
            s += uint64_t(p.m_vCollPlane[3]);
        }
        sink += s;
    });
    const double fPerThread = Best([&](int w) {
        // Each worker copies the map on its own thread after the start flag, so the copy is part
        // of the timed span; the lookups then need no lock.
        const std::unordered_map<uint32_t, CollisionCacheEntry> mine = plain;
        uint64_t s = 0;
        for (int i = 0; i < nQueriesPerWorker; ++i)
        {
            Particle p = src[size_t((i * 7 + w * 977) % int(src.size()))];
            const auto it = mine.find(KeyOf(p));
            if (it != mine.end())
            {
                std::copy(it->second.m_vPlane, it->second.m_vPlane + 4, p.m_vCollPlane);
                p.m_fCollHeight = it->second.m_fFloor;
            }
            s += uint64_t(p.m_vCollPlane[3]);
        }
        sink += s;
    });
    // The count starts after the first pass over src; zero means that every later query, timed
    // ones included, found its entry.
    std::printf("collision planes, %d workers x %d queries over %zu entries (misses after the first pass: %lld)\n",
                nWorkers, nQueriesPerWorker, plain.size(), (long long)(cache.MissCount() - nMisses));
    std::printf("  engine cache (one lock)      %8.2f queries/us\n", fEngine);
    std::printf("  tbb::concurrent_hash_map     %8.2f queries/us   engine / tbb %.2f\n", fTbb, fEngine / fTbb);
    std::printf("  per-thread unordered_map     %8.2f queries/us   engine / per-thread %.2f\n", fPerThread,
                fEngine / fPerThread);
    return sink.load() == 42 ? 1 : 0;
}
