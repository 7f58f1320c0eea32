// The object map against two peers over the same 100,000 objects: a Boost.Geometry R*-tree and
// a plain bucket grid of the map's cell size. Box and circle collections with a flag mask (a
// quarter of the objects are units), and moves of random objects to random places. Ratios are
// printed after the run (peer time / map time; above 1 means the map is faster).
#include <benchmark/benchmark.h>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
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
    std::vector<std::pair<int32_t, int32_t>> gridPos;
    std::vector<Tamb::Point> queries;

    std::vector<GridEntry>& Bucket(int32_t x, int32_t y)
    {
        return grid[size_t(y / Kesh::nMapCellSize) * size_t(nCells) + size_t(x / Kesh::nMapCellSize)];
    }

    World()
    {
        Kesh::ObjectHandlePool::Create(501000, 500000);
        Kesh::ObjectPool::Create(64 << 20);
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
            Bucket(x, y).push_back({x, y, p->m_uEnumFlags, i});
            gridPos.emplace_back(x, y);
        }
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
        size_t i = rng() % kObjects;
        int32_t x = int32_t(rng() % kMapSize), y = int32_t(rng() % kMapSize);
        auto [ox, oy] = w.gridPos[i];
        std::vector<GridEntry>& from = w.Bucket(ox, oy);
        auto it = std::find_if(from.begin(), from.end(), [&](const GridEntry& e) { return e.nId == int(i); });
        GridEntry e = *it;
        *it = from.back();
        from.pop_back();
        e.x = x, e.y = y;
        w.Bucket(x, y).push_back(e);
        w.gridPos[i] = {x, y};
    }
}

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
        for (const Run& r : runs)
            m_Times[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    std::map<std::string, double> m_Times;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    GetWorld();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nPeer time / object map time (above 1: the map is faster):\n");
    for (const char* szOp : {"CollectInBox", "CollectInCircle", "Move"}) {
        double tMap = reporter.m_Times[std::string("BM_") + szOp + "_Map"];
        if (tMap <= 0)
            continue;
        for (const char* szPeer : {"RTree", "Grid"}) {
            double t = reporter.m_Times[std::string("BM_") + szOp + "_" + szPeer];
            if (t > 0)
                std::printf("  %-16s %-6s %6.2f\n", szOp, szPeer, t / tMap);
        }
    }
    return 0;
}
