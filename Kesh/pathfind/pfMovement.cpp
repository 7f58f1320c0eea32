// pf.Step: the walk of one unit along its path, planned at once or through the path task,
// renewed when its goal or situation changes, advanced in legs of at most 1200 units.
#include "pathfind/pfMovement.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "collision/colWalkable.h"
#include "lua/lua.h"
#include "objects/luaObjectFuncs.h"
#include "objects/objEntityLink.h"
#include "objects/objGameObject.h"
#include "pathfind/pfDestlock.h"
#include "pathfind/pfPathFinder.h"
#include "pathfind/pfPathTask.h"
#include "terrain/geTerrain.h"
#include "vars/varCatalogue.h"

namespace Kesh {

using Tamb::nInvalidZ;
using Tamb::Point;

namespace {

// Destinations of the call in progress; reused by every call.
std::vector<Point> s_vDests;

constexpr const char* kStep = "Kesh::l_Step";

// Unsigned arithmetic lets the clock wrap instead of overflowing a signed int, which would be
// undefined: AddTime(INT32_MAX, 1) gives INT32_MIN.
int32_t AddTime(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) + uint32_t(b));
}

// The counterpart of AddTime: a difference across the wrap stays right while the two times lie
// less than 2^31 apart, so SubTime(INT32_MIN, INT32_MAX) is 1. Compare times through this
// difference, not with < on the raw values.
int32_t SubTime(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) - uint32_t(b));
}

// For bad arguments: unlike PushStepResult it leaves the unit, its path and its lock as they are.
// The error is reported and the script still gets one result, pfFailed.
int StepFail(lua_State* L, const char* szCondition)
{
    LuaReportError(L, kStep, szCondition, 1);
    lua_pushinteger(L, pfFailed);
    return 1;
}

// l_Step picks the form from the argument count and from whether argument 2 reads as a point,
// before any argument is validated.
enum EStepForm
{
    sfTarget,      // unit, object, maxRange, minRange
    sfPointRange,  // unit, point, maxRange, minRange
    sfSpot,        // unit, object, spot
    sfDirect,      // unit, point, text
    sfTable,       // unit, { points }
    sfPoint,       // unit, point
};

// Nil and false give no unit without an error.
const char* ReadUnit(lua_State* L, int i, GameObject*& p)
{
    p = nullptr;
    if (lua_isnil(L, i))
        return nullptr;
    return LuaGetGameObject(L, i, p);
}

// The type test is strict, so a numeric string is refused here rather than converted.
const char* ReadRange(lua_State* L, int i, int32_t& n)
{
    return lua_type(L, i) == LUA_TNUMBER ? LuaGetInt(L, i, n) : g_szLuaReadFailed;
}

// The spots of the type on the target whose height is near the walkable height there; the
// target's own position when the spot or the target's entity cannot be read.
void GatherSpotDestinations(lua_State* L, GameObject* pTarget)
{
    LuaSpot spot;
    const bool bSpot = LuaGetSpot(L, 3, spot) == nullptr;
    if (!bSpot || !pTarget->m_pEntity)
    {
        s_vDests.push_back(pTarget->GetVisualPos(UnitClock(pTarget)));
        return;
    }
    // If the range stays at -1, the loop below runs zero times and s_vDests stays empty, which
    // l_Step turns into pfFailed.
    int32_t nFirst = -1, nEnd = -1;
    GetEntityLink()->GetSpotRange(pTarget->m_pEntity, pTarget->m_nState, spot.m_nSpot, nFirst, nEnd);
    const int64_t nTolerance = Vars::const_PathMaxZTolerance.m_nValue;
    for (int32_t i = std::max(nFirst, 0); i < nEnd; ++i)
    {
        Point p = pTarget->GetSpotVisualPos(i);
        Point q = p;
        const int64_t nWalk = IsWalkableGridReady() ? GetWalkableZ(q) : 0;
        if (p.z != nInvalidZ && std::abs(int64_t(p.z) - nWalk) <= nTolerance)
            s_vDests.push_back(Point(p.x, p.y));
    }
}

