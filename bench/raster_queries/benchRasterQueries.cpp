// The grid queries as scripts call them beside OpenCV doing the same work on the same cells, in
// one run, at 1024^2, 2048^2 and 4096^2: floodfill beside cv::floodFill (4-connected, CV_32F),
// EnumZones beside cv::connectedComponentsWithStats (4-connected, on the zones' 8-bit mask),
// SetCircle beside a filled cv::circle, the gathering of RandomPos (Float32, one draw) and
// GetPositiveCells (sparse bits) beside cv::findNonZero, bbox beside cv::boundingRect (of the
// 8-bit mask of the matching cells) and CenterOfMass beside cv::moments. Grids that a call changes
// are restored between rounds, outside the clock.
//   build/release/bench/raster_queries/bench_raster_queries [rounds]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "Kesh/app/appLuaState.h"
#include "Kesh/collision/colPointWorld.h"
#include "Kesh/math/luaMath.h"
#include "Kesh/raster/luaXMGrid.h"
#include "Kesh/raster/rgGrid.h"
#include "Kesh/script/luaState.h"
#include "Tamb/base/crDebug.h"
#include "bench/common/benchCommon.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace {

using Kesh::BaseGrid;

int g_nReps = 7;

struct Compiled
{
    lua_State* L;
    int nRef;
    Compiled(lua_State* l, const std::string& s) : L(l)
    {
        if (luaL_loadstring(L, s.c_str()) != LUA_OK)
        {
            std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
            std::exit(1);
        }
        nRef = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    Compiled(const Compiled&) = delete;
    ~Compiled() { luaL_unref(L, LUA_REGISTRYINDEX, nRef); }
    void operator()() const
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, nRef);
        if (lua_pcall(L, 0, 0, 0) != LUA_OK)
        {
            std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
            std::exit(1);
        }
    }
};

// The script's statement beside the peer, in turns, each keeping its best round; prepare runs
// before every round of either side, outside the clock.
void Case(lua_State* L, const std::string& sWhat, const std::string& sScript, const char* szPeer,
          const std::function<void()>& peer, const std::function<void()>& prepare, int n)
{
    const Compiled run(L, "r = " + sScript), release(L, "r = nil collectgarbage()");
    double tOurs = 1e300, tPeer = 1e300;
    for (int i = 0; i <= g_nReps; ++i)
    {
        prepare();
        double t0 = Bench::Wall();
        run();
        const double a = Bench::Wall() - t0;
        release();
        prepare();
        t0 = Bench::Wall();
        peer();
        const double b = Bench::Wall() - t0;
        if (i > 0)  // the first round warms both sides
        {
            tOurs = std::min(tOurs, a);
            tPeer = std::min(tPeer, b);
        }
    }
    const std::string sCells = std::to_string(n) + "^2 cells";
    Bench::Row(sWhat.c_str(), Bench::Timing{tOurs, sCells, ""}, szPeer, Bench::Timing{tPeer, sCells, ""});
}

BaseGrid* Global(lua_State* L, const char* szName, int n, int p)
{
    BaseGrid* g = Kesh::CreateXMGrid(n, p);
    Kesh::PushXMGrid(L, g);
    lua_setglobal(L, szName);
    return g;
}

