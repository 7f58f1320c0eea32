// Global grid script functions that make new grids: noise, perlin and ExpandPerlinParams, and
// the shapes GridCone, GridDirection and SmoothCircle.
#include <algorithm>
#include <memory>
#include <vector>

#include "Tamb/math/mathRandom.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "math/luaMath.h"
#include "raster/luaXMGridInternal.h"
#include "raster/rgGridInternal.h"
#include "raster/rgGridStats.h"
#include "raster/rgResample.h"
#include "script/luaArgs.h"
#include "script/luaTables.h"

namespace Kesh {

namespace {

// Builds new grids from script numbers. The functions share one path: arguments are read from the
// left, ranges are checked, a grid is created, a cell routine fills its memory, and GridPushNew
// hands it to Lua or reports and pushes nil when creation failed. Perlin repeats the last steps
// and leaves several grids on the stack, while the perlin parameter helper makes no grid and
// answers a table. The amplitude list below is shared by successive perlin calls, so each call
// clears it before reading.
constexpr char szNoise[] = "Kesh::lua_GridFillWithNoise";
constexpr char szPerlin[] = "Kesh::lua_GridPerlin";
constexpr char szExpand[] = "Kesh::lua_GridExpandPerlinParams";
constexpr char szCone[] = "Kesh::lua_GridCone";
constexpr char szDirection[] = "Kesh::lua_GridDirection";
constexpr char szSmooth[] = "Kesh::lua_SmoothCircle";

// The amplitude list of the current perlin call; keeps its memory between calls.
std::vector<int32_t> s_vParams;

// Frees a grid that no script value holds yet, so an early return in perlin leaks nothing.
// Ownership ends with release() just before the push.
struct GridDeleter
{
    void operator()(BaseGrid* g) const { BaseGrid::DestroyUnheld(g); }
};
using GridHolder = std::unique_ptr<BaseGrid, GridDeleter>;

} // namespace

// size, seed [, amp (100) [, scale (100)]]
int lua_GridFillWithNoise(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    int32_t nSeed = 0, nAmp = 100, nScale = nGridScale;
    // The Lua readers are true on failure and GridIsNumber is true on success, hence the mixed
    // negations. The || chain stops at the first bad argument, and an optional one is read only if
    // it was passed.
    if (nArgs < 2 || !GridIsNumber(L, 1) || LuaGetInt(L, 2, nSeed) || (nArgs >= 3 && LuaGetInt(L, 3, nAmp)) ||
        (nArgs >= 4 && LuaGetInt(L, 4, nScale)))
        return GridFailNil(L, szNoise, "");
    if (nScale <= 0)
        return GridFailNil(L, szNoise, "scale > 0");
    // The noise writes every cell: no zeros first.
    const int32_t nSide = GridInlineInt(L, 1);
    // With an amplitude of 0 or less the fill below is skipped, so that case takes the creator
    // that does not leave the cells for overwriting.
    BaseGrid* g = nAmp > 0 ? CreateXMGridForOverwrite(nSide, Tamb::Float32) : CreateXMGrid(nSide, Tamb::Float32);
    if (g && nAmp > 0)
    {
        Tamb::RandomGenMercenneTwister gen(0);
        gen.SeedInt(nSeed);
        // The factor goes into shared slot 0, so nothing may splat slot 0 again before the fill
        // has run. With the defaults amp / scale is 1 and the constant stands alone; amp 50 halves
        // it.
        const GridNoiseParams p{GridSplat(0, float(nAmp) / float(nScale) * 4.656613e-10f), &gen};
        FillWithNoise(g, &p);
    }
    return GridPushNew(L, szNoise, g);
}

// size, seed or state, amplitudes [, flags [, count [, min [, max [, scale]]]]]
int lua_GridPerlin(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    int32_t nSeed = 0, nCount = 1, nMin = 0, nMax = 100, nScale = nGridScale, nFlags = 0;
    MersenneState* pState = nullptr;
    // Cleared ahead of every return, so amplitudes of an earlier call cannot leak into this one.
    s_vParams.clear();
    if (nArgs < 3 || !GridIsNumber(L, 1))
        return GridFailNil(L, szPerlin, "");
    // The type of argument 2 picks the source of randomness: a number seeds a generator of this
    // call's own, anything else must be a random state.
    if (GridIsNumber(L, 2))
        LuaGetInt(L, 2, nSeed);
    else if (!(pState = LuaCheckRandState(L, 2, false)))
        return GridFailNil(L, szPerlin, "");
    // LuaGetIntVector is true on success, unlike LuaGetInt beside it.
    if (lua_type(L, 3) != LUA_TTABLE || !LuaGetIntVector(L, 3, s_vParams) || (nArgs >= 4 && !GridIsNumber(L, 4)) ||
        (nArgs >= 5 && LuaGetInt(L, 5, nCount)) || (nArgs >= 6 && LuaGetInt(L, 6, nMin)) ||
        (nArgs >= 7 && LuaGetInt(L, 7, nMax)) || (nArgs >= 8 && LuaGetInt(L, 8, nScale)))
        return GridFailNil(L, szPerlin, "");
    if (nArgs >= 4)
        nFlags = GridInlineInt(L, 4);
    const int32_t nSize = GridInlineInt(L, 1);
    if (nSize <= 1)
        return GridFailNil(L, szPerlin, "size > 1");
    if (nScale <= 0)
        return GridFailNil(L, szPerlin, "nScale > 0");
    if (s_vParams.empty())
        return GridFailNil(L, szPerlin, "s_vParams.size() > 0");
    if (nCount <= 0)
        return GridFailNil(L, szPerlin, "count > 0");
    const int32_t nPacking = (nFlags & 8) ? Tamb::Int16 : Tamb::Float32;
    // Finds the smallest power of two, at least 2, that covers the size: 100 gives 128, and 128
    // stays 128. It is 64 bits wide because a size above 2^30 doubles to 2^31, which int32_t
    // cannot hold.
    int64_t m = 2;
    while (m < nSize)
        m *= 2;
    // The side is compared with the limit before it is narrowed to int32_t. This one scratch grid
    // serves all the grids of the call.
    GridHolder pScratch(m <= nMaxXMGridSide ? CreateXMGrid(int32_t(m), nPacking) : nullptr);
    // The results pile up on the Lua stack, so room for nCount values is secured before any is
    // pushed.
    if (!pScratch || !lua_checkstack(L, nCount))
        return GridFailNil(L, szPerlin, szGridNotMade);
    std::unique_ptr<Tamb::IRandomGenerator> pOwn;
    Tamb::RandState state(pState);
    Tamb::IRandomGenerator* pGen = &state;
    // Without a script state the call owns its generator. Either way one generator runs through
    // the whole loop, so each grid draws on from where the one before stopped.
    if (!pState)
    {
        pOwn.reset(CreateMersenneTwister(nSeed));
        if (!pOwn)
            return GridFailNil(L, szPerlin, szGridNotMade);
        pGen = pOwn.get();
    }
    for (int32_t k = 0; k < nCount; ++k)
    {
        // A grid that cannot be made becomes a nil in its place and the loop goes on, so the
        // caller still gets nCount results.
        GridHolder g(CreateXMGrid(int32_t(m), nPacking));
        if (g)
            GeneratePerlinGrid(g.get(), pScratch.get(), pGen, s_vParams.data(), int32_t(s_vParams.size()),
                               (nFlags & 2) != 0, (nFlags & 4) != 0, (nFlags & 1) != 0);
        // Brings the power-of-two grid to the requested side, such as 128 to 100. Extend runs on
        // the old grid before reset destroys it, and a null result is caught by the next test.
        if (g && nSize < m)
            g.reset(g->Extend(nSize, 0, 100, false));
        // Comes after the resize, so the range is fitted to the cells that remain.
        if (g)
            g->Normalize(nMin, nMax, nScale);
        GridPushNew(L, szPerlin, g.release());
    }
    return nCount;
}

// [octaves (-1) [, persistence (50) [, mainIdx (1) [, amp (1024)]]]]
int lua_GridExpandPerlinParams(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    int32_t nOctaves = -1, nPersistence = 50, nMainIdx = 1, nAmp = 1024;
    if ((nArgs >= 1 && !GridIsNumber(L, 1)) || (nArgs >= 2 && LuaGetInt(L, 2, nPersistence)) ||
        (nArgs >= 3 && LuaGetInt(L, 3, nMainIdx)) || (nArgs >= 4 && LuaGetInt(L, 4, nAmp)))
        return GridFailNil(L, szExpand, "");
    if (nArgs >= 1)
        nOctaves = GridInlineInt(L, 1);
    // Picks the text of the first condition that fails, or null. An octave count of 0 or less,
    // such as the default -1, lifts the upper limit on the main index.
    const char* szFailed = nMainIdx <= 0                                 ? "nMainIdx > 0"
                           : nAmp <= 0                                   ? "nAmp > 0"
                           : !(nOctaves <= 0 || nMainIdx <= nOctaves)    ? "nOctaves <= 0 || nMainIdx <= nOctaves"
                           : !(nPersistence > 0 && nPersistence < 100) ? "nPersistence > 0 && nPersistence < 100"
                                                                         : nullptr;
    if (szFailed)
    {
        GridReport(L, szExpand, szFailed);
        // The answer to a failed check is a string here, not the nil that a failed read gives.
        lua_pushliteral(L, "");
        return 1;
    }
    // One slot more than the maximum, so the entries can be numbered from 1 as in Lua.
    int32_t aOut[nMaxPerlinParams + 1] = {}, nFirst = 1;
    const int32_t nLast = ExpandPerlinParams(nOctaves, nPersistence, nMainIdx, nAmp, aOut, nFirst);
    // Only a size hint: -1 octaves reserve nothing and the table grows as it is filled.
    lua_createtable(L, std::clamp(nOctaves, 0, nMaxPerlinParams), 0);
    for (int32_t i = nFirst; i <= nLast; ++i)
    {
        lua_pushinteger(L, aOut[i]);
        // Each value keeps its own index, so if nFirst is above 1 the entries before it stay nil.
        lua_rawseti(L, -2, i);
    }
    return 1;
}

// size, x, y [, scaled] or size, point [, scaled]
int lua_GridCone(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    int32_t x = 0, y = 0;
    bool bScaled = false;
    int nNext;
    // A number as argument 2 means separate x and y, which puts the optional flag at 4; a point
    // takes one argument less and puts it at 3.
    if (GridIsNumber(L, 2))
    {
        if (nArgs < 3 || !GridIsNumber(L, 1) || LuaGetInt(L, 2, x) || LuaGetInt(L, 3, y))
            return GridFailNil(L, szCone, "");
        nNext = 4;
    }
    else
    {
        if (nArgs < 2 || !GridIsNumber(L, 1) || GridReadPoint(L, 2, x, y))
            return GridFailNil(L, szCone, "");
        nNext = 3;
    }
    if (nArgs >= nNext && LuaGetBool(L, nNext, bScaled))
        return GridFailNil(L, szCone, "");
    const int32_t nSize = GridInlineInt(L, 1);
    if (nSize <= 0)
        return GridFailNil(L, szCone, "nSize > 0");
    // The cells start out unset, so GridConeCells has to write all of them, as int16_t to match
    // the packing.
    BaseGrid* g = CreateXMGridForOverwrite(nSize, Tamb::Int16);
    if (g)
        GridConeCells(static_cast<int16_t*>(g->m_pData), nSize, x, y, bScaled);
    return GridPushNew(L, szCone, g);
}

// size, x, y, angle [, low (0) [, high (1024)]] or size, point, angle [, low [, high]]
int lua_GridDirection(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    int32_t x = 0, y = 0, nAngle = 0, nLow = 0, nHigh = 1024;
    int nNext;
    if (nArgs < 4 || !GridIsNumber(L, 1))
        return GridFailNil(L, szDirection, "");
    // The point form moves everything after the position one place left: the angle is argument 3
    // instead of 4, and the low value 4 instead of 5.
    if (GridIsNumber(L, 2))
    {
        if (LuaGetInt(L, 2, x) || LuaGetInt(L, 3, y) || LuaGetInt(L, 4, nAngle))
            return GridFailNil(L, szDirection, "");
        nNext = 5;
    }
    else
    {
        if (GridReadPoint(L, 2, x, y) || !GridIsNumber(L, 3))
            return GridFailNil(L, szDirection, "");
        nAngle = GridInlineInt(L, 3);
        nNext = 4;
    }
    // nNext is the low value's place and the high value follows it, so high can be given only
    // together with low.
    if ((nArgs >= nNext && LuaGetInt(L, nNext, nLow)) || (nArgs > nNext && LuaGetInt(L, nNext + 1, nHigh)))
        return GridFailNil(L, szDirection, "");
    const int32_t nSize = GridInlineInt(L, 1);
    if (nSize <= 0)
        return GridFailNil(L, szDirection, "nSize > 0");
    BaseGrid* g = CreateXMGridForOverwrite(nSize, Tamb::Int16);
    if (g)
        GridDirectionCells(static_cast<int16_t*>(g->m_pData), nSize, x, y, nAngle, nLow, nHigh);
    return GridPushNew(L, szDirection, g);
}

// size [, inner (0) [, outer (100) [, value (100)]]]
int lua_SmoothCircle(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    int32_t nInner = 0, nOuter = 100, nValue = 100;
    if (nArgs < 1 || !GridIsNumber(L, 1) || (nArgs >= 2 && LuaGetInt(L, 2, nInner)) ||
        (nArgs >= 3 && LuaGetInt(L, 3, nOuter)) || (nArgs >= 4 && LuaGetInt(L, 4, nValue)))
        return GridFailNil(L, szSmooth, "");
    const int32_t nSize = GridInlineInt(L, 1);
    if (nSize <= 0)
        return GridFailNil(L, szSmooth, "nSize > 0");
    // Not the overwrite creator: the two reported cases below return the grid without writing a
    // cell.
    BaseGrid* g = CreateXMGrid(nSize, Tamb::Float32);
    if (!g)
        return GridPushNew(L, szSmooth, g);
    // Inner is clamped first because it is the lower bound for outer. Inner 80 with outer 50 gives
    // 80 and 80, so outer never falls below inner.
    nInner = std::clamp(nInner, 0, 100);
    nOuter = std::clamp(nOuter, nInner, 100);
    // An odd side or an outer radius of 0 is reported, yet the script still receives the grid
    // instead of nil.
    if (nSize % 2 != 0)
        GridReport(L, szSmooth, "nSize % 2 == 0");
    else if (nOuter <= 0)
        GridReport(L, szSmooth, "nOuterRadius > 0");
    else
        SmoothCircleCells(static_cast<float*>(g->m_pData), nSize, nInner, nOuter, nValue);
    return GridPushNew(L, szSmooth, g);
}

} // namespace Kesh
