// Grid queries for scripts: value-range boxes, the centre of mass, emptiness and equality, value
// and range searches, bounds tests, climbs to local extremes, the set cells of bit grids, segment
// hits, bilinear samples and value remaps; and the circle stamps and checks in world units.
#include <algorithm>
#include <climits>
#include <cmath>
#include <map>

#include "Tamb/math/mathPoint.h"
#include "lua/lua.h"
#include "raster/luaXMGridInternal.h"
#include "raster/rgGridInternal.h"
#include "raster/rgQueries.h"
#include "script/luaArgs.h"
#include "script/luaRegister.h"
#include "script/luaTables.h"

namespace Kesh {

namespace {

// Script bindings that read a grid and a few numbers from the Lua stack, refuse bad arguments with
// a report, and push the answer as integers, points, booleans or a table. The argument readers
// used here answer true on failure, LuaGetIntMap excepted, so the checks chain with || and stop at
// the first bad argument. Some searches run here cell by cell, such as the segment walk and the
// set-bit scan, while others go to grid methods or free functions. Remap and the circle stamps
// work on the grid in place, and the table at the end ties script names to functions.
constexpr char szBBox[] = "Kesh::lua_GridBBox";
constexpr char szCenterOfMass[] = "Kesh::lua_GridCenterOfMass";
constexpr char szIsEmpty[] = "Kesh::lua_GridIsEmpty";
constexpr char szEquals[] = "Kesh::lua_GridEquals";
constexpr char szFindValue[] = "Kesh::lua_GridFindValue";
constexpr char szFind[] = "Kesh::lua_GridFind";
constexpr char szInBounds[] = "Kesh::lua_IsPointInBounds";
constexpr char szLocalMax[] = "Kesh::lua_FindLocalMax";
constexpr char szLocalMin[] = "Kesh::lua_FindLocalMin";
constexpr char szPositiveCells[] = "Kesh::lua_GetPositiveCells";
constexpr char szIntersect[] = "Kesh::lua_IntersectPtSegment";
constexpr char szBilinear[] = "Kesh::lua_GridGetBilinearValue";
constexpr char szRemap[] = "Kesh::l_GridRemap";
constexpr char szCircle[] = "Kesh::lua_GridCircleOp";
constexpr char szQueryMaskSide[] = "!mask || mask->m_nSize == g->m_nSize";

// Rounded half away from zero, saturating (NaN 0).
int32_t QueryRound(float f)
{
    // The sum is made in double because in float 0.49999997 + 0.5 would already round up to 1.
    // With it 2.5 gives 3 and -2.5 gives -3. NaN fails the comparison and stays NaN into
    // SaturateToInt.
    const double v = double(f);
    return SaturateToInt(v >= 0 ? v + 0.5 : v - 0.5);
}

int PushQueryPoint(lua_State* L, int64_t x, int64_t y, int32_t z = Tamb::nInvalidZ)
{
    // The coordinates are narrowed to 32 bits without a check, so callers must pass values that
    // fit, as cell coordinates do.
    return LuaPushPoint(L, Tamb::Point(int32_t(x), int32_t(y), z));
}

// ---- bbox, CenterOfMass, empty, equals --------------------------------------------------------

int lua_GridBBox(lua_State* L)
{
    BaseGrid* g = nullptr;
    int32_t lo = 0, hi = 0, nScale = nGridScale;
    if (lua_gettop(L) < 3 || CheckXMGrid(L, 1, g) || LuaGetInt(L, 2, lo) || LuaGetInt(L, 3, hi) ||
        (lua_gettop(L) >= 4 && LuaGetInt(L, 4, nScale)))
        return GridFailNil(L, szBBox, "");
    if (nScale <= 0)
        return GridFailNil(L, szBBox, "nScale > 0");
    // Equal bounds are refused as well as reversed ones, so a caller can't pass the same number
    // twice to ask for a single value.
    if (lo >= hi)
        return GridFailNil(L, szBBox, "nMin < nMax");
    int32_t aBox[4];
    // No match gives no values; one match its cell as both corners.
    if (!GridValueRangeBox(g, lo, hi, nScale, aBox))
        return 0;
    for (int32_t v : aBox)
        lua_pushinteger(L, v);
    return 4;
}

int lua_GridCenterOfMass(lua_State* L)
{
    BaseGrid* g = nullptr;
    if (lua_gettop(L) != 1 || CheckXMGrid(L, 1, g))
    {
        // A failed call still answers a point, (0, 0), so a script can read coordinates from the
        // result without testing for nil. The report is what marks the failure.
        GridReport(L, szCenterOfMass, "");
        return PushQueryPoint(L, 0, 0);
    }
    return LuaPushPoint(L, GridCenterOfMass(g));
}

int lua_GridIsEmpty(lua_State* L)
{
    BaseGrid* g = nullptr;
    if (lua_gettop(L) != 1 || CheckXMGrid(L, 1, g))
        return GridFailFalse(L, szIsEmpty, "");
    lua_pushboolean(L, g->IsEmpty());
    return 1;
}

int lua_GridEquals(lua_State* L)
{
    BaseGrid *g = nullptr, *pOther = nullptr;
    if (lua_gettop(L) < 2 || CheckXMGrid(L, 1, g))
        return GridFailFalse(L, szEquals, "");
    // A grid value holding a grid compares cells; an empty one is no operand at all.
    if (LuaTestUserDataByName(L, 2, "Kesh.XMGrid") && !CheckXMGrid(L, 2, pOther))
    {
        lua_pushboolean(L, g->Equals(pOther));
        return 1;
    }
    // An operand that is neither a filled grid nor a number is simply unequal: false without a
    // report. The empty grid value passed over above ends here too.
    if (!GridIsNumber(L, 2))
    {
        lua_pushboolean(L, 0);
        return 1;
    }
    int32_t v = 0, nScale = nGridScale;
    if (LuaGetInt(L, 2, v) || (lua_gettop(L) >= 3 && LuaGetInt(L, 3, nScale)))
        return GridFailFalse(L, szEquals, "");
    if (nScale <= 0)
        return GridFailFalse(L, szEquals, "nScale > 0");
    lua_pushboolean(L, g->IsUniform(v, nScale));
    return 1;
}

// ---- find_value, find, IsPointInBounds --------------------------------------------------------

int PushFoundCell(lua_State* L, const BaseGrid* g, int32_t i)
{
    // The index is row by row, so on a grid of side 10 index 23 gives x = 3 and y = 2. A negative
    // index means nothing was found and yields no values. The test must stay ahead of the
    // divisions, and a grid of side 0 must arrive here with a negative index.
    if (i < 0)
        return 0;
    lua_pushinteger(L, i % g->m_nSize);
    lua_pushinteger(L, i / g->m_nSize);
    return 2;
}

int lua_GridFindValue(lua_State* L)
{
    BaseGrid* g = nullptr;
    int32_t v = 0, nScale = nGridScale;
    if (lua_gettop(L) < 2 || CheckXMGrid(L, 1, g) || LuaGetInt(L, 2, v) ||
        (lua_gettop(L) >= 3 && LuaGetInt(L, 3, nScale)))
        return GridFailNil(L, szFindValue, "");
    if (nScale <= 0)
        return GridFailNil(L, szFindValue, "nScale > 0");
    return PushFoundCell(L, g, g->FindValue(v, nScale));
}

int lua_GridFind(lua_State* L)
{
    BaseGrid* g = nullptr;
    int32_t lo = 0, hi = 0, nScale = nGridScale;
    if (lua_gettop(L) < 3 || CheckXMGrid(L, 1, g) || LuaGetInt(L, 2, lo) || LuaGetInt(L, 3, hi) ||
        (lua_gettop(L) >= 4 && LuaGetInt(L, 4, nScale)))
        return GridFailNil(L, szFind, "");
    if (nScale <= 0)
        return GridFailNil(L, szFind, "nScale > 0");
    if (lo >= hi)
        return GridFailNil(L, szFind, "nMin < nMax");
    return PushFoundCell(L, g, g->FindInRange(lo, hi, nScale));
}

int lua_IsPointInBounds(lua_State* L)
{
    BaseGrid* g = nullptr;
    int32_t x = 0, y = 0;
    const int nArgs = lua_gettop(L);
    bool bOk;
    // The type of argument 2 picks the form: a number means x and y with exactly three arguments,
    // anything else must be a point with exactly two. Here x and y are filled even when a check
    // has failed, and bOk keeps them from being used.
    if (GridIsNumber(L, 2))
    {
        bOk = nArgs == 3 && !CheckXMGrid(L, 1, g) && GridIsNumber(L, 3);
        x = GridInlineInt(L, 2);
        y = GridInlineInt(L, 3);
    }
    else
        bOk = nArgs == 2 && !CheckXMGrid(L, 1, g) && !GridReadPoint(L, 2, x, y);
    if (!bOk)
        return GridFailFalse(L, szInBounds, "");
    // The upper edge is exclusive: on a side of 10, coordinate 9 is inside and 10 is not.
    lua_pushboolean(L, x >= 0 && y >= 0 && x < g->m_nSize && y < g->m_nSize);
    return 1;
}

// ---- FindLocalMax, FindLocalMin ---------------------------------------------------------------

int ClimbToExtremum(lua_State* L, const char* szName, bool bMax)
{
    // Shared body of the two local extreme functions, with bMax choosing the direction. Three
    // arguments are grid, x, y; four put a mask grid before the coordinates, and that mask must
    // then be a real grid. Any other count fails.
    BaseGrid *g = nullptr, *pMask = nullptr;
    int32_t x = 0, y = 0;
    const int nArgs = lua_gettop(L);
    bool bOk = !CheckXMGrid(L, 1, g);
    if (nArgs == 3)
    {
        bOk = bOk && GridIsNumber(L, 2) && GridIsNumber(L, 3);
        x = GridInlineInt(L, 2);
        y = GridInlineInt(L, 3);
    }
    else if (nArgs == 4)
    {
        bOk = bOk && !CheckXMGrid(L, 2, pMask) && GridIsNumber(L, 3) && !LuaGetInt(L, 4, y);
        x = GridInlineInt(L, 3);
    }
    else
        bOk = false;
    if (!bOk)
        return GridFailFalse(L, szName, "");
    // The start cell is checked before the climb, and a mask must have the grid's side so that one
    // cell position means the same place in both.
    if (x < 0 || y < 0 || x >= g->m_nSize || y >= g->m_nSize)
        return GridFailFalse(L, szName, szGridCellInside);
    if (pMask && pMask->m_nSize != g->m_nSize)
        return GridFailFalse(L, szName, szQueryMaskSide);
    return LuaPushPoint(L, GridClimbToExtremum(g, pMask, x, y, bMax));
}

int lua_FindLocalMax(lua_State* L) { return ClimbToExtremum(L, szLocalMax, true); }
int lua_FindLocalMin(lua_State* L) { return ClimbToExtremum(L, szLocalMin, false); }

// ---- GetPositiveCells -------------------------------------------------------------------------

// Sparse bit grids fill the presized part without rehashing; very large grids start smaller.
constexpr int64_t kMaxPositivePresize = int64_t(1) << 20;

int lua_GetPositiveCells(lua_State* L)
{
    BaseGrid* g = nullptr;
    Tamb::Box* pBox = nullptr;
    if (lua_gettop(L) < 1 || CheckXMGrid(L, 1, g) || (lua_gettop(L) >= 2 && LuaGetBoxAddress(L, 2, pBox)))
        return GridFailFalse(L, szPositiveCells, "");
    if (g->m_packing != Tamb::UInt1)
        return GridFailFalse(L, szPositiveCells, "g->m_packing == Tamb::UInt1");
    const int32_t n = g->m_nSize;
    Tamb::Box area(Tamb::Point(0, 0), Tamb::Point(n, n));
    if (pBox)
    {
        // The requested box is cut to the grid and then written back through pBox, so the script's
        // own box changes to the clipped area, with both z values set to invalid.
        pBox->Intersection(area, area);
        area.min.z = area.max.z = Tamb::nInvalidZ;
        *pBox = area;
    }
    // Room is made for a tenth of the cells: a side of 1000 reserves 100000 entries, while a side
    // of 4000 would ask for 1600000 and is held to 1048576. The product is taken in 64 bits so
    // that large sides don't overflow.
    lua_createtable(L, int(std::min<int64_t>(int64_t(n) * n / 10, kMaxPositivePresize)), 0);
    // The box starts inside out so that the first set cell replaces all four limits. If no cell is
    // set, it is returned in that state, and the empty table tells the caller so.
    Tamb::Box found(Tamb::Point(INT32_MAX, INT32_MAX), Tamb::Point(INT32_MIN, INT32_MIN));
    const auto* bits = static_cast<const uint8_t*>(g->m_pData);
    lua_Integer k = 0;
    // The limits are clamped to the grid once more, which keeps the bit indices below inside the
    // buffer whatever the intersection left in the area.
    const int32_t xEnd = std::min(area.max.x, n), yEnd = std::min(area.max.y, n);
    const int32_t xBegin = std::max(area.min.x, 0), yBegin = std::max(area.min.y, 0);
    for (int32_t y = yBegin; y < yEnd; ++y)
    {
        // Rows follow each other without padding bits, so a row needn't start on a byte. On a side
        // of 20, row 1 starts at bit 20 and its first whole byte starts at x = 4.
        const int64_t o = int64_t(y) * n;
        for (int32_t x = xBegin; x < xEnd; ++x)
        {
            const int64_t i = o + x;
            // Whole empty bytes are passed over at once.
            if ((i & 7) == 0 && x + 8 <= xEnd && bits[i >> 3] == 0)
            {
                // Seven here plus the loop's own increment makes eight cells. The x + 8 <= xEnd
                // test has made sure that the byte holds no cell of the next row or beyond the
                // box.
                x += 7;
                continue;
            }
            if (!GetPackedBit(bits, i))
                continue;
            PushQueryPoint(L, x, y);
            // The point is on top of the stack and the table just below it. The store pops the
            // point, which leaves the table on top for the next one. Entries count from 1, in
            // order of y and then x.
            lua_rawseti(L, -2, ++k);
            found.min.x = std::min(found.min.x, x);
            found.min.y = std::min(found.min.y, y);
            // The maximum is exclusive, so a single set cell at (3, 4) gives the box (3, 4) to (4,
            // 5).
            found.max.x = std::max(found.max.x, x + 1);
            found.max.y = std::max(found.max.y, y + 1);
        }
    }
    LuaPushBox(L, found);
    return 2;
}

// ---- IntersectPtSegment -------------------------------------------------------------------------

// The first cell after the start along the walk whose value is above the threshold. Stretches of
// the walk outside the grid are crossed at once: along the longer axis the walk is monotonic,
// so the shorter coordinate after t steps follows from the error term alone.
bool IntersectSegment(const BaseGrid* g, Tamb::Point from, Tamb::Point to, float fThreshold, Tamb::Point& hit)
{
    const int64_t n = g->m_nSize;
    // A segment with both ends beyond the same side can't touch the grid, so it needs no walk.
    if ((from.x < 0 && to.x < 0) || (from.x >= n && to.x >= n) || (from.y < 0 && to.y < 0) ||
        (from.y >= n && to.y >= n))
        return false;
    // A segment of no length has no cell after its start. Without this exit the first step would
    // pass lEnd, and the walk would run on to the edge of the grid.
    if (from.x == to.x && from.y == to.y)
        return false;
    // The differences are taken in 64 bits because two int32_t coordinates can lie further apart
    // than an int32_t can hold.
    const int64_t dx = int64_t(to.x) - from.x, dy = int64_t(to.y) - from.y;
    const int64_t sx = dx > 0 ? 1 : -1, sy = dy > 0 ? 1 : -1;
    const int64_t ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
    // A tie counts as walking along y. From here on the walk is written in terms of the long and
    // short axis and turned back into x and y only for the cell test.
    const bool bAlongX = ax > ay;
    // Long axis: position l, its step sl, end lEnd, length la; short axis s, ss, its length sa.
    const int64_t l0 = bAlongX ? from.x : from.y, s0 = bAlongX ? from.y : from.x;
    const int64_t sl = bAlongX ? sx : sy, ss = bAlongX ? sy : sx;
    const int64_t lEnd = bAlongX ? to.x : to.y;
    const int64_t la = bAlongX ? ax : ay, sa = bAlongX ? ay : ax;
    // After T steps the short axis has stepped k(T) times, the error term is T x sa - k x la.
    auto shortSteps = [&](int64_t T) -> int64_t {
        // This is the closed form of the error loop below: T * sa / la rounded up, minus one. With
        // la = 10 and sa = 4, three steps give 12 / 10, rounded up to 2, so k = 1; five steps give
        // exactly 2, so k is still 1. It must agree with the strict e > la test, or a jump would
        // land on another line than single steps do. The product can exceed int64_t, hence the 128
        // bits.
        if (T == 0 || sa == 0)
            return 0;
        const unsigned __int128 w = (unsigned __int128)uint64_t(T) * uint64_t(sa);
        return int64_t((w + uint64_t(la) - 1) / uint64_t(la)) - 1;
    };
    int64_t l = l0, s = s0, e = 0, nDone = 0;
    bool bDone = false;
    for (;;)
    {
        // Far before the grid along the long axis: on to the step before it enters.
        const int64_t nOutside = sl > 0 ? -1 - l : l - n;
        // The jump ends one cell outside the grid and leaves at least one step before lEnd, so
        // entering the grid and reaching the end are always handled by the plain step. From (-50,
        // 0) to (50, 20) it makes 49 steps: l = -1, k = 9 and e = 980 - 900 = 80. The next step
        // tests cell (0, 9). Only the long axis is jumped; while just the short coordinate is
        // outside, the walk goes cell by cell.
        if (nOutside > 1 && nDone + nOutside <= la - 1)
        {
            nDone += nOutside;
            const int64_t k = shortSteps(nDone);
            l = l0 + sl * nDone;
            s = s0 + ss * k;
            e = int64_t((unsigned __int128)uint64_t(nDone) * uint64_t(sa) - (unsigned __int128)uint64_t(k) * uint64_t(la));
            continue;
        }
        // Past the grid along the long axis: nothing further lies inside.
        if ((sl > 0 && l >= n) || (sl < 0 && l < 0))
            return false;
        e += sa;
        // The comparison is strict, so a slanted walk keeps e between 1 and la after each step,
        // and the short axis moves at most once per long step.
        if (e > la)
        {
            s += ss;
            e -= la;
        }
        l += sl;
        ++nDone;
        const bool bReached = l == lEnd;
        // The stop comes one turn late on purpose: the turn that reaches lEnd sets bDone and still
        // tests its cell, and the following turn ends the walk.
        if (bDone)
            return false;
        bDone = bReached;
        const int64_t x = bAlongX ? l : s, y = bAlongX ? s : l;
        // The bounds come first in the condition because the walk may be outside the grid here,
        // and the cell must not be read then. A value equal to the threshold is no hit.
        if (x >= 0 && y >= 0 && x < n && y < n && g->GetFloat(y * n + x) > fThreshold)
        {
            // The hit takes its z from the start of the segment, since the grid walk has none of
            // its own.
            hit = Tamb::Point(int32_t(x), int32_t(y), from.z);
            return true;
        }
    }
}

int lua_IntersectPtSegment(lua_State* L)
{
    BaseGrid* g = nullptr;
    Tamb::Point from, to;
    int32_t nThreshold = 0;
    float fScale = 100.0f;
    const int nArgs = lua_gettop(L);
    if (nArgs < 3 || CheckXMGrid(L, 1, g) || LuaGetPoint(L, 2, from) || LuaGetPoint(L, 3, to) ||
        (nArgs >= 4 && !GridIsNumber(L, 4)) || (nArgs >= 5 && LuaGetFloat(L, 5, fScale)))
        return GridFailFalse(L, szIntersect, "");
    if (nArgs >= 4)
        nThreshold = GridInlineInt(L, 4);
    Tamb::Point hit;
    // The threshold is a scaled integer: 250 with a scale of 100 compares cells with 2.5. Left
    // out, it is 0, so the first cell above zero is hit. A miss answers false like a bad call, but
    // without a report.
    if (!IntersectSegment(g, from, to, float(nThreshold) / fScale, hit))
    {
        lua_pushboolean(L, 0);
        return 1;
    }
    return LuaPushPoint(L, hit);
}

// ---- GetBilinear, remap ------------------------------------------------------------------------

int lua_GridGetBilinearValue(lua_State* L)
{
    BaseGrid* g = nullptr;
    int32_t x = 0, y = 0, nCell = 0, nDefault = 0, nScale = nGridScale;
    const int nArgs = lua_gettop(L);
    bool bOk;
    // The form with x and y needs the cell size as argument 4, the point form as argument 3, and
    // the optional default and scale follow it. An optional argument that is present but
    // unreadable fails the call rather than falling back.
    if (GridIsNumber(L, 2))
        bOk = nArgs >= 4 && !CheckXMGrid(L, 1, g) && !LuaGetInt(L, 2, x) && !LuaGetInt(L, 3, y) &&
              !LuaGetInt(L, 4, nCell) && (nArgs < 5 || !LuaGetInt(L, 5, nDefault)) &&
              (nArgs < 6 || !LuaGetInt(L, 6, nScale));
    else
    {
        bOk = nArgs >= 3 && !CheckXMGrid(L, 1, g) && !GridReadPoint(L, 2, x, y) && GridIsNumber(L, 3) &&
              (nArgs < 4 || !LuaGetInt(L, 4, nDefault)) && (nArgs < 5 || !LuaGetInt(L, 5, nScale));
        nCell = GridInlineInt(L, 3);
    }
    if (!bOk)
        return GridFailInt(L, szBilinear, "", 0);
    if (nScale <= 0)
        return GridFailInt(L, szBilinear, "scale > 0", 0);
    if (nCell <= 0)
        return GridFailInt(L, szBilinear, "cell > 0", 0);
    if (g->m_packing == Tamb::Float32)
    {
        // Positions are divided by the cell size to become grid coordinates: x = 250 with a cell
        // of 100 samples at 2.5. The default is scaled down to match the cells and the result
        // scaled back up, so a default of 300 at scale 100 enters as 3.0.
        const float c = 1.0f / float(nCell);
        const float v = g->GetBilinear(float(x) * c, float(y) * c, float(nDefault) / float(nScale));
        lua_pushinteger(L, QueryRound(v * float(nScale)));
    }
    else
        lua_pushinteger(L, g->GetBilinearScaled(x, y, nCell, nDefault));
    return 1;
}

int l_GridRemap(lua_State* L)
{
    BaseGrid* g = nullptr;
    std::map<int64_t, int64_t> m;
    // LuaGetIntMap answers true on success, the opposite of the other readers in this condition,
    // hence the negation.
    if (lua_gettop(L) < 2 || CheckXMGrid(L, 1, g) || !lua_istable(L, 2) || !LuaGetIntMap(L, 2, m))
        return GridFailNil(L, szRemap, "");
    // Without a number as argument 3 there is no default, and cells whose value isn't in the map
    // keep it.
    const bool bDefault = GridIsNumber(L, 3);
    const int32_t nDefault = bDefault ? GridInlineInt(L, 3) : 0;
    const int64_t nCells = g->GetCount();
    // Narrow cells map through a table of every value they can hold.
    if (g->m_packing == Tamb::Int8 || g->m_packing == Tamb::UInt1)
    {
        int32_t aMap[256];
        bool aHas[256];
        for (int v = -128; v < 128; ++v)
        {
            const auto it = m.find(v);
            // The tables are indexed by value + 128, so -128 is entry 0 and 127 is entry 255; bit
            // cells use entries 128 and 129. This costs 256 map lookups in total instead of one
            // per cell. An entry whose aHas is false must not be written, as its 0 in aMap isn't a
            // mapping.
            aHas[v + 128] = it != m.end() || bDefault;
            aMap[v + 128] = it != m.end() ? int32_t(it->second) : nDefault;
        }
        for (int64_t i = 0; i < nCells; ++i)
        {
            const int32_t k = g->GetInt(i) + 128;
            if (aHas[k])
                g->SetInt(i, aMap[k]);
        }
        return 0;
    }
    // Each cell is read and replaced once, so mappings don't chain: with 1 to 2 and 2 to 3, a cell
    // of 1 ends as 2.
    for (int64_t i = 0; i < nCells; ++i)
    {
        const auto it = m.find(g->GetInt(i));
        if (it != m.end())
            g->SetInt(i, int32_t(it->second));
        else if (bDefault)
            g->SetInt(i, nDefault);
    }
    return 0;
}

// ---- circles -----------------------------------------------------------------------------------

enum class CircleMethod
{
    Set,
    Add,
    Mul,
    Max,
    Clamp,
    Check,
};

// One argument reader serves all six circle methods, and Op is fixed at compile time for each
// registered name. The centre is given either as two numbers or as a point, which shifts the later
// arguments by one.
template <CircleMethod Op>
int lua_GridCircle(lua_State* L)
{
    BaseGrid* g = nullptr;
    // Here lo and hi serve twice: they are read as optional limits and are also the two results.
    // The stamps hand them back as they were read, or as the full int32_t range when left out; the
    // check replaces them with what it found.
    int32_t v = 0, cx = 0, cy = 0, nStep = 0, r0 = 0, r1 = 0, lo = INT32_MIN, hi = INT32_MAX, s = nGridScale;
    int32_t z = Tamb::nInvalidZ;
    const int nArgs = lua_gettop(L);
    // True when the argument is absent, which keeps the default, or when it reads well. It is
    // false only for one that is present and unreadable.
    auto opt = [&](int i, int32_t& out) { return nArgs < i || !LuaGetInt(L, i, out); };
    // Five arguments are the minimum for both forms. That covers the step in the number form and
    // the inner radius in the point form, where the radius is therefore required. The value v must
    // be given for the check too, although it isn't used there.
    bool bOk = nArgs >= 5 && !CheckXMGrid(L, 1, g) && !LuaGetInt(L, 2, v);
    if (bOk && GridIsNumber(L, 3))
        // Ending at the step leaves the inner radius 0.
        bOk = !LuaGetInt(L, 3, cx) && !LuaGetInt(L, 4, cy) && !LuaGetInt(L, 5, nStep) && opt(6, r0) && opt(7, r1) &&
              opt(8, lo) && opt(9, hi) && opt(10, s);
    else if (bOk)
    {
        const auto* pt = static_cast<const Tamb::Point*>(LuaTestUserData(L, 3, g_nPointMetaRef));
        bOk = pt && GridIsNumber(L, 4) && !LuaGetInt(L, 4, nStep) && !LuaGetInt(L, 5, r0) && opt(6, r1) &&
              opt(7, lo) && opt(8, hi) && opt(9, s);
        // The null test is needed because this block also runs when argument 3 was not a point. A
        // point brings its z along, while the number form leaves it invalid.
        if (pt)
        {
            cx = pt->x;
            cy = pt->y;
            z = pt->z;
        }
    }
    if (!bOk)
        return GridFailNil(L, szCircle, "");
    if (nStep <= 0)
        return GridFailNil(L, szCircle, "step > 0");
    if (s <= 0)
        return GridFailNil(L, szCircle, "scale > 0");
    const Tamb::Point c(cx, cy, z);
    const float fInv = 1.0f / float(s);
    // The limits are passed both divided by the scale and as plain integers: lo = -200 at scale
    // 100 becomes -2.0 beside -200. Of the stamps, only Add and Mul receive them.
    GridCircleParams bounds{float(lo) * fInv, float(hi) * fInv, lo, hi};
    switch (Op)
    {
    case CircleMethod::Set: GridSetCircle(g, v, s, c, r0, nStep, r1); break;
    case CircleMethod::Add: GridAddCircle(g, &bounds, v, s, c, r0, nStep, r1); break;
    case CircleMethod::Mul: GridMulCircle(g, &bounds, v, s, c, r0, nStep, r1); break;
    case CircleMethod::Max: GridMaxCircle(g, v, s, c, r0, nStep, r1); break;
    case CircleMethod::Clamp: GridClampCircle(g, v, s, c, r0, nStep, r1); break;
    case CircleMethod::Check:
    {
        // The range starts inside out, with the minimum at the top and the maximum at the bottom,
        // so that any cell value can narrow it.
        GridCircleParams r{3.4028235e38f, -3.4028235e38f, INT32_MAX, INT32_MIN};
        GridCheckCircle(g, &r, c, r0, nStep, r1);
        if (g->m_packing == Tamb::Float32)
        {
            // No cell inside keeps the largest floats, which saturate as the integers answer.
            lo = SaturateToInt(float(s) * r.m_fMin);
            hi = SaturateToInt(float(s) * r.m_fMax);
        }
        else
        {
            // Integer grids answer their cell values directly, without the scale that float grids
            // are multiplied by.
            lo = r.m_nMin;
            hi = r.m_nMax;
        }
        break;
    }
    }
    lua_pushinteger(L, lo);
    lua_pushinteger(L, hi);
    return 2;
}

} // namespace

// The extern matters: a const object at namespace scope is otherwise private to its source file,
// and the table has to be reachable by name from outside. The null pair marks its end, so new
// methods go before it.
extern const luaL_Reg g_aXMGridQueryMethods[] = {
    {"bbox", lua_GridBBox},
    {"CenterOfMass", lua_GridCenterOfMass},
    {"empty", lua_GridIsEmpty},
    {"equals", lua_GridEquals},
    {"find_value", lua_GridFindValue},
    {"find", lua_GridFind},
    {"IsPointInBounds", lua_IsPointInBounds},
    {"FindLocalMax", lua_FindLocalMax},
    {"FindLocalMin", lua_FindLocalMin},
    {"GetPositiveCells", lua_GetPositiveCells},
    {"IntersectPtSegment", lua_IntersectPtSegment},
    {"GetBilinear", lua_GridGetBilinearValue},
    {"remap", l_GridRemap},
    {"SetCircle", lua_GridCircle<CircleMethod::Set>},
    {"AddCircle", lua_GridCircle<CircleMethod::Add>},
    {"MulCircle", lua_GridCircle<CircleMethod::Mul>},
    {"MaxCircle", lua_GridCircle<CircleMethod::Max>},
    {"ClampCircle", lua_GridCircle<CircleMethod::Clamp>},
    {"CheckCircle", lua_GridCircle<CircleMethod::Check>},
    {nullptr, nullptr},
};

} // namespace Kesh
