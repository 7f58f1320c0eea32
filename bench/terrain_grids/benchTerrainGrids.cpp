// Rotated and scaled height grids stamped into the terrain (terrain.SetHeightGrid) and height
// grids copied out of it at a step (terrain.GetHeightGrid), on maps of 1k, 2k and 4k samples,
// beside OpenCV's warpAffine (bilinear) doing the same resampling on the same grids. OpenCV runs
// on one thread, as the engine's placement does. Prints the ratios of each size at the end
// (--rounds=N alternating rounds, default 3; each side's best).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include <opencv2/imgproc.hpp>

#include "Kesh/app/appLuaState.h"
#include "Kesh/collision/colPointWorld.h"
#include "bench/benchBest.h"
#include "Kesh/raster/luaXMGrid.h"
#include "Kesh/raster/rgGrid.h"
#include "Kesh/script/luaState.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesRealm.h"
#include "Kesh/terrain/geTerrain.h"
#include "Kesh/terrain/luaTerrain.h"
#include "Kesh/math/luaMath.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsTranslate.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace {

// The current realm with a map of n + 1 samples and a script state holding grid "src" (n x n
// Float32 heights) and the placement's parameters.
struct World
{
    explicit World(int32_t n)
    {
        Debug::SetDebugOutput([](const char*) {});
        // An empty map folder: the grid files fall back to their defaults.
        static Tamb::TResourceModule s_Module{"bench", nullptr, 0, nullptr};
        Tamb::FileSystemPtr fs;
        if (Tamb::CreateResourceFS(fs, &s_Module))
            std::abort();
        FS::SetRoot(fs);
        Kesh::SetLuaHeapSize(int64_t(256) << 20);
        L = Kesh::g_pLuaState = Kesh::CreateLuaState();
        Kesh::RegisterMathLuaTypes(L, Kesh::GetEnginePointWorld());
        Kesh::RegisterXMGridLua(L);
        Kesh::RegisterTerrainLua(L);
        Kesh::InstallEngineRealmWorld();
        Kesh::TMapParams params;
        params.nWidth = params.nHeight = n + 1;
        Tamb::ErrorText err = nullptr;
        pRealm = Kesh::CreateRealm("M", &params, err);
        Kesh::g_pGameSession = &session;
        session.SetRealm(pRealm);
        src = Kesh::CreateXMGrid(n, Tamb::Float32);
        auto* p = static_cast<float*>(src->m_pData);
        for (int64_t i = 0; i < src->GetCount(); ++i)
            p[i] = float(1000 + (i % n) * 3 + (i / n) * 2);
        Kesh::PushXMGrid(L, src);
        lua_setglobal(L, "src");
        Kesh::PushXMGrid(L, Kesh::CreateXMGrid(n / 2, Tamb::Float32));
        lua_setglobal(L, "half");
        lua_pushinteger(L, n * 50);
        lua_setglobal(L, "centre");
    }
    ~World()
    {
        Kesh::CloseLuaState();
        session.Done();
        Kesh::g_pGameSession = nullptr;
        Kesh::SetRealmWorld(nullptr);
        FS::SetRoot(nullptr);
    }
    void Run(const char* sz)
    {
        if (luaL_dostring(L, sz) != LUA_OK)
            std::abort();
    }

    lua_State* L = nullptr;
    Kesh::GameSession session;
    Kesh::Realm* pRealm = nullptr;
    Kesh::BaseGrid* src = nullptr;
};

// 20 degrees (1200 arc-minutes), 90 percent, centred on the map.
void Kesh_SetHeightGrid(benchmark::State& state)
{
    World w(int32_t(state.range(0)));
    for (auto _ : state)
        w.Run("terrain.SetHeightGrid({ height_grid = src, x = centre, y = centre, centered = true, angle = 1200,"
              " scale = 90, dont_invalidate = true })");
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0));
}

void OpenCV_warpAffine(benchmark::State& state)
{
    cv::setNumThreads(1);
    const int n = int(state.range(0));
    cv::Mat src(n, n, CV_32F), dst(n + 1, n + 1, CV_32F);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            src.at<float>(y, x) = float(1000 + x * 3 + y * 2);
    const cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(float(n) / 2, float(n) / 2), 20.0, 0.9);
    for (auto _ : state)
    {
        cv::warpAffine(src, dst, m, dst.size(), cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
        benchmark::DoNotOptimize(dst.data);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0));
}

// The map copied out at every second sample: half the side, bilinear between samples.
void Kesh_GetHeightGrid(benchmark::State& state)
{
    World w(int32_t(state.range(0)));
    for (auto _ : state)
        w.Run("terrain.GetHeightGrid(half, 200)");
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0) / 4);
}

// The same copy: the 16-bit samples resampled as they are, then the copy made floats (the whole
// map is not converted first: the engine reads only the samples it copies).
void OpenCV_warpAffineHalf(benchmark::State& state)
{
    cv::setNumThreads(1);
    const int n = int(state.range(0));
    cv::Mat src(n + 1, n + 1, CV_16U), half(n / 2, n / 2, CV_16U), dst(n / 2, n / 2, CV_32F);
    src.setTo(1000);
    const cv::Mat m = (cv::Mat_<double>(2, 3) << 2, 0, 0, 0, 2, 0);
    for (auto _ : state)
    {
        cv::warpAffine(src, half, m, half.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
        half.convertTo(dst, CV_32F);
        benchmark::DoNotOptimize(dst.data);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0) / 4);
}

} // namespace

int main(int argc, char** argv)
{
    // Rounds alternate the sides at each size, so that a busy spell of the machine falls on both.
    const int nRounds = bench::TakeRounds(argc, argv, 3);
    for (int r = 0; r < nRounds; ++r)
        for (int64_t n : {1024, 2048, 4096})
        {
            benchmark::RegisterBenchmark("Kesh_SetHeightGrid", Kesh_SetHeightGrid)->Arg(n)->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("OpenCV_warpAffine", OpenCV_warpAffine)->Arg(n)->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("Kesh_GetHeightGrid", Kesh_GetHeightGrid)->Arg(n)->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("OpenCV_warpAffineHalf", OpenCV_warpAffineHalf)->Arg(n)->Unit(benchmark::kMillisecond);
        }
    benchmark::Initialize(&argc, argv);
    bench::BestReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nengine / OpenCV, best of %d alternating rounds (below 1: the engine is faster):\n", nRounds);
    for (const char* szSide : {"1024", "2048", "4096"})
    {
        const std::string n = szSide;
        const double a = reporter.Get("Kesh_SetHeightGrid/" + n), b = reporter.Get("OpenCV_warpAffine/" + n);
        const double c = reporter.Get("Kesh_GetHeightGrid/" + n), d = reporter.Get("OpenCV_warpAffineHalf/" + n);
        if (a > 0 && b > 0)
            std::printf("  SetHeightGrid %s^2 / warpAffine        %6.2f\n", szSide, a / b);
        if (c > 0 && d > 0)
            std::printf("  GetHeightGrid %s^2 / warpAffine (half) %6.2f\n", szSide, c / d);
    }
    return reporter.Status();
}
