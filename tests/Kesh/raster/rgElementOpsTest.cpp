// The element-wise passes against the reference model (rgReference.h): every operation, form and
// pair of packings, over the counts around the vector steps and bytes (0-64, 127-129, 255-257)
// and a random 10,000-cell run, with edge values mixed into the cells and the parameters; the
// destination's bytes past the count are A5 before the pass and must be so after it (but the
// last group of a pass with a Float32 side). Counts below and above a vector step meet the
// same model, so the vector steps give the cells of the one-cell loop. Then the Parts' examples
// through the grid dispatchers, and the faults the library mends.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "Kesh/raster/rgGrid.h"
#include "Kesh/raster/rgGridInternal.h"
#include "Kesh/raster/rgGridParams.h"
#include "Kesh/raster/rgKernels.h"
#include "Kesh/raster/rgKernelsOneGrid.h"
#include "Kesh/raster/rgPasses.h"
#include "rgReference.h"

namespace {

using Kesh::BaseGrid;
using Kesh::EGridForm;
using Kesh::EGridOp;
using rgref::Params;
using rgref::Records;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

const float s_aFloatEdges[] = {0.0f,   -0.0f,  1.0f,   -1.0f,   -128.0f, 127.0f,   -32768.0f, 32767.0f, 2.5f,
                               3.5f,   -2.5f,  3.7f,   -3.7f,   1e-30f,  -1e-30f,  40000.0f,  -40000.0f, FLT_MAX,
                               -FLT_MAX, kInf, -kInf,  kNaN,    0.5f,    -200.0f,  126.9f,    32767.5f};
const int32_t s_aIntEdges[] = {0, 1, -1, 2, -2, 3, 127, -128, 128, -129, 255, 300, -300, 32767, -32768, 7, 100};
const int32_t s_aParamEdges[] = {0,      1,      -1,      2,      -2,     3,        7,         10,      100,
                                 127,    128,    -128,    -129,   200,    255,      300,       -300,    32767,
                                 32768,  -32768, -32769,  40000,  65536,  65537,    100000,    INT_MAX, INT_MIN};
const int32_t s_aScales[] = {1, 2, 3, 7, 100, 1000, -1, -100};

void FillCells(int p, uint8_t* b, size_t nBytes, int32_t nCells, std::mt19937& rng)
{
    for (size_t k = 0; k < nBytes; ++k)
        b[k] = uint8_t(rng());
    if (p == rgref::kFloat32)
        for (int32_t i = 0; i < nCells; ++i)
        {
            const uint32_t k = rng() % 4;
            const float f = k == 0   ? s_aFloatEdges[rng() % std::size(s_aFloatEdges)]
                            : k == 1 ? float(int32_t(rng() % 80001) - 40000) + (rng() % 2 ? 0.5f : 0.0f)
                                     : (float(rng() % 2000001) - 1000000.0f) / 997.0f;
            std::memcpy(b + 4 * i, &f, 4);
        }
    else if (p != rgref::kUInt1)
        for (int32_t i = 0; i < nCells; ++i)
            if (rng() % 3 == 0)
            {
                const int16_t v = int16_t(s_aIntEdges[rng() % std::size(s_aIntEdges)]);
                if (p == rgref::kInt8)
                    b[i] = uint8_t(v);
                else
                    std::memcpy(b + 2 * i, &v, 2);
            }
}

// Bytes of the destination past the count (and its last byte's bits past the count) to A5.
void MarkPastCount(int p, uint8_t* b, size_t nBytes, int32_t nCount)
{
    const size_t nUsed = rgref::UsedBytes(p, nCount);
    std::memset(b + nUsed, 0xA5, nBytes - nUsed);
    if (p == rgref::kUInt1 && (nCount & 7))
    {
        const uint8_t uKeep = uint8_t((1u << (nCount & 7)) - 1);
        b[nCount >> 3] = uint8_t((b[nCount >> 3] & uKeep) | (0xA5 & ~uKeep));
    }
}

int32_t Pick(std::mt19937& rng, const int32_t* a, size_t n)
{
    return rng() % 4 == 0 ? int32_t(rng()) : a[rng() % n];
}

Params RandomParams(EGridOp op, EGridForm form, std::mt19937& rng)
{
    Params p;
    p.nValue = Pick(rng, s_aParamEdges, std::size(s_aParamEdges));
    p.nSecond = Pick(rng, s_aParamEdges, std::size(s_aParamEdges));
    if (rng() % 8 == 0)
        p.nSecond = p.nValue;  // crossed, equal and empty ranges
    const int32_t nScale = s_aScales[rng() % std::size(s_aScales)];
    if (rgref::IsScaled(form))
    {
        if (p.nSecond == 0)
            p.nSecond = 1 + int32_t(rng() % 5);
        p.fFirst = float(p.nValue) / float(p.nSecond);
    }
    else if (op >= EGridOp::Clamp && op != EGridOp::MaskValue)
    {
        const float r = 1.0f / float(nScale);
        p.fFirst = float(p.nValue) * r;
        p.fSecond = float(p.nSecond) * r;
        p.fRatio = (1.0f / p.fSecond) * p.fFirst;
    }
    else
        p.fFirst = rng() % 6 == 0 ? s_aFloatEdges[rng() % std::size(s_aFloatEdges)] : float(p.nValue) / float(nScale);
    p.nFactor = Pick(rng, s_aParamEdges, std::size(s_aParamEdges));
    p.fFactor = rng() % 4 == 0 ? s_aFloatEdges[rng() % std::size(s_aFloatEdges)] : float(p.nFactor) / float(nScale);
    return p;
}

// One pass of the engine beside the model; "" when they agree.
std::string RunOne(EGridOp op, EGridForm form, int d, int s, int32_t nCount, std::mt19937& rng)
{
    const size_t nBytes = 4 * size_t(std::max(nCount, 0) + 16);
    rgref::Buffer a(nBytes), b(nBytes), dst(nBytes), expected(nBytes);
    const int32_t nCells = std::max(nCount, 0) + 8;
    FillCells(d, a.get(), nBytes, nCells, rng);
    FillCells(s, b.get(), nBytes, nCells, rng);
    if (rgref::IsInPlace(form))
        FillCells(d, dst.get(), nBytes, nCells, rng);
    else
        std::memset(dst.get(), 0xA5, nBytes);
    MarkPastCount(d, dst.get(), nBytes, std::max(nCount, 0));
    std::memcpy(expected.get(), dst.get(), nBytes);
    Params p = RandomParams(op, form, rng);
    // Float32 powers take one rounded product per step: exponents that keep the model short.
    if (op == EGridOp::PowInt && d == rgref::kFloat32)
        p.nValue = int32_t(uint32_t(p.nValue) % 600) - 2;
    const Records r(p);
    const Kesh::GridPassFn fn = Kesh::GetGridPass(op, form, d, s);
    if (!fn)
        return "no pass";
    fn(r.For(op), a.get(), b.get(), dst.get(), nCount);
    rgref::ModelPass(op, form, d, s, p, a.get(), b.get(), expected.get(), nCount);
    const bool bFloat = d == rgref::kFloat32 || (!rgref::IsNumberForm(form) && s == rgref::kFloat32);
    const std::string sDiff = rgref::Compare(d, bFloat, dst.get(), expected.get(), nBytes, std::max(nCount, 0));
    if (sDiff.empty())
        return "";
    return std::string(rgref::OpName(op)) + " " + rgref::FormName(form) + " d " + std::to_string(d) + " s " +
           std::to_string(s) + " count " + std::to_string(nCount) + " value " + std::to_string(p.nValue) + " second " +
           std::to_string(p.nSecond) + " float " + std::to_string(p.fFirst) + ": " + sDiff;
}

std::vector<int32_t> Counts()
{
    std::vector<int32_t> v = {-1};
    for (int32_t n = 0; n <= 64; ++n)
        v.push_back(n);
    for (int32_t n : {127, 128, 129, 255, 256, 257, 10000})
        v.push_back(n);
    return v;
}

// Every operation, form and pair; the number of passes there are.
int CheckEveryPass(const std::vector<int32_t>& aCounts, std::mt19937& rng)
{
    int nPasses = 0;
    for (int op = 0; op < int(EGridOp::Count); ++op)
        for (int form = 0; form < int(EGridForm::Count); ++form)
        {
            const auto eOp = EGridOp(op);
            const auto eForm = EGridForm(form);
            if (!rgref::HasForm(eOp, eForm))
            {
                for (int d = 0; d < 4; ++d)
                    for (int s = 0; s < 4; ++s)
                        EXPECT_EQ(Kesh::GetGridPass(eOp, eForm, d, s), nullptr) << rgref::OpName(eOp) << " " << rgref::FormName(eForm);
                continue;
            }
            for (int d = 0; d < 4; ++d)
                for (int s = 0; s < (rgref::IsNumberForm(eForm) ? 1 : 4); ++s)
                {
                    ++nPasses;
                    for (int32_t n : aCounts)
                    {
                        const std::string sDiff = RunOne(eOp, eForm, d, s, n, rng);
                        EXPECT_EQ(sDiff, "");
                        if (!sDiff.empty())
                            return nPasses;
                    }
                }
        }
    return nPasses;
}

TEST(RasterPasses, EveryOperationFormAndPairMatchesTheModel)
{
    std::mt19937 rng(2024);
    // 4 x (8 + 64) + 2 x (8 + 32) + 8 + 16 + 6 x 8, and the one-grid operations: 8 x 8 + 2 x 32
    EXPECT_EQ(CheckEveryPass(Counts(), rng), 568);
    EXPECT_EQ(Kesh::GetGridPass(EGridOp::Add, EGridForm::BinaryToNew, 4, 0), nullptr);
    EXPECT_EQ(Kesh::GetGridPass(EGridOp::Add, EGridForm::BinaryToNew, 0, -1), nullptr);
    EXPECT_EQ(Kesh::GetGridPass(EGridOp::Count, EGridForm::BinaryToNew, 0, 0), nullptr);
    EXPECT_NE(Kesh::GetGridPass(EGridOp::Add, EGridForm::ScalarToNew, 2, 99), nullptr);  // number forms ignore it
}

// The processor's wider steps, where it has them, and the SSE2 steps give the model's cells.
TEST(RasterPasses, TheSse2StepsMatchTheModelToo)
{
    std::mt19937 rng(77);
    std::vector<int32_t> aCounts = Counts();
    aCounts.back() = 1000;
    Kesh::g_bGridWideSteps = false;
    CheckEveryPass(aCounts, rng);
    Kesh::g_bGridWideSteps = true;
}

// The wider steps start with single vectors up to a line of the destination: from every start
// within a line (and one not on 16 bytes), with the sources at the same and at other offsets,
// the cells equal the SSE2 steps' and no byte past the count changes.
TEST(RasterPasses, WideStepsFromEveryStartWithinALine)
{
    using Tamb::Int16, Tamb::Int8, Tamb::UInt1;
    std::mt19937 rng(91);
    alignas(64) static uint8_t a[9216], b[9216], wide[9216], narrow[9216];
    for (size_t k = 0; k < sizeof a; ++k)
        a[k] = uint8_t(rng()), b[k] = uint8_t(rng() % 7 == 0 ? 0 : rng());
    const Kesh::GridOpParams rec{};
    // Each entry runs one kernel from (a, b) into d over n cells of its packing.
    using Run = void (*)(const Kesh::GridOpParams*, const void*, const void*, void*, int32_t);
    struct Kernel
    {
        const char* sz;
        Run run;
        int32_t nCellBits;
    };
    const Kernel aKernels[] = {
        {"add16", [](auto* r, auto* x, auto* y, void* d, int32_t n) { Kesh::GridAddKernel<Int16, Int16, Int16>(r, x, y, d, n); }, 16},
        {"min16", [](auto* r, auto* x, auto* y, void* d, int32_t n) { Kesh::GridMinKernel<Int16, Int16, Int16>(r, x, y, d, n); }, 16},
        {"div16", [](auto* r, auto* x, auto* y, void* d, int32_t n) { Kesh::GridDivKernel<Int16, Int16, Int16>(r, x, y, d, n); }, 16},
        {"add8", [](auto* r, auto* x, auto* y, void* d, int32_t n) { Kesh::GridAddKernel<Int8, Int8, Int8>(r, x, y, d, n); }, 8},
        {"div8", [](auto* r, auto* x, auto* y, void* d, int32_t n) { Kesh::GridDivKernel<Int8, Int8, Int8>(r, x, y, d, n); }, 8},
        {"abs16", [](auto*, auto* x, auto*, void* d, int32_t n) { Kesh::GridAbsKernel<Int16, Int16>(nullptr, x, d, n); }, 16},
        {"or1", [](auto* r, auto* x, auto* y, void* d, int32_t n) { Kesh::GridAddKernel<UInt1, UInt1, UInt1>(r, x, y, d, n); }, 1},
        {"min1", [](auto* r, auto* x, auto* y, void* d, int32_t n) { Kesh::GridMinKernel<UInt1, UInt1, UInt1>(r, x, y, d, n); }, 1},
    };
    for (const Kernel& k : aKernels)
        for (int nAt : {0, 16, 32, 48, 6})
            for (int nSrcAt : {nAt, (nAt + 16) % 64, 2})
                for (int nBytes : {10, 70, 700, 8000})
                {
                    const int32_t n = nBytes * 8 / k.nCellBits;
                    std::memset(wide, 0xA5, sizeof wide);
                    std::memset(narrow, 0xA5, sizeof narrow);
                    Kesh::g_bGridWideSteps = true;
                    k.run(&rec, a + nSrcAt, b + nSrcAt, wide + nAt, n);
                    Kesh::g_bGridWideSteps = false;
                    k.run(&rec, a + nSrcAt, b + nSrcAt, narrow + nAt, n);
                    ASSERT_EQ(0, std::memcmp(wide, narrow, sizeof wide)) << k.sz << " at " << nAt << " from " << nSrcAt << " bytes " << nBytes;
                    ASSERT_EQ(wide[nAt + nBytes], 0xA5) << k.sz;
                }
    Kesh::g_bGridWideSteps = true;
}

// Destinations of 4 MiB or more are written past the caches: from every 16-byte start within a
// line, with the sources at the same and at another offset, the wide steps give the SSE2 steps'
// cells and change no byte past the count.
TEST(RasterPasses, StreamedDestinationsFromEveryStartWithinALine)
{
    using Tamb::Int16, Tamb::Int8;
    constexpr size_t kBytes = (size_t(4) << 20) + 128;
    struct AlignedDelete
    {
        void operator()(uint8_t* p) const { ::operator delete[](p, std::align_val_t(64)); }
    };
    using Buffer = std::unique_ptr<uint8_t[], AlignedDelete>;
    const auto make = [] { return Buffer(new (std::align_val_t(64)) uint8_t[kBytes]); };
    Buffer a = make(), b = make(), wide = make(), narrow = make();
    std::mt19937 rng(93);
    for (size_t k = 0; k < kBytes; ++k)
        a[k] = uint8_t(rng()), b[k] = uint8_t(rng() % 7 == 0 ? 0 : rng());
    const Kesh::GridOpParams rec{};
    // The multiply-add-divide of normalize(0, 1000) over cells of -20000..20000.
    Kesh::GridMulAddParams mad;
    mad.m_nMul = 1000;
    mad.m_nAdd = 20000000;
    mad.m_nDiv = 40000;
    using Run = void (*)(const Kesh::GridOpParams*, const Kesh::GridMulAddParams*, const void*, const void*, void*, int32_t);
    struct Kernel
    {
        const char* sz;
        Run run;
        int32_t nCellBytes;
    };
    const Kernel aKernels[] = {
        {"add16", [](auto* r, auto*, auto* x, auto* y, void* d, int32_t n) { Kesh::GridAddKernel<Int16, Int16, Int16>(r, x, y, d, n); }, 2},
        {"div16", [](auto* r, auto*, auto* x, auto* y, void* d, int32_t n) { Kesh::GridDivKernel<Int16, Int16, Int16>(r, x, y, d, n); }, 2},
        {"add8", [](auto* r, auto*, auto* x, auto* y, void* d, int32_t n) { Kesh::GridAddKernel<Int8, Int8, Int8>(r, x, y, d, n); }, 1},
        {"abs16", [](auto*, auto*, auto* x, auto*, void* d, int32_t n) { Kesh::GridAbsKernel<Int16, Int16>(nullptr, x, d, n); }, 2},
        {"muladddiv16", [](auto*, auto* m, auto* x, auto*, void* d, int32_t n) { Kesh::GridMulAddDivValueKernel<Int16, Int16>(m, x, d, n); }, 2},
    };
    const size_t nBytes = size_t(4) << 20;
    for (const Kernel& k : aKernels)
        for (int nAt : {0, 16, 32, 48})
            for (int nSrcAt : {nAt, 2})
            {
                const int32_t n = int32_t(nBytes / size_t(k.nCellBytes));
                std::memset(wide.get(), 0xA5, kBytes);
                std::memset(narrow.get(), 0xA5, kBytes);
                Kesh::g_bGridWideSteps = true;
                k.run(&rec, &mad, a.get() + nSrcAt, b.get() + nSrcAt, wide.get() + nAt, n);
                Kesh::g_bGridWideSteps = false;
                k.run(&rec, &mad, a.get() + nSrcAt, b.get() + nSrcAt, narrow.get() + nAt, n);
                ASSERT_EQ(0, std::memcmp(wide.get(), narrow.get(), kBytes)) << k.sz << " at " << nAt << " from " << nSrcAt;
                ASSERT_EQ(wide[size_t(nAt) + nBytes], 0xA5) << k.sz;
            }
    Kesh::g_bGridWideSteps = true;
}

// A kernel given one grid as both operands computes f(x, x); buffers that overlap otherwise go
// cell by cell, as the model does on the same memory.
TEST(RasterPasses, OverlappingBuffersGoCellByCell)
{
    std::mt19937 rng(7);
    for (int32_t nCount : {7, 40, 100})
        for (int32_t nShift : {0, 1, 3, 17})
        {
            rgref::Buffer mem(1024), model(1024);
            FillCells(rgref::kInt16, mem.get(), 1024, 500, rng);
            std::memcpy(model.get(), mem.get(), 1024);
            Kesh::GridAddKernel<Tamb::Int16, Tamb::Int16>(nullptr, mem.get(), mem.get() + 2 * nShift, nCount);
            rgref::ModelPass(EGridOp::Add, EGridForm::BinaryInPlace, 2, 2, Params(), nullptr, model.get() + 2 * nShift,
                             model.get(), nCount);
            ASSERT_EQ(std::memcmp(mem.get(), model.get(), 1024), 0) << nCount << " shift " << nShift;
            // The same on bits and on a two-source form writing over its second source.
            FillCells(rgref::kUInt1, mem.get(), 1024, 0, rng);
            std::memcpy(model.get(), mem.get(), 1024);
            Kesh::GridSubKernel<Tamb::UInt1, Tamb::UInt1, Tamb::UInt1>(nullptr, mem.get() + nShift, mem.get(), mem.get(), nCount);
            rgref::ModelPass(EGridOp::Sub, EGridForm::BinaryToNew, 0, 0, Params(), model.get() + nShift, model.get(),
                             model.get(), nCount);
            ASSERT_EQ(std::memcmp(mem.get(), model.get(), 1024), 0) << nCount << " shift " << nShift;
        }
}

// ---- grids -------------------------------------------------------------------------------------

struct GridDeleter
{
    void operator()(BaseGrid* g) const { BaseGrid::DestroyUnheld(g); }
};
using GridPtr = std::unique_ptr<BaseGrid, GridDeleter>;

// A grid of the packing whose cells are the values (set through SetFloat), side 2 or more.
GridPtr GridOf(int32_t nPacking, std::initializer_list<float> aValues, int32_t nSide = 0)
{
    if (nSide == 0)
        while (nSide * nSide < int32_t(aValues.size()))
            ++nSide;
    GridPtr g(Kesh::CreateXMGrid(nSide, nPacking));
    int64_t i = 0;
    for (float v : aValues)
        g->SetFloat(i++, v);
    return g;
}

Kesh::GridOpParams Number(int32_t v, int32_t nScale = 100)
{
    Kesh::GridOpParams r;
    for (float& f : r.m_vSplat)
        f = float(v) / float(nScale);
    r.m_nValue = v;
    return r;
}

Kesh::GridOpParams Scale(int32_t nMul, int32_t nDiv)
{
    Kesh::GridOpParams r;
    for (float& f : r.m_vSplat)
        f = float(nMul) / float(nDiv);
    r.m_nValue = nMul;
    r.m_nDivisor = nDiv;
    return r;
}

TEST(RasterElementOps, ConversionsIntoThePackings)
{
    // Integers wrap; with a Float32 operand the sum is clamped.
    GridPtr a = GridOf(Tamb::Int16, {30000, 30000, 30000, 30000});
    GridPtr b = GridOf(Tamb::Int16, {30000, 30000, 30000, 30000});
    GridPtr f = GridOf(Tamb::Float32, {32767, 32767, 32767, 32767});
    EXPECT_EQ(GridPtr(BaseGrid::BinaryOpToNewGrid<Kesh::OpAdd>(a.get(), b.get()))->GetInt(0), -5536);
    EXPECT_EQ(GridPtr(BaseGrid::BinaryOpToNewGrid<Kesh::OpAdd>(a.get(), f.get()))->GetInt(3), 32767);
    // Float32 into Int8 (truncated, +-127, NaN the lower bound) and Int16 (ties to even).
    GridPtr i8 = GridOf(Tamb::Int8, {0, 0, 0, 0});
    GridPtr v8 = GridOf(Tamb::Float32, {3.7f, -3.7f, -200.0f, kNaN});
    GridPtr s8(BaseGrid::BinaryOpToNewGrid<Kesh::OpAdd>(i8.get(), v8.get()));
    EXPECT_EQ(s8->m_packing, Tamb::Int8);
    EXPECT_EQ(s8->GetInt(0), 3);
    EXPECT_EQ(s8->GetInt(1), -3);
    EXPECT_EQ(s8->GetInt(2), -127);
    EXPECT_EQ(s8->GetInt(3), -127);
    GridPtr i16 = GridOf(Tamb::Int16, {0, 0, 0, 0});
    GridPtr v16 = GridOf(Tamb::Float32, {2.5f, 3.5f, -40000.0f, 0});
    BaseGrid::BinaryOpInPlace<Kesh::OpAdd>(i16.get(), v16.get());
    EXPECT_EQ(i16->GetInt(0), 2);
    EXPECT_EQ(i16->GetInt(1), 4);
    EXPECT_EQ(i16->GetInt(2), -32767);
    // A UInt1 destination: set for a result other than 0 from integers, above 0 from floats.
    GridPtr bits = GridOf(Tamb::UInt1, {0, 0, 0, 0});
    GridPtr m3 = GridOf(Tamb::Int8, {-3, -3, -3, -3});
    GridPtr m3f = GridOf(Tamb::Float32, {-3, -3, -3, -3});
    EXPECT_EQ(GridPtr(BaseGrid::BinaryOpToNewGrid<Kesh::OpAdd>(bits.get(), m3.get()))->GetInt(0), 1);
    EXPECT_EQ(GridPtr(BaseGrid::BinaryOpToNewGrid<Kesh::OpAdd>(bits.get(), m3f.get()))->GetInt(0), 0);
    // The number convention: 50 at scale 100 adds 0.5 to Float32 cells, 50 to the others.
    const Kesh::GridOpParams n50 = Number(50);
    EXPECT_EQ(GridPtr(BaseGrid::ScalarOpToNewGrid<Kesh::OpAdd>(f.get(), &n50))->GetFloat(0), 32767.5f);
    EXPECT_EQ(GridPtr(BaseGrid::ScalarOpToNewGrid<Kesh::OpAdd>(i8.get(), &n50))->GetInt(0), 50);
    EXPECT_EQ(GridPtr(BaseGrid::ScalarOpToNewGrid<Kesh::OpAdd>(bits.get(), &n50))->GetInt(0), 1);
    // Sources are unchanged; the result has the first grid's packing and side.
    EXPECT_EQ(a->GetInt(0), 30000);
    EXPECT_EQ(f->GetFloat(0), 32767.0f);
    GridPtr r(BaseGrid::BinaryOpToNewGrid<Kesh::OpSub>(f.get(), a.get()));
    EXPECT_EQ(r->m_packing, Tamb::Float32);
    EXPECT_EQ(r->m_nSize, 2);
    EXPECT_EQ(r->GetFloat(1), 2767.0f);
}

TEST(RasterElementOps, ArithmeticAndExtremumExamples)
{
    GridPtr g = GridOf(Tamb::Int8, {-7, 5, 0, 100});
    const Kesh::GridOpParams two = Number(2), m300 = Number(-300), p300 = Number(300);
    GridPtr q(BaseGrid::ScalarOpToNewGrid<Kesh::OpDiv>(g.get(), &two));
    EXPECT_EQ(q->GetInt(0), -3);
    EXPECT_EQ(q->GetInt(1), 2);
    GridPtr mn(BaseGrid::ScalarOpToNewGrid<Kesh::OpMin>(g.get(), &m300));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(mn->GetInt(i), -44);
    GridPtr mx(BaseGrid::ScalarOpToNewGrid<Kesh::OpMax>(g.get(), &p300));
    EXPECT_EQ(mx->GetInt(1), 44);  // 300 in 8 bits
    // Float32 minimum and maximum take the second operand where either side is NaN.
    GridPtr f = GridOf(Tamb::Float32, {kNaN, 1.0f, 5.0f, -1.0f});
    GridPtr fNaN = GridOf(Tamb::Float32, {1.0f, kNaN, 1.0f, 1.0f});
    const Kesh::GridOpParams two100 = Number(200);
    EXPECT_EQ(GridPtr(BaseGrid::ScalarOpToNewGrid<Kesh::OpMin>(f.get(), &two100))->GetFloat(0), 2.0f);
    EXPECT_EQ(GridPtr(BaseGrid::ScalarOpToNewGrid<Kesh::OpMax>(f.get(), &two100))->GetFloat(0), 2.0f);
    EXPECT_TRUE(std::isnan(GridPtr(BaseGrid::BinaryOpToNewGrid<Kesh::OpMin>(f.get(), fNaN.get()))->GetFloat(1)));
    EXPECT_TRUE(std::isnan(GridPtr(BaseGrid::BinaryOpToNewGrid<Kesh::OpMax>(f.get(), fNaN.get()))->GetFloat(1)));
    // Float32 division: a x (1 / b).
    GridPtr one = GridOf(Tamb::Float32, {1, 1, 1, 1});
    GridPtr three = GridOf(Tamb::Float32, {3, 3, 3, 3});
    EXPECT_EQ(GridPtr(BaseGrid::BinaryOpToNewGrid<Kesh::OpDiv>(one.get(), three.get()))->GetFloat(0), 1.0f * (1.0f / 3.0f));
    // UInt1 number minus cell: 1 inverts, 0 keeps, 2 sets.
    GridPtr bits = GridOf(Tamb::UInt1, {1, 0, 1, 0});
    for (int32_t v : {0, 1, 2})
    {
        const Kesh::GridOpParams r = Number(v);
        GridPtr n(BaseGrid::ScalarOpToNewGrid<Kesh::OpAddNeg>(bits.get(), &r));
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(n->GetInt(i), v == 0 ? bits->GetInt(i) : v == 1 ? 1 - bits->GetInt(i) : 1) << v;
    }
    // UInt1 by numbers: + 0 keeps, x 0 clears, / 2 clears.
    const Kesh::GridOpParams zero = Number(0);
    EXPECT_TRUE(GridPtr(BaseGrid::ScalarOpToNewGrid<Kesh::OpAdd>(bits.get(), &zero))->Equals(bits.get()));
    EXPECT_TRUE(GridPtr(BaseGrid::ScalarOpToNewGrid<Kesh::OpMul>(bits.get(), &zero))->IsEmpty());
    EXPECT_TRUE(GridPtr(BaseGrid::ScalarOpToNewGrid<Kesh::OpDiv>(bits.get(), &two))->IsEmpty());
    // Scaled: (3 + 4) x 1 / 2 = 3; 7 x 10 / (2 x 1) = 35.
    GridPtr c3 = GridOf(Tamb::Int16, {3, 7, 0, 0}), c4 = GridOf(Tamb::Int16, {4, 2, 1, 1});
    const Kesh::GridOpParams half = Scale(1, 2), ten = Scale(10, 1);
    EXPECT_EQ(GridPtr(BaseGrid::ScaledBinaryOpToNewGrid<Kesh::OpAdd>(c3.get(), c4.get(), &half))->GetInt(0), 3);
    EXPECT_EQ(GridPtr(BaseGrid::ScaledBinaryOpToNewGrid<Kesh::OpDiv>(c3.get(), c4.get(), &ten))->GetInt(1), 35);
    // Int8 cell 5 plus an Int16 300 in place: 5 + 44.
    GridPtr five = GridOf(Tamb::Int8, {5, 5, 5, 5}), s300 = GridOf(Tamb::Int16, {300, 300, 300, 300});
    BaseGrid::BinaryOpInPlace<Kesh::OpAdd>(five.get(), s300.get());
    EXPECT_EQ(five->GetInt(2), 49);
}

Kesh::GridTwoParams Two(float* pSplats, int32_t p, int32_t q, int32_t nScale)
{
    const float r = 1.0f / float(nScale);
    for (int k = 0; k < 4; ++k)
        pSplats[k] = float(p) * r, pSplats[4 + k] = float(q) * r;
    return {pSplats, pSplats + 4, p, q};
}

TEST(RasterElementOps, HalfPowerIsTheRootWithPowsSpecialValues)
{
    // Zeros, infinities, negatives, NaN and subnormals, then random finite cells (powf's result
    // is a unit in the last place off the root for about one in 1,500 of them).
    std::vector<float> v = {0.0f, -0.0f, kInf, -kInf, -1.0f, -FLT_MIN, -1e-45f, kNaN, -kNaN, 1e-45f, FLT_MIN, 4.0f, 2.0f, FLT_MAX};
    std::mt19937 rng(5);
    for (int i = 0; i < 4000; ++i)
    {
        uint32_t u = rng() & 0x7f7fffffu;
        float f;
        std::memcpy(&f, &u, 4);
        v.push_back(f);
    }
    int32_t nSide = 1;
    while (size_t(nSide) * size_t(nSide) < v.size())
        ++nSide;
    nSide |= 1;  // an odd number of four-cell groups: one group after the eight-cell steps
    const float fHalf[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    // The 256-bit steps (where the processor has them) and the SSE2 steps.
    for (const bool bWide : {true, false})
    {
        Kesh::g_bGridWideSteps = bWide;
        GridPtr g(Kesh::CreateXMGrid(nSide, Tamb::Float32));
        for (size_t i = 0; i < v.size(); ++i)
            g->SetFloat(int64_t(i), v[i]);
        GridPtr r(BaseGrid::PowFloatToNewGrid(g.get(), fHalf));
        BaseGrid::PowFloatInPlace(g.get(), fHalf);
        for (size_t i = 0; i < v.size(); ++i)
        {
            const float x = v[i];
            // The root rounded once: the double root of a float rounds to the float root.
            const float e = x == 0.0f ? 0.0f : x == -kInf ? kInf : float(std::sqrt(double(x)));
            for (const float f : {r->GetFloat(int64_t(i)), g->GetFloat(int64_t(i))})
            {
                if (std::isnan(e))
                {
                    EXPECT_TRUE(std::isnan(f)) << x << (bWide ? " wide" : "");
                }
                else
                {
                    EXPECT_EQ(std::memcmp(&f, &e, 4), 0) << x << " gives " << f << " for " << e << (bWide ? " wide" : "");
                }
            }
        }
        EXPECT_FALSE(std::signbit(r->GetFloat(1)));
    }
    Kesh::g_bGridWideSteps = true;
}

TEST(RasterElementOps, RangeReplaceAndMaskExamples)
{
    alignas(16) float aSplats[12];
    // Crossed bounds: integers test the lower one first, floats take the upper one.
    GridPtr i16 = GridOf(Tamb::Int16, {5, -3, 15, 0});
    const Kesh::GridTwoParams crossed = Two(aSplats, 10, 0, 1);
    GridPtr c(BaseGrid::ClampToNewGrid(i16.get(), &crossed));
    EXPECT_EQ(c->GetInt(0), 10);
    EXPECT_EQ(c->GetInt(1), 10);
    EXPECT_EQ(c->GetInt(2), 0);
    GridPtr f = GridOf(Tamb::Float32, {5, -3, 15, kNaN});
    GridPtr cf(BaseGrid::ClampToNewGrid(f.get(), &crossed));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(cf->GetFloat(i), 0.0f) << i;
    // A NaN cell: clamp gives the upper bound, band and mask 0, replace and mask value never match.
    const Kesh::GridTwoParams range = Two(aSplats, -5, 5, 1);
    EXPECT_EQ(GridPtr(BaseGrid::ClampToNewGrid(f.get(), &range))->GetFloat(3), 5.0f);
    EXPECT_EQ(GridPtr(BaseGrid::BandToNewGrid(f.get(), &range))->GetFloat(3), 0.0f);
    // Band (0, 10]: 0 gives 0, 10 stays, 11 gives 0.
    GridPtr b = GridOf(Tamb::Int8, {0, 10, 11, 5});
    const Kesh::GridTwoParams band = Two(aSplats, 0, 10, 100);
    BaseGrid::BandInPlace(b.get(), &band);
    EXPECT_EQ(b->GetInt(0), 0);
    EXPECT_EQ(b->GetInt(1), 10);
    EXPECT_EQ(b->GetInt(2), 0);
    EXPECT_EQ(b->GetInt(3), 5);
    // Mask of Float32 cells in (0, 1].
    GridPtr m = GridOf(Tamb::Float32, {0.0f, 0.5f, 1.0f, kNaN});
    const float one[4] = {1, 1, 1, 1};
    const Kesh::GridMaskParams unit{aSplats, aSplats + 4, one, 0, 1};
    aSplats[0] = aSplats[1] = aSplats[2] = aSplats[3] = 0.0f;
    aSplats[4] = aSplats[5] = aSplats[6] = aSplats[7] = 1.0f;
    GridPtr mk(BaseGrid::MaskToNewGrid(m.get(), &unit));
    EXPECT_EQ(mk->GetFloat(0), 0.0f);
    EXPECT_EQ(mk->GetFloat(1), 1.0f);
    EXPECT_EQ(mk->GetFloat(2), 1.0f);
    EXPECT_EQ(mk->GetFloat(3), 0.0f);
    // Muldiv: Int8 100 x 3 / 2 = 150, stored -106; Int16 30000 x 100000 wraps to 24064.
    GridPtr md = GridOf(Tamb::Int8, {100, -7, 0, 1});
    const float ratio[4] = {1.5f, 1.5f, 1.5f, 1.5f};
    const Kesh::GridMulDivParams r32{ratio, 3, 2};
    GridPtr mdr(BaseGrid::MulDivToNewGrid(md.get(), &r32));
    EXPECT_EQ(mdr->GetInt(0), -106);
    EXPECT_EQ(mdr->GetInt(1), -10);
    GridPtr big = GridOf(Tamb::Int16, {30000, 1, 1, 1});
    const Kesh::GridMulDivParams r100k{ratio, 100000, 1};
    BaseGrid::MulDivInPlace(big.get(), &r100k);
    EXPECT_EQ(big->GetInt(0), 24064);
    // Replace of 5 by 300 in Int8 stores 44; mask value of UInt1 with 0 sets the clear bits.
    GridPtr rp = GridOf(Tamb::Int8, {5, 4, 5, -1});
    const Kesh::GridTwoParams by300 = Two(aSplats, 5, 300, 100);
    BaseGrid::ReplaceInPlace(rp.get(), &by300);
    EXPECT_EQ(rp->GetInt(0), 44);
    EXPECT_EQ(rp->GetInt(1), 4);
    GridPtr bits = GridOf(Tamb::UInt1, {1, 0, 0, 1, 1});
    const Kesh::GridMaskValueParams mv0{aSplats, one, 0};
    GridPtr inv(BaseGrid::MaskValueToNewGrid(bits.get(), &mv0));
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(inv->GetInt(i), 1 - bits->GetInt(i)) << i;
    EXPECT_EQ(static_cast<const uint8_t*>(inv->m_pData)[1], 0x01);  // nine cells, no bit past them
}

TEST(RasterElementOps, AccumulateAndPaintKernels)
{
    // a + b x factor.
    int16_t a16[2] = {100, 100};
    const int8_t m3[2] = {-3, -3};
    const Kesh::GridAddMulParams k10{10, 0.1f};
    Kesh::GridAddMulKernel<Tamb::Int16, Tamb::Int8>(&k10, a16, m3, 2);
    EXPECT_EQ(a16[0], 70);
    int8_t a8[1] = {100};
    const uint8_t one[1] = {1};
    const Kesh::GridAddMulParams k100{100, 1.0f};
    Kesh::GridAddMulKernel<Tamb::Int8, Tamb::UInt1>(&k100, a8, one, 1);
    EXPECT_EQ(a8[0], -56);
    uint8_t bit[1] = {1};
    const int16_t m1[1] = {-1};
    const Kesh::GridAddMulParams k1{1, 1.0f};
    Kesh::GridAddMulKernel<Tamb::UInt1, Tamb::Int16>(&k1, bit, m1, 1);
    EXPECT_EQ(bit[0], 0);
    // value - cell: 100 - (10, -20, 127) = 90, 120, -27; 0 - (-128) stays -128.
    int8_t c[4] = {10, -20, 127, -128};
    const Kesh::GridOpParams v100 = Number(100);
    Kesh::GridAddNegValueKernel<Tamb::Int8>(&v100, c, 3);
    EXPECT_EQ(c[0], 90);
    EXPECT_EQ(c[1], 120);
    EXPECT_EQ(c[2], -27);
    const Kesh::GridOpParams v0 = Number(0);
    Kesh::GridAddNegValueKernel<Tamb::Int8>(&v0, c + 3, 1);
    EXPECT_EQ(c[3], -128);
    // Paint 7 through an Int8 mask 0, -1, 3; 300 into Int8 stores 44; bits painted with 2 and 0.
    int16_t p16[3] = {1, 2, 3};
    const int8_t mask8[3] = {0, -1, 3};
    const Kesh::GridPaintParams seven{7, nullptr}, p300{300, nullptr}, p2{2, nullptr}, p0{0, nullptr};
    Kesh::GridPaintKernel<Tamb::Int16, Tamb::Int8>(&seven, p16, mask8, 3);
    EXPECT_EQ(p16[0], 1);
    EXPECT_EQ(p16[1], 7);
    EXPECT_EQ(p16[2], 7);
    int8_t base8[3] = {9, 9, 9}, out8[3] = {0, 0, 0};
    Kesh::GridPaintKernel<Tamb::Int8, Tamb::Int8, Tamb::Int8>(&p300, base8, mask8, out8, 3);
    EXPECT_EQ(out8[0], 9);
    EXPECT_EQ(out8[1], 44);
    EXPECT_EQ(base8[1], 9);
    uint8_t bits[1] = {0x02};
    const uint8_t maskBits[1] = {0x01};
    Kesh::GridPaintKernel<Tamb::UInt1, Tamb::UInt1>(&p2, bits, maskBits, 2);
    EXPECT_EQ(bits[0], 0x03);
    Kesh::GridPaintKernel<Tamb::UInt1, Tamb::UInt1>(&p0, bits, maskBits, 2);
    EXPECT_EQ(bits[0], 0x02);
    int16_t fill[5] = {1, 1, 1, 1, 1};
    Kesh::GridPaintValueKernel<Tamb::Int16>(&p300, fill, 4);
    EXPECT_EQ(fill[3], 300);
    EXPECT_EQ(fill[4], 1);
    // Mask value: Int8 -1, 5, 5, 0 with 5; 200 matches nothing.
    const int8_t mv[4] = {-1, 5, 5, 0};
    int8_t mvOut[4];
    const Kesh::GridMaskValueParams five{nullptr, nullptr, 5}, m200{nullptr, nullptr, 200};
    Kesh::GridMaskValueValueKernel<Tamb::Int8, Tamb::Int8>(&five, mv, mvOut, 4);
    EXPECT_EQ(std::vector<int>(mvOut, mvOut + 4), (std::vector<int>{0, 1, 1, 0}));
    Kesh::GridMaskValueValueKernel<Tamb::Int8, Tamb::Int8>(&m200, mv, mvOut, 4);
    EXPECT_EQ(std::vector<int>(mvOut, mvOut + 4), (std::vector<int>{0, 0, 0, 0}));
}

// Scaled accumulation of every pair, through the dispatcher.
TEST(RasterElementOps, AddScaledInPlaceEveryPair)
{
    for (int32_t d = 0; d < 4; ++d)
        for (int32_t s = 0; s < 4; ++s)
        {
            GridPtr a = GridOf(d, {1, 0, 1, 0, 1, 0, 1, 0, 1});
            GridPtr b = GridOf(s, {1, 1, 0, 0, 1, 1, 0, 0, 1});
            const Kesh::GridAddMulParams k{-1, -1.0f};
            BaseGrid::AddScaledInPlace(a.get(), b.get(), &k);
            // 1 - 1 = 0, 0 - 1 = -1 (a UInt1 bit set from integers, cleared from floats), 1 - 0, 0.
            const bool bFloat = d == Tamb::Float32 || s == Tamb::Float32;
            const float aExpected[4] = {0, d == Tamb::UInt1 ? (bFloat ? 0.0f : 1.0f) : -1.0f, 1, 0};
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(a->GetFloat(i), aExpected[i]) << d << " " << s << " cell " << i;
        }
}

// ---- the faults the library mends -------------------------------------------------------------

// Every integer division of the library: a zero denominator gives 0, INT_MIN / -1 gives INT_MIN,
// the pass goes on.
TEST(RasterElementOps, ZeroDivisorsAndTheOverflowingQuotient)
{
    GridPtr g = GridOf(Tamb::Int16, {7, -7, 0, -32768});
    const Kesh::GridOpParams zero = Number(0), minusOne = Number(-1);
    GridPtr q(BaseGrid::ScalarOpToNewGrid<Kesh::OpDiv>(g.get(), &zero));
    EXPECT_TRUE(q->IsEmpty());
    GridPtr n(BaseGrid::ScalarOpToNewGrid<Kesh::OpDiv>(g.get(), &minusOne));
    EXPECT_EQ(n->GetInt(0), -7);
    EXPECT_EQ(n->GetInt(3), -32768);
    for (int32_t d = 0; d < 3; ++d)
        for (int32_t s = 0; s < 3; ++s)
        {
            GridPtr a = GridOf(d, {7, -1, 1, 1}), z = GridOf(s, {0, 0, 0, 0});
            GridPtr r(BaseGrid::BinaryOpToNewGrid<Kesh::OpDiv>(a.get(), z.get()));
            EXPECT_TRUE(r->IsEmpty()) << d << " " << s;
            BaseGrid::BinaryOpInPlace<Kesh::OpDiv>(a.get(), z.get());
            EXPECT_TRUE(a->IsEmpty()) << d << " " << s;
            // (-32768 + -32768) x 32768 = INT_MIN, divided by -1: INT_MIN, whose low bits are 0.
            GridPtr m = GridOf(d, {-32768, -32768, 1, 1}), m2 = GridOf(s, {-32768, -32768, 1, 1});
            const Kesh::GridOpParams k = Scale(32768, -1);
            GridPtr sum(BaseGrid::ScaledBinaryOpToNewGrid<Kesh::OpAdd>(m.get(), m2.get(), &k));
            const int32_t na = int32_t(m->GetInt(0)), nb = int32_t(m2->GetInt(0));
            const int64_t p = int32_t(uint32_t(int64_t(na + nb) * 32768));
            const int32_t e = int32_t(uint32_t(uint64_t(-p)));
            GridPtr one(Kesh::CreateXMGrid(1, d));
            one->SetInt(0, e);
            EXPECT_EQ(sum->GetInt(0), one->GetInt(0)) << d << " " << s;
            const Kesh::GridOpParams z0 = Scale(5, 0);
            BaseGrid::ScaledBinaryOpInPlace<Kesh::OpMul>(m.get(), m2.get(), &z0);
            EXPECT_TRUE(m->IsEmpty()) << d << " " << s;
        }
}

// A UInt1 destination of a pass with a Float32 side writes no bit past its last cell, whatever the
// Float32 grid's spare cells hold: the grid equals the one set cell by cell.
TEST(RasterElementOps, UInt1ResultsOfFloatPassesSetNoBitPastTheLastCell)
{
    GridPtr bits(Kesh::CreateXMGrid(3, Tamb::UInt1));
    GridPtr f(Kesh::CreateXMGrid(3, Tamb::Float32));
    auto* pf = static_cast<float*>(f->m_pData);
    for (int i = 0; i < 12; ++i)
        pf[i] = i < 9 ? float(1 - i % 2) : 1.0f;  // cells 9..11 are the last group's spare room
    GridPtr expected(Kesh::CreateXMGrid(3, Tamb::UInt1));
    for (int i = 0; i < 9; ++i)
        expected->SetInt(i, 1 - i % 2);
    GridPtr sum(BaseGrid::BinaryOpToNewGrid<Kesh::OpAdd>(bits.get(), f.get()));
    EXPECT_TRUE(sum->Equals(expected.get()));
    BaseGrid::BinaryOpInPlace<Kesh::OpAdd>(bits.get(), f.get());
    EXPECT_TRUE(bits->Equals(expected.get()));
    EXPECT_EQ(static_cast<const uint8_t*>(bits->m_pData)[1], 0x01);
    BaseGrid::BinaryOpInPlace<Kesh::OpMul>(bits.get(), f.get());
    BaseGrid::BinaryOpInPlace<Kesh::OpSub>(bits.get(), f.get());
    EXPECT_TRUE(bits->IsEmpty());
    const Kesh::GridAddMulParams k{1, 1.0f};
    BaseGrid::AddScaledInPlace(bits.get(), f.get(), &k);
    EXPECT_TRUE(bits->Equals(expected.get()));
}

} // namespace
