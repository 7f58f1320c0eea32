// Ground-unit collision beside plain versions of the same work:
// - the circle sweep of a 1000-unit motion among 200 buildings (24 obstacle triangles each) and
//   100 unit circles, with the obstacles gathered around the motion as Collide does, beside a
//   brute-force sweep that runs the vertex and edge tests on every triangle;
// - the straight-move check of 2000-unit moves over pass grids of maps with 1025, 2049 and 4097
//   height samples a side, beside a plain grid traversal that visits every pass cell the move's
//   segment touches (the same question: does the move enter a blocked cell). Each side counts
//   the moves it lets through ("free"), so a reader sees they answered alike; the engine's walk
//   also scores the clearance along the move, which the plain walk does not.
// The ratios of each pair (engine / plain, best of the repetitions) are printed at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "Kesh/collision/colPassLines.h"
#include "Kesh/collision/colSweep.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesRealm.h"
#include "Kesh/terrain/geTerrain.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "bench/benchBest.h"

namespace {

using Kesh::Vec2f;

struct Scene
{
    Kesh::ObstacleTriangles triangles;
    Kesh::ObstacleCircles circles;
    std::vector<std::pair<Vec2f, Vec2f>> motions;
};

const Scene& GetScene()
{
    static Scene s = [] {
        Scene r;
        std::mt19937 rng(5);
        auto u = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); };
        for (int b = 0; b < 200; ++b)
        {
            const float cx = u(0, 20000), cy = u(0, 20000);
            for (int t = 0; t < 24; ++t)
            {
                const float a = float(t) * 0.2618f;
                r.triangles.push_back(Kesh::ObstacleTriangle{Vec2f{cx, cy},
                                                             Vec2f{cx + 300 * std::cos(a), cy + 300 * std::sin(a)},
                                                             Vec2f{cx + 300 * std::cos(a + 0.26f), cy + 300 * std::sin(a + 0.26f)},
                                                             nullptr});
            }
        }
        for (int c = 0; c < 100; ++c)
            r.circles.push_back(Kesh::ObstacleCircle{u(0, 20000), u(0, 20000), 50, nullptr});
        for (int m = 0; m < 256; ++m)
        {
            const Vec2f S{u(0, 20000), u(0, 20000)};
            const float a = u(0, 6.283f);
            r.motions.push_back({S, Vec2f{S.x + 1000 * std::cos(a), S.y + 1000 * std::sin(a)}});
        }
        return r;
    }();
    return s;
}

void BM_SweepGathered(benchmark::State& state)
{
    const Scene& s = GetScene();
    Kesh::ObstacleTriangles near;
    Kesh::ObstacleCircles nearC;
    size_t i = 0;
    for (auto _ : state)
    {
        const auto& [S, T] = s.motions[i++ % s.motions.size()];
        // The gathering's search box: the motion grown by its length and radius plus 1500.
        const float g = 1000 + 50 + 1500;
        const float x0 = std::min(S.x, T.x) - g, x1 = std::max(S.x, T.x) + g;
        const float y0 = std::min(S.y, T.y) - g, y1 = std::max(S.y, T.y) + g;
        near.clear();
        nearC.clear();
        for (const auto& t : s.triangles)
            if (t.a.x >= x0 && t.a.x <= x1 && t.a.y >= y0 && t.a.y <= y1)
                near.push_back(t);
        for (const auto& c : s.circles)
            if (c.x >= x0 && c.x <= x1 && c.y >= y0 && c.y <= y1)
                nearC.push_back(c);
        Vec2f E = T, tangent;
        int32_t nT, nC;
        benchmark::DoNotOptimize(Kesh::SweepCircle(S, 50, E, tangent, nT, nC, near, nearC));
        benchmark::DoNotOptimize(E);
    }
}

