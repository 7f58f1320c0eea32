// Element-wise raster grid operations beside peers doing the same work, in one run, at 2048^2
// and 4096^2 cells: the engine's dispatchers (a new grid per call, or in place) beside OpenCV core
// (cv::add, cv::min, ... on CV_16S, CV_8S, CV_32F and CV_8U matrices over the same cells, a new
// matrix per call) and beside the same per-cell rules as plain loops compiled -O2 -march=native
// (new memory per call). The rounds run the three sides in turn; each row keeps its best round.
// The plain loops compute the grids' own rules, so their cells must be ours ("the same cells");
// OpenCV saturates where the grids wrap and rounds its quotients, so its cells differ by design.
// Then the statistics and one-grid cell functions (benchRasterStats.cpp).
//   build/release/bench/raster_ops/bench_raster_ops [rounds [ops|stats|logic]]   (one part alone)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include <opencv2/core.hpp>

#include "Kesh/app/appLuaState.h"
#include "Kesh/raster/luaXMGrid.h"
#include "Kesh/raster/rgGrid.h"
#include "Kesh/raster/rgGridParams.h"
#include "Kesh/script/luaState.h"
#include "bench/common/benchCommon.h"
#include "bench/raster_ops/nativeLoops.h"
#include "Tamb/base/crDebug.h"

namespace rasterstats {
// benchRasterStats.cpp: the statistics and one-grid cell functions at side n.
void Run(lua_State* L, int32_t n, int nReps);
} // namespace rasterstats
namespace rasterlogic {
// benchRasterLogic.cpp: logic, paint, the inverted products, interpolation and perturbation.
void Run(lua_State* L, int32_t n, int nReps);
} // namespace rasterlogic

