// Raster grids stamped into the terrain: heights, types and forced passability, placed at a
// position, rotated, scaled, clipped and filtered. Each placement is an asynchronous operation
// that the "terrain" functions run at once and the "async" functions on an "IO Task" worker.
// An operation holds a reference on every grid it reads or writes until it is deleted, and its
// Main runs under the game lock, so scripts, edits and map changes never overlap it.
#include <algorithm>
#include <climits>
#include <set>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <type_traits>

#include "Tamb/math/mathFixed.h"
#include "script/luaGameLock.h"
#include "raster/rgGrid.h"
#include "script/luaAsync.h"
#include "script/luaTableReader.h"
#include "terrain/geRealmAccess.h"
#include "terrain/geTerrainTypes.h"
#include "terrain/luaTerrain.h"
#include "terrain/luaTerrainInternal.h"

namespace Kesh {

bool g_bPlaceSkipsColumnsOffTheGrid = true;
bool g_bPlaceWideSteps = true;

using Tamb::Box;
using Tamb::Point;
using TerrainLua::Absent;

namespace {

int64_t RoundDiv(int64_t a, int64_t b)
{
    // Half away from zero.
    const int64_t q = a / b, r = a % b;
    if (2 * (r < 0 ? -r : r) >= (b < 0 ? -b : b))
        return q + ((a < 0) != (b < 0) ? -1 : 1);
    return q;
}

enum class EKind
{
    Height,
    Type,
    Pass,
};

// A grid reference the operation owns.
class GridRef
{
public:
    GridRef() = default;
    GridRef(const GridRef&) = delete;
    GridRef& operator=(const GridRef&) = delete;
    ~GridRef()
    {
        if (m_p)
            m_p->Release();
    }
    void Set(BaseGrid* p)
    {
        if (p)
            p->AddRef();
        if (m_p)
            m_p->Release();
        m_p = p;
    }
    BaseGrid* operator->() const { return m_p; }
    BaseGrid* Get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    BaseGrid* m_p = nullptr;
};

bool ReadGrid(const LuaTableReader& params, const char* szKey, GridRef& ref)
{
    BaseGrid* p = nullptr;
    if (!params.Get(szKey, p))
        return false;
    ref.Set(p);
    return true;
}

// The covered cells of a placement and the source mapping of each.
struct Placement
{
    int64_t px = 0, py = 0, e = 0, s = 0, k = 0, G = 0, g = 0;
    int64_t c0 = 0, c1 = -1, r0 = 0, r1 = -1; // covered cells, inclusive
    int32_t scale = 100;
};

template <EKind kKind>
class AsyncSetGrid final : public AsyncTaskOp
{
public:
    static void Check(lua_State*) {}

    int ReadParams(lua_State* L) override;
    void Main() override;
    int PushResults(lua_State* L) override;

private:
    static const char* ReportName()
    {
        return kKind == EKind::Height ? "Kesh::AsyncSetHeightGrid::ReadParams"
               : kKind == EKind::Type ? "Kesh::AsyncSetTypeGrid::ReadParams"
                                      : "Kesh::AsyncSetPassGrid::ReadParams";
    }
    int Refuse(lua_State* L, const char* szCondition, const char* szAnswer = "Invalid Parameter")
    {
        LuaReportError(L, ReportName(), szCondition, 1);
        lua_pushstring(L, szAnswer);
        return 1;
    }
    bool WholeMap(const Terrain& t) const;
    bool Place(Terrain& t, Placement& p) const;
    bool PlaceFilter(const Terrain& t, int64_t j, int64_t i, int64_t w, int64_t h) const;
    void PlaceWhole(Terrain& t);
    void RunHeights(Terrain& t, const Placement& p);
    template <class T>
    void RunHeightsOf(Terrain& t, const Placement& p);
    void RunTypes(Terrain& t, const Placement& p);
    void RunPasses(Terrain& t, const Placement& p);
    void Invalidate(Terrain& t);
    // The 'i' operation, the "invalid_type" and range filters and the remapping of a source
    // value V over a cell holding cur; false when the cell is left.
    bool TypeToWrite(int32_t cur, int32_t& V) const
    {
        if (!m_sTypeOp.empty() && m_sTypeOp[0] == 'i' && m_nInvalidTerrain >= 0 && cur != m_nInvalidTerrain)
            return false;
        if (V == m_nInvalidType || V < 0 || V >= GetTerrainTypeCount())
            return false;
        if (size_t(V) < m_Remap.size())
            V = m_Remap[size_t(V)];
        return true;
    }
    uint32_t NextDitherState() { return TerrainLua::NextDither(m_uDither); }
    void WriteType(Terrain& t, uint8_t& cell, int64_t j, int64_t i, int32_t V) const
    {
        if (m_nSetMode == 2)
            Terrain::SetTypeCellTracked(cell, t.GetTypeXor(), int32_t(j), int32_t(i), uint8_t(V));
        else
        {
            if (m_nSetMode != 0)
                t.GetTypeXor()->Set(int32_t(j), int32_t(i), 0);
            cell = uint8_t(V);
        }
    }

    GridRef m_grid, m_place, m_mask, m_result;
    Point m_pos{0, 0};
    int32_t m_nAngle = 0, m_nScale = 100;
    bool m_bCentered = false, m_bDont = false;
    int32_t m_nPlaceIdx = -1;
    std::string m_sPlaceOp;
    int32_t m_nMaskMin = 0, m_nMaskMax = -1;
    int32_t m_nSetMode = 0;
    // heights
    int32_t m_nOffset = 0, m_nOverride = -1, m_nMin = 0, m_nMax = 0, m_nMargin = 0, m_nAmp = 0, m_nDist = 0;
    std::string m_sOp;
    bool m_bMinMax = false, m_bSmooth = false;
    int32_t m_nLow = INT32_MAX, m_nHigh = INT32_MIN;
    // types
    int32_t m_nInvalidType = -1, m_nInvalidTerrain = -1;
    std::set<int32_t> m_InvalidTypes;
    std::string m_sTypeOp;
    std::vector<int32_t> m_Remap;
    uint32_t m_uDither = 0;
    // passes
    int32_t m_nForcedPassable = 0, m_nForcedImpassable = 0;