void BM_SweepBruteForce(benchmark::State& state)
{
    const Scene& s = GetScene();
    size_t i = 0;
    for (auto _ : state)
    {
        const auto& [S, T] = s.motions[i++ % s.motions.size()];
        Vec2f E = T, tangent;
        for (const auto& t : s.triangles)
        {
            Kesh::SweepCircleVsPoint(S, 50, E, tangent, t.a);
            Kesh::SweepCircleVsPoint(S, 50, E, tangent, t.b);
            Kesh::SweepCircleVsPoint(S, 50, E, tangent, t.c);
            Kesh::SweepCircleVsEdge(S, 50, E, tangent, t.a, t.b);
            Kesh::SweepCircleVsEdge(S, 50, E, tangent, t.a, t.c);
            Kesh::SweepCircleVsEdge(S, 50, E, tangent, t.b, t.c);
        }
        for (const auto& c : s.circles)
            Kesh::SweepCircleVsCircle(S, 50, E, tangent, Vec2f{c.x, c.y}, c.r);
        benchmark::DoNotOptimize(E);
    }
}

// One realm at a time: the last size asked for, border 1000, with scattered impassable blocks.
Kesh::Terrain* MapOfSize(int32_t n)
{
    static int32_t s_nSide = 0;
    static Kesh::GameSession* s_pSession = nullptr;
    static Kesh::Terrain* s_pTerrain = nullptr;
    if (s_nSide == n)
        return s_pTerrain;
    if (s_pSession)
    {
        s_pSession->Done();
        delete s_pSession;
    }
    Kesh::InstallEngineRealmWorld();
    Kesh::TMapParams params;
    params.nWidth = params.nHeight = n;
    params.nPassBorder = 1000;
    Tamb::ErrorText err = nullptr;
    Kesh::Realm* pRealm = Kesh::CreateRealm("Bench", &params, err);
    if (!pRealm)
        return nullptr;
    s_pTerrain = pRealm->GetTerrain()->AsTerrain();
    s_pSession = new Kesh::GameSession;
    Kesh::g_pGameSession = s_pSession;
    s_pSession->SetRealm(pRealm);
    Kesh::PassGrid* g = s_pTerrain->GetPassGrid(1);
    g->Fill(1);
    std::mt19937 rng(n);
    const int32_t W = s_pTerrain->GetPassWidth(), H = s_pTerrain->GetPassHeight();
    for (int64_t k = 0; k < int64_t(W) * H / 400; ++k)
    {
        const int32_t x = int32_t(rng() % uint32_t(W)), y = int32_t(rng() % uint32_t(H));
        for (int32_t j = 0; j < 4; ++j)
            for (int32_t i = 0; i < 4; ++i)
                if (x + i < W && y + j < H)
                    g->Set(x + i, y + j, 0);
    }
    s_pTerrain->ClearPassBorder();
    s_nSide = n;
    return s_pTerrain;
}

std::vector<std::pair<Tamb::Point, Tamb::Point>> Moves(int32_t n)
{
    std::mt19937 rng(3);
    std::vector<std::pair<Tamb::Point, Tamb::Point>> v;
    const int32_t m = (n - 1) * 100 - 6000;
    for (int k = 0; k < 512; ++k)
    {
        const Tamb::Point S(3000 + int32_t(rng() % uint32_t(m)), 3000 + int32_t(rng() % uint32_t(m)));
        const double a = double(rng() % 6283) / 1000.0;
        v.push_back({S, Tamb::Point(S.x + int32_t(2000 * std::cos(a)), S.y + int32_t(2000 * std::sin(a)))});
    }
    return v;
}

void BM_CheckPassMove(benchmark::State& state)
{
    const int32_t n = int32_t(state.range(0));
    if (!MapOfSize(n))
        return state.SkipWithError("no realm");
    const auto moves = Moves(n);
    const Kesh::MoveClearance none;
    size_t i = 0;
    int64_t nFree = 0;
    for (auto _ : state)
    {
        const auto& [S, T] = moves[i++ % moves.size()];
        nFree += Kesh::CheckPassMove(S, T, 100, nullptr, 0, none) >= 100;
    }
    state.counters["free"] = double(nFree) / double(state.iterations());
}

