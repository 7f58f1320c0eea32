// Grid statistics for scripts: minmax (with the cells of the extremes), average, stddev, count,
// histogram, levels, level and GetBinData, optionally under a mask. Each reads and checks its
// arguments, runs the passes of rgGridStats.h (or a grid operation) and pushes its results;
// every method has its own neutral results after a failure.
#include <emmintrin.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Tamb/base/tbBase64.h"
#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathPoint.h"
#include "lua/lua.h"
#include "raster/luaXMGridInternal.h"
#include "raster/rgGridInternal.h"
#include "raster/rgGridStats.h"
#include "script/luaArgs.h"
#include "script/luaTables.h"

namespace Kesh {

namespace {

constexpr char szMinMax[] = "Kesh::lua_GridMinMax";
constexpr char szAverage[] = "Kesh::lua_GridAverage";
constexpr char szStdDev[] = "Kesh::lua_GridStandardDeviation";
constexpr char szCount[] = "Kesh::lua_GridCount";
constexpr char szHistogram[] = "Kesh::lua_GridHistogram";
constexpr char szLevels[] = "Kesh::lua_GridLevels";
constexpr char szLevel[] = "Kesh::lua_GridLevel";
constexpr char szGetBinData[] = "Kesh::lua_GridGetBinData";
constexpr char szSidePositive[] = "grid->m_nSize > 0";
constexpr char szEvenFloat[] = "grid->m_packing != Tamb::Float32 || grid->m_nSize % 2 == 0";
constexpr char szMaskSide[] = "!mask || mask->m_nSize == grid->m_nSize";

// The most bins a Float32 histogram is made with: more would not fit the script state's memory.
constexpr int32_t kMaxHistogramLevels = 1 << 24;

bool IsFloat(const BaseGrid* g) { return g->m_packing == Tamb::Float32; }

// Rounded half away from zero, saturating (NaN 0).
int32_t RoundHalfAway(float f)
{
    const double v = double(f);
    return SaturateToInt(v >= 0 ? v + 0.5 : v - 0.5);
}
int64_t RoundDiv(int64_t a, int64_t c) { return a >= 0 ? (a + c / 2) / c : (a - c / 2) / c; }

// The argument as a grid holding cells, without a report.
bool IsGridArg(lua_State* L, int nIndex, BaseGrid*& g)
{
    return !CheckXMGrid(L, nIndex, g);
}

// (grid, mask [, scale]) when argument 2 is a grid and the rest reads, else (grid [, scale]);
// only the second form's failure counts.
bool ReadGridMaskScale(lua_State* L, BaseGrid*& g, BaseGrid*& pMask, int32_t& nScale)
{
    const int nArgs = lua_gettop(L);
    if (nArgs >= 2 && IsGridArg(L, 1, g) && IsGridArg(L, 2, pMask) && (nArgs < 3 || !LuaGetInt(L, 3, nScale)))
        return true;
    pMask = nullptr;
    nScale = nGridScale;
    return nArgs >= 1 && IsGridArg(L, 1, g) && (nArgs < 2 || !LuaGetInt(L, 2, nScale));
}

// ---- minmax --------------------------------------------------------------------------------------

int lua_GridMinMax(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    BaseGrid *g = nullptr, *pMask = nullptr;
    bool bPositions = false;
    int32_t nScale = nGridScale;
    const int k = nArgs >= 2 && IsGridArg(L, 2, pMask) ? 3 : 2;
    if (k == 2)
        pMask = nullptr;
    if (nArgs < k - 1 || CheckXMGrid(L, 1, g) || (nArgs >= k && LuaGetBool(L, k, bPositions)) ||
        (nArgs >= k + 1 && LuaGetInt(L, k + 1, nScale)))
        return GridFailNil(L, szMinMax, "");
    if (g->m_nSize <= 0)
        return GridFailFalse(L, szMinMax, szSidePositive);
    if (IsFloat(g) && g->m_nSize % 2)
        return GridFailFalse(L, szMinMax, szEvenFloat);
    if (pMask && pMask->m_nSize != g->m_nSize)
        return GridFailFalse(L, szMinMax, szMaskSide);
    if (nScale <= 0)
        return GridFailFalse(L, szMinMax, "scale > 0");
    int32_t nMin, nMax, nMinPos, nMaxPos;
    if (IsFloat(g))
    {
        GridMinMaxState s;
        bPositions ? GridMinMaxPos(g, pMask, &s) : GridMinMax(g, pMask, &s);
        // Truncated, not rounded; a mask that selects nothing leaves the largest floats, which
        // saturate.
        nMin = SaturateToInt(float(nScale) * s.LaneMin());
        nMax = SaturateToInt(float(nScale) * s.LaneMax());
        nMinPos = s.LaneMinPos();
        nMaxPos = s.LaneMaxPos();
    }
    else
    {
        GridMinMaxParams s;
        bPositions ? GridMinMaxPos(g, pMask, &s) : GridMinMax(g, pMask, &s);
        nMin = s.m_nMin;
        nMax = s.m_nMax;
        nMinPos = s.m_nMinPos;
        nMaxPos = s.m_nMaxPos;
    }
    lua_pushinteger(L, nMin);
    lua_pushinteger(L, nMax);
    if (!bPositions)
        return 2;
    const int32_t n = g->m_nSize;
    LuaPushPoint(L, Tamb::Point(nMinPos % n, nMinPos / n));
    LuaPushPoint(L, Tamb::Point(nMaxPos % n, nMaxPos / n));
    return 4;
}

// ---- average and stddev ------------------------------------------------------------------------------

int lua_GridAverage(lua_State* L)
{
    BaseGrid *g = nullptr, *pMask = nullptr;
    int32_t nScale = nGridScale;
    if (!ReadGridMaskScale(L, g, pMask, nScale))
        return GridFailInt(L, szAverage, "", 0);
    if (g->m_nSize <= 0)
        return GridFailInt(L, szAverage, szSidePositive, 0);
    if (pMask && pMask->m_nSize != g->m_nSize)
        return GridFailInt(L, szAverage, szMaskSide, 0);
    int64_t nAverage = 0;
    if (IsFloat(g))
    {
        GridSumState s;
        GridSum(g, pMask, &s);
        if (s.m_nCount > 0)
            nAverage = RoundHalfAway((s.LaneSum() * float(nScale)) / float(s.m_nCount));
    }
    else
    {
        GridSumParams s;
        GridSum(g, pMask, &s);
        if (s.m_nCount > 0)
            nAverage = RoundDiv(s.m_nSum, s.m_nCount);
    }
    lua_pushinteger(L, nAverage);
    return 1;
}

int lua_GridStandardDeviation(lua_State* L)
{
    BaseGrid *g = nullptr, *pMask = nullptr;
    int32_t nScale = nGridScale;
    if (!ReadGridMaskScale(L, g, pMask, nScale))
        return GridFailInt(L, szStdDev, "", 0);
    if (g->m_nSize <= 0)
        return GridFailInt(L, szStdDev, szSidePositive, 0);
    if (pMask && pMask->m_nSize != g->m_nSize)
        return GridFailInt(L, szStdDev, szMaskSide, 0);
    int64_t nDeviation = 0, nAverage = 0;
    if (IsFloat(g))
    {
        GridSumState s;
        GridSumSquares(g, pMask, &s);
        const float c = float(s.m_nCount);
        if (c != 0.0f)
        {
            const float r = 1.0f / c, fS = s.LaneSum(), fQ = s.LaneSumSq(), fScale = float(nScale);
            // Rounding can leave a nearly uniform grid's Q x C - S x S just below 0: no deviation.
            const float v = fQ * c - fS * fS;
            nDeviation = v > 0.0f ? RoundHalfAway((std::sqrt(v) * fScale) * r) : 0;
            nAverage = RoundHalfAway((fScale * fS) * r);
        }
    }
    else
    {
        GridSumParams s;
        GridSumSquares(g, pMask, &s);
        if (s.m_nCount > 0)
        {
            nDeviation = RoundDiv(int64_t(GridDeviationRoot(s.m_nCount, s.m_nSumSq, s.m_nSum)), s.m_nCount);
            nAverage = RoundDiv(s.m_nSum, s.m_nCount);
        }
    }
    lua_pushinteger(L, nDeviation);
    lua_pushinteger(L, nAverage);
    return 2;
}

// ---- count ----------------------------------------------------------------------------------------------

int lua_GridCount(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    BaseGrid* g = nullptr;
    int32_t nValue = 0, nUpper = INT32_MIN, nScale = nGridScale;
    if (nArgs < 2 || CheckXMGrid(L, 1, g) || LuaGetInt(L, 2, nValue) || (nArgs >= 3 && LuaGetInt(L, 3, nUpper)) ||
        (nArgs >= 4 && LuaGetInt(L, 4, nScale)))
        return GridFailInt(L, szCount, "", 0);
    if (nScale <= 0)
        return GridFailInt(L, szCount, "nScale > 0", 0);
    const bool bRange = nValue < nUpper;
    if (bRange && g->m_packing == Tamb::UInt1)
        return GridFailInt(L, szCount, "g->m_packing != Tamb::UInt1", 0);
    // Float32 cells meet the bounds times the reciprocal of the scale, not v / s.
    const float r = 1.0f / float(nScale);
    GridCountParams p;
    p.m_nLow = nValue;
    p.m_nHigh = nUpper;
    p.m_pLow4 = GridSplat(0, float(nValue) * r);
    p.m_pHigh4 = GridSplat(1, float(nUpper) * r);
    bRange ? GridCountInRange(g, &p) : GridCountEqual(g, &p);
    lua_pushinteger(L, p.m_nCount);
    return 1;
}

// ---- histogram and levels ----------------------------------------------------------------------------------

// A new table with t[value] = count for the pairs, which are in increasing order of value.
int PushValueCountTable(lua_State* L, const std::vector<std::pair<int32_t, int64_t>>& aPairs)
{
    lua_createtable(L, 0, int(std::min<size_t>(aPairs.size(), INT_MAX)));
    for (const auto& [nValue, nCount] : aPairs)
    {
        lua_pushinteger(L, nCount);
        lua_rawseti(L, -2, nValue);
    }
    return 1;
}

int lua_GridHistogram(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    BaseGrid* g = nullptr;
    int32_t nLevels = 101, nLow = 0, nHigh = -100, nScale = nGridScale;
    if (nArgs < 1 || CheckXMGrid(L, 1, g) || (nArgs >= 2 && LuaGetInt(L, 2, nLevels)) ||
        (nArgs >= 3 && LuaGetInt(L, 3, nLow)) || (nArgs >= 4 && LuaGetInt(L, 4, nHigh)) ||
        (nArgs >= 5 && LuaGetInt(L, 5, nScale)))
        return GridFailNil(L, szHistogram, "");
    if (g->m_packing != Tamb::Float32 && g->m_packing != Tamb::Int16)
        return GridFailNil(L, szHistogram, "g->m_packing == Tamb::Float32 || g->m_packing == Tamb::Int16");
    const int64_t nCells = g->GetCount();
    if (g->m_packing == Tamb::Int16)
    {
        // The first nLevels distinct values met in cell order (no limit for a negative one).
        std::vector<int64_t> aCounts(65536, 0);
        int64_t nAllowance = nLevels;
        const bool bRange = nLow < nHigh;
        const auto* c = static_cast<const int16_t*>(g->m_pData);
        for (int64_t i = 0; i < nCells; ++i)
        {
            const int32_t v = c[i];
            if (bRange && !(nLow < v && v <= nHigh))
                continue;
            int64_t& n = aCounts[size_t(v + 32768)];
            if (n)
                ++n;
            else if (nAllowance != 0)
            {
                n = 1;
                --nAllowance;
            }
        }
        std::vector<std::pair<int32_t, int64_t>> aPairs;
        for (int32_t v = -32768; v <= 32767; ++v)
            if (const int64_t n = aCounts[size_t(v + 32768)])
                aPairs.emplace_back(v, n);
        return PushValueCountTable(L, aPairs);
    }
    if (g->m_nSize % 2)
        return GridFailFalse(L, szHistogram, "g->m_nSize % 2 == 0");
    if (nScale <= 0)
        return GridFailFalse(L, szHistogram, "nScale > 0");
    if (nLevels <= 0)
        return GridFailFalse(L, szHistogram, "nLevels > 0");
    if (nLevels > kMaxHistogramLevels)
        return GridFailFalse(L, szHistogram, "nLevels <= 16777216");
    float fLow, fHigh;
    if (nLow < nHigh)
    {
        const float r = 1.0f / float(nScale);
        fLow = float(nLow) * r;
        fHigh = float(nHigh) * r;
    }
    else
    {
        GridMinMaxState s;
        GridMinMax(g, &s);
        fLow = s.LaneMin();
        fHigh = s.LaneMax();
    }
    std::vector<int64_t> aBins(size_t(nLevels), 0);
    if (fLow < fHigh)
    {
        const float k = float(nLevels - 1) / (fHigh - fLow), m = -(k * fLow);
        const auto* c = static_cast<const float*>(g->m_pData);
        // Four cells a step (the side is even, so the cells are whole groups): x = w x k + m
        // converted to the nearest integer, ties to even; NaN and values past int32 convert to
        // INT_MIN, which is no bin. Four part counts, one per lane, keep the increments of
        // neighbouring cells apart when the levels are few.
        const __m128 vK = _mm_set1_ps(k), vM = _mm_set1_ps(m);
        const uint32_t uLevels = uint32_t(nLevels);
        const int nParts = nLevels <= 65536 ? 4 : 1;
        std::vector<uint32_t> aParts(size_t(nLevels) * size_t(nParts), 0);
        alignas(16) int32_t a[4];
        for (int64_t i = 0; i + 4 <= nCells; i += 4)
        {
            _mm_store_si128(reinterpret_cast<__m128i*>(a),
                            _mm_cvtps_epi32(_mm_add_ps(_mm_mul_ps(_mm_load_ps(c + i), vK), vM)));
            for (int j = 0; j < 4; ++j)
                if (uint32_t(a[j]) < uLevels)
                    ++aParts[size_t(j % nParts) * size_t(nLevels) + uint32_t(a[j])];
        }
        for (int p = 0; p < nParts; ++p)
            for (int32_t b = 0; b < nLevels; ++b)
                aBins[size_t(b)] += aParts[size_t(p) * size_t(nLevels) + size_t(b)];
    }
    LuaPushIntArray(L, aBins);
    lua_pushinteger(L, SaturateToInt(float(nScale) * fLow));
    lua_pushinteger(L, SaturateToInt(float(nScale) * fHigh));
    return 3;
}

int lua_GridLevels(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    BaseGrid* g = nullptr;
    bool bTable = false;
    int32_t nScale = nGridScale;
    if (nArgs < 1 || CheckXMGrid(L, 1, g) || (nArgs >= 2 && LuaGetBool(L, 2, bTable)) ||
        (nArgs >= 3 && LuaGetInt(L, 3, nScale)))
        return GridFailInt(L, szLevels, "", 0);
    if (g->m_packing == Tamb::UInt1)
        return GridFailInt(L, szLevels, "g->m_packing != Tamb::UInt1", 0);
    if (nScale <= 0)
        return GridFailInt(L, szLevels, "nScale > 0", 0);
    // The distinct keys and their counts in increasing order of key: the value of an integer
    // cell, the bit pattern of a Float32 cell read as a signed integer (so +0.0 and -0.0 differ).
    std::vector<std::pair<int32_t, int64_t>> aPairs;
    const int64_t nCells = g->GetCount();
    if (g->m_packing == Tamb::Float32)
    {
        std::vector<int32_t> aKeys(static_cast<size_t>(nCells));
        if (nCells)
            std::memcpy(aKeys.data(), g->m_pData, size_t(nCells) * 4);
        std::sort(aKeys.begin(), aKeys.end());
        for (size_t i = 0; i < aKeys.size();)
        {
            size_t j = i;
            while (j < aKeys.size() && aKeys[j] == aKeys[i])
                ++j;
            aPairs.emplace_back(aKeys[i], int64_t(j - i));
            i = j;
        }
    }
    else
    {
        const bool b8 = g->m_packing == Tamb::Int8;
        std::vector<int64_t> aCounts(b8 ? 256 : 65536, 0);
        const int32_t nBias = b8 ? 128 : 32768;
        if (b8)
            for (int64_t i = 0; i < nCells; ++i)
                ++aCounts[size_t(static_cast<const int8_t*>(g->m_pData)[i] + nBias)];
        else
            for (int64_t i = 0; i < nCells; ++i)
                ++aCounts[size_t(static_cast<const int16_t*>(g->m_pData)[i] + nBias)];
        for (size_t v = 0; v < aCounts.size(); ++v)
            if (aCounts[v])
                aPairs.emplace_back(int32_t(v) - nBias, aCounts[v]);
    }
    lua_pushinteger(L, int64_t(aPairs.size()));
    if (!bTable)
        return 1;
    if (g->m_packing == Tamb::Float32)
        for (auto& [nKey, nCount] : aPairs)
        {
            float f;
            std::memcpy(&f, &nKey, 4);
            nKey = GridCellToScript(f, nScale);
        }
    // Float32 values that scale to one key: the one written last stands.
    lua_createtable(L, 0, int(std::min<size_t>(aPairs.size(), INT_MAX)));
    for (const auto& [nKey, nCount] : aPairs)
    {
        lua_pushinteger(L, nCount);
        lua_rawseti(L, -2, nKey);
    }
    return 2;
}

int lua_GridLevel(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    BaseGrid* g = nullptr;
    int32_t nFraction = 0, nLow = 0, nHigh = -100, nScale = nGridScale;
    bool bFailed = nArgs < 2 || CheckXMGrid(L, 1, g) || LuaGetInt(L, 2, nFraction);
    if (!bFailed && nArgs <= 3)
        bFailed = nArgs >= 3 && LuaGetInt(L, 3, nScale);
    else if (!bFailed)
        bFailed = LuaGetInt(L, 3, nLow) || LuaGetInt(L, 4, nHigh) || (nArgs >= 5 && LuaGetInt(L, 5, nScale));
    if (bFailed)
        return GridFailNil(L, szLevel, "");
    if (g->m_packing != Tamb::Int16 && g->m_packing != Tamb::Float32)
        return GridFailFalse(L, szLevel, "g->m_packing == Tamb::Int16 || g->m_packing == Tamb::Float32");
    if (nScale <= 0)
        return GridFailFalse(L, szLevel, "scale > 0");
    lua_pushinteger(L, g->Level(nFraction, nLow, nHigh, nScale, 1024));
    return 1;
}

// ---- GetBinData ---------------------------------------------------------------------------------------------

int lua_GridGetBinData(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    BaseGrid* g = nullptr;
    int32_t nFirst = 0, nCount = INT32_MAX, nScale = 1;
    if (nArgs < 1 || CheckXMGrid(L, 1, g) || (nArgs >= 2 && LuaGetInt(L, 2, nFirst)) ||
        (nArgs >= 3 && LuaGetInt(L, 3, nCount)) || (nArgs >= 4 && LuaGetInt(L, 4, nScale)))
        return GridFailNil(L, szGetBinData, "");
    // Only cells that exist: the first clamped to 0 .. n x n, a negative count is none.
    const int64_t nCells = g->GetCount();
    const int64_t nFrom = std::clamp<int64_t>(nFirst, 0, nCells);
    const int64_t nEnd = nCount < 0 ? nFrom : std::min<int64_t>(nFrom + int64_t(nCount), nCells);
    std::vector<int32_t> aValues(size_t(nEnd - nFrom));
    GridCellsToInts(g, nFrom, nEnd, aValues.data(), nScale);
    std::string sText(aValues.size() * 8 + 4, '\0');
    const size_t nText = Base64Encode(aValues.data(), aValues.size() * 4, sText.data());
    lua_pushlstring(L, sText.data(), nText);
    return 1;
}

} // namespace

const luaL_Reg g_aXMGridStatsMethods[] = {
    {"minmax", lua_GridMinMax},
    {"average", lua_GridAverage},
    {"stddev", lua_GridStandardDeviation},
    {"count", lua_GridCount},
    {"histogram", lua_GridHistogram},
    {"levels", lua_GridLevels},
    {"level", lua_GridLevel},
    {"GetBinData", lua_GridGetBinData},
    {nullptr, nullptr},
};

} // namespace Kesh