    bool m_bClip = false;
    Box m_Clip;
    const char* m_szError = nullptr;
    bool m_bResult = false;
    Box m_Result;
};

template <EKind kKind>
int AsyncSetGrid<kKind>::ReadParams(lua_State* L)
{
    if (lua_type(L, 1) != LUA_TTABLE)
        return Refuse(L, "");
    if (!Absent(L, 2))
    {
        if (LuaGetBox(L, 2, m_Clip))
            return Refuse(L, "");
        m_bClip = true;
    }
    const LuaTableReader params(L, 1);
    static const char* const aGridKey[] = {"height_grid", "type_grid", "pass_grid"};
    static const char* const aGridCheck[] = {"params.Get(\"height_grid\", grid)", "params.Get(\"type_grid\", grid)",
                                             "params.Get(\"pass_grid\", grid)"};
    if (!ReadGrid(params, aGridKey[int(kKind)], m_grid))
        return Refuse(L, aGridCheck[int(kKind)]);
    if (!params.Get("pos", m_pos))
    {
        int32_t x = 0, y = 0;
        params.Get("x", x);
        params.Get("y", y);
        m_pos = Point(x, y);
    }
    params.Get("angle", m_nAngle);
    params.Get("scale", m_nScale);
    params.Get("centered", m_bCentered);
    params.Get("dont_invalidate", m_bDont);
    ReadGrid(params, "place_grid", m_place);
    if (kKind == EKind::Type)
        m_nPlaceIdx = 0;
    params.Get("place_idx", m_nPlaceIdx);
    params.Get("place_op", m_sPlaceOp);
    int32_t nMode = 0;
    params.Get("set_mode", nMode);
    m_nSetMode = nMode == 0 || nMode == 2 ? nMode : 1;
    if (kKind == EKind::Height)
    {
        ReadGrid(params, "mask_grid", m_mask);
        params.Get("mask_min", m_nMaskMin);
        params.Get("mask_max", m_nMaskMax);
        ReadGrid(params, "height_result", m_result);
        params.Get("height_offset", m_nOffset);
        params.Get("height_op", m_sOp);
        params.Get("override_height", m_nOverride);
        params.Get("calc_minmax", m_bMinMax);
        params.Get("height_min", m_nMin);
        params.Get("height_max", m_nMax);
        params.Get("height_safe_margin", m_nMargin);
        params.Get("smooth_clamp", m_bSmooth);
        params.Get("clamp_distort_amp", m_nAmp);
        params.Get("clamp_distort_dist", m_nDist);
        if (m_nMax == 0)
            m_nMax = Terrain::MAX_HEIGHT_SCALED;
        if (m_nMargin == 0)
            m_bSmooth = false;
    }
    else if (kKind == EKind::Type)
    {
        ReadGrid(params, "mask_grid", m_mask);
        params.Get("mask_min", m_nMaskMin);
        params.Get("mask_max", m_nMaskMax);
        ReadGrid(params, "type_result", m_result);
        params.Get("invalid_type", m_nInvalidType);
        params.Get("invalid_terrain_idx", m_nInvalidTerrain);
        std::vector<int32_t> v;
        if (params.Get("invalid_types", v))
            m_InvalidTypes.insert(v.begin(), v.end());
        params.Get("type_op", m_sTypeOp);
        params.Get("type_remapping", m_Remap);
        int32_t nSeed = 0;
        params.Get("dither_seed", nSeed);
        m_uDither = uint32_t(nSeed);
    }
    else
    {
        params.Get("forced_passable_bit", m_nForcedPassable);
        params.Get("forced_impassable_bit", m_nForcedImpassable);
    }
    if (kKind == EKind::Height && m_grid->m_packing != Tamb::Float32 && m_grid->m_packing != Tamb::Int16)
        return Refuse(L, "grid->m_packing == Tamb::Float32 || grid->m_packing == Tamb::Int16");
    if (kKind != EKind::Height && m_grid->m_packing != Tamb::Int8)
        return Refuse(L, "grid->m_packing == Tamb::Int8");
    if (m_place && m_place->m_packing != Tamb::Int16)
        return Refuse(L, "!place_grid || place_grid->m_packing == Tamb::Int16");
    const Terrain* t = GetCurrentTerrain();
    if (!t)
        return Refuse(L, TerrainLua::szNoTerrain, "No Map Loaded");
    if (kKind == EKind::Height)
    {
        if (m_result && !(m_result->m_nSize == t->GetHMapWidth() && m_result->m_packing == Tamb::Float32))
            return Refuse(L, "!result_grid || result_grid->m_nSize == pTerrain->GetHMapWidth() && "
                             "result_grid->m_packing == Tamb::Float32");
        if (m_mask && !(m_mask->m_nSize == m_grid->m_nSize && m_mask->m_packing == Tamb::Int8))
            return Refuse(L, "!mask_grid || mask_grid->m_nSize == grid->m_nSize && mask_grid->m_packing == Tamb::Int8");
    }
    else if (kKind == EKind::Type)
    {
        if (m_result && !(m_result->m_nSize == t->GetTMapWidth() && m_result->m_packing == Tamb::Int8))
            return Refuse(L, "!result_grid || result_grid->m_nSize == pTerrain->GetTMapWidth() && "
                             "result_grid->m_packing == Tamb::Int8");
        if (m_mask && !(m_mask->m_packing == Tamb::Int8 && m_mask->m_nSize == m_grid->m_nSize))
            return Refuse(L, "!mask_grid || mask_grid->m_packing == Tamb::Int8 && mask_grid->m_nSize == grid->m_nSize");
    }
    if (m_mask && m_nMaskMin >= m_nMaskMax)
        m_nMaskMin = 0, m_nMaskMax = m_mask->m_nSize;
    // The general placement divides by the scale. A negative size has no meaning: its covered
    // box would run backwards.
    if (m_nScale == 0 && !WholeMap(*t))
        return Refuse(L, "nScale != 0");
    if (m_nScale < 0)
        return Refuse(L, "nScale > 0");
    return 0;
}

template <EKind kKind>
bool AsyncSetGrid<kKind>::WholeMap(const Terrain& t) const
{
    const int64_t g = m_grid->m_nSize;
    const bool bPlaceFilter = m_place && m_nPlaceIdx >= 0;
    if (m_bCentered || bPlaceFilter || m_bClip || m_nAngle != 0)
        return false;
    if (kKind == EKind::Height)
        return (g == t.GetHMapWidth() || g == t.GetHMapWidth() - 1) && t.GetHMapWidth() == t.GetHMapHeight() &&
               m_pos.x == 0 && m_pos.y == 0 && m_nScale == 0 && m_sOp.empty() && !m_mask && !m_result;
    if (kKind == EKind::Type)
        return g == t.GetTMapWidth() && t.GetTMapWidth() == t.GetTMapHeight() && !m_mask && !m_result;
    return g == t.GetPassWidth() && t.GetPassWidth() == t.GetPassHeight() && m_pos.x == 0 && m_pos.y == 0 &&
           m_nScale == 100;
}

template <EKind kKind>
bool AsyncSetGrid<kKind>::Place(Terrain& t, Placement& p) const
{
    const int64_t g = m_grid->m_nSize, b = t.GetBorder();
    int32_t s = 0, k = 0;
    Tamb::SinCos(int32_t(((int64_t(m_nAngle) % 21600) + 21600) % 21600), s, k);
    p.s = s, p.k = k, p.g = g, p.scale = m_nScale;
    if (kKind == EKind::Pass)
    {
        p.px = 2 * ((int64_t(m_pos.x) - b) / 50), p.py = 2 * ((int64_t(m_pos.y) - b) / 50);
        if (!m_bCentered)
            p.px += g - 1, p.py += g - 1;
        p.G = g - 1;
    }
    else
    {
        p.px = m_pos.x / 50, p.py = m_pos.y / 50;
        if (!m_bCentered)
            p.px += RoundDiv(g * (k - s), 4096), p.py += RoundDiv(g * (k + s), 4096);
        p.G = g;
    }
    p.e = RoundDiv(p.G * m_nScale * (std::abs(s) + std::abs(k)), 409600);
    int64_t w, h;
    if (kKind == EKind::Height)
        w = t.GetHMapWidth(), h = t.GetHMapHeight();
    else if (kKind == EKind::Type)
        w = t.GetTMapWidth(), h = t.GetTMapHeight();
    else
        w = t.GetPassWidth(), h = t.GetPassHeight();
    int64_t x0 = 0, x1 = w - 1, y0 = 0, y1 = h - 1;
    if (m_bClip)
    {
        // The clip box is cut to the map: cells past it do not exist.
        const int64_t unit = kKind == EKind::Pass ? 50 : 100, o = kKind == EKind::Pass ? b : 0;
        x0 = std::max<int64_t>(x0, (m_Clip.min.x - o) / unit), x1 = std::min<int64_t>(x1, (m_Clip.max.x - o) / unit - 1);
        y0 = std::max<int64_t>(y0, (m_Clip.min.y - o) / unit), y1 = std::min<int64_t>(y1, (m_Clip.max.y - o) / unit - 1);
        if (x0 > x1 || y0 > y1)
            return false;
    }
    if (2 * x1 < p.px - p.e || 2 * y1 < p.py - p.e || p.px + p.e < 2 * x0 || p.py + p.e < 2 * y0)
        return false;
    p.c0 = std::clamp<int64_t>((p.px - p.e - 1) / 2, x0, x1);
    p.c1 = std::max(std::min<int64_t>((p.px + p.e + 1) / 2, x1), x0);
    p.r0 = std::clamp<int64_t>((p.py - p.e - 1) / 2, y0, y1);
    p.r1 = std::max(std::min<int64_t>((p.py + p.e + 1) / 2, y1), y0);
    return true;
}

// Unless the place operation sets, a cell whose place value is non-zero and not the index is
// left out.
template <EKind kKind>
bool AsyncSetGrid<kKind>::PlaceFilter(const Terrain&, int64_t j, int64_t i, int64_t w, int64_t h) const
{
    if (!m_place || m_nPlaceIdx < 0 || m_sPlaceOp == "set")
        return true;
    const int64_t n = m_place->m_nSize;
    const int32_t v = m_place->GetInt((i * n / h) * n + j * n / w);
    return v == 0 || v == m_nPlaceIdx;
}

// Source position of a covered cell in 1/8192 cells; false when it maps nowhere.
inline void SourceOf(const Placement& p, int64_t j, int64_t i, int64_t& X, int64_t& Y)
{
    int64_t dx = 2 * j - p.px, dy = 2 * i - p.py;
    if (p.scale != 100)
        dx = RoundDiv(100 * dx, p.scale), dy = RoundDiv(100 * dy, p.scale);
    X = p.k * dx + p.s * dy + 4096 * p.G;
    Y = p.k * dy - p.s * dx + 4096 * p.G;
}

// The source cell nearest to a covered cell's source position; false outside the source.
inline bool NearestSource(const Placement& p, int64_t j, int64_t i, int64_t& sx, int64_t& sy)
{
    int64_t X, Y;
    SourceOf(p, j, i, X, Y);
    sx = RoundDiv(X, 8192), sy = RoundDiv(Y, 8192);
    return sx >= 0 && sy >= 0 && sx < p.g && sy < p.g;
}

int32_t SoftClamp(int64_t v, int64_t hmin, int64_t hmax, int64_t m, int64_t amp, int64_t dist, int64_t i, int64_t j)
{
    int64_t lo = hmin + m, hi = hmax - m;
    const int64_t c = 7 * m / 11;
    const int64_t D = dist / 100;
    const bool bDistort = amp != 0 && D != 0;
    if (bDistort)
    {
        const int64_t si = Tamb::Sin(int32_t((21600 * i / D) % 21600)), sj = Tamb::Sin(int32_t((21600 * j / D) % 21600));
        const int64_t q = amp * (si * si + sj * sj) / (int64_t(1) << 25);
        lo += q, hi -= q;
    }
    if (v < lo)
    {
        if (bDistort && v <= hmin)
            v = lo - c;
        else
            v = lo + c * Tamb::Sin(int32_t(((v - lo) * 5400 / m) % 21600)) / 4096;
    }
    else if (v > hi)
    {
        if (bDistort && v >= hmax)
            v = hi + c;
        else
            v = hi + c * Tamb::Sin(int32_t(((v - hi) * 5400 / m) % 21600)) / 4096;
    }
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// A source value as an integer: Int16 as it is, Float32 truncated toward zero (saturating,
// NaN 0), as the grid's GetInt reads it.
inline int64_t SourceInt(const int16_t* p, int64_t i) { return p[i]; }
inline int64_t SourceInt(const int8_t* p, int64_t i) { return p[i]; }
inline int64_t SourceInt(const float* p, int64_t i)
{
    const float f = p[i];
    if (!(f == f))
        return 0;
    if (f >= 2147483647.0f)
        return INT32_MAX;
    if (f <= -2147483648.0f)
        return INT32_MIN;
    return int32_t(f);
}

// The value at a source cell moved toward its right and lower neighbours by the fractions (of
// 4096); the caller has checked that the neighbours exist when a fraction is not 0.
inline int64_t Interpolate(int64_t v, int64_t vr, int64_t vd, int64_t vrd, int64_t fx, int64_t fy)
{
    return v + ((vd - v) * fy + (vr - v) * fx) / 4096 + (vrd + v - vd - vr) * fx * fy / (int64_t(1) << 24);
}

template <class T>
inline int64_t SampleAt(const T* pData, int64_t g, int64_t base, int64_t fx, int64_t fy)
{
    const int64_t v = SourceInt(pData, base);
    if (!fx && !fy)
        return v;
    return Interpolate(v, SourceInt(pData, base + 1), SourceInt(pData, base + g), SourceInt(pData, base + g + 1), fx, fy);
}

#if defined(__SSE2__)
// Float sources: the four cells truncated at once; a lane out of the int32 range (or not a
// number) takes the saturating path.
// Inlined into the span loops: a call per cell cost as much as the cell's arithmetic.
template <>
[[gnu::always_inline]] inline int64_t SampleAt(const float* pData, int64_t g, int64_t base, int64_t fx, int64_t fy)
{
    if (!fx && !fy)
        return SourceInt(pData, base);
    const __m128i top = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pData + base));
    const __m128i bottom = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pData + base + g));
    const __m128i r = _mm_cvttps_epi32(_mm_castsi128_ps(_mm_unpacklo_epi64(top, bottom)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(r, _mm_set1_epi32(INT32_MIN)))) [[unlikely]]
        return Interpolate(SourceInt(pData, base), SourceInt(pData, base + 1), SourceInt(pData, base + g),
                           SourceInt(pData, base + g + 1), fx, fy);
    const int64_t lo = _mm_cvtsi128_si64(r), hi = _mm_cvtsi128_si64(_mm_unpackhi_epi64(r, r));
    return Interpolate(int32_t(lo), lo >> 32, int32_t(hi), hi >> 32, fx, fy);
}
#endif

