/*
 * Connects scripts to the installed renderer: starting it, refreshing its clocks and texture
 * headers, and reading its display state. The display queries go through one helper that treats a
 * renderer not yet started like a missing one, so they answer neutral values before
 * InitRenderEngine. Screenshots take another route, through the application services, which hold
 * the request and report on its progress.
 */
#include "Kesh/api/apiRender.h"

#include <cstdint>

#include <string>

#include "Kesh/api/apiRule.h"
#include "Kesh/api/apiAppServices.h"
#include "Kesh/session/sesRenderer.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "Kesh/script/luaPStr.h"
#include "Kesh/script/luaRegister.h"
#include "Tamb/math/mathPoint.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace Kesh {

namespace {

// Only a lone text or pstr argument is a pattern; anything else gives the empty one.
std::string ReadPattern(lua_State* L)
{
    if (lua_gettop(L) != 1)
        return {};
    // Tests the exact type because lua_isstring would also accept a number.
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
    // The result is inverted: true means the start failed or no renderer is installed.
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

int l_WriteScreenshot(lua_State* L)
{
    const int n = lua_gettop(L);
    // A wrong argument count gives false without a report, while an unreadable argument below is
    // reported and gives nil.
    if (n < 1 || n > 6)
    {
        lua_pushboolean(L, false);
        return 1;
    }
    size_t uLen = 0;
    const char* szPath = LuaToStringOrPStr(L, 1, uLen);
    int32_t nWidth = 0, nHeight = 0, nQuality = 100;
    Tamb::Box area;
    // The area is argument 2 of two, else argument 4.
    const int nArea = n == 2 ? 2 : (n >= 4 ? 4 : 0);
    const bool bArea = nArea != 0;
    bool bAlpha = false;
    // The argument readers return null on success, hence the negations. With 1 or 3 arguments
    // there is no area, and a null pointer is passed on for it.
    bool bOk = szPath != nullptr && (!bArea || !LuaGetBox(L, nArea, area));
    if (n >= 3)
        bOk = bOk && !LuaGetInt(L, 2, nWidth) && !LuaGetInt(L, 3, nHeight);
    if (n >= 5)
        bOk = bOk && !LuaGetInt(L, 5, nQuality);
    if (n >= 6)
        bOk = bOk && !LuaGetBool(L, 6, bAlpha);
    if (!bOk)
    {
        LuaReportError(L, "Kesh::l_WriteScreenshot", "", 1);
        lua_pushnil(L);
        return 1;
    }
    // A pstr need not end in a zero byte; an embedded one ends the path.
    const std::string sPath(szPath, uLen);
    // Values not given go out as width 0, height 0, quality 100 and alpha off.
    lua_pushboolean(L, GetAppServices().RequestScreenshot(sPath.c_str(), nWidth, nHeight, bArea ? &area : nullptr, nQuality, bAlpha));
    return 1;
}

int l_ScreenshotWritten(lua_State* L)
{
    lua_pushboolean(L, GetAppServices().CanTakeScreenshot());
    // The second result is a constant false.
    lua_pushboolean(L, false);
    return 2;
}

int l_RenderDocProfile(lua_State*)
{
    return 0;
}

namespace {

// Returns null both without a renderer and before its start, so callers need a single test.
IRenderer* StartedRenderer()
{
    IRenderer* p = GetRenderer();
    return p && p->IsStarted() ? p : nullptr;
}

} // namespace

int l_IsVsync(lua_State* L)
{
    IRenderer* p = StartedRenderer();
    lua_pushboolean(L, p && p->IsVsync());
    return 1;
}

int l_GetWindowDim(lua_State* L)
{
    int32_t nWidth = 0, nHeight = 0;
    // Zeroes both sizes again in case a failed query wrote one of them.
    if (IRenderer* p = StartedRenderer(); !p || !p->GetBackbufferSize(nWidth, nHeight))
        nWidth = nHeight = 0;
    lua_createtable(L, 0, 2);
    lua_pushinteger(L, nWidth);
    // lua_setfield pops the value, so the table is on top again for the next field and for the
    // return.
    lua_setfield(L, -2, "width");
    lua_pushinteger(L, nHeight);
    lua_setfield(L, -2, "height");
    return 1;
}

int l_GetRefreshRate(lua_State* L)
{
    IRenderer* p = StartedRenderer();
    lua_pushinteger(L, p ? p->GetRefreshRate() : 0);
    return 1;
}

int l_FullscreenMode(lua_State* L)
{
    IRenderer* p = StartedRenderer();
    lua_pushinteger(L, p ? p->GetWindowMode() : 0);
    return 1;
}

int l_GetFrameMark(lua_State* L)
{
    IRenderer* p = StartedRenderer();
    lua_pushinteger(L, p ? p->GetFrameMark() : 0);
    return 1;
}

int l_GetRenderFrame(lua_State* L)
{
    IRenderer* p = StartedRenderer();
    lua_pushinteger(L, p ? p->GetFrameCount() : 0);
    return 1;
}

int l_SetCameraOffset(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_SetCameraOffset");
    float fX = 0.0f, fY = 0.0f;
    // Offsets are floored first, so 256.7 counts as 256.
    if (!c.Exactly(2) || !c.FlooredFloat(1, fX) || !c.FlooredFloat(2, fY))
        return c.Fail();
    // The back buffer is read each call: the same offset is smaller at a higher resolution.
    int32_t nWidth = 0, nHeight = 0;
    IRenderer* p = StartedRenderer();
    // Rejecting sizes of 0 or less also protects the divisions below, and the previous offset then
    // stays in force.
    if (!p || !p->GetBackbufferSize(nWidth, nHeight) || nWidth <= 0 || nHeight <= 0)
        return 0;
    // An x of 1024 on a back buffer 1920 wide gives 2 / 1920, about 0.00104.
    p->SetProjectionOffset(fX / 512.0f / float(nWidth), fY / 512.0f / float(nHeight));
    return 0;
}

} // namespace Kesh
