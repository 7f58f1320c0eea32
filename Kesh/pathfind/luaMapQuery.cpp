// Global map queries for scripts: the map's name and box, the nearest passable point, the nearest
// point a unit may end its path on (around a point or in a cone) and the lock test of a point.
#include <algorithm>
#include <climits>

#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "objects/luaConeWalk.h"
#include "objects/luaObjectFuncs.h"
#include "objects/objGameObject.h"
#include "pathfind/luaPathfind.h"
#include "pathfind/pfDestlock.h"
#include "pathfind/pfPathFinder.h"
#include "terrain/geRealmAccess.h"
#include "terrain/geTerrain.h"

namespace Kesh {

using Tamb::Point;

namespace {

// The path finder of the running realm with its terrain; reported under the name without one.
AStarPathfinder* QueryFinder(lua_State* L, const char* szFunction)
{
    // Both are tested here because the callers use the finder and its terrain without another
    // check.
    AStarPathfinder* f = GetCurrentPathFinder();
    if (!f || !f->GetTerrain())
    {
        LuaReportError(L, szFunction, "pRealm != 0", 1);
        return nullptr;
    }
    return f;
}

// The class comes from a script, so it is clamped into the table before it is used as an index: -5
// reads entry 0 and a class past the end reads the last entry.
uint32_t ClassFlags(AStarPathfinder* f, int64_t nClass)
{
    return f->GetSettings()->m_Entries[std::clamp<int64_t>(nClass, 0, PathfindSettings::nEntries - 1)].uPassFlags;
}

// LuaGetInt gives a null or zero result on success, hence the negation. The type test comes first,
// so a numeric string is refused; n is meaningful only when this returns true.
bool ReadNumber(lua_State* L, int i, int32_t& n)
{
    return lua_type(L, i) == LUA_TNUMBER && !LuaGetInt(L, i, n);
}

// What a point must pass to end a unit's path there.
struct PointTest
{
    Terrain* pTerrain = nullptr;
    // The unit and its own lock are handed to TestDestlock; both stay null when a script asks with
    // a plain radius and names no unit.
    GameObject* pUnit = nullptr;
    GameObject* pOwnLock = nullptr;
    int32_t nRadius = 0;
    // While this is off the terrain is not asked, and the locks alone decide.
    bool bPassable = false;
    uint32_t uFlags = 0;
    Tamb::Box box; // the cone search's box, maximum exclusive; empty: no box