// The source offsets of the covered columns (k dx and -s dx) and rows (s dy and k dy, both
// with the centre term), dx and dy scaled: a column's offset does not depend on the row.
void SourceOffsets(const Placement& p, std::vector<int64_t>& aCols, std::vector<int64_t>& aRows)
{
    auto scaled = [&](int64_t d) { return p.scale != 100 ? RoundDiv(100 * d, p.scale) : d; };
    aCols.resize(2 * size_t(p.c1 - p.c0 + 1));
    for (size_t u = 0; 2 * u < aCols.size(); ++u)
    {
        const int64_t dx = scaled(2 * (p.c0 + int64_t(u)) - p.px);
        aCols[2 * u] = p.k * dx;
        aCols[2 * u + 1] = -p.s * dx;
    }
    aRows.resize(2 * size_t(p.r1 - p.r0 + 1));
    for (size_t u = 0; 2 * u < aRows.size(); ++u)
    {
        const int64_t dy = scaled(2 * (p.r0 + int64_t(u)) - p.py);
        aRows[2 * u] = p.s * dy + 4096 * p.G;
        aRows[2 * u + 1] = p.k * dy + 4096 * p.G;
    }
}

// The first u in [0, n) with f(u) >= v, f not decreasing; n when none.
template <class F>
int64_t FirstAtLeast(const F& f, int64_t n, int64_t v)
{
    int64_t lo = 0, hi = n;
    while (lo < hi)
    {
        const int64_t m = lo + (hi - lo) / 2;
        if (f(m) >= v)
            hi = m;
        else
            lo = m + 1;
    }
    return lo;
}

