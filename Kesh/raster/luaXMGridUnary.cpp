// The cell-by-cell functions of one grid for scripts: abs, negate (and unary minus), oneminus,
// invert, pow, sqrt, sin, atan, reciproc, round, normalize, muladd_i and addmul_i. Most have a
// new-grid form and an in-place _i form. The integer packings go through the grid operations
// and their kernels; the Float32 work of sqrt, sin, atan, reciproc and round is done here, four
// cells a step over the whole cell buffer.
#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "Tamb/math/mathFixed.h"
#include "lua/lua.h"
#include "raster/luaXMGridInternal.h"
#include "raster/rgGridInternal.h"
#include "raster/rgGridParams.h"
#include "raster/rgGridStats.h"
#include "raster/rgKernelLoops.h"
#include "raster/rgKernels.h"
#include "script/luaArgs.h"

namespace Kesh {

namespace {

constexpr char szUnaryOp[] = "Kesh::lua_GridUnaryOp";
constexpr char szInvert[] = "Kesh::lua_GridInvert";
constexpr char szPower[] = "Kesh::lua_GridPower";
constexpr char szSqrt[] = "Kesh::lua_GridSqrt";
constexpr char szSin[] = "Kesh::lua_GridSin";
constexpr char szAtan[] = "Kesh::lua_GridAtan";
constexpr char szReciproc[] = "Kesh::lua_GridReciproc";
constexpr char szRound[] = "Kesh::lua_GridRound";
constexpr char szNormalize[] = "Kesh::lua_GridNormalize";
constexpr char szMulAdd[] = "Kesh::lua_GridMulAdd";
constexpr char szAddScaled[] = "Kesh::lua_GridAddScaled";

constexpr char szEvenFloat[] = "grid->m_packing != Tamb::Float32 || grid->m_nSize % 2 == 0";
constexpr char szSrcEvenFloat[] = "gSrc->m_packing != Tamb::Float32 || gSrc->m_nSize % 2 == 0";
constexpr char szFloatOrInt16[] = "gSrc->m_packing == Tamb::Float32 || gSrc->m_packing == Tamb::Int16";
constexpr char szSrcFloat[] = "gSrc->m_packing == Tamb::Float32";

bool IsFloat(const BaseGrid* g) { return g->m_packing == Tamb::Float32; }
bool IsOddFloat(const BaseGrid* g) { return IsFloat(g) && g->m_nSize % 2 != 0; }

// The result of a new-grid or in-place form: the new grid (or its failure), else argument 1.
template <bool bInPlace>
int Done(lua_State* L, const char* szName, BaseGrid* pNew)
{
    if constexpr (bInPlace)
        return GridPushArg1(L);
    else
        return GridPushNew(L, szName, pNew);
}

// The grid to write: the argument itself in place, else a new grid of its side and packing
// whose every cell the caller writes (null when none could be made).
template <bool bInPlace>
BaseGrid* Target(BaseGrid* g)
{
    if constexpr (bInPlace)
        return g;
    else
        return CreateXMGridForOverwrite(g->m_nSize, g->m_packing);
}

int64_t FloatGroups(const BaseGrid* g) { return (g->GetCount() + 3) / 4; }

// dst = f(src) over every group of four Float32 cells.
template <class F>
void FloatGroupsMap(const BaseGrid* pSrc, BaseGrid* pDst, const F& f)
{
    const auto* s = static_cast<const float*>(pSrc->m_pData);
    auto* d = static_cast<float*>(pDst->m_pData);
    const int64_t nGroups = FloatGroups(pSrc);
    for (int64_t k = 0; k < nGroups; ++k)
        _mm_store_ps(d + 4 * k, f(_mm_load_ps(s + 4 * k)));
}

// dst = f(src) lane by lane over every group of four Float32 cells.
template <class F>
void FloatLanesMap(const BaseGrid* pSrc, BaseGrid* pDst, const F& f)
{
    const auto* s = static_cast<const float*>(pSrc->m_pData);
    auto* d = static_cast<float*>(pDst->m_pData);
    const int64_t nCells = FloatGroups(pSrc) * 4;
    for (int64_t i = 0; i < nCells; ++i)
        d[i] = f(s[i]);
}

// dst = f(src) cell by cell in 32-bit integers, stored in the cell width.
template <int P, class F>
void IntCellsMap(const BaseGrid* pSrc, BaseGrid* pDst, const F& f)
{
    const int64_t nCells = pSrc->GetCount();
    for (int64_t i = 0; i < nCells; ++i)
        GridStoreCell<P>(pDst->m_pData, i, f(GridReadCell<P>(pSrc->m_pData, i)));
}

// Reads (grid) and nothing more; the count must be exactly one (two for the unary minus, whose
// second operand is the first again).
bool ReadOnlyGrid(lua_State* L, BaseGrid*& g, int nExpected = 1)
{
    return lua_gettop(L) == nExpected && !CheckXMGrid(L, 1, g);
}
// The grid alone, or as the unary minus passes it: the operand twice.
bool ReadGridOrOperandTwice(lua_State* L, BaseGrid*& g)
{
    const int nArgs = lua_gettop(L);
    return (nArgs == 1 || (nArgs == 2 && lua_rawequal(L, 1, 2))) && !CheckXMGrid(L, 1, g);
}

// An option within the argument count must be a boolean.
bool ReadOptBool(lua_State* L, int nIndex, bool& b)
{
    return nIndex > lua_gettop(L) || !LuaGetBool(L, nIndex, b);
}
bool ReadOptInt(lua_State* L, int nIndex, int32_t& n)
{
    return nIndex > lua_gettop(L) || !LuaGetInt(L, nIndex, n);
}

// The minimum and maximum over all cells (under the mask when one is given), as the statistics
// take them: the floats for Float32 grids, the integers otherwise.
GridRange RangeOf(const BaseGrid* g, const BaseGrid* pMask)
{
    GridRange r;
    if (IsFloat(g))
    {
        GridMinMaxState s;
        GridMinMax(g, pMask, &s);
        r.m_fMin = s.LaneMin();
        r.m_fMax = s.LaneMax();
    }
    else
    {
        GridMinMaxParams s;
        GridMinMax(g, pMask, &s);
        r.m_nMin = s.m_nMin;
        r.m_nMax = s.m_nMax;
    }
    return r;
}

// ---- abs, negate, oneminus, invert ---------------------------------------------------------------

enum class ESign
{
    Abs,
    Negate,
};

template <ESign eSign, bool bInPlace, int nArgs = 1>
int lua_GridSign(lua_State* L)
{
    BaseGrid* g = nullptr;
    // Negate is also the unary minus (one function for both names).
    const bool bRead = eSign == ESign::Negate && !bInPlace ? ReadGridOrOperandTwice(L, g) : ReadOnlyGrid(L, g, nArgs);
    if (!bRead)
        return GridFail<bInPlace>(L, szUnaryOp, "");
    if constexpr (bInPlace)
    {
        eSign == ESign::Abs ? BaseGrid::AbsInPlace(g) : BaseGrid::NegateInPlace(g);
        return GridPushArg1(L);
    }
    else
        return GridPushNew(L, szUnaryOp, eSign == ESign::Abs ? BaseGrid::AbsToNewGrid(g) : BaseGrid::NegateToNewGrid(g));
}

// Value minus cell with the value v (integers) and fv (Float32).
template <bool bInPlace>
int RunValueMinus(lua_State* L, const char* szName, BaseGrid* g, int32_t v, float fv)
{
    const GridUnaryParams r{v, GridSplat(0, fv)};
    if constexpr (bInPlace)
    {
        BaseGrid::UnaryOpInPlace(g, &r);
        return GridPushArg1(L);
    }
    else
        return GridPushNew(L, szName, BaseGrid::UnaryOpToNewGrid(g, &r));
}

template <bool bInPlace>
int lua_GridOneMinus(lua_State* L)
{
    BaseGrid* g = nullptr;
    if (!ReadOnlyGrid(L, g))
        return GridFail<bInPlace>(L, szUnaryOp, "");
    return RunValueMinus<bInPlace>(L, szUnaryOp, g, 1, 1.0f);
}

// Mirrors the cells within their own range: K - x with K = minimum + maximum.
template <bool bInPlace>
int lua_GridInvert(lua_State* L)
{
    BaseGrid* g = nullptr;
    if (!ReadOnlyGrid(L, g))
        return GridFail<bInPlace>(L, szInvert, "");
    if (IsOddFloat(g))
        return GridFail<bInPlace>(L, szInvert, szEvenFloat);
    const GridRange r = RangeOf(g, nullptr);
    return RunValueMinus<bInPlace>(L, szInvert, g, GridWrapAdd(r.m_nMin, r.m_nMax), r.m_fMin + r.m_fMax);
}

// ---- pow ---------------------------------------------------------------------------------------------

// (grid, exponent [, scale = 1]).
template <bool bInPlace>
int lua_GridPower(lua_State* L)
{
    BaseGrid* g = nullptr;
    int32_t e = 0, s = 1;
    if (lua_gettop(L) < 2 || CheckXMGrid(L, 1, g) || LuaGetInt(L, 2, e) || !ReadOptInt(L, 3, s))
        return GridFail<bInPlace>(L, szPower, "");
    if (s <= 0)
        return GridFail<bInPlace>(L, szPower, "scale > 0");
    BaseGrid* pNew = nullptr;
    if (e == 0)
    {
        if constexpr (bInPlace)
            BaseGrid::PowZeroInPlace(g);
        else
            pNew = BaseGrid::PowZeroToNewGrid(g);
    }
    else if (s != 1 || e < 0)
    {
        if (!IsFloat(g))
            return GridFail<bInPlace>(L, szPower, "grid->m_packing == Tamb::Float32");
        const float* pExponent = GridSplat(0, float(e) / float(s));
        if constexpr (bInPlace)
            BaseGrid::PowFloatInPlace(g, pExponent);
        else
            pNew = BaseGrid::PowFloatToNewGrid(g, pExponent);
    }
    else if (e == 1)
    {
        if constexpr (!bInPlace)
            pNew = g->Clone();
    }
    else if (e == 2)
    {
        if constexpr (bInPlace)
            BaseGrid::SquareInPlace(g);
        else
            pNew = BaseGrid::SquareToNewGrid(g);
    }
    else
    {
        if constexpr (bInPlace)
            BaseGrid::PowIntInPlace(g, &e);
        else
            pNew = BaseGrid::PowIntToNewGrid(g, &e);
    }
    return Done<bInPlace>(L, szPower, pNew);
}

// ---- sqrt, sin, atan ---------------------------------------------------------------------------------

// The roots eight cells a step where the processor has AVX2: the 256-bit root is the same
// correctly rounded one (negative cells the same NaN), at twice the rate of the 128-bit form,
// whose throughput is what bounds this pass. A new grid of 4 MiB or more is written past the
// caches.
struct FloatRoot
{
    __m128 operator()(__m128 x) const { return _mm_sqrt_ps(x); }
    KESH_GRID_AVX2 __m256 Wide(__m256 x) const { return _mm256_sqrt_ps(x); }
};

void FloatSqrt(const BaseGrid* pSrc, BaseGrid* pDst)
{
    if (!GridLoops::GridWideSteps())
        return FloatGroupsMap(pSrc, pDst, FloatRoot());
    const int64_t nGroups = FloatGroups(pSrc);
    GridLoops::FloatGroupsWide(static_cast<const float*>(pSrc->m_pData), static_cast<float*>(pDst->m_pData), nGroups,
                               GridLoops::Streams(pDst->m_pData, size_t(nGroups) * 16, pSrc->m_pData, pSrc->m_pData),
                               FloatRoot());
}

// (grid [, flag = true]); the flag must be a boolean and changes nothing.
template <bool bInPlace>
int lua_GridSqrt(lua_State* L)
{
    BaseGrid* g = nullptr;
    bool bFlag = true;
    if (lua_gettop(L) < 1 || CheckXMGrid(L, 1, g) || !ReadOptBool(L, 2, bFlag))
        return GridFail<bInPlace>(L, szSqrt, "");
    if (IsOddFloat(g))
        return GridFail<bInPlace>(L, szSqrt, szSrcEvenFloat);
    if (!IsFloat(g) && g->m_packing != Tamb::Int16)
        return GridFail<bInPlace>(L, szSqrt, szFloatOrInt16);
    BaseGrid* t = Target<bInPlace>(g);
    if (!t)
        return GridPushNew(L, szSqrt, nullptr);
    if (IsFloat(g))
        FloatSqrt(g, t);
    else
        // A negative cell taken as unsigned is above 0xFFFE0000, whose root 0xFFFF stores -1.
        IntCellsMap<Tamb::Int16>(g, t, [](int32_t x) { return int32_t(Tamb::IntSqrt(uint32_t(x))); });
    return Done<bInPlace>(L, szSqrt, t);
}

// The sine by its odd polynomial, good for |h| up to about pi / 2.
float FastSin(float h)
{
    const float h2 = h * h, h3 = h2 * h, h5 = h3 * h2, h7 = h5 * h2;
    return ((h - 0.16652186f * h3) + 0.008199913f * h5) - 0.00016147594f * h7;
}

// The sine after a reduction by whole turns, by its Taylor series through the 23rd power.
float SeriesSin(float h)
{
    const float q = h * 0.15915494f;
    const float r = std::fabs(q) < 8388608.0f ? std::nearbyint(q) : q;
    h = h - 6.2831855f * r;
    const float h2 = h * h;
    float p = h, s = h;
    double dFactorial = 1.0;
    for (int k = 1; k <= 11; ++k)
    {
        p = p * h2;
        dFactorial *= double((2 * k) * (2 * k + 1));
        const float c = float(1.0 / dFactorial);
        s = k & 1 ? s - c * p : s + c * p;
    }
    return s;
}

// (grid [, divisor = 100 [, nScale = 100 [, fast = true]]]).
template <bool bInPlace>
int lua_GridSin(lua_State* L)
{
    BaseGrid* g = nullptr;
    int32_t d = 100, c = 100;
    bool bFast = true;
    if (lua_gettop(L) < 1 || CheckXMGrid(L, 1, g) || !ReadOptInt(L, 2, d) || !ReadOptInt(L, 3, c) ||
        !ReadOptBool(L, 4, bFast))
        return GridFail<bInPlace>(L, szSin, "");
    if (g->m_packing == Tamb::UInt1)
        return GridFail<bInPlace>(L, szSin,
                              "gSrc->m_packing == Tamb::Float32 || gSrc->m_packing == Tamb::Int16 || "
                              "gSrc->m_packing == Tamb::Int8");
    if (c <= 0)
        return GridFail<bInPlace>(L, szSin, "nScale > 0");
    if (g->m_packing == Tamb::Int8 && c > 127)
        return GridFail<bInPlace>(L, szSin, "FitsInBits<8>(nScale)");
    if (g->m_packing == Tamb::Int16 && c > 32767)
        return GridFail<bInPlace>(L, szSin, "FitsInBits<16>(nScale)");
    BaseGrid* t = Target<bInPlace>(g);
    if (!t)
        return GridPushNew(L, szSin, nullptr);
    // x / d quarter turns: the helper takes arc-minutes (5400 a right angle) and answers the sine
    // times 4096; a divisor of 0 divides to 0, as every integer division of the grids does.
    const auto fInt = [d, c](int32_t x) { return GridDiv(GridWrapMul(c, Tamb::Sin(GridDiv(GridWrapMul(x, 5400), d))), 4096); };
    if (g->m_packing == Tamb::Int8)
        IntCellsMap<Tamb::Int8>(g, t, fInt);
    else if (g->m_packing == Tamb::Int16)
        IntCellsMap<Tamb::Int16>(g, t, fInt);
    else
    {
        const float k = float(double(c) * 3.141592653589793 / double(2 * int64_t(d)));
        if (bFast)
            FloatLanesMap(g, t, [k](float x) { return FastSin(x * k); });
        else
            FloatLanesMap(g, t, [k](float x) { return SeriesSin(x * k); });
    }
    return Done<bInPlace>(L, szSin, t);
}

// The arc tangent by a rational fit.
float FastAtan(float x)
{
    const float a = std::fabs(x);
    return (1.5707964f * a + 0.76898915f) * x / ((x * x + 0.8661844f) + 1.1047425f * a);
}

// The single-precision arc tangent: the argument brought to [0, 2 - sqrt 3] by 1 / a and the
// pi / 6 step, a rational correction, and the offsets back.
float SeriesAtan(float x)
{
    if (x <= -8.507059e37f)
        return -1.5707964f;
    if (x >= 8.507059e37f)
        return 1.5707964f;
    const float a = std::fabs(x);
    const bool bInverse = a > 1.0f;
    const float z = bInverse ? 1.0f / a : a;
    const bool bShift = z > 0.2679492f;
    float gv = bShift ? (0.73205084f * z + z - 1.0f) / (1.7320508f + z) : z;
    if (!(std::fabs(gv) <= 2.4414062e-4f))
    {
        const float w = gv * gv;
        const float p = ((-0.837583f * w - 8.494624f) * w - 20.505856f) * w - 13.688769f;
        const float q = (((w + 15.024001f) * w + 59.578438f) * w + 86.15735f) * w + 41.066307f;
        gv = gv + gv * w * p / q;
    }
    float r;
    if (bInverse)
        r = bShift ? 1.0471976f - gv : 1.5707964f - gv;
    else
        r = bShift ? 0.5235988f + gv : gv;
    return x <= 0.0f ? -r : r;
}

// (grid [, fast = true [, degrees = false]]).
template <bool bInPlace>
int lua_GridAtan(lua_State* L)
{
    BaseGrid* g = nullptr;
    bool bFast = true, bDegrees = false;
    if (lua_gettop(L) < 1 || CheckXMGrid(L, 1, g) || !ReadOptBool(L, 2, bFast) || !ReadOptBool(L, 3, bDegrees))
        return GridFail<bInPlace>(L, szAtan, "");
    if (!IsFloat(g))
        return GridFail<bInPlace>(L, szAtan, szSrcFloat);
    BaseGrid* t = Target<bInPlace>(g);
    if (!t)
        return GridPushNew(L, szAtan, nullptr);
    const auto f = bFast ? FastAtan : SeriesAtan;
    if (bDegrees)
        FloatLanesMap(g, t, [f](float x) { return f(x) * 57.29578f; });
    else
        FloatLanesMap(g, t, f);
    return Done<bInPlace>(L, szAtan, t);
}

// ---- reciproc, round ---------------------------------------------------------------------------------

// (grid [, numerator = 100 [, denominator = 100 [, fast = true]]]).
template <bool bInPlace>
int lua_GridReciproc(lua_State* L)
{
    BaseGrid* g = nullptr;
    int32_t p = 100, q = 100;
    bool bFast = true;
    if (lua_gettop(L) < 1 || CheckXMGrid(L, 1, g) || !ReadOptInt(L, 2, p) || !ReadOptInt(L, 3, q) ||
        !ReadOptBool(L, 4, bFast))
        return GridFail<bInPlace>(L, szReciproc, "");
    if (IsOddFloat(g))
        return GridFail<bInPlace>(L, szReciproc, szSrcEvenFloat);
    if (!IsFloat(g) && g->m_packing != Tamb::Int16)
        return GridFail<bInPlace>(L, szReciproc, szFloatOrInt16);
    BaseGrid* t = Target<bInPlace>(g);
    if (!t)
        return GridPushNew(L, szReciproc, nullptr);
    if (!IsFloat(g))
        // p / x truncating; a cell of 0 gives 0.
        IntCellsMap<Tamb::Int16>(g, t, [p](int32_t x) { return GridDiv(p, x); });
    else
    {
        const bool bScaled = p != q;
        const __m128 vRatio = _mm_set1_ps(float(p) / float(q)), vOne = _mm_set1_ps(1.0f);
        FloatGroupsMap(g, t, [&](__m128 x) {
            const __m128 r = bFast ? _mm_rcp_ps(x) : _mm_div_ps(vOne, x);
            return bScaled ? _mm_mul_ps(r, vRatio) : r;
        });
    }
    return Done<bInPlace>(L, szReciproc, t);
}

// To the nearest integer, ties to even, below 2^23; larger values are integers already.
float RoundEven(float y) { return std::fabs(y) < 8388608.0f ? std::nearbyint(y) : y; }

// (grid [, precision = 1]).
template <bool bInPlace>
int lua_GridRound(lua_State* L)
{
    BaseGrid* g = nullptr;
    int32_t p = 1;
    if (lua_gettop(L) < 1 || CheckXMGrid(L, 1, g) || !ReadOptInt(L, 2, p))
        return GridFail<bInPlace>(L, szRound, "");
    if (p <= 0)
        return GridFail<bInPlace>(L, szRound, "precision > 0");
    if (!IsFloat(g))
        return GridFail<bInPlace>(L, szRound, szSrcFloat);
    BaseGrid* t = Target<bInPlace>(g);
    if (!t)
        return GridPushNew(L, szRound, nullptr);
    if (p == 1)
        FloatLanesMap(g, t, RoundEven);
    else
    {
        const float fp = float(p), fInv = 1.0f / fp;
        FloatLanesMap(g, t, [fp, fInv](float x) { return RoundEven(x * fp) * fInv; });
    }
    return Done<bInPlace>(L, szRound, t);
}

// ---- normalize -----------------------------------------------------------------------------------------

// (grid [, new_min = 0 [, new_max = 100 [, scale = 100]]]) when argument 2 is absent or a number,
// else (grid, mask [, new_min [, new_max [, scale]]]). Results: the grid, the old minimum and
// maximum (Float32: times the scale, truncated); after a failure normalize answers nil and
// normalize_i the grid alone.
template <bool bInPlace>
int lua_GridNormalize(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    BaseGrid *g = nullptr, *pMask = nullptr;
    int32_t nNewMin = 0, nNewMax = 100, nScale = nGridScale;
    const int k = nArgs >= 2 && !GridIsNumber(L, 2) ? 3 : 2;
    if (nArgs < 1 || CheckXMGrid(L, 1, g) || (k == 3 && CheckXMGrid(L, 2, pMask)) || !ReadOptInt(L, k, nNewMin) ||
        !ReadOptInt(L, k + 1, nNewMax) || !ReadOptInt(L, k + 2, nScale))
        return GridFail<bInPlace>(L, szNormalize, "");
    if (IsOddFloat(g))
        return GridFail<bInPlace>(L, szNormalize, szEvenFloat);
    if (pMask && pMask->m_nSize != g->m_nSize)
        return GridFail<bInPlace>(L, szNormalize, "!mask || mask->m_nSize == grid->m_nSize");
    if (nNewMin == nNewMax)
        return GridFail<bInPlace>(L, szNormalize, "new_min != new_max");
    if (IsFloat(g) && nScale == 0)
        return GridFail<bInPlace>(L, szNormalize, "scale");
    const GridRange r = RangeOf(g, pMask);
    int32_t nOldMin, nOldMax;
    bool bMap;
    GridMulAddParams p;
    if (IsFloat(g))
    {
        const float fScale = float(nScale);
        nOldMin = SaturateToInt(r.m_fMin * fScale);
        nOldMax = SaturateToInt(r.m_fMax * fScale);
        bMap = r.m_fMin < r.m_fMax || r.m_fMin > r.m_fMax;
        const float t = 1.0f / ((r.m_fMax - r.m_fMin) * fScale);
        const float a = (float(nNewMax) - float(nNewMin)) * t;
        const float b = (float(nNewMin) * r.m_fMax - float(nNewMax) * r.m_fMin) * t;
        p = {GridSplat(0, a), GridSplat(1, b), SaturateToInt(a), SaturateToInt(b), 1};
    }
    else
    {
        nOldMin = r.m_nMin;
        nOldMax = r.m_nMax;
        bMap = r.m_nMin != r.m_nMax;
        const int32_t nMul = GridWrapSub(nNewMax, nNewMin);
        const int32_t nAdd = GridWrapSub(GridWrapMul(r.m_nMax, nNewMin), GridWrapMul(nNewMax, r.m_nMin));
        const int32_t nDiv = GridWrapSub(r.m_nMax, r.m_nMin);
        p = {GridSplat(0, float(nMul) / float(nDiv)), GridSplat(1, float(nAdd) / float(nDiv)), nMul, nAdd, nDiv};
    }
    BaseGrid* pNew = nullptr;
    if (!bMap)
    {
        if constexpr (!bInPlace)
            pNew = g->Clone();
    }
    else if (IsFloat(g))
    {
        if constexpr (bInPlace)
            pMask ? g->MulAddValuesMasked(pMask, &p) : g->MulAddValues(&p);
        else
            pNew = pMask ? BaseGrid::MulAddMaskedToNewGrid(g, pMask, &p) : BaseGrid::MulAddToNewGrid(g, &p);
    }
    else
    {
        if constexpr (bInPlace)
            pMask ? g->MulAddDivValuesMasked(pMask, &p) : g->MulAddDivValues(&p);
        else
            pNew = pMask ? BaseGrid::MulAddDivMaskedToNewGrid(g, pMask, &p) : BaseGrid::MulAddDivToNewGrid(g, &p);
    }
    if constexpr (bInPlace)
        lua_pushvalue(L, 1);
    else if (!pNew)
        return GridPushNew(L, szNormalize, nullptr);
    else
        GridPushNew(L, szNormalize, pNew);
    lua_pushinteger(L, nOldMin);
    lua_pushinteger(L, nOldMax);
    return 3;
}

// ---- muladd_i, addmul_i -----------------------------------------------------------------------------------

// (grid, mul, add [, scale = 100]): x x mul + add; Float32 x x (mul / scale) + add / scale with
// the reciprocal of the scale.
int lua_GridMulAdd(lua_State* L)
{
    BaseGrid* g = nullptr;
    int32_t nMul = 0, nAdd = 0, nScale = nGridScale;
    if (lua_gettop(L) < 3 || CheckXMGrid(L, 1, g) || LuaGetInt(L, 2, nMul) || LuaGetInt(L, 3, nAdd) ||
        !ReadOptInt(L, 4, nScale))
        return GridFailArg1(L, szMulAdd, "");
    if (nScale <= 0)
        return GridFailArg1(L, szMulAdd, "scale > 0");
    const float r = 1.0f / float(nScale);
    const GridMulAddParams p{GridSplat(0, float(nMul) * r), GridSplat(1, float(nAdd) * r), nMul, nAdd, 1};
    g->MulAddValues(&p);
    return GridPushArg1(L);
}

// (grid, other, mul [, scale = 100]): x + o x (mul x scale / 100) for two integer packings,
// x + o x (mul / scale) where a Float32 grid takes part.
int lua_GridAddScaled(lua_State* L)
{
    BaseGrid *g = nullptr, *o = nullptr;
    int32_t nMul = 0, nScale = nGridScale;
    if (lua_gettop(L) < 3 || CheckXMGrid(L, 1, g) || CheckXMGrid(L, 2, o) || LuaGetInt(L, 3, nMul) ||
        !ReadOptInt(L, 4, nScale))
        return GridFailArg1(L, szAddScaled, "");
    if (g->m_nSize != o->m_nSize)
        return GridFailArg1(L, szAddScaled, "grid1->m_nSize == grid2->m_nSize");
    const GridAddMulParams p{GridDiv(GridWrapMul(nMul, nScale), 100), float(nMul) / float(nScale)};
    BaseGrid::AddScaledInPlace(g, o, &p);
    return GridPushArg1(L);
}

} // namespace

const luaL_Reg g_aXMGridUnaryMethods[] = {
    {"abs", lua_GridSign<ESign::Abs, false>},
    {"abs_i", lua_GridSign<ESign::Abs, true>},
    {"negate", lua_GridSign<ESign::Negate, false>},
    {"negate_i", lua_GridSign<ESign::Negate, true>},
    {"__unm", lua_GridSign<ESign::Negate, false>},
    {"oneminus", lua_GridOneMinus<false>},
    {"oneminus_i", lua_GridOneMinus<true>},
    {"invert", lua_GridInvert<false>},
    {"invert_i", lua_GridInvert<true>},
    {"pow", lua_GridPower<false>},
    {"pow_i", lua_GridPower<true>},
    {"sqrt", lua_GridSqrt<false>},
    {"sqrt_i", lua_GridSqrt<true>},
    {"sin", lua_GridSin<false>},
    {"sin_i", lua_GridSin<true>},
    {"atan", lua_GridAtan<false>},
    {"atan_i", lua_GridAtan<true>},
    {"reciproc", lua_GridReciproc<false>},
    {"reciproc_i", lua_GridReciproc<true>},
    {"round", lua_GridRound<false>},
    {"round_i", lua_GridRound<true>},
    {"normalize", lua_GridNormalize<false>},
    {"normalize_i", lua_GridNormalize<true>},
    {"muladd_i", lua_GridMulAdd},
    {"addmul_i", lua_GridAddScaled},
    {nullptr, nullptr},
};

} // namespace Kesh