// The upper bounds are exclusive, and a null terrain counts as off the map.
bool IsOnMap(const Point& p, const Terrain* t)
{
    return t && p.x >= 0 && p.y >= 0 && p.x < t->GetMapWidth() && p.y < t->GetMapHeight();
}

// With both ranges 0 the unit must stand exactly on a destination, height ignored. Otherwise
// squared distances are compared in 64 bits, which avoids a root per destination: for a range of
// 50 to 100 the bounds are 2500 and 10000, so a unit 80 away (6400) has arrived.
bool HasArrived(const Point& pos, int32_t nMax, int32_t nMin)
{
    if (nMax == 0 && nMin == 0)
        return std::any_of(s_vDests.begin(), s_vDests.end(),
                           [&](const Point& d) { return d.x == pos.x && d.y == pos.y; });
    const uint64_t lo = uint64_t(int64_t(nMin) * nMin), hi = uint64_t(int64_t(nMax) * nMax);
    return std::any_of(s_vDests.begin(), s_vDests.end(), [&](const Point& d) {
        const uint64_t d2 = DistSq2D(d, pos);
        return lo <= d2 && d2 <= hi;
    });
}

// Decides whether the stored request still answers this call; false makes l_Step drop it and plan
// again. s_vDests must already hold this call's destinations.
bool RequestStands(PathData* b, uint32_t st, const Point& pos, bool bDirect, bool bTarget, int32_t nMax,
                   int32_t nMin)
{
    // A request without a path also stands while the unit is still at its start point. l_Step then
    // reports pfFailed instead of repeating the same search from the same place.
    if (!((st & pfsHasPath) || b->m_Start == pos))
        return false;
    if (((st & pfsDirect) != 0) != bDirect)
        return false;
    if (b->m_Destinations.size() != s_vDests.size() || b->m_nMaxRange != nMax || b->m_nMinRange != nMin)
        return false;
    if (b->m_pDestlock && b->m_pDestlock->GetPos() == ptInvalidPos)
        return false;
    // A partial path ends short of the goal, so once only its last point is left a new search has
    // to carry on from there.
    if ((st & pfsPartial) && b->m_Path.size() < 2)
        return false;
    if (s_vDests.empty())
        return true;
    // A moving target is tolerated in proportion to the distance left, so far targets don't cause
    // a search on each call. With the target 3000 away and nMax 500, 2500 remain and it may have
    // moved up to 500. Within range the allowance is 0, and any measured move renews the request.
    if (bTarget)
        return 5 * PathDist2D(s_vDests[0], b->m_Destinations[0]) <=
               std::max<int64_t>(0, PathDist2D(pos, s_vDests[0]) - nMax);
    // Compared index by index, so the same points in another order count as a new request.
    for (size_t i = 0; i < s_vDests.size(); ++i)
        if (s_vDests[i].x != b->m_Destinations[i].x || s_vDests[i].y != b->m_Destinations[i].y)
            return false;
    return true;
}

// The lock of pfmDestlockSmart, placed once the unit is near the end of a standing path.
// False when the end is taken and the request must be renewed.
bool PlaceSmartLock(GameObject* pUnit, PathData* b, uint32_t st, const Point& pos)
{
    // True here means there is nothing to do, not that a lock exists. The squared limit is 4500
    // units, and m_Path[0] is the goal because paths are stored end first.
    if (!(st & pfsHasPath) || !(st & pfmDestlockSmart) || b->m_pDestlock || (st & (pfsDirect | pfsPartial)) ||
        b->m_Path.empty() || DistSq2D(b->m_Path[0], pos) >= 20250000)
        return true;
    const Point goal = b->m_Path[0];
    if (!TestDestlock(goal, b->m_nDestlockRadius, pUnit, nullptr, true))
        return false;
    GameObject* pLock = PlaceDestlock(goal, b->m_nDestlockRadius);
    std::atomic_ref<GameObject*>(b->m_pDestlock).store(pLock, std::memory_order_relaxed);
    // Word 1 of the lock's custom data holds the unit's distance to the lock; AdvanceOnPath renews
    // it at the start of each leg.
    if (pLock)
        if (CustomData* cd = pLock->GetCustomData())
            std::atomic_ref<uint32_t>(cd->m_Words[1])
                .store(uint32_t(ClampToInt32(PathDist2D(pUnit->GetPos(), goal))), std::memory_order_relaxed);
    return true;
}

} // namespace