// The u in [0, n) with A <= f(u) < B as [lo, hi), f monotonic in either direction.
template <class F>
void MonotonicRange(const F& f, int64_t n, int64_t A, int64_t B, int64_t& lo, int64_t& hi)
{
    if (n <= 0 || f(0) <= f(n - 1))
    {
        lo = FirstAtLeast(f, n, A);
        hi = FirstAtLeast(f, n, B);
        return;
    }
    const auto neg = [&](int64_t u) { return -f(u); };
    // -B < -f(u) <= -A.
    lo = FirstAtLeast(neg, n, -B + 1);
    hi = FirstAtLeast(neg, n, -A + 1);
}

// Per covered row, the columns [lo, hi) whose source position lies within a cell of the
// source's side (both coordinates in [-8192, 8192 g)): a cell outside them maps nowhere and
// is left as it is. A column's offsets are monotonic in the column (the scaled offset is, and
// each is one factor of it), so the columns are one run, found by bisection.
void ActiveColumns(const std::vector<int64_t>& aCols, const std::vector<int64_t>& aRows, int64_t g,
                   std::vector<int64_t>& aActive)
{
    const int64_t nCols = int64_t(aCols.size() / 2), nRows = int64_t(aRows.size() / 2);
    const int64_t A = -8192, B = 8192 * g;
    aActive.resize(2 * size_t(nRows));
    for (int64_t r = 0; r < nRows; ++r)
    {
        const int64_t rowX = aRows[2 * size_t(r)], rowY = aRows[2 * size_t(r) + 1];
        int64_t xa, xb, ya, yb;
        MonotonicRange([&](int64_t u) { return aCols[2 * size_t(u)] + rowX; }, nCols, A, B, xa, xb);
        MonotonicRange([&](int64_t u) { return aCols[2 * size_t(u) + 1] + rowY; }, nCols, A, B, ya, yb);
        aActive[2 * size_t(r)] = std::max(xa, ya);
        aActive[2 * size_t(r) + 1] = std::max(std::min(xb, yb), std::max(xa, ya));
    }
}

// The rules of a plain height placement (no filter, mask, result grid, tracking or soft clamp)
// and the range of the values it wrote.
struct PlainHeightRules
{
    int64_t nOffset, nOverride, nMin, nMax, g;
    uint64_t uInside; // X and Y below this: not negative, both neighbours inside the source
    char op;
    bool bMinMax;
    int32_t nLow, nHigh;
};

