// The object map against peers, in one run.
// 1. Over the same 100,000 objects: a Boost.Geometry R*-tree and a plain bucket grid of the
//    map's cell size. Box and circle collections with a flag mask (a quarter of the objects are
//    units), and moves of random objects to random places.
// 2. At scale, 10,000, 100,000 and 1,000,000 objects at random places on 64 x 64 cells, beside
//    a hashed grid (an unordered_map of cells to vectors): 6000-unit box queries of every
//    object, moves of random objects to random places, and removing every object in random
//    order (time per object).
// Both grids keep, per object, where its entry is (its cell and its index there), as the map
// does: a move or a removal goes straight to the entry instead of scanning its cell, and the
// entry moved into a freed place is told its new index.
// The grids' objects are records of the engine objects' size and spacing (96 bytes: the
// 80-byte object and its block header), reached through pointers, holding their position and
// flags: the map has to read an object's position (to find its slot) and flags (for the dirty
// boxes) from the object on every move and removal, so the grids read the same words from their
// records, and their moves write the position there as the map's callers write it into the
// object.
// Ratios are printed after the run (map time / peer time; below 1 means the map is faster).
#include <benchmark/benchmark.h>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objMap.h"
#include "Kesh/objects/objPool.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/script/luaClasses.h"
#include "Kesh/vars/varCatalogue.h"

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

namespace {

constexpr int kObjects = 100000;
constexpr int32_t kMapSize = 102400;
constexpr int32_t kQuery = 6000;   // box side and circle diameter
constexpr uint32_t kMask = Kesh::efUnit;

using BPoint = bg::model::point<int32_t, 2, bg::cs::cartesian>;
using BBox = bg::model::box<BPoint>;
struct RValue
{
    BPoint p;
    uint32_t uFlags;
    int nId;
    bool operator==(const RValue& o) const { return nId == o.nId; }
};
struct RIndexable
{
    using result_type = const BPoint&;
    const BPoint& operator()(const RValue& v) const { return v.p; }
};

// A grid's object: position and flags, at the engine objects' size and spacing.
struct PeerObject
{
    int32_t x, y;
    uint32_t uEnumFlags, uClassFlags;
    uint8_t pad[80];
};
static_assert(sizeof(PeerObject) == sizeof(Kesh::GameObject) + 16);

struct GridEntry
{
    int32_t x, y;
    uint32_t uFlags;
    int nId;
};

struct World
{
    Kesh::CMap* pMap = nullptr;
    std::vector<Kesh::GameObject*> objects;
    bgi::rtree<RValue, bgi::rstar<16>, RIndexable> rtree;
    std::vector<RValue> rvalues;
    int32_t nCells = kMapSize / Kesh::nMapCellSize;
    std::vector<std::vector<GridEntry>> grid;
    // Per object: its bucket and its index in it.
    std::vector<std::pair<std::vector<GridEntry>*, uint32_t>> gridWhere;
    std::vector<PeerObject> gridRecords;
    std::vector<PeerObject*> gridObjects;
    std::vector<Tamb::Point> queries;

    std::vector<GridEntry>& Bucket(int32_t x, int32_t y)
    {
        return grid[size_t(y / Kesh::nMapCellSize) * size_t(nCells) + size_t(x / Kesh::nMapCellSize)];
    }

