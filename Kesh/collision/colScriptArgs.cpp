/*
 * Turns Lua stack slots into C++ values, signalling a bad argument by false or null and leaving
 * the reaction to the caller.
 */
#include "collision/colScriptArgs.h"

#include <cmath>

#include "Tamb/math/mathPoint.h"
#include "lua/lua.h"
#include "math/luaMath.h"
#include "script/luaRegister.h"
#include "script/luaTables.h"

namespace Kesh {

bool ReadFlooredInt(lua_State* L, int nIndex, int32_t& nOut)
{
    // The strict type test keeps out numeric strings, which lua_tonumber would convert. Flooring
    // goes downward: 2.7 gives 2 and -2.1 gives -3.
    if (lua_type(L, nIndex) != LUA_TNUMBER)
        return false;
    if (lua_isinteger(L, nIndex))
        nOut = SaturateToInt32(double(lua_tointeger(L, nIndex)));
    else
        nOut = SaturateToInt32(std::floor(lua_tonumber(L, nIndex)));
    return true;
}

const Tamb::Point* ToPointArg(lua_State* L, int nIndex)
{
    return static_cast<const Tamb::Point*>(LuaTestUserData(L, nIndex, g_nPointMetaRef));
}

float* ToRealPosContainer(lua_State* L, int nIndex)
{
    if (lua_type(L, nIndex) != LUA_TUSERDATA || lua_rawlen(L, nIndex) != 3 * sizeof(float))
        return nullptr;
    // lua_getmetatable pushes only when there is a metatable, so only this branch has something to
    // pop.
    if (lua_getmetatable(L, nIndex))
    {
        lua_pop(L, 1);
        return nullptr;
    }
    return static_cast<float*>(lua_touserdata(L, nIndex));
}

bool ReadPointsAndRadii(lua_State* L, int nPoints, int nRadii, std::vector<Tamb::Point>& points,
                        std::vector<int32_t>& radii)
{
    points.clear();
    radii.clear();
    // A failed point read ends the chain, so radii then stays empty.
    return LuaGetPointVector(L, nPoints, points) && LuaGetIntVector(L, nRadii, radii) &&
           radii.size() >= points.size();
}

} // namespace Kesh
