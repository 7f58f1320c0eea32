/*
 * Reads a point and an integer from a script call, starting from a failed result that is cleared
 * only once both are read.
 */
#include "terrain/geArgs.h"

#include "Tamb/math/mathPoint.h"
#include "lua/lua.h"
#include "script/luaArgs.h"
#include "script/luaRegister.h"

namespace Kesh {

LuaArgCheck ReadPointAndIntArgs(lua_State* L, Tamb::Point& pt, int32_t& n)
{
    LuaArgCheck r{g_szLuaReadFailed, L};
    if (lua_gettop(L) != 2)
        return r;
    const auto* p = static_cast<const Tamb::Point*>(LuaTestUserData(L, 1, g_nPointMetaRef));
    if (!p)
        return r;
    // Written before the number is checked, so a failed call may already have changed pt.
    pt = *p;
    if (lua_type(L, 2) != LUA_TNUMBER || LuaGetInt(L, 2, n))
        return r;
    r.m_szError = nullptr;
    return r;
}

} // namespace Kesh
