// Registration of the script table "terrain" with its "async" and "const" companions.
#include "terrain/luaTerrain.h"

#include "terrain/luaTerrainInternal.h"

namespace Kesh {

// The stack is cut back to nTop after each registration step, so leftovers of one call can't reach
// the next or the caller.
void RegisterTerrainLua(lua_State* L)
{
    const int nTop = lua_gettop(L);
    // Four function lists share the one table "terrain", so a name must be unique across them.
    for (const luaL_Reg* pFuncs : {TerrainLua::g_aQueryFuncs, TerrainLua::g_aEditFuncs, TerrainLua::g_aGridFuncs,
                                   TerrainLua::g_aPassFuncs})
        LuaRegisterFunctions(L, "terrain", pFuncs);
    lua_settop(L, nTop);
    lua_pushinteger(L, 100);
    lua_setglobal(L, "guim");
    lua_pushinteger(L, 1);
    lua_setglobal(L, "guic");
    LuaRegisterFunctions(L, "async", TerrainLua::g_aAsyncFuncs);
    lua_settop(L, nTop);
    // The null name marks the end, so new constants go before it.
    static const LuaIntConstant aConstants[] = {
        {"tsoSetIgnoreRestore", 0},
        {"tsoSetNoRestore", 1},
        {"tsoSetWithRestore", 2},
        {"tsoRestore", 3},
        {"hsDefault", 0},
        {"hsMin", 1},
        {"hsMax", 2},
        {nullptr, 0},
    };
    LuaSetIntConstants(L, "const", aConstants);
    lua_settop(L, nTop);
}

} // namespace Kesh
