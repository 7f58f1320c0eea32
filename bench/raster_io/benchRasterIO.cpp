// Raster grid exchange and conversion beside peers doing the same work, in one run:
// - SaveGrid / LoadGrid of a 2048 x 2048 Float32 height grid (a persist stream in LZ4 pages, as
//   scripts call them) beside liblz4's LZ4_compress_default / LZ4_decompress_safe of its cells;
// - Float32 -> Int16 repack (a new grid: clamp, round to even) beside OpenCV's convertTo into a
//   new matrix (saturate, round to even);
// - script cell reads and writes (g:get, g:set over a 256 x 256 grid) beside stock lua5.3 reading
//   and writing a table of the same cells.
// Prints "what: ours | peer | ratio"; ratios of one run only.
//   build/release/bench/raster_io/bench_raster_io [rounds]
#include <lz4.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "Kesh/raster/luaXMGrid.h"
#include "Kesh/raster/rgGrid.h"
#include "Kesh/script/luaState.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/fs/fsCompressedBlock.h"
#include "bench/common/benchCommon.h"
#include "bench/common/benchLua.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace {

constexpr int32_t kSide = 2048;

// Heights over rolling ground in whole units, as the height maps hand them to grids, with flat
// stretches: what compression sees in map grids.
void FillHeights(float* p, int32_t n)
{
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x)
        {
            const float h = 400.0f * std::sin(float(x) * 0.01f) * std::cos(float(y) * 0.013f);
            p[int64_t(y) * n + x] = 1000.0f + (h > 100.0f ? std::floor(h) : 100.0f);
        }
}

std::string Bytes(uint64_t n)
{
    return std::to_string(n) + " bytes";
}

// One protected call of the script text; aborts on an error (the bench's own scripts).
void Call(lua_State* L, const char* sz)
{
    if (luaL_dostring(L, sz) != LUA_OK)
    {
        std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
        std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const int nReps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    Debug::SetDebugOutput([](const char*) {});
    Kesh::SetLuaHeapSize(int64_t(256) << 20);
    lua_State* L = Kesh::g_pLuaState = Kesh::CreateLuaState();
    if (!L)
        return 1;
    Kesh::RegisterXMGridLua(L);
    // As the engine's start does: LoadGrid opens page-compressed data through them.
    Tamb::RegisterPageCodecs();
    cv::setNumThreads(1);
    Bench::Header("raster grids: exchange and conversion", "wall clock, best of the rounds");

    // ---- SaveGrid / LoadGrid beside LZ4 of the cells ----
    Kesh::BaseGrid* g = Kesh::CreateXMGrid(kSide, Tamb::Float32);
    FillHeights(static_cast<float*>(g->m_pData), kSide);
    Kesh::PushXMGrid(L, g);
    lua_setglobal(L, "src");
    const size_t nCells = g->m_nDataSize;
    // Like the engine's calls, the peer writes into new memory each time.
    const int nBound = LZ4_compressBound(int(nCells));
    std::unique_ptr<char[]> packed, unpacked;
    int nPacked = 0, nUnpacked = 0;
    Bench::Timing ourSave, peerPack;
    Bench::BestInTurn(
        nReps, Bench::Wall, [&] { Call(L, "saved = SaveGrid(src)"); },
        [&] {
            packed.reset(new char[size_t(nBound)]);
            nPacked = LZ4_compress_default(static_cast<const char*>(g->m_pData), packed.get(), int(nCells), nBound);
        },
        ourSave.seconds, peerPack.seconds);
    Call(L, "savedSize = #saved");
    lua_getglobal(L, "savedSize");
    ourSave.work = Bytes(nCells) + " -> " + Bytes(uint64_t(lua_tointeger(L, -1)));
    lua_pop(L, 1);
    peerPack.work = Bytes(nCells) + " -> " + Bytes(uint64_t(nPacked));
    Bench::Row("SaveGrid 2048^2 Float32", ourSave, "LZ4_compress_default", peerPack, false);

    Bench::Timing ourLoad, peerUnpack;
    Bench::BestInTurn(
        nReps, Bench::Wall, [&] { Call(L, "loaded = LoadGrid(saved)"); },
        [&] {
            unpacked.reset(new char[nCells]);
            nUnpacked = LZ4_decompress_safe(packed.get(), unpacked.get(), nPacked, int(nCells));
        },
        ourLoad.seconds, peerUnpack.seconds, [&] { Call(L, "loaded = nil collectgarbage()"); }, [] {});
    Call(L, "loaded = LoadGrid(saved) local _, _, a = GetGridData(loaded) local _, _, b = GetGridData(src) same = a == b");
    lua_getglobal(L, "same");
    ourLoad.work = Bytes(nCells) + (lua_toboolean(L, -1) ? ", the same cells" : ", OTHER CELLS");
    lua_pop(L, 1);
    peerUnpack.work = Bytes(uint64_t(nUnpacked)) +
                      (nUnpacked == int(nCells) && std::memcmp(unpacked.get(), g->m_pData, nCells) == 0
                           ? ", the same cells"
                           : ", OTHER CELLS");
    Bench::Row("LoadGrid 2048^2 Float32", ourLoad, "LZ4_decompress_safe", peerUnpack, false);

    // ---- Float32 -> Int16 ----
    cv::Mat src(kSide, kSide, CV_32F, g->m_pData);
    Kesh::BaseGrid* r = nullptr;
    cv::Mat dst;
    Bench::Timing ourRepack, peerConvert;
    Bench::BestInTurn(
        nReps, Bench::Wall,
        [&] {
            if (r)
                Kesh::BaseGrid::DestroyUnheld(r);
            r = g->Repack(Tamb::Int16, 1, 1);
        },
        [&] {
            dst = cv::Mat();
            src.convertTo(dst, CV_16S);
        },
        ourRepack.seconds, peerConvert.seconds);
    const bool bSame = r && std::memcmp(r->m_pData, dst.data, size_t(kSide) * kSide * 2) == 0;
    ourRepack.work = peerConvert.work = std::to_string(int64_t(kSide) * kSide) + " cells" + (bSame ? "" : ", OTHER CELLS");
    Bench::Row("Repack Float32 -> Int16", ourRepack, "cv::Mat::convertTo CV_16S", peerConvert);
    Kesh::BaseGrid::DestroyUnheld(r);

    // ---- script cell access ----
    const std::string sOurs = Bench::TimedScript("local g = grid(256) for y = 0, 255 do for x = 0, 255 do g:set(x, y, x + y) end end",
                                                 "local s = 0\n"
                                                 "for y = 0, 255 do for x = 0, 255 do s = s + g:get(x, y) end end\n"
                                                 "for y = 0, 255 do for x = 0, 255 do g:set(x, y, s % 1000) end end\n"
                                                 "return s",
                                                 nReps);
    const std::string sPeer = Bench::TimedScript("local t = {} for y = 0, 255 do for x = 0, 255 do t[y * 256 + x] = x + y end end",
                                                 "local s = 0\n"
                                                 "for y = 0, 255 do for x = 0, 255 do s = s + t[y * 256 + x] end end\n"
                                                 "for y = 0, 255 do for x = 0, 255 do t[y * 256 + x] = s % 1000 end end\n"
                                                 "return s",
                                                 nReps);
    const Bench::Timing ourScript = Bench::RunOurs(L, sOurs, Bench::Clock::Thread);
    const Bench::Timing peerScript = Bench::RunLua53(sPeer);
    Bench::Row("script get/set 256^2", ourScript, "lua5.3 table reads/writes", peerScript);

    Kesh::CloseLuaState();
    return 0;
}
