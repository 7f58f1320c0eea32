// Edits of heights and types for scripts: cells, circles, whole-map fills, restores, remaps,
// imports from raster grids and files, and saving the map folder.
#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathRandom.h"
#include "raster/luaXMGrid.h"
#include "raster/rgGrid.h"
#include "script/luaTableReader.h"
#include "terrain/geArgs.h"
#include "terrain/geRealmAccess.h"
#include "terrain/geTerrainTypes.h"
#include "terrain/luaTerrainInternal.h"

namespace Kesh::TerrainLua {

using Tamb::Box;
using Tamb::Point;

namespace {

// Takes 64-bit values so that the sums can't overflow before they are clamped. Around(250, 300,
// 100) spans (150, 200) to (350, 400).
Box Around(int64_t x, int64_t y, int64_t r)
{
    auto c = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    return Box(Point(c(x - r), c(y - r)), Point(c(x + r), c(y + r)));
}

// x, y, value or Point, value for the single-cell forms.
bool ReadCellForm(lua_State* L, Point& pt, int32_t& nValue)
{
    // The type of the first argument picks the form, and the number form then insists on exactly
    // three arguments.
    if (IsNum(L, 1))
    {
        int32_t x = 0, y = 0;
        if (lua_gettop(L) != 3 || !Int(L, 1, x) || !Int(L, 2, y) || !Int(L, 3, nValue))
            return false;
        pt = Point(x, y);
        return true;
    }
    return !ReadPointAndIntArgs(L, pt, nValue).m_szError;
}

// The single-cell forms of SetHeight and SetTerrainType: the sample or cell under the point
// takes the value with xor entry 0; outside the map nothing happens.
template <bool kHeight>
int SetCell(lua_State* L, const char* szName)
{
    Point pt;
    int32_t nValue = 0;
    if (!ReadCellForm(L, pt, nValue))
        return Fail(L, szName, "", Neutral::Nil);
    Terrain* t = GetCurrentTerrain();
    if (!t)
        return Fail(L, szName, szNoTerrain, Neutral::Nil);
    if (!InMap(*t, pt.x, pt.y))
        return 0;
    // A cell is 100 units wide, so the point (250, 430) falls on cell (2, 4). The InMap test above
    // has to come first, as the indices go straight into the map arrays.
    const int32_t x = pt.x / 100, y = pt.y / 100;
    if (kHeight)
    {
        t->GetHeightXor()->Set(x, y, 0);
        // The cast stores the low 16 bits of the value; for types it is the low 8. The row offset
        // is computed in 64 bits.
        t->GetHeightMap()[int64_t(y) * t->GetHMapWidth() + x] = uint16_t(nValue);
        // The box reaches one cell width beyond the point on every side, so the surroundings of
        // the sample are refreshed too.
        t->AddHeightDirtyBox(Around(pt.x, pt.y, 100));
    }
    else
    {
        t->GetTypeXor()->Set(x, y, 0);
        t->GetTypeMap()[int64_t(y) * t->GetTMapWidth() + x] = uint8_t(nValue);
        t->AddTypeDirtyBox(Around(pt.x, pt.y, 100));
    }
    return 0;
}

int l_SetHeight(lua_State* L)
{
    static const char szName[] = "Kesh::l_SetTerrainHeight";
    // A table as first argument selects the whole-map fill, with or without a filter; anything
    // else goes to the single-cell form.
    if (lua_type(L, 1) == LUA_TTABLE)
    {
        const LuaTableReader params(L, 1);
        int32_t nHeight = 0, nInvalid = -1;
        bool bDont = false;
        std::string sOp;
        if (lua_gettop(L) != 1 || !params.Get("height", nHeight))
            return Fail(L, szName, "params.Get(\"height\", nHeight)", Neutral::Nil);
        if (nHeight < 0)
            return Fail(L, szName, "nHeight >= 0", Neutral::False);
        params.Get("dont_invalidate", bDont);
        params.Get("apply_operation", sOp);
        params.Get("invalid_height", nInvalid);
        Terrain* t = GetCurrentTerrain();
        if (!t)
            return Fail(L, szName, szNoTerrain, Neutral::Nil);
        // The filter needs both the operation "invalid" and a non-negative invalid_height. The
        // default of -1 therefore means that every sample is written.
        const bool bFilter = sOp == "invalid" && nInvalid >= 0;
        const int32_t w = t->GetHMapWidth(), h = t->GetHMapHeight();
        uint16_t* p = t->GetHeightMap();
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
            {
                uint16_t& cell = p[int64_t(y) * w + x];
                // Filtered-out samples keep their xor entry as well as their height. With
                // invalid_height 0 and height 500, samples at 0 become 500 and the rest stay as
                // they were.
                if (bFilter && cell != nInvalid)
                    continue;
                t->GetHeightXor()->Set(x, y, 0);
                cell = uint16_t(nHeight);
            }
        // With dont_invalidate the script gets no return value, and the caller has to mark the
        // heights dirty later.
        if (bDont)
            return 0;
        t->InvalidateAllHeight();
        lua_pushboolean(L, 1);
        return 1;
    }
    return SetCell<true>(L, szName);
}

// Circles wider than any map are cut to this radius: beyond it every sample is inside anyway.
int32_t CapRadius(int32_t r) { return std::clamp(r, INT32_MIN / 4, 1 << 24); }

int l_SetHeightCircle(lua_State* L)
{
    static const char szName[] = "Kesh::l_SetTerrainHeightCircle";
    const Point* p = ToPoint(L, 1);
    int32_t nInner = 0, nOuter = 0, nHeight = 0, nMode = 0;
    const int n = lua_gettop(L);
    // The mode is optional and stays 0 with four arguments. The argument count is tested first, so
    // a fifth argument is read only when it exists.
    if ((n != 4 && n != 5) || !p || !Int(L, 2, nInner) || !Int(L, 3, nOuter) || !Int(L, 4, nHeight) ||
        (n == 5 && !Int(L, 5, nMode)))
        return Fail(L, szName, "", Neutral::Nil);
    Terrain* t = GetCurrentTerrain();
    if (!t)
        return Fail(L, szName, szNoTerrain, Neutral::Nil);
    t->SetHeightCircle(*p, CapRadius(nInner), CapRadius(nOuter), nHeight, nMode);
    return 0;
}

// Larger circles cost minutes of sampling; the mean is taken over at most this radius.
constexpr int32_t nMaxMeanRadius = 1 << 20;

int l_ChangeHeightCircle(lua_State* L)
{
    static const char szName[] = "Kesh::l_ChangeTerrainHeightCircle";
    const Point* p = ToPoint(L, 1);
    int32_t nInner = 0, nOuter = 0, nDelta = 0;
    if (lua_gettop(L) != 4 || !p || !Int(L, 2, nInner) || !Int(L, 3, nOuter) || !Int(L, 4, nDelta))
        return Fail(L, szName, "", Neutral::Nil);
    // The inner radius is refused rather than capped because the mean is sampled over it. The
    // outer radius takes no part in the sampling, so capping it is enough.
    if (nInner > nMaxMeanRadius)
        return Fail(L, szName, "nInner <= 1048576", Neutral::Nil);
    Terrain* t = GetCurrentTerrain();
    if (!t)
        return Fail(L, szName, szNoTerrain, Neutral::Nil);
    // The target is a single height, the mean of the inner circle plus the delta, and not a shift
    // of each sample. A mean of 1000 with a delta of -200 asks for 800. The sum is made in 64 bits
    // and clamped, so an extreme delta can't overflow.
    const THeightStats s = t->GetCircleHeightStats(*p, nInner);
    t->SetHeightCircle(*p, nInner, CapRadius(nOuter), int32_t(std::clamp<int64_t>(int64_t(s.nMean) + nDelta, INT32_MIN, INT32_MAX)), 0);
    return 0;
}

int l_SmoothHeightCircle(lua_State* L)
{
    static const char szName[] = "Kesh::l_SmoothTerrainHeightCircle";
    Point pt;
    int32_t nRadius = 0;
    if (const char* sz = ReadPointAndIntArgs(L, pt, nRadius).m_szError)
        return Fail(L, szName, sz, Neutral::Nil);
    if (nRadius > nMaxMeanRadius)
        return Fail(L, szName, "nRadius <= 1048576", Neutral::Nil);
    Terrain* t = GetCurrentTerrain();
    if (!t)
        return Fail(L, szName, szNoTerrain, Neutral::Nil);
    // The mean is worked out as an argument, before SetHeightCircle changes any sample. An inner
    // radius of 0 leaves the whole radius to the zone between inner and outer.
    t->SetHeightCircle(pt, 0, nRadius, t->GetCircleHeightStats(pt, nRadius).nMean, 0);
    return 0;
}

int l_ChangeHeight(lua_State* L)
{
    static const char szName[] = "Kesh::l_TerrainChangeHeight";
    int32_t nDelta = 0;
    if (lua_gettop(L) != 1 || !Int(L, 1, nDelta))
        return Fail(L, szName, "", Neutral::Zero);
    Terrain* t = GetCurrentTerrain();
    if (!t)
        return Fail(L, szName, szNoTerrain, Neutral::Zero);
    // A zero delta leaves before the xor grid is cleared, so the record for restoring heights
    // survives a call that changes nothing.
    if (nDelta == 0)
        return 0;
    t->GetHeightXor()->Fill(0);
    uint16_t* p = t->GetHeightMap();
    // The sum is clamped to 0 .. MAX_HEIGHT_SCALED instead of wrapping in 16 bits. Clamping loses
    // information: a height of 50 changed by -80 becomes 0, and a later +80 gives 80, not 50.
    for (int64_t i = 0, n = int64_t(t->GetHMapWidth()) * t->GetHMapHeight(); i < n; ++i)
        p[i] = uint16_t(std::clamp<int64_t>(int64_t(p[i]) + nDelta, 0, Terrain::MAX_HEIGHT_SCALED));
    return 0;
}

int l_ScaleHeight(lua_State* L)
{
    static const char szName[] = "Kesh::l_ScaleHeight";
    int32_t nMul = 0, nDiv = 0;
    if (lua_gettop(L) != 2 || !Int(L, 1, nMul) || !Int(L, 2, nDiv))
        return Fail(L, szName, "", Neutral::Nil);
    if (nDiv == 0)
        return Fail(L, szName, "div != 0", Neutral::None);
    // Without a map there is nothing to scale.
    Terrain* t = GetCurrentTerrain();
    if (!t)
        return 0;
    uint16_t* p = t->GetHeightMap();
    // Multiplying in 64 bits before dividing keeps the fraction of the factor. A height of 1001
    // scaled by 3 / 2 gives 3003 / 2 = 1501, where dividing first would leave it at 1001.
    for (int64_t i = 0, n = int64_t(t->GetHMapWidth()) * t->GetHMapHeight(); i < n; ++i)
        p[i] = uint16_t(int64_t(nMul) * p[i] / nDiv);
    t->GetHeightXor()->Fill(0);
    t->InvalidateAllHeight();
    return 0;
}

// A width of zero or less gives 0, so a range whose maximum is not above its minimum yields the
// minimum itself.
int32_t RandomMod(int32_t n)
{
    if (n <= 0)
        return 0;
    return AsyncRandomMod(n);
}

// Draws a chain of circles between two points, each with its own random radius and height. The six
// numbers after the points are the step count, the radius range, the height range and the type.
// The circles are drawn one after another, so where they overlap a later one blends with heights
// the earlier ones left.
int l_SetHeightAndTypeInLine(lua_State* L)
{
    static const char szName[] = "Kesh::l_SetHeightAndTypeInLine";
    const Point* p1 = ToPoint(L, 1);
    const Point* p2 = ToPoint(L, 2);
    int32_t v[6] = {};
    bool bOk = lua_gettop(L) == 8 && p1 && p2;
    // Stops at the first argument that is not a number, and reads nothing if the count or the
    // points were wrong.
    for (int i = 0; bOk && i < 6; ++i)
        bOk = Int(L, 3 + i, v[i]);
    if (!bOk)
        return Fail(L, szName, "", Neutral::Nil);
    Terrain* t = GetCurrentTerrain();
    if (!t)
        return Fail(L, szName, szNoTerrain, Neutral::Nil);
    const int32_t nSteps = v[0], rmin = v[1], rmax = v[2], hmin = v[3], hmax = v[4];
    const uint8_t uType = uint8_t(v[5]);
    // A single step would divide by nCount - 1 = 0 below, so one step or fewer draws nothing.
    if (nSteps <= 1)
        return 0;
    const int32_t w = t->GetHMapWidth(), hh = t->GetHMapHeight();
    uint16_t* pMap = t->GetHeightMap();
    // Every step past one per height cell along the line repeats a circle already drawn.
    const int32_t nCount = std::min(nSteps, 1 << 16);
    for (int32_t i = 0; i < nCount; ++i)
    {
        const int64_t dx = int64_t(p2->x) - p1->x, dy = int64_t(p2->y) - p1->y;
        // Both end points are included. From x = 0 to x = 1000 in 5 steps the centres lie at 0,
        // 250, 500, 750 and 1000.
        const int64_t px = p1->x + dx * i / (nCount - 1), py = p1->y + dy * i / (nCount - 1);
        // The width of the range is taken in 64 bits, since rmax - rmin may not fit an int32_t.
        // The final clamp keeps the radius non-negative and the squares below within 64 bits.
        const int64_t r = std::clamp<int64_t>(int64_t(rmin) + RandomMod(int32_t(std::clamp<int64_t>(int64_t(rmax) - rmin, 0, INT32_MAX))), 0, 1 << 20);
        const int32_t h = uint16_t(hmin + RandomMod(int32_t(std::clamp<int64_t>(int64_t(hmax) - hmin, 0, INT32_MAX))));
        t->SetTypeCircle(Point(int32_t(std::clamp<int64_t>(px, INT32_MIN, INT32_MAX)), int32_t(std::clamp<int64_t>(py, INT32_MIN, INT32_MAX))), int32_t(r), uType);
        // The range of samples that can lie in the circle, with a margin of one cell: a centre at
        // 1000 with radius 250 visits columns 6 to 13. The clamp to w - 2 leaves the last column
        // and row alone. For a circle off the map the clamp still leaves an edge sample, which the
        // distance tests then sort out.
        const int64_t k0 = std::clamp<int64_t>((px - r - 100) / 100, 0, w - 2), k1 = std::clamp<int64_t>((px + r + 100) / 100, 0, w - 2);
        const int64_t j0 = std::clamp<int64_t>((py - r - 100) / 100, 0, hh - 2), j1 = std::clamp<int64_t>((py + r + 100) / 100, 0, hh - 2);
        // Up to half the radius the circle is flat; between there and the rim it blends into the
        // existing height.
        const int64_t n = r / 2;
        bool bChanged = false;
        for (int64_t j = j0; j <= j1; ++j)
            for (int64_t k = k0; k <= k1; ++k)
            {
                const int64_t d2 = (100 * j - py) * (100 * j - py) + (100 * k - px) * (100 * k - px);
                uint16_t& cell = pMap[j * w + k];
                int64_t nv;
                if (d2 <= n * n)
                    nv = h;
                else if (d2 <= r * r)
                    nv = int64_t(float(h) + float(int32_t(cell) - h) * float(int64_t(Tamb::IntSqrt64(uint64_t(d2))) - n) /
                                                float(r - n));
                else
                    continue;
                t->GetHeightXor()->Set(int32_t(k), int32_t(j), 0);
                // Compared before the write, so a circle that leaves every sample at its old value
                // marks nothing dirty. The xor entry is zeroed even for such samples.
                bChanged |= cell != uint16_t(nv);
                cell = uint16_t(nv);
            }
        // The box is cut to the map, as the centre and radius may reach beyond it.
        if (bChanged)
            t->AddHeightDirtyBox(Box(Point(int32_t(std::max<int64_t>(px - r, 0)), int32_t(std::max<int64_t>(py - r, 0))),
                                     Point(int32_t(std::min<int64_t>(px + r, t->GetMapWidth())),
                                           int32_t(std::min<int64_t>(py + r, t->GetMapHeight())))));
    }
    return 0;
}

int l_SetTypeCircle(lua_State* L)
{
    static const char szName[] = "Kesh::l_SetTypeCircle";
    const Point* p = ToPoint(L, 1);
    int32_t nRadius = 0, a = 0, b = 0;
    const int n = lua_gettop(L);
    if ((n != 3 && n != 4) || !p || !Int(L, 2, nRadius) || !Int(L, 3, a) || (n == 4 && !Int(L, 4, b)))
        return Fail(L, szName, "", Neutral::Nil);
    Terrain* t = GetCurrentTerrain();
    if (!t)
        return Fail(L, szName, szNoTerrain, Neutral::Nil);
    // The argument count picks the operation: three paint one type, four pass two types to the
    // slope-dependent form.
    if (n == 3)
        t->SetTypeCircle(*p, CapRadius(nRadius), uint8_t(a));
    else
        t->SetTypeCircleBySlope(*p, CapRadius(nRadius), uint8_t(a), uint8_t(b));
    return 0;
}

int l_SetTerrainType(lua_State* L)
{
    static const char szName[] = "Kesh::l_SetTerrainType";
    if (lua_type(L, 1) == LUA_TTABLE)
    {
        const LuaTableReader params(L, 1);
        int32_t nType = 0, nInvalid = -1;
        std::string sType, sOp;
        bool bDont = false;
        BaseGrid* pMask = nullptr;
        if (lua_gettop(L) != 1)
            return Fail(L, szName, "", Neutral::Nil);
        // The type may be a number or a name, and the number is tried first.
        if (!params.Get("type", nType))
        {
            if (!params.Get("type", sType))
                return Fail(L, szName, "params.Get(\"type\", pchType)", Neutral::Nil);
            // A name that is not in the list comes back as 0, so it fills with type 0 and is not
            // reported. The lookup honours the current type remap.
            nType = GetTerrainTypeIndexInList(sType.c_str());
        }
        if (nType < 0)
            return Fail(L, szName, "nType >= 0", Neutral::Nil);
        params.Get("mask", pMask);
        params.Get("dont_invalidate", bDont);
        params.Get("apply_operation", sOp);
        params.Get("invalid_terrain_idx", nInvalid);
        Terrain* t = GetCurrentTerrain();
        if (!t)
            return Fail(L, szName, szNoTerrain, Neutral::Nil);
        const bool bFilter = sOp == "invalid" && nInvalid >= 0;
        const int32_t w = t->GetTMapWidth(), h = t->GetTMapHeight();
        uint8_t* p = t->GetTypeMap();
        const uint8_t u = uint8_t(nType);
        if (pMask)
        {
            bool bChanged = false;
            // The mask is square and is laid on the map cell for cell from the origin, without
            // scaling. A mask of side 512 on a map of 1024 by 768 touches just the first 512
            // columns and rows.
            const int32_t mw = std::min(pMask->m_nSize, w), mh = std::min(pMask->m_nSize, h);
            for (int32_t l = 0; l < mh; ++l)
                for (int32_t m = 0; m < mw; ++m)
                {
                    uint8_t& cell = p[int64_t(l) * w + m];
                    // A mask value of 0 protects the cell. Cells that already have the type are
                    // skipped too, so they keep their xor entry and don't count as a change.
                    if ((bFilter && cell != nInvalid) || !pMask->GetInt(m + int64_t(l) * pMask->m_nSize) || cell == u)
                        continue;
                    t->GetTypeXor()->Set(m, l, 0);
                    cell = u;
                    bChanged = true;
                }
            // When the mask changed nothing, the map is not marked dirty and the script gets no
            // value instead of true.
            if (!bChanged)
                return 0;
        }
        else if (bFilter)
        {
            for (int32_t l = 0; l < h; ++l)
                for (int32_t m = 0; m < w; ++m)
                    if (uint8_t& cell = p[int64_t(l) * w + m]; cell == nInvalid)
                        t->GetTypeXor()->Set(m, l, 0), cell = u;
        }
        else
        {
            // With neither mask nor filter the map and its xor grid can be filled in one go.
            std::fill_n(p, int64_t(w) * h, u);
            t->GetTypeXor()->Fill(0);
        }
        if (bDont)
            return 0;
        t->InvalidateAllType();
        lua_pushboolean(L, 1);
        return 1;
    }
    return SetCell<false>(L, szName);
}

// A table of numbers to numbers; false for any other key or value.
bool ReadIntPairs(lua_State* L, int nIndex, std::map<int32_t, int32_t>& m)
{
    if (lua_type(L, nIndex) != LUA_TTABLE)
        return false;
    lua_pushnil(L);
    // nIndex has to be absolute, because the key pushed above shifts negative indices.
    while (lua_next(L, nIndex))
    {
        int32_t k = 0, v = 0;
        if (!Int(L, -2, k) || !Int(L, -1, v))
        {
            // Both the key and the value are still on the stack at this point, so both go before
            // leaving the loop early.
            lua_pop(L, 2);
            return false;
        }
        m[k] = v;
        // Keeps the key, from which lua_next continues.
        lua_pop(L, 1);
    }
    return true;
}

int l_SetTypes(lua_State* L)
{
    static const char szName[] = "Kesh::l_SetTerrainTypes";
    BaseGrid* g = nullptr;
    std::map<int32_t, int32_t> levels;
    // CheckXMGrid yields a true value on failure, so the table is read only once the grid is known
    // to be valid.
    if (lua_gettop(L) < 2 || CheckXMGrid(L, 1, g) || !ReadIntPairs(L, 2, levels))
        return Fail(L, szName, "", Neutral::Nil);
    if (g->m_nSize <= 0)
        return Fail(L, szName, "gTypes->m_nSize > 0", Neutral::Nil);
    if (levels.empty())
        return Fail(L, szName, "vLevelToType.size() > 0", Neutral::Nil);
    Terrain* t = GetCurrentTerrain();
    if (!t)
        return Fail(L, szName, szNoTerrain, Neutral::Nil);
    const int64_t w = t->GetTMapWidth(), h = t->GetTMapHeight(), n = g->m_nSize;
    for (int64_t i = 0; i < h; ++i)
        for (int64_t j = 0; j < w; ++j)
        {
            // Stretches the square grid over the map by taking the nearest lower grid cell. With a
            // map 4 wide and a grid of side 2, columns 0 to 3 read grid columns 0, 0, 1, 1. A
            // level with no entry in the table leaves its cell and xor entry alone.
            const auto it = levels.find(g->GetInt((i * n / h) * n + j * n / w));
            if (it == levels.end())
                continue;
            t->GetTypeXor()->Set(int32_t(j), int32_t(i), 0);
            t->GetTypeMap()[i * w + j] = uint8_t(it->second);
        }
    t->InvalidateAllType();
    return 0;
}

int l_RemapType(lua_State* L)
{
    static const char szName[] = "Kesh::l_RemapType";
    std::map<int32_t, int32_t> pairs;
    if (lua_gettop(L) != 1 || !ReadIntPairs(L, 1, pairs))
        return Fail(L, szName, "", Neutral::Nil);
    Terrain* t = GetCurrentTerrain();
    if (!t)
        return Fail(L, szName, szNoTerrain, Neutral::Nil);
    // Narrowing to bytes can bring keys together: 1 and 257 both become 1. The pairs are walked in
    // ascending order, so the value of 257 wins, and the list handed on holds one pair per byte.
    std::map<uint8_t, uint8_t> bytes;
    for (const auto& [k, v] : pairs)
        bytes[uint8_t(k)] = uint8_t(v);
    t->RemapType(std::vector<std::pair<uint8_t, uint8_t>>(bytes.begin(), bytes.end()));
    return 0;
}

// Changes how type indices are looked up and leaves the cells of the type map as they are, unlike
// l_RemapType. Indices or targets outside the list are ignored without a report.
int l_RemapTerrain(lua_State* L)
{
    int32_t a = 0, b = 0;
    if (lua_gettop(L) != 2 || !Int(L, 1, a) || !Int(L, 2, b))
        return Fail(L, "Kesh::l_RemapTerrain", "", Neutral::Nil);
    if (a >= 0)
        SetTerrainTypeRemap(a, b);
    return 0;
}

int l_ResetTerrains(lua_State*)
{
    ResetTerrainTypeRemap();
    return 0;
}

// Replaces single cells whose type differs from all eight neighbours by the type of the cell to
// their left. It works in place, so a replaced cell already counts with its new type when later
// cells are tested.
int l_FindAndFillTypeHoles(lua_State* L)
{
    Terrain* t = GetCurrentTerrain();
    if (!t)
        return Fail(L, "Kesh::l_FindAndFillTypeHoles",
                    "Kesh::g_pGameSession && Kesh::g_pGameSession->GetRealm() && "
                    "Kesh::g_pGameSession->GetRealm()->GetTerrain()",
                    Neutral::False);
    const int64_t w = t->GetTMapWidth(), h = t->GetTMapHeight();
    uint8_t* p = t->GetTypeMap();
    int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = -1, y1 = -1;
    // The outermost rows and columns are left out because their cells lack some neighbours, and
    // reading those would leave the array.
    for (int64_t i = 1; i + 1 < h; ++i)
        for (int64_t j = 1; j + 1 < w; ++j)
        {
            const uint8_t c = p[i * w + j];
            bool bIsland = c != p[i * w + j - 1] && c != p[i * w + j + 1];
            // Left and right are settled above; this adds the three cells of the row before and
            // the three of the row after, and stops at the first match.
            for (int64_t d = -1; bIsland && d <= 1; ++d)
                bIsland = c != p[(i - 1) * w + j + d] && c != p[(i + 1) * w + j + d];
            if (!bIsland)
                continue;
            p[i * w + j] = p[i * w + j - 1];
            x0 = std::min(x0, j), y0 = std::min(y0, i), x1 = std::max(x1, j), y1 = std::max(y1, i);
        }
    t->GetTypeXor()->Fill(0);
    // x1 stays -1 when nothing was filled. The + 1 takes the box to the far edge of the last cell:
    // a single hole at column 5, row 2 gives (500, 200) to (600, 300).
    if (x1 >= 0)
        t->AddTypeDirtyBox(Box(Point(int32_t(x0 * 100), int32_t(y0 * 100)), Point(int32_t((x1 + 1) * 100), int32_t((y1 + 1) * 100))));
    lua_pushboolean(L, 1);
    return 1;
}

template <bool kHeight>
int Restore(lua_State* L)
{
    const char* szName = kHeight ? "Kesh::lua_RestoreHeight" : "Kesh::lua_RestoreType";
    Terrain* t = GetCurrentTerrain();
    if (!t)
        return Fail(L, szName, szNoTerrain, Neutral::Nil);
    // A true second argument suppresses the dirty marking. It is read from the same place in the
    // whole-map form, which applies whenever the first argument is not a Box, so a script can pass
    // nil there.
    const bool bKeep = lua_toboolean(L, 2) != 0;
    if (const Box* b = ToBox(L, 1))
    {
        const Box box = *b;
        if (kHeight)
            t->UndoHeightChanges(box);
        else
            t->UndoTypeChanges(box);
        if (!bKeep)
            kHeight ? t->AddHeightDirtyBox(box) : t->AddTypeDirtyBox(box);
        return 0;
    }
    if (kHeight)
        t->RestoreHeight();
    else
        t->RestoreType();
    if (!bKeep)
        kHeight ? t->InvalidateAllHeight() : t->InvalidateAllType();
    return 0;
}

template <bool kHeight>
int ClearRestore(lua_State* L)
{
    Terrain* t = GetCurrentTerrain();
    if (!t)
        return Fail(L, kHeight ? "Kesh::lua_ClearHeightRestore" : "Kesh::lua_ClearTypeRestore", szNoTerrain,
                    Neutral::Nil);
    if (kHeight)
        t->ClearHeightRestore();
    else
        t->ClearTypeRestore();
    return 0;
}

// Passability is marked dirty together with the heights, over the same box or over the whole map.
// l_InvalidateType marks only the types.
int l_InvalidateHeight(lua_State* L)
{
    Terrain* t = GetCurrentTerrain();
    if (!t)
        return Fail(L, "Kesh::l_InvalidateHeight", szNoTerrain, Neutral::None);
    if (const Box* b = ToBox(L, 1))
    {
        t->AddHeightDirtyBox(*b);
        t->AddPassDirtyBox(*b);
    }
    else
    {
        t->InvalidateAllHeight();
        t->InvalidateAllPass();
    }
    return 0;
}

int l_InvalidateType(lua_State* L)
{
    Terrain* t = GetCurrentTerrain();
    if (!t)
        return Fail(L, "Kesh::l_InvalidateType", szNoTerrain, Neutral::None);
    if (const Box* b = ToBox(L, 1))
        t->AddTypeDirtyBox(*b);
    else
        t->InvalidateAllType();
    return 0;
}

// "pRealm != 0" / "pTerrain != 0" of the file functions; null with the report made.
Terrain* RealmTerrain(lua_State* L, const char* szName)
{
    const IRealmAccess& a = GetRealmAccess();
    // The realm is asked for only when there is a session, and a missing session is reported the
    // same way as a missing realm.
    Realm* r = a.HasSession() ? a.GetCurrentRealm() : nullptr;
    if (!r)
    {
        LuaReportError(L, szName, "pRealm != 0", 1);
        return nullptr;
    }
    IRealmTerrain* pTerrain = a.GetTerrain(r);
    Terrain* t = pTerrain ? pTerrain->AsTerrain() : nullptr;
    if (!t)
        LuaReportError(L, szName, "pTerrain != 0", 1);
    return t;
}

// A null error text means success and returns true. Otherwise the script gets false and the text
// as a second value, so a failed import is not raised as an argument error.
int ImportResult(lua_State* L, Tamb::ErrorText err)
{
    if (!err)
    {
        lua_pushboolean(L, 1);
        return 1;
    }
    lua_pushboolean(L, 0);
    lua_pushstring(L, err);
    return 2;
}

int l_ImportHeightMap(lua_State* L)
{
    static const char szName[] = "Kesh::l_ImportHeightMap";
    int32_t nMin = 0, nMax = 0, nScale = 0;
    // A string names a file and takes exactly a minimum and a maximum; otherwise the first
    // argument must be a grid.
    if (lua_type(L, 1) == LUA_TSTRING)
    {
        size_t n = 0;
        const char* sz = LuaToStringOrPStr(L, 1, n);
        if (lua_gettop(L) != 3 || !Int(L, 2, nMin) || !Int(L, 3, nMax))
            return Fail(L, szName, "", Neutral::Nil);
        const std::string sPath(sz, n);
        Terrain* t = RealmTerrain(L, szName);
        if (!t)
            return LuaPushNil(L);
        return ImportResult(L, t->ImportHeightMapFile(sPath.c_str(), nMin, nMax));
    }
    BaseGrid* g = nullptr;
    BaseGrid* pMask = nullptr;
    // Position of the minimum height. The mask is optional and comes second, so the arguments are
    // either grid, min, max, scale or grid, mask, min, max, scale, where the scale may be absent.
    int i = 2;
    if (CheckXMGrid(L, 1, g))
        return Fail(L, szName, "", Neutral::Nil);
    if (!IsNum(L, 2))
    {
        if (CheckXMGrid(L, 2, pMask))
            return Fail(L, szName, "", Neutral::Nil);
        i = 3;
    }
    if (!Int(L, i, nMin) || !Int(L, i + 1, nMax) || (!Absent(L, i + 2) && !Int(L, i + 2, nScale)))
        return Fail(L, szName, "", Neutral::Nil);
    // The mask data is read below with the element type of the grid and with the grid's element
    // count, so packing and size both have to match.
    if (pMask && pMask->m_packing != g->m_packing)
        return Fail(L, szName, "mask->m_packing == grid->m_packing", Neutral::Nil);
    if (pMask && pMask->m_nSize != g->m_nSize)
        return Fail(L, szName, "mask->m_nSize == grid->m_nSize", Neutral::Nil);
    if (nMin < 0)
        return Fail(L, szName, "minheight >= 0", Neutral::Nil);
    if (nMin > nMax)
        return Fail(L, szName, "minheight <= maxheight", Neutral::Nil);
    if (nMax > Terrain::MAX_HEIGHT_SCALED)
        return Fail(L, szName, "maxheight <= Kesh::Terrain::MAX_HEIGHT_SCALED", Neutral::Nil);
    // Int16 data needs a non-zero scale, and leaving the scale out counts as 0. Float32 data is
    // accepted without one, and a scale given with it is not used.
    if (!(g->m_packing == Tamb::Float32 || (g->m_packing == Tamb::Int16 && nScale)))
        return Fail(L, szName, "grid->m_packing == Tamb::Float32 || grid->m_packing == Tamb::Int16 && nScale",
                    Neutral::Nil);
    Terrain* t = RealmTerrain(L, szName);
    if (!t)
        return LuaPushNil(L);
    const int64_t nCount = g->GetCount();
    if (g->m_packing == Tamb::Float32)
        return ImportResult(L, t->ImportHeightMapFloat(static_cast<const float*>(g->m_pData), nCount, nMin, nMax,
                                                       pMask ? static_cast<const float*>(pMask->m_pData) : nullptr));
    return ImportResult(L, t->ImportHeightMapInt16(static_cast<const int16_t*>(g->m_pData), nCount, nMin, nMax,
                                                   pMask ? static_cast<const int16_t*>(pMask->m_pData) : nullptr,
                                                   nScale));
}

} // namespace

// The dither generator of type imports and placements.
uint32_t NextDither(uint32_t& s)
{
    // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. Swapping the halves
    // then moves the high bits of the product into the low half. The result is also the next
    // state, so the same seed repeats the same sequence.
    s = s * 2147001325u + 715136305u;
    s = ((s << 16) | (s >> 16)) ^ 0x31415926u;
    return s;
}

namespace {

int l_ImportTypeDithered(lua_State* L)
{
    static const char szName[] = "Kesh::l_ImportTerrainTypeDithered";
    if (lua_gettop(L) != 1 || lua_type(L, 1) != LUA_TTABLE)
        return Fail(L, szName, "", Neutral::False);
    const LuaTableReader params(L, 1);
    BaseGrid* g = nullptr;
    int32_t nType1 = -1, nType2 = -1, nGammaMul = 1, nGammaDiv = 1, nSeed = 0;
    bool bDont = false, bReal = false;
    if (!params.Get("grid", g))
        return Fail(L, szName, "params.Get(\"grid\", pGrid)", Neutral::False);
    if (g->m_packing != Tamb::Float32)
        return Fail(L, szName, "pGrid->m_packing == Tamb::Float32", Neutral::False);
    params.Get("type1", nType1);
    params.Get("type2", nType2);
    // One type may be left out; cells that draw it go back to their restored state instead of
    // being painted. With both left out there would be nothing to paint.
    if (nType1 < 0 && nType2 < 0)
        return Fail(L, szName, "nType1 >= 0 || nType2 >= 0", Neutral::False);
    params.Get("gamma_mul", nGammaMul);
    if (nGammaMul == 0)
        return Fail(L, szName, "nGammaMul != 0", Neutral::False);
    params.Get("gamma_div", nGammaDiv);
    if (nGammaDiv <= 0)
        return Fail(L, szName, "nGammaDiv > 0", Neutral::False);
    params.Get("seed", nSeed);
    params.Get("dont_invalidate", bDont);
    params.Get("apply_to_real", bReal);
    const GridRange range = g->MinMax();
    const float fMin = range.m_fMin, fMax = range.m_fMax;
    // A flat grid would make the division by fMax - fMin below a division by zero. The negated
    // test also turns away NaN limits.
    if (!(fMin < fMax))
        return Fail(L, szName, "fMin < fMax", Neutral::False);
    Terrain* t = GetCurrentTerrain();
    if (!t)
        return Fail(L, szName, szNoTerrain, Neutral::False);
    const float fGamma = float(nGammaMul) / float(nGammaDiv);
    const int32_t w = t->GetTMapWidth(), h = t->GetTMapHeight();
    const float fSide = float(g->m_nSize - 1);
    uint32_t s = uint32_t(nSeed);
    uint8_t* p = t->GetTypeMap();
    for (int32_t i = 0; i < h; ++i)
        for (int32_t j = 0; j < w; ++j)
        {
            // Maps the first and last cell onto the first and last grid point. With 5 cells and a
            // grid of side 9, cell 2 reads position 2 / 4 * 8 = 4. A map one cell wide would
            // divide by zero, so it reads position 0.
            const float fx = w > 1 ? float(j) / float(w - 1) * fSide : 0.0f;
            const float fy = h > 1 ? float(i) / float(h - 1) * fSide : 0.0f;
            float fw = (g->GetBilinear(fx, fy, 0.0f) - fMin) / (fMax - fMin);
            // A gamma above 1 makes the first type rarer: with gamma 2 a weight of 0.5 drops to
            // 0.25.
            if (fGamma != 1.0f)
                fw = std::pow(fw, fGamma);
            const float fP = fw * 100.0f;
            const uint32_t uP = uint32_t(SaturateToInt(fP < 0 ? fP - 0.5f : fP + 0.5f));
            // The rounded percentage is compared with a draw from 0 to 99. At 30 the draws 0 to 29
            // give the first type, at 0 none do and at 100 all do. One number is drawn for every
            // cell whatever the outcome, so the sequence depends on the seed and the cell order
            // but not on the grid's values.
            const int32_t nType = uP > NextDither(s) % 100u ? nType1 : nType2;
            uint8_t& cell = p[int64_t(i) * w + j];
            if (nType == -1)
                Terrain::RestoreTypeCell(cell, t->GetTypeXor(), j, i);
            else if (bReal)
                t->GetTypeXor()->Set(j, i, 0), cell = uint8_t(nType);
            else
                Terrain::SetTypeCellTracked(cell, t->GetTypeXor(), j, i, uint8_t(nType));
        }
    if (!bDont)
        t->InvalidateAllType();
    lua_pushboolean(L, 1);
    return 1;
}

int l_Save(lua_State* L)
{
    static const char szName[] = "Kesh::l_Save";
    size_t n = 0;
    // The string is fetched only when there is exactly one argument, so a wrong count and a wrong
    // type end in the same failure.
    const char* sz = lua_gettop(L) == 1 ? LuaToStringOrPStr(L, 1, n) : nullptr;
    if (!sz)
        return Fail(L, szName, "", Neutral::Nil);
    const std::string sPath(sz, n);
    Terrain* t = RealmTerrain(L, szName);
    if (!t)
        return LuaPushNil(L);
    t->SaveGrids(sPath.c_str());
    return 0;
}

} // namespace

// The functions that RegisterTerrainLua puts into the script table "terrain". The null pair ends
// the list, so new entries go above it.
const luaL_Reg g_aEditFuncs[] = {
    {"SetHeight", l_SetHeight},
    {"SetHeightCircle", l_SetHeightCircle},
    {"ChangeHeightCircle", l_ChangeHeightCircle},
    {"SmoothHeightCircle", l_SmoothHeightCircle},
    {"ChangeHeight", l_ChangeHeight},
    {"ScaleHeight", l_ScaleHeight},
    {"SetHeightAndTypeInLine", l_SetHeightAndTypeInLine},
    {"SetTypeCircle", l_SetTypeCircle},
    {"SetTerrainType", l_SetTerrainType},
    {"SetTypes", l_SetTypes},
    {"RemapType", l_RemapType},
    {"RemapTerrain", l_RemapTerrain},
    {"ResetTerrains", l_ResetTerrains},
    {"FindAndFillTypeHoles", l_FindAndFillTypeHoles},
    {"RestoreHeight", Restore<true>},
    {"RestoreType", Restore<false>},
    {"ClearHeightRestore", ClearRestore<true>},
    {"ClearTypeRestore", ClearRestore<false>},
    {"InvalidateHeight", l_InvalidateHeight},
    {"InvalidateType", l_InvalidateType},
    {"ImportHeightMap", l_ImportHeightMap},
    {"ImportTypeDithered", l_ImportTypeDithered},
    {"Save", l_Save},
    {nullptr, nullptr},
};

} // namespace Kesh::TerrainLua
