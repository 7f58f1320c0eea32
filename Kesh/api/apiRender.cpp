#include "Kesh/api/apiRender.h"

#include <string>

#include "Kesh/data/luaPStr.h"
#include "Kesh/script/luaRegister.h"
#include "Kesh/app/appRenderer.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace Kesh {

namespace {

// Only a lone text or pstr argument is a pattern; anything else gives the empty one.
std::string ReadPattern(lua_State* L)
{
    if (lua_gettop(L) != 1)
        return {};
    if (lua_type(L, 1) == LUA_TSTRING)
    {
        size_t n = 0;
        const char* s = lua_tolstring(L, 1, &n);
        return std::string(s, n);
    }
    if (const LuaPStr* p = lua_topstr(L, 1))
        return p->m_nLength > 0 ? std::string(p->m_pData, static_cast<size_t>(p->m_nLength)) : std::string();
    return {};
}

} // namespace

int l_InitRenderEngine(lua_State* L)
{
    const std::string sPattern = ReadPattern(L);
    IRenderer* pRenderer = GetRenderer();
    const bool bStarted = pRenderer && pRenderer->Start(sPattern.c_str());
    lua_pushboolean(L, !bStarted);
    return 1;
}

int l_UpdateRenderEngineTime(lua_State*)
{
    if (IRenderer* pRenderer = GetRenderer())
        pRenderer->UpdateTime();
    return 0;
}

int l_ReloadTextureHeaders(lua_State*)
{
    if (IRenderer* pRenderer = GetRenderer())
        pRenderer->ReloadTextureHeaders();
    return 0;
}

void RegisterRenderEngineFunctions(lua_State* L)
{
    static const luaL_Reg aFuncs[] = {
        {"InitRenderEngine", &l_InitRenderEngine},
        {"ReloadTextureHeaders", &l_ReloadTextureHeaders},
        {"UpdateRenderEngineTime", &l_UpdateRenderEngineTime},
        {nullptr, nullptr},
    };
    LuaRegisterFunctions(L, nullptr, aFuncs);
    if (IRenderer* pRenderer = GetRenderer())
        pRenderer->RegisterScriptConstants(L);
}

} // namespace Kesh