    World()
    {
        // Room for this world and the three at scale (1.21 million objects).
        Kesh::ObjectHandlePool::Create(1400000, 1390000);
        Kesh::ObjectPool::Create(256 << 20);
        Kesh::Vars::config_MapSlotChunksMem.Set(32000);
        pMap = new Kesh::CMap(Tamb::Point(kMapSize, kMapSize, 0));
        Kesh::SetCurrentMapForTests(pMap);
        for (auto [szName, uFlags] : {std::pair{"Unit", Kesh::efUnit}, std::pair{"Tree", Kesh::efBuilding}}) {
            Kesh::ClassInfo* c = Kesh::GetOrCreateClassInfo(StrID(szName));
            c->m_nEnumFlags = int32_t(uFlags | Kesh::efAlive | Kesh::efRoot);
            Kesh::g_ClassInfos[StrID(szName)] = c;
        }
        grid.resize(size_t(nCells) * size_t(nCells));
        std::mt19937 rng(1);
        for (int i = 0; i < kObjects; ++i) {
            int32_t x = int32_t(rng() % kMapSize), y = int32_t(rng() % kMapSize);
            Kesh::GameObject* p = Kesh::CreateGameObject(StrID(i % 4 == 0 ? "Unit" : "Tree"), Tamb::Point(x, y), 0);
            objects.push_back(p);
            RValue v{BPoint(x, y), p->m_uEnumFlags, i};
            rvalues.push_back(v);
            std::vector<GridEntry>& b = Bucket(x, y);
            gridWhere.emplace_back(&b, uint32_t(b.size()));
            b.push_back({x, y, p->m_uEnumFlags, i});
            gridRecords.push_back({x, y, p->m_uEnumFlags, p->m_uClassFlags, {}});
        }
        for (PeerObject& o : gridRecords)
            gridObjects.push_back(&o);
        rtree.insert(rvalues.begin(), rvalues.end());
        for (int i = 0; i < 256; ++i)
            queries.emplace_back(int32_t(rng() % (kMapSize - kQuery)), int32_t(rng() % (kMapSize - kQuery)));
    }
};

World& GetWorld()
{
    static World* s_p = new World;
    return *s_p;
}

void BM_CollectInBox_Map(benchmark::State& state)
{
    World& w = GetWorld();
    std::vector<Kesh::GameObject*> out;
    size_t i = 0, n = 0;
    for (auto _ : state) {
        const Tamb::Point& q = w.queries[i++ & 255];
        out.clear();
        w.pMap->CollectInBox(Tamb::Box(q, Tamb::Point(q.x + kQuery, q.y + kQuery)), out, 0, kMask);
        n += out.size();
    }
    benchmark::DoNotOptimize(n);
}

void BM_CollectInBox_RTree(benchmark::State& state)
{
    World& w = GetWorld();
    std::vector<RValue> out;
    size_t i = 0, n = 0;
    for (auto _ : state) {
        const Tamb::Point& q = w.queries[i++ & 255];
        out.clear();
        BBox b(BPoint(q.x, q.y), BPoint(q.x + kQuery - 1, q.y + kQuery - 1));
        w.rtree.query(bgi::within(b) && bgi::satisfies([](const RValue& v) { return (v.uFlags & kMask) != 0; }),
                      std::back_inserter(out));
        n += out.size();
    }
    benchmark::DoNotOptimize(n);
}

void BM_CollectInBox_Grid(benchmark::State& state)
{
    World& w = GetWorld();
    std::vector<int> out;
    size_t i = 0, n = 0;
    for (auto _ : state) {
        const Tamb::Point& q = w.queries[i++ & 255];
        out.clear();
        int32_t x1 = q.x + kQuery, y1 = q.y + kQuery;
        for (int32_t cy = q.y / Kesh::nMapCellSize; cy <= (y1 - 1) / Kesh::nMapCellSize; ++cy)
            for (int32_t cx = q.x / Kesh::nMapCellSize; cx <= (x1 - 1) / Kesh::nMapCellSize; ++cx)
                for (const GridEntry& e : w.grid[size_t(cy) * size_t(w.nCells) + size_t(cx)])
                    if ((e.uFlags & kMask) && e.x >= q.x && e.x < x1 && e.y >= q.y && e.y < y1)
                        out.push_back(e.nId);
        n += out.size();
    }
    benchmark::DoNotOptimize(n);
}

void BM_CollectInCircle_Map(benchmark::State& state)
{
    World& w = GetWorld();
    std::vector<Kesh::GameObject*> out;
    size_t i = 0, n = 0;
    for (auto _ : state) {
        const Tamb::Point& q = w.queries[i++ & 255];
        out.clear();
        w.pMap->CollectInCircle(Tamb::Point(q.x + kQuery / 2, q.y + kQuery / 2), kQuery / 2, out, 0, kMask);
        n += out.size();
    }
    benchmark::DoNotOptimize(n);
}

void BM_CollectInCircle_RTree(benchmark::State& state)
{
    World& w = GetWorld();
    std::vector<RValue> out;
    size_t i = 0, n = 0;
    for (auto _ : state) {
        const Tamb::Point& q = w.queries[i++ & 255];
        out.clear();
        const int64_t cx = q.x + kQuery / 2, cy = q.y + kQuery / 2, r = kQuery / 2;
        BBox b(BPoint(int32_t(cx - r), int32_t(cy - r)), BPoint(int32_t(cx + r), int32_t(cy + r)));
        w.rtree.query(bgi::within(b) && bgi::satisfies([&](const RValue& v) {
                          int64_t dx = bg::get<0>(v.p) - cx, dy = bg::get<1>(v.p) - cy;
                          return (v.uFlags & kMask) && dx * dx + dy * dy <= r * r;
                      }),
                      std::back_inserter(out));
        n += out.size();
    }
    benchmark::DoNotOptimize(n);
}

void BM_CollectInCircle_Grid(benchmark::State& state)
{
    World& w = GetWorld();
    std::vector<int> out;
    size_t i = 0, n = 0;
    for (auto _ : state) {
        const Tamb::Point& q = w.queries[i++ & 255];
        out.clear();
        const int64_t cx = q.x + kQuery / 2, cy = q.y + kQuery / 2, r = kQuery / 2;
        for (int64_t gy = (cy - r) / Kesh::nMapCellSize; gy <= (cy + r) / Kesh::nMapCellSize; ++gy)
            for (int64_t gx = (cx - r) / Kesh::nMapCellSize; gx <= (cx + r) / Kesh::nMapCellSize; ++gx)
                for (const GridEntry& e : w.grid[size_t(gy) * size_t(w.nCells) + size_t(gx)]) {
                    int64_t dx = e.x - cx, dy = e.y - cy;
                    if ((e.uFlags & kMask) && dx * dx + dy * dy <= r * r)
                        out.push_back(e.nId);
                }
        n += out.size();
    }
    benchmark::DoNotOptimize(n);
}

void BM_Move_Map(benchmark::State& state)
{
    World& w = GetWorld();
    std::mt19937 rng(2);
    for (auto _ : state) {
        Kesh::GameObject* p = w.objects[rng() % kObjects];
        Tamb::Point to(int32_t(rng() % kMapSize), int32_t(rng() % kMapSize));
        w.pMap->Move(p, to);
        p->SetPosField(to);
    }
}

void BM_Move_RTree(benchmark::State& state)
{
    World& w = GetWorld();
    std::mt19937 rng(2);
    for (auto _ : state) {
        size_t i = rng() % kObjects;
        RValue& v = w.rvalues[i];
        w.rtree.remove(v);
        v.p = BPoint(int32_t(rng() % kMapSize), int32_t(rng() % kMapSize));
        w.rtree.insert(v);
    }
}

void BM_Move_Grid(benchmark::State& state)
{
    World& w = GetWorld();
    std::mt19937 rng(2);
    for (auto _ : state) {
        PeerObject& o = *w.gridObjects[rng() % kObjects];
        const size_t i = size_t(&o - w.gridRecords.data());
        int32_t x = int32_t(rng() % kMapSize), y = int32_t(rng() % kMapSize);
        auto& [pFrom, uAt] = w.gridWhere[i];
        std::vector<GridEntry>& to = w.Bucket(x, y);
        if (&w.Bucket(o.x, o.y) == &to) {
            (*pFrom)[uAt].x = x, (*pFrom)[uAt].y = y;
            o.x = x, o.y = y;
            continue;
        }
        GridEntry e = (*pFrom)[uAt];
        (*pFrom)[uAt] = pFrom->back();
        w.gridWhere[size_t((*pFrom)[uAt].nId)].second = uAt;
        pFrom->pop_back();
        e.x = x, e.y = y, e.uFlags = o.uEnumFlags;
        pFrom = &to;
        uAt = uint32_t(to.size());
        to.push_back(e);
        o.x = x, o.y = y;
    }
}

// ---- at scale, beside a hashed grid -------------------------------------------------------------

constexpr int32_t kScaleCells = 64;
constexpr int32_t kScaleMap = kScaleCells * Kesh::nMapCellSize;

struct HashedGrid
{
    struct Entry
    {
        int32_t x, y;
        uint32_t uFlags;
        int32_t nId;
    };
    std::unordered_map<uint64_t, std::vector<Entry>> cells;
    // Per object id: its cell (the map's nodes stay put) and its index there.
    std::vector<std::pair<std::vector<Entry>*, uint32_t>> where;

