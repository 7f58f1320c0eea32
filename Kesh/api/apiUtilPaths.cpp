// Text, path and number helpers of the utility table: locale order, value positions, wildcards,
// texture classification, flooring, interpolation, easing, rating changes; and the weighted
// k-means of points.
#include "Kesh/api/apiUtility.h"

#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "Kesh/api/apiRule.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "Kesh/script/luaRegister.h"
#include "Kesh/script/luaTables.h"
#include "Tamb/base/tbText.h"
#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathPoint.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace Kesh {

namespace {

std::atomic<TextureTypeReader> s_pfnTextureType{nullptr};

// ---- locale order --------------------------------------------------------------------------

// The UTF-16 text of a wide byte string, up to its wide NUL.
bool ReadWide(lua_State* L, int nIndex, std::u16string& s)
{
    size_t n = 0;
    const char* p = LuaToStringOrPStr(L, nIndex, n);
    if (!p)
        return false;
    s.clear();
    for (size_t i = 0; i + 1 < n; i += 2)
    {
        const char16_t c = char16_t(uint8_t(p[i]) | (uint8_t(p[i + 1]) << 8));
        if (c == 0)
            break;
        s.push_back(c);
    }
    return true;
}

// One collator kept for the last locale and strength asked for: scripts sort whole lists by one
// locale.
struct CollatorCache
{
    ~CollatorCache()
    {
        if (m_pCollator)
            ucol_close(m_pCollator);
    }
    UCollator* Get(const std::string& sLocale, bool bIgnoreCase)
    {
        if (m_pCollator && sLocale == m_sLocale && bIgnoreCase == m_bIgnoreCase)
            return m_pCollator;
        if (m_pCollator)
            ucol_close(m_pCollator);
        UErrorCode err = U_ZERO_ERROR;
        char szIcu[ULOC_FULLNAME_CAPACITY] = {};
        const char* szName = nullptr;  // the user's default locale
        if (!sLocale.empty())
        {
            uloc_forLanguageTag(sLocale.c_str(), szIcu, sizeof szIcu - 1, nullptr, &err);
            szName = U_SUCCESS(err) ? szIcu : "";
            err = U_ZERO_ERROR;
        }
        m_pCollator = ucol_open(szName, &err);
        if (U_FAILURE(err))
        {
            if (m_pCollator)
                ucol_close(m_pCollator);
            err = U_ZERO_ERROR;
            m_pCollator = ucol_open("", &err);
        }
        if (m_pCollator && bIgnoreCase)
            ucol_setStrength(m_pCollator, UCOL_SECONDARY);
        m_sLocale = sLocale;
        m_bIgnoreCase = bIgnoreCase;
        return m_pCollator;
    }
    UCollator* m_pCollator = nullptr;
    std::string m_sLocale;
    bool m_bIgnoreCase = false;
};

int l_LocaleCmp(lua_State* L)
{
    std::u16string a, b, loc;
    if (lua_gettop(L) != 4 || !ReadWide(L, 1, a) || !ReadWide(L, 2, b))
    {
        lua_pushboolean(L, 0);
        return 1;
    }
    std::string sLocale;
    bool bIgnoreCase = false;
    if (ReadWide(L, 3, loc))
    {
        for (char16_t c : loc)
            sLocale.push_back(c < 0x80 ? char(c) : '?');
        bIgnoreCase = lua_toboolean(L, 4) != 0;
    }
    thread_local CollatorCache s_Cache;
    UCollator* pCollator = s_Cache.Get(sLocale, bIgnoreCase);
    const bool bLess = pCollator && ucol_strcoll(pCollator, a.data(), int32_t(a.size()), b.data(),
                                                 int32_t(b.size())) == UCOL_LESS;
    lua_pushboolean(L, bLess);
    return 1;
}

// ---- small helpers -------------------------------------------------------------------------

int l_which(lua_State* L)
{
    const int n = lua_gettop(L);
    for (int i = 2; i <= n; ++i)
        if (lua_compare(L, 1, i, LUA_OPEQ))
        {
            lua_pushinteger(L, i - 1);
            return 1;
        }
    return 0;
}

int l_MatchWildcard(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_MatchWildcard");
    const char* szName = nullptr;
    const char* szPattern = nullptr;
    if (!c.Exactly(2) || !c.Text(1, szName) || !c.Text(2, szPattern))
        return c.Fail();
    lua_pushboolean(L, Tamb::WildcardMatch(szPattern, szName));
    return 1;
}

int l_GetTextureType(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_GetTextureType");
    const char* szPath = nullptr;
    if (!c.Exactly(1) || !c.Text(1, szPath))
        return c.Fail();
    const TextureTypeReader pfn = s_pfnTextureType.load();
    lua_pushinteger(L, pfn ? pfn(szPath) : 0);
    return 1;
}

int l_floatfloor(lua_State* L)
{
    if (lua_isinteger(L, 1))
    {
        lua_pushvalue(L, 1);
        return 1;
    }
    const double d = std::floor(double(luaL_checknumber(L, 1)));
    lua_pushinteger(L, d >= -9223372036854775808.0 && d < 9223372036854775808.0 ? lua_Integer(d) : INT64_MIN);
    return 1;
}

int l_IsPowerOf2(lua_State* L)
{
    int32_t n = 0;
    int bNumber = 0;
    if (lua_isinteger(L, 1))
        n = int32_t(uint32_t(uint64_t(lua_tointeger(L, 1))));
    else
    {
        const double d = double(lua_tonumberx(L, 1, &bNumber));
        n = bNumber ? Tamb::TruncToInt32(d) : 0;
    }
    lua_pushboolean(L, (uint32_t(n) & (uint32_t(n) - 1u)) == 0);
    return 1;
}

// ---- interpolation -------------------------------------------------------------------------

int32_t LerpInt(int32_t a, int32_t b, int32_t t, int32_t d)
{
    return Tamb::WrapAdd(a, int32_t(Tamb::MulDivRound(t, Tamb::WrapSub(b, a), d)));
}

// Heights are interpolated with truncating division, in 64 bits.
int32_t LerpZ(int32_t a, int32_t b, int32_t t, int32_t d)
{
    return int32_t(int64_t(a) + int64_t(t) * (int64_t(b) - int64_t(a)) / int64_t(d));
}

int l_Lerp(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_Lerp");
    int32_t t = 0, d = 0;
    if (lua_type(L, 1) == LUA_TNUMBER || lua_isnumber(L, 1))
    {
        int32_t a = 0, b = 0;
        const bool bFrom = c.Exactly(4) && c.Int(1, a);
        if (!bFrom || !c.Int(2, b) || !c.Int(3, t) || !c.Int(4, d))
        {
            c.FailNothing();
            lua_pushinteger(L, bFrom ? a : 0);
            return 1;
        }
        lua_pushinteger(L, d > 0 ? int64_t(a) + Tamb::MulDivRound(t, Tamb::WrapSub(b, a), d) : int64_t(b));
        return 1;
    }
    Tamb::Point pa, pb;
    if (LuaTestUserData(L, 1, g_nPointMetaRef))
    {
        if (!c.Exactly(4) || !c.Point(1, pa) || !c.Point(2, pb) || !c.Int(3, t) || !c.Int(4, d))
            return c.FailFalse();
        if (d <= 0)
            return LuaPushPoint(L, pb);
        Tamb::Point r(LerpInt(pa.x, pb.x, t, d), LerpInt(pa.y, pb.y, t, d));
        if (pa.Is3D() && pb.Is3D())
            r.z = LerpZ(pa.z, pb.z, t, d);
        return LuaPushPoint(L, r);
    }
    Tamb::Box ba, bb;
    if (LuaTestUserData(L, 1, g_nBoxMetaRef))
    {
        if (!c.Exactly(4) || !c.Box(1, ba) || !c.Box(2, bb) || !c.Int(3, t) || !c.Int(4, d))
            return c.FailFalse();
        if (d <= 0)
            return LuaPushBox(L, bb);
        Tamb::Box r(Tamb::Point(LerpInt(ba.min.x, bb.min.x, t, d), LerpInt(ba.min.y, bb.min.y, t, d)),
                    Tamb::Point(LerpInt(ba.max.x, bb.max.x, t, d), LerpInt(ba.max.y, bb.max.y, t, d)));
        if (ba.Is3D() && bb.Is3D())
        {
            r.min.z = LerpZ(ba.min.z, bb.min.z, t, d);
            r.max.z = LerpZ(ba.max.z, bb.max.z, t, d);
        }
        return LuaPushBox(L, r);
    }
    if (!c.Exactly(4))
        return c.FailNothing();
    return 0;
}

// A number argument as an int32 (floored, low 32 bits); 0 for anything else.
int32_t IntOrZero(lua_State* L, int nIndex)
{
    if (lua_type(L, nIndex) != LUA_TNUMBER)
        return 0;
    return int32_t(uint32_t(uint64_t(LuaValueToInt(L, nIndex))));
}

int l_EaseCoeff(lua_State* L)
{
    if (lua_gettop(L) != 3 || lua_type(L, 1) != LUA_TNUMBER)
    {
        lua_pushinteger(L, 0);
        return 1;
    }
    const int32_t nKind = IntOrZero(L, 1), t = IntOrZero(L, 2), d = IntOrZero(L, 3);
    lua_pushinteger(L, t <= 0 || t >= d || d <= 0 ? t : EasingValue(nKind, t, d));
    return 1;
}

int l_GetEloRatingChange(lua_State* L)
{
    const int32_t nDiff = IntOrZero(L, 1), nValue = IntOrZero(L, 2), nRef = IntOrZero(L, 3), nFactor = IntOrZero(L, 4);
    const float K = float(nFactor != 0 ? nFactor : 1);
    float g = 10.0f;
    if (nRef > 0 && int64_t(nValue) > 10 * int64_t(nRef))
        g = 10.0f * std::log10(float(nValue) / float(nRef));
    const int64_t q = int64_t(nDiff) / (400 * int64_t(nFactor != 0 ? nFactor : 1));
    const float fChange = K * g / (std::pow(10.0f, float(q)) + 1.0f);
    lua_pushinteger(L, std::isfinite(fChange) ? lua_Integer(std::llround(fChange)) : 0);
    return 1;
}

// ---- weighted k-means ----------------------------------------------------------------------

int l_KMeans2D(lua_State* L)
{
    // Without a table or with no cluster the method has nothing to seed: no result.
    if (lua_gettop(L) < 2 || !lua_istable(L, 1))
        return 0;
    bool bOk = false;
    int64_t k = lua_type(L, 2) == LUA_TNUMBER ? LuaValueToInt(L, 2, &bOk) : 0;
    if (!bOk || k < 1)
        return 0;
    k = std::min<int64_t>(k, INT32_MAX);
    int64_t nIterations = k * 3 / 2;
    if (lua_gettop(L) >= 3)
        nIterations = lua_type(L, 3) == LUA_TNUMBER ? LuaValueToInt(L, 3) : 0;
    const lua_Integer n = lua_Integer(lua_rawlen(L, 1));
    std::vector<Tamb::Point> points;
    points.reserve(size_t(std::min<lua_Integer>(n, 1 << 20)));
    for (lua_Integer i = 1; i <= n; ++i)
    {
        lua_rawgeti(L, 1, i);
        Tamb::Point* p = static_cast<Tamb::Point*>(LuaTestUserData(L, -1, g_nPointMetaRef));
        if (!p)
            return luaL_argerror(L, 1, "'point' expected");
        points.push_back(*p);
        lua_pop(L, 1);
    }
    std::vector<Tamb::Point> out;
    KMeans2D(points, int32_t(k), int32_t(std::clamp<int64_t>(nIterations, INT32_MIN, INT32_MAX)), out);
    return LuaPushPointArray(L, out);
}

const luaL_Reg s_aTextPathFunctions[] = {
    {"LocaleCmp", &l_LocaleCmp},
    {"which", &l_which},
    {"MatchWildcard", &l_MatchWildcard},
    {"GetTextureType", &l_GetTextureType},
    {"floatfloor", &l_floatfloor},
    {"IsPowerOf2", &l_IsPowerOf2},
    {"Lerp", &l_Lerp},
    {"EaseCoeff", &l_EaseCoeff},
    {"GetEloRatingChange", &l_GetEloRatingChange},
    {"KMeans2D", &l_KMeans2D},
    {nullptr, nullptr},
};

struct WeightedPoint
{
    float x, y, w;
};

float Dist2(const WeightedPoint& a, const WeightedPoint& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy;
}

// The nearest point's index and its squared distance over points 0 .. n - 1 in order: a scan
// that keeps the first nearest.
void NearestTail(const float* xs, const float* ys, size_t j, size_t n, float x, float y, size_t& nBest, float& fBest)
{
    for (; j < n; ++j)
    {
        const float dx = xs[j] - x, dy = ys[j] - y;
        const float d = dx * dx + dy * dy;
        if (d < fBest)
            fBest = d, nBest = j;
    }
}

// Lanes that each kept their first nearest point, joined by distance and index.
void JoinLanes(const float* pBest, const int32_t* pIdx, int nLanes, size_t& nBest, float& fBest)
{
    for (int l = 0; l < nLanes; ++l)
        if (pBest[l] < fBest || (pBest[l] == fBest && size_t(pIdx[l]) < nBest))
            fBest = pBest[l], nBest = size_t(pIdx[l]);
}

// The index of the point nearest to (x, y) by squared distance, the lower index on equal
// distances; n >= 1. Lanes (four vectors of independent chains) each keep their first nearest
// point, then the lanes are joined by distance and index: the same answer as one scan in
// order. Eight-wide where the processor has AVX2 (the same operations: no fused multiply-add).
__attribute__((target("avx2"))) size_t NearestIndex8(const float* xs, const float* ys, size_t n, float x, float y)
{
    constexpr int kVectors = 4;
    size_t nBest = 0;
    float fBest = std::numeric_limits<float>::infinity();
    const __m256 vx = _mm256_set1_ps(x), vy = _mm256_set1_ps(y);
    __m256 best[kVectors];
    // One counter for every vector (the group's first index plus the lane); a vector's own
    // offset is added when the lanes are joined.
    __m256i idx[kVectors];
    __m256i cur = _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    for (int v = 0; v < kVectors; ++v)
    {
        best[v] = _mm256_set1_ps(fBest);
        idx[v] = _mm256_setzero_si256();
    }
    const __m256i step = _mm256_set1_epi32(8 * kVectors);
    size_t j = 0;
    for (; j + 8 * kVectors <= n; j += 8 * kVectors)
    {
        // Unrolled so the lanes stay in registers (-O2 keeps the loop and the arrays in memory,
        // which chains every step through a store and a load).
#pragma GCC unroll 4
        for (int v = 0; v < kVectors; ++v)
        {
            const __m256 dx = _mm256_sub_ps(_mm256_loadu_ps(xs + j + 8 * v), vx);
            const __m256 dy = _mm256_sub_ps(_mm256_loadu_ps(ys + j + 8 * v), vy);
            const __m256 d = _mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy));
            const __m256 less = _mm256_cmp_ps(d, best[v], _CMP_LT_OQ);
            // The smaller of the two, best kept on a tie or a NaN: the blend by less.
            best[v] = _mm256_min_ps(d, best[v]);
            idx[v] = _mm256_castps_si256(
                _mm256_blendv_ps(_mm256_castsi256_ps(idx[v]), _mm256_castsi256_ps(cur), less));
        }
        cur = _mm256_add_epi32(cur, step);
    }
    for (int v = 0; v < kVectors; ++v)
    {
        alignas(32) float b[8];
        alignas(32) int32_t k[8];
        _mm256_store_ps(b, best[v]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(k), _mm256_add_epi32(idx[v], _mm256_set1_epi32(8 * v)));
        JoinLanes(b, k, 8, nBest, fBest);
    }
    NearestTail(xs, ys, j, n, x, y, nBest, fBest);
    return nBest;
}

