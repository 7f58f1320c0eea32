/*
 * Turns Lua calls into calls on the particle definitions: each script function checks the number
 * and types of its arguments, makes one call and pushes the results. The argument readers return
 * true on failure, so a chain of || stops at the first bad argument. Bad arguments are answered
 * through LuaReportNil, except in save and load, whose first result is a count and which therefore
 * answer 0.
 */
#include "Vell/particles/luaParticles.h"

#include <string>
#include <vector>

#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "Vell/particles/paSystemDef.h"
#include "lua/lua.h"

namespace Vell {

namespace {

int ReportZero(lua_State* L, const char* szName)
{
    Kesh::LuaReportError(L, szName, "", 1);
    lua_pushinteger(L, 0);
    return 1;
}

} // namespace

int l_ParReload(lua_State* L)
{
    const int n = lua_gettop(L);
    StrID name;
    bool bOnlyNew = false;
    // Both arguments are optional; without them the call runs with an empty-constructed name and
    // bOnlyNew false.
    if (n > 2 || (n >= 1 && Kesh::LuaGetStrID(L, 1, name)) || (n == 2 && Kesh::LuaGetBool(L, 2, bOnlyNew)))
        return Kesh::LuaReportNil(L, "Vell::l_ParReload");
    std::vector<StrID> added;
    ParticleSystemDef::ReloadAll(L, name, bOnlyNew, &added);
    lua_createtable(L, int(added.size()), 0);
    for (size_t i = 0; i < added.size(); ++i)
    {
        // The push puts the string above the table, hence index -2, and lua_rawseti pops it again.
        // Lua lists start at 1.
        lua_pushstring(L, added[i].c_str());
        lua_rawseti(L, -2, lua_Integer(i + 1));
    }
    return 1;
}

int l_IsParticleSystem(lua_State* L)
{
    StrID name;
    if (lua_gettop(L) != 1 || Kesh::LuaGetStrID(L, 1, name))
        return Kesh::LuaReportNil(L, "Vell::l_IsParticleSystem");
    lua_pushboolean(L, ParticleSystemDef::Find(name) != nullptr);
    return 1;
}

int l_ParGetDynamicParams(lua_State* L)
{
    StrID name;
    if (lua_gettop(L) != 1 || Kesh::LuaGetStrID(L, 1, name))
        return Kesh::LuaReportNil(L, "Vell::l_ParGetDynamicParams");
    return ParticleSystemDef::GetDynamicParams(L, name);
}

int l_ParSaveToStream(lua_State* L)
{
    const int n = lua_gettop(L);
    std::string sPath;
    StrID name;
    bool bIgnored = false;
    if (n < 1 || n > 3 || Kesh::LuaGetStdString(L, 1, sPath) || (n >= 2 && Kesh::LuaGetStrID(L, 2, name)) ||
        (n == 3 && Kesh::LuaGetBool(L, 3, bIgnored)))
        return ReportZero(L, "Vell::l_ParSaveToStream");
    int32_t nCount = 0;
    const char* szErr = SaveParticlesToStream(sPath.c_str(), name, nCount);
    // The count goes first even when saving failed, so a script detects failure by the second
    // result.
    lua_pushinteger(L, nCount);
    if (!szErr)
        return 1;
    lua_pushstring(L, szErr);
    return 2;
}

int l_ParLoadFromStream(lua_State* L)
{
    std::string sPath;
    if (lua_gettop(L) != 1 || Kesh::LuaGetStdString(L, 1, sPath))
        return ReportZero(L, "Vell::l_ParLoadFromStream");
    int32_t nCount = 0;
    std::string sDetail;
    if (const char* szErr = LoadParticlesFromStream(sPath.c_str(), nCount, &sDetail))
    {
        lua_pushinteger(L, 0);
        // The detailed text is preferred; the general one stands in when the loader left no
        // detail.
        lua_pushstring(L, sDetail.empty() ? szErr : sDetail.c_str());
        return 2;
    }
    lua_pushinteger(L, nCount);
    return 1;
}

} // namespace Vell