    static uint64_t Key(int32_t x, int32_t y)
    {
        return uint64_t(uint32_t(x / Kesh::nMapCellSize)) << 32 | uint32_t(y / Kesh::nMapCellSize);
    }
    void Add(int32_t x, int32_t y, uint32_t uFlags, int32_t nId)
    {
        std::vector<Entry>& v = cells[Key(x, y)];
        if (where.size() <= size_t(nId))
            where.resize(size_t(nId) + 1);
        where[size_t(nId)] = {&v, uint32_t(v.size())};
        v.push_back({x, y, uFlags, nId});
    }
    Entry& Find(int32_t nId)
    {
        const auto& [pCell, uAt] = where[size_t(nId)];
        return (*pCell)[uAt];
    }
    void Remove(int32_t nId)
    {
        const auto [pCell, uAt] = where[size_t(nId)];
        (*pCell)[uAt] = pCell->back();
        where[size_t((*pCell)[uAt].nId)].second = uAt;
        pCell->pop_back();
    }
    void Query(const Tamb::Box& b, std::vector<int32_t>& out)
    {
        for (int32_t cx = b.min.x / Kesh::nMapCellSize; cx <= (b.max.x - 1) / Kesh::nMapCellSize; ++cx)
            for (int32_t cy = b.min.y / Kesh::nMapCellSize; cy <= (b.max.y - 1) / Kesh::nMapCellSize; ++cy) {
                auto it = cells.find(uint64_t(uint32_t(cx)) << 32 | uint32_t(cy));
                if (it == cells.end())
                    continue;
                for (const Entry& e : it->second)
                    if (e.x >= b.min.x && e.x < b.max.x && e.y >= b.min.y && e.y < b.max.y)
                        out.push_back(e.nId);
            }
    }
};

// N objects placed at random on a 64 x 64-cell map and in a hashed grid, with the hashed
// grid's records of them. One world per size, kept for the whole run.
struct ScaleWorld
{
    Kesh::CMap* pMap = nullptr;
    std::vector<Kesh::GameObject*> objects;
    std::vector<PeerObject> records;
    // The callers of either side hold pointers to their objects; the grid's object number is
    // where its record lies, as the map's side word is found from the object's address.
    std::vector<PeerObject*> peerObjects;
    HashedGrid grid;
    int32_t NumberOf(const PeerObject* p) const { return int32_t(p - records.data()); }
    std::vector<Tamb::Box> queries;

