// Grid logic, paint, the inverted products, interpolation and perturbation beside OpenCV, in the
// same run: the engine's script methods on grids holding the same cells as the matrices, beside
// cv::bitwise_and / or / xor on the same bytes (UInt1 in place), Mat::setTo with a mask, the
// range, cv::subtract and cv::multiply (mulinv), cv::addWeighted (interpolate) and cv::remap
// (nearest, with the displacement maps built in the clock as perturb builds its positions).
// Results are freed outside the clock; the statements are compiled once.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "Kesh/raster/luaXMGrid.h"
#include "Kesh/raster/rgGrid.h"
#include "bench/common/benchCommon.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace rasterlogic {

namespace {

using Kesh::BaseGrid;

// For statements run once outside the rounds. A script error is printed and ends the program,
// since the rows after it would time something other than what they name.
void Call(lua_State* L, const char* sz)
{
    if (luaL_dostring(L, sz) != LUA_OK)
    {
        std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
        std::exit(1);
    }
}

// The statement compiled once: the rounds time the call, not the parse of its text.
struct Compiled
{
    lua_State* L;
    // Slot in the script registry that keeps the compiled chunk reachable, so the collector cannot
    // take it between rounds.
    int nRef;
    Compiled(lua_State* l, const std::string& s) : L(l)
    {
        if (luaL_loadstring(L, s.c_str()) != LUA_OK)
        {
            std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
            std::exit(1);
        }
        // luaL_ref pops the chunk from the stack, so building a Compiled leaves the stack at the
        // height it had.
        nRef = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    // A copy would release the same registry slot a second time in its destructor.
    Compiled(const Compiled&) = delete;
    ~Compiled() { luaL_unref(L, LUA_REGISTRYINDEX, nRef); }
    void operator()() const
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, nRef);
        // Neither arguments nor results: the statement leaves its value in the global r, and the
        // stack does not grow from round to round.
        if (lua_pcall(L, 0, 0, 0) != LUA_OK)
        {
            std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
            std::exit(1);
        }
    }
};

double TimeOf(const std::function<void()>& f)
{
    const double t0 = Bench::Wall();
    f();
    return Bench::Wall() - t0;
}

// Runs the script's statement and its peer in turns and prints the best round of each. Both go
// once untimed before the rounds, so first-use costs such as fresh memory stay out of the times.
// Each release follows outside the clock, before the other side starts, so neither side is timed
// while the other's result still takes up memory.
void Case(lua_State* L, int nReps, const std::string& sWhat, const std::string& sScript, const char* szPeer,
          const std::function<void()>& peer, const std::function<void()>& peerRelease, size_t nBytes)
{
    // KESH_BENCH_ROWS=text runs only the rows whose name holds the text.
    if (const char* sz = std::getenv("KESH_BENCH_ROWS"); sz && sWhat.find(sz) == std::string::npos)
        return;
    // The release sets r to nil before collecting; while r still names the result, the collection
    // could not free it.
    const Compiled run(L, "r = " + sScript), release(L, "r = nil collectgarbage()");
    // Larger than a real round, so the first one replaces it. This needs nReps of at least 1,
    // which main ensures.
    double tOurs = 1e300, tPeer = 1e300;
    run();
    release();
    peer();
    peerRelease();
    for (int i = 0; i < nReps; ++i)
    {
        tOurs = std::min(tOurs, TimeOf([&] { run(); }));
        release();
        tPeer = std::min(tPeer, TimeOf(peer));
        peerRelease();
    }
    const std::string sCells = std::to_string(nBytes) + " bytes of cells";
    Bench::Row(sWhat.c_str(), Bench::Timing{tOurs, sCells, ""}, szPeer, Bench::Timing{tPeer, sCells, ""});
}

// Makes a grid and names it for the scripts. Run fills the cells through the returned pointer and
// lays matrices over them, so the global must stay set until the last case is done.
BaseGrid* Global(lua_State* L, const char* szName, int32_t n, int32_t nPacking)
{
    BaseGrid* g = Kesh::CreateXMGrid(n, nPacking);
    if (!g)
    {
        std::fprintf(stderr, "no grid\n");
        std::exit(1);
    }
    Kesh::PushXMGrid(L, g);
    lua_setglobal(L, szName);
    return g;
}

} // namespace

