// Script functions of ground passability: the checks of polylines, single and paired moves, the
// nearest passable point, the slides of blocked moves, and the registration of the global
// collision functions.
#include <algorithm>
#include <climits>
#include <vector>

#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathPoint.h"
#include "collision/colPassLines.h"
#include "collision/colPlacement.h"
#include "collision/colScriptArgs.h"
#include "collision/colSlides.h"
#include "collision/colStepZ.h"
#include "collision/colWalkable.h"
#include "collision/luaCollide.h"
#include "entities/entEntity.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "objects/objFlags.h"
#include "objects/objGameObject.h"
#include "objects/objMap.h"
#include "objects/objWorld.h"
#include "objects/luaObjects.h"
#include "script/luaArgs.h"
#include "script/luaError.h"
#include "script/luaRegister.h"
#include "script/luaTables.h"
#include "terrain/geArgs.h"
#include "terrain/geTerrain.h"
#include "vars/varCatalogue.h"

namespace Kesh {

namespace {

// Shared exit for unreadable arguments: reports the error and leaves the integer 0 as the single
// result. Lua treats 0 as true in a condition, so this differs from a false answer.
int ReportInt0(lua_State* L, const char* szFunction, const char* szCondition = "")
{
    LuaReportError(L, szFunction, szCondition, 1);
    lua_pushinteger(L, 0);
    return 1;
}

// The result holds bare pointers into both vectors, so they must outlive it and must not grow
// meanwhile. The count comes from p, which means r needs at least as many entries.
PassCircles Circles(const std::vector<Tamb::Point>& p, const std::vector<int32_t>& r)
{
    return PassCircles{p.data(), r.data(), int32_t(p.size())};
}

// Optional leash and keep-away pairs from argument n on (as many pairs as there are).
struct LeashAndKeepAway
{
    std::vector<Tamb::Point> leash, keep;
    std::vector<int32_t> leashR, keepR;

    // The leash pair sits at n and n + 1, the keep-away pair at n + 2 and n + 3. Callers derive
    // nPairs from the argument count: l_CollideCheckPoints with 5 arguments gets (5 - 1) / 2 = 2
    // pairs, at 2 to 5. With 0 pairs nothing is read and the lists stay empty.
    bool Read(lua_State* L, int n, int nPairs)
    {
        if (nPairs >= 1 && !ReadPointsAndRadii(L, n, n + 1, leash, leashR))
            return false;
        return nPairs < 2 || ReadPointsAndRadii(L, n + 2, n + 3, keep, keepR);
    }
    // The clearance points into this object's vectors, so the object has to live as long as the
    // clearance is used.
    MoveClearance Clearance() const
    {
        MoveClearance c;
        c.leash = Circles(leash, leashR);
        c.keepAway = Circles(keep, keepR);
        return c;
    }
};

bool ReadPoint(lua_State* L, int n, Tamb::Point& p)
{
    const Tamb::Point* q = ToPointArg(L, n);
    if (q)
        p = *q;
    return q != nullptr;
}

// Exactly three arguments: two points and a number (floored).
const char* ReadTwoPointsAndIntArgs(lua_State* L, Tamb::Point& a, Tamb::Point& b, int32_t& n)
{
    if (lua_gettop(L) != 3 || !ReadPoint(L, 1, a) || !ReadPoint(L, 2, b) || !ReadFlooredInt(L, 3, n))
        return g_szLuaReadFailed;
    return nullptr;
}

// The scale is a percentage: a radius of 40 at scale 150 gives 60. The product is formed in 64
// bits, and an object without path data counts as radius 0.
int32_t PathRadius(GameObject* o)
{
    const PathData* p = o->GetPathData();
    return p ? int32_t(int64_t(p->m_nCollisionRadius) * o->m_nScale / 100) : 0;
}

// Gathers the units that could get in the way of one move into the parallel lists of m_pOut:
// position, expected motion and combined radius. The caller sets the pointers and measures before
// the enumeration starts, and what they point to must live until it ends.
class SlideMovePassabilityEnum final : public IMapEnum
{
public:
    EEnumerationStatus Object(GameObject* x) override
    {
        if (x == m_pMover || x == m_pIgnored || !x->GetPathData() || x->GetPathData()->m_nCollisionRadius <= 0)
            return esContinue;
        const Tamb::Point p = x->GetVisualPos();
        if (std::llabs(int64_t(m_nRefZ) - p.z) >= m_nTolerance)
            return esContinue;
        // With the mover's radius added to the unit's, the mover can be treated as a point. A unit
        // is kept if it is closer than the move length plus r: for a move of 100 and radii 30 and
        // 20, closer than 150. Comparing squares avoids a root.
        const int64_t r = int64_t(PathRadius(x)) + m_nMoverRadius;
        const int64_t dx = int64_t(p.x) - m_pCentre->x, dy = int64_t(p.y) - m_pCentre->y;
        if (!(dx * dx + dy * dy < (m_nMoveLength + r) * (m_nMoveLength + r)))
            return esContinue;
        // The difference between the visual position 100 time units ahead and the present one
        // serves as the unit's motion.
        const Tamb::Point later = x->GetVisualPos(x->GetTime() + 100);
        m_pOut->points.push_back(p);
        m_pOut->vectors.push_back(later - p);
        m_pOut->radii.push_back(Tamb::SaturateInt32(r));
        return esContinue;
    }
    uint32_t GetRequiredFlags() override { return efProcessBySlidePassabilityChecks | efAlive; }