void Run(lua_State* L, int n)
{
    std::mt19937 rng{uint32_t(n)};
    const std::string s = " " + std::to_string(n) + "^2";
    const int64_t nCells = int64_t(n) * n;
    const auto none = [] {};

    // A maze of walls with gaps, nearly all of it one region for the fill from (0, 0).
    BaseGrid* blobs = Global(L, "blobs", n, Tamb::Float32);
    auto* pb = static_cast<float*>(blobs->m_pData);
    for (int64_t i = 0; i < nCells; ++i)
    {
        const int64_t x = i % n, y = i / n;
        const bool bWall = (y % 64 == 63 && x % 128 != 0) || (x % 97 == 96 && y % 50 != 0);
        pb[i] = bWall ? 1.0f : 0.0f;
    }
    const std::vector<float> mazeCells(pb, pb + nCells);
    cv::Mat mBlobs(n, n, CV_32F);
    auto restoreBlobs = [&] {
        std::memcpy(pb, mazeCells.data(), size_t(nCells) * 4);
        std::memcpy(mBlobs.data, mazeCells.data(), size_t(nCells) * 4);
    };
    // The region around (0, 0) filled with a new value each round.
    Case(L, "floodfill Float32" + s, "blobs:floodfill(0, 0, 300)", "cv::floodFill 4-connected CV_32F",
         [&] { cv::floodFill(mBlobs, cv::Point(0, 0), cv::Scalar(3.0), nullptr, cv::Scalar(0), cv::Scalar(0), 4); },
         restoreBlobs, n);

    {
        // Both sides fill the same region.
        restoreBlobs();
        Compiled count(L, "print('floodfill cells: ' .. blobs:floodfill(0, 0, 300))");
        count();
        std::printf("cv::floodFill cells: %d\n",
                    cv::floodFill(mBlobs, cv::Point(0, 0), cv::Scalar(3.0), nullptr, cv::Scalar(0), cv::Scalar(0), 4));
    }
    BaseGrid* zones = Global(L, "zones", n, Tamb::Int16);
    auto* pz = static_cast<int16_t*>(zones->m_pData);
    // Blobs: smooth bands with holes, a few hundred zones.
    std::vector<int16_t> zoneCells(static_cast<size_t>(nCells));
    for (int64_t i = 0; i < nCells; ++i)
    {
        const float x = float(i % n), y = float(i / n);
        zoneCells[size_t(i)] = std::sin(x / 37.0f) + std::sin(y / 53.0f) > 0.2f ? 100 : 0;
    }
    cv::Mat mMask(n, n, CV_8U), labels, stats, centroids;
    for (int64_t i = 0; i < nCells; ++i)
        mMask.data[i] = zoneCells[size_t(i)] ? 255 : 0;
    Case(L, "EnumZones Int16" + s, "zones:EnumZones(100, 1)", "cv::connectedComponentsWithStats 4",
         [&] { cv::connectedComponentsWithStats(mMask, labels, stats, centroids, 4, CV_32S); },
         [&] { std::memcpy(pz, zoneCells.data(), size_t(nCells) * 2); }, n);

    BaseGrid* disc = Global(L, "disc", n, Tamb::Float32);
    (void)disc;
    cv::Mat mDisc(n, n, CV_32F, cv::Scalar(0));
    const std::string sR = std::to_string(n / 3), sC = std::to_string(n / 2);
    Case(L, "SetCircle Float32 r = n/3" + s, "disc:SetCircle(100, " + sC + ", " + sC + ", 1, " + sR + ")",
         "cv::circle filled CV_32F",
         [&] { cv::circle(mDisc, cv::Point(n / 2, n / 2), n / 3, cv::Scalar(1.0), cv::FILLED); }, none, n);

    // Half the cells in (0, 1], the others 0.
    BaseGrid* heights = Global(L, "heights", n, Tamb::Float32);
    auto* ph = static_cast<float*>(heights->m_pData);
    for (int64_t i = 0; i < nCells; ++i)
        ph[i] = rng() % 2 ? float(rng() % 1000 + 1) / 1000.0f : 0.0f;
    const cv::Mat mHeights(n, n, CV_32F, ph);
    std::vector<cv::Point> found;
    Case(L, "RandomPos Float32 gathering" + s, "heights:RandomPos(0, 100, 100, RS)", "cv::findNonZero CV_32F",
         [&] { cv::findNonZero(mHeights, found); }, none, n);

    BaseGrid* bits = Global(L, "bits", n, Tamb::UInt1);
    cv::Mat mBits(n, n, CV_8U, cv::Scalar(0));
    for (int64_t k = 0; k < nCells / 100; ++k)
    {
        const int64_t i = int64_t(rng() % uint32_t(nCells));
        bits->SetInt(i, 1);
        mBits.data[i] = 1;
    }
    Case(L, "GetPositiveCells 1% bits" + s, "{ bits:GetPositiveCells() }", "cv::findNonZero CV_8U",
         [&] { cv::findNonZero(mBits, found); }, none, n);

    BaseGrid* box = Global(L, "boxed", n, Tamb::Int16);
    auto* pbox = static_cast<int16_t*>(box->m_pData);
    cv::Mat mBox(n, n, CV_8U, cv::Scalar(0));
    for (int k = 0; k < 16; ++k)
    {
        const int64_t i = (int64_t(n) / 4 + rng() % uint32_t(n / 2)) * n + n / 4 + rng() % uint32_t(n / 2);
        pbox[i] = 5;
        mBox.data[i] = 1;
    }
    cv::Rect rect;
    Case(L, "bbox Int16" + s, "{ boxed:bbox(0, 10) }", "cv::boundingRect CV_8U mask",
         [&] { rect = cv::boundingRect(mBox); }, none, n);

    cv::Moments mom;
    Case(L, "CenterOfMass Float32" + s, "heights:CenterOfMass()", "cv::moments CV_32F",
         [&] { mom = cv::moments(mHeights); }, none, n);
    for (const char* sz : {"blobs", "zones", "disc", "heights", "bits", "boxed"})
    {
        lua_pushnil(L);
        lua_setglobal(L, sz);
    }
    lua_gc(L, LUA_GCCOLLECT, 0);
}

} // namespace

int main(int argc, char** argv)
{
    g_nReps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    Debug::SetDebugOutput([](const char*) {});
    cv::setNumThreads(1);
    lua_State* L = Kesh::g_pLuaState = Kesh::CreateLuaState();
    if (!L)
    {
        std::fprintf(stderr, "no script state\n");
        return 1;
    }
    Kesh::RegisterMathLuaTypes(L, Kesh::GetEnginePointWorld());
    Kesh::RegisterXMGridLua(L);
    if (luaL_dostring(L, "RS = RandState(7)") != LUA_OK)
    {
        std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
        return 1;
    }
    Bench::Header("raster grids: queries, random positions, zones and circles", "wall clock, best of the rounds");
    for (int n : {1024, 2048, 4096})
        Run(L, n);
    return Bench::Status();
}
