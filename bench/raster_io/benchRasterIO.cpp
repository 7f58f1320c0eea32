// Raster grid exchange and conversion beside peers doing the same work, in one run:
// - SaveGrid / LoadGrid of a 2048 x 2048 Float32 height grid (a persist stream in LZ4 pages, as
//   scripts call them) beside liblz4's LZ4_compress_default / LZ4_decompress_safe of its cells;
// - Float32 -> Int16 repack (a new grid: clamp, round to even) beside OpenCV's convertTo into a
//   new matrix (saturate, round to even);
// - script cell reads and writes (g:get, g:set over a 256 x 256 grid) beside stock lua5.3 reading
//   and writing a table of the same cells;
// - GridsToTarga of three 2048^2 grids beside stbi_write_tga of the same pixels, and
//   GridsFromImage of a 2048^2 RGB PNG beside stbi_load_from_memory plus the conversion to three
//   float planes (both on files in memory);
// - neighbor_diff_i and zigzag_i on a 4096^2 Int16 grid beside the same loops compiled -O2
//   -march=native.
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

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "Kesh/app/appLuaState.h"
#include "Kesh/raster/luaXMGrid.h"
#include "Kesh/raster/rgGrid.h"
#include "Kesh/script/luaState.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/fs/fsCompressedBlock.h"
#include "bench/common/benchCommon.h"
#include "bench/common/benchLua.h"
#include "bench/raster_io/nativeEncode.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsPack.h"
#include "Tamb/fs/fsPool.h"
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

    // ---- grid images, on a file system in memory ----
    {
        Tamb::BlockPtr mem;
        Tamb::PoolPtr pool;
        Tamb::FileSystemPtr fs;
        if (Tamb::CreateMemBlock(mem, 4096) || Tamb::CreateBlockPool(pool, mem) || Tamb::CreatePackFS(fs, pool))
            return 1;
        FS::SetRoot(fs);
    }
    const int64_t nPixels = int64_t(kSide) * kSide;
    std::vector<uint8_t> rgb(size_t(nPixels) * 3), bgr(size_t(nPixels) * 3);
    Call(L, "ch1, ch2, ch3 = grid(2048), grid(2048), grid(2048)");
    Kesh::BaseGrid* aCh[3];
    for (int k = 0; k < 3; ++k)
    {
        lua_getglobal(L, (std::string("ch") + char('1' + k)).c_str());
        Kesh::CheckXMGrid(L, -1, aCh[k]);
        lua_pop(L, 1);
    }
    for (int64_t i = 0; i < nPixels; ++i)
    {
        const int64_t x = i % kSide, y = i / kSide;
        const uint8_t v[3] = {uint8_t(x * 7 + y), uint8_t(std::sin(float(x) * 0.01f) * 120.0f + 128.0f), uint8_t(y >> 3)};
        for (int k = 0; k < 3; ++k)
        {
            rgb[size_t(i * 3 + k)] = v[k];
            bgr[size_t(i * 3 + 2 - k)] = v[k];
            static_cast<float*>(aCh[k]->m_pData)[i] = float(v[k]) * 100.0f;
        }
    }
    std::vector<uint8_t> tga;
    auto toVector = [](void* ctx, void* data, int n) {
        auto* v = static_cast<std::vector<uint8_t>*>(ctx);
        v->insert(v->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + n);
    };
    stbi_write_tga_with_rle = 0;
    Bench::Timing ourTga, peerTga;
    Bench::BestInTurn(
        nReps, Bench::Wall, [&] { Call(L, "wrote = GridsToTarga('out.tga', ch1, ch2, ch3)"); },
        [&] {
            tga.clear();
            stbi_write_tga_to_func(toVector, &tga, kSide, kSide, 3, rgb.data());
        },
        ourTga.seconds, peerTga.seconds);
    ourTga.work = peerTga.work = Bytes(uint64_t(nPixels) * 3) + " of pixels";
    Bench::Row("GridsToTarga 3 x 2048^2", ourTga, "stbi_write_tga (no RLE)", peerTga);

    std::vector<uint8_t> png;
    stbi_write_png_to_func(toVector, &png, kSide, kSide, 3, rgb.data(), kSide * 3);
    {
        Tamb::BlockPtr b;
        if (FS::Open(b, "in.png", FS::OpenFlagsWriteWhole) || b->SetSize(png.size()) || b->Write(0, png.data(), png.size()))
            return 1;
    }
    std::vector<float> planes(size_t(nPixels) * 3);
    Bench::Timing ourPng, peerPng;
    Bench::BestInTurn(
        nReps, Bench::Wall, [&] { Call(L, "p1, p2, p3 = GridsFromImage('in.png')"); },
        [&] {
            int w = 0, h = 0, n = 0;
            stbi_uc* p = stbi_load_from_memory(png.data(), int(png.size()), &w, &h, &n, 0);
            std::vector<float>(size_t(nPixels) * 3).swap(planes);
            for (int64_t i = 0; p && i < nPixels; ++i)
                for (int k = 0; k < 3; ++k)
                    planes[size_t(k * nPixels + i)] = float(p[i * 3 + k]) * 100.0f;
            stbi_image_free(p);
        },
        ourPng.seconds, peerPng.seconds, [&] { Call(L, "p1, p2, p3 = nil collectgarbage()"); }, [] {});
    Call(L, "p1, p2, p3 = GridsFromImage('in.png') same = p1:equals(ch1) and p2:equals(ch2) and p3:equals(ch3)");
    lua_getglobal(L, "same");
    ourPng.work = Bytes(png.size()) + " of PNG" + (lua_toboolean(L, -1) ? ", the same cells" : ", OTHER CELLS");
    lua_pop(L, 1);
    peerPng.work = Bytes(png.size()) + " of PNG";
    Bench::Row("GridsFromImage 2048^2 RGB PNG", ourPng, "stbi_load_from_memory + floats", peerPng, false);
    Call(L, "p1, p2, p3, ch1, ch2, ch3 = nil collectgarbage()");
    FS::SetRoot(nullptr);

    // ---- cell encodings ----
    constexpr int32_t kEncodeSide = 4096;
    Call(L, "e16 = grid(4096, 16)");
    Kesh::BaseGrid* e16 = nullptr;
    lua_getglobal(L, "e16");
    Kesh::CheckXMGrid(L, -1, e16);
    lua_pop(L, 1);
    const int64_t nEncode = int64_t(kEncodeSide) * kEncodeSide;
    std::vector<int16_t> cells(static_cast<size_t>(nEncode)), peerCells;
    for (int64_t i = 0; i < nEncode; ++i)
        cells[size_t(i)] = int16_t(1000.0f * std::sin(float(i % kEncodeSide) * 0.003f) + float(i / kEncodeSide));
    auto* pe = static_cast<int16_t*>(e16->m_pData);
    struct EncodeCase
    {
        const char* szWhat;
        const char* szScript;
        void (*peer)(int16_t*, int64_t);
        bool bSide;
    };
    for (const EncodeCase& c : {EncodeCase{"neighbor_diff_i(true) 4096^2 Int16", "e16:neighbor_diff_i(true)",
                                           &native::NeighborDiffEncode16, true},
                                EncodeCase{"zigzag_i(true) 4096^2 Int16", "e16:zigzag_i(true)", &native::ZigZagEncode16, false}})
    {
        Bench::Timing ours, peer;
        // Each round starts from the same cells (restored after every timed call).
        std::memcpy(pe, cells.data(), size_t(nEncode) * 2);
        peerCells = cells;
        Bench::BestInTurn(
            nReps, Bench::Wall, [&] { Call(L, c.szScript); },
            [&] { c.peer(peerCells.data(), c.bSide ? kEncodeSide : nEncode); }, ours.seconds, peer.seconds,
            [&] { std::memcpy(pe, cells.data(), size_t(nEncode) * 2); }, [&] { peerCells = cells; });
        std::memcpy(pe, cells.data(), size_t(nEncode) * 2);
        peerCells = cells;
        Call(L, c.szScript);
        c.peer(peerCells.data(), c.bSide ? kEncodeSide : nEncode);
        const bool bSameCells = std::memcmp(pe, peerCells.data(), size_t(nEncode) * 2) == 0;
        ours.work = peer.work = std::to_string(nEncode) + " cells" + (bSameCells ? "" : ", OTHER CELLS");
        Bench::Row(c.szWhat, ours, "the same loop -O2 -march=native", peer);
    }

    Kesh::CloseLuaState();
    return Bench::Status();
}
