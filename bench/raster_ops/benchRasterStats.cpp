// Grid statistics and one-grid cell functions beside OpenCV, in the same run: the engine's script
// methods (called from a script state on grids holding the same cells as the matrices; the call
// itself costs microseconds against milliseconds of work) beside cv::minMaxLoc, cv::mean,
// cv::meanStdDev, cv::countNonZero, cv::calcHist, cv::absdiff, cv::subtract, cv::sqrt, cv::pow
// and cv::normalize on the same cells. Where a method does more than its peer call the peer
// does the same (invert finds the range first, so its peer runs cv::minMaxLoc too). OpenCV
// saturates where the grids wrap, so only the work is compared, not the cells. A new result
// (grid, matrix) per call; results are freed outside the clock.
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

namespace rasterstats {

namespace {

using Kesh::BaseGrid;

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

double TimeOf(const std::function<void()>& f)
{
    const double t0 = Bench::Wall();
    f();
    return Bench::Wall() - t0;
}

// The script's statement beside the peer, in turns; each keeps its best round. The script's
// results go to the global r, dropped with a collection outside the clock.
void Case(lua_State* L, int nReps, const std::string& sWhat, const std::string& sScript, const char* szPeer,
          const std::function<void()>& peer, const std::function<void()>& peerRelease, size_t nBytes)
{
    // KESH_BENCH_ROWS=text runs only the rows whose name holds the text.
    if (const char* sz = std::getenv("KESH_BENCH_ROWS"); sz && sWhat.find(sz) == std::string::npos)
        return;
    const Compiled run(L, "r = " + sScript), release(L, "r = nil collectgarbage()");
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

} // namespace

// Every case at side n, cells of Int16 (-20000..20000), Int8 (any) and Float32 (-1030..1030).
void Run(lua_State* L, int32_t n, int nReps)
{
    std::mt19937 rng(static_cast<uint32_t>(n) * 7u);
    BaseGrid* a16 = Kesh::CreateXMGrid(n, Tamb::Int16);
    BaseGrid* a8 = Kesh::CreateXMGrid(n, Tamb::Int8);
    BaseGrid* af = Kesh::CreateXMGrid(n, Tamb::Float32);
    const int64_t nCells = a16->GetCount();
    for (int64_t i = 0; i < nCells; ++i)
    {
        static_cast<int16_t*>(a16->m_pData)[i] = int16_t(int32_t(rng() % 40001) - 20000);
        static_cast<int8_t*>(a8->m_pData)[i] = int8_t(rng());
        static_cast<float*>(af->m_pData)[i] = float(int32_t(rng() % 200001) - 100000) / 97.0f;
    }
    Kesh::PushXMGrid(L, a16);
    lua_setglobal(L, "a16");
    Kesh::PushXMGrid(L, a8);
    lua_setglobal(L, "a8");
    Kesh::PushXMGrid(L, af);
    lua_setglobal(L, "af");
    const cv::Mat m16(n, n, CV_16S, a16->m_pData), m8(n, n, CV_8S, a8->m_pData), mf(n, n, CV_32F, af->m_pData);
    const cv::Mat m16u(n, n, CV_16U, a16->m_pData);  // the same bytes, for a histogram of every value
    const size_t n16 = size_t(nCells) * 2, n8 = size_t(nCells), nf = size_t(nCells) * 4;
    const std::string s = " " + std::to_string(n) + "^2";
    cv::Mat out;
    double mn = 0, mx = 0;
    cv::Point pmn, pmx;
    cv::Scalar mean, dev;
    volatile int64_t nSink = 0;
    const auto none = [] {};
    const auto drop = [&] { out = cv::Mat(); };

    // ---- statistics ----
    Case(L, nReps, "Float32 minmax(true)" + s, "{ af:minmax(true) }", "cv::minMaxLoc CV_32F",
         [&] { cv::minMaxLoc(mf, &mn, &mx, &pmn, &pmx); }, none, nf);
    Case(L, nReps, "Int16 minmax(true)" + s, "{ a16:minmax(true) }", "cv::minMaxLoc CV_16S",
         [&] { cv::minMaxLoc(m16, &mn, &mx, &pmn, &pmx); }, none, n16);
    Case(L, nReps, "Float32 average" + s, "af:average()", "cv::mean CV_32F", [&] { mean = cv::mean(mf); }, none, nf);
    Case(L, nReps, "Int16 average" + s, "a16:average()", "cv::mean CV_16S", [&] { mean = cv::mean(m16); }, none, n16);
    Case(L, nReps, "Float32 stddev" + s, "af:stddev()", "cv::meanStdDev CV_32F", [&] { cv::meanStdDev(mf, mean, dev); },
         none, nf);
    Case(L, nReps, "Int16 stddev" + s, "a16:stddev()", "cv::meanStdDev CV_16S", [&] { cv::meanStdDev(m16, mean, dev); },
         none, n16);
    // Cells equal to 0 beside cells not 0: one compare and count per cell either way.
    Case(L, nReps, "Float32 count(0)" + s, "af:count(0)", "cv::countNonZero CV_32F",
         [&] { nSink = cv::countNonZero(mf); }, none, nf);
    Case(L, nReps, "Int16 count(0)" + s, "a16:count(0)", "cv::countNonZero CV_16S",
         [&] { nSink = cv::countNonZero(m16); }, none, n16);
    {
        // 101 bins between the extremes: ours finds them, the peer is given them.
        cv::minMaxLoc(mf, &mn, &mx);
        const float aRange[] = {float(mn), float(mx) + 1e-3f};
        const float* aRanges[] = {aRange};
        const int nBins = 101, nChannel = 0;
        Case(L, nReps, "Float32 histogram(101)" + s, "{ af:histogram(101) }", "cv::calcHist CV_32F, 101 bins",
             [&] { cv::calcHist(&mf, 1, &nChannel, cv::Mat(), out, 1, &nBins, aRanges); }, drop, nf);
        // Every distinct value of the cells: a count per value.
        const float aAll[] = {0.0f, 65536.0f};
        const float* aAllRanges[] = {aAll};
        const int nAll = 65536;
        Case(L, nReps, "Int16 histogram(-1)" + s, "a16:histogram(-1)", "cv::calcHist 65536 bins",
             [&] { cv::calcHist(&m16u, 1, &nChannel, cv::Mat(), out, 1, &nAll, aAllRanges); }, drop, n16);
    }

    // ---- cell functions ----
    Case(L, nReps, "Int16 abs" + s, "a16:abs()", "cv::absdiff CV_16S", [&] { cv::absdiff(m16, cv::Scalar(0), out); },
         drop, n16);
    Case(L, nReps, "Int8 abs" + s, "a8:abs()", "cv::absdiff CV_8S", [&] { cv::absdiff(m8, cv::Scalar(0), out); }, drop,
         n8);
    Case(L, nReps, "Int16 negate" + s, "a16:negate()", "cv::subtract(0, a) CV_16S",
         [&] { cv::subtract(cv::Scalar(0), m16, out); }, drop, n16);
    Case(L, nReps, "Int8 negate" + s, "a8:negate()", "cv::subtract(0, a) CV_8S",
         [&] { cv::subtract(cv::Scalar(0), m8, out); }, drop, n8);
    Case(L, nReps, "Int16 invert" + s, "a16:invert()", "cv::minMaxLoc + cv::subtract CV_16S",
         [&] {
             cv::minMaxLoc(m16, &mn, &mx);
             cv::subtract(cv::Scalar(mn + mx), m16, out);
         },
         drop, n16);
    Case(L, nReps, "Int8 invert" + s, "a8:invert()", "cv::minMaxLoc + cv::subtract CV_8S",
         [&] {
             cv::minMaxLoc(m8, &mn, &mx);
             cv::subtract(cv::Scalar(mn + mx), m8, out);
         },
         drop, n8);
    Case(L, nReps, "Float32 negate" + s, "af:negate()", "cv::subtract(0, a) CV_32F",
         [&] { cv::subtract(cv::Scalar(0), mf, out); }, drop, nf);
    Case(L, nReps, "Float32 sqrt" + s, "af:sqrt()", "cv::sqrt CV_32F", [&] { cv::sqrt(mf, out); }, drop, nf);
    Case(L, nReps, "Float32 pow(3)" + s, "af:pow(3)", "cv::pow(3) CV_32F", [&] { cv::pow(mf, 3, out); }, drop, nf);
    Case(L, nReps, "Float32 pow(1, 2)" + s, "af:pow(1, 2)", "cv::pow(0.5) CV_32F", [&] { cv::pow(mf, 0.5, out); }, drop,
         nf);
    Case(L, nReps, "Float32 normalize(0, 1000, 1)" + s, "af:normalize(0, 1000, 1)", "cv::normalize MINMAX CV_32F",
         [&] { cv::normalize(mf, out, 0, 1000, cv::NORM_MINMAX); }, drop, nf);
    Case(L, nReps, "Int16 normalize(0, 1000)" + s, "a16:normalize(0, 1000)", "cv::normalize MINMAX CV_16S",
         [&] { cv::normalize(m16, out, 0, 1000, cv::NORM_MINMAX); }, drop, n16);

    Call(L, "a16, a8, af = nil, nil, nil collectgarbage()");
    (void)nSink;
}

} // namespace rasterstats
