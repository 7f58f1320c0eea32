// pf.ReachableGrid (a flood of the whole map from its centre into a one-bit grid) and
// pf.FilterReachable (100 points over the map flooded from the centre) beside OpenCV's
// 4-connected floodFill from the same cell on the same bitmap, on noise maps of 1k, 2k, 4k and
// 8k cells a side (a quarter of the cells blocked at random: one large open component).
// Counters: ms per flood, and ours over the peer as "ratio" on the rows of ours.
// Run: bench_reachability [--benchmark_filter=/1024]
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "Kesh/app/appLuaState.h"
#include "Kesh/collision/colPointWorld.h"
#include "Kesh/math/luaMath.h"
#include "Kesh/pathfind/luaPathfind.h"
#include "Kesh/pathfind/pfPathFinder.h"
#include "Kesh/raster/luaXMGrid.h"
#include "Kesh/script/luaState.h"
#include "bench/common/benchPassMap.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace {

Bench::PassMap& GetMap(int32_t n)
{
    static std::map<int32_t, Bench::PassMap> s_Maps;
    Bench::PassMap& m = s_Maps[n];
    if (m.terrain)
        return m;
    std::mt19937 rng{uint32_t(n)};
    m.image.nWidth = m.image.nHeight = n;
    m.image.cells.resize(size_t(n) * n);
    for (uint8_t& c : m.image.cells)
        c = rng() % 4 != 0;
    m.image.cells[size_t(n / 2) * n + n / 2] = 1;
    m.Build();
    return m;
}

lua_State* Script()
{
    static lua_State* L = nullptr;
    if (!L)
    {
        Kesh::SetLuaHeapSize(int64_t(1) << 30);
        L = Kesh::g_pLuaState = Kesh::CreateLuaState();
        Kesh::RegisterMathLuaTypes(L, Kesh::GetEnginePointWorld());
        Kesh::RegisterXMGridLua(L);
        Kesh::RegisterPathfindingLua(L);
    }
    return L;
}

void RunScript(lua_State* L, const std::string& s)
{
    if (luaL_dostring(L, s.c_str()) != LUA_OK)
        std::abort();
}

std::map<int32_t, double>& PeerMs()
{
    static std::map<int32_t, double> s;
    return s;
}

void Counters(benchmark::State& state, int32_t n, double ms, bool bOurs)
{
    state.counters["ms/flood"] = ms;
    if (bOurs && PeerMs().count(n))
        state.counters["ratio"] = ms / PeerMs()[n];
    if (!bOurs)
        PeerMs()[n] = ms;
}


void OpenCVFlood(benchmark::State& state)
{
    const int32_t n = int32_t(state.range(0));
    Bench::PassMap& m = GetMap(n);
    cv::Mat src(n, n, CV_8UC1, m.image.cells.data());
    cv::Mat img;
    int64_t nFilled = 0;
    const auto t0 = std::chrono::steady_clock::now();
    int64_t nRuns = 0;
    for (auto _ : state)
    {
        src.copyTo(img); // the fill writes into the image, as ours writes a fresh grid
        nFilled = cv::floodFill(img, cv::Point(n / 2, n / 2), cv::Scalar(2), nullptr, cv::Scalar(0), cv::Scalar(0), 4);
        ++nRuns;
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / double(nRuns);
    state.counters["cells"] = double(nFilled);
    Counters(state, n, ms, false);
}

void OursReachableGrid(benchmark::State& state)
{
    const int32_t n = int32_t(state.range(0));
    Bench::PassMap& m = GetMap(n);
    Kesh::SetCurrentPathFinder(m.finder.get());
    lua_State* L = Script();
    // The grid's side is twice the radius in cells: the whole map around its centre.
    const std::string s = "local g = pf.ReachableGrid(point(" + std::to_string(n * 25) + ", " + std::to_string(n * 25) +
                          "), " + std::to_string(n * 25) + ") assert(g)";
    const auto t0 = std::chrono::steady_clock::now();
    int64_t nRuns = 0;
    for (auto _ : state)
    {
        RunScript(L, s);
        lua_gc(L, LUA_GCCOLLECT, 0);
        ++nRuns;
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / double(nRuns);
    Counters(state, n, ms, true);
    Kesh::SetCurrentPathFinder(nullptr);
}

void OursFilterReachable(benchmark::State& state)
{
    const int32_t n = int32_t(state.range(0));
    Bench::PassMap& m = GetMap(n);
    Kesh::SetCurrentPathFinder(m.finder.get());
    lua_State* L = Script();
    // 100 points spread over the map; the flood covers their bounding box.
    std::string pts = "Pts = {";
    std::mt19937 rng{uint32_t(n) + 1};
    for (int i = 0; i < 100; ++i)
        pts += "point(" + std::to_string(25 + 50 * int64_t(rng() % uint32_t(n))) + ", " +
               std::to_string(25 + 50 * int64_t(rng() % uint32_t(n))) + "),";
    RunScript(L, pts + "}");
    const std::string s = "local r = pf.FilterReachable(point(" + std::to_string(n * 25) + ", " +
                          std::to_string(n * 25) + "), 0, Pts, 0) assert(r)";
    const auto t0 = std::chrono::steady_clock::now();
    int64_t nRuns = 0;
    for (auto _ : state)
    {
        RunScript(L, s);
        ++nRuns;
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / double(nRuns);
    Counters(state, n, ms, true);
    Kesh::SetCurrentPathFinder(nullptr);
}

void Args(benchmark::internal::Benchmark* b)
{
    b->Arg(1024)->Arg(2048)->Arg(4096)->Arg(8192)->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(OpenCVFlood)->Apply(Args);
BENCHMARK(OursReachableGrid)->Apply(Args);
BENCHMARK(OursFilterReachable)->Apply(Args);

BENCHMARK_MAIN();