size_t NearestIndex4(const float* xs, const float* ys, size_t n, float x, float y)
{
    using F4 = float __attribute__((vector_size(16)));
    using I4 = int32_t __attribute__((vector_size(16)));
    constexpr int kVectors = 4;
    size_t nBest = 0;
    float fBest = std::numeric_limits<float>::infinity();
    const F4 vx = {x, x, x, x}, vy = {y, y, y, y};
    F4 best[kVectors];
    I4 idx[kVectors], cur[kVectors];
    for (int v = 0; v < kVectors; ++v)
    {
        best[v] = F4{fBest, fBest, fBest, fBest};
        idx[v] = I4{0, 0, 0, 0};
        cur[v] = I4{4 * v, 4 * v + 1, 4 * v + 2, 4 * v + 3};
    }
    const I4 step = {4 * kVectors, 4 * kVectors, 4 * kVectors, 4 * kVectors};
    size_t j = 0;
    for (; j + 4 * kVectors <= n; j += 4 * kVectors)
#pragma GCC unroll 4
        for (int v = 0; v < kVectors; ++v)
        {
            F4 px, py;
            std::memcpy(&px, xs + j + 4 * v, sizeof px);
            std::memcpy(&py, ys + j + 4 * v, sizeof py);
            const F4 dx = px - vx, dy = py - vy;
            const F4 d = dx * dx + dy * dy;
            const I4 less = d < best[v];
            best[v] = (F4)(((I4)d & less) | ((I4)best[v] & ~less));
            idx[v] = (cur[v] & less) | (idx[v] & ~less);
            cur[v] += step;
        }
    for (int v = 0; v < kVectors; ++v)
    {
        float b[4];
        int32_t k[4];
        std::memcpy(b, &best[v], sizeof b);
        std::memcpy(k, &idx[v], sizeof k);
        JoinLanes(b, k, 4, nBest, fBest);
    }
    NearestTail(xs, ys, j, n, x, y, nBest, fBest);
    return nBest;
}

