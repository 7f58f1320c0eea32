#include "raster/luaXMGrid.h"

#include <cstdint>

#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "raster/rgGrid.h"
#include "script/luaArgs.h"
#include "script/luaRegister.h"

namespace Kesh {

int32_t g_nXMGridMetaRef = LUA_NOREF;

namespace {

int l_XMGridGC(lua_State* L)
{
    auto** pp = static_cast<CXMGrid**>(LuaTestUserData(L, 1, g_nXMGridMetaRef));
    if (pp && *pp)
    {
        (*pp)->Release();
        *pp = nullptr;
    }
    return 0;
}

} // namespace

void RegisterXMGridType(lua_State* L)
{
    if (g_nXMGridMetaRef != LUA_NOREF)
        luaL_unref(L, LUA_REGISTRYINDEX, g_nXMGridMetaRef);
    static const luaL_Reg aFuncs[] = {{"__gc", l_XMGridGC}, {nullptr, nullptr}};
    g_nXMGridMetaRef = LuaNewMetatable(L, "Kesh.XMGrid", aFuncs);
}

const char* CheckXMGrid(lua_State* L, int nIndex, CXMGrid*& pOut)
{
    auto** pp = g_nXMGridMetaRef == LUA_NOREF ? nullptr
                                               : static_cast<CXMGrid**>(LuaTestUserData(L, nIndex, g_nXMGridMetaRef));
    if (!pp || !*pp)
        return g_szLuaReadFailed;
    pOut = *pp;
    return nullptr;
}

void PushXMGrid(lua_State* L, CXMGrid* pGrid)
{
    auto** pp = static_cast<CXMGrid**>(LuaNewUserData(L, sizeof(CXMGrid*), g_nXMGridMetaRef));
    *pp = pGrid;
    if (pGrid)
        pGrid->AddRef();
}

} // namespace Kesh