namespace {

using Kesh::BaseGrid;

// Set from the command line in main before the first case; Case reads it, and main hands it to the
// other two parts.
int g_nReps = 9;

// One contestant of a row. Case times run alone, calls release after it outside the clock, and
// asks for cells between the two, while the result still exists. A side that leaves cells at its
// default returns null and cannot be compared, as with the OpenCV sides.
struct Side
{
    std::function<void()> run;
    std::function<void()> release = [] {};
    std::function<const void*()> cells = [] { return nullptr; };
};

double TimeOf(const std::function<void()>& f)
{
    const double t0 = Bench::Wall();
    f();
    return Bench::Wall() - t0;
}

// Times three sides in turns, so that a slow spell of the machine falls on all of them and not on
// one side's whole series. It then compares our cells with the plain loop's and prints two rows:
// ours beside OpenCV, and ours beside the plain loop.
void Case(const std::string& sWhat, size_t nBytes, const Side& ours, const char* szCv, const Side& cv, const Side& plain)
{
    // KESH_BENCH_ROWS=text runs only the rows whose name holds the text.
    if (const char* sz = std::getenv("KESH_BENCH_ROWS"); sz && sWhat.find(sz) == std::string::npos)
        return;
    // The first timed round replaces these, so at least one round has to run.
    double tOurs = 1e300, tCv = 1e300, tPlain = 1e300;
    // An untimed round first: every side's allocator has then seen blocks of these sizes.
    for (const Side* pSide : {&ours, &cv, &plain})
    {
        pSide->run();
        pSide->release();
    }
    for (int i = 0; i < g_nReps; ++i)
    {
        tOurs = std::min(tOurs, TimeOf(ours.run));
        ours.release();
        tCv = std::min(tCv, TimeOf(cv.run));
        cv.release();
        tPlain = std::min(tPlain, TimeOf(plain.run));
        plain.release();
    }
    // One more run of each for their cells.
    ours.run();
    plain.run();
    // Null pointers are tested before memcmp may read them. The comparison is of bytes, not of
    // values: floats 0.0 and -0.0 count as different. A mismatch changes the text of the rows and
    // does not stop the run.
    const bool bSame = ours.cells() && plain.cells() && std::memcmp(ours.cells(), plain.cells(), nBytes) == 0;
    ours.release();
    plain.release();
    const std::string sCells = std::to_string(nBytes) + " bytes of cells";
    const Bench::Timing o{tOurs, sCells, ""}, c{tCv, sCells, ""};
    const Bench::Timing p{tPlain, sCells + (bSame ? ", the same cells" : ", OTHER CELLS"), ""};
    Bench::Row(sWhat.c_str(), o, szCv, c, false);
    // The empty name marks this as the second row of the same case; it repeats our time so that
    // the ratio to the plain loop stands on its own line.
    Bench::Row("", Bench::Timing{tOurs, sCells + (bSame ? ", the same cells" : ", OTHER CELLS"), ""},
               "plain -march=native", p);
}

// ---- inputs ----------------------------------------------------------------------------------

struct Grids
{
    int32_t n = 0;
    BaseGrid *a16 = nullptr, *b16 = nullptr, *a8 = nullptr, *b8 = nullptr, *af = nullptr, *bf = nullptr;
    BaseGrid *a1 = nullptr, *b1 = nullptr;
    ~Grids()
    {
        for (BaseGrid* g : {a16, b16, a8, b8, af, bf, a1, b1})
            BaseGrid::DestroyUnheld(g);
    }
};

// Creates and fills the inputs from one sequence seeded with the side, so the cells repeat from
// run to run. The order of the draws is part of the data.
void Make(Grids& g, int32_t n)
{
    g.n = n;
    std::mt19937 rng(static_cast<uint32_t>(n));
    g.a16 = Kesh::CreateXMGrid(n, Tamb::Int16);
    g.b16 = Kesh::CreateXMGrid(n, Tamb::Int16);
    g.a8 = Kesh::CreateXMGrid(n, Tamb::Int8);
    g.b8 = Kesh::CreateXMGrid(n, Tamb::Int8);
    g.af = Kesh::CreateXMGrid(n, Tamb::Float32);
    g.bf = Kesh::CreateXMGrid(n, Tamb::Float32);
    g.a1 = Kesh::CreateXMGrid(n, Tamb::UInt1);
    g.b1 = Kesh::CreateXMGrid(n, Tamb::UInt1);
    const int64_t nCells = g.a16->GetCount();
    auto* a16 = static_cast<int16_t*>(g.a16->m_pData);
    auto* b16 = static_cast<int16_t*>(g.b16->m_pData);
    auto* a8 = static_cast<int8_t*>(g.a8->m_pData);
    auto* b8 = static_cast<int8_t*>(g.b8->m_pData);
    auto* af = static_cast<float*>(g.af->m_pData);
    auto* bf = static_cast<float*>(g.bf->m_pData);
    for (int64_t i = 0; i < nCells; ++i)
    {
        // From -20000 to 20000. With b within 100 of zero, sums and differences stay inside 16
        // bits, while products can leave them.
        a16[i] = int16_t(int32_t(rng() % 40001) - 20000);
        b16[i] = int16_t(int32_t(rng() % 201) - 100);  // zero now and then: the quotient's rule
        // Any byte value, so Int8 sums do leave the range: 100 + 100 wraps to -56, where OpenCV
        // stops at 127.
        a8[i] = int8_t(rng());
        b8[i] = int8_t(rng());
        af[i] = float(int32_t(rng() % 200001) - 100000) / 97.0f;
        // From about -142.4 to 143.4 and never zero: k / 7 + 0.5 would need k = -3.5, but k is
        // whole. The nearest cells are about 0.07 on either side, so the Float32 quotients meet no
        // zero divisor.
        bf[i] = float(int32_t(rng() % 2001) - 1000) / 7.0f + 0.5f;
    }
    // One-bit cells are packed, so the fill goes by bytes of data. b1 has the same side and
    // packing as a1, hence the shared bound.
    for (uint32_t k = 0; k < g.a1->m_nDataSize; ++k)
    {
        static_cast<uint8_t*>(g.a1->m_pData)[k] = uint8_t(rng());
        static_cast<uint8_t*>(g.b1->m_pData)[k] = uint8_t(rng());
    }
}

// Fills both forms of a script number: the float lanes hold v / nScale, the integer field holds v
// itself. Number(7, 100) carries 0.07 and 7, Number(250, 100) carries 2.5 and 250. The peer loops
// must be given the form that fits their cell type: 7 for the integer rows, 2.5f for the Float32
// rows.
Kesh::GridOpParams Number(int32_t v, int32_t nScale)
{
    Kesh::GridOpParams r;
    for (float& f : r.m_vSplat)
        f = float(v) / float(nScale);
    r.m_nValue = v;
    return r;
}

// A view on the grid's own cells, not a copy, so the grid must outlive it. nType has to match the
// width of the grid's cells. One-bit grids do not fit this, since their cells are smaller than a
// matrix element; Run wraps them as a row of bytes.
cv::Mat MatOf(BaseGrid* g, int nType)
{
    return cv::Mat(g->m_nSize, g->m_nSize, nType, g->m_pData);
}

// ---- the cases -------------------------------------------------------------------------------

// A new grid from ours, a new matrix from OpenCV, new memory from the plain loop.
template <class OursFn, class CvFn, class PlainFn>
void NewGridCase(const std::string& sWhat, size_t nBytes, OursFn ours, const char* szCv, CvFn cvf, PlainFn plain)
{
    // The three results live here and the lambdas reach them by reference. That holds because Case
    // has finished with the sides before this function returns.
    BaseGrid* r = nullptr;
    cv::Mat m;
    void* p = nullptr;
    // release clears the pointer as well as the grid, so cells cannot hand out freed memory.
    Side o{[&] { r = ours(); }, [&] {
               BaseGrid::DestroyUnheld(r);
               r = nullptr;
           },
           [&]() -> const void* { return r ? r->m_pData : nullptr; }};
    Side c{[&] {
               // Starting from an empty matrix forces cvf to allocate, which puts new memory
               // inside the clock as on the other two sides.
               m = cv::Mat();
               cvf(m);
           },
           [&] { m = cv::Mat(); }};
    // The plain loops return memory of their own allocator, so it goes back through
    // native::FreeCells and not through delete or free.
    Side n{[&] { p = plain(); }, [&] {
               native::FreeCells(p);
               p = nullptr;
           },
           [&]() -> const void* { return p; }};
    Case(sWhat, nBytes, o, szCv, c, n);
}

// Runs the element-wise cases at side n. All three sides read the same input memory: the grids
// directly, OpenCV through matrices laid over it, the plain loops through raw pointers. The
// new-grid cases leave the inputs untouched, so their order does not matter.
void Run(int32_t n)
{
    // Declared before the matrices and pointers below, so it is destroyed after them.
    Grids g;
    Make(g, n);
    // Widened before multiplying; the product also scales to bytes below, 64 MiB for Float32 at
    // side 4096.
    const size_t nCells = size_t(n) * size_t(n);
    const std::string sSide = " " + std::to_string(n) + "^2";
    const cv::Mat a16 = MatOf(g.a16, CV_16S), b16 = MatOf(g.b16, CV_16S), a8 = MatOf(g.a8, CV_8S), b8 = MatOf(g.b8, CV_8S);
    const cv::Mat af = MatOf(g.af, CV_32F), bf = MatOf(g.bf, CV_32F);
    const auto* p16 = static_cast<const int16_t*>(g.a16->m_pData);
    const auto* q16 = static_cast<const int16_t*>(g.b16->m_pData);
    const auto* p8 = static_cast<const int8_t*>(g.a8->m_pData);
    const auto* q8 = static_cast<const int8_t*>(g.b8->m_pData);
    const auto* pf = static_cast<const float*>(g.af->m_pData);
    const auto* qf = static_cast<const float*>(g.bf->m_pData);

    NewGridCase(
        "Int16 a + b" + sSide, nCells * 2, [&] { return BaseGrid::BinaryOpToNewGrid<Kesh::OpAdd>(g.a16, g.b16); },
        "cv::add CV_16S", [&](cv::Mat& m) { cv::add(a16, b16, m); }, [&] { return native::AddI16(p16, q16, nCells); });
    NewGridCase(
        "Int8 a + b" + sSide, nCells, [&] { return BaseGrid::BinaryOpToNewGrid<Kesh::OpAdd>(g.a8, g.b8); },
        "cv::add CV_8S", [&](cv::Mat& m) { cv::add(a8, b8, m); }, [&] { return native::AddI8(p8, q8, nCells); });
    NewGridCase(
        "Int16 a - b" + sSide, nCells * 2, [&] { return BaseGrid::BinaryOpToNewGrid<Kesh::OpSub>(g.a16, g.b16); },
        "cv::subtract CV_16S", [&](cv::Mat& m) { cv::subtract(a16, b16, m); },
        [&] { return native::SubI16(p16, q16, nCells); });
    NewGridCase(
        "Int8 a - b" + sSide, nCells, [&] { return BaseGrid::BinaryOpToNewGrid<Kesh::OpSub>(g.a8, g.b8); },
        "cv::subtract CV_8S", [&](cv::Mat& m) { cv::subtract(a8, b8, m); },
        [&] { return native::SubI8(p8, q8, nCells); });
    // Shared by the Int16 and Int8 rows, whose peers add the whole number 7 and not 0.07.
    const Kesh::GridOpParams v7 = Number(7, 100);
    NewGridCase(
        "Int16 a + 7" + sSide, nCells * 2, [&] { return BaseGrid::ScalarOpToNewGrid<Kesh::OpAdd>(g.a16, &v7); },
        "cv::add CV_16S scalar", [&](cv::Mat& m) { cv::add(a16, cv::Scalar(7), m); },
        [&] { return native::AddValueI16(p16, 7, nCells); });
    NewGridCase(
        "Int8 a + 7" + sSide, nCells, [&] { return BaseGrid::ScalarOpToNewGrid<Kesh::OpAdd>(g.a8, &v7); },
        "cv::add CV_8S scalar", [&](cv::Mat& m) { cv::add(a8, cv::Scalar(7), m); },
        [&] { return native::AddValueI8(p8, 7, nCells); });
    {
        // In place: each side on its own copy of a, from the same cells.
        BaseGrid* ours = g.a16->Clone();
        cv::Mat cvA = a16.clone();
        // NewCells takes bytes, not cells, hence the factor of 2.
        auto* plainA = static_cast<int16_t*>(native::NewCells(nCells * 2));
        std::memcpy(plainA, p16, nCells * 2);
        // Nothing is released between rounds, so each run adds b once more to the sum so far. Ours
        // and plain stay comparable because they start from equal cells and Case runs them equally
        // often.
        Side o{[&] { BaseGrid::BinaryOpInPlace<Kesh::OpAdd>(ours, g.b16); }, [] {},
               [&]() -> const void* { return ours->m_pData; }};
        Side c{[&] { cv::add(cvA, b16, cvA); }};
        Side p{[&] { native::AddI16_i(plainA, q16, nCells); }, [] {}, [&]() -> const void* { return plainA; }};
        Case("Int16 add_i" + sSide, nCells * 2, o, "cv::add CV_16S in place", c, p);
        // Freed only after Case, which reads both buffers for its comparison.
        BaseGrid::DestroyUnheld(ours);
        native::FreeCells(plainA);
    }
    NewGridCase(
        "Int16 min(a, b)" + sSide, nCells * 2, [&] { return BaseGrid::BinaryOpToNewGrid<Kesh::OpMin>(g.a16, g.b16); },
        "cv::min CV_16S", [&](cv::Mat& m) { cv::min(a16, b16, m); }, [&] { return native::MinI16(p16, q16, nCells); });
    NewGridCase(
        "Int16 max(a, b)" + sSide, nCells * 2, [&] { return BaseGrid::BinaryOpToNewGrid<Kesh::OpMax>(g.a16, g.b16); },
        "cv::max CV_16S", [&](cv::Mat& m) { cv::max(a16, b16, m); }, [&] { return native::MaxI16(p16, q16, nCells); });
    NewGridCase(
        "Int8 min(a, b)" + sSide, nCells, [&] { return BaseGrid::BinaryOpToNewGrid<Kesh::OpMin>(g.a8, g.b8); },
        "cv::min CV_8S", [&](cv::Mat& m) { cv::min(a8, b8, m); }, [&] { return native::MinI8(p8, q8, nCells); });
    NewGridCase(
        "Int8 max(a, b)" + sSide, nCells, [&] { return BaseGrid::BinaryOpToNewGrid<Kesh::OpMax>(g.a8, g.b8); },
        "cv::max CV_8S", [&](cv::Mat& m) { cv::max(a8, b8, m); }, [&] { return native::MaxI8(p8, q8, nCells); });
    // Here wrapping shows: 20000 * 100 = 2000000 keeps its low 16 bits, which read as -31616,
    // where OpenCV saturates to 32767.
    NewGridCase(
        "Int16 a * b" + sSide, nCells * 2, [&] { return BaseGrid::BinaryOpToNewGrid<Kesh::OpMul>(g.a16, g.b16); },
        "cv::multiply CV_16S", [&](cv::Mat& m) { cv::multiply(a16, b16, m); },
        [&] { return native::MulI16(p16, q16, nCells); });
    // One divisor in 201 is zero on average, some 20900 cells at side 2048, so the rule for a zero
    // divisor is part of both the work and the comparison.
    NewGridCase(
        "Int16 a / b" + sSide, nCells * 2, [&] { return BaseGrid::BinaryOpToNewGrid<Kesh::OpDiv>(g.a16, g.b16); },
        "cv::divide CV_16S", [&](cv::Mat& m) { cv::divide(a16, b16, m); },
        [&] { return native::DivI16(p16, q16, nCells); });
    NewGridCase(
        "Float32 a + b" + sSide, nCells * 4, [&] { return BaseGrid::BinaryOpToNewGrid<Kesh::OpAdd>(g.af, g.bf); },
        "cv::add CV_32F", [&](cv::Mat& m) { cv::add(af, bf, m); }, [&] { return native::AddF32(pf, qf, nCells); });
    NewGridCase(
        "Float32 a * b" + sSide, nCells * 4, [&] { return BaseGrid::BinaryOpToNewGrid<Kesh::OpMul>(g.af, g.bf); },
        "cv::multiply CV_32F", [&](cv::Mat& m) { cv::multiply(af, bf, m); },
        [&] { return native::MulF32(pf, qf, nCells); });
    NewGridCase(
        "Float32 a / b" + sSide, nCells * 4, [&] { return BaseGrid::BinaryOpToNewGrid<Kesh::OpDiv>(g.af, g.bf); },
        "cv::divide CV_32F", [&](cv::Mat& m) { cv::divide(af, bf, m); },
        [&] { return native::DivF32(pf, qf, nCells); });
    // Used by the three Float32 rows below, which need the scaled 2.5 and not the 250.
    const Kesh::GridOpParams v250 = Number(250, 100);
    NewGridCase(
        "Float32 a + 2.5" + sSide, nCells * 4, [&] { return BaseGrid::ScalarOpToNewGrid<Kesh::OpAdd>(g.af, &v250); },
        "cv::add CV_32F scalar", [&](cv::Mat& m) { cv::add(af, cv::Scalar(2.5), m); },
        [&] { return native::AddValueF32(pf, 2.5f, nCells); });
    NewGridCase(
        "Float32 a * 2.5" + sSide, nCells * 4, [&] { return BaseGrid::ScalarOpToNewGrid<Kesh::OpMul>(g.af, &v250); },
        "cv::multiply CV_32F scalar", [&](cv::Mat& m) { cv::multiply(af, cv::Scalar(2.5), m); },
        [&] { return native::MulValueF32(pf, 2.5f, nCells); });
    NewGridCase(
        "Float32 a / 2.5" + sSide, nCells * 4, [&] { return BaseGrid::ScalarOpToNewGrid<Kesh::OpDiv>(g.af, &v250); },
        "cv::divide CV_32F scalar", [&](cv::Mat& m) { cv::divide(af, cv::Scalar(2.5), m); },
        [&] { return native::DivValueF32(pf, 2.5f, nCells); });
    {
        // Cells are packed eight to a byte, so sizes here come from the grid's data size and not
        // from nCells.
        const size_t nBytes = g.a1->m_nDataSize;
        const cv::Mat a1(1, int(nBytes), CV_8U, g.a1->m_pData), b1(1, int(nBytes), CV_8U, g.b1->m_pData);
        // Adding one-bit cells is a logical or: 1 + 1 stays 1 and does not wrap to 0. Hence the
        // peers are bitwise.
        NewGridCase(
            "UInt1 a + b" + sSide, nBytes, [&] { return BaseGrid::BinaryOpToNewGrid<Kesh::OpAdd>(g.a1, g.b1); },
            "cv::bitwise_or CV_8U", [&](cv::Mat& m) { cv::bitwise_or(a1, b1, m); },
            [&] {
                return native::OrBits(static_cast<const uint8_t*>(g.a1->m_pData),
                                      static_cast<const uint8_t*>(g.b1->m_pData), nBytes);
            });
    }
    {
        // The lower bound four times, then the upper bound four times, aligned to 16 bytes as a
        // pair of four-float vectors.
        alignas(16) float aSplats[8] = {-50, -50, -50, -50, 80, 80, 80, 80};
        // Serves both clamp rows, whatever its name says. Int16 cells are held to the whole
        // numbers -5000 and 8000, Float32 cells to the lanes -50 and 80, which are the same
        // numbers in hundredths.
        const Kesh::GridTwoParams i16{aSplats, aSplats + 4, -5000, 8000};
        NewGridCase(
            "Int16 clamp(-5000, 8000)" + sSide, nCells * 2, [&] { return BaseGrid::ClampToNewGrid(g.a16, &i16); },
            "cv::max + cv::min CV_16S",
            [&](cv::Mat& m) {
                // Two passes, the second in place on m: -20000 rises to -5000 and 20000 falls to
                // 8000. As the lower bound is below the upper one, the order of the passes does
                // not change the cells.
                cv::max(a16, cv::Scalar(-5000), m);
                cv::min(m, cv::Scalar(8000), m);
            },
            [&] { return native::ClampI16(p16, -5000, 8000, nCells); });
        NewGridCase(
            "Float32 clamp(-50, 80)" + sSide, nCells * 4, [&] { return BaseGrid::ClampToNewGrid(g.af, &i16); },
            "cv::max + cv::min CV_32F",
            [&](cv::Mat& m) {
                cv::max(af, cv::Scalar(-50), m);
                cv::min(m, cv::Scalar(80), m);
            },
            [&] { return native::ClampF32(pf, -50.0f, 80.0f, nCells); });
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Text that is not a number reads as 0 and becomes 1, so there is always a timed round. The
    // part's name is looked for in the second argument, so a count has to come before it.
    g_nReps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    // Replaces the debug output with a function that drops the text, so messages do not mix with
    // the rows.
    Debug::SetDebugOutput([](const char*) {});
    // Without this OpenCV may spread a call over several cores, and its times would depend on how
    // many the machine has.
    cv::setNumThreads(1);
    Bench::Header("raster grids: element-wise operations", "wall clock, best of the rounds");
    const bool bLogicOnly = argc >= 3 && std::strcmp(argv[2], "logic") == 0;
    // With no part named, or with a word not known here, the element-wise cases run and the other
    // parts follow.
    if (!bLogicOnly && (argc < 3 || std::strcmp(argv[2], "stats") != 0))
    {
        Run(2048);
        Run(4096);
    }
    // The element-wise cases call the engine directly, so this part ends before a script state is
    // made.
    if (argc >= 3 && std::strcmp(argv[2], "ops") == 0)
        return 0;
    // The state is also stored in the engine's global pointer, before grids are registered with it
    // or used from scripts.
    lua_State* L = Kesh::g_pLuaState = Kesh::CreateLuaState();
    if (!L)
    {
        std::fprintf(stderr, "no script state\n");
        return 1;
    }
    // Has to come before the two parts below, whose statements call grid methods from scripts.
    Kesh::RegisterXMGridLua(L);
    if (!bLogicOnly)
    {
        Bench::Header("raster grids: statistics and one-grid cell functions", "wall clock, best of the rounds");
        rasterstats::Run(L, 2048, g_nReps);
        rasterstats::Run(L, 4096, g_nReps);
    }
    Bench::Header("raster grids: logic, paint, inverted products, interpolation, perturbation", "wall clock, best of the rounds");
    // Runs at the larger side alone, unlike the other two parts.
    rasterlogic::Run(L, 4096, g_nReps);
    return Bench::Status();
}