// The plain walk: a grid traversal from the start's pass cell to the end's, through every cell
// the segment touches (at a corner, the cell across the x side first); each must be passable.
bool PlainCellWalk(const Kesh::Terrain& t, const Tamb::Point& S, const Tamb::Point& T)
{
    const double b = t.GetBorder();
    const double x0 = (S.x - b) / 50.0, y0 = (S.y - b) / 50.0, x1 = (T.x - b) / 50.0, y1 = (T.y - b) / 50.0;
    int32_t cx = int32_t(std::floor(x0)), cy = int32_t(std::floor(y0));
    const int32_t ex = int32_t(std::floor(x1)), ey = int32_t(std::floor(y1));
    const double dx = x1 - x0, dy = y1 - y0;
    const int32_t sx = dx > 0 ? 1 : -1, sy = dy > 0 ? 1 : -1;
    double tx = dx != 0 ? ((dx > 0 ? cx + 1 : cx) - x0) / dx : HUGE_VAL;
    double ty = dy != 0 ? ((dy > 0 ? cy + 1 : cy) - y0) / dy : HUGE_VAL;
    const double tdx = dx != 0 ? sx / dx : HUGE_VAL, tdy = dy != 0 ? sy / dy : HUGE_VAL;
    const int32_t W = t.GetPassWidth(), H = t.GetPassHeight();
    for (;;)
    {
        if (cx < 0 || cy < 0 || cx >= W || cy >= H || !t.IsPassableCell(cx, cy, 1))
            return false;
        if (cx == ex && cy == ey)
            return true;
        if (tx <= ty)
            cx += sx, tx += tdx;
        else
            cy += sy, ty += tdy;
    }
}

void BM_PlainCellWalk(benchmark::State& state)
{
    const int32_t n = int32_t(state.range(0));
    Kesh::Terrain* t = MapOfSize(n);
    if (!t)
        return state.SkipWithError("no realm");
    const auto moves = Moves(n);
    size_t i = 0;
    int64_t nFree = 0;
    for (auto _ : state)
    {
        const auto& [S, T] = moves[i++ % moves.size()];
        nFree += PlainCellWalk(*t, S, T);
    }
    state.counters["free"] = double(nFree) / double(state.iterations());
}

} // namespace

BENCHMARK(BM_SweepGathered);
BENCHMARK(BM_SweepBruteForce);
BENCHMARK(BM_CheckPassMove)->Arg(1025)->Arg(2049)->Arg(4097);
BENCHMARK(BM_PlainCellWalk)->Arg(1025)->Arg(2049)->Arg(4097);

int main(int argc, char** argv)
{
    Debug::SetDebugOutput([](const char*) {}); // the map has no grid files: defaults
    Tamb::FileSystemPtr fs;
    if (Tamb::CreateWinFS(fs, "/tmp") == nullptr)
        FS::SetRoot(fs);
    bench::BestReporter reporter;
    bench::RunWithRepetitions(argc, argv, 3, reporter);
    std::printf("\nengine / plain (best of the repetitions; the plain walks are baselines, not peers):\n");
    auto ratio = [&](const char* szWhat, const std::string& sOurs, const std::string& sPlain) {
        const double a = reporter.Get(sOurs), b = reporter.Get(sPlain);
        if (a > 0 && b > 0)
            std::printf("  %-40s %.3f\n", szWhat, a / b);
    };
    ratio("circle sweep, gathered / brute force", "BM_SweepGathered", "BM_SweepBruteForce");
    for (const char* szSide : {"1025", "2049", "4097"})
        ratio((std::string("move check, ") + szSide + " samples a side").c_str(), std::string("BM_CheckPassMove/") + szSide,
              std::string("BM_PlainCellWalk/") + szSide);
    benchmark::Shutdown();
    return reporter.Status();
}