    explicit ScaleWorld(int32_t n)
    {
        pMap = new Kesh::CMap(Tamb::Point(kScaleMap, kScaleMap, 0));
        Kesh::SetCurrentMapForTests(pMap);
        std::mt19937 rng{uint32_t(n)};
        for (int32_t i = 0; i < n; ++i) {
            Tamb::Point p(int32_t(rng() % kScaleMap), int32_t(rng() % kScaleMap));
            Kesh::GameObject* o = Kesh::CreateGameObject(StrID(i % 4 == 0 ? "Unit" : "Tree"), p, 0);
            if (!o) {
                std::fprintf(stderr, "object %d of %d could not be placed\n", i, n);
                std::exit(1);
            }
            objects.push_back(o);
            records.push_back({p.x, p.y, o->m_uEnumFlags, o->m_uClassFlags, {}});
            grid.Add(p.x, p.y, o->m_uEnumFlags, i);
        }
        Kesh::SetCurrentMapForTests(nullptr);
        for (PeerObject& o : records)
            peerObjects.push_back(&o);
        for (int i = 0; i < 256; ++i) {
            Tamb::Point q(int32_t(rng() % (kScaleMap - kQuery)), int32_t(rng() % (kScaleMap - kQuery)));
            queries.emplace_back(q, Tamb::Point(q.x + kQuery, q.y + kQuery));
        }
    }
};

ScaleWorld& GetScaleWorld(int32_t n)
{
    static std::map<int32_t, ScaleWorld*> s_Worlds;
    ScaleWorld*& p = s_Worlds[n];
    if (!p) {
        GetWorld();   // the pools
        p = new ScaleWorld(n);
    }
    return *p;
}

void BM_ScaleBox_Map(benchmark::State& state)
{
    ScaleWorld& w = GetScaleWorld(int32_t(state.range(0)));
    std::vector<Kesh::GameObject*> out;
    size_t i = 0, n = 0;
    for (auto _ : state) {
        out.clear();
        w.pMap->CollectInBox(w.queries[i++ & 255], out, 0, 0);
        n += out.size();
    }
    state.counters["found"] = double(n) / double(state.iterations());
}

void BM_ScaleBox_Hashed(benchmark::State& state)
{
    ScaleWorld& w = GetScaleWorld(int32_t(state.range(0)));
    std::vector<int32_t> out;
    size_t i = 0, n = 0;
    for (auto _ : state) {
        out.clear();
        w.grid.Query(w.queries[i++ & 255], out);
        n += out.size();
    }
    state.counters["found"] = double(n) / double(state.iterations());
}

void BM_ScaleMove_Map(benchmark::State& state)
{
    ScaleWorld& w = GetScaleWorld(int32_t(state.range(0)));
    std::mt19937 rng(7);
    for (auto _ : state) {
        Kesh::GameObject* p = w.objects[rng() % w.objects.size()];
        Tamb::Point to(int32_t(rng() % kScaleMap), int32_t(rng() % kScaleMap));
        w.pMap->Move(p, to);
        p->SetPosField(to);
    }
}

void BM_ScaleMove_Hashed(benchmark::State& state)
{
    ScaleWorld& w = GetScaleWorld(int32_t(state.range(0)));
    std::mt19937 rng(7);
    for (auto _ : state) {
        PeerObject& o = *w.peerObjects[rng() % w.peerObjects.size()];
        const int32_t i = w.NumberOf(&o);
        Tamb::Point to(int32_t(rng() % kScaleMap), int32_t(rng() % kScaleMap));
        if (HashedGrid::Key(o.x, o.y) != HashedGrid::Key(to.x, to.y)) {
            w.grid.Remove(i);
            w.grid.Add(to.x, to.y, o.uEnumFlags, i);
        } else {
            // The entry's position follows, as the map's position copy does, or queries go wrong.
            HashedGrid::Entry& e = w.grid.Find(i);
            e.x = to.x, e.y = to.y;
        }
        o.x = to.x, o.y = to.y;
    }
}

// Every object removed, in random order; the time is per object. Each round fills a new map and
// a new grid with the world's objects first (not timed).
void BM_ScaleRemoveAll_Map(benchmark::State& state)
{
    ScaleWorld& w = GetScaleWorld(int32_t(state.range(0)));
    std::vector<Kesh::GameObject*> order = w.objects;
    std::shuffle(order.begin(), order.end(), std::mt19937(11));
    for (auto _ : state) {
        state.PauseTiming();
        // The objects move to a fresh map for the round and back afterwards: an object is in
        // one map at a time.
        auto* pMap = new Kesh::CMap(Tamb::Point(kScaleMap, kScaleMap, 0));
        for (Kesh::GameObject* p : w.objects) {
            w.pMap->Remove(p);
            pMap->Add(p);
        }
        state.ResumeTiming();
        for (Kesh::GameObject* p : order)
            pMap->Remove(p);
        state.PauseTiming();
        delete pMap;
        for (Kesh::GameObject* p : w.objects)
            w.pMap->Add(p);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(order.size()));
}

void BM_ScaleRemoveAll_Hashed(benchmark::State& state)
{
    ScaleWorld& w = GetScaleWorld(int32_t(state.range(0)));
    std::vector<const PeerObject*> order(w.peerObjects.begin(), w.peerObjects.end());
    std::shuffle(order.begin(), order.end(), std::mt19937(11));
    uint32_t uSeen = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto* pGrid = new HashedGrid;
        HashedGrid& g = *pGrid;
        for (size_t i = 0; i < w.records.size(); ++i)
            g.Add(w.records[i].x, w.records[i].y, w.records[i].uEnumFlags, int32_t(i));
        state.ResumeTiming();
        for (const PeerObject* pObject : order) {
            // The words the map reads from the object it removes: position and flags.
            uSeen += uint32_t(pObject->x ^ pObject->y) + (pObject->uEnumFlags | pObject->uClassFlags);
            g.Remove(w.NumberOf(pObject));
        }
        // Freed untimed, as the map side deletes its map.
        state.PauseTiming();
        delete pGrid;
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(uSeen);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(order.size()));
}

