// Grid script methods that walk cells: RasterizeSegment (the cells of a segment, to a script
// function or as points), foreach (a script function for every qualifying cell) and
// RasterizeGrid (one Float32 grid drawn into another, moved, turned and scaled).
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "Tamb/math/mathPoint.h"
#include "math/luaMath.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "raster/luaXMGridInternal.h"
#include "raster/rgGridInternal.h"
#include "raster/rgResample.h"
#include "script/luaArgs.h"
#include "script/luaError.h"
#include "script/luaState.h"

namespace Kesh {

// Answers false, leaving out untouched, when there is no state, the slot holds no function, the
// stack cannot grow or the call fails. The function is found by its stack position, so m_nFunction
// must still name the same slot when this runs.
bool LuaFunction::Call(LuaFilterResult& out, int64_t a, int64_t b, int64_t c) const
{
    if (!L || lua_type(L, m_nFunction) != LUA_TFUNCTION)
        return false;
    const int nTop = lua_gettop(L);
    // Five slots cover the error handler, the function and the three arguments pushed below.
    if (!lua_checkstack(L, 5))
        return false;
    // The handler goes in below the function, which puts it at nTop + 1, the index handed to
    // LuaPCall.
    lua_rawgeti(L, LUA_REGISTRYINDEX, g_nLuaErrorHandlerRef);
    lua_pushvalue(L, m_nFunction);
    lua_pushinteger(L, a);
    lua_pushinteger(L, b);
    lua_pushinteger(L, c);
    const bool bOk = LuaPCall(L, "Kesh::LuaFunction::Call", 3, 1, nTop + 1) == 0;
    // The answer must be read before the stack is cut back, since the cut drops the result.
    if (bOk)
        LuaGetFilterResult(L, -1, out);
    // Removes the handler together with the result or the error value, so repeated calls from a
    // cell loop do not pile up on the stack.
    lua_settop(L, nTop);
    return bOk;
}

namespace {

constexpr char szSegment[] = "Kesh::lua_GridRasterizeSegment";
constexpr char szForEach[] = "Kesh::lua_GridForEach";
constexpr char szRasterize[] = "Kesh::lua_GridRasterizeGrid";
constexpr char szFloatGrid[] = "g->m_packing == Tamb::Float32";

// Calls the function with (value, x, y): go on when the call ran and answered nil or false.
bool CallCell(const LuaFunction& fn, int32_t nValue, int32_t x, int32_t y)
{
    LuaFilterResult r;
    // A failed call and a truthy answer both give false, so the walks stop on either and cannot
    // tell them apart.
    return fn.Call(r, nValue, x, y) && !r.m_bTruthy;
}

// The cells of the segment in walk order, inside the grid, to the visitor (false stops).
template <class Visit>
bool GridWalkSegment(int32_t n, int32_t x1, int32_t y1, int32_t x2, int32_t y2, Visit&& visit)
{
    // Cells outside the grid are walked but not visited, so a segment may start or end off the
    // grid.
    auto inside = [n](int32_t x, int32_t y) { return x >= 0 && y >= 0 && x < n && y < n; };
    // The loop below reports a cell when it differs from the previous one, so the start cell has
    // to be handed over here.
    if (inside(x1, y1) && !visit(x1, y1))
        return false;
    const int64_t ex = int64_t(x2) - x1, ey = int64_t(y2) - y1;
    // d2 holds the squared distance from the current cell to the end; the walk goes on while it
    // does not grow. It starts as the squared length, and 0 means both ends are the same cell,
    // which would divide by zero below.
    int64_t d2 = ex * ex + ey * ey;
    if (d2 == 0)
        return true;
    // Each step is one cell length along the segment. From (0,0) to (2,1), d2 is 5 and a step is
    // about (0.894, 0.447): the walk gives (0,0), (1,0), (2,1), and the next position rounds to
    // (3,1), which is farther from the end and stops it.
    const float step = 1.0f / std::sqrt(float(d2));
    const float dx = float(ex) * step, dy = float(ey) * step;
    float fx = float(x1), fy = float(y1);
    int32_t px = x1, py = y1;
    // Every step moves at least one axis by about a cell; the bound only ends a walk whose
    // float position would stop moving.
    for (int64_t nLeft = 2 * ((ex < 0 ? -ex : ex) + (ey < 0 ? -ey : ey)) + 8; nLeft > 0; --nLeft)
    {
        fx += dx;
        fy += dy;
        // Rounds to the nearest cell with halves away from zero. The cast alone cuts toward zero,
        // which would make the cells around 0 wider than the others for negative positions.
        const int32_t col = int32_t(fx < 0 ? fx - 0.5f : fx + 0.5f), row = int32_t(fy < 0 ? fy - 0.5f : fy + 0.5f);
        // On a slanted segment two steps can round to the same cell; it is visited once.
        if (col == px && row == py)
            continue;
        const int64_t tx = int64_t(x2) - col, ty = int64_t(y2) - row, t = tx * tx + ty * ty;
        // Moving away from the end means the end was reached or passed. This is a normal finish,
        // so it gives true; false is kept for a visitor that stopped the walk.
        if (t > d2)
            return true;
        d2 = t;
        px = col;
        py = row;
        if (inside(col, row) && !visit(col, row))
            return false;
    }
    return true;
}

// grid, x1, y1, x2, y2 [, scale [, fn]] or grid, p1, p2 [, scale [, fn]]
int lua_GridRasterizeSegment(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    BaseGrid* g = nullptr;
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0, nScale = nGridScale;
    LuaFunction fn;
    // A number in second place selects the form with four coordinates, otherwise two points are
    // expected. Scale and function sit two places earlier in the point form.
    if (GridIsNumber(L, 2))
    {
        if (nArgs < 5 || CheckXMGrid(L, 1, g) || LuaGetInt(L, 2, x1) || LuaGetInt(L, 3, y1) || LuaGetInt(L, 4, x2) ||
            LuaGetInt(L, 5, y2) || (nArgs >= 6 && LuaGetInt(L, 6, nScale)) || (nArgs >= 7 && LuaGetFunction(L, 7, fn)))
            return GridFailNil(L, szSegment, "");
    }
    else
    {
        if (nArgs < 3 || CheckXMGrid(L, 1, g) || GridReadPoint(L, 2, x1, y1) || GridReadPoint(L, 3, x2, y2) ||
            (nArgs >= 4 && !GridIsNumber(L, 4)) || (nArgs >= 5 && LuaGetFunction(L, 5, fn)))
            return GridFailNil(L, szSegment, "");
        if (nArgs >= 4)
            nScale = GridInlineInt(L, 4);
    }
    // The cells are read through a float pointer below, so other packings must be turned away
    // first.
    if (g->m_packing != Tamb::Float32)
        return GridFailFalse(L, szSegment, szFloatGrid);
    // Past 2^24 the float walk no longer moves by whole cells.
    constexpr int32_t nLimit = 1 << 24;
    // Both limits are themselves allowed. Within them each whole coordinate is exact as a float.
    for (int32_t v : {x1, y1, x2, y2})
        if (v < -nLimit || v > nLimit)
            return GridFailNil(L, szSegment, "segment within 2^24 cells");
    const int32_t n = g->m_nSize;
    const float* c = static_cast<const float*>(g->m_pData);
    // Has no bounds test of its own and relies on the walk passing cells inside the grid. The
    // index is 64-bit because y * n can outgrow 32 bits on a large grid.
    auto value = [&](int32_t x, int32_t y) { return GridCellToScript(c[int64_t(y) * n + x], nScale); };
    if (fn.L)
    {
        // With a function the script gets a boolean: true when the walk reached its end, false
        // when a call failed or answered with a truthy value.
        const bool bEnd =
            GridWalkSegment(n, x1, y1, x2, y2, [&](int32_t x, int32_t y) { return CallCell(fn, value(x, y), x, y); });
        lua_pushboolean(L, bEnd);
        return 1;
    }
    // A size hint. The diagonal of an n by n grid is about 1.42 n cell lengths and each step
    // covers one, so 1.5 n slots hold the walk without growing; n = 100 reserves 150.
    lua_createtable(L, int(int64_t(n) * 3 / 2), 0);
    // Kept as an absolute index because each new point is pushed above the table.
    const int nTable = lua_gettop(L);
    lua_Integer nCount = 0;
    GridWalkSegment(n, x1, y1, x2, y2, [&](int32_t x, int32_t y) {
        // Keys start at 1 and follow the walk, so the script reads the points in order from the
        // first end to the second.
        ++nCount;
        if (lua_type(L, nTable) == LUA_TTABLE)
        {
            Tamb::Point* p = LuaNewPointData(L);
            p->x = x;
            p->y = y;
            // The point carries the cell's value in z, in the script's scale.
            p->z = value(x, y);
            lua_rawseti(L, nTable, nCount);
        }
        return true;
    });
    return 1;
}

bool IsGridValue(lua_State* L, int nIndex)
{
    BaseGrid* g = nullptr;
    // CheckXMGrid answers true on failure, hence the negation.
    return !CheckXMGrid(L, nIndex, g);
}

// Expects lo <= hi.
int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// grid, mask [, fn [, scale]] | grid, min, max [, fn [, scale]] | grid, value [, fn [, scale]] |
// grid [, fn [, scale]]
int lua_GridForEach(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    BaseGrid* g = nullptr;
    BaseGrid* pMask = nullptr;
    enum { All, Masked, Range, Value } form;
    int nFn;
    int32_t a = 0, b = 0, nScale = nGridScale;
    if (nArgs < 1 || CheckXMGrid(L, 1, g))
        return GridFailFalse(L, szForEach, "");
    // The second argument decides the form, and two numbers are tried before one: (grid, 5, 10) is
    // a range, while (grid, 5, fn) looks for cells equal to 5. nFn is where the function is
    // expected in that form, with the scale right after it.
    if (IsGridValue(L, 2))
    {
        CheckXMGrid(L, 2, pMask);
        form = Masked, nFn = 3;
    }
    else if (GridIsNumber(L, 2) && GridIsNumber(L, 3))
    {
        LuaGetInt(L, 2, a);
        LuaGetInt(L, 3, b);
        form = Range, nFn = 4;
    }
    else if (GridIsNumber(L, 2))
    {
        LuaGetInt(L, 2, a);
        form = Value, nFn = 3;
    }
    else
        form = All, nFn = 2;
    LuaFunction fn;
    if ((nArgs >= nFn && LuaGetFunction(L, nFn, fn)) || (nArgs > nFn && LuaGetInt(L, nFn + 1, nScale)))
        return GridFailFalse(L, szForEach, "");
    // The mask is read with the grid's own cell index and with the accessor chosen for the grid's
    // packing, so both must agree.
    if (pMask && !(pMask->m_nSize == g->m_nSize && pMask->m_packing == g->m_packing))
        return GridFailFalse(L, szForEach,
                             "!gMask || gMask->m_nSize == gSrc->m_nSize && gMask->m_packing == gSrc->m_packing");
    // The range leaves out its lower end and includes the upper one, so a >= b could match no
    // cell.
    if (form == Range && !(a < b))
        return GridFailFalse(L, szForEach, "nMin < nMax");
    if (nScale <= 0)
        return GridFailFalse(L, szForEach, "nScale > 0");
    if (g->m_packing == Tamb::UInt1)
        return GridFailFalse(L, szForEach, "!\"Unsupported packing!\"");
    const int32_t n = g->m_nSize;
    const bool bFloat = g->m_packing == Tamb::Float32;
    const float r = 1.0f / float(nScale);
    // For Float32 grids the script's integers are brought to cell units: at scale 100, the range
    // 50 to 150 matches cells above about 0.5 and up to about 1.5.
    const float lo = float(a) * r, hi = float(b) * r;
    // Limits beyond what an integer cell can hold move to the nearest one that fits: in an Int8
    // grid 300 becomes 127 and -300 becomes -128. The scale has no effect on integer cells.
    const int32_t nMinV = g->m_packing == Tamb::Int8 ? -128 : -32768, nMaxV = -nMinV - 1;
    const int32_t ia = Clamp(a, nMinV, nMaxV), ib = Clamp(b, nMinV, nMaxV);
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x)
        {
            const int64_t i = int64_t(y) * n + x;
            bool bIn;
            int32_t nPass;
            if (bFloat)
            {
                // The cell is read from the grid again on each round, so a change the function
                // makes to a later cell is seen when the walk gets there.
                const float v = static_cast<const float*>(g->m_pData)[i];
                bIn = form == All      ? true
                      : form == Masked ? pMask->GetFloat(i) != 0.0f
                      : form == Range  ? (lo < v && v <= hi)
                                       : v == lo;
                // Converted to the script's scale just for cells that qualify; the others are not
                // passed on.
                nPass = bIn ? GridCellToScript(v, nScale) : 0;
            }
            else
            {
                const int32_t v = g->GetInt(i);
                bIn = form == All ? true : form == Masked ? pMask->GetInt(i) != 0 : form == Range ? (ia < v && v <= ib) : v == ia;
                nPass = v;
            }
            // The first call that fails or answers truthy ends the whole walk with false. True
            // therefore means the function let each qualifying cell pass, including the case where
            // none qualified.
            if (bIn && !CallCell(fn, nPass, x, y))
            {
                lua_pushboolean(L, 0);
                return 1;
            }
        }
    lua_pushboolean(L, 1);
    return 1;
}

// A field of the parameter table, read raw (no metamethod runs).
void PushField(lua_State* L, int nTable, const char* szName)
{
    // rawget replaces the key with the value, so one value is left for the caller to pop. nTable
    // must be an absolute index, because the pushed key would shift a relative one.
    lua_pushstring(L, szName);
    lua_rawget(L, nTable);
}

// The integer field of the parameter table, when it is a number.
void ReadIntField(lua_State* L, int nTable, const char* szName, int32_t& v)
{
    PushField(L, nTable, szName);
    // An absent field or one of another type leaves v alone, so the caller's default stands.
    if (lua_type(L, -1) == LUA_TNUMBER)
        LuaGetInt(L, -1, v);
    lua_pop(L, 1);
}

// dst, src [, op ("+") [, params]]
int lua_GridRasterizeGrid(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    BaseGrid* gDst = nullptr;
    BaseGrid* gSrc = nullptr;
    const char* szOp = "+";
    if (nArgs < 2 || CheckXMGrid(L, 1, gDst) || CheckXMGrid(L, 2, gSrc) || (nArgs >= 3 && LuaGetString(L, 3, szOp)) ||
        (nArgs >= 4 && lua_type(L, 4) != LUA_TTABLE))
        return GridFailNil(L, szRasterize, "");
    bool bTopLeft = false;
    // These values hold when no parameter table is given, and each one also stands in for a field
    // the table lacks.
    int32_t x = 0, y = 0, nAngle = 0, nSizeScale = 100, nMul = 100, nAdd = 0, nParamScale = 100;
    BaseGrid* pMask = nullptr;
    if (nArgs >= 4)
    {
        PushField(L, 4, "top_left");
        if (lua_type(L, -1) == LUA_TBOOLEAN)
            bTopLeft = lua_toboolean(L, -1);
        lua_pop(L, 1);
        ReadIntField(L, 4, "x", x);
        ReadIntField(L, 4, "y", y);
        ReadIntField(L, 4, "angle", nAngle);
        ReadIntField(L, 4, "size_scale", nSizeScale);
        ReadIntField(L, 4, "value_mul", nMul);
        ReadIntField(L, 4, "value_add", nAdd);
        ReadIntField(L, 4, "param_scale", nParamScale);
        PushField(L, 4, "mask");
        BaseGrid* m = nullptr;
        // A mask field that is not a grid counts as no mask and raises no error.
        if (!CheckXMGrid(L, -1, m))
            pMask = m;  // the table keeps the value alive
        lua_pop(L, 1);
        if (nSizeScale <= 0)
            return GridFailNil(L, szRasterize, "nScale > 0");
        if (nParamScale <= 0)
            return GridFailNil(L, szRasterize, "nParamScale > 0");
    }
    if (gDst->m_packing != Tamb::Float32)
        return GridFailNil(L, szRasterize, "gDest->m_packing == Tamb::Float32");
    if (gSrc->m_packing != Tamb::Float32)
        return GridFailNil(L, szRasterize, "gSrc->m_packing == Tamb::Float32");
    // The mask is matched against the destination, not the source, which may have a different
    // size.
    if (pMask && !(pMask->m_nSize == gDst->m_nSize && pMask->m_packing == Tamb::Float32))
        return GridFailNil(L, szRasterize,
                           "!gMask || gMask->m_nSize == gDest->m_nSize && gMask->m_packing == Tamb::Float32");
    // The operation is passed on as its first character alone. The initializers are positional and
    // must follow the member order of GridDrawParams.
    const GridDrawParams p{bTopLeft, x, y, nAngle, nSizeScale, nMul, nAdd, nParamScale, szOp[0]};
    GridDraw(gDst, gSrc, pMask, p);
    // Success returns no value to the script; the result is the changed destination grid.
    return 0;
}

} // namespace

// Maps the names scripts use to the functions above; the null pair marks the end of the list for
// Lua's registration.
const luaL_Reg g_aXMGridWalkMethods[] = {
    {"RasterizeSegment", lua_GridRasterizeSegment},
    {"foreach", lua_GridForEach},
    {"RasterizeGrid", lua_GridRasterizeGrid},
    {nullptr, nullptr},
};

} // namespace Kesh
