// The script table "pf": searches, the path state and movement settings of a unit, tunnels,
// and the path constants of "const". Game thread, under the game lock.
#include "pathfind/luaPathfind.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "math/luaMath.h"
#include "objects/luaObjectFuncs.h"
#include "objects/objEntityLink.h"
#include "objects/objGameObject.h"
#include "objects/objHandle.h"
#include "pathfind/pfDestlock.h"
#include "pathfind/pfMovement.h"
#include "pathfind/pfPathFinder.h"
#include "pathfind/pfPathTask.h"
#include "script/luaFields.h"

namespace Kesh {

using Tamb::Point;

namespace {

// Turns script calls into searches of the realm's path finder, reads and changes of a unit's
// PathData, and edits of the tunnel table. A unit function resolves argument 1 through CheckUnit,
// one of its wrappers or ReadObject; a failure is reported and answered with a neutral value. Path
// data is shared with the path task, so functions wait before they search or touch a path:
// WaitForPathTask for the finder, WaitForObjectPath for one unit. m_uStatus packs the pf class in
// its low byte with flags above, and the searches share two static vectors. RegisterPathfindingLua
// and RegisterMovementLua both add to the table "pf".
constexpr LuaNeutral nuNil = LuaNeutral::Nil, nuFalse = LuaNeutral::False, nuZero = LuaNeutral::Zero;

// Reports the failed condition and pushes the neutral value; it returns the number of results, so
// a function can end with `return Report(...)`.
int Report(lua_State* L, const char* szFunction, const char* szCondition, LuaNeutral e)
{
    LuaReportError(L, szFunction, szCondition, 1);
    return LuaPushNeutral(L, e);
}

// Takes real numbers and refuses numeric strings. n may be used only after true, so callers with a
// default put it back on failure.
bool ReadNumber(lua_State* L, int i, int32_t& n)
{
    return lua_type(L, i) == LUA_TNUMBER && !LuaGetInt(L, i, n);
}

// Argument 1 as a unit with its path block, the argument count between nMin and nMax (and with
// nMax 2, argument 2 a number): null, or the failed condition.
const char* CheckUnit(lua_State* L, int nMin, int nMax, GameObject*& pUnit, PathData*& b, int32_t* pNumber = nullptr)
{
    // Both outputs are cleared first, so they hold null if the argument check fails.
    pUnit = nullptr;
    b = nullptr;
    const int n = lua_gettop(L);
    // nil is let through here and then fails as "pPath", which sets a missing unit apart from an
    // argument of the wrong kind.
    if (n < nMin || n > nMax || (!lua_isnil(L, 1) && LuaGetGameObject(L, 1, pUnit)))
        return "";
    b = pUnit ? pUnit->GetPathData() : nullptr;
    if (!b)
        return "pPath";
    return pNumber && !ReadNumber(L, 2, *pNumber) ? "" : nullptr;
}

// The same, the failed check reported and null returned.
PathData* ReadUnit(lua_State* L, const char* szFunction, int nMin, int nMax, GameObject*& pUnit)
{
    PathData* b;
    if (const char* e = CheckUnit(L, nMin, nMax, pUnit, b))
    {
        LuaReportError(L, szFunction, e, 1);
        return nullptr;
    }
    return b;
}

// d of the speed rules: the move animation's duration, 1000 for none or a duration of 0.
int64_t SpeedDivisor(GameObject* pUnit, PathData* b)
{
    // The duration may be negative; that value is passed on, since DerivedSpeed and l_SetSpeed
    // each treat it as a stopped unit.
    const int32_t d = MoveAnimDuration(pUnit, b->m_nMoveState);
    return d == 0 ? 1000 : d;
}

// speed = step length x move speed / d; a negative duration stops the unit.
int32_t DerivedSpeed(GameObject* pUnit, PathData* b)
{
    const int64_t d = SpeedDivisor(pUnit, b);
    // With a step length of 700, a move speed of 1000 and a duration of 500 the speed is 700 *
    // 1000 / 500 = 1400; without an animation the divisor 1000 gives 700.
    return d < 0 ? 0 : MulDivClamp(b->m_nStepLength, b->m_uMoveSpeed, d);
}

// Clears first and then sets, so a bit named in both masks ends up set. The load and the store are
// two steps, and a bit changed by another thread between them would be lost; the callers therefore
// wait for the unit's search before they come here.
void SetStatusBits(PathData* b, uint32_t uSet, uint32_t uClear)
{
    uint32_t st = b->m_uStatus.load(std::memory_order_relaxed);
    b->m_uStatus.store((st & ~uClear) | uSet, std::memory_order_relaxed);
}

// Keeps the stored order, in which the end of the path comes first and the point nearest the start
// last; Lua index 1 is thus the goal.
int PushPath(lua_State* L, const std::vector<Point>& path)
{
    // The count is just a size hint for the table, cut to what the int parameter can hold.
    lua_createtable(L, int(std::min<size_t>(path.size(), INT_MAX)), 0);
    for (size_t i = 0; i < path.size(); ++i)
    {
        LuaPushPoint(L, path[i]);
        lua_rawseti(L, -2, lua_Integer(i + 1));
    }
    return 1;
}

// Adds up the flat distances between neighbouring points: (0,0), (300,400), (300,900) give 500 +
// 500 = 1000. An empty path or a single point gives 0, as the loop starts at the second point.
int64_t PathLength(const std::vector<Point>& path)
{
    int64_t n = 0;
    for (size_t i = 1; i < path.size(); ++i)
        n += PathDist2D(path[i - 1], path[i]);
    return n;
}

// [-0, +0, v] A point or a table of points at the index; elements that are not points raise
// "'point' expected". False (reported) for an empty table.
bool ReadDestinations(lua_State* L, int i, const char* szFunction, std::vector<Point>& out)
{
    // The vector is a static one that still holds the destinations of the last search.
    out.clear();
    if (lua_type(L, i) != LUA_TTABLE)
    {
        // A missing argument takes this branch as well and is left to LuaCheckPoint.
        out.push_back(*LuaCheckPoint(L, i, true));
        return true;
    }
    const lua_Integer nCount = lua_Integer(lua_rawlen(L, i));
    for (lua_Integer k = 1; k <= nCount; ++k)
    {
        lua_rawgeti(L, i, k);
        const Point* p = ObjLua::ToPoint(L, -1);
        // Copied before the pop: afterwards the Lua value that p points into may be collected.
        const Point pt = p ? *p : Point();
        lua_pop(L, 1);
        if (!p)
            luaL_argerror(L, i, "'point' expected");
        out.push_back(pt);
    }
    if (out.empty())
    {
        LuaReportError(L, szFunction, "nCount > 0", 1);
        return false;
    }
    return true;
}

// Selects what PushFindResult returns: ffPathLen gives the complete flag, the length and the end
// point, ffHasPath the flag and the end point, ffGetPath the path and the flag.
enum EFindForm
{
    ffPathLen,
    ffHasPath,
    ffGetPath,
};

// Input and output of the searches, kept between calls so that their memory is reused. The next
// search overwrites them, so results must be pushed before another one runs. Being static, they
// are also not lost when ReadDestinations leaves through a Lua error.
std::vector<Point> s_vFindDests;
std::vector<Point> s_vFindPath;

int PushFindResult(lua_State* L, EFindForm form, int32_t r)
{
    // Without this bit in the result the script gets no values and s_vFindPath is not looked at.
    // With it the code counts on a path that has at least one point, because front() is read
    // below.
    if (!(r & 0x2000))
        return 0;
    // A partial path still counts as found: the script receives it with false as its flag.
    const bool bComplete = r != pfrPartial;
    if (form == ffGetPath)
    {
        PushPath(L, s_vFindPath);
        lua_pushboolean(L, bComplete);
        return 2;
    }
    lua_pushboolean(L, bComplete);
    if (form == ffPathLen)
        lua_pushinteger(L, PathLength(s_vFindPath));
    // The front is the end of the path, so for a partial path this is the point where it gives
    // out.
    LuaPushPoint(L, s_vFindPath.front());
    return form == ffPathLen ? 3 : 2;
}

// Common body of pf.PathLen, pf.HasPath and pf.GetPath, which therefore report under one name. The
// arguments are start, class, destinations, maximum, minimum and mover. Start and class are
// strict; the last three are lenient, and a wrong value falls back to 0 or null without a report.
int FindPathCall(lua_State* L, EFindForm form)
{
    static const char* kName = "Kesh::l_FindPath";
    const int n = lua_gettop(L);
    const Point* pStart = n >= 1 ? ObjLua::ToPoint(L, 1) : nullptr;
    int32_t nClass = 0;
    if (!pStart || (n >= 2 && !ReadNumber(L, 2, nClass)))
        return Report(L, kName, "", nuFalse);
    const Point start = *pStart;
    if (!ReadDestinations(L, 3, kName, s_vFindDests))
        return LuaPushNeutral(L, nuFalse);
    int32_t nMax = 0, nMin = 0;
    // The value is set back because a failed read gives no promise about what it left in nMax.
    if (n >= 4 && !ReadNumber(L, 4, nMax))
        nMax = 0;
    if (n >= 5 && !ReadNumber(L, 5, nMin))
        nMin = 0;
    GameObject* pMover = nullptr;
    if (n >= 6 && LuaGetGameObject(L, 6, pMover))
        pMover = nullptr;
    AStarPathfinder* f = GetCurrentPathFinder();
    // Having no path finder is not treated as an error: nothing is reported and no value is
    // returned.
    if (!f)
        return 0;
    // The path task uses the same finder, so it has to finish before a search is run from here.
    WaitForPathTask();
    const int32_t r = f->FindPath(start, s_vFindDests, nClass, nMax, nMin, pMover, s_vFindPath);
    return PushFindResult(L, form, r);
}

int l_PathLen(lua_State* L) { return FindPathCall(L, ffPathLen); }
int l_HasPath(lua_State* L) { return FindPathCall(L, ffHasPath); }
int l_GetPathSearch(lua_State* L) { return FindPathCall(L, ffGetPath); }

// Searches for a given unit in place of a start point: it begins where the unit is seen at this
// moment, uses the unit's own pf class, or 0 without a path block, and passes it as the mover. The
// results are those of pf.GetPath.
int l_DbgDrawFindPath(lua_State* L)
{
    static const char* kName = "Kesh::l_DbgDrawFindPath";
    GameObject* pUnit = nullptr;
    if (lua_gettop(L) < 2 || LuaGetGameObject(L, 1, pUnit) || !pUnit)
        return Report(L, kName, "", nuFalse);
    if (!ReadDestinations(L, 2, kName, s_vFindDests))
        return LuaPushNeutral(L, nuFalse);
    PathData* b = pUnit->GetPathData();
    const int32_t nClass = b ? int32_t(b->m_uStatus.load(std::memory_order_relaxed) & 0xFF) : 0;
    AStarPathfinder* f = GetCurrentPathFinder();
    if (!f)
        return 0;
    WaitForPathTask();
    const Point pos = pUnit->GetVisualPos(UnitClock(pUnit));
    const int32_t r = f->FindPath(pos, s_vFindDests, nClass, 0, 0, pUnit, s_vFindPath);
    return PushFindResult(L, ffGetPath, r);
}

// ---- path state

int l_Stop(lua_State* L)
{
    // The order matters. The wait keeps a running search from storing a path after the reset, and
    // the unit is pinned to the place where it is seen now, so it does not jump. Then the request
    // is dropped, and last the lock is refreshed, once the unit has its new position.
    GameObject* u;
    PathData* b = ReadUnit(L, "Kesh::l_Stop", 1, 1, u);
    if (!b)
        return LuaPushNeutral(L, nuFalse);
    WaitForObjectPath(b);
    u->SetEnumFlags(efResting);
    const int32_t now = UnitClock(u);
    u->SetPos(u->GetVisualPos(now), now, 0);
    ResetPathRequest(b);
    RefreshDestlock(b, u);
    return 0;
}

// Returns the path the unit holds now, its goal first, or nothing while pfsHasPath is not set.
int l_GetCurrentPath(lua_State* L)
{
    GameObject* u;
    PathData* b = ReadUnit(L, "Kesh::l_GetPath", 1, 1, u);
    if (!b)
        return LuaPushNeutral(L, nuNil);
    WaitForObjectPath(b);
    if (!(b->m_uStatus.load(std::memory_order_relaxed) & pfsHasPath))
        return 0;
    return PushPath(L, b->m_Path);
}

// Length still to walk, 0 without a path. The last stored point is the next one to reach: a unit
// at (0,0) with the path (300,400), (300,0) has 300 to go to the last point and 400 from there to
// the goal, 700 in all.
int l_GetPathLen(lua_State* L)
{
    GameObject* u;
    PathData* b = ReadUnit(L, "Kesh::l_GetPathLen", 1, 1, u);
    if (!b)
        return LuaPushNeutral(L, nuNil);
    WaitForObjectPath(b);
    int64_t n = 0;
    if ((b->m_uStatus.load(std::memory_order_relaxed) & pfsHasPath) && !b->m_Path.empty())
    {
        const Point pos = u->GetVisualPos(UnitClock(u));
        // A unit without a valid position has no first leg; just the path itself is counted then.
        if (ObjLua::IsValidPos(pos))
            n = PathDist2D(pos, b->m_Path.back());
        n += PathLength(b->m_Path);
    }
    lua_pushinteger(L, n);
    return 1;
}

int l_GetPathPointCount(lua_State* L)
{
    GameObject* u;
    PathData* b = ReadUnit(L, "Kesh::l_GetPathPointCount", 1, 1, u);
    if (!b)
        return LuaPushNeutral(L, nuZero);
    WaitForObjectPath(b);
    // The flag decides, since m_Path can hold points while pfsHasPath is not set, a case
    // l_PathEndsBlocked looks at.
    const bool bPath = b->m_uStatus.load(std::memory_order_relaxed) & pfsHasPath;
    lua_pushinteger(L, bPath ? lua_Integer(b->m_Path.size()) : 0);
    return 1;
}

// Indices run from 1, the goal, up to the point count, the next point to reach. An index of 0 or
// below is reported; one past the end quietly returns nothing.
int l_GetPathPoint(lua_State* L)
{
    static const char* kName = "Kesh::l_GetPathPoint";
    GameObject* u = nullptr;
    int32_t idx = 0;
    if (lua_gettop(L) != 2 || (!lua_isnil(L, 1) && LuaGetGameObject(L, 1, u)) || !ReadNumber(L, 2, idx))
        return Report(L, kName, "", nuNil);
    PathData* b = u ? u->GetPathData() : nullptr;
    if (!b || idx <= 0)
        return Report(L, kName, "pPath && idx > 0", nuNil);
    WaitForObjectPath(b);
    if (!(b->m_uStatus.load(std::memory_order_relaxed) & pfsHasPath) || size_t(idx) > b->m_Path.size())
        return 0;
    return LuaPushPoint(L, b->m_Path[size_t(idx) - 1]);
}

// Tells whether the unit stands without a path close to where its last one ended. This one does
// not wait for a search but answers false while one is under way.
int l_PathEndsBlocked(lua_State* L)
{
    GameObject* u;
    PathData* b = ReadUnit(L, "Kesh::l_PathEndsBlocked", 1, 1, u);
    if (!b)
        return LuaPushNeutral(L, nuFalse);
    const uint32_t st = b->m_uStatus.load(std::memory_order_acquire);
    // The first test must stay in front: with a search pending and not done, m_Path may still be
    // written, and the short circuit keeps it from being read. Otherwise the unit must have no
    // path and at most two points left over.
    bool bBlocked = (st & (pfsPending | pfsDone)) != pfsPending && !(st & pfsHasPath) && b->m_Path.size() <= 2;
    // Leftover points count only if their end is near: at a distance of 1000 the answer is true,
    // at 1500 false. With no points at all the result above stands.
    if (bBlocked && !b->m_Path.empty())
        bBlocked = PathDist2D(u->GetPos(), b->m_Path.front()) <= 1200;
    lua_pushboolean(L, bBlocked);
    return 1;
}

// Returns the status bits selected by an optional mask. The default of -1 has all bits set, so
// without a mask the whole word is returned, class byte included.
int l_GetPathFlags(lua_State* L)
{
    GameObject* u;
    PathData* b = ReadUnit(L, "Kesh::l_GetPathFlags", 1, 2, u);
    int32_t nMask = -1;
    if (b && lua_gettop(L) >= 2 && !ReadNumber(L, 2, nMask))
        return Report(L, "Kesh::l_GetPathFlags", "", nuFalse);
    if (!b)
        return LuaPushNeutral(L, nuFalse);
    lua_pushinteger(L, lua_Integer(b->m_uStatus.load(std::memory_order_relaxed) & uint32_t(nMask)));
    return 1;
}

// Argument 2 names the bits to set and the optional argument 3 those to clear; a bit in both is
// set. The masks reach the entire word, so bits below 0x100 change the pf class without the reset
// that l_SetPfClass does.
int l_ChangePathFlags(lua_State* L)
{
    GameObject* u;
    PathData* b = ReadUnit(L, "Kesh::l_ChangePathFlags", 2, 3, u);
    int32_t nSet = 0, nClear = 0;
    if (b && (!ReadNumber(L, 2, nSet) || (lua_gettop(L) >= 3 && !ReadNumber(L, 3, nClear))))
        return Report(L, "Kesh::l_ChangePathFlags", "", nuFalse);
    if (!b)
        return LuaPushNeutral(L, nuFalse);
    WaitForObjectPath(b);
    SetStatusBits(b, uint32_t(nSet), uint32_t(nClear));
    return 0;
}

// ---- movement settings

// A unit and one number argument; reported on failure.
PathData* ReadUnitAndNumber(lua_State* L, const char* szFunction, GameObject*& u, int32_t& n)
{
    PathData* b;
    if (const char* e = CheckUnit(L, 2, 2, u, b, &n))
    {
        LuaReportError(L, szFunction, e, 1);
        return nullptr;
    }
    return b;
}

// The plain fields of a unit's path block: a getter takes the unit alone, a setter the unit and
// a number.
struct UnitReader
{
    using Object = PathData;
    // The two readers are what LuaGetField and LuaSetField call to fetch their object. They return
    // null on success or the failed condition, and hand out just the path block; a setter that
    // needs the unit asks UnitArg.
    static const char* ReadObject(lua_State* L, PathData*& b)
    {
        GameObject* u;
        return CheckUnit(L, 1, 1, u, b);
    }
    static const char* ReadObjectAndInt(lua_State* L, PathData*& b, int32_t& n)
    {
        GameObject* u;
        return CheckUnit(L, 2, 2, u, b, &n);
    }
};

// The unit of a setter whose reader passed.
GameObject* UnitArg(lua_State* L)
{
    // Not checked again, because argument 1 was resolved by the reader just before.
    GameObject* u = nullptr;
    LuaGetGameObject(L, 1, u);
    return u;
}

// A new step length or move speed renews the derived speed once the unit's search is done; a
// changed speed starts a new leg.
template <class T> void SetSpeedInput(GameObject* u, PathData* b, T& field, T v)
{
    if (v == field)
        return;
    // Comes before the write, since a search in progress works with the same block.
    WaitForObjectPath(b);
    // field is a reference into b and has to be written first: DerivedSpeed reads it from there.
    field = v;
    const int32_t s = DerivedSpeed(u, b);
    if (s != b->m_nSpeed)
        SetStatusBits(b, pfsNewLeg, 0);
    b->m_nSpeed = s;
}

// Sets the speed directly and works the formula backwards for the move speed, so that both stay in
// step: speed 1400 with duration 500 and step length 700 gives 1400 * 500 / 700 = 1000.
int l_SetSpeed(lua_State* L)
{
    GameObject* u;
    int32_t n = 0;
    PathData* b = ReadUnitAndNumber(L, "Kesh::l_SetSpeed", u, n);
    if (!b)
        return LuaPushNeutral(L, nuNil);
    if (n == 0)
        return Report(L, "Kesh::l_SetSpeed", "speed != 0", nuNil);
    // All negative speeds are folded into -1.
    n = std::max(n, -1);
    if (n != b->m_nSpeed)
    {
        WaitForObjectPath(b);
        b->m_nSpeed = n;
        const int64_t d = SpeedDivisor(u, b);
        // A step length of 0 would be a division by zero, so it gives a move speed of 0, as does a
        // negative duration. The inner max turns the negative result of speed -1 into 0 before the
        // cast to unsigned.
        b->m_uMoveSpeed = b->m_nStepLength <= 0 || d < 0 ? 0 : uint32_t(std::max(MulDivClamp(n, d, b->m_nStepLength), 0));
        SetStatusBits(b, pfsNewLeg, 0);
    }
    return 0;
}

// A unit and a state (argument 2); reported on failure.
PathData* ReadUnitAndState(lua_State* L, const char* szFunction, GameObject*& u, int32_t& n)
{
    PathData* b = ReadUnit(L, szFunction, 2, 2, u);
    // LuaGetState gives a non-zero result on failure, and b is tested first so that a unit already
    // reported is not reported twice.
    if (b && LuaGetState(L, 2, n))
    {
        LuaReportError(L, szFunction, "", 1);
        return nullptr;
    }
    return b;
}

// Changing the animation changes the length of a step and its duration, so the speed is worked out
// anew and a new leg begins. The entity must exist and know the state; otherwise nothing is
// changed.
int l_SetMoveAnim(lua_State* L)
{
    static const char* kName = "Kesh::l_SetMoveAnim";
    GameObject* u;
    int32_t n = 0;
    PathData* b = ReadUnitAndState(L, kName, u, n);
    if (!b)
        return LuaPushNeutral(L, nuNil);
    if (!u->m_pEntity)
        return Report(L, kName, "pEntity", nuNil);
    if (!GetEntityLink()->HasState(u->m_pEntity, n))
        return Report(L, kName, "pEntity->IsStateValid(n.value)", nuNil);
    WaitForObjectPath(b);
    b->m_nMoveState = n;
    // The step length is taken from the state's own step vector; state 0 and negative ones have
    // none and give 0.
    b->m_nStepLength = n > 0 ? ClampToInt32(u->GetStepVector(n, 0, 0, -1, 100).Len()) : 0;
    // Must follow the two lines above, as DerivedSpeed reads both the move state and the step
    // length.
    b->m_nSpeed = DerivedSpeed(u, b);
    SetStatusBits(b, pfsNewLeg, 0);
    return 0;
}

int l_SetWaitAnim(lua_State* L)
{
    static const char* kName = "Kesh::l_SetWaitAnim";
    GameObject* u;
    int32_t n = 0;
    PathData* b = ReadUnitAndState(L, kName, u, n);
    if (!b)
        return LuaPushNeutral(L, nuFalse);
    if (!u->m_pEntity || !GetEntityLink()->HasState(u->m_pEntity, n))
        return Report(L, kName, "pEntity && pEntity->IsStateValid(n.value)", nuFalse);
    // The wait state has no part in the speed, so unlike l_SetMoveAnim this neither waits for the
    // search nor starts a new leg.
    b->m_nWaitState = n;
    return 0;
}

// Sets both states to -1 but keeps step length and move speed, and computes the speed with the
// divisor for no animation: 1000 * 700 / 1000 = 700.
int l_ClearMoveAnim(lua_State* L)
{
    GameObject* u;
    PathData* b = ReadUnit(L, "Kesh::l_ClearMoveAnim", 1, 1, u);
    if (!b)
        return LuaPushNeutral(L, nuFalse);
    WaitForObjectPath(b);
    SetStatusBits(b, pfsNewLeg, 0);
    b->m_nMoveState = b->m_nWaitState = -1;
    b->m_nSpeed = MulDivClamp(b->m_uMoveSpeed, b->m_nStepLength, 1000);
    return 0;
}

int l_SetPfClass(lua_State* L)
{
    GameObject* u;
    int32_t n = 0;
    PathData* b = ReadUnitAndNumber(L, "Kesh::l_SetPfClass", u, n);
    if (!b)
        return LuaPushNeutral(L, nuFalse);
    WaitForObjectPath(b);
    // Just the low byte counts, so class 257 is the same as class 1. Setting the class the unit
    // already has leaves its path alone.
    if ((b->m_uStatus.load(std::memory_order_relaxed) & 0xFF) != (uint32_t(n) & 0xFF))
    {
        // A path found for the old class need not suit the new one, so the request is dropped
        // before the class byte is replaced.
        ResetPathRequest(b);
        RefreshDestlock(b, u);
        SetStatusBits(b, uint32_t(n) & 0xFF, 0xFF);
    }
    return 0;
}

// The rotation as a time (not negative) or a speed (negative); nothing when it is the other.
int GetRotation(lua_State* L, const char* szName, bool bSpeed)
{
    GameObject* u;
    PathData* b = ReadUnit(L, szName, 1, 1, u);
    if (!b)
        return LuaPushNeutral(L, nuFalse);
    // One field holds both kinds, told apart by the sign. 0 counts as a time, so a rotation speed
    // set to 0 is seen by the time getter and not by this one's speed form.
    if ((b->m_nRotation < 0) != bSpeed)
        return 0;
    lua_pushinteger(L, b->m_nRotation);
    return 1;
}

int l_GetRotationTime(lua_State* L) { return GetRotation(L, "Kesh::l_GetRotationTime", false); }
int l_GetRotationSpeed(lua_State* L) { return GetRotation(L, "Kesh::l_GetRotationSpeed", true); }

using UnitGet32 = LuaGetRow<PathData, int32_t>;
// Each row names the function for reports, the neutral value for a failed call and the field to
// read; LuaGetField makes the script function out of it.
constexpr UnitGet32 s_GetStepLen{"Kesh::l_GetStepLen", nuFalse, &PathData::m_nStepLength};
constexpr UnitGet32 s_GetSpeed{"Kesh::l_GetSpeed", nuFalse, &PathData::m_nSpeed};
constexpr LuaGetRow<PathData, uint32_t> s_GetMoveSpeed{"Kesh::l_GetMoveSpeed", nuFalse, &PathData::m_uMoveSpeed};
constexpr UnitGet32 s_GetMoveAnim{"Kesh::l_GetMoveAnim", nuFalse, &PathData::m_nMoveState};
constexpr UnitGet32 s_GetWaitAnim{"Kesh::l_GetWaitAnim", nuFalse, &PathData::m_nWaitState};
// The class is no field of its own, so the member is null and the function cuts it out of the
// status word.
constexpr UnitGet32 s_GetPfClass{"Kesh::l_GetPfClass", nuFalse, nullptr, [](const PathData& b) {
                                 return lua_Integer(b.m_uStatus.load(std::memory_order_relaxed) & 0xFF);
                             }};
constexpr UnitGet32 s_GetCollisionRadius{"Kesh::l_GetCollisionRadius", nuFalse, &PathData::m_nCollisionRadius};

using UnitSet32 = LuaSetRow<PathData, int32_t>;
constexpr UnitSet32 s_SetStepLen{"Kesh::l_SetStepLen", nuNil, &PathData::m_nStepLength, INT32_MIN, nullptr,
                             [](lua_State* L, PathData& b, int32_t n) {
                                 // Clamped to 0..1000000, so -5 is stored as 0; going through
                                 // SetSpeedInput keeps the speed in step with the new length.
                                 SetSpeedInput(UnitArg(L), &b, b.m_nStepLength, std::clamp(n, 0, 1000000));
                             }};
constexpr LuaSetRow<PathData, uint32_t> s_SetMoveSpeed{
    "Kesh::l_SetMoveSpeed", nuNil, &PathData::m_uMoveSpeed, INT32_MIN, nullptr, [](lua_State* L, PathData& b, int32_t n) {
        // Any negative number stands for the maximum of 100000, which is also the cap: -1 and
        // 250000 both give 100000, while 0 stays 0.
        SetSpeedInput(UnitArg(L), &b, b.m_uMoveSpeed, n < 0 ? 100000u : uint32_t(std::min(n, 100000)));
    }};
constexpr UnitSet32 s_SetCollisionRadius{"Kesh::l_SetCollisionRadius", nuFalse, &PathData::m_nCollisionRadius};
// The rotation is a time, or a speed stored negated.
constexpr UnitSet32 s_SetRotationTime{"Kesh::l_SetRotationTime", nuFalse, &PathData::m_nRotation, 0, "n >= 0"};
// A speed of 90 is stored as -90, the sign by which GetRotation knows it. The lower limit of 0
// matters here, because a negative input would turn positive and be taken for a time.
constexpr UnitSet32 s_SetRotationSpeed{"Kesh::l_SetRotationSpeed", nuFalse, &PathData::m_nRotation, 0, "n >= 0",
                                   [](lua_State*, PathData& b, int32_t n) { b.m_nRotation = -n; }};

// The row is a template argument, so each one yields a plain function pointer of its own that fits
// the registration tables without upvalues.
template <const auto& Row>
constexpr lua_CFunction UnitGet = LuaGetField<UnitReader, Row>;
template <const auto& Row>
constexpr lua_CFunction UnitSet = LuaSetField<UnitReader, Row>;

// The object alone (a lock, or an object without a path block); reported otherwise.
bool ReadObject(lua_State* L, const char* szFunction, int nArgs, GameObject*& u)
{
    u = nullptr;
    // The count must match exactly, but only argument 1 is read; the caller checks the type of the
    // others.
    if (lua_gettop(L) != nArgs || (!lua_isnil(L, 1) && LuaGetGameObject(L, 1, u)))
        return LuaReportError(L, szFunction, "", 1);
    if (!u)
        return LuaReportError(L, szFunction, "pPath", 1);
    return true;
}

// The lock data of an object flagged efDestlock; null otherwise.
CustomData* LockData(GameObject* o)
{
    // Accepts null, so a unit's lock pointer can be passed in without a test. The flag has to be
    // checked first, as it tells that the custom data words are those of a lock.
    return o && (o->m_uEnumFlags & efDestlock) ? o->GetCustomData() : nullptr;
}

// Looks in three places in turn: a lock object's own word 0, the path block of a unit, and for
// other objects the surfaces radius of the entity in its current state, or 0 without an entity.
int l_GetDestlockRadius(lua_State* L)
{
    GameObject* u;
    if (!ReadObject(L, "Kesh::l_GetDestlockRadius", 1, u))
        return LuaPushNeutral(L, nuFalse);
    if (CustomData* cd = LockData(u))
        lua_pushinteger(L, int32_t(cd->m_Words[0]));
    else if (PathData* b = u->GetPathData())
        lua_pushinteger(L, b->m_nDestlockRadius);
    else
        lua_pushinteger(L, u->m_pEntity ? u->m_pEntity->GetSurfacesRadius(u->m_nState) : 0);
    return 1;
}

// For a unit the radius goes both into its path block and into the lock it holds, so the two
// agree; for a lock object it goes into its word. An object that is neither is left unchanged
// without a report.
int l_SetDestlockRadius(lua_State* L)
{
    GameObject* u;
    int32_t n = 0;
    if (!ReadObject(L, "Kesh::l_SetDestlockRadius", 2, u))
        return LuaPushNeutral(L, nuFalse);
    if (!ReadNumber(L, 2, n))
        return Report(L, "Kesh::l_SetDestlockRadius", "", nuFalse);
    GameObject* pLock = u;
    if (PathData* b = u->GetPathData())
    {
        // This function does not wait for the search, so the value is stored atomically: a thread
        // that loads it atomically at the same time sees the old or the new radius.
        std::atomic_ref<int32_t>(b->m_nDestlockRadius).store(n, std::memory_order_relaxed);
        pLock = b->m_pDestlock;
    }
    if (CustomData* cd = LockData(pLock))
        std::atomic_ref<uint32_t>(cd->m_Words[0]).store(uint32_t(n), std::memory_order_relaxed);
    return 0;
}

// Reads the flag from the unit's status word, so a lock object without a path block is reported
// here although l_SetDebugEnabled accepts it.
int l_GetDebugEnabled(lua_State* L)
{
    GameObject* u;
    PathData* b = ReadUnit(L, "Kesh::l_GetDebugEnabled", 1, 1, u);
    return b ? (lua_pushboolean(L, (b->m_uStatus.load(std::memory_order_relaxed) & pfsDebug) != 0), 1)
             : LuaPushNeutral(L, nuFalse);
}

int l_SetDebugEnabled(lua_State* L)
{
    GameObject* u;
    if (!ReadObject(L, "Kesh::l_SetDebugEnabled", 2, u))
        return LuaPushNeutral(L, nuFalse);
    // Needs a real boolean; nil or a number is reported and not taken by its truth value.
    if (lua_type(L, 2) != LUA_TBOOLEAN)
        return Report(L, "Kesh::l_SetDebugEnabled", "", nuFalse);
    const bool bOn = lua_toboolean(L, 2) != 0;
    GameObject* pLock = u;
    if (PathData* b = u->GetPathData())
    {
        // Needed since SetStatusBits rewrites the entire word and could undo a bit set by the
        // search.
        WaitForObjectPath(b);
        SetStatusBits(b, bOn ? pfsDebug : 0, bOn ? 0 : pfsDebug);
        pLock = b->m_pDestlock;
    }
    // The switch is copied to word 3 of the lock, either the unit's own or the object itself if it
    // is one.
    if (CustomData* cd = LockData(pLock))
        cd->m_Words[3] = bOn ? 1 : 0;
    return 0;
}

// ---- tunnels

PathfindSettings* TunnelSettings()
{
    // Tunnels belong to the current finder's settings; null without a finder, which each caller
    // tests for.
    AStarPathfinder* f = GetCurrentPathFinder();
    return f ? f->GetSettings() : nullptr;
}

// Tunnel object, entrance and exit, then optional weight, mask and parameter.
bool ReadTunnelArgs(lua_State* L, GameObject*& o, Point& en, Point& ex, int32_t& w, int32_t& mask, int32_t& param)
{
    const int n = lua_gettop(L);
    o = nullptr;
    // Set up front so that an optional argument that was left out stays 0. One that is given but
    // is not a number makes the whole read fail.
    w = mask = param = 0;
    if (n < 3 || LuaGetGameObject(L, 1, o) || !o || LuaGetPoint(L, 2, en) || LuaGetPoint(L, 3, ex))
        return false;
    return !((n >= 4 && !ReadNumber(L, 4, w)) || (n >= 5 && !ReadNumber(L, 5, mask)) ||
             (n >= 6 && !ReadNumber(L, 6, param)));
}

int l_AddTunnel(lua_State* L)
{
    GameObject* o;
    Point en, ex;
    int32_t w, mask, param;
    PathfindSettings* s = TunnelSettings();
    // A missing path finder is reported in the same way as bad arguments.
    if (!ReadTunnelArgs(L, o, en, ex, w, mask, param) || !s)
        return Report(L, "Kesh::l_AddTunnel", "", nuNil);
    // A running search reads the tunnels, so it has to end before the table is changed.
    WaitForPathTask();
    AStarPathfinder::AddTunnel(s, o, en, ex, w, uint32_t(mask), param);
    return 0;
}

// Finds the tunnel by its owner's handle and its two end points and gives it the new weight, mask
// and parameter; those left out are passed as 0, not kept. Returns false when there is no finder
// or no tunnel table.
int l_UpdateTunnel(lua_State* L)
{
    GameObject* o;
    Point en, ex;
    int32_t w, mask, param;
    if (!ReadTunnelArgs(L, o, en, ex, w, mask, param))
        return Report(L, "Kesh::l_UpdateTunnel", "", nuFalse);
    PathfindSettings* s = TunnelSettings();
    const bool b = s && s->m_pTunnels &&
                   AStarPathfinder::UpdateTunnel(s, int32_t(o->m_hHandle), en, ex, w, uint32_t(mask), param);
    lua_pushboolean(L, b);
    return 1;
}

// With the object alone its tunnels are removed together; with entrance and exit, just the one
// between these points. Two arguments are refused, since one end does not name a tunnel.
int l_RemoveTunnel(lua_State* L)
{
    static const char* kName = "Kesh::l_RemoveTunnel";
    const int n = lua_gettop(L);
    GameObject* o = nullptr;
    Point en, ex;
    if ((n != 1 && n != 3) || LuaGetGameObject(L, 1, o) || !o ||
        (n == 3 && (LuaGetPoint(L, 2, en) || LuaGetPoint(L, 3, ex))))
        return Report(L, kName, "", nuFalse);
    PathfindSettings* s = TunnelSettings();
    WaitForPathTask();
    bool b = false;
    if (s && s->m_pTunnels)
        b = n == 1 ? AStarPathfinder::RemoveTunnels(s, int32_t(o->m_hHandle))
                   : AStarPathfinder::RemoveTunnel(s, int32_t(o->m_hHandle), en, ex);
    lua_pushboolean(L, b);
    return 1;
}

// Looks a tunnel up by its end points and returns its owner and its parameter. If there is none
// the answer is nil without a report.
int l_GetTunnel(lua_State* L)
{
    Point en, ex;
    if (lua_gettop(L) != 2 || LuaGetPoint(L, 1, en) || LuaGetPoint(L, 2, ex))
        return Report(L, "Kesh::l_GetTunnel", "", nuNil);
    PathfindSettings* s = TunnelSettings();
    TunnelEntry e{};
    if (!s || !s->m_pTunnels || !AStarPathfinder::GetTunnel(s, en, ex, e))
        return LuaPushNeutral(L, nuNil);
    // The entry keeps its owner as a handle number, not as a pointer, so it has to be resolved
    // before it can be pushed as an object.
    Handle h = e.nOwner;
    PushGameObject(L, ResolveHandle(h));
    lua_pushinteger(L, e.nParam);
    return 2;
}

} // namespace

// Registers the searches. "GetPath" is the function that looks for a new path; the one a unit
// already has is "GetCurrentPath" from RegisterMovementLua. Both functions fill the same table, so
// a name must not be used in both lists.
void RegisterPathfindingLua(lua_State* L)
{
    const int nTop = lua_gettop(L);
    static const luaL_Reg aFuncs[] = {
        {"GetPath", &l_GetPathSearch},
        {"HasPath", &l_HasPath},
        {"PathLen", &l_PathLen},
        {"DbgDrawFindPath", &l_DbgDrawFindPath},
        {"FilterReachable", &l_FilterReachable},
        {"ForEachReachable", &l_ForEachReachable},
        {"ForEachReachableDelayed", &l_ForEachReachableDelayed},
        {"ReachableGrid", &l_ReachableGrid},
        {"PlaceSample", &l_PlaceSample},
        {"PlaceSample2", &l_PlaceSample2},
        {"PlaceSample3", &l_PlaceSample3},
        {"PlaceSample4", &l_PlaceSample4},
        {nullptr, nullptr},
    };
    LuaRegisterFunctions(L, "pf", aFuncs);
    static const LuaIntConstant aConst[] = {
        {"pfFinished", pfFinished},   {"pfFailed", pfFailed},     {"pfDestLocked", pfDestLocked},
        {"pfTunnel", pfTunnel},       {"pfsInterrupted", pfsInterrupted}, {nullptr, 0},
    };
    LuaSetIntConstants(L, "const", aConst);
    RegisterReachableType(L);
    // Drops whatever the registration calls left, so the stack ends as it began.
    lua_settop(L, nTop);
}

// Registers what acts on a unit and its path block, and the tunnels. Entries written UnitGet or
// UnitSet are made from the rows above; the others are functions of their own because they need
// more than a field access.
void RegisterMovementLua(lua_State* L)
{
    const int nTop = lua_gettop(L);
    static const luaL_Reg aFuncs[] = {
        {"Step", &l_Step},
        {"Stop", &l_Stop},
        {"AddTunnel", &l_AddTunnel},
        {"RemoveTunnel", &l_RemoveTunnel},
        {"UpdateTunnel", &l_UpdateTunnel},
        {"GetTunnel", &l_GetTunnel},
        {"GetCurrentPath", &l_GetCurrentPath},
        {"GetPathLen", &l_GetPathLen},
        {"GetPathPointCount", &l_GetPathPointCount},
        {"GetPathPoint", &l_GetPathPoint},
        {"PathEndsBlocked", &l_PathEndsBlocked},
        {"GetPathFlags", &l_GetPathFlags},
        {"ChangePathFlags", &l_ChangePathFlags},
        {"GetStepLen", UnitGet<s_GetStepLen>},
        {"SetStepLen", UnitSet<s_SetStepLen>},
        {"SetSpeed", &l_SetSpeed},
        {"GetSpeed", UnitGet<s_GetSpeed>},
        {"SetMoveSpeed", UnitSet<s_SetMoveSpeed>},
        {"GetMoveSpeed", UnitGet<s_GetMoveSpeed>},
        {"GetMoveAnim", UnitGet<s_GetMoveAnim>},
        {"SetMoveAnim", &l_SetMoveAnim},
        {"GetWaitAnim", UnitGet<s_GetWaitAnim>},
        {"SetWaitAnim", &l_SetWaitAnim},
        {"ClearMoveAnim", &l_ClearMoveAnim},
        {"GetPfClass", UnitGet<s_GetPfClass>},
        {"SetPfClass", &l_SetPfClass},
        {"GetRotationTime", &l_GetRotationTime},
        {"SetRotationTime", UnitSet<s_SetRotationTime>},
        {"GetRotationSpeed", &l_GetRotationSpeed},
        {"SetRotationSpeed", UnitSet<s_SetRotationSpeed>},
        {"GetCollisionRadius", UnitGet<s_GetCollisionRadius>},
        {"SetCollisionRadius", UnitSet<s_SetCollisionRadius>},
        {"GetDestlockRadius", &l_GetDestlockRadius},
        {"SetDestlockRadius", &l_SetDestlockRadius},
        {"GetDebugEnabled", &l_GetDebugEnabled},
        {"SetDebugEnabled", &l_SetDebugEnabled},
        {nullptr, nullptr},
    };
    LuaRegisterFunctions(L, "pf", aFuncs);
    static const LuaIntConstant aConst[] = {
        {"pfInterrupt", pfInterrupt},
        {"pfmOrient", pfmOrient},
        {"pfmDestlock", pfmDestlock},
        {"pfmDestlockSmart", pfmDestlockSmart},
        {"pfmCollisionAvoidance", pfmCollisionAvoidance},
        {"pfmImpassableSource", pfmImpassableSource},
        {nullptr, 0},
    };
    LuaSetIntConstants(L, "const", aConst);
    lua_settop(L, nTop);
}

} // namespace Kesh
