// Pieces shared by the units of the script table "terrain"; not for other callers.
#pragma once

#include <cstdint>

#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "script/luaArgs.h"
#include "script/luaError.h"
#include "script/luaRegister.h"
#include "terrain/geTerrain.h"

namespace Kesh::TerrainLua {

// Neutral results after a report.
enum class Neutral
{
    None,
    Nil,
    False,
    Zero,
};

inline int Fail(lua_State* L, const char* szFunction, const char* szCondition, Neutral r)
{
    LuaReportError(L, szFunction, szCondition, 1);
    switch (r)
    {
    case Neutral::None:
        return 0;
    case Neutral::Nil:
        lua_pushnil(L);
        return 1;
    case Neutral::False:
        lua_pushboolean(L, 0);
        return 1;
    case Neutral::Zero:
        lua_pushinteger(L, 0);
        return 1;
    }
    return 0;
}

// None or nil.
inline bool Absent(lua_State* L, int i) { return lua_type(L, i) <= LUA_TNIL; }
inline bool IsNum(lua_State* L, int i) { return lua_type(L, i) == LUA_TNUMBER; }
// A number argument, floored; false for anything else.
inline bool Int(lua_State* L, int i, int32_t& n) { return IsNum(L, i) && !LuaGetInt(L, i, n); }

inline const Tamb::Point* ToPoint(lua_State* L, int i)
{
    return static_cast<const Tamb::Point*>(LuaTestUserData(L, i, g_nPointMetaRef));
}
inline const Tamb::Box* ToBox(lua_State* L, int i)
{
    return static_cast<const Tamb::Box*>(LuaTestUserData(L, i, g_nBoxMetaRef));
}

// A path-finding class index: 0 .. nPathClasses - 1.
inline constexpr int32_t nPathClasses = 256;
inline bool ClassFlags(int32_t nClass, uint32_t& uFlags)
{
    if (nClass < 0 || nClass >= nPathClasses)
        return false;
    uFlags = GetPathClassPassFlags(nClass);
    return true;
}

inline bool InMap(const Terrain& t, int64_t x, int64_t y)
{
    return x >= 0 && y >= 0 && x < t.GetMapWidth() && y < t.GetMapHeight();
}

inline constexpr const char szNoTerrain[] = "pTerrain";

// Bit n of the pass parameters: 1 << (n - 1); 0 (and anything outside 1..32) none.
inline uint32_t BitOf(int32_t n) { return n >= 1 && n <= 32 ? 1u << (n - 1) : 0u; }

// The dither generator of type imports and placements: advances the state and returns it.
uint32_t NextDither(uint32_t& s);

int l_SetHeightGrid(lua_State* L);
int l_SetTypeGrid(lua_State* L);
int l_SetPassGrid(lua_State* L);

extern const luaL_Reg g_aQueryFuncs[];
extern const luaL_Reg g_aPassFuncs[];
extern const luaL_Reg g_aEditFuncs[];
extern const luaL_Reg g_aGridFuncs[];
extern const luaL_Reg g_aAsyncFuncs[];

} // namespace Kesh::TerrainLua