size_t NearestIndex(const float* xs, const float* ys, size_t n, float x, float y)
{
    static const bool s_bAvx2 = __builtin_cpu_supports("avx2");
    const bool bWide = s_bAvx2 && g_bKMeansWideSteps;
    if (n >= size_t(INT32_MAX))
    {
        size_t nBest = 0;
        float fBest = std::numeric_limits<float>::infinity();
        NearestTail(xs, ys, 0, n, x, y, nBest, fBest);
        return nBest;
    }
    return bWide ? NearestIndex8(xs, ys, n, x, y) : NearestIndex4(xs, ys, n, x, y);
}

// For each of the n points the index of its nearest centre (squared distance, centre minus
// point as Dist2 takes it), the first one of the least distance; m >= 1. Four points at a time,
// each lane scanning the centres in order.
void NearestCentres(const float* xs, const float* ys, size_t n, const float* cx, const float* cy, size_t m,
                    int32_t* pOut)
{
    using F4 = float __attribute__((vector_size(16)));
    using I4 = int32_t __attribute__((vector_size(16)));
    size_t i = 0;
    for (; i + 4 <= n && m < size_t(INT32_MAX); i += 4)
    {
        F4 x, y;
        std::memcpy(&x, xs + i, sizeof x);
        std::memcpy(&y, ys + i, sizeof y);
        F4 dx = cx[0] - x, dy = cy[0] - y;
        F4 best = dx * dx + dy * dy;
        I4 idx = {0, 0, 0, 0};
        for (size_t j = 1; j < m; ++j)
        {
            dx = cx[j] - x, dy = cy[j] - y;
            const F4 d = dx * dx + dy * dy;
            const I4 less = d < best;
            best = (F4)(((I4)d & less) | ((I4)best & ~less));
            idx = (I4{int32_t(j), int32_t(j), int32_t(j), int32_t(j)} & less) | (idx & ~less);
        }
        std::memcpy(pOut + i, &idx, sizeof idx);
    }
    for (; i < n; ++i)
    {
        size_t c = 0;
        float dx = cx[0] - xs[i], dy = cy[0] - ys[i];
        float fBest = dx * dx + dy * dy;
        for (size_t j = 1; j < m; ++j)
        {
            dx = cx[j] - xs[i], dy = cy[j] - ys[i];
            const float f = dx * dx + dy * dy;
            if (f < fBest)
                fBest = f, c = j;
        }
        pOut[i] = int32_t(c);
    }
}

} // namespace