// One cell of a span (below): false when it is left to the general path.
template <class T, bool bOperate, bool bMinMax>
[[gnu::always_inline]] inline bool PlainHeightCell(const T* pSource, int64_t X, int64_t Y, uint16_t* pCell,
                                                   const PlainHeightRules& r, int32_t& nLow, int32_t& nHigh)
{
    if (uint64_t(X) >= r.uInside || uint64_t(Y) >= r.uInside)
        return false;
    const int64_t fx = ((X + 1) >> 1) & 4095, fy = ((Y + 1) >> 1) & 4095;
    int64_t v = SampleAt(pSource, r.g, ((Y + 1) >> 13) * r.g + ((X + 1) >> 13), fx, fy) + r.nOffset;
    if constexpr (bOperate)
    {
        const int64_t cur = *pCell;
        if (!(r.nOverride >= 0 && cur == r.nOverride))
            switch (r.op)
            {
            case '+': v += cur; break;
            case '<': v = std::min(v, cur); break;
            case '>': v = std::max(v, cur); break;
            case '~': v = (v + cur) / 2; break;
            default: break;
            }
    }
    v = v < r.nMin ? r.nMin : std::min(v, r.nMax);
    const int32_t nv = int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    if constexpr (bMinMax)
        nLow = std::min(nLow, nv), nHigh = std::max(nHigh, nv);
    *pCell = uint16_t(nv);
    return true;
}

// One span of covered cells of a plain placement: the cells whose source position is not
// negative and has both neighbours inside, where shifts and masks give the general rule's cell
// and fractions. The others are left to the general path: their offsets in the span go to
// pLeft; returns their count.
// Made for each source type, with and without an operation with the map's cell and the range:
// a plain set (no operation) does not read the map at all.
template <class T, bool bOperate, bool bMinMax>
int32_t PlainHeightSpan(const T* pSource, const int64_t* pCol, int32_t n, int64_t rowX, int64_t rowY,
                        uint16_t* pOut, PlainHeightRules& rules, int32_t* pLeft)
{
    const PlainHeightRules r = rules;
    int32_t nLeft = 0, nLow = r.nLow, nHigh = r.nHigh;
    for (int32_t u = 0; u < n; ++u)
        if (!PlainHeightCell<T, bOperate, bMinMax>(pSource, pCol[2 * u] + rowX, pCol[2 * u + 1] + rowY, pOut + u, r,
                                                   nLow, nHigh))
            pLeft[nLeft++] = u;
    rules.nLow = nLow, rules.nHigh = nHigh;
    return nLeft;
}

#if defined(__x86_64__)
// The plain set of a Float32 source four cells at a time, on processors with AVX2: positions
// in 64-bit lanes, the bilinear sum in doubles, where each term is an integer below 2^53 and so
// exact, and the quotients by 4096 and 2^24 truncated as the integer rule does. A group with a
// cell outside, a source value the lanes cannot take (beyond int32 or not a number, which the
// conversion marks) or a corner product of 2^52 or more goes the way of PlainHeightSpan.
template <bool bMinMax>
__attribute__((target("avx2"))) int32_t PlainFloatSetSpanWide(const float* pSource, const int64_t* pCol, int32_t n,
                                                              int64_t rowX, int64_t rowY, uint16_t* pOut,
                                                              PlainHeightRules& rules, int32_t* pLeft)
{
    const PlainHeightRules r = rules;
    int32_t nLeft = 0, nLow = r.nLow, nHigh = r.nHigh;
    const auto one = [&](int32_t u) {
        if (!PlainHeightCell<float, false, bMinMax>(pSource, pCol[2 * u] + rowX, pCol[2 * u + 1] + rowY, pOut + u, r,
                                                    nLow, nHigh))
            pLeft[nLeft++] = u;
    };
    const __m256i row = _mm256_setr_epi64x(rowX, rowY, rowX, rowY);
    const __m256i last = _mm256_set1_epi64x(int64_t(r.uInside) - 1), one64 = _mm256_set1_epi64x(1);
    const __m256i lows = _mm256_setr_epi32(0, 4, 2, 6, 1, 3, 5, 7), evens = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i bad = _mm256_set1_epi32(INT32_MIN);
    const __m128i m4095 = _mm_set1_epi32(4095), side = _mm_set1_epi32(int32_t(r.g));
    const __m128i halves = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256d offset = _mm256_set1_pd(double(r.nOffset)), lo = _mm256_set1_pd(double(r.nMin)),
                  hi = _mm256_set1_pd(double(r.nMax));
    const __m256d by4096 = _mm256_set1_pd(0x1p-12), by2p24 = _mm256_set1_pd(0x1p-24), limit = _mm256_set1_pd(0x1p52);
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(INT64_MAX));
    __m128i vLow = _mm_set1_epi32(nLow), vHigh = _mm_set1_epi32(nHigh);
    int32_t u = 0;
    for (; u + 4 <= n; u += 4)
    {
        // [X0 Y0 X1 Y1], [X2 Y2 X3 Y3]; a negative one or one from uInside on is outside.
        __m256i a = _mm256_add_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pCol + 2 * u)), row);
        __m256i b = _mm256_add_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pCol + 2 * u + 4)), row);
        const __m256i out = _mm256_or_si256(_mm256_or_si256(a, _mm256_cmpgt_epi64(a, last)),
                                            _mm256_or_si256(b, _mm256_cmpgt_epi64(b, last)));
        if (_mm256_movemask_pd(_mm256_castsi256_pd(out))) [[unlikely]]
        {
            for (int32_t k = 0; k < 4; ++k)
                one(u + k);
            continue;
        }
        // Inside, X + 1 and Y + 1 are below 2^31: their low halves, X's and Y's apart.
        a = _mm256_permutevar8x32_epi32(_mm256_add_epi64(a, one64), lows);
        b = _mm256_permutevar8x32_epi32(_mm256_add_epi64(b, one64), lows);
        const __m128i xs = _mm_unpacklo_epi64(_mm256_castsi256_si128(a), _mm256_castsi256_si128(b));
        const __m128i ys = _mm_unpackhi_epi64(_mm256_castsi256_si128(a), _mm256_castsi256_si128(b));
        const __m128i fx = _mm_and_si128(_mm_srli_epi32(xs, 1), m4095), fy = _mm_and_si128(_mm_srli_epi32(ys, 1), m4095);
        alignas(16) int32_t aBase[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(aBase),
                        _mm_add_epi32(_mm_mullo_epi32(_mm_srli_epi32(ys, 13), side), _mm_srli_epi32(xs, 13)));
        const auto pair = [&](int64_t i) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pSource + i)); };
        // [v vr] and [vd vrd] of the four cells, truncated to integers.
        const __m256i top = _mm256_cvttps_epi32(_mm256_castsi256_ps(
            _mm256_setr_m128i(_mm_unpacklo_epi64(pair(aBase[0]), pair(aBase[1])),
                              _mm_unpacklo_epi64(pair(aBase[2]), pair(aBase[3])))));
        const __m256i bottom = _mm256_cvttps_epi32(_mm256_castsi256_ps(
            _mm256_setr_m128i(_mm_unpacklo_epi64(pair(aBase[0] + r.g), pair(aBase[1] + r.g)),
                              _mm_unpacklo_epi64(pair(aBase[2] + r.g), pair(aBase[3] + r.g)))));
        if (_mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi32(top, bad), _mm256_cmpeq_epi32(bottom, bad))))
            [[unlikely]]
        {
            for (int32_t k = 0; k < 4; ++k)
                one(u + k);
            continue;
        }
        const __m256i t = _mm256_permutevar8x32_epi32(top, evens), d = _mm256_permutevar8x32_epi32(bottom, evens);
        const __m256d v = _mm256_cvtepi32_pd(_mm256_castsi256_si128(t)), vr = _mm256_cvtepi32_pd(_mm256_extracti128_si256(t, 1));
        const __m256d vd = _mm256_cvtepi32_pd(_mm256_castsi256_si128(d)), vrd = _mm256_cvtepi32_pd(_mm256_extracti128_si256(d, 1));
        const __m256d dfx = _mm256_cvtepi32_pd(fx), dfy = _mm256_cvtepi32_pd(fy);
        const __m256d edge = _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(vd, v), dfy), _mm256_mul_pd(_mm256_sub_pd(vr, v), dfx));
        const __m256d corner =
            _mm256_mul_pd(_mm256_mul_pd(_mm256_sub_pd(_mm256_add_pd(vrd, v), _mm256_add_pd(vd, vr)), dfx), dfy);
        if (_mm256_movemask_pd(_mm256_cmp_pd(_mm256_and_pd(corner, magnitude), limit, _CMP_GE_OQ))) [[unlikely]]
        {
            for (int32_t k = 0; k < 4; ++k)
                one(u + k);
            continue;
        }
        constexpr int kTrunc = _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;
        const __m256d w = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(v, _mm256_round_pd(_mm256_mul_pd(edge, by4096), kTrunc)),
                                                      _mm256_round_pd(_mm256_mul_pd(corner, by2p24), kTrunc)),
                                        offset);
        // Below the least: the least; else at most the most (the scalar rule, also when they cross).
        const __m256d c = _mm256_blendv_pd(_mm256_min_pd(w, hi), lo, _mm256_cmp_pd(w, lo, _CMP_LT_OQ));
        const __m128i nv = _mm256_cvttpd_epi32(c);
        if constexpr (bMinMax)
            vLow = _mm_min_epi32(vLow, nv), vHigh = _mm_max_epi32(vHigh, nv);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(pOut + u), _mm_shuffle_epi8(nv, halves));
    }
    for (; u < n; ++u)
        one(u);
    if constexpr (bMinMax)
    {
        alignas(16) int32_t aLow[4], aHigh[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(aLow), vLow);
        _mm_store_si128(reinterpret_cast<__m128i*>(aHigh), vHigh);
        for (int k = 0; k < 4; ++k)
            nLow = std::min(nLow, aLow[k]), nHigh = std::max(nHigh, aHigh[k]);
    }
    rules.nLow = nLow, rules.nHigh = nHigh;
    return nLeft;
}
#endif