int32_t UnitClock(GameObject* pUnit)
{
    return pUnit->GetTime();
}

int64_t PathDist2D(const Point& a, const Point& b)
{
    return int64_t(Tamb::IntSqrt64(DistSq2D(a, b)));
}

// The product is formed in 128 bits, so it cannot overflow before the division. The quotient is
// cut toward zero and clamped to int32, and a zero divisor gives 0: 1200 * 1000 / 700 is 1714.
int32_t MulDivClamp(int64_t a, int64_t b, int64_t c)
{
    if (c == 0)
        return 0;
    const __int128 v = __int128(a) * b / c;
    return int32_t(std::clamp<__int128>(v, INT32_MIN, INT32_MAX));
}

// Falls back to 1000 when the state is not positive or the unit has no entity to ask.
int32_t MoveAnimDuration(GameObject* pUnit, int32_t nState)
{
    if (nState > 0 && pUnit->m_pEntity)
        return GetEntityLink()->GetStateDuration(pUnit->m_pEntity, nState);
    return 1000;
}

// Called after a request is reset, filled or finished, so that the unit's registration as a
// follower and its lock keep up with the block.
void RefreshDestlock(PathData* pBlock, GameObject* pUnit)
{
    RegisterDestlocker(pUnit, pBlock);
    UpdateDestlock(pUnit, pBlock);
}

int PushStepResult(lua_State* L, int32_t nStatus, GameObject* pUnit, PathData* pBlock)
{
    // A negative status ends the movement: the unit rests and its request is dropped. pfTunnel is
    // the exception, since the rest of the path is still needed after the tunnel. Zero and
    // positive values pass through untouched.
    if (nStatus < 0 && nStatus != pfTunnel && pUnit)
    {
        pUnit->SetEnumFlags(efResting);
        if (!pBlock)
            pBlock = pUnit->GetPathData();
        if (pBlock)
        {
            // The wait comes before the reset, so that the block is not cleared while a search for
            // it is still running.
            WaitForObjectPath(pBlock);
            ResetPathRequest(pBlock);
            RefreshDestlock(pBlock, pUnit);
        }
    }
    lua_pushinteger(L, nStatus);
    return 1;
}

// The path is stored backwards: front is the goal, back is the current step target. Returns 0 when
// the back holds a point to walk to, else pfFinished or pfTunnel. While the unit has not reached
// the back point, nothing changes.
int32_t AdvanceStepTarget(PathData* b, const Point& pos)
{
    std::vector<Point>& path = b->m_Path;
    if (path.empty())
        return pfFinished;
    Point& S = path.back();
    if (pos.x != S.x || pos.y != S.y)
        return 0;
    if (path.size() < 2)
        return pfFinished;
    // A z of -1 is a marker, not a height. The marked point is removed before returning, so the
    // next call goes on from the point behind it.
    if (S.z == -1)
    {
        path.pop_back();
        return pfTunnel;
    }
    const Point N = path[path.size() - 2];
    const int64_t dx = int64_t(N.x) - pos.x, dy = int64_t(N.y) - pos.y;
    const uint64_t d2 = uint64_t(dx * dx) + uint64_t(dy * dy);
    // 1440000 is 1200 squared: the next point is within one leg, so dropping the reached point
    // makes it the target.
    if (d2 <= 1440000)
    {
        path.pop_back();
        return 0;
    }
    const int64_t L = int64_t(Tamb::IntSqrt64(d2));
    const bool bZ = N.z != nInvalidZ && pos.z != nInvalidZ && N.z != -1;
    const int64_t dz = bZ ? int64_t(N.z) - pos.z : 0;
    int64_t sx, sy, sz;
    // Below two full legs the distance is halved, which avoids a tiny last leg. From 3000 away the
    // unit goes 1200, leaving 1800, which is then walked as 900 and 900.
    if (L < 2400)
        sx = dx / 2, sy = dy / 2, sz = dz / 2;
    else
        sx = dx * 1200 / L, sy = dy * 1200 / L, sz = dz * 1200 / L;
    // The reached point is overwritten by the intermediate one, so the path keeps its size and N
    // remains the next point to head for.
    S = Point(ClampToInt32(pos.x + sx), ClampToInt32(pos.y + sy), bZ ? ClampToInt32(pos.z + sz) : nInvalidZ);
    return 0;
}