const luaL_Reg* GetUtilTextPathFunctions()
{
    return s_aTextPathFunctions;
}

void SetTextureTypeReader(TextureTypeReader pfnReader)
{
    s_pfnTextureType.store(pfnReader);
}

bool g_bKMeansWideSteps = true;

void KMeans2D(const std::vector<Tamb::Point>& points, int32_t k, int32_t nIterations, std::vector<Tamb::Point>& out)
{
    out.clear();
    if (k < 1)
        return;
    const size_t n = points.size();
    std::vector<WeightedPoint> recs(n);
    Tamb::Box bounds;
    for (size_t i = 0; i < n; ++i)
    {
        const Tamb::Point& p = points[i];
        recs[i] = {float(p.x), float(p.y), p.z <= 0 || !p.Is3D() ? 1.0f : float(p.z)};
        bounds.AddPoint(p);
    }
    const float W = float(int64_t(bounds.max.x) - bounds.min.x), H = float(int64_t(bounds.max.y) - bounds.min.y);
    const float Q = (std::fabs(W) + std::fabs(H)) * 0.01f / float(k);
    const int32_t S = size_t(k) < n ? std::max(nIterations, 0) : 0;

    // Seeding: the lightest record merges into its nearest neighbour until k remain. The
    // records are kept as columns for the nearest-neighbour scans, the seeding's whole cost.
    std::vector<WeightedPoint> sorted(recs);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const WeightedPoint& a, const WeightedPoint& b) { return a.w > b.w; });
    std::vector<float> xs(n), ys(n), ws(n);
    for (size_t i = 0; i < n; ++i)
        xs[i] = sorted[i].x, ys[i] = sorted[i].y, ws[i] = sorted[i].w;
    for (size_t nLeft = n; nLeft > size_t(k);)
    {
        --nLeft;
        const float lx = xs[nLeft], ly = ys[nLeft], lw = ws[nLeft];
        const size_t t = NearestIndex(xs.data(), ys.data(), nLeft, lx, ly);
        const float w = ws[t] + lw;
        xs[t] = (ws[t] * xs[t] + lw * lx) / w;
        ys[t] = (ws[t] * ys[t] + lw * ly) / w;
        ws[t] = w;
        // It moves in front of the lighter records before it (those before it stay sorted, so
        // they are a run at its end), in one move instead of step by step.
        const size_t p = size_t(std::partition_point(ws.begin(), ws.begin() + ptrdiff_t(t),
                                                     [w](float v) { return v >= w; }) -
                                ws.begin());
        for (std::vector<float>* a : {&xs, &ys, &ws})
        {
            float* d = a->data();
            const float v = d[t];
            std::memmove(d + p + 1, d + p, (t - p) * sizeof(float));
            d[p] = v;
        }
    }
    std::vector<WeightedPoint> centres(std::min(n, size_t(k)));
    for (size_t i = 0; i < centres.size(); ++i)
        centres[i] = {xs[i], ys[i], ws[i]};

    const size_t m = centres.size();
    std::vector<float> sx(m), sy(m), sw(m);
    std::vector<int32_t> counts(m);
    // The records as columns (four at a time find their nearest centres) and the centres as
    // columns too; each record's nearest centre is the first of the least distance, as a scan
    // in centre order gives it.
    std::vector<float> px(n), py(n), cx(m), cy(m);
    for (size_t i = 0; i < n; ++i)
        px[i] = recs[i].x, py[i] = recs[i].y;
    std::vector<int32_t> nearest(n);
    for (int32_t i = 0;; ++i)
    {
        std::fill(sx.begin(), sx.end(), 0.0f);
        std::fill(sy.begin(), sy.end(), 0.0f);
        std::fill(sw.begin(), sw.end(), 0.0f);
        std::fill(counts.begin(), counts.end(), 0);
        for (size_t j = 0; j < m; ++j)
            cx[j] = centres[j].x, cy[j] = centres[j].y;
        NearestCentres(px.data(), py.data(), n, cx.data(), cy.data(), m, nearest.data());
        // Summed in record order, as before.
        for (size_t r = 0; r < n; ++r)
        {
            const WeightedPoint& p = recs[r];
            const size_t c = size_t(nearest[r]);
            sx[c] += p.w * p.x;
            sy[c] += p.w * p.y;
            sw[c] += p.w;
            ++counts[c];
        }
        float D = 0.0f;
        for (size_t j = 0; j < m; ++j)
        {
            if (sw[j] > 0.0f)
            {
                const WeightedPoint moved = {sx[j] / sw[j], sy[j] / sw[j], sw[j]};
                D = std::max(D, Dist2(moved, centres[j]));
                centres[j] = moved;
            }
            else
                centres[j].w = 0.0f;
        }
        if (i == S)
            break;
        bool bSplit = false;
        if (k != 1)
            for (size_t j = 0; j < m; ++j)
            {
                if (centres[j].w != 0.0f)
                    continue;
                size_t h = 0;
                for (size_t e = 1; e < m && e < size_t(k); ++e)
                    if (centres[e].w > 1.0f && counts[e] > 0 && (h == 0 || centres[e].w > centres[h].w))
                        h = e;
                if (h == 0)
                    continue;
                centres[h].w *= 0.5f;
                centres[j] = {centres[h].x + Q, centres[h].y, centres[h].w};
                bSplit = true;
            }
        if (!(D >= Q || bSplit))
            break;
    }
    for (const WeightedPoint& c : centres)
        if (c.w > 0.0f)
            out.emplace_back(Tamb::TruncToInt32(c.x), Tamb::TruncToInt32(c.y), Tamb::TruncToInt32(c.w));
}

} // namespace Kesh
