/*
 * Passes the time of day, sun position and terrain render mode between scripts and the renderer.
 * No state is kept here; without a renderer the setters do nothing and the getters return zeros or
 * false.
 */
#include "Kesh/api/apiLighting.h"

#include <cstdint>

#include "Kesh/api/apiRule.h"
#include "Kesh/session/sesRenderer.h"
#include "Kesh/session/sesGameSession.h"
#include "Tamb/math/mathFixed.h"
#include "lua/lua.h"

namespace Kesh {

int l_SetTimeOfDay(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_SetTimeOfDay");
    int32_t nTime = 0, nSpeed = 0;
    if (!c.Exactly(2) || !c.Int(1, nTime) || !c.Int(2, nSpeed))
        return c.Fail();
    // Game milliseconds from the start of the day to the given time. Time 720000 is minute 720,
    // hour 12; at speed 60000 the day began about 720000 ms before now.
    const float fSince = float(nTime) * 0.001f * 0.016666668f * float(nSpeed);
    const int32_t nOrigin = Tamb::WrapSub(GameSession::GetGameTime(), Tamb::TruncToInt32(fSince));
    if (IRenderer* r = GetRenderer())
        r->SetTimeOfDay(nSpeed, nOrigin);
    return 0;
}

int l_GetSunPos(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_GetSunPos");
    float fMinute = -1.0f;
    // An argument count other than one leaves -1, which asks for the present time.
    if (c.Count() == 1)
    {
        int32_t nTime = 0;
        if (!c.Int(1, nTime))
            return c.Fail();
        fMinute = float(nTime) * 0.001f;
    }
    float fAzimuth = 0.0f, fElevation = 0.0f;
    if (IRenderer* r = GetRenderer())
        r->GetSunPosition(fAzimuth, fElevation, fMinute);
    // Radians to arc-minutes, cut toward zero: 1.0 gives 3437.
    lua_pushinteger(L, Tamb::TruncToInt32(double(fAzimuth) * 60.0 * 57.29577951308232));
    lua_pushinteger(L, Tamb::TruncToInt32(double(fElevation) * 60.0 * 57.29577951308232));
    return 2;
}

int l_GetTerrainRenderMode(lua_State* L)
{
    IRenderer* r = GetRenderer();
    lua_pushinteger(L, r ? r->GetTerrainRenderMode() : 0);
    return 1;
}

int l_SetTerrainRenderMode(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_SetTerrainRenderMode");
    int32_t nMode = 0;
    if (!c.Exactly(1) || !c.Int(1, nMode))
        return c.Fail();
    if (IRenderer* r = GetRenderer())
        r->RequestTerrainRenderMode(nMode);
    return 0;
}

int l_InMarkingVolume(lua_State* L)
{
    IRenderer* r = GetRenderer();
    lua_pushboolean(L, r && r->IsInMarkingVolume());
    return 1;
}

} // namespace Kesh