    // Runs the box, the terrain and then the lock test, and stops at the first that fails. With a
    // box from 0 to 1000, x = 999 passes and x = 1000 does not.
    bool Passes(const Point& p) const
    {
        if (!box.IsEmpty() && !(p.x >= box.min.x && p.y >= box.min.y && p.x < box.max.x && p.y < box.max.y))
            return false;
        if (bPassable && !pTerrain->IsPassable(p, uFlags))
            return false;
        return TestDestlock(p, nRadius, pUnit, pOwnLock, false);
    }
};

// Pushes the name without a trailing slash, or an empty string when no realm is running; unlike
// l_GetMapBox it reports nothing in that case.
int l_GetMap(lua_State* L)
{
    const IRealmAccess& a = GetRealmAccess();
    // The session is asked for first, and the current realm is requested only if there is one.
    Realm* pRealm = a.HasSession() ? a.GetCurrentRealm() : nullptr;
    std::string s = pRealm ? a.GetMapName(pRealm) : std::string();
    if (!s.empty() && s.back() == '/')
        s.pop_back();
    lua_pushlstring(L, s.data(), s.size());
    return 1;
}

// The box runs from (0, 0) to the terrain's width and height. Without a session, realm or terrain
// the call is reported and gives nil.
int l_GetMapBox(lua_State* L)
{
    const IRealmAccess& a = GetRealmAccess();
    Realm* pRealm = a.HasSession() ? a.GetCurrentRealm() : nullptr;
    IRealmTerrain* t = pRealm ? a.GetTerrain(pRealm) : nullptr;
    if (!t)
        return LuaReportNil(L, "Kesh::l_GetMapBox", "pRealm != 0");
    return LuaPushBox(L, Tamb::Box(Point(0, 0), Point(t->GetMapWidth(), t->GetMapHeight())));
}

// Has two forms: (x, y [, class [, radius]]) answers with two numbers and (point [, class [,
// radius]]) with a point. If no cell is found, the first returns nothing and the second returns
// ptInvalidPos.
int l_GetPassablePointNearby(lua_State* L)
{
    static const char* kName = "Kesh::l_GetPassablePointNearby";
    const int n = lua_gettop(L);
    const bool bNumbers = lua_type(L, 1) == LUA_TNUMBER;
    // Index of the class argument, behind two coordinates or one point; the radius follows it.
    const int nNext = bNumbers ? 3 : 2;
    Point p;
    int32_t nClass = 0, nRadius = 0;
    if (bNumbers ? (!ReadNumber(L, 1, p.x) || !ReadNumber(L, 2, p.y)) : LuaGetPoint(L, 1, p) != nullptr)
        return LuaReportNil(L, kName);
    // Class and radius may be left out, but one that is given must be a number, so an explicit nil
    // for either fails the call.
    if ((n >= nNext && !ReadNumber(L, nNext, nClass)) || (n > nNext && !ReadNumber(L, nNext + 1, nRadius)))
        return LuaReportNil(L, kName);
    AStarPathfinder* f = QueryFinder(L, kName);
    if (!f)
        return LuaPushNil(L);
    const int32_t nBorder = f->GetTerrain()->GetBorder();
    // The radius is turned into cells by integer division by 50: 120 gives 2 and 30 gives 0. A
    // radius that is missing, 0 or negative passes -1 instead.
    const PathCell c = f->FindNearestPassableCell(PointToPassCell(p, nBorder), nClass, nRadius > 0 ? nRadius / 50 : -1);
    // The result is the centre of the cell found, so even a start point that is passable itself
    // comes back moved to its cell's centre.
    const Point r = c.IsValid() ? PassCellCenter(c, nBorder) : ptInvalidPos;
    if (!bNumbers)
        return LuaPushPoint(L, r);
    if (!c.IsValid())
        return 0;
    lua_pushinteger(L, r.x);
    lua_pushinteger(L, r.y);
    return 2;
}

// The start cell (inside the grid), then rings growing over the whole grid.
PathCell FindNearestDestlockableCell(const PathCell& c, const PointTest& t)
{
    // The lambda captures nothing and gets its data through the void pointer, so this context must
    // live until WalkCellRings returns, as it does on this stack frame.
    struct Ctx
    {
        const PointTest* t;
        int32_t nBorder;
    } ctx{&t, t.pTerrain->GetBorder()};
    return WalkCellRings(
        c, t.pTerrain->GetPassWidth(), t.pTerrain->GetPassHeight(), -1,
        [](void* p, int32_t x, int32_t y) {
            const Ctx& k = *static_cast<const Ctx*>(p);
            // Returning true accepts the cell. The centre of the cell is what gets tested, and the
            // callers return that same point.
            return k.t->Passes(PassCellCenter(PathCell{int16_t(x), int16_t(y)}, k.nBorder));
        },
        &ctx);
}

// The test of a unit's own end point: its lock, radius and pf class.
PathData* UnitTest(lua_State* L, int i, const char* szFunction, PointTest& t, AStarPathfinder* f)
{
    GameObject* u = nullptr;
    if (!lua_isnil(L, i) && LuaGetGameObject(L, i, u))
    {
        LuaReportError(L, szFunction, "", 1);
        return nullptr;
    }
    // A nil argument is let through above and ends here with u still null, so it is reported as a
    // missing path block and not as a wrong argument.
    PathData* b = u ? u->GetPathData() : nullptr;
    if (!b)
    {
        LuaReportError(L, szFunction, "pPath", 1);
        return nullptr;
    }
    t.pUnit = u;
    t.pOwnLock = b->m_pDestlock;
    t.nRadius = b->m_nDestlockRadius;
    // The low byte of the status word holds the unit's pf class; the bits above it are flags and
    // must be masked off.
    t.uFlags = ClassFlags(f, b->m_uStatus.load(std::memory_order_relaxed) & 0xFF);
    return b;
}

// The type of argument 2 selects the form: (point, radius, passable [, class]) tests without a
// unit, (unit, point, passable) takes radius, lock and class from the unit. Bad arguments give
// nil, a search that finds nothing returns no value.
int l_GetDestlockablePointNearby(lua_State* L)
{
    static const char* kName = "Kesh::l_GetDestlockablePointNearby";
    AStarPathfinder* f = QueryFinder(L, kName);
    if (!f)
        return LuaPushNil(L);
    const int n = lua_gettop(L);
    PointTest t;
    t.pTerrain = f->GetTerrain();
    Point p;
    if (lua_type(L, 2) == LUA_TNUMBER)
    {
        int32_t nClass = 0;
        if (n < 3 || LuaGetPoint(L, 1, p) || !ReadNumber(L, 2, t.nRadius) || (n >= 4 && !ReadNumber(L, 4, nClass)))
            return LuaReportNil(L, kName);
        t.uFlags = ClassFlags(f, nClass);
    }
    else
    {
        if (n != 3 || LuaGetPoint(L, 2, p))
            return LuaReportNil(L, kName);
        if (!UnitTest(L, 1, kName, t, f))
            return LuaPushNil(L);
    }
    // Argument 3 means the same in both forms; a value that is not a boolean counts as false.
    t.bPassable = lua_type(L, 3) == LUA_TBOOLEAN && lua_toboolean(L, 3);
    const PathCell c = FindNearestDestlockableCell(PointToPassCell(p, t.pTerrain->GetBorder()), t);
    if (!c.IsValid())
        return 0;
    return LuaPushPoint(L, PassCellCenter(c, t.pTerrain->GetBorder()));
}

// Takes the unit, the origin, a direction point and four numbers that go to WalkConePoints
// unchanged, and returns the first point of that walk which passes the unit's test. All seven
// arguments are required.
int l_GetDestlockablePointCone(lua_State* L)
{
    static const char* kName = "Kesh::l_GetDestlockablePointCone";
    using namespace ObjLua;
    AStarPathfinder* f = QueryFinder(L, kName);
    if (!f)
        return LuaPushNil(L);
    const Point *origin = ToPoint(L, 2), *dir = ToPoint(L, 3);
    if (lua_gettop(L) != 7 || !origin || !dir || !IsNumber(L, 4) || !IsNumber(L, 5) || !IsNumber(L, 6) ||
        !IsNumber(L, 7))
        return LuaReportNil(L, kName);
    PointTest t;
    t.pTerrain = f->GetTerrain();
    if (!UnitTest(L, 1, kName, t, f))
        return LuaPushNil(L);
    t.bPassable = true;
    t.box = Tamb::Box(Point(0, 0), Point(t.pTerrain->GetMapWidth() - 1, t.pTerrain->GetMapHeight() - 1));
    struct Ctx
    {
        const PointTest* t;
        Point found = ptInvalidPos;
    } ctx{&t};
    WalkConePoints(
        *origin, *dir, Int(L, 4), Int(L, 5), Int(L, 6), Int(L, 7),
        [](void* p, const Point& pt) {
            // The sense is the reverse of the ring walk's callback: true goes on to the next point
            // and false ends the walk once a point was stored.
            Ctx& k = *static_cast<Ctx*>(p);
            if (!k.t->Passes(pt))
                return true;
            k.found = pt;
            return false;
        },
        &ctx);
    // found keeps its starting value ptInvalidPos if no point passed.
    if (ctx.found == ptInvalidPos)
        return LuaPushNil(L);
    return LuaPushPoint(L, ctx.found);
}

// Has two forms: (point, radius) tests without a unit, and (unit [, point [, lock]]) tests with
// the unit's radius.
int l_CanDestlock(lua_State* L)
{
    static const char* kName = "Kesh::l_CanDestlock";
    const int n = lua_gettop(L);
    if (ObjLua::ToPoint(L, 1))
    {
        int32_t nRadius = 0;
        if (n != 2 || !ReadNumber(L, 2, nRadius))
            return ObjLua::FailBool(L, kName, false);
        lua_pushboolean(L, TestDestlock(*ObjLua::ToPoint(L, 1), nRadius, nullptr, nullptr, false));
        return 1;
    }
    GameObject* u = nullptr;
    GameObject* pLock = nullptr;
    Point p;
    if (n < 1 || n > 3 || (!lua_isnil(L, 1) && LuaGetGameObject(L, 1, u)) || (n >= 2 && LuaGetPoint(L, 2, p)) ||
        (n >= 3 && LuaGetGameObject(L, 3, pLock)))
        return ObjLua::FailBool(L, kName, false);
    PathData* b = u ? u->GetPathData() : nullptr;
    if (!b)
        return ObjLua::FailBool(L, kName, false, "pPath");
    // What is left out comes from the unit: its current position and its own lock.
    if (n < 2)
        p = u->GetPos();
    if (n < 3)
        pLock = b->m_pDestlock;
    lua_pushboolean(L, TestDestlock(p, b->m_nDestlockRadius, u, pLock, false));
    return 1;
}

} // namespace

void RegisterMapQueryLua(lua_State* L)
{
    static const luaL_Reg aFuncs[] = {
        {"GetMap", &l_GetMap},
        {"GetMapBox", &l_GetMapBox},
        {"GetPassablePointNearby", &l_GetPassablePointNearby},
        {"GetDestlockablePointNearby", &l_GetDestlockablePointNearby},
        {"GetDestlockablePointCone", &l_GetDestlockablePointCone},
        {"CanDestlock", &l_CanDestlock},
        {nullptr, nullptr},
    };
    const int nTop = lua_gettop(L);
    // The null table name goes with these functions being globals, not members of a script table.
    LuaRegisterFunctions(L, nullptr, aFuncs);
    lua_settop(L, nTop);
}

} // namespace Kesh
