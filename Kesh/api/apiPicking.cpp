/*
 * Answers script questions about what lies under a pixel or the cursor. The position comes from an
 * argument, the mouse or the renderer's stored cursor; the renderer does the pick, and the result
 * is pushed as an object or a point. Terrain points can then be held inside the map by a border. A
 * missing renderer counts as a miss, which gives no object, the point (0, 0) or no value depending
 * on the function, so callers must know which to expect. The last function differs: it invalidates
 * the realm's area around a point.
 */
#include "Kesh/api/apiPicking.h"

#include <vector>

#include "Kesh/api/apiRule.h"
#include "Kesh/session/sesRenderer.h"
#include "Kesh/input/inCursor.h"
#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objFlags.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesRealm.h"
#include "Kesh/terrain/geTerrain.h"
#include "Kesh/vars/varCatalogue.h"
#include "lua/lua.h"

namespace Kesh {

namespace {

// The current realm's terrain, or null without a session, realm or terrain.
const Terrain* RealmTerrain()
{
    return g_pGameSession && GameSession::GetRealm() ? GetCurrentTerrain() : nullptr;
}

int PushObjectOrNil(lua_State* L, GameObject* o)
{
    PushGameObject(L, o);
    return 1;
}

// The pixel argument, or the cursor's position when argument 1 is no point.
Tamb::Point PixelOrCursor(lua_State* L)
{
    Tamb::Point p;
    if (lua_gettop(L) >= 1 && LuaGetPoint(L, 1, p) == nullptr)
        return p;
    return Tamb::GetMousePos();
}

int PickUnder(lua_State* L, uint32_t uFlags)
{
    const Tamb::Point p = PixelOrCursor(L);
    IRenderer* r = GetRenderer();
    // Pixel (0, 0) is treated as having no position and is answered without a pick.
    if ((p.x == 0 && p.y == 0) || !r)
        return PushObjectOrNil(L, nullptr);
    return PushObjectOrNil(L, r->PickObject(p.x, p.y, uFlags, nullptr));
}

int SurfaceHitPoint(lua_State* L, uint32_t uFlags)
{
    const Tamb::Point p = Tamb::GetMousePos();
    Tamb::Point hit(0, 0);
    IRenderer* r = GetRenderer();
    // Reset on a miss, so that the script gets (0, 0) even if the pick wrote to hit before it
    // failed.
    if (!r || !r->PickObject(p.x, p.y, uFlags, &hit))
        hit = Tamb::Point(0, 0);
    return LuaPushPoint(L, hit);
}

int StoredCursor(lua_State* L, bool bGamepad)
{
    int32_t nBorder = 0;
    // An argument that is not a real number is ignored and leaves the border at 0, which
    // ClampToBorder takes as no clamping.
    if (lua_gettop(L) >= 1 && lua_type(L, 1) == LUA_TNUMBER)
        LuaGetInt(L, 1, nBorder);
    const Terrain* t = RealmTerrain();
    IRenderer* r = GetRenderer();
    Tamb::Point p;
    if (!t || !r || !r->GetStoredCursorPoint(bGamepad, p))
        return 0;
    return LuaPushPoint(L, ClampToBorder(p, nBorder, t->GetMapWidth(), t->GetMapHeight()));
}

} // namespace

Tamb::Point ClampToBorder(Tamb::Point p, int32_t b, int32_t W, int32_t H)
{
    // Without a border the point is returned untouched, z included; with any other border z is
    // dropped.
    if (b == 0)
        return p;
    const int64_t x = p.x, y = p.y;
    // With W = 1000 and b = 50, x = 20 becomes 50 and x = 990 becomes 950; b = -50 lets x run from
    // -50 to 1050. The 64-bit difference keeps a large negative border from overflowing.
    const int64_t xHigh = int64_t(W) - b, yHigh = int64_t(H) - b;
    p.x = int32_t(x < b ? b : (x > xHigh ? xHigh : x));
    p.y = int32_t(y < b ? b : (y > yHigh ? yHigh : y));
    p.z = Tamb::nInvalidZ;
    return p;
}

int l_GetTerrainCursorXY(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_GetTerrainCursorPointXY");
    Tamb::Point pixel;
    int32_t nBorder = 0;
    auto fail = [&] {
        c.FailNothing();
        return LuaPushPoint(L, Tamb::Point(0, 0));
    };
    if (!c.AtLeast(1) || !c.Point(1, pixel) || (c.Has(2) && !c.Int(2, nBorder)))
        return fail();
    IRenderer* r = GetRenderer();
    Tamb::Point p;
    // A null renderer fails here, so the second pick below can use r without another test.
    if (!c.Check(r && r->PickTerrainPoint(pixel.x, pixel.y, p, nullptr), "Kesh::g_pGame->GetFrameController()"))
        return fail();
    const Terrain* t = RealmTerrain();
    if (!t)
        return 0;
    const int32_t W = t->GetMapWidth(), H = t->GetMapHeight();
    // A negative border admits positions off the map. When the hit lies on the edge or beyond, at
    // W = 1000 for x = 0 or x = 999, the pick is repeated for its ray point, which replaces the
    // terrain hit.
    if (nBorder < 0 && (p.x <= 0 || p.x >= W - 1 || p.y <= 0 || p.y >= H - 1))
    {
        Tamb::Point ray;
        r->PickTerrainPoint(pixel.x, pixel.y, p, &ray);
        p = ray;
    }
    return LuaPushPoint(L, ClampToBorder(p, nBorder, W, H));
}

int l_GetTerrainCursor(lua_State* L)
{
    return StoredCursor(L, false);
}

int l_GetTerrainGamepadCursor(lua_State* L)
{
    return StoredCursor(L, true);
}

int l_GetTerrainCursorObj(lua_State* L)
{
    return PickUnder(L, efVisible);
}

int l_GetTerrainCursorObjSel(lua_State* L)
{
    return PickUnder(L, efVisible | efSelectable);
}

int l_GetClosestSurfHitPoint(lua_State* L)
{
    return SurfaceHitPoint(L, efVisible);
}

int l_GetClosestWalkSurfHitPoint(lua_State* L)
{
    return SurfaceHitPoint(L, efVisible | efWalkable);
}

int l_GetCursorObjSel(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_GetCursorObjSel");
    Tamb::Point pixel;
    std::vector<GameObject*> candidates;
    bool bWalkable = false;
    if (!c.AtLeast(2) || !c.Point(1, pixel) || !c.Check(LuaGetGameObjectVector(L, 2, candidates), "") ||
        (c.Has(3) && !c.Bool(3, bWalkable)))
        return c.Fail();
    IRenderer* r = GetRenderer();
    if (candidates.empty() || !r)
        return PushObjectOrNil(L, nullptr);
    return PushObjectOrNil(L, r->PickCandidate(pixel.x, pixel.y, bWalkable, candidates));
}

int l_GetSurfaceCursorFanPt(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_GetSurfaceCursorFanPt");
    int32_t a = 0, b = 0;
    if (!c.AtLeast(2) || !c.Int(1, a) || !c.Int(2, b))
    {
        c.FailNothing();
        return LuaPushPoint(L, Tamb::Point(0, 0));
    }
    Tamb::Point p(0, 0);
    IRenderer* r = GetRenderer();
    if (!r || !r->PickSurfaceFanPoint(a, b, p))
        p = Tamb::Point(0, 0);
    return LuaPushPoint(L, p);
}

int l_GetPreciseCursorObj(lua_State* L)
{
    IRenderer* r = GetRenderer();
    // Both slots are pushed even when the setting is off or there is no renderer, to match the 2
    // returned below.
    for (int32_t k = 0; k < 2; ++k)
        PushGameObject(L, r && Vars::vell_EnablePreciseSelection.m_nValue ? r->GetPreciseSelectionObject(k) : nullptr);
    return 2;
}

int l_DebugSetBlockPassPos(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_DebugSetBlockPassPos");
    Tamb::Point p;
    if (!c.Exactly(1) || !c.Point(1, p))
        return c.FailZero();
    Realm* pRealm = g_pGameSession ? GameSession::GetRealm() : nullptr;
    if (!pRealm)
        return 0;
    // Clearing the defer flag applies the pending refresh (after the path task stopped).
    if (!Vars::config_NoPassability.m_nValue)
        pRealm->SetDeferInvalidate(0);
    const Tamb::Box map = pRealm->GetMapBox();
    const Terrain* t = GetCurrentTerrain();
    // Upper bounds are exclusive, so a point at max is outside. Unless config_NoPassability is
    // set, a point refused here has still cleared the defer flag above.
    if (!t || p.x < map.min.x || p.y < map.min.y || p.x >= map.max.x || p.y >= map.max.y)
        return 0;
    const int64_t o = t->GetBorder();
    // Finds the 50-unit cell holding the point, counted from the terrain border: p.x = 1234 with a
    // border of 10 gives 1224 / 50 = 24, so the cell runs from 1210 to 1260.
    const int64_t col = (int64_t(p.x) - o) / 50, row = (int64_t(p.y) - o) / 50;
    const Tamb::Point a(int32_t(o + col * 50), int32_t(o + row * 50));
    pRealm->InvalidateArea(Tamb::Box(a, Tamb::Point(a.x + 50, a.y + 50)), 0xFFFFFFFFu);
    return 0;
}

} // namespace Kesh