// Cells are visited in tiles of this many rows and columns, so that the source cells a rotated
// placement reads stay in the second-level cache while the tile's rows pass over them (smaller
// tiles fetched the same lines again). The result of a height cell does not depend on the order.
constexpr int64_t nTileRows = 64, nTileColumns = 256;

template <EKind kKind>
template <class T>
void AsyncSetGrid<kKind>::RunHeightsOf(Terrain& t, const Placement& p)
{
    const int64_t W = t.GetHMapWidth(), H = t.GetHMapHeight(), g = p.g;
    uint16_t* pMap = t.GetHeightMap();
    const char op = m_sOp.empty() ? 0 : m_sOp[0];
    const T* pSource = static_cast<const T*>(m_grid->m_pData);
    const int8_t* pMask = m_mask ? static_cast<const int8_t*>(m_mask->m_pData) : nullptr;
    float* pResult = m_result ? static_cast<float*>(m_result->m_pData) : nullptr;
    const bool bPlaceFilter = m_place && m_nPlaceIdx >= 0 && m_sPlaceOp != "set";
    // The parameters in locals: the loop below runs per cell.
    const int64_t nOffset = m_nOffset, nOverride = m_nOverride, nMin = m_nMin, nMax = m_nMax;
    const int64_t nMaskMin = m_nMaskMin, nMaskMax = m_nMaskMax;
    const bool bSmooth = m_bSmooth, bMinMax = m_bMinMax;
    const int32_t nSetMode = m_nSetMode;
    int32_t nLow = m_nLow, nHigh = m_nHigh;
    std::vector<int64_t> aCols, aRows;
    SourceOffsets(p, aCols, aRows);
    auto cell = [&](int64_t i, int64_t j, int64_t X, int64_t Y) {
        X += X < 0 ? -1 : 1;
        Y += Y < 0 ? -1 : 1;
        const int64_t sx = X / 8192, sy = Y / 8192, fx = (X / 2) % 4096, fy = (Y / 2) % 4096;
        if (sx < 0 || sy < 0 || sx >= g || sy >= g)
            return;
        if ((fx || fy) && (sx + 1 >= g || sy + 1 >= g))
            return;
        if (bPlaceFilter && !PlaceFilter(t, j, i, W, H))
            return;
        const int64_t base = sy * g + sx;
        int64_t v = SampleAt(pSource, g, base, fx, fy) + nOffset;
        uint16_t& mapCell = pMap[i * W + j];
        const int64_t cur = pResult ? SaturateToInt(pResult[i * W + j]) : mapCell;
        const bool bOperated = !(nOverride >= 0 && cur == nOverride);
        if (bOperated)
            switch (op)
            {
            case '+': v += cur; break;
            case '<': v = std::min(v, cur); break;
            case '>': v = std::max(v, cur); break;
            case '~': v = (v + cur) / 2; break;
            default: break;
            }
        if (!pResult)
        {
            if (bSmooth)
                v = SoftClamp(v, nMin, nMax, m_nMargin, m_nAmp, m_nDist, i, j);
            else
                v = v < nMin ? nMin : std::min(v, nMax);
        }
        if (bOperated && pMask)
        {
            const int64_t mv = SampleAt(pMask, g, base, fx, fy);
            if (mv <= nMaskMin)
                return;
            if (mv < nMaskMax)
                v = cur + (mv - nMaskMin) * (v - cur) / (nMaskMax - nMaskMin);
        }
        const int32_t nv = int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
        if (bMinMax)
            nLow = std::min(nLow, nv), nHigh = std::max(nHigh, nv);
        if (pResult)
            pResult[i * W + j] = float(nv);
        else if (nSetMode == 0)
            mapCell = uint16_t(nv);
        else if (nSetMode == 2)
            Terrain::SetHeightCellTracked(mapCell, t.GetHeightXor(), int32_t(j), int32_t(i), uint16_t(nv));
        else
        {
            t.GetHeightXor()->Set(int32_t(j), int32_t(i), 0);
            mapCell = uint16_t(nv);
        }
    };
    // A plain placement takes a short path for most cells (PlainHeightSpan).
    const bool bPlain = !bPlaceFilter && !pMask && !pResult && nSetMode == 0 && !bSmooth;
    PlainHeightRules rules{nOffset, nOverride, nMin, nMax, g, g >= 2 ? uint64_t(g - 1) * 8192 - 1 : 0, op, bMinMax, 0, 0};
    int32_t aLeft[nTileColumns];
    using SpanFn = int32_t (*)(const T*, const int64_t*, int32_t, int64_t, int64_t, uint16_t*, PlainHeightRules&, int32_t*);
    const bool bOperate = op == '+' || op == '<' || op == '>' || op == '~';
    SpanFn span = bOperate ? (bMinMax ? &PlainHeightSpan<T, true, true> : &PlainHeightSpan<T, true, false>)
                           : (bMinMax ? &PlainHeightSpan<T, false, true> : &PlainHeightSpan<T, false, false>);
#if defined(__x86_64__)
    if constexpr (std::is_same_v<T, float>)
        if (!bOperate && g_bPlaceWideSteps && __builtin_cpu_supports("avx2"))
            span = bMinMax ? &PlainFloatSetSpanWide<true> : &PlainFloatSetSpanWide<false>;
#endif
    std::vector<int64_t> aActive;
    ActiveColumns(aCols, aRows, g, aActive);
    if (!g_bPlaceSkipsColumnsOffTheGrid)
        for (size_t r = 0; 2 * r < aActive.size(); ++r)
            aActive[2 * r] = 0, aActive[2 * r + 1] = int64_t(aCols.size() / 2);
    for (int64_t i0 = p.r0; i0 <= p.r1; i0 += nTileRows)
        for (int64_t j0 = p.c0; j0 <= p.c1; j0 += nTileColumns)
            for (int64_t i = i0, i1 = std::min(i0 + nTileRows - 1, p.r1); i <= i1; ++i)
            {
                const int64_t rowX = aRows[2 * size_t(i - p.r0)], rowY = aRows[2 * size_t(i - p.r0) + 1];
                // Only the row's columns that can reach the source: the others write nothing.
                const int64_t ua = std::max<int64_t>(aActive[2 * size_t(i - p.r0)] - (j0 - p.c0), 0);
                const int64_t ub = std::min<int64_t>(aActive[2 * size_t(i - p.r0) + 1] - (j0 - p.c0),
                                                     std::min(nTileColumns, p.c1 - j0 + 1));
                if (ua >= ub)
                    continue;
                const int64_t j0a = j0 + ua;
                const int64_t* pCol = &aCols[2 * size_t(j0a - p.c0)];
                const int32_t n = int32_t(ub - ua);
                if (!bPlain)
                {
                    for (int32_t u = 0; u < n; ++u)
                        cell(i, j0a + u, pCol[2 * u] + rowX, pCol[2 * u + 1] + rowY);
                    continue;
                }
                rules.nLow = nLow, rules.nHigh = nHigh;
                const int32_t nLeft = span(pSource, pCol, n, rowX, rowY, pMap + i * W + j0a, rules, aLeft);
                nLow = rules.nLow, nHigh = rules.nHigh;
                for (int32_t k = 0; k < nLeft; ++k)
                    cell(i, j0a + aLeft[k], pCol[2 * aLeft[k]] + rowX, pCol[2 * aLeft[k] + 1] + rowY);
            }
    m_nLow = nLow, m_nHigh = nHigh;
}

