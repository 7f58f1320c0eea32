/*
 * Samples a flat cone as a series of arcs and hands each point to a Lua callback. The registered
 * function checks its seven arguments, then the walk runs from the first radius to the second,
 * sending points through a plain function pointer whose context is the Lua state. A false result
 * from the callback ends the whole walk.
 */
#include "objects/luaConeWalk.h"

#include "Tamb/math/mathRotation.h"
#include "objects/luaObjectFuncs.h"

#include "lua/lauxlib.h"

namespace Kesh {

using Tamb::Point;

bool CallConePointFunction(lua_State* L, const Point& pt)
{
    // Slot 7 is absolute, so the callback must still sit there on every call; the pop below keeps
    // the stack level.
    lua_pushvalue(L, 7);
    LuaPushPoint(L, pt);
    lua_call(L, 1, 1);
    // Only an explicit false stops the walk; a callback that returns nothing yields nil and
    // continues.
    const bool bStop = lua_type(L, -1) == LUA_TBOOLEAN && !lua_toboolean(L, -1);
    lua_pop(L, 1);
    return !bStop;
}

bool WalkConePoints(const Point& origin, const Point& dir, int32_t a, int32_t r1, int32_t r2, int32_t s,
                    bool (*fn)(void* pContext, const Point& pt), void* pContext)
{
    if (s == 0)
        return true;
    const int64_t span = int64_t(r2) - r1;
    const int64_t n = span / s < 0 ? -(span / s) : span / s;
    int64_t g = int64_t(a) * 7 / 60;
    int64_t D = int64_t(s) * 800;
    // Flipping both signs keeps the quotient while making D positive, which the rounding below
    // relies on.
    if (D < 0)
        D = -D, g = -g;
    for (int64_t i = 0; i <= n; ++i) {
        // Spreading the span over n lands exactly on r2: 100 to 450 with step 100 gives n = 3 and
        // radii 100, 216, 333, 450. A span shorter than the step visits r1 alone.
        const int32_t r = n ? int32_t(r1 + i * span / n) : r1;
        Point v = dir;
        v.SetLen2D(r);
        const __int128 gr = __int128(g) * r;
        // Rounds to nearest: a = 5400, r = 1000, s = 100 gives 630000 / 80000, so m = 8. Zero or
        // less leaves just the centre point.
        const int64_t m = int64_t(gr < 0 ? (gr - D / 2) / D : (gr + D / 2) / D);
        const Point centre(Tamb::WrapAdd(origin.x, v.x), Tamb::WrapAdd(origin.y, v.y));
        if (!fn(pContext, centre))
            return false;
        for (int64_t j = 1; j <= m; ++j) {
            // The last j gives exactly a, so both edges are visited.
            const int32_t angle = int32_t(int64_t(a) * j / m);
            for (int32_t turn : {angle, -angle}) {
                const Point w = RotatePoint2D(v, turn);
                if (!fn(pContext, Point(Tamb::WrapAdd(origin.x, w.x), Tamb::WrapAdd(origin.y, w.y))))
                    return false;
            }
        }
    }
    return true;
}

void ForEachPointInCone(lua_State* L, const Point& origin, const Point& dir, int32_t a, int32_t r1, int32_t r2,
                        int32_t s)
{
    WalkConePoints(
        origin, dir, a, r1, r2, s,
        [](void* p, const Point& pt) { return CallConePointFunction(static_cast<lua_State*>(p), pt); }, L);
}

namespace {

int l_GetPointInCone(lua_State* L)
{
    constexpr const char* szName = "Kesh::l_GetPointInCone";
    using namespace ObjLua;
    const Point *origin = ToPoint(L, 1), *dir = ToPoint(L, 2);
    if (lua_gettop(L) != 7 || !origin || !dir || !IsNumber(L, 3) || !IsNumber(L, 4) || !IsNumber(L, 5) ||
        !IsNumber(L, 6))
        return Fail(L, szName);
    if (lua_type(L, 7) != LUA_TFUNCTION)
        return Fail(L, szName, "lua_type(L, 7) == LUA_TFUNCTION");
    // A step of 0 would divide the radii and the arc into nothing.
    const int32_t s = Int(L, 6);
    if (s == 0)
        return Fail(L, szName, "step != 0");
    ForEachPointInCone(L, *origin, *dir, Int(L, 3), Int(L, 4), Int(L, 5), s);
    return 0;
}

} // namespace

void RegisterConeWalkFunction(lua_State* L)
{
    static const luaL_Reg s_Functions[] = {{"ForeachPointInCone", l_GetPointInCone}, {nullptr, nullptr}};
    LuaRegisterFunctions(L, nullptr, s_Functions);
}

} // namespace Kesh