#define KESH_SCALE(fn) BENCHMARK(fn)->Arg(10000)->Arg(100000)->Arg(1000000)
KESH_SCALE(BM_ScaleBox_Map);
KESH_SCALE(BM_ScaleBox_Hashed);
KESH_SCALE(BM_ScaleMove_Map);
KESH_SCALE(BM_ScaleMove_Hashed);
KESH_SCALE(BM_ScaleRemoveAll_Map)->Unit(benchmark::kMillisecond)->Iterations(2);
KESH_SCALE(BM_ScaleRemoveAll_Hashed)->Unit(benchmark::kMillisecond)->Iterations(2);
#undef KESH_SCALE

BENCHMARK(BM_CollectInBox_Map);
BENCHMARK(BM_CollectInBox_RTree);
BENCHMARK(BM_CollectInBox_Grid);
BENCHMARK(BM_CollectInCircle_Map);
BENCHMARK(BM_CollectInCircle_RTree);
BENCHMARK(BM_CollectInCircle_Grid);
BENCHMARK(BM_Move_Map);
BENCHMARK(BM_Move_RTree);
BENCHMARK(BM_Move_Grid);

// Keeps each benchmark's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // The least CPU time of the repetitions: the machine may be shared, and neither waiting
        // for it nor other programs' use of the caches is a cost of either side.
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration)
                continue;
            std::string sName = r.benchmark_name();
            for (const char* szCut : {"/iterations:", "/repeats:"}) {
                const size_t nCut = sName.find(szCut);
                if (nCut != std::string::npos)
                    sName.resize(nCut);
            }
            const double t = r.GetAdjustedCPUTime();
            auto it = m_Times.find(sName);
            if (it == m_Times.end() || t < it->second)
                m_Times[sName] = t;
        }
    }
    std::map<std::string, double> m_Times;
};

} // namespace

