// The "Kesh.XMGrid" type, the conventions every grid function shares, the registration of the
// grid API, and the functions that create, inspect, free and address grids cell by cell.
#include "raster/luaXMGrid.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "Tamb/math/mathPoint.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "raster/luaXMGridInternal.h"
#include "raster/rgFields.h"
#include "raster/rgGrid.h"
#include "script/luaArgs.h"
#include "script/luaError.h"
#include "script/luaGrids.h"
#include "script/luaRegister.h"

namespace Kesh {

int32_t g_nXMGridMetaRef = LUA_NOREF;

namespace {

alignas(16) float s_aSplats[4][4];

} // namespace

float* const g_GridOpSplats[4] = {s_aSplats[0], s_aSplats[1], s_aSplats[2], s_aSplats[3]};
std::vector<int32_t> g_GridFilterList;
std::vector<int64_t> g_RandomPosCandidates;

float* GridSplat(int k, float f)
{
    float* p = g_GridOpSplats[k];
    p[0] = p[1] = p[2] = p[3] = f;
    return p;
}

// ---- the userdata ----------------------------------------------------------------------------

namespace {

BaseGrid** TestXMGrid(lua_State* L, int nIndex)
{
    if (g_nXMGridMetaRef == LUA_NOREF || lua_type(L, nIndex) != LUA_TUSERDATA)
        return nullptr;
    return static_cast<BaseGrid**>(LuaTestUserData(L, nIndex, g_nXMGridMetaRef));
}

const void* XMGridCells(const BaseGrid* pGrid, uint32_t& nSize)
{
    nSize = pGrid->m_nDataSize;
    return pGrid->m_pData;
}

} // namespace

void NewXMGridUserdata(lua_State* L)
{
    *static_cast<BaseGrid**>(LuaNewUserData(L, sizeof(BaseGrid*), g_nXMGridMetaRef)) = nullptr;
}

int PushXMGrid(lua_State* L, BaseGrid* pGrid)
{
    NewXMGridUserdata(L);
    BaseGrid** pp = TestXMGrid(L, -1);
    if (!pp)
        return 1;
    if (*pp)
        (*pp)->Release();
    *pp = pGrid;
    if (pGrid)
        pGrid->AddRef();
    return 1;
}

const char* CheckXMGrid(lua_State* L, int nIndex, BaseGrid*& pOut)
{
    BaseGrid** pp = TestXMGrid(L, nIndex);
    if (!pp)
        return LuaArgError(L, "'%s' expected ", "Kesh.XMGrid");
    if (!*pp)
        return LuaArgError(L, "'%s' data is empty", "Kesh.XMGrid");
    pOut = *pp;
    return nullptr;
}

void ReleaseXMGridUserdata(lua_State* L)
{
    BaseGrid** pp = TestXMGrid(L, 1);
    if (!pp || !*pp)
        return;
    BaseGrid* g = *pp;
    *pp = nullptr;
    g->Release();
}

// ---- shared helpers --------------------------------------------------------------------------

int32_t GridInlineInt(lua_State* L, int nIndex)
{
    int32_t n = 0;
    if (lua_type(L, nIndex) == LUA_TNUMBER)
        LuaGetInt(L, nIndex, n);
    return n;
}

bool GridIsNumber(lua_State* L, int nIndex)
{
    return lua_type(L, nIndex) == LUA_TNUMBER;
}

const char* GridReadPoint(lua_State* L, int nIndex, int32_t& x, int32_t& y)
{
    const auto* pt = static_cast<const Tamb::Point*>(LuaTestUserData(L, nIndex, g_nPointMetaRef));
    if (!pt)
        return g_szLuaReadFailed;
    x = pt->x;
    y = pt->y;
    return nullptr;
}

bool GridIsPowerOf2(int32_t nBits)
{
    const uint32_t u = uint32_t(nBits);
    return (u & (u - 1)) == 0;
}

int32_t GridCellToScript(float c, int32_t nScale)
{
    // The product in the cells' precision (so that v / s stored reads back as v), the rounding
    // without losing the half.
    const double v = double(c * float(nScale));
    return SaturateToInt(v >= 0 ? v + 0.5 : v - 0.5);
}

bool GridReport(lua_State* L, const char* szName, const char* szCondition)
{
    return LuaReportError(L, szName, szCondition, 1);
}

int GridFailNil(lua_State* L, const char* szName, const char* szCondition)
{
    GridReport(L, szName, szCondition);
    lua_pushnil(L);
    return 1;
}

int GridFailFalse(lua_State* L, const char* szName, const char* szCondition)
{
    GridReport(L, szName, szCondition);
    lua_pushboolean(L, 0);
    return 1;
}

int GridFailInt(lua_State* L, const char* szName, const char* szCondition, int64_t nValue)
{
    GridReport(L, szName, szCondition);
    lua_pushinteger(L, nValue);
    return 1;
}

int GridFailArg1(lua_State* L, const char* szName, const char* szCondition)
{
    GridReport(L, szName, szCondition);
    if (lua_gettop(L) >= 1)
        lua_pushvalue(L, 1);
    else
        lua_pushnil(L);
    return 1;
}

int GridPushNew(lua_State* L, const char* szName, BaseGrid* pGrid)
{
    if (!pGrid)
        return GridFailNil(L, szName, szGridNotMade);
    // A memory error of the new userdata destroys the grid that nobody holds yet.
    struct Guard
    {
        BaseGrid* g;
        ~Guard()
        {
            if (g)
                BaseGrid::DestroyUnheld(g);
        }
    } guard{pGrid};
    NewXMGridUserdata(L);
    guard.g = nullptr;
    *static_cast<BaseGrid**>(lua_touserdata(L, -1)) = pGrid;
    pGrid->AddRef();
    return 1;
}

// ---- the functions of the type ---------------------------------------------------------------

namespace {

int lua_IsGrid(lua_State* L)
{
    BaseGrid** pp = TestXMGrid(L, 1);
    lua_pushboolean(L, pp && *pp);
    return 1;
}

int lua_GridCreate(lua_State* L)
{
    static const char szName[] = "Kesh::lua_GridCreate";
    const int nArgs = lua_gettop(L);
    if (nArgs < 1 || !GridIsNumber(L, 1))
        return GridFailNil(L, szName, "");
    const int32_t nSize = GridInlineInt(L, 1);
    int32_t nBits = 32;
    if (nArgs >= 2 && LuaGetInt(L, 2, nBits))
        return GridFailNil(L, szName, "");
    if (!GridIsPowerOf2(nBits))
        return GridFailNil(L, szName, szGridBitsPowerOf2);
    return GridPushNew(L, szName, CreateXMGridForBits(nBits, nSize));
}

int lua_GridFree(lua_State* L)
{
    static const char szName[] = "Kesh::lua_GridFree";
    BaseGrid* g = nullptr;
    if (lua_gettop(L) != 1 || CheckXMGrid(L, 1, g))
        return GridFailNil(L, szName, "");
    ReleaseXMGridUserdata(L);
    return 0;
}

int lua_GCUserData(lua_State* L)
{
    if (!TestXMGrid(L, 1))
        return GridFailNil(L, "Kesh::lua_GCUserData", "p");
    ReleaseXMGridUserdata(L);
    return 0;
}

int lua_GridClone(lua_State* L)
{
    static const char szName[] = "Kesh::lua_GridClone";
    BaseGrid* g = nullptr;
    if (lua_gettop(L) != 1 || CheckXMGrid(L, 1, g))
        return GridFailNil(L, szName, "");
    return GridPushNew(L, szName, g->Clone());
}

int lua_GridClear(lua_State* L)
{
    BaseGrid* g = nullptr;
    if (lua_gettop(L) != 1 || CheckXMGrid(L, 1, g))
        return GridFailNil(L, "Kesh::lua_GridClear", "");
    if (g->m_nDataSize)
        std::memset(g->m_pData, 0, g->m_nDataSize);
    lua_settop(L, 1);
    return 1;
}

int lua_GridSize(lua_State* L)
{
    BaseGrid* g = nullptr;
    if (lua_gettop(L) != 1 || CheckXMGrid(L, 1, g))
        return GridFailInt(L, "Kesh::lua_GridSize", "", 0);
    lua_pushinteger(L, g->m_nSize);
    return 1;
}

int lua_GridPacking(lua_State* L)
{
    BaseGrid* g = nullptr;
    if (lua_gettop(L) != 1 || CheckXMGrid(L, 1, g))
        return GridFailInt(L, "Kesh::lua_GridPacking", "", -1);
    const int32_t p = g->m_packing;
    lua_pushinteger(L, p == Tamb::UInt1 ? 1 : p == Tamb::Int8 ? 8 : p == Tamb::Int16 ? 16 : p == Tamb::Float32 ? 32 : -1);
    return 1;
}

int lua_Repack(lua_State* L)
{
    static const char szName[] = "Kesh::lua_Repack";
    const int nArgs = lua_gettop(L);
    BaseGrid* g = nullptr;
    int32_t nBits = 32, nMul = 1, nDiv = 1;
    if (nArgs < 1 || CheckXMGrid(L, 1, g) || (nArgs >= 2 && LuaGetInt(L, 2, nBits)) ||
        (nArgs >= 3 && LuaGetInt(L, 3, nMul)) || (nArgs >= 4 && LuaGetInt(L, 4, nDiv)))
        return GridFailNil(L, szName, "");
    if (nArgs >= 3)
    {
        if (nMul == 0)
            return GridFailNil(L, szName, "nMul != 0");
        if (nDiv == 0)
            return GridFailNil(L, szName, "nDiv != 0");
    }
    const int32_t nPacking = PackingFromBits(nBits);
    if (nPacking < 0)
        return 0;
    GridPushNew(L, szName, g->Repack(nPacking, nMul, nDiv));
    if (lua_isnil(L, -1))
        return 1;
    lua_pushinteger(L, g->GetBitsPerCell());
    return 2;
}

// The cell and scale of get and set: (grid, x, y, ...) when argument 2 is a number, else
// (grid, point, ...). nRest is the count of arguments after the cell (value and scale).
struct CellArgs
{
    BaseGrid* g = nullptr;
    int32_t x = 0, y = 0, nScale = nGridScale;
    int nNext = 0;  // the first argument after the cell
};

bool CellInside(const CellArgs& a)
{
    return a.x >= 0 && a.y >= 0 && a.x < a.g->m_nSize && a.y < a.g->m_nSize;
}

int64_t CellIndex(const CellArgs& a)
{
    return int64_t(a.y) * a.g->m_nSize + a.x;
}

// The low 32 bits, as LuaGetInt keeps them.
int32_t Low32(lua_Integer n)
{
    return int32_t(uint32_t(uint64_t(n)));
}

// A Float32 cell without the virtual call (the cell is inside).
float CellFloat(const BaseGrid* g, int64_t i)
{
    return g->m_packing == Tamb::Float32 ? static_cast<const float*>(g->m_pData)[i] : g->GetFloat(i);
}

// The cell's value for scripts, and a script value into the cell (the cell is inside).
lua_Integer CellToScript(const CellArgs& a)
{
    const int64_t i = CellIndex(a);
    return a.g->m_packing == Tamb::Float32 ? GridCellToScript(CellFloat(a.g, i), a.nScale) : a.g->GetInt(i);
}

void CellFromScript(const CellArgs& a, int32_t nValue)
{
    const int64_t i = CellIndex(a);
    if (a.g->m_packing == Tamb::Float32)
        static_cast<float*>(a.g->m_pData)[i] = GridScriptToCell(nValue, a.nScale);
    else
        a.g->SetInt(i, nValue);
}

// get and set read the numbers after the grid in one call: every script cell access passes here.
int lua_GridGetValue(lua_State* L)
{
    static const char szName[] = "Kesh::lua_GridGetValue";
    const int nArgs = lua_gettop(L);
    CellArgs a;
    lua_Integer aNumbers[3];
    const int nNumbers = lua_tointegers(L, 2, 3, aNumbers);
    if (nNumbers >= 1)
    {
        if (nArgs < 3 || CheckXMGrid(L, 1, a.g) || nNumbers < 2 || (nArgs >= 4 && nNumbers < 3))
            return GridFailInt(L, szName, "", 0);
        a.x = Low32(aNumbers[0]);
        a.y = Low32(aNumbers[1]);
        if (nArgs >= 4)
            a.nScale = Low32(aNumbers[2]);
    }
    else
    {
        if (nArgs < 2 || CheckXMGrid(L, 1, a.g) || GridReadPoint(L, 2, a.x, a.y) || (nArgs >= 3 && !GridIsNumber(L, 3)))
            return GridFailInt(L, szName, "", 0);
        if (nArgs >= 3)
            a.nScale = GridInlineInt(L, 3);
    }
    if (!CellInside(a))
        return GridFailInt(L, szName, szGridCellInside, 0);
    if (a.nScale <= 0)
        return GridFailInt(L, szName, "scale > 0", 0);
    lua_pushinteger(L, CellToScript(a));
    return 1;
}

int lua_GridSetValue(lua_State* L)
{
    static const char szName[] = "Kesh::lua_GridSetValue";
    const int nArgs = lua_gettop(L);
    CellArgs a;
    int32_t nValue = 0;
    lua_Integer aNumbers[4];
    const int nNumbers = lua_tointegers(L, 2, 4, aNumbers);
    if (nNumbers >= 1)
    {
        if (nArgs < 4 || CheckXMGrid(L, 1, a.g) || nNumbers < 3 || (nArgs >= 5 && nNumbers < 4))
            return GridFailNil(L, szName, "");
        a.x = Low32(aNumbers[0]);
        a.y = Low32(aNumbers[1]);
        nValue = Low32(aNumbers[2]);
        if (nArgs >= 5)
            a.nScale = Low32(aNumbers[3]);
    }
    else
    {
        if (nArgs < 3 || CheckXMGrid(L, 1, a.g) || GridReadPoint(L, 2, a.x, a.y) || !GridIsNumber(L, 3) ||
            (nArgs >= 4 && LuaGetInt(L, 4, a.nScale)))
            return GridFailNil(L, szName, "");
        nValue = GridInlineInt(L, 3);
    }
    if (a.nScale <= 0)
        return GridFailNil(L, szName, "scale > 0");
    if (!CellInside(a))
        return GridFailNil(L, szName, szGridCellInside);
    CellFromScript(a, nValue);
    return 0;
}

// The VM's quick forms of get and set (lua_setintmethod): a grid and integers for the cell, the
// value and the scale. They take the calls that pass every check of the functions above and
// give what those give; anything else goes to the functions, reports and all.
// The cell of a quick call: the grid, x and y, then the integers of nFixed arguments and the
// scale after them when given; false where the function must take the call.
bool QuickCellArgs(void* pBlock, const lua_Integer* aArgs, int nArgs, int nFixed, CellArgs& a)
{
    a.g = *static_cast<BaseGrid**>(pBlock);
    if (!a.g || nArgs < nFixed || nArgs > nFixed + 1)
        return false;
    a.x = Low32(aArgs[0]);
    a.y = Low32(aArgs[1]);
    if (nArgs > nFixed)
        a.nScale = Low32(aArgs[nFixed]);
    return CellInside(a) && a.nScale > 0;
}

int GridGetQuick(void* pBlock, const lua_Integer* aArgs, int nArgs, lua_Integer* pResult)
{
    CellArgs a;
    if (!QuickCellArgs(pBlock, aArgs, nArgs, 2, a))
        return -1;
    *pResult = CellToScript(a);
    return 1;
}

int GridSetQuick(void* pBlock, const lua_Integer* aArgs, int nArgs, lua_Integer*)
{
    CellArgs a;
    if (!QuickCellArgs(pBlock, aArgs, nArgs, 3, a))
        return -1;
    CellFromScript(a, Low32(aArgs[2]));
    return 0;
}

int lua_GridAddValue(lua_State* L)
{
    static const char szName[] = "Kesh::lua_GridAddValue";
    const int nArgs = lua_gettop(L);
    CellArgs a;
    int32_t nValue = 0;
    if (nArgs < 4 || CheckXMGrid(L, 1, a.g) || LuaGetInt(L, 2, a.x) || LuaGetInt(L, 3, a.y) || LuaGetInt(L, 4, nValue) ||
        (nArgs >= 5 && LuaGetInt(L, 5, a.nScale)))
        return GridFailNil(L, szName, "");
    if (!CellInside(a))
        return GridFailNil(L, szName, szGridCellInside);
    if (a.nScale <= 0)
        return GridFailNil(L, szName, "scale > 0");
    const int64_t i = CellIndex(a);
    if (a.g->m_packing == Tamb::Float32)
        a.g->AddFloat(i, GridScriptToCell(nValue, a.nScale));
    else
        a.g->AddInt(i, nValue);
    return 0;
}

int lua_GridOpsFree(lua_State*)
{
    std::vector<int32_t>().swap(g_GridFilterList);
    std::vector<int64_t>().swap(g_RandomPosCandidates);
    GridBlurFreeScratch();
    return 0;
}

// Statistics of grid use are not kept.
int lua_GridStatsNone(lua_State*)
{
    return 0;
}

} // namespace

const luaL_Reg g_aXMGridCoreMethods[] = {
    {"__gc", lua_GCUserData},
    {"__call", lua_GridGetValue},
    {"add", lua_GridAddValue},
    {"set", lua_GridSetValue},
    {"get", lua_GridGetValue},
    {"clone", lua_GridClone},
    {"repack", lua_Repack},
    {"packing", lua_GridPacking},
    {"size", lua_GridSize},
    {"free", lua_GridFree},
    {"clear", lua_GridClear},
    {nullptr, nullptr},
};

void RegisterXMGridLua(lua_State* L)
{
    RegisterXMGridPersist();
    static const LuaIntConstant aConstants[] = {
        {"GridScale", nGridScale}, {"PerlinAbs", 1}, {"PerlinAlt", 2}, {"PerlinCen", 4}, {"PerlinInt", 8},
        {nullptr, 0},
    };
    const int nTop = lua_gettop(L);
    LuaSetIntConstants(L, "const", aConstants);

    // The methods of every family in one table.
    static const luaL_Reg* const aFamilies[] = {g_aXMGridCoreMethods, g_aXMGridArithMethods, g_aXMGridDataMethods,
                                                 g_aXMGridStatsMethods, g_aXMGridUnaryMethods,
                                                 g_aXMGridMorphMethods, g_aXMGridFieldMethods,
                                                 g_aXMGridLogicMethods, g_aXMGridPlaceMethods,
                                                 g_aXMGridWalkMethods, g_aXMGridQueryMethods,
                                                 g_aXMGridZoneMethods, g_aXMGridEncodeMethods};
    std::vector<luaL_Reg> aMethods;
    for (const luaL_Reg* pFamily : aFamilies)
        for (const luaL_Reg* p = pFamily; p->name; ++p)
            aMethods.push_back(*p);
    aMethods.push_back({nullptr, nullptr});
    if (g_nXMGridMetaRef != LUA_NOREF)
        luaL_unref(L, LUA_REGISTRYINDEX, g_nXMGridMetaRef);
    g_nXMGridMetaRef = LuaNewMetatable(L, "Kesh.XMGrid", aMethods.data());
    // Cell reads and writes by integers skip the native call's set-up (none if the state is full).
    lua_setintmethod(L, lua_GridGetValue, GridGetQuick, g_nXMGridMetaRef);
    lua_setintmethod(L, lua_GridSetValue, GridSetQuick, g_nXMGridMetaRef);
    // The script core's table readers and the value hash see grids from now on.
    SetLuaGridAccess({&CheckXMGrid, &XMGridCells});
    // The script state's persister writes and reads grid values through __write and __read.
    lua_rawgeti(L, LUA_REGISTRYINDEX, g_nXMGridMetaRef);
    lua_pushliteral(L, "custom");
    lua_setfield(L, -2, "__persist");
    lua_pop(L, 1);

    // The globals in the API's order.
    static const luaL_Reg aGlobals[] = {
        {"IsGrid", lua_IsGrid},
        {"grid", lua_GridCreate},
        {"GridFromBase64", lua_GridFromBase64},
        {"GridsFromImage", lua_GridsFromImage},
        {"GridsToTarga", lua_GridsToTarga},
        {"GridRectMask", lua_GridRectMask},
        {"noise", lua_GridFillWithNoise},
        {"perlin", lua_GridPerlin},
        {"ExpandPerlinParams", lua_GridExpandPerlinParams},
        {"GridStatsUsage", lua_GridStatsNone},
        {"GridStatsReset", lua_GridStatsNone},
        {"GridStatsAlive", lua_GridStatsNone},
        {"GetGridData", lua_GridGetData},
        {"SetGridData", lua_GridSetData},
        {"SaveGrid", lua_SaveGrid},
        {"LoadGrid", lua_LoadGrid},
        {"SmoothCircle", lua_SmoothCircle},
        {"GridDirection", lua_GridDirection},
        {"GridCone", lua_GridCone},
        {"GridOpsFree", lua_GridOpsFree},
        {"GridExtendOnce", lua_GridExtendOnce},
        {"GridGetAllocSize", lua_GridGetAllocSize},
        {nullptr, nullptr},
    };
    LuaRegisterFunctions(L, nullptr, aGlobals);
    lua_settop(L, nTop);
}

} // namespace Kesh
