/*
 * Supplies the failure results, optional table fields, protected calls and terrain height lookups
 * that script functions share. The failure helpers return the count of pushed results, so a caller
 * can return their value directly. The table readers pop what they push, leaving the stack as they
 * found it on success and failure.
 */
#include "grids/gridArgs.h"

#include <algorithm>

#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "Kesh/terrain/geTerrain.h"
#include "lua/lua.h"

namespace Kesh {

int GridFailInt(lua_State* L, const char* szName, const char* szCondition)
{
    LuaReportError(L, szName, szCondition, 1);
    lua_pushinteger(L, 0);
    return 1;
}

int GridFailBool(lua_State* L, const char* szName, const char* szCondition, bool b)
{
    LuaReportError(L, szName, szCondition, 1);
    lua_pushboolean(L, b);
    return 1;
}

bool TableInt64(lua_State* L, int nTable, const char* szKey, int64_t& nOut)
{
    lua_getfield(L, nTable, szKey);
    int64_t n = 0;
    const bool b = lua_type(L, -1) == LUA_TNUMBER && !LuaGetInt64(L, -1, n);
    lua_pop(L, 1);
    if (b)
        nOut = n;
    return b;
}

bool TableInt(lua_State* L, int nTable, const char* szKey, int32_t& nOut)
{
    int64_t n = 0;
    if (!TableInt64(L, nTable, szKey, n))
        return false;
    // Keeps the low 32 bits, so 2^32 + 5 reads as 5.
    nOut = int32_t(n);
    return true;
}

void TableBool(lua_State* L, int nTable, const char* szKey, bool& bOut)
{
    lua_getfield(L, nTable, szKey);
    if (lua_isboolean(L, -1))
        bOut = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
}

bool GridPCall1(lua_State* L, int nArgs)
{
    const int nFunction = lua_gettop(L) - nArgs;
    lua_pushcfunction(L, __procall_errorhandler);
    // The handler must sit below the function to survive the call. With top 5 and nArgs 2 it goes
    // in at 3, the function moves to 4, and removing the handler afterwards leaves the result at
    // 3.
    lua_insert(L, nFunction);
    const bool bOk = lua_pcall(L, nArgs, 1, nFunction) == LUA_OK;
    lua_remove(L, nFunction);
    return bOk;
}

int32_t NearestTerrainHeight(const Terrain* pTerrain, int64_t x, int64_t y)
{
    const int64_t w = pTerrain->GetHMapWidth(), h = pTerrain->GetHMapHeight();
    if (w <= 0 || h <= 0)
        return 0;
    // Samples are 100 units apart: x = 149 picks 1 and x = 150 picks 2. The size check above keeps
    // the upper bound from falling below 0.
    const int64_t X = std::clamp<int64_t>((x + 50) / 100, 0, w - 1);
    const int64_t Y = std::clamp<int64_t>((y + 50) / 100, 0, h - 1);
    return pTerrain->GetHeightMap()[Y * w + X];
}

} // namespace Kesh
