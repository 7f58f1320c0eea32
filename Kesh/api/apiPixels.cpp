/*
 * Passes a script's pixel request to the renderer and lets the script poll for the answer.
 * Requests return no value, and the poll also returns none while the renderer is absent or has no
 * answer, so a script must treat that as "not yet".
 */
#include "Kesh/api/apiPixels.h"

#include <cstdint>

#include "Kesh/session/sesRenderer.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/session/sesCameras.h"
#include "Tamb/math/mathPoint.h"
#include "lua/lua.h"

namespace Kesh {

namespace {

// Two number arguments, floored; (0, 0) for anything else. Never reports.
void ReadPixel(lua_State* L, int32_t& x, int32_t& y)
{
    x = y = 0;
    // The readers return null on success. Both outputs are reset together, so a bad y cannot leave
    // a good x behind.
    if (lua_gettop(L) != 2 || LuaGetInt(L, 1, x) || LuaGetInt(L, 2, y))
        x = y = 0;
}

} // namespace

int l_RequestPixel(lua_State* L)
{
    int32_t x = 0, y = 0;
    ReadPixel(L, x, y);
    if (IRenderer* r = GetRenderer())
        r->RequestPixel(x, y);
    return 0;
}

int l_RequestPixelWorldPos(lua_State* L)
{
    int32_t x = 0, y = 0;
    ReadPixel(L, x, y);
    if (IRenderer* r = GetRenderer())
        r->RequestPixelWorldPos(x, y);
    return 0;
}

int l_ReturnPixel(lua_State* L)
{
    uint32_t u = 0;
    IRenderer* r = GetRenderer();
    if (!r || !r->GetPixel(u))
        return 0;
    // The cast keeps the bits: 0xFFFFFFFF reaches the script as -1.
    lua_pushinteger(L, int32_t(u));
    return 1;
}

int l_ReturnPixelWorldPos(lua_State* L)
{
    float a[3] = {0, 0, 0};
    IRenderer* r = GetRenderer();
    if (!r || !r->GetPixelWorldPos(a))
        return 0;
    return LuaPushPoint(L, Tamb::Point(Vell::ToGameUnits(a[0]), Vell::ToGameUnits(a[1]), Vell::ToGameUnits(a[2])));
}

} // namespace Kesh