    GameObject* m_pIgnored = nullptr;
    GameObject* m_pMover = nullptr;
    SlideObstacles* m_pOut = nullptr;
    int32_t m_nMoverRadius = 0;
    int32_t m_nRefZ = 0;
    int64_t m_nMoveLength = 0;
    const Tamb::Point* m_pCentre = nullptr;
    // Units whose height differs from m_nRefZ by this much or more are ignored.
    int32_t m_nTolerance = 200;
};

int64_t Length2D(const Tamb::Point& v)
{
    // The squares are added as unsigned, since two squares of the lowest int32_t value sum to 2 to
    // the power 63, one more than int64_t can hold.
    return int64_t(Tamb::IntSqrt64(uint64_t(int64_t(v.x) * v.x) + uint64_t(int64_t(v.y) * v.y)));
}

int32_t MomentTime(const Entity* e, int32_t nState, const StrID& id, int32_t nDefault)
{
    if (!e)
        return nDefault;
    for (int32_t i = 0, n = e->GetStateMomentsCount(nState); i < n; ++i)
    {
        StrID m;
        int32_t t = 0;
        e->GetStateMoment(nState, i, m, t);
        if (m == id)
            return t;
    }
    return nDefault;
}

} // namespace

// Checks each move between neighbouring points and returns true and -1, or false and the index of
// the first move that fails. If the move from the second to the third point fails, the index is 2.
// Fewer than two points pass.
int l_CollideCheckPoints(lua_State* L)
{
    const int n = lua_gettop(L);
    std::vector<Tamb::Point> points;
    LeashAndKeepAway c;
    if ((n != 1 && n != 3 && n != 5) || !LuaGetPointVector(L, 1, points) || !c.Read(L, 2, (n - 1) / 2))
        return ReportInt0(L, "Kesh::l_CollideCheckPoints");
    if (points.size() >= 2)
    {
        const MoveClearance mc = c.Clearance();
        int32_t score = GetMoveClearance(points[0], mc);
        for (size_t k = 1; k < points.size(); ++k)
        {
            // The score reached so far is the bar for the next move, so it can rise along the line
            // but never fall.
            const int32_t s = CheckPassMove(points[k - 1], points[k], score, nullptr, 0, mc);
            if (s < score)
            {
                lua_pushboolean(L, false);
                lua_pushinteger(L, lua_Integer(k));
                return 2;
            }
            score = s;
        }
    }
    lua_pushboolean(L, true);
    lua_pushinteger(L, -1);
    return 2;
}

int l_CollideCheckPassability(lua_State* L)
{
    const int n = lua_gettop(L);
    Tamb::Point from, to;
    LeashAndKeepAway c;
    if ((n != 2 && n != 4 && n != 6) || !ReadPoint(L, 1, from) || !ReadPoint(L, 2, to) || !c.Read(L, 3, (n - 2) / 2))
        return ReportInt0(L, "Kesh::l_CollideCheckPassability");
    const MoveClearance mc = c.Clearance();
    const int32_t a = GetMoveClearance(from, mc);
    // The end is measured against the clearance of the start, not against a fixed limit.
    lua_pushboolean(L, CheckPassMove(from, to, a, nullptr, 0, mc) >= a);
    return 1;
}

// Plays the steps of two objects side by side and returns the largest difference in walkable
// height between them in the phases chosen by the mask. INT32_MAX means that a step was blocked,
// false that the arguments were unreadable. The first object's state sets the timing for both.
int l_CollideCheckPointsPaired(lua_State* L)
{
    GameObject* obj[2] = {};
    int32_t state[2] = {}, angle[2] = {};
    Tamb::Point pos[2];
    int32_t nMask = 0;
    bool bOk = lua_gettop(L) == 9;
    for (int i = 0; bOk && i < 2; ++i)
    {
        const int b = 1 + 4 * i;
        // LuaGetGameObject and LuaGetState return something non-null on failure, while ReadPoint
        // and ReadFlooredInt return true on success, hence the mixed negations.
        bOk = !LuaGetGameObject(L, b, obj[i]) && obj[i] && !LuaGetState(L, b + 1, state[i]) &&
              ReadPoint(L, b + 2, pos[i]) && ReadFlooredInt(L, b + 3, angle[i]);
    }
    if (!bOk || LuaGetInt(L, 9, nMask))
    {
        LuaReportError(L, "Kesh::l_CollideCheckPointsPaired", "", 1);
        lua_pushboolean(L, false);
        return 1;
    }
    GameObject* A = obj[0];
    const int32_t D = A->GetAnimDuration(state[0], true);
    // Without these moments the state is split into thirds: a duration of 900 gives phases ending
    // at 300, 600 and 900.
    const int32_t M1 = MomentTime(A->m_pEntity, state[0], StrID("Start"), D / 3);
    const int32_t M2 = MomentTime(A->m_pEntity, state[0], StrID("End"), 2 * D / 3);
    const int32_t ends[3] = {M1, M2, D};
    int32_t score[2] = {100, 100};
    int64_t nMaxDiff = 0;
    int32_t t = 0;
    const MoveClearance none;
    for (int i = 0; i < 3; ++i)
        while (t < ends[i])
        {
            // A step lasts at most 200 and is cut at the end of its phase, so none spans two
            // phases. Phases of 300 are walked as 200 and 100.
            const int32_t R = std::min(ends[i] - t, 200);
            for (int k = 0; k < 2; ++k)
            {
                GameObject* o = obj[k];
                const Tamb::Point step =
                    o->m_pEntity ? o->GetStepVector(state[k], angle[k], t, R, 100) : Tamb::Point(0, 0, 0);
                Tamb::Point& p = pos[k];
                const bool bZ = p.Is3D() && step.Is3D();
                const Tamb::Point target(Tamb::WrapAdd(p.x, step.x), Tamb::WrapAdd(p.y, step.y),
                                         bZ ? Tamb::WrapAdd(p.z, step.z) : Tamb::nInvalidZ);
                const int32_t s = CheckPassMove(p, target, score[k], nullptr, 0, none);
                if (s < score[k])
                {
                    lua_pushinteger(L, INT32_MAX);
                    return 1;
                }
                score[k] = s;
                p.x = target.x;
                p.y = target.y;
                if (bZ)
                    p.z = target.z;
            }
            // The mask limits the height comparison alone; blocked steps are detected in all
            // phases. Bits 1, 2 and 4 match CheckPreAction, CheckAction and CheckPostAction.
            if (nMask & (1 << i))
            {
                int32_t z[2] = {0, 0};
                if (IsWalkableGridReady())
                    for (int k = 0; k < 2; ++k)
                    {
                        Tamb::Point q = pos[k];
                        z[k] = GetWalkableZ(q, nullptr, true);
                    }
                nMaxDiff = std::max<int64_t>(nMaxDiff, std::llabs(int64_t(z[0]) - z[1]));
            }
            t += R;
        }
    lua_pushinteger(L, lua_Integer(nMaxDiff));
    return 1;
}

// Returns the point itself if it is passable, otherwise the nearest passable one, or no value if
// the search finds none. A lone point argument searches with radius 0, and a point off the map is
// reported and gives false.
int l_FindPassable(lua_State* L)
{
    Tamb::Point p;
    int32_t nRadius = 0;
    const bool bRead = lua_gettop(L) == 1 ? ReadPoint(L, 1, p) : !ReadPointAndIntArgs(L, p, nRadius).m_szError;
    if (!bRead)
        return ReportInt0(L, "Kesh::l_FindPassable");
    const Terrain* t = GetCurrentTerrain();
    if (!t || p.x < 0 || p.y < 0 || p.x >= t->GetMapWidth() || p.y >= t->GetMapHeight())
    {
        LuaReportError(L, "Kesh::l_FindPassable", "terrain->IsInBounds(pt_start)", 1);
        lua_pushboolean(L, false);
        return 1;
    }
    if (t->IsPassable(p, GetPathClassPassFlags(0)))
        return LuaPushPoint(L, p);
    const Tamb::Point q = FindNearestPassablePoint(*t, p, nRadius);
    return q.x < 0 ? 0 : LuaPushPoint(L, q);
}

// The argument count selects the form: 2 or 3 for the plain move, 5 with a leash, 7 with keep-away
// circles too, 8 with their motion vectors as well. Other counts fail because bOk stays false.
int l_SlidePassability(lua_State* L)
{
    const int n = lua_gettop(L);
    Tamb::Point pos, move;
    int32_t nDeviation = 5400;
    LeashAndKeepAway c;
    SlideObstacles k;
    bool bOk = false;
    if (n == 2)
        bOk = ReadPoint(L, 1, pos) && ReadPoint(L, 2, move);
    else if (n == 3)
        bOk = !ReadTwoPointsAndIntArgs(L, pos, move, nDeviation);
    else if (n == 5 || n == 7 || n == 8)
        bOk = ReadPoint(L, 1, pos) && ReadPoint(L, 2, move) && ReadFlooredInt(L, 3, nDeviation) &&
              c.Read(L, 4, n == 5 ? 1 : 2) && (n != 8 || LuaGetPointVector(L, 8, k.vectors));
    if (!bOk)
        return ReportInt0(L, "Kesh::l_SlidePassability");
    k.points = c.keep;
    k.radii = c.keepR;
    FilterSlideObstacles(pos, Length2D(move), k);
    return LuaPushPoint(L, SlideMove(pos, move, nDeviation, Circles(c.leash, c.leashR), k));
}

int l_SlideMovePassability(lua_State* L)
{
    const int n = lua_gettop(L);
    GameObject* pMover = nullptr;
    Tamb::Point pos, move;
    if (n < 3 || LuaGetGameObject(L, 1, pMover) || !pMover || !ReadPoint(L, 2, pos) || !ReadPoint(L, 3, move))
        return ReportInt0(L, "Kesh::l_SlideMovePassability");
    const bool bSlide = n >= 4 && lua_toboolean(L, 4);
    // Units block by default: leaving out argument 5 or passing nil means true, whereas sliding in
    // argument 4 has to be asked for.
    const bool bUnits = n < 5 || lua_isnil(L, 5) || lua_toboolean(L, 5);
    GameObject* pIgnored = nullptr;
    if (n >= 6 && !lua_isnil(L, 6))
        LuaGetGameObject(L, 6, pIgnored);
    std::vector<Tamb::Point> leash;
    std::vector<int32_t> leashR;
    if (n >= 7 && !lua_isnil(L, 7))
    {
        LuaGetPointVector(L, 7, leash);
        // Circles takes its count from the points, so a shorter radius list would be read past its
        // end.
        if (!leash.empty() && (!LuaGetIntVector(L, 8, leashR) || leashR.size() < leash.size()))
            return ReportInt0(L, "Kesh::l_SlideMovePassability", "leash radii");
    }
    if (move.x == 0 && move.y == 0)
    {
        lua_pushvalue(L, 2);
        return 1;
    }
    int32_t z0 = pos.z;
    // A z of 0 is treated like a missing one and replaced by the computed step height. The call
    // works on a copy, so pos stays as given.
    if (z0 == 0 || z0 == Tamb::nInvalidZ)
    {
        Tamb::Point q = pos;
        z0 = ComputeStepZ(q, 0, 50);
    }
    Tamb::Point R;
    if (Vars::config_CollisionDisabled.m_bValue)
    {
        const int32_t w = GetObjectWorld().nTerrainWidth, h = GetObjectWorld().nTerrainHeight;
        // The inner std::max keeps the upper bound from dropping below 0 for an empty terrain, as
        // std::clamp requires low <= high.
        R = Tamb::Point(int32_t(std::clamp<int64_t>(int64_t(pos.x) + move.x, 0, std::max(w - 1, 0))),
                        int32_t(std::clamp<int64_t>(int64_t(pos.y) + move.y, 0, std::max(h - 1, 0))));
    }
    else
    {
        SlideObstacles k;
        const Tamb::Point centre(pos.x, pos.y, z0);
        if (bUnits)
            if (CMap* pMap = GetCurrentMap())
            {
                SlideMovePassabilityEnum e;
                e.m_pIgnored = pIgnored;
                e.m_pMover = pMover;
                e.m_pOut = &k;
                e.m_nMoverRadius = PathRadius(pMover);
                e.m_nRefZ = z0;
                e.m_nMoveLength = Length2D(move);
                e.m_pCentre = &centre;
                pMap->EnumCircle(centre, Vars::config_SlideMovePassabilityEvaluationRadius.m_nValue, &e);
            }
        R = SlideMove(centre, move, bSlide ? 5400 : 0, Circles(leash, leashR), k);
    }
    // Skipped when the mover stayed in place or reached the full goal, because neither result is a
    // slide.
    if (bSlide && (R.x != pos.x || R.y != pos.y) &&
        (R.x != Tamb::WrapAdd(pos.x, move.x) || R.y != Tamb::WrapAdd(pos.y, move.y)))
    {
        // A slide that turns away from the requested direction is shortened.
        Tamb::Point D(Tamb::WrapSub(R.x, pos.x), Tamb::WrapSub(R.y, pos.y));
        const int32_t f = Tamb::Sin(AngleBetween2D(D, move) * 70 / 100 + 5400);
        // f works as a fraction of 4096: a value of 2048 halves the slide.
        D.SetLen2D(int32_t(int64_t(f) * Length2D(D) / 4096));
        R = Tamb::Point(Tamb::WrapAdd(pos.x, D.x), Tamb::WrapAdd(pos.y, D.y));
    }
    Tamb::Point q(R.x, R.y);
    const int32_t z = ComputeStepZ(q, 0, 50);
    return LuaPushPoint(L, Tamb::Point(R.x, R.y, z));
}

int l_FindSlidePosAtDestRadius(lua_State* L)
{
    const int n = lua_gettop(L);
    Tamb::Point pos, dest;
    int32_t nRadius = 0, nRotation = 0;
    LeashAndKeepAway c;
    SlideObstacles k;
    // The integer division makes 8 and 9 arguments both read two pairs; the ninth holds the motion
    // vectors.
    if ((n != 4 && n != 6 && n != 8 && n != 9) || !ReadPoint(L, 1, pos) || !ReadPoint(L, 2, dest) ||
        !ReadFlooredInt(L, 3, nRadius) || !ReadFlooredInt(L, 4, nRotation) || !c.Read(L, 5, (n - 4) / 2) ||
        (n == 9 && !LuaGetPointVector(L, 9, k.vectors)))
        return ReportInt0(L, "Kesh::l_FindSlidePosAtDestRadius");
    if (nRadius == Length2D(Tamb::Point(Tamb::WrapSub(pos.x, dest.x), Tamb::WrapSub(pos.y, dest.y))))
        return LuaPushPoint(L, pos);
    k.points = c.keep;
    k.radii = c.keepR;
    // Keep-away circles without a vector of their own are taken as standing still, so both lists
    // have matching entries.
    if (k.vectors.size() < k.points.size())
        k.vectors.resize(k.points.size(), Tamb::Point(0, 0));
    const Tamb::Point R = FindSlidePosAtRadius(pos, dest, nRadius, nRotation, Circles(c.leash, c.leashR), k);
    return R.x >= 0 ? LuaPushPoint(L, R) : 0;
}

void RegisterPassabilityLua(lua_State* L)
{
    const int nTop = lua_gettop(L);
    static const LuaIntConstant s_Constants[] = {
        {"CheckPreAction", 1},
        {"CheckAction", 2},
        {"CheckPostAction", 4},
        {nullptr, 0},
    };
    LuaSetIntConstants(L, "const", s_Constants);
    // Drops whatever the constants left on the stack before the functions are registered.
    lua_settop(L, nTop);
    static const luaL_Reg s_Functions[] = {
        {"CollideCheckPassability", l_CollideCheckPassability},
        {"CollideCheckPoints", l_CollideCheckPoints},
        {"CollideCheckPointsPaired", l_CollideCheckPointsPaired},
        {"SlidePassability", l_SlidePassability},
        {"C_SlideMovePassability", l_SlideMovePassability},
        {"FindPassable", l_FindPassable},
        {"FindSlidePosAtDestRadius", l_FindSlidePosAtDestRadius},
        {"CollideGetPassLines", l_CollideGetPassLines},
        {"FindGroundOrientedPos", l_FindGroundOrientedPos},
        {"SlideToPassableGround", l_SlideToPassableGround},
        {"GetSpotsWeightPos", l_GetSpotsWeightPos},
        {nullptr, nullptr},
    };
    LuaRegisterFunctions(L, "", s_Functions);
}

} // namespace Kesh