// Starts the interpolated move and returns the time at which it ends. m_nLegEndTime records that
// time so that AdvanceOnPath can recognise its own leg later.
int32_t MoveToStepTarget(GameObject* pUnit, PathData* b, const Point& target, const Point& pos)
{
    const int32_t now = UnitClock(pUnit);
    const int32_t nSpeed = b->m_nSpeed;
    // At speed 0 the unit is not moved and the recorded leg end is left alone; the caller just
    // gets a long wait.
    if (nSpeed == 0)
        return AddTime(now, 1000000);
    // A negative speed means an immediate jump to the target, which AdvanceOnPath reports as a
    // wait of 1.
    if (nSpeed < 0)
    {
        b->m_nLegEndTime = now;
        pUnit->SetPos(target, now, 0);
        return now;
    }
    const int32_t t = MulDivClamp(Point::Dist(target, pos), 1000, nSpeed);
    b->m_nLegEndTime = AddTime(now, t);
    const uint32_t st = b->m_uStatus.load(std::memory_order_relaxed);
    // A rotation of INT32_MAX switches turning off. Zero or more is the turn's duration, and a
    // negative value is a rate per 1000 time units.
    if (b->m_nRotation != INT32_MAX && !(pUnit->m_uClassFlags & cfNoOrientation) && (st & pfmOrient))
    {
        int32_t nAngle = Tamb::Atan2(ClampToInt32(int64_t(target.y) - pos.y), ClampToInt32(int64_t(target.x) - pos.x));
        if (nAngle < 0)
            nAngle += 21600;
        int32_t nTurn = b->m_nRotation;
        if (nTurn < 0)
        {
            // The difference is folded to the shorter way round, a full turn being 21600. Facing
            // 21000 with 600 wanted gives -20400, folded to 1200; at a rotation of -5400 the turn
            // takes 222.
            int64_t diff = int64_t(nAngle) - pUnit->GetVisualAngleAt(now);
            diff %= 21600;
            if (diff > 10800)
                diff -= 21600;
            else if (diff < -10800)
                diff += 21600;
            nTurn = ClampToInt32(std::abs(diff * 1000 / b->m_nRotation));
        }
        Point up(0, 0, 4096);
        pUnit->SetAxis(up, now, 0);
        pUnit->SetAngle(nAngle, now, nTurn);
    }
    pUnit->SetPos(target, now, t);
    return AddTime(now, t);
}

