// Inside the raster folder: what every script function of the grid API shares.
//
// Conventions: arguments are read from the left and the first failed read ends the call; a
// failed read is reported with the empty condition, a failed check with its condition text,
// both under the function's qualified name through LuaReportError (level 1, no script error);
// the function then returns its neutral result: nil for one that makes a new grid, argument 1
// for an in-place one, the value its family states for a query. A number crosses as an integer
// numerator and an integer scale (default GridScale): Float32 cells take v / s and read back as
// c x s rounded half away from zero; the other packings use v as it stands.
#pragma once

#include <cstdint>
#include <vector>

#include "Tamb/math/mathPoint.h"
#include "lua/lauxlib.h"
#include "raster/luaXMGrid.h"
#include "raster/rgGrid.h"

namespace Kesh {

inline constexpr int32_t nGridScale = 100;

// A new grid that could not be made (no room, or a side outside 0..nMaxXMGridSide).
inline constexpr char szGridNotMade[] = "grid != 0";
inline constexpr char szGridCellInside[] = "x >= 0 && y >= 0 && x < g->m_nSize && y < g->m_nSize";
inline constexpr char szGridBitsPowerOf2[] = "IsPowerOf2(bitsPerElement)";

// Four 16-byte-aligned slots of four floats for the float operands of the Float32 passes;
// every call that uses them overwrites them.
extern float* const g_GridOpSplats[4];
// Fills slot k with f in all four lanes and returns it.
float* GridSplat(int k, float f);

// The scratch lists that grid functions keep between calls; GridOpsFree gives their memory back.
extern std::vector<int32_t> g_GridFilterList;       // filter weights read from scripts
extern std::vector<int64_t> g_RandomPosCandidates;  // the cells a random position is drawn from

// ---- reading ---------------------------------------------------------------------------------

// The argument as an integer when it is a number (floored; a float without an integer value
// gives 0), else 0: the inline conversion of arguments whose type picks a form.
int32_t GridInlineInt(lua_State* L, int nIndex);
bool GridIsNumber(lua_State* L, int nIndex);
// A "Kesh.Point": its x and y.
const char* GridReadPoint(lua_State* L, int nIndex, int32_t& x, int32_t& y);
// bits & (bits - 1) == 0 (0 passes).
bool GridIsPowerOf2(int32_t nBits);

// ---- values ------------------------------------------------------------------------------------

// c x s rounded half away from zero, saturating (NaN 0).
int32_t GridCellToScript(float c, int32_t nScale);
// v / s, in single precision.
inline float GridScriptToCell(int32_t v, int32_t nScale) { return float(v) / float(nScale); }

// ---- results ------------------------------------------------------------------------------------

// [-0, +0, m] Reports and returns false.
bool GridReport(lua_State* L, const char* szName, const char* szCondition);
// [-0, +1, m] Report, then the neutral result; each returns 1.
int GridFailNil(lua_State* L, const char* szName, const char* szCondition);
int GridFailFalse(lua_State* L, const char* szName, const char* szCondition);
int GridFailInt(lua_State* L, const char* szName, const char* szCondition, int64_t nValue);
int GridFailArg1(lua_State* L, const char* szName, const char* szCondition);
// The neutral result of a method's form: nil for a new-grid form, argument 1 for an in-place one.
template <bool bInPlace>
int GridFail(lua_State* L, const char* szName, const char* szCondition)
{
    return bInPlace ? GridFailArg1(L, szName, szCondition) : GridFailNil(L, szName, szCondition);
}
// [-0, +1, -] Argument 1 again: what an in-place form answers.
inline int GridPushArg1(lua_State* L)
{
    lua_pushvalue(L, 1);
    return 1;
}
// [-0, +1, m] The new grid, or the report of szGridNotMade and nil when there is none.
int GridPushNew(lua_State* L, const char* szName, BaseGrid* pGrid);

// ---- the families' tables --------------------------------------------------------------------

// Methods of "Kesh.XMGrid" by the file that holds them; RegisterXMGridLua joins them.
extern const luaL_Reg g_aXMGridCoreMethods[];  // luaXMGrid.cpp
extern const luaL_Reg g_aXMGridDataMethods[];  // luaXMGridData.cpp
extern const luaL_Reg g_aXMGridArithMethods[]; // luaXMGridArith.cpp
extern const luaL_Reg g_aXMGridStatsMethods[]; // luaXMGridStats.cpp
extern const luaL_Reg g_aXMGridUnaryMethods[]; // luaXMGridUnary.cpp
extern const luaL_Reg g_aXMGridMorphMethods[];  // luaXMGridMorph.cpp
extern const luaL_Reg g_aXMGridFieldMethods[];  // luaXMGridFields.cpp
extern const luaL_Reg g_aXMGridLogicMethods[];  // luaXMGridLogic.cpp
extern const luaL_Reg g_aXMGridPlaceMethods[];  // luaXMGridPlace.cpp
extern const luaL_Reg g_aXMGridWalkMethods[];   // luaXMGridWalk.cpp
extern const luaL_Reg g_aXMGridQueryMethods[];  // luaXMGridQueries.cpp
extern const luaL_Reg g_aXMGridZoneMethods[];   // luaXMGridZones.cpp
extern const luaL_Reg g_aXMGridEncodeMethods[]; // luaXMGridEncode.cpp

// The reader of (grid, point [, flag]) calls: the error text (null on success, the empty text
// for every failure) and the state. The flag becomes 1 or 0 from a boolean third argument and
// keeps its value without one; the point is the one stored in the "Kesh.Point" value.
struct GridArgsResult
{
    const char* m_szError = nullptr;
    lua_State* m_pState = nullptr;
};
GridArgsResult ReadGridPointBoolArgs(lua_State* L, BaseGrid*& pGrid, const Tamb::Point*& pPoint, int32_t& nFlag);

// Global functions of luaXMGridData.cpp (registered in the API's order by RegisterXMGridLua).
int lua_GridFromBase64(lua_State* L);
int lua_GridGetData(lua_State* L);
int lua_GridSetData(lua_State* L);
int lua_SaveGrid(lua_State* L);
int lua_LoadGrid(lua_State* L);
// Of luaXMGridPlace.cpp and luaXMGridGenerate.cpp.
int lua_GridExtendOnce(lua_State* L);
// Of luaXMGridImages.cpp.
int lua_GridsFromImage(lua_State* L);
int lua_GridsToTarga(lua_State* L);
int lua_GridRectMask(lua_State* L);
int lua_GridGetAllocSize(lua_State* L);
int lua_GridFillWithNoise(lua_State* L);
int lua_GridPerlin(lua_State* L);
int lua_GridExpandPerlinParams(lua_State* L);
int lua_GridCone(lua_State* L);
int lua_GridDirection(lua_State* L);
int lua_SmoothCircle(lua_State* L);

} // namespace Kesh
