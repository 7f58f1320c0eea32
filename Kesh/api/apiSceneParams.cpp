#include "Kesh/api/apiSceneParams.h"

#include <cmath>
#include <mutex>

#include "Kesh/objects/objWorld.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "Kesh/script/luaRegister.h"
#include "Kesh/script/luaThreads.h"
#include "Kesh/session/sesSceneParams.h"
#include "Kesh/session/sesViewsLayout.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace Kesh {

namespace {

// The arguments after the optional view number, read per function.
struct SceneCall
{
    lua_State* L;
    const char* szFunction;
    int nFirst = 1; // index of the name argument
    int nView = 0;  // 0 or less: the current view
    int nArgs = 0;  // arguments from the name on
};

// The view form when the first argument is a number or a numeric string.
void ReadForm(SceneCall& c)
{
    const int nTop = lua_gettop(c.L);
    c.nArgs = nTop;
    if (nTop >= 1 && lua_isnumber(c.L, 1))
    {
        const double d = std::floor(lua_tonumber(c.L, 1));
        // Beyond the views either way; NaN reads as the current view.
        c.nView = d >= 1.0 ? (d > 1e6 ? 1000000 : int(d)) : 0;
        c.nFirst = 2;
        c.nArgs = nTop - 1;
    }
}

int Fail(const SceneCall& c)
{
    LuaReportError(c.L, c.szFunction, "", 1);
    lua_pushnil(c.L);
    return 1;
}

// The view's parameter set; null without a views layout or for a view past the records.
SceneParams* ViewParams(const SceneCall& c)
{
    ViewsLayout* pViews = GetObjectWorld().pViews;
    if (!pViews)
        return nullptr;
    const int i = c.nView <= 0 ? pViews->GetCurrentView() : c.nView - 1;
    if (i >= ViewsLayout::nViewRecords)
        return nullptr;
    return pViews->GetSceneParams(i);
}

int32_t WrapAdd(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) + uint32_t(b));
}

void Set(const SceneCall& c, const char* szName, int nElement, int32_t nValue, int32_t nDuration, int32_t nDelay)
{
    SceneParams* pParams = ViewParams(c);
    if (!pParams)
        return;
    std::lock_guard<Tamb::CriticalSection> lock(pParams->GetLock());
    pParams->SetParam(szName, nElement, nValue, WrapAdd(GetGameTime(), nDelay), nDuration);
}

int Get(const SceneCall& c, const char* szName, int nElement)
{
    int32_t nValue = 0;
    if (SceneParams* pParams = ViewParams(c))
    {
        std::lock_guard<Tamb::CriticalSection> lock(pParams->GetLock());
        nValue = pParams->GetParam(szName, nElement, GetGameTime());
    }
    lua_pushinteger(c.L, nValue);
    return 1;
}

} // namespace

int l_SetSceneParam(lua_State* L)
{
    SceneCall c{L, "Kesh::l_SetSceneParam"};
    ReadForm(c);
    const char* szName = nullptr;
    int32_t nValue = 0, nDuration = 0, nDelay = 0;
    const int i = c.nFirst;
    if (c.nArgs < 2 || LuaGetString(L, i, szName) || LuaGetInt(L, i + 1, nValue) ||
        (c.nArgs >= 3 && LuaGetInt(L, i + 2, nDuration)) || (c.nArgs >= 4 && LuaGetInt(L, i + 3, nDelay)))
        return Fail(c);
    Set(c, szName, 0, nValue, nDuration, nDelay);
    return 0;
}

int l_GetSceneParam(lua_State* L)
{
    SceneCall c{L, "Kesh::l_GetSceneParam"};
    ReadForm(c);
    const char* szName = nullptr;
    if (c.nArgs != 1 || LuaGetString(L, c.nFirst, szName))
        return Fail(c);
    return Get(c, szName, 0);
}

int l_SetSceneVectorParam(lua_State* L)
{
    SceneCall c{L, "Kesh::l_SetSceneVectorParam"};
    ReadForm(c);
    const char* szName = nullptr;
    int32_t nIndex = 0, nValue = 0, nDuration = 0, nDelay = 0;
    const int i = c.nFirst;
    if (c.nArgs != 5 || LuaGetString(L, i, szName) || LuaGetInt(L, i + 1, nIndex) || LuaGetInt(L, i + 2, nValue) ||
        LuaGetInt(L, i + 3, nDuration) || LuaGetInt(L, i + 4, nDelay))
        return Fail(c);
    Set(c, szName, nIndex, nValue, nDuration, nDelay);
    return 0;
}

int l_GetSceneVectorParam(lua_State* L)
{
    SceneCall c{L, "Kesh::l_GetSceneVectorParam"};
    ReadForm(c);
    const char* szName = nullptr;
    int32_t nIndex = 0;
    if (c.nArgs != 2 || LuaGetString(L, c.nFirst, szName) || LuaGetInt(L, c.nFirst + 1, nIndex))
        return Fail(c);
    return Get(c, szName, nIndex);
}

void RegisterSceneParamFunctions(lua_State* L)
{
    static const luaL_Reg aFuncs[] = {
        {"SetSceneParam", &l_SetSceneParam},
        {"GetSceneParam", &l_GetSceneParam},
        {"SetSceneVectorParam", &l_SetSceneVectorParam},
        {"GetSceneVectorParam", &l_GetSceneVectorParam},
        {nullptr, nullptr},
    };
    LuaRegisterFunctions(L, nullptr, aFuncs);
}

} // namespace Kesh