// Returns the time until the script should call again, or a negative status. Needs a block with
// pfsHasPath set.
int32_t AdvanceOnPath(GameObject* pUnit, PathData* b, const Point& pos)
{
    const int32_t now = UnitClock(pUnit);
    int32_t end = AddTime(now, pUnit->GetTimeToPosInterpolationEnd());
    const uint32_t st = b->m_uStatus.load(std::memory_order_relaxed);
    const Point stored = pUnit->GetPos();
    // The running leg is left alone only if the unit's interpolation ends exactly when
    // MoveToStepTarget recorded. A different end time means something else has moved the unit
    // since, and the leg is issued again.
    const bool bGoesOn = !(st & pfsNewLeg) && end == b->m_nLegEndTime && SubTime(end, now) > 0 &&
                         !b->m_Path.empty() && (stored.x != b->m_Path.back().x || stored.y != b->m_Path.back().y);
    if (!bGoesOn)
    {
        b->m_uStatus.fetch_and(~pfsNewLeg, std::memory_order_relaxed);
        const int32_t s = AdvanceStepTarget(b, pos);
        if (s < 0)
        {
            pUnit->SetEnumFlags(efResting);
            if (s == pfFinished)
            {
                // Without pfsHasPath and with an invalid start, RequestStands refuses this
                // request, so a later call plans afresh.
                b->m_uStatus.fetch_and(~pfsHasPath, std::memory_order_relaxed);
                b->m_Start = ptInvalidPos;
            }
            return s;
        }
        if ((st & pfmCollisionAvoidance) && !(st & pfsDirect) && b->m_Path.back().z != -1)
            AvoidCollisions(pUnit, b, pos);
        // Read after AvoidCollisions, which is handed the block and may have changed the path's
        // last point.
        Point target = b->m_Path.back();
        if (target.z == -1)
            target.z = nInvalidZ;
        pUnit->ClearEnumFlags(efResting);
        end = MoveToStepTarget(pUnit, b, target, pos);
        if (GameObject* pLock = b->m_pDestlock)
            if (CustomData* cd = pLock->GetCustomData())
                std::atomic_ref<uint32_t>(cd->m_Words[1])
                    .store(uint32_t(ClampToInt32(PathDist2D(pLock->GetPos(), pUnit->GetPos()))), std::memory_order_relaxed);
    }
    // Done for a running leg too, so a changed move state or speed takes effect midway. Comparing
    // first avoids setting values the unit already has.
    if (b->m_nMoveState != -1)
    {
        if (pUnit->m_nState != b->m_nMoveState)
            pUnit->SetState(b->m_nMoveState, 0, 1000);
        if (uint32_t(pUnit->GetAnimSpeed(0)) != b->m_uMoveSpeed)
            pUnit->SetAnimSpeed(0, ClampToInt32(b->m_uMoveSpeed), 0);
    }
    // At least 1, so that an elapsed or wrapped time is not taken for a negative status by
    // PushStepResult.
    return std::max(SubTime(end, now), 1);
}