template <EKind kKind>
void AsyncSetGrid<kKind>::RunHeights(Terrain& t, const Placement& p)
{
    if (m_grid->m_packing == Tamb::Float32)
        RunHeightsOf<float>(t, p);
    else
        RunHeightsOf<int16_t>(t, p);
}

template <EKind kKind>
void AsyncSetGrid<kKind>::RunTypes(Terrain& t, const Placement& p)
{
    const int64_t W = t.GetTMapWidth(), H = t.GetTMapHeight(), g = p.g;
    uint8_t* pMap = t.GetTypeMap();
    for (int64_t i = p.r0; i <= p.r1; ++i)
        for (int64_t j = p.c0; j <= p.c1; ++j)
        {
            int64_t sx, sy;
            if (!NearestSource(p, j, i, sx, sy) || !PlaceFilter(t, j, i, W, H))
                continue;
            const int32_t cur = m_result ? int32_t(static_cast<const int8_t*>(m_result->m_pData)[i * W + j])
                                         : int32_t(pMap[i * W + j]);
            int32_t V = m_grid->GetInt(sy * g + sx);
            if (!TypeToWrite(cur, V))
                continue;
            if (m_mask && cur != m_nInvalidTerrain && !m_InvalidTypes.count(cur))
            {
                const int64_t mv = m_mask->GetInt(sy * g + sx);
                if (mv <= m_nMaskMin)
                    continue;
                if (mv < m_nMaskMax &&
                    (mv - m_nMaskMin) * 100 / (int64_t(m_nMaskMax) - m_nMaskMin) < int32_t(NextDitherState()) % 100)
                    continue;
            }
            if (m_place && m_sPlaceOp == "set")
            {
                const int64_t n = m_place->m_nSize;
                m_place->SetInt((i * n / H) * n + j * n / W, m_nPlaceIdx);
            }
            if (m_result)
            {
                static_cast<int8_t*>(m_result->m_pData)[i * W + j] = int8_t(V);
                continue;
            }
            WriteType(t, pMap[i * W + j], j, i, V);
        }
}