int main(int argc, char** argv)
{
    // Five repetitions each, interleaved at random, unless the command line says otherwise.
    std::vector<char*> args(argv, argv + argc);
    std::string sReps = "--benchmark_repetitions=5", sMix = "--benchmark_enable_random_interleaving=true";
    args.push_back(sReps.data());
    args.push_back(sMix.data());
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0)
            args.erase(args.end() - 2, args.end());
    argc = int(args.size());
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    GetWorld();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nObject map time / peer time (below 1: the map is faster):\n");
    // A pair of which one side ran and the other did not gives no ratio and exit status 1 (a
    // filter that leaves out both is no failure).
    bool bAll = true;
    const auto oneSided = [&](double tMap, double t, const std::string& sWhat) {
        if ((tMap > 0) != (t > 0)) {
            std::printf("  %s: a side did not run: no ratio\n", sWhat.c_str());
            bAll = false;
        }
    };
    for (const char* szOp : {"CollectInBox", "CollectInCircle", "Move"}) {
        double tMap = reporter.m_Times[std::string("BM_") + szOp + "_Map"];
        for (const char* szPeer : {"RTree", "Grid"}) {
            double t = reporter.m_Times[std::string("BM_") + szOp + "_" + szPeer];
            if (t > 0 && tMap > 0)
                std::printf("  100k %-16s vs %-8s %6.2f\n", szOp, szPeer, tMap / t);
            oneSided(tMap, t, std::string(szOp) + " vs " + szPeer);
        }
    }
    for (const char* szOp : {"Box", "Move", "RemoveAll"})
        for (const char* szN : {"10000", "100000", "1000000"}) {
            double tMap = reporter.m_Times[std::string("BM_Scale") + szOp + "_Map/" + szN];
            double t = reporter.m_Times[std::string("BM_Scale") + szOp + "_Hashed/" + szN];
            if (t > 0 && tMap > 0)
                std::printf("  %-8s %-10s vs hashed grid %6.2f\n", szN, szOp, tMap / t);
            oneSided(tMap, t, std::string(szN) + " " + szOp + " vs hashed grid");
        }
    std::printf("\nRemoving every object, per object (us): map, hashed grid\n");
    for (const char* szN : {"10000", "100000", "1000000"}) {
        const double n = std::atof(szN);
        const double tMap = reporter.m_Times[std::string("BM_ScaleRemoveAll_Map/") + szN];
        const double t = reporter.m_Times[std::string("BM_ScaleRemoveAll_Hashed/") + szN];
        if (t > 0 && tMap > 0)
            std::printf("  %-8s %8.3f %8.3f\n", szN, tMap * 1000.0 / n, t * 1000.0 / n);
    }
    // Growth of the whole removal's time from 10,000 to 1,000,000 objects: time ~ n^e, 1 for
    // linear growth; printed only when both sizes ran on both sides.
    const double aT[2][2] = {{reporter.m_Times["BM_ScaleRemoveAll_Map/10000"], reporter.m_Times["BM_ScaleRemoveAll_Map/1000000"]},
                             {reporter.m_Times["BM_ScaleRemoveAll_Hashed/10000"],
                              reporter.m_Times["BM_ScaleRemoveAll_Hashed/1000000"]}};
    if (aT[0][0] > 0 && aT[0][1] > 0 && aT[1][0] > 0 && aT[1][1] > 0)
        std::printf("\nRemoval time grows as n^e from 10k to 1M: map e = %.2f, hashed grid e = %.2f\n",
                    std::log(aT[0][1] / aT[0][0]) / std::log(100.0), std::log(aT[1][1] / aT[1][0]) / std::log(100.0));
    return bAll ? 0 : 1;
}
