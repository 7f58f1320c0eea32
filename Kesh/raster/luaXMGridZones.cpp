// Placement for scripts: random cells by value range, mask and weight, kept apart and cleared
// around (RandomPos); flood fills, zone enumeration and the cut of positive cells into areas.
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "Tamb/math/mathPoint.h"
#include "Tamb/math/mathRandom.h"
#include "lua/lua.h"
#include "raster/luaXMGridInternal.h"
#include "raster/rgGridInternal.h"
#include "raster/rgQueries.h"
#include "script/luaArgs.h"
#include "script/luaRegister.h"
#include "script/luaTables.h"

namespace Kesh {

namespace {

constexpr char szRandomPos[] = "Kesh::lua_GridRandomPos";
constexpr char szFloodfill[] = "Kesh::lua_GridFloodfill";
constexpr char szEnumZones[] = "Kesh::lua_GridEnumZones";
constexpr char szAreaCut[] = "Kesh::lua_CutAreaFast";

// ---- RandomPos ----------------------------------------------------------------------------------

struct RandomPosArgs
{
    BaseGrid* pGrid = nullptr;
    BaseGrid* pMask = nullptr;
    // By default one cell is drawn with a value above 0 and up to 100, in script units, with no
    // distance kept.
    int32_t nMin = 0, nMax = 100, nScale = nGridScale, nCount = 1, nDist = 0;
    // Null means the draws come from the global generator.
    MersenneState* pRandom = nullptr;
    bool bWeighted = false, bApply = false;
};

// The "random" key of a parameter table: a "Kesh.RandState", else none.
MersenneState* ReadRandStateField(const LuaTableRef& t, const char* szName)
{
    lua_getfield(t.L, t.m_nIndex, szName);
    MersenneState* p = nullptr;
    // A missing field or a value of another type gives null, and the draws then fall back to the
    // global generator.
    if (LuaGetRandStateAddress(t.L, -1, p))
        p = nullptr;
    lua_pop(t.L, 1);
    return p;
}

// Overwrites only the fields the table supplies, so a must arrive holding its defaults. A field
// that cannot be read is passed over here, whereas the list form rejects the whole call.
void ReadRandomPosTable(lua_State* L, RandomPosArgs& a)
{
    const LuaTableRef t(L, 2);
    // Reads into a local first, so a failed read cannot disturb the default in out.
    auto getInt = [&](const char* szName, int32_t& out) {
        int32_t v = 0;
        if (t.GetFieldInt(szName, v))
            out = v;
    };
    auto getBool = [&](const char* szName, bool& out) {
        bool b = false;
        if (t.GetBool(szName, b))
            out = b;
    };
    BaseGrid* pMask = nullptr;
    if (t.GetFieldGrid("mask", pMask))
        a.pMask = pMask;
    getInt("min", a.nMin);
    getInt("max", a.nMax);
    getInt("scale", a.nScale);
    a.pRandom = ReadRandStateField(t, "random");
    getInt("count", a.nCount);
    getInt("dist", a.nDist);
    getBool("weighted", a.bWeighted);
    getBool("apply", a.bApply);
}

// (grid [, min [, max [, scale [, random [, count]]]]]) from argument nFirst on.
bool ReadRandomPosList(lua_State* L, int nFirst, RandomPosArgs& a)
{
    // Arguments are optional from the right: with nFirst = 2 the minimum is argument 2, the scale
    // 4, the random state 5 and the count 6. Distance, weighting and clearing can be set through
    // the table form alone.
    const int nArgs = lua_gettop(L);
    int32_t* aInts[3] = {&a.nMin, &a.nMax, &a.nScale};
    for (int k = 0; k < 3; ++k)
        if (nArgs >= nFirst + k && LuaGetInt(L, nFirst + k, *aInts[k]))
            return false;
    if (nArgs >= nFirst + 3 && LuaGetRandStateAddress(L, nFirst + 3, a.pRandom))
        return false;
    return nArgs < nFirst + 4 || !LuaGetInt(L, nFirst + 4, a.nCount);
}

// A draw below n (n > 0) from the script's state or the global generator; the one word whose
// absolute value does not fit takes the non-negative remainder.
int64_t DrawBelow(MersenneState* pRandom, int64_t n)
{
    // One word is enough up to 31 bits. The remainder of a negative word is negative in C++, so n
    // is added: -2147483648 with n = 5 leaves -3, which becomes 2.
    if (n <= INT32_MAX)
    {
        if (!pRandom)
            return AsyncRandomMod(int32_t(n));
        const int64_t r = int64_t(MersenneNext(pRandom)) % n;
        return r < 0 ? r + n : r;
    }
    // Totals past 31 bits take two draws.
    auto next = [&]() -> uint64_t {
        // Keeps 31 bits of each word, so the two joined make a 62-bit number that cannot turn
        // negative.
        return uint64_t(uint32_t(pRandom ? MersenneNext(pRandom) : AsyncRandom())) & 0x7FFFFFFFu;
    };
    // The high word is drawn first. Swapping the two would give other results for the same random
    // state.
    const uint64_t hi = next(), lo = next();
    return int64_t(((hi << 31) | lo) % uint64_t(n));
}

int lua_GridRandomPos(lua_State* L)
{
    RandomPosArgs a;
    const int nArgs = lua_gettop(L);
    // A table in second place selects named parameters. Otherwise the call is tried as (grid,
    // numbers...) and, if that does not fit, as (grid, mask, numbers...).
    if (lua_istable(L, 2))
    {
        if (nArgs != 2 || CheckXMGrid(L, 1, a.pGrid))
            return GridFailFalse(L, szRandomPos, "");
        ReadRandomPosTable(L, a);
    }
    else if (nArgs < 1 || CheckXMGrid(L, 1, a.pGrid) || !ReadRandomPosList(L, 2, a))
    {
        // The first attempt may have filled some fields before it failed, so the second one starts
        // again from the defaults.
        a = RandomPosArgs();
        if (nArgs < 2 || CheckXMGrid(L, 1, a.pGrid) || CheckXMGrid(L, 2, a.pMask) || !ReadRandomPosList(L, 3, a))
            return GridFailNil(L, szRandomPos, "");
    }
    BaseGrid* g = a.pGrid;
    BaseGrid* pMask = a.pMask;
    const int64_t n = g->m_nSize;
    if (a.nScale <= 0)
        return GridFailNil(L, szRandomPos, "scale > 0");
    if (a.nDist < 0)
        return GridFailNil(L, szRandomPos, "results_dist >= 0");
    if (a.nCount <= 0)
        return GridFailNil(L, szRandomPos, "results_count > 0");
    if (n <= 0)
        return GridFailNil(L, szRandomPos, "nSize > 0");
    // A candidate keeps its cell index in 32 bits. The largest side allowed, 65535, has 4294836225
    // cells, which still fits.
    if (n >= 65536)
        return GridFailNil(L, szRandomPos, "FitsInBits<16>(uSize)");
    // The candidate passes read a mask cell per grid cell.
    if (pMask && pMask->m_nSize != g->m_nSize)
        return GridFailNil(L, szRandomPos, "!gMask || gMask->m_nSize == gSrc->m_nSize");
    // A local copy, because weighting is dropped further down when it makes no difference.
    bool bWeighted = a.bWeighted;
    if (bWeighted)
    {
        // The weighted scans read the mask through the same pointer type as the grid, so a mask of
        // another packing would be misread.
        if (pMask && pMask->m_packing != g->m_packing)
            return GridFailNil(L, szRandomPos, "!gMask || gMask->m_packing == gSrc->m_packing");
        if (g->m_packing != Tamb::Float32 && g->m_packing != Tamb::Int16)
            return GridFailNil(L, szRandomPos, "gSrc->m_packing == Tamb::Float32 || gSrc->m_packing == Tamb::Int16");
    }

    // The list is shared between calls so that its memory is reused, and it must be emptied before
    // use. An entry holds the cell index in its low 32 bits and, for weighted draws, the cell's
    // value in the high 32.
    std::vector<int64_t>& cand = g_RandomPosCandidates;
    cand.clear();
    if (cand.capacity() < size_t(n))
        cand.reserve(size_t(n));
    const float r = 1.0f / float(a.nScale);
    const float fLo = float(a.nMin) * r, fHi = float(a.nMax) * r;
    const bool bFloat = g->m_packing == Tamb::Float32;
    int64_t nTotal = 0;
    float fTotal = 0.0f;
    const int64_t nCells = g->GetCount();
    if (!bWeighted)
    {
        // Receives the limits both in cell units and as the script gave them. The call adds its
        // candidates to the shared list, which is tested for being empty below.
        GridRandomPosParams p{GridSplat(0, fLo), GridSplat(1, fHi), 0, a.nMin, a.nMax};
        GridRandomPosCandidates(g, pMask, &p);
    }
    else if (bFloat)
    {
        const auto* c = static_cast<const float*>(g->m_pData);
        const auto* m = pMask ? static_cast<const float*>(pMask->m_pData) : nullptr;
        for (int64_t i = 0; i < nCells; ++i)
        {
            const float v = c[i];
            // Weights of 0 or below would never be drawn; they are no candidates.
            if (fLo < v && v <= fHi && v > 0.0f && (!m || m[i] != 0.0f))
            {
                // The float's bits are stored unchanged. A cell of 1.5 at index 7 becomes
                // 0x3FC0000000000007; as weights are positive the sign bit stays clear.
                uint32_t uBits;
                std::memcpy(&uBits, &v, 4);
                cand.push_back(int64_t((uint64_t(uBits) << 32) | uint64_t(i)));
                fTotal += v;
            }
        }
        // Nothing to draw from is no error: the script gets no value at all, neither a table nor
        // nil.
        if (fTotal == 0.0f)
            return 0;
    }
    else
    {
        const auto* c = static_cast<const int16_t*>(g->m_pData);
        const auto* m = pMask ? static_cast<const int16_t*>(pMask->m_pData) : nullptr;
        for (int64_t i = 0; i < nCells; ++i)
        {
            const int32_t v = c[i];
            // Integer cells are compared with the limits as given; the scale is not applied to
            // them.
            if (a.nMin < v && v <= a.nMax && v > 0 && (!m || m[i] != 0))
            {
                cand.push_back(int64_t((uint64_t(uint32_t(v)) << 32) | uint64_t(i)));
                nTotal += v;
            }
        }
        if (nTotal == 0)
            return 0;
    }
    if (cand.empty())
        return 0;
    if (bWeighted)
    {
        // When all weights are equal, a weighted draw has the same odds as a uniform one, so the
        // flag is dropped and the picks below need no scan over the list.
        const uint64_t uFirst = uint64_t(cand[0]) >> 32;
        bWeighted = std::any_of(cand.begin(), cand.end(), [uFirst](int64_t e) { return uint64_t(e) >> 32 != uFirst; });
    }
    auto weightOf = [&](int64_t e) { return int32_t(uint32_t(uint64_t(e) >> 32)); };
    auto fWeightOf = [&](int64_t e) {
        const uint32_t u = uint32_t(uint64_t(e) >> 32);
        float f;
        std::memcpy(&f, &u, 4);
        return f;
    };
    // Has to run for each candidate that leaves the list, so that the total stays the sum of the
    // weights still in it and the next draw covers the right range.
    auto removeWeight = [&](int64_t e) {
        if (!bWeighted)
            return;
        if (bFloat)
            fTotal -= fWeightOf(e);
        else
            nTotal -= weightOf(e);
    };

    lua_createtable(L, int(std::min<int64_t>(a.nCount, int64_t(cand.size()))), 0);
    const int nTable = lua_gettop(L);
    // Distances are compared as squares, in 64 bits, which avoids a root and holds the square of
    // any int32_t.
    const int64_t d2 = int64_t(a.nDist) * a.nDist;
    // Ends early when the candidates run out, so the table may hold fewer points than asked for. k
    // is also the table key.
    for (lua_Integer k = 1; !cand.empty() && k <= a.nCount; ++k)
    {
        const int64_t m = int64_t(cand.size());
        // The last candidate is the fallback for a weighted scan that finds no match, as when
        // float rounding leaves the running sum short of the drawn value.
        int64_t e = m - 1;
        if (!bWeighted)
            e = DrawBelow(a.pRandom, m);
        else if (!bFloat)
        {
            // Takes the first candidate whose running sum exceeds the draw, which gives each one
            // as many draws as its weight. With weights 2, 3 and 5, draws 0 and 1 take the first,
            // 2 to 4 the second and 5 to 9 the third.
            const int64_t d = nTotal > 0 ? DrawBelow(a.pRandom, nTotal) : 0;
            int64_t nSum = 0;
            for (int64_t j = 0; j < m; ++j)
                if ((nSum += weightOf(cand[size_t(j)])) > d)
                {
                    e = j;
                    break;
                }
        }
        else
        {
            const int32_t c = a.pRandom ? MersenneNext(a.pRandom) : AsyncRandom();
            // The factor is about 1 / 2^31, so a word of 2^30 lands at half of the total weight.
            const float w = float(c) * fTotal * 4.656613e-10f;
            float fSum = 0.0f;
            for (int64_t j = 0; j < m; ++j)
                if ((fSum += fWeightOf(cand[size_t(j)])) > w)
                {
                    e = j;
                    break;
                }
        }
        // Copied out because the slot is overwritten when the candidate is removed.
        const int64_t entry = cand[size_t(e)];
        const int64_t i = int64_t(uint64_t(entry) & 0xFFFFFFFFu);
        // Cells are stored row by row: in a grid of side 10, index 37 is x = 7, y = 3.
        const int64_t x = i % n, y = i / n;
        removeWeight(entry);
        if (a.nDist > 0 && a.bApply)
        {
            if (g->m_packing == Tamb::UInt1)
            {
                // Drops the unfinished result table so that the failure value stands alone on the
                // stack. This is reached before any cell is cleared.
                lua_settop(L, nTable - 1);
                return GridFailFalse(L, szRandomPos, "gSrc->m_packing != Tamb::UInt1");
            }
            // Changes the script's own grid. Later draws do not depend on it, since the candidates
            // carry their own weights and are thinned out separately below.
            GridClearDisc(g, int32_t(x), int32_t(y), a.nDist);
        }
        // Fills the gap with the last entry, which makes removal cheap; the order of the
        // candidates does not matter for the odds.
        cand[size_t(e)] = cand.back();
        cand.pop_back();
        if (a.nDist > 0)
            for (int64_t j = int64_t(cand.size()) - 1; j >= 0; --j)
            {
                const int64_t o = int64_t(uint64_t(cand[size_t(j)]) & 0xFFFFFFFFu);
                const int64_t ox = o % n - x, oy = o / n - y;
                // A cell at exactly the distance goes too, so results lie farther apart than
                // nDist. With nDist = 5 an offset of (3,4) gives 25 and is removed, while (4,4)
                // gives 32 and stays.
                if (ox * ox + oy * oy <= d2)
                {
                    removeWeight(cand[size_t(j)]);
                    cand[size_t(j)] = cand.back();
                    cand.pop_back();
                }
            }
        LuaPushPoint(L, Tamb::Point(int32_t(x), int32_t(y)));
        lua_rawseti(L, nTable, k);
    }
    return 1;
}

// ---- floodfill ----------------------------------------------------------------------------------

// The fill value in the grid's cell width, as raw bits.
uint32_t FillBits(const BaseGrid* g, int32_t v, int32_t nScale)
{
    if (g->m_packing == Tamb::Float32)
    {
        // At scale 100 a script value of 150 fills with 1.5.
        const float f = float(v) / float(nScale);
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return u;
    }
    // Integer cells take the low bits of the value and ignore the scale: -1 becomes 0xFF for Int8
    // and 0xFFFF otherwise.
    return g->m_packing == Tamb::Int8 ? uint32_t(uint8_t(v)) : uint32_t(uint16_t(v));
}

int lua_GridFloodfill(lua_State* L)
{
    BaseGrid* g = nullptr;
    int32_t x = 0, y = 0, v = 0, nScale = nGridScale;
    const int nArgs = lua_gettop(L);
    // Kept apart from the other argument checks because a failed call hands the grid back when the
    // first argument was one.
    const bool bGrid = nArgs >= 1 && !CheckXMGrid(L, 1, g);
    bool bOk;
    // A number in second place means x, y, value [, scale]; otherwise a point, value [, scale].
    if (GridIsNumber(L, 2))
        bOk = nArgs >= 4 && !LuaGetInt(L, 2, x) && !LuaGetInt(L, 3, y) && !LuaGetInt(L, 4, v) &&
              (nArgs < 5 || !LuaGetInt(L, 5, nScale));
    else
        bOk = nArgs >= 3 && !GridReadPoint(L, 2, x, y) && GridIsNumber(L, 3) && !LuaGetInt(L, 3, v) &&
              (nArgs < 4 || !LuaGetInt(L, 4, nScale));
    if (!bGrid || !bOk)
    {
        GridReport(L, szFloodfill, "");
        return PushXMGrid(L, bGrid ? g : nullptr);
    }
    // FillBits has no form for one-bit cells, so they are refused with a count of 0.
    if (g->m_packing == Tamb::UInt1)
        return GridFailInt(L, szFloodfill, "g->m_packing != Tamb::UInt1", 0);
    std::vector<int32_t> work;
    // The script gets the number FloodFillCells reports. The work vector is scratch space for this
    // single fill.
    lua_pushinteger(L, FloodFillCells(g, x, y, FillBits(g, v, nScale), work));
    return 1;
}

// ---- EnumZones ----------------------------------------------------------------------------------

void PushZoneInfo(lua_State* L, int64_t nLevel, int32_t nSize, int64_t x, int64_t y)
{
    // Leaves the new table on top of the stack for the caller to store; each setfield pops its
    // value, so -2 keeps pointing at the table.
    lua_createtable(L, 0, 4);
    lua_pushinteger(L, nLevel);
    lua_setfield(L, -2, "level");
    lua_pushinteger(L, nSize);
    lua_setfield(L, -2, "size");
    lua_pushinteger(L, x);
    lua_setfield(L, -2, "x");
    lua_pushinteger(L, y);
    lua_setfield(L, -2, "y");
}

int lua_GridEnumZones(lua_State* L)
{
    BaseGrid* g = nullptr;
    // Size and count are unlimited by default: nMaxCount = -1 can never equal the number of
    // records. The largest size and the count limit can be set through the table form alone.
    int32_t nLevel = 100, nStep = 100, nScale = nGridScale, nMinSize = 0, nMaxSize = INT32_MAX, nMaxCount = -1;
    const int nArgs = lua_gettop(L);
    if (nArgs < 1 || CheckXMGrid(L, 1, g))
        return GridFailNil(L, szEnumZones, "");
    if (lua_istable(L, 2))
    {
        if (nArgs != 2)
            return GridFailNil(L, szEnumZones, "");
        const LuaTableRef t(L, 2);
        int32_t* aOut[6] = {&nLevel, &nStep, &nScale, &nMinSize, &nMaxSize, &nMaxCount};
        const char* aNames[6] = {"level", "step", "scale", "min_size", "max_size", "max_count"};
        for (int k = 0; k < 6; ++k)
        {
            lua_getfield(L, 2, aNames[k]);
            // Tells an absent field, which keeps its default, from one that is present but not an
            // integer, which fails the call.
            const bool bPresent = !lua_isnil(L, -1);
            lua_pop(L, 1);
            if (bPresent && !t.GetFieldInt(aNames[k], *aOut[k]))
                return GridFailNil(L, szEnumZones, "");
        }
    }
    else
    {
        int32_t* aOut[4] = {&nLevel, &nStep, &nScale, &nMinSize};
        for (int k = 0; k < 4; ++k)
            if (nArgs >= 2 + k && LuaGetInt(L, 2 + k, *aOut[k]))
                return GridFailNil(L, szEnumZones, "");
    }
    if (g->m_packing == Tamb::UInt1)
        return GridFailNil(L, szEnumZones, "gSrc->m_packing != Tamb::UInt1");
    if (nScale <= 0)
        return GridFailNil(L, szEnumZones, "nScale > 0");

    const bool bFloat = g->m_packing == Tamb::Float32;
    const float fInv = 1.0f / float(nScale);
    const float fLevel = float(nLevel) * fInv, fStep = float(nStep) * fInv;
    // Float cells are matched to the level by their exact bits, so a cell that is merely close to
    // it does not start a zone.
    uint32_t uLevelBits;
    std::memcpy(&uLevelBits, &fLevel, 4);
    float fCur = fLevel;
    int64_t nCur = nLevel;
    // The highest number an integer cell can hold, and with it the limit on how many zones can be
    // told apart.
    const int64_t nTop = g->m_packing == Tamb::Int8 ? 127 : 32767;
    const int64_t n = g->m_nSize;
    std::vector<int32_t> work;
    lua_createtable(L, 32, 0);
    const int nTable = lua_gettop(L);
    lua_Integer nRecords = 0;
    // Scans row by row. Each cell still at the start level opens a new zone, which is filled with
    // the next number; its cells then no longer match the level and are not found again. With
    // level 100 and step 100 the zones become 200, 300, 400 and so on.
    for (int64_t y = 0; y < n; ++y)
        for (int64_t x = 0; x < n; ++x)
        {
            const int64_t i = y * n + x;
            bool bStart;
            if (bFloat)
            {
                uint32_t u;
                std::memcpy(&u, static_cast<const float*>(g->m_pData) + i, 4);
                bStart = u == uLevelBits;
            }
            else
                bStart = g->GetInt(i) == nLevel;
            if (!bStart)
                continue;
            uint32_t uBits;
            int64_t nReported;
            if (bFloat)
            {
                fCur += fStep;
                std::memcpy(&uBits, &fCur, 4);
                // Reports the fill value in script units, rounded to the nearest integer with
                // halves away from zero.
                const double v = double(float(nScale) * fCur);
                nReported = SaturateToInt(v >= 0 ? v + 0.5 : v - 0.5);
            }
            else
            {
                nCur += nStep;
                // No number is left for this zone, so it stays unfilled. The second result, true,
                // tells the script that the scan stopped early; a complete scan returns the table
                // alone.
                if (nCur > nTop)
                {
                    lua_pushboolean(L, 1);
                    return 2;
                }
                uBits = uint32_t(uint64_t(nCur));
                nReported = nCur;
            }
            // The size is known only after filling, so a zone outside the size limits is also
            // overwritten and uses up a number; it just gets no record.
            const int32_t nFilled = FloodFillCells(g, int32_t(x), int32_t(y), uBits, work);
            if (nMinSize <= nFilled && nFilled <= nMaxSize)
            {
                // x and y are the zone's first cell in scan order, not its centre.
                PushZoneInfo(L, nReported, nFilled, x, y);
                lua_rawseti(L, nTable, ++nRecords);
                // Stops as soon as the last allowed record is stored, with the same second result
                // as running out of numbers.
                if (nRecords == nMaxCount)
                {
                    lua_pushboolean(L, 1);
                    return 2;
                }
            }
        }
    return 1;
}

// ---- AreaCutFast --------------------------------------------------------------------------------

struct AreaBucket
{
    // Sums of the cells' columns and rows, divided by the count at the end to give the centre.
    int64_t m_nSumX = 0;
    int64_t m_nSumY = 0;
    int32_t m_nCount = 0;
    // Set when the bucket takes its first cell, and written to the grid in the width of its cells.
    int16_t m_nLabel = 0;
};

int lua_CutAreaFast(lua_State* L)
{
    BaseGrid* g = nullptr;
    int32_t nSize = 0, nNum = 1, nDen = 1, nPercent = 0;
    bool bKeep = false;
    const int nArgs = lua_gettop(L);
    if (nArgs < 2 || CheckXMGrid(L, 1, g) || LuaGetInt(L, 2, nSize) || (nArgs >= 3 && LuaGetInt(L, 3, nNum)) ||
        (nArgs >= 4 && LuaGetInt(L, 4, nDen)) || (nArgs >= 5 && LuaGetBool(L, 5, bKeep)) ||
        (nArgs >= 6 && LuaGetInt(L, 6, nPercent)))
        return GridFailNil(L, szAreaCut, "");
    if (g->m_packing != Tamb::Int16)
        return GridFailNil(L, szAreaCut, "pGrid->m_packing == Tamb::Int16");
    if (nSize <= 0)
        return GridFailNil(L, szAreaCut, "size > 0");
    // The centres divide by count x den.
    if (nDen == 0)
        return GridFailNil(L, szAreaCut, "den != 0");
    const int64_t n = g->m_nSize;
    // The percentage is of a full block: size 10 and 30 percent ask for at least 30 cells. The
    // minimum of 1 makes sure that empty buckets are passed over later.
    const int64_t nMinCount = std::max<int64_t>(1, int64_t(nSize) * nSize * nPercent / 100);
    const int64_t nBlocks = n / nSize;
    // One more block row than nBlocks covers the rows left when nSize does not divide n, and one
    // more bucket keeps the array from being empty when the grid is smaller than a block. A side
    // of 100 with size 10 gives 111 buckets.
    const int64_t nBuckets = nBlocks * (nBlocks + 1) + 1;
    BaseGrid* pLabels = nullptr;
    if (!bKeep)
    {
        // Labels are gathered in a grid of their own, so the source is left whole until the pass
        // is finished. With bKeep no labels are written and the script's grid stays unchanged.
        pLabels = CreateXMGrid(g->m_nSize, Tamb::Int16);
        if (!pLabels)
            return GridFailNil(L, szAreaCut, szGridNotMade);
    }
    std::vector<AreaBucket> buckets(static_cast<size_t>(nBuckets));
    const auto* c = static_cast<const int16_t*>(g->m_pData);
    auto* out = pLabels ? static_cast<int16_t*>(pLabels->m_pData) : nullptr;
    int16_t nLabel = 0;
    int64_t nLabels = 0;
    for (int64_t i = 0; i < n; ++i)
    {
        // Shifts the column borders by 0 to 4 cells from row to row, so the areas get uneven
        // edges. It is fixed for the whole row and uses no random source, so the same grid gives
        // the same cut.
        const int64_t nJitter = (i * i + nLabels) % 5;
        const int64_t nRowBase = (i / nSize) * nBlocks;
        for (int64_t j = 0; j < n; ++j)
        {
            const int64_t k = i * n + j;
            if (c[k] <= 0)
            {
                if (out)
                    out[k] = 0;
                continue;
            }
            // A jittered column block past the last one of the last block row stays in the array.
            const int64_t b = std::min(nRowBase + (j + nJitter) / nSize, nBuckets - 1);
            AreaBucket& a = buckets[size_t(b)];
            // Labels start at 1 and are handed out in the order the scan meets the areas, which
            // leaves 0 for cells that were not positive.
            if (a.m_nCount == 0)
            {
                a.m_nLabel = nLabel = int16_t(nLabel + 1);
                ++nLabels;
            }
            a.m_nSumX += j;
            a.m_nSumY += i;
            ++a.m_nCount;
            if (out)
                out[k] = a.m_nLabel;
        }
    }
    // The labels replace the cell values in the script's grid. The temporary grid was not given to
    // Lua, so it has to be destroyed here.
    if (pLabels)
    {
        // A grid of side 0 has no cell buffer to copy.
        if (n > 0)
            std::memcpy(g->m_pData, pLabels->m_pData, size_t(n * n) * sizeof(int16_t));
        BaseGrid::DestroyUnheld(pLabels);
    }
    lua_createtable(L, int(std::min<int64_t>(nLabels, INT32_MAX)), 0);
    for (const AreaBucket& a : buckets)
    {
        // An area that is too small gets no centre, but its label stays in the grid, so the table
        // can have gaps.
        if (a.m_nCount < nMinCount)
            continue;
        // Multiplied as unsigned, where wrapping is defined. A product that comes out as 0 gives a
        // centre of 0 below instead of a division by zero.
        const int64_t d = int64_t(int32_t(uint32_t(a.m_nCount) * uint32_t(nDen)));
        // The mean coordinate times num / den, cut toward zero: a sum of 40 over 8 cells with 3 /
        // 2 gives 120 / 16 = 7. The product is formed in 128 bits so that a large sum times nNum
        // cannot overflow.
        auto centre = [&](int64_t nSum) { return d ? int32_t(int64_t(__int128(nSum) * nNum / d)) : 0; };
        LuaPushPoint(L, Tamb::Point(centre(a.m_nSumX), centre(a.m_nSumY)));
        // Keyed by label, so the script can go from a cell's value straight to the centre of its
        // area.
        lua_rawseti(L, -2, a.m_nLabel);
    }
    return 1;
}

} // namespace

// A const array is local to its file unless declared extern, which lets the registration code
// elsewhere refer to it. The null pair ends the list.
extern const luaL_Reg g_aXMGridZoneMethods[] = {
    {"RandomPos", lua_GridRandomPos},
    {"floodfill", lua_GridFloodfill},
    {"EnumZones", lua_GridEnumZones},
    {"AreaCutFast", lua_CutAreaFast},
    {nullptr, nullptr},
};

} // namespace Kesh