template <EKind kKind>
void AsyncSetGrid<kKind>::RunPasses(Terrain& t, const Placement& p)
{
    const int64_t W = t.GetPassWidth(), H = t.GetPassHeight(), g = p.g;
    const uint32_t uFP = TerrainLua::BitOf(m_nForcedPassable), uFI = TerrainLua::BitOf(m_nForcedImpassable);
    for (int64_t i = p.r0; i <= p.r1; ++i)
        for (int64_t j = p.c0; j <= p.c1; ++j)
        {
            int64_t sx, sy;
            if (!NearestSource(p, j, i, sx, sy) || !PlaceFilter(t, j, i, W, H))
                continue;
            const uint32_t R = uint8_t(m_grid->GetInt(sy * g + sx));
            if (R & uFP)
                t.GetForcePassableGrid()->Set(int32_t(j), int32_t(i), 1);
            if (R & uFI)
                t.GetForceImpassableGrid()->Set(int32_t(j), int32_t(i), 1);
        }
}

// The whole map copied cell for cell.
template <EKind kKind>
void AsyncSetGrid<kKind>::PlaceWhole(Terrain& t)
{
    const int64_t g = m_grid->m_nSize;
    if (kKind == EKind::Height)
    {
        const int64_t W = t.GetHMapWidth(), H = t.GetHMapHeight();
        for (int64_t i = 0; i < H; ++i)
            for (int64_t j = 0; j < W; ++j)
            {
                const int64_t v = int64_t(m_grid->GetInt(std::min(i, g - 1) * g + std::min(j, g - 1))) + m_nOffset;
                const uint16_t u = uint16_t(std::clamp<int64_t>(v, 0, Terrain::MAX_HEIGHT_SCALED));
                if (m_bMinMax)
                    m_nLow = std::min<int32_t>(m_nLow, u), m_nHigh = std::max<int32_t>(m_nHigh, u);
                t.GetHeightMap()[i * W + j] = u;
            }
        if (m_nSetMode != 0)
            t.GetHeightXor()->Fill(0);
    }
    else if (kKind == EKind::Type)
    {
        const int64_t W = t.GetTMapWidth();
        for (int64_t i = 0; i < W; ++i)
            for (int64_t j = 0; j < W; ++j)
            {
                uint8_t& cell = t.GetTypeMap()[i * W + j];
                int32_t V = m_grid->GetInt(i * g + j);
                if (TypeToWrite(cell, V))
                    cell = uint8_t(V);
            }
        if (m_nSetMode != 0)
            t.GetTypeXor()->Fill(0);
    }
    else
    {
        Placement p;
        p.g = g, p.k = 4096, p.G = g - 1, p.px = g - 1, p.py = g - 1, p.c1 = g - 1, p.r1 = g - 1;
        RunPasses(t, p);
    }
    m_bResult = true;
    m_Result = Box(Point(0, 0), Point(t.GetMapWidth(), t.GetMapHeight()));
}

template <EKind kKind>
void AsyncSetGrid<kKind>::Invalidate(Terrain& t)
{
    if (m_bDont || !m_bResult)
        return;
    if (kKind == EKind::Height)
    {
        t.AddHeightDirtyBox(m_Result);
        t.RebuildPassability(m_Result, false);
        t.AddPassDirtyBox(m_Result);
    }
    else if (kKind == EKind::Type)
        t.AddTypeDirtyBox(m_Result);
    else
    {
        t.AddPassDirtyBox(m_Result);
        IRealmAccess& a = GetRealmAccess();
        if (Realm* r = a.GetCurrentRealm())
            a.InvalidateArea(r, m_Result, 8);
    }
}

template <EKind kKind>
void AsyncSetGrid<kKind>::Main()
{
    GameLockHeld lock;
    Terrain* t = GetCurrentTerrain();
    if (!t)
    {
        m_szError = "No Map Loaded";
        return;
    }
    if (WholeMap(*t))
        PlaceWhole(*t);
    else
    {
        Placement p;
        if (m_nScale == 0 || !Place(*t, p))
            return;
        if (kKind == EKind::Height)
            RunHeights(*t, p);
        else if (kKind == EKind::Type)
            RunTypes(*t, p);
        else
            RunPasses(*t, p);
        const bool bPass = kKind == EKind::Pass;
        const int64_t unit = bPass ? 50 : 100, o = bPass ? t->GetBorder() : 0;
        auto c = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
        m_bResult = true;
        m_Result = Box(Point(c(o + unit * p.c0), c(o + unit * p.r0)), Point(c(o + unit * p.c1), c(o + unit * p.r1)));
    }
    Invalidate(*t);
}

template <EKind kKind>
int AsyncSetGrid<kKind>::PushResults(lua_State* L)
{
    if (m_szError)
    {
        lua_pushstring(L, m_szError);
        return 1;
    }
    if (kKind != EKind::Height)
    {
        if (!m_bResult)
            return 0;
        lua_pushnil(L);
        LuaNewBox(L, m_Result);
        return 2;
    }
    lua_pushnil(L);
    if (m_bResult)
        LuaNewBox(L, m_Result);
    else
        lua_pushnil(L);
    if (!m_bMinMax)
        return 2;
    lua_pushinteger(L, m_nLow);
    lua_pushinteger(L, m_nHigh);
    return 4;
}

template <class Op>
int RunNow(lua_State* L)
{
    return RunAsyncEntry(L, new Op, true);
}

} // namespace

namespace TerrainLua {

int l_SetHeightGrid(lua_State* L) { return RunNow<AsyncSetGrid<EKind::Height>>(L); }
int l_SetTypeGrid(lua_State* L) { return RunNow<AsyncSetGrid<EKind::Type>>(L); }
int l_SetPassGrid(lua_State* L) { return RunNow<AsyncSetGrid<EKind::Pass>>(L); }

const luaL_Reg g_aAsyncFuncs[] = {
    {"AsyncSetHeightGrid", AsyncEntry<AsyncSetGrid<EKind::Height>>},
    {"AsyncSetTypeGrid", AsyncEntry<AsyncSetGrid<EKind::Type>>},
    {nullptr, nullptr},
};

} // namespace TerrainLua

} // namespace Kesh
