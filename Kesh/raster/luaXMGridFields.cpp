// Distance and relief fields for scripts: distance, lindist and wave (with their _i forms),
// minmaxdist, slope, extrem, orientation and gradient, and the (grid, point [, flag]) argument
// reader of lindist.
#include <climits>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "Tamb/math/mathPoint.h"
#include "lua/lua.h"
#include "raster/luaXMGridInternal.h"
#include "raster/rgFields.h"
#include "raster/rgGridInternal.h"
#include "script/luaArgs.h"
#include "script/luaRegister.h"

namespace Kesh {

namespace {

// Computes distance and relief fields from a grid for scripts, and traces gradient paths across
// one. Each entry point reads its arguments, often in one of several forms told apart by the type
// of argument 2, tests packing and ranges, and only then computes. Forms that work in place return
// argument 1, the others push a new grid, numbers or a table of points. What a failure returns
// differs from group to group, so scripts see a nil, a grid value or an empty string depending on
// the method.
constexpr char szDistance[] = "Kesh::lua_GridDistanceTransform";
constexpr char szLinDist[] = "Kesh::lua_GridLinDist";
constexpr char szWave[] = "Kesh::lua_GridDistanceWave";
constexpr char szMinMax[] = "Kesh::lua_GridDistMinMax";
constexpr char szSlope[] = "Kesh::lua_GridSlope";
constexpr char szExtrem[] = "Kesh::lua_GridExtrem";
constexpr char szOrientation[] = "Kesh::lua_GridOrientation";
constexpr char szGradient[] = "Kesh::lua_GridGradient";
constexpr char szSrcFloatOrInt16[] = "gSrc->m_packing == Tamb::Float32 || gSrc->m_packing == Tamb::Int16";

// CheckXMGrid returns an error text, so null means that the value is a grid; hence the negation.
bool IsGridValue(lua_State* L, int nIndex)
{
    BaseGrid* g = nullptr;
    return !CheckXMGrid(L, nIndex, g);
}

// ---- distance ----------------------------------------------------------------------------------

// grid [, tileSize (100) [, scale (100) [, clamp (0)]]]
template <bool bInPlace>
int lua_GridDistanceTransform(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    BaseGrid* g = nullptr;
    // Arguments left out keep these values, as each optional read is guarded by the argument
    // count.
    int32_t nTileSize = 100, nScale = nGridScale, nClamp = 0;
    if (nArgs < 1 || CheckXMGrid(L, 1, g) || (nArgs >= 2 && LuaGetInt(L, 2, nTileSize)) ||
        (nArgs >= 3 && LuaGetInt(L, 3, nScale)) || (nArgs >= 4 && LuaGetInt(L, 4, nClamp)))
        return GridFail<bInPlace>(L, szDistance, "");
    if (nTileSize <= 0)
        return GridFail<bInPlace>(L, szDistance, "nTileSize > 0");
    if (nScale <= 0)
        return GridFail<bInPlace>(L, szDistance, "nScale > 0");
    // In place, the result pointer is not looked at and argument 1 is returned; only the new-grid
    // form tells a null result apart by packing.
    BaseGrid* p = g->DistanceTransform(bInPlace, nTileSize, nScale, nClamp);
    if constexpr (bInPlace)
        return GridPushArg1(L);
    else
    {
        // UInt1 grids have no transform: an empty grid value.
        if (!p && g->m_packing == Tamb::UInt1)
            return PushXMGrid(L, nullptr);
        return GridPushNew(L, szDistance, p);
    }
}

// ---- lindist -------------------------------------------------------------------------------------

template <bool bInPlace>
int lua_GridLinDist(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    BaseGrid* g = nullptr;
    int32_t x = 0, y = 0;
    int32_t nSquared = 0;
    // The type of argument 2 alone picks the form: a number means separate x and y, anything else
    // must be a point.
    if (GridIsNumber(L, 2))
    {
        bool bSquared = false;
        if (nArgs < 3 || CheckXMGrid(L, 1, g) || LuaGetInt(L, 2, x) || LuaGetInt(L, 3, y) ||
            (nArgs >= 4 && LuaGetBool(L, 4, bSquared)))
            return GridFail<bInPlace>(L, szLinDist, "");
        nSquared = bSquared;
    }
    else
    {
        const Tamb::Point* pPoint = nullptr;
        // The reader sets pPoint only on success, so its error has to be tested before the point
        // is used. Without a third argument it leaves nSquared at 0, which gives plain distances.
        const GridArgsResult r = ReadGridPointBoolArgs(L, g, pPoint, nSquared);
        if (r.m_szError)
            return GridFail<bInPlace>(L, szLinDist, r.m_szError);
        x = pPoint->x;
        y = pPoint->y;
    }
    if (g->m_packing != Tamb::Float32 && g->m_packing != Tamb::Int16)
        return GridFail<bInPlace>(L, szLinDist, szSrcFloatOrInt16);
    // In place, d and g are the same grid. That works because a cell's result depends only on its
    // position and its own old value, never on a neighbour. A new grid needs no initial content,
    // as the loops write every cell.
    BaseGrid* d = bInPlace ? g : CreateXMGridForOverwrite(g->m_nSize, g->m_packing);
    if (!d)
        return GridFailNil(L, szLinDist, szGridNotMade);
    const int32_t n = g->m_nSize;
    for (int32_t row = 0; row < n; ++row)
        for (int32_t col = 0; col < n; ++col)
        {
            const int64_t i = int64_t(row) * n + col;
            const int64_t dx = int64_t(col) - x, dy = int64_t(row) - y;
            // Must be read before the write below, which in place replaces the value it tests.
            const bool bSet = GridCellIsSet(g, i);
            // Worked in 64 bits. With the point at (0, 0), the Float32 cell at column 3, row 4 has
            // D = 9 + 16 = 25 and gets 5, or 25 when squared; a cell that is not set gets -1
            // either way. The point may lie outside the grid, since it is never used as an index.
            const uint64_t D = uint64_t(dx * dx) + uint64_t(dy * dy);
            if (g->m_packing == Tamb::Float32)
                static_cast<float*>(d->m_pData)[i] =
                    !bSet ? -1.0f : nSquared ? float(D) : std::sqrt(float(D));
            else
                static_cast<int16_t*>(d->m_pData)[i] =
                    int16_t(!bSet ? -1 : nSquared ? int64_t(D) : int64_t(GridSqrt64(D)));
        }
    if constexpr (bInPlace)
        return GridPushArg1(L);
    else
        return GridPushNew(L, szLinDist, d);
}

// ---- wave ------------------------------------------------------------------------------------------

// The origins, the cost flag, the limit and the margin of a wave call; the error text of the form
// read, null when it read.
struct WaveArgs
{
    BaseGrid* g = nullptr;
    // Flat layout, so the number of origins is half the size; three origins take six entries.
    std::vector<int32_t> aPoints;  // x, y pairs
    bool bCost = false;
    int32_t nLimit = 0, nMargin = 0;
};

// Reads up to three optional values in fixed order: cost flag, limit, margin. With nFirst = 4 they
// are arguments 4, 5 and 6. Missing ones keep their defaults, and a margin can only be given after
// the other two.
const char* ReadWaveTail(lua_State* L, int nFirst, WaveArgs& a)
{
    const int nArgs = lua_gettop(L);
    if ((nArgs >= nFirst && LuaGetBool(L, nFirst, a.bCost)) || (nArgs >= nFirst + 1 && LuaGetInt(L, nFirst + 1, a.nLimit)) ||
        (nArgs >= nFirst + 2 && LuaGetInt(L, nFirst + 2, a.nMargin)))
        return g_szLuaReadFailed;
    return nullptr;
}

// The set cells of an Int16 or Float32 grid that lie off the border ring and touch a cell that is
// not set by an edge.
void EdgeOrigins(const BaseGrid* g, std::vector<int32_t>& aPoints)
{
    const int32_t n = g->m_nSize;
    // Returning without points is enough here, because lua_GridDistanceWave tests the same
    // packings before it tests for an empty list, so the packing is what gets reported.
    if (g->m_packing != Tamb::Float32 && g->m_packing != Tamb::Int16)
        return;
    // Only a guess at the size, room for 4 * n points; the vector grows when an outline is longer.
    aPoints.reserve(size_t(n) * 4 * 2);
    // Leaving out the outer ring keeps i - n, i - 1, i + 1 and i + n inside the grid without
    // bounds tests. With n = 4 only x and y of 1 and 2 are visited, and with n of 2 or less
    // nothing is.
    for (int32_t y = 1; y < n - 1; ++y)
        for (int32_t x = 1; x < n - 1; ++x)
        {
            const int64_t i = int64_t(y) * n + x;
            if (GridCellIsSet(g, i) && (!GridCellIsSet(g, i - n) || !GridCellIsSet(g, i - 1) ||
                                        !GridCellIsSet(g, i + 1) || !GridCellIsSet(g, i + n)))
            {
                aPoints.push_back(x);
                aPoints.push_back(y);
            }
        }
}

// The five argument forms, in the order they are tried; the failure text or null.
const char* ReadWaveArgs(lua_State* L, WaveArgs& a)
{
    const int nArgs = lua_gettop(L);
    // Both arguments 2 and 3 must be numbers here. A call with just a grid and one number is no
    // match and goes on to the edge form, where that number is the limit. Once one of the first
    // three forms matches, its errors are final and no later form is tried.
    if (GridIsNumber(L, 2) && GridIsNumber(L, 3))
    {
        int32_t x = 0, y = 0;
        if (CheckXMGrid(L, 1, a.g) || LuaGetInt(L, 2, x) || LuaGetInt(L, 3, y) || ReadWaveTail(L, 4, a))
            return g_szLuaReadFailed;
        a.aPoints = {x, y};
        return nullptr;
    }
    if (lua_type(L, 2) == LUA_TTABLE)
    {
        if (CheckXMGrid(L, 1, a.g))
            return g_szLuaReadFailed;
        // Raw length and raw reads bypass metamethods, so only the table's own entries count. An
        // empty table reads without error and is turned away later by the test for an empty point
        // list.
        const lua_Integer nLen = lua_Integer(lua_rawlen(L, 2));
        for (lua_Integer i = 1; i <= nLen; ++i)
        {
            lua_rawgeti(L, 2, i);
            int32_t x = 0, y = 0;
            const char* e = GridReadPoint(L, -1, x, y);
            // Popped before the error is tested, so the stack is level on both ways out of the
            // loop body.
            lua_pop(L, 1);
            if (e)
                return e;
            a.aPoints.push_back(x);
            a.aPoints.push_back(y);
        }
        return ReadWaveTail(L, 3, a);
    }
    if (IsGridValue(L, 2))
    {
        BaseGrid* pOrigin = nullptr;
        if (CheckXMGrid(L, 1, a.g) || CheckXMGrid(L, 2, pOrigin) || ReadWaveTail(L, 3, a))
            return g_szLuaReadFailed;
        if (pOrigin->m_packing != Tamb::Float32 && pOrigin->m_packing != Tamb::Int16)
            return "gOrigin->m_packing == Tamb::Float32 || gOrigin->m_packing == Tamb::Int16";
        // Walks the origin grid by its own side, so the points are in that grid's coordinates.
        const int32_t n = pOrigin->m_nSize;
        // Room for a quarter of the cells as pairs: a count of 4096 reserves 1024 points, or 2048
        // numbers. More set cells make the vector grow.
        a.aPoints.reserve(size_t(pOrigin->GetCount() / 4) * 2);
        for (int32_t y = 0; y < n; ++y)
            for (int32_t x = 0; x < n; ++x)
                if (GridCellIsSet(pOrigin, int64_t(y) * n + x))
                {
                    a.aPoints.push_back(x);
                    a.aPoints.push_back(y);
                }
        return nullptr;
    }
    // The origins come from the grid's own outline here. A failed read of argument 2 is no error
    // yet: it may be a point, which the last form accepts.
    if (nArgs >= 1 && nArgs <= 2 && !CheckXMGrid(L, 1, a.g) && (nArgs < 2 || !LuaGetInt(L, 2, a.nLimit)))
    {
        EdgeOrigins(a.g, a.aPoints);
        return nullptr;
    }
    // The attempt above may have filled in some fields before it failed, so the last form starts
    // again from the defaults.
    a = WaveArgs();
    int32_t x = 0, y = 0;
    if (nArgs < 2 || CheckXMGrid(L, 1, a.g) || GridReadPoint(L, 2, x, y) || ReadWaveTail(L, 3, a))
        return g_szLuaReadFailed;
    a.aPoints = {x, y};
    return nullptr;
}

template <bool bInPlace>
int lua_GridDistanceWave(lua_State* L)
{
    WaveArgs a;
    if (const char* e = ReadWaveArgs(L, a))
        return GridFail<bInPlace>(L, szWave, e);
    if (a.g->m_packing != Tamb::Float32 && a.g->m_packing != Tamb::Int16)
        return GridFail<bInPlace>(L, szWave, szSrcFloatOrInt16);
    // Reached by an empty table, an origin grid with no set cells, or a grid without inner edge
    // cells.
    if (a.aPoints.empty())
        return GridFail<bInPlace>(L, szWave, "vPoints.size() > 0");
    // Margin goes before limit in this call, the reverse of the order in which scripts pass them;
    // both are int32_t, so the compiler would not catch a swap.
    BaseGrid* p = a.g->Wave(a.bCost, a.aPoints.data(), int32_t(a.aPoints.size() / 2), a.nMargin, a.nLimit);
    if constexpr (bInPlace)
    {
        if (!p)
            return GridFailArg1(L, szWave, szGridNotMade);
        // The wave is built in a separate grid even for the in-place form, and its cells are
        // copied back once it is complete. The copy uses the source's data size, so both grids
        // must have the same side and packing.
        if (a.g->m_nDataSize)
            std::memcpy(a.g->m_pData, p->m_pData, a.g->m_nDataSize);
        // This grid was never given to a script value, so nothing else would release it.
        BaseGrid::DestroyUnheld(p);
        return GridPushArg1(L);
    }
    else
        return GridPushNew(L, szWave, p);
}

// ---- minmaxdist ------------------------------------------------------------------------------------

int lua_GridDistMinMax(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    BaseGrid* g = nullptr;
    int32_t x = 0, y = 0, x2 = -1, y2 = -1;
    bool bSecond = false;
    if (GridIsNumber(L, 2))
    {
        if (nArgs < 3 || CheckXMGrid(L, 1, g) || LuaGetInt(L, 2, x) || LuaGetInt(L, 3, y) ||
            (nArgs >= 4 && LuaGetInt(L, 4, x2)) || (nArgs >= 5 && LuaGetInt(L, 5, y2)))
            return GridFailNil(L, szMinMax, "");
        // A second point needs both coordinates. With four arguments x2 is read, and must be
        // valid, but is then ignored.
        bSecond = nArgs >= 5;
    }
    else
    {
        if (nArgs < 2 || CheckXMGrid(L, 1, g) || GridReadPoint(L, 2, x, y) ||
            (nArgs >= 3 && GridReadPoint(L, 3, x2, y2)))
            return GridFailNil(L, szMinMax, "");
        bSecond = nArgs >= 3;
    }
    int32_t aOut[4];
    // A negative coordinate in the second point selects the one-point version, as if the point
    // were left out: (grid, 5, 5, -1, 8) gives the same result as (grid, 5, 5).
    if (bSecond && x2 >= 0 && y2 >= 0)
        GridDistMinMax2(g, x, y, x2, y2, aOut);
    else
        GridDistMinMax(g, x, y, aOut);
    // Scripts get four separate integers, in array order, rather than a table.
    for (const int32_t v : aOut)
        lua_pushinteger(L, v);
    return 4;
}

// ---- slope, extrem, orientation ------------------------------------------------------------------

// The result after a failure: a grid value holding argument 1's grid when it was read, else an
// empty one.
int FailGridValue(lua_State* L, const char* szName, const char* szCondition, BaseGrid* g)
{
    GridReport(L, szName, szCondition);
    return PushXMGrid(L, g);
}

// grid [, a (100) [, b (100) [, smooth (true)]]]
int lua_GridSlope(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    BaseGrid* g = nullptr;
    int32_t a = 100, b = 100;
    bool bSmooth = true;
    // Argument 1 is tested apart from the rest, so that failures after this point can return its
    // grid instead of an empty value.
    if (nArgs < 1 || CheckXMGrid(L, 1, g))
        return FailGridValue(L, szSlope, "", nullptr);
    if ((nArgs >= 2 && LuaGetInt(L, 2, a)) || (nArgs >= 3 && LuaGetInt(L, 3, b)) ||
        (nArgs >= 4 && LuaGetBool(L, 4, bSmooth)))
        return FailGridValue(L, szSlope, "", g);
    // Besides the packing, the side must be even: 512 passes, 513 is reported and gives the source
    // grid back.
    if (g->m_packing != Tamb::Float32 || g->m_nSize % 2 != 0)
        return FailGridValue(L, szSlope, "g->m_packing == Tamb::Float32 && g->m_nSize % 2 == 0", g);
    return GridPushNew(L, szSlope, GridSlope(g, a, b, bSmooth));
}

// grid [, value (100) [, scale (100)]]
int lua_GridExtrem(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    BaseGrid* g = nullptr;
    int32_t nValue = 100, nScale = nGridScale;
    if (nArgs < 1 || CheckXMGrid(L, 1, g))
        return FailGridValue(L, szExtrem, "", nullptr);
    if ((nArgs >= 2 && LuaGetInt(L, 2, nValue)) || (nArgs >= 3 && LuaGetInt(L, 3, nScale)))
        return FailGridValue(L, szExtrem, "", g);
    if (g->m_packing != Tamb::Float32)
        return FailGridValue(L, szExtrem, "g->m_packing == Tamb::Float32", g);
    // Guards the division below; a negative scale is let through.
    if (nScale == 0)
        return FailGridValue(L, szExtrem, "nScale", g);
    // Both are converted before dividing, so the fraction survives: 150 with scale 100 gives 1.5,
    // where integer division would give 1.
    return GridPushNew(L, szExtrem, GridExtrem(g, float(nValue) / float(nScale)));
}

// exactly grid, n
int lua_GridOrientation(lua_State* L)
{
    BaseGrid* g = nullptr;
    if (lua_gettop(L) != 2 || CheckXMGrid(L, 1, g))
        return FailGridValue(L, szOrientation, "", nullptr);
    if (!GridIsNumber(L, 2))
        return FailGridValue(L, szOrientation, "", g);
    BaseGrid* p = g->Orientation(GridInlineInt(L, 2));
    // Unlike the argument failure above, this one returns an empty grid value, so a script can
    // tell that no result was made.
    if (!p)
        return FailGridValue(L, szOrientation, szGridNotMade, nullptr);
    return GridPushNew(L, szOrientation, p);
}

// ---- gradient ----------------------------------------------------------------------------------

// The walk of steepest descent (or ascent) from (x, y), into the array at nTable.
template <class Cell, bool bDescend>
void GridTraceGradient(lua_State* L, int nTable, const Cell* pCells, int32_t n, int32_t x, int32_t y, int32_t nSkip,
                       int32_t nMaxPoints)
{
    // Neighbours are scanned row by row from the upper left. As the comparison below is strict,
    // the first of several equal best neighbours wins, so reordering this table changes the paths.
    static constexpr int32_t aScan[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
    // The starting cell is not tested against the skip value; only neighbours are.
    Cell best = pCells[int64_t(y) * n + x];
    // Ends on its own, because each step moves to a strictly better value and so no cell is
    // visited twice. Descending on the rows 5 3 / 4 3 from (0, 0), the walk takes (1, 0) with 3,
    // finds nothing lower, and stores two points.
    for (lua_Integer i = 1;; ++i)
    {
        LuaPushPoint(L, Tamb::Point(x, y, Tamb::nInvalidZ));
        lua_rawseti(L, nTable, i);
        // Tested after storing, so the start is always in the result. A limit of -1 never equals
        // i, which begins at 1, and so means no limit.
        if (i == nMaxPoints)
            return;
        int32_t nx = -1, ny = -1;
        for (const auto& m : aScan)
        {
            const int32_t tx = x + m[0], ty = y + m[1];
            if (tx < 0 || ty < 0 || tx >= n || ty >= n)
                continue;
            const Cell v = pCells[int64_t(ty) * n + tx];
            // Float32 cells meet the skip value as its float, Int16 cells as integers.
            if constexpr (std::is_same_v<Cell, float>)
            {
                // The conversion rounds large values: a skip value of 16777217 becomes 16777216
                // and skips cells holding that.
                if (v == float(nSkip))
                    continue;
            }
            else if (int32_t(v) == nSkip)
                continue;
            if (bDescend ? v < best : v > best)
            {
                // Also carries over to the next step, where it is the value of the cell moved to.
                // Comparing with the best so far, not just the current cell, is what makes the
                // step the steepest.
                best = v;
                nx = tx;
                ny = ty;
            }
        }
        // No neighbour is better, so this cell is a local extreme or the middle of a flat area.
        if (nx < 0)
            return;
        x = nx;
        y = ny;
    }
}

// grid, x, y [, descend (false) [, maxpts (-1) [, skip (-1)]]] or grid, point [, ...]
int lua_GridGradient(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    BaseGrid* g = nullptr;
    int32_t x = 0, y = 0, nMaxPoints = -1, nSkip = -1;
    bool bDescend = false;
    // Index of the first optional argument, 4 after x and y or 3 after a point; -1 marks a failed
    // read, so that both forms share one failure exit.
    int nNext = 0;
    if (GridIsNumber(L, 2))
    {
        if (nArgs < 3 || CheckXMGrid(L, 1, g) || LuaGetInt(L, 2, x) || LuaGetInt(L, 3, y))
            nNext = -1;
        else
            nNext = 4;
    }
    else if (nArgs < 2 || CheckXMGrid(L, 1, g) || GridReadPoint(L, 2, x, y))
        nNext = -1;
    else
        nNext = 3;
    auto failString = [L](const char* szCondition) {
        GridReport(L, szGradient, szCondition);
        lua_pushliteral(L, "");
        return 1;
    };
    // The test for a negative index must come first, since it keeps the optional reads from using
    // a bad stack index.
    if (nNext < 0 || (nArgs >= nNext && LuaGetBool(L, nNext, bDescend)) ||
        (nArgs >= nNext + 1 && LuaGetInt(L, nNext + 1, nMaxPoints)) || (nArgs >= nNext + 2 && LuaGetInt(L, nNext + 2, nSkip)))
        return failString("");
    if (g->m_packing != Tamb::Float32 && g->m_packing != Tamb::Int16)
        return failString(szSrcFloatOrInt16);
    if (nMaxPoints != -1 && nMaxPoints <= 0)
        return failString("maxpts == -1 || maxpts > 0");
    const int32_t n = g->m_nSize;
    // Only a hint for preallocation, capped so that a huge maxpts reserves no more than 2 * n
    // entries. With n = 512, no limit gives 1024 and a limit of 100 gives 100; a longer path still
    // fits, as the table grows.
    const int64_t nRoom = nMaxPoints == -1 ? 2 * int64_t(n) : std::min<int64_t>(nMaxPoints, 2 * int64_t(n));
    lua_createtable(L, int(nRoom), 0);
    // A start outside the grid gives an empty table, not an error. The trace indexes the starting
    // cell without a test, so this has to come before it.
    if (x < 0 || x >= n || y < 0 || y >= n)
        return 1;
    // An absolute index, because the trace pushes points above the table and a relative one would
    // then name the wrong slot.
    const int nTable = lua_gettop(L);
    if (g->m_packing == Tamb::Float32)
    {
        // Direction and cell type become template arguments, so the inner loop is compiled for
        // each pair.
        if (bDescend)
            GridTraceGradient<float, true>(L, nTable, static_cast<const float*>(g->m_pData), n, x, y, nSkip, nMaxPoints);
        else
            GridTraceGradient<float, false>(L, nTable, static_cast<const float*>(g->m_pData), n, x, y, nSkip, nMaxPoints);
    }
    else if (bDescend)
        GridTraceGradient<int16_t, true>(L, nTable, static_cast<const int16_t*>(g->m_pData), n, x, y, nSkip, nMaxPoints);
    else
        GridTraceGradient<int16_t, false>(L, nTable, static_cast<const int16_t*>(g->m_pData), n, x, y, nSkip, nMaxPoints);
    return 1;
}

} // namespace

// Strict reader for (grid, point [, flag]): the point must be userdata of the point type and the
// flag a real boolean. On failure pGrid may already be set, while pPoint is not. The point is
// passed on as a pointer, so it should be used while argument 2 is still on the stack.
GridArgsResult ReadGridPointBoolArgs(lua_State* L, BaseGrid*& pGrid, const Tamb::Point*& pPoint, int32_t& nFlag)
{
    GridArgsResult r;
    r.m_pState = L;
    const int nArgs = lua_gettop(L);
    // Failure is the starting state, so the early returns below need not set a text; only the end
    // of the function clears it.
    r.m_szError = g_szLuaReadFailed;
    if (nArgs < 2)
        return r;
    if (const char* e = CheckXMGrid(L, 1, pGrid))
    {
        r.m_szError = e;
        return r;
    }
    const auto* pt = static_cast<const Tamb::Point*>(LuaTestUserData(L, 2, g_nPointMetaRef));
    if (!pt)
        return r;
    if (nArgs >= 3)
    {
        if (lua_type(L, 3) != LUA_TBOOLEAN)
            return r;
        nFlag = lua_toboolean(L, 3) ? 1 : 0;
    }
    pPoint = pt;
    r.m_szError = nullptr;
    return r;
}

// The names ending in _i bind the in-place instance of the same template; minmaxdist and the
// methods after it have no such form.
const luaL_Reg g_aXMGridFieldMethods[] = {
    {"distance", lua_GridDistanceTransform<false>},
    {"distance_i", lua_GridDistanceTransform<true>},
    {"lindist", lua_GridLinDist<false>},
    {"lindist_i", lua_GridLinDist<true>},
    {"wave", lua_GridDistanceWave<false>},
    {"wave_i", lua_GridDistanceWave<true>},
    {"minmaxdist", lua_GridDistMinMax},
    {"slope", lua_GridSlope},
    {"extrem", lua_GridExtrem},
    {"orientation", lua_GridOrientation},
    {"gradient", lua_GridGradient},
    {nullptr, nullptr},
};

} // namespace Kesh
