#include "Kesh/api/apiWalkable.h"

#include "Kesh/api/apiRule.h"
#include "Kesh/collision/colStepZ.h"
#include "Kesh/collision/colWalkable.h"
#include "Kesh/objects/luaObjects.h"
#include "Kesh/script/luaArgs.h"
#include "Tamb/math/mathPoint.h"
#include "lua/lua.h"

namespace Kesh {

namespace {

// A surface at or above the terrain and less than this above it is stood on.
constexpr int32_t nStepTolerance = 50;

int32_t WalkableZ(Tamb::Point p, GameObject** ppOwner)
{
    return GetWalkableZ(p, ppOwner, false);
}

} // namespace

int l_GetWalkableZ(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_GetWalkableZ");
    Tamb::Point p;
    if (c.Count() == 2)
    {
        if (!c.Int(1, p.x) || !c.Int(2, p.y))
            return c.Fail();
    }
    else if (!c.Exactly(1) || !c.Point(1, p))
        return c.Fail();
    lua_pushinteger(L, WalkableZ(p, nullptr));
    return 1;
}

int l_GetWalkableObject(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_GetWalkableObject");
    Tamb::Point p;
    if (!c.Exactly(1) || !c.Point(1, p))
        return c.Fail();
    GameObject* pOwner = nullptr;
    const int32_t z = WalkableZ(p, &pOwner);
    PushGameObject(L, pOwner);
    lua_pushinteger(L, z);
    return 2;
}

int l_GetWalkableZInRadius(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_GetWalkableZInRadius");
    Tamb::Point centre;
    int32_t r = 0;
    if (!c.Exactly(2) || !c.Point(1, centre) || !c.Int(2, r))
        return c.Fail();
    int32_t nHigh = 0, nLow = 0;
    GameObject* pHigh = nullptr;
    GameObject* pLow = nullptr;
    bool bFirst = true;
    for (int32_t dy = -100; dy <= 100; dy += 100)
        for (int32_t dx = -100; dx <= 100; dx += 100)
        {
            Tamb::Point d(dx, dy);
            // The middle sample is the centre itself: scaling the zero direction would not be.
            if (dx != 0 || dy != 0)
                d.SetLen(r);
            else
                d = Tamb::Point(0, 0);
            const Tamb::Point s(Tamb::WrapAdd(centre.x, d.x), Tamb::WrapAdd(centre.y, d.y));
            GameObject* pOwner = nullptr;
            const int32_t z = WalkableZ(s, &pOwner);
            if (bFirst || z > nHigh)
                nHigh = z, pHigh = pOwner;
            if (bFirst || z < nLow)
                nLow = z, pLow = pOwner;
            bFirst = false;
        }
    lua_pushinteger(L, nHigh);
    lua_pushinteger(L, nLow);
    if (pHigh)
        PushGameObject(L, pHigh);
    else
        lua_pushboolean(L, 0);
    if (pLow)
        PushGameObject(L, pLow);
    else
        lua_pushboolean(L, 0);
    return 4;
}

int l_GetStepZ(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_GetStepZ");
    Tamb::Point p;
    int32_t nRadius = 0;
    if (!c.AtLeast(1) || !c.Point(1, p) || (c.Has(2) && !c.Int(2, nRadius)))
        return c.Fail();
    lua_pushinteger(L, ComputeStepZ(p, nRadius, nStepTolerance));
    return 1;
}

} // namespace Kesh