void Run(lua_State* L, int32_t n, int nReps)
{
    // The seed depends on the side alone, so each run of the program sees the same cells. The
    // draws share one sequence: adding or moving one changes the cells filled after it.
    std::mt19937 rng(static_cast<uint32_t>(n) * 11u);
    BaseGrid *a1 = Global(L, "a1", n, Tamb::UInt1), *b1 = Global(L, "b1", n, Tamb::UInt1);
    BaseGrid *af = Global(L, "af", n, Tamb::Float32), *bf = Global(L, "bf", n, Tamb::Float32);
    BaseGrid *px = Global(L, "px", n, Tamb::Float32), *py = Global(L, "py", n, Tamb::Float32);
    BaseGrid* a16 = Global(L, "a16", n, Tamb::Int16);
    BaseGrid* m8 = Global(L, "m8", n, Tamb::Int8);
    const int64_t nCells = af->GetCount();
    // One-bit cells are filled a whole byte at a time, so this loop counts bytes where the next
    // one counts cells.
    for (uint32_t i = 0; i < a1->m_nDataSize; ++i)
    {
        static_cast<uint8_t*>(a1->m_pData)[i] = uint8_t(rng());
        static_cast<uint8_t*>(b1->m_pData)[i] = uint8_t(rng());
    }
    for (int64_t i = 0; i < nCells; ++i)
    {
        static_cast<float*>(af->m_pData)[i] = float(int32_t(rng() % 20001) - 10000) / 97.0f;
        static_cast<float*>(bf->m_pData)[i] = float(int32_t(rng() % 20001) - 10000) / 89.0f;
        // Steps of 0.001 from 0 to 1, the range that maps below turns into shifts of either sign.
        static_cast<float*>(px->m_pData)[i] = float(rng() % 1001) / 1000.0f;
        static_cast<float*>(py->m_pData)[i] = float(rng() % 1001) / 1000.0f;
        static_cast<int16_t*>(a16->m_pData)[i] = int16_t(rng());
        // About one cell in three is painted. The values are 0 and 1, so the same bytes also serve
        // as OpenCV's mask, where nonzero means set.
        static_cast<int8_t*>(m8->m_pData)[i] = rng() % 3 == 0 ? int8_t(1) : int8_t(0);
    }
    // This is a count of bytes, despite the name.
    const int nBits = int(a1->m_nDataSize);
    // The matrices use the grids' memory without copying or owning it. These two are not const
    // because the in-place peers write through ma into a1, the grid that the script's statement
    // works on too.
    cv::Mat ma(1, nBits, CV_8U, a1->m_pData), mb(1, nBits, CV_8U, b1->m_pData);
    const cv::Mat mf(n, n, CV_32F, af->m_pData), mg(n, n, CV_32F, bf->m_pData);
    const cv::Mat mpx(n, n, CV_32F, px->m_pData), mpy(n, n, CV_32F, py->m_pData);
    const cv::Mat m16(n, n, CV_16S, a16->m_pData), mmask(n, n, CV_8U, m8->m_pData);
    const std::string s = " " + std::to_string(n) + "^2";
    const size_t nf = size_t(nCells) * 4;
    cv::Mat out, t, mapx(n, n, CV_32F), mapy(n, n, CV_32F);
    const auto none = [] {};
    // Dropping the matrices makes the peer allocate its result again in the next round, as the
    // script side does.
    const auto drop = [&] { out = cv::Mat(); t = cv::Mat(); };

    // The three in-place cases pass a1 on changed, from round to round and from row to row. With a
    // = 1100 and b = 1010 the peers' and gives 1000, or then gives 1010, and xor goes to 0000 and
    // back to 1010. The work per byte does not depend on the bits.
    Case(L, nReps, "UInt1 land_i" + s, "a1:land_i(b1)", "cv::bitwise_and in place", [&] { cv::bitwise_and(ma, mb, ma); }, none,
         size_t(nBits));
    Case(L, nReps, "UInt1 lor_i" + s, "a1:lor_i(b1)", "cv::bitwise_or in place", [&] { cv::bitwise_or(ma, mb, ma); }, none,
         size_t(nBits));
    Case(L, nReps, "UInt1 lxor_i" + s, "a1:lxor_i(b1)", "cv::bitwise_xor in place", [&] { cv::bitwise_xor(ma, mb, ma); },
         none, size_t(nBits));
    // For the script's 7 the peer writes 0.07 into Float32 cells, a hundredth of it, but a plain 7
    // into the Int16 cells of the next row.
    Case(L, nReps, "Float32 paint(Int8 mask)" + s, "af:paint(m8, 7)", "Mat::clone + setTo(mask)",
         [&] { out = mf.clone(); out.setTo(0.07f, mmask); }, drop, nf);
    Case(L, nReps, "Int16 paint(Int8 mask)" + s, "a16:paint(m8, 7)", "Mat::clone + setTo(mask)",
         [&] { out = m16.clone(); out.setTo(7, mmask); }, drop, size_t(nCells) * 2);
    Case(L, nReps, "Float32 mulinv" + s, "af:mulinv(bf)", "cv::minMaxLoc + subtract + multiply",
         [&] {
             double mn = 0, mx = 0;
             cv::minMaxLoc(mg, &mn, &mx);
             // Inverts b within its own range: with extremes -2 and 5, a cell of 4 becomes 3 - 4 =
             // -1, which then multiplies a.
             cv::subtract(cv::Scalar(mn + mx), mg, t);
             cv::multiply(mf, t, out);
         },
         drop, nf);
    // The 30 is a percentage towards b: cells 10 and 20 give 0.7 * 10 + 0.3 * 20 = 13.
    Case(L, nReps, "Float32 interpolate(30)" + s, "af:interpolate(bf, 30)", "cv::addWeighted",
         [&] { cv::addWeighted(mf, 0.7, mg, 0.3, 0.0, out); }, drop, nf);
    // The largest shift in cells, about 40.96 at side 4096.
    const float fA = float(n) * 0.01f;
    const auto maps = [&] {
        for (int32_t y = 0; y < n; ++y)
        {
            const float* pxr = mpx.ptr<float>(y);
            const float* pyr = mpy.ptr<float>(y);
            float* mx = mapx.ptr<float>(y);
            float* my = mapy.ptr<float>(y);
            for (int32_t x = 0; x < n; ++x)
            {
                // Maps 0..1 to -fA..fA and cuts towards zero: at side 4096, 0 gives -40, 0.5 gives
                // 0 and 0.75 gives 20. Whole shifts put each position exactly on a cell, so
                // nearest sampling has nothing to round.
                mx[x] = float(x) + float(int32_t((pxr[x] * 2.0f - 1.0f) * fA));
                my[x] = float(y) + float(int32_t((pyr[x] * 2.0f - 1.0f) * fA));
            }
        }
    };
    Case(L, nReps, "Float32 perturb clamp" + s, "af:perturb(px, py, 10, 'clamp')", "maps + cv::remap REPLICATE",
         [&] {
             maps();
             // Positions may lie up to 40 cells outside the grid; here they take the nearest edge
             // cell.
             cv::remap(mf, out, mapx, mapy, cv::INTER_NEAREST, cv::BORDER_REPLICATE);
         },
         drop, nf);
    Case(L, nReps, "Float32 perturb mirror" + s, "af:perturb(px, py, 10)", "maps + cv::remap REFLECT_101",
         [&] {
             maps();
             // Mirrors about the edge cell without repeating it: position -1 reads cell 1.
             cv::remap(mf, out, mapx, mapy, cv::INTER_NEAREST, cv::BORDER_REFLECT_101);
         },
         drop, nf);
    // Lua gives nil to the names left without a value, so all eight globals are cleared before the
    // collection.
    Call(L, "a1, b1, af, bf, px, py, a16, m8 = nil collectgarbage()");
}

} // namespace rasterlogic