// Runs in a fixed order: read the arguments, collect a finished search, test for arrival, renew
// the request if it no longer stands, then advance. The single result is a time to wait or a
// status code.
int l_Step(lua_State* L)
{
    // The vector is shared by all calls, and an earlier call may have returned with points still
    // in it.
    s_vDests.clear();
    const int n = lua_gettop(L);
    if (n < 2 || n > 4)
        return StepFail(L, "");
    const bool bPoint2 = ObjLua::ToPoint(L, 2) != nullptr;
    EStepForm form;
    if (n == 4)
        form = bPoint2 ? sfPointRange : sfTarget;
    else if (n == 3)
        form = bPoint2 ? sfDirect : sfSpot;
    else
        form = lua_type(L, 2) == LUA_TTABLE && !bPoint2 && LuaToObjectPointer(L, 2) == nullptr ? sfTable : sfPoint;

    GameObject* pUnit = nullptr;
    GameObject* pTarget = nullptr;
    int32_t nMax = 0, nMin = 0;
    switch (form)
    {
    case sfTarget:
    case sfPointRange:
        if (ReadUnit(L, 1, pUnit) || ReadRange(L, 3, nMax) || ReadRange(L, 4, nMin))
            return StepFail(L, "");
        if (form == sfPointRange)
        {
            const Point p = *ObjLua::ToPoint(L, 2);
            s_vDests.push_back(Point(p.x, p.y));
        }
        else if (!lua_isnil(L, 2) && LuaGetGameObject(L, 2, pTarget))
            return StepFail(L, "");
        if (nMax < nMin)
            return StepFail(L, "nMaxRange >= nMinRange");
        break;
    case sfSpot:
        pUnit = LuaToObjectPointer(L, 1);
        if (!pUnit || !pUnit->IsAlive())
            return StepFail(L, "pGO");
        // A dead target becomes null rather than an argument error, so the call ends in pfFailed
        // with the unit's request dropped.
        pTarget = LuaToObjectPointer(L, 2);
        if (pTarget && !pTarget->IsAlive())
            pTarget = nullptr;
        break;
    case sfDirect:
    {
        // The third argument must be readable as text, but its content is not used. The
        // destination keeps its height here, while the other point forms drop it.
        size_t nLen = 0;
        if (ReadUnit(L, 1, pUnit) || !LuaToStringOrPStr(L, 3, nLen))
            return StepFail(L, "");
        s_vDests.push_back(*ObjLua::ToPoint(L, 2));
        break;
    }
    case sfTable:
    {
        if (ReadUnit(L, 1, pUnit))
            return StepFail(L, "");
        const lua_Integer nCount = lua_type(L, 2) == LUA_TTABLE ? lua_Integer(lua_rawlen(L, 2)) : 0;
        for (lua_Integer i = 1; i <= nCount; ++i)
        {
            lua_rawgeti(L, 2, i);
            const Point* p = ObjLua::ToPoint(L, -1);
            // Copied before the pop, because the value p points into may be collected once it
            // leaves the stack.
            const Point pt = p ? *p : Point();
            lua_pop(L, 1);
            if (!p)
                return StepFail(L, "");
            s_vDests.push_back(Point(pt.x, pt.y));
        }
        if (s_vDests.empty())
            return StepFail(L, "s_vDests.size() > 0");
        break;
    }
    case sfPoint:
    {
        if (ReadUnit(L, 1, pUnit) || !bPoint2)
            return StepFail(L, "");
        const Point p = *ObjLua::ToPoint(L, 2);
        s_vDests.push_back(Point(p.x, p.y));
        break;
    }
    }

    PathData* b = pUnit ? pUnit->GetPathData() : nullptr;
    if (!b)
        return StepFail(L, "pPath");
    const bool bDirect = form == sfDirect;
    const bool bTarget = form == sfTarget || form == sfSpot;
    if (form == sfTarget)
    {
        if (!pTarget)
            return PushStepResult(L, pfFailed, pUnit, b);
        const Point t = pTarget->GetVisualPos(UnitClock(pTarget));
        s_vDests.push_back(Point(t.x, t.y));
    }
    else if (form == sfSpot)
    {
        if (!pTarget)
            return PushStepResult(L, pfFailed, pUnit, b);
        GatherSpotDestinations(L, pTarget);
        if (s_vDests.empty())
            return PushStepResult(L, pfFailed, pUnit, b);
    }

    const int32_t now = UnitClock(pUnit);
    const Point pos = pUnit->GetVisualPos(now);
    AStarPathfinder* pFinder = GetCurrentPathFinder();
    Terrain* pTerrain = pFinder ? pFinder->GetTerrain() : nullptr;
    // A direct walk needs neither a path finder nor a position on the map; the other forms fail
    // here without them, and the code below relies on that.
    if (pos.x == INT32_MIN || pos.y == INT32_MIN || pos.z == INT32_MIN ||
        (!bDirect && (!pFinder || !IsOnMap(pos, pTerrain))))
        return PushStepResult(L, pfFailed, pUnit, b);

    // The block is shared with the path task, so its status and path are read only after this
    // wait.
    WaitForObjectPath(b);
    if (b->m_uStatus.load(std::memory_order_acquire) & pfsDone)
    {
        b->m_uStatus.fetch_and(~(pfsDone | pfsPending), std::memory_order_relaxed);
        RefreshDestlock(b, pUnit);
    }
    if (b->m_uStatus.load(std::memory_order_relaxed) & pfInterrupt)
    {
        pUnit->SetPos(pos, now, 0);
        return PushStepResult(L, pfsInterrupted, pUnit, b);
    }

    uint32_t st = b->m_uStatus.load(std::memory_order_relaxed);
    if (HasArrived(pos, nMax, nMin))
    {
        // With locks in use, being in range is not enough: if the end point cannot be held here,
        // the unit goes on to look for another.
        const bool bLocks = !bDirect && (st & (pfmDestlock | pfmDestlockSmart));
        if (!bLocks || TestDestlock(pos, b->m_nDestlockRadius, pUnit, b->m_pDestlock, true))
            return PushStepResult(L, pfFinished, pUnit, b);
    }

    bool bStands = RequestStands(b, st, pos, bDirect, bTarget, nMax, nMin);
    if (bStands)
        bStands = PlaceSmartLock(pUnit, b, st, pos);
    if (!bStands)
    {
        ResetPathRequest(b);
        // Ends any running interpolation at the visible position, which is also the start of the
        // new request.
        pUnit->SetPos(pos, now, 0);
        b->m_Start = pos;
        b->m_Destinations = s_vDests;
        b->m_nMaxRange = nMax;
        b->m_nMinRange = nMin;
        RefreshDestlock(b, pUnit);
        st = b->m_uStatus.load(std::memory_order_relaxed);
        const int32_t nClass = int32_t(st & 0xFF);
        // e can be null only for a direct walk, whose branch is tested first and does not read it.
        const PathfindEntry* e =
            pFinder ? &pFinder->GetSettings()->m_Entries[std::clamp(nClass, 0, PathfindSettings::nEntries - 1)]
                    : nullptr;
        if (bDirect)
        {
            const Point d = s_vDests[0];
            // End first, as AdvanceStepTarget expects: the destination in front, the unit's
            // position at the back.
            b->m_Path = {d, d.z == nInvalidZ ? Point(pos.x, pos.y) : pos};
            b->m_uStatus.fetch_or(0x2A00, std::memory_order_relaxed);
            RefreshDestlock(b, pUnit);
        }
        else if ((st & pfmImpassableSource) && !pTerrain->IsPassable(pos, e->uPassFlags))
        {
            const int32_t nBorder = pTerrain->GetBorder();
            const PathCell c = pFinder->FindNearestPassableCell(PointToPassCell(pos, nBorder), nClass, -1);
            if (!c.IsValid())
                return PushStepResult(L, pfFailed, pUnit, b);
            b->m_Path = {PassCellCenter(c, nBorder), Point(pos.x, pos.y)};
            b->m_uStatus.fetch_or(0x2A00, std::memory_order_relaxed);
            RefreshDestlock(b, pUnit);
        }
        else if (e->nTaskSleep != 0)
        {
            // The search runs in the background and the script is told to wait nTaskSleep; a later
            // call picks the result up through pfsDone.
            RequestPath(pUnit, b);
            lua_pushinteger(L, e->nTaskSleep);
            return 1;
        }
        else
        {
            // The path task must be idle before this thread uses the finder itself.
            WaitForPathTask();
            const int32_t r = pFinder->FindPath(pos, b->m_Destinations, nClass, nMax, nMin, pUnit, b->m_Path);
            b->m_uStatus.fetch_or(uint32_t(r), std::memory_order_relaxed);
            RefreshDestlock(b, pUnit);
        }
    }
    // A search that set no pfsHasPath ends as pfFailed, and PushStepResult then clears the
    // request.
    const int32_t r = (b->m_uStatus.load(std::memory_order_relaxed) & pfsHasPath) ? AdvanceOnPath(pUnit, b, pos)
                                                                                   : pfFailed;
    return PushStepResult(L, r, pUnit, b);
}

} // namespace Kesh
