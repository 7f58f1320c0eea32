// Script functions that move a ground unit's circle: Collide, CollideUnits and CollidePF, and
// the real-position containers that carry a unit's float position between Collide calls.
// Built without FP contraction (see Kesh/CMakeLists.txt).
#include "collision/luaCollide.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "Tamb/base/tbStrID.h"
#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathPoint.h"
#include "collision/colObstacles.h"
#include "collision/colScriptArgs.h"
#include "lua/lua.h"
#include "math/luaMath.h"
#include "objects/objFlags.h"
#include "objects/objGameObject.h"
#include "objects/luaObjects.h"
#include "script/luaArgs.h"
#include "script/luaError.h"
#include "terrain/geTerrain.h"

namespace Kesh {

namespace {

float Length(float x, float y) { return std::sqrt(x * x + y * y); }

Tamb::Point TruncPoint(const Vec2f& p)
{
    return Tamb::Point(SaturateToInt32(double(p.x)), SaturateToInt32(double(p.y)));
}

int PushZeroPoint(lua_State* L) { return LuaPushPoint(L, Tamb::Point(0, 0, 0)); }

// lua_type gives LUA_TNONE (-1) for an argument past the top of the stack and LUA_TNIL (0) for
// nil, so one comparison covers both.
bool IsAbsent(lua_State* L, int n) { return lua_type(L, n) <= LUA_TNIL; }

// The initial values stand when a script leaves out arguments 4 to 6: scale 1, no units-only flag,
// an empty class name and no slide.
struct CollideArgs
{
    Tamb::Point pos, delta;
    int32_t nRadius = 0, nScale = 1;
    bool bUnitsOnly = false, bSlide = false;
    StrID idUnitClass;
};

// Form 1 (units-only flag) or form 2 (unit class name) for arguments 5 and 6.
bool ReadCollideArgs(lua_State* L, CollideArgs& a)
{
    const Tamb::Point* p = ToPointArg(L, 1);
    const Tamb::Point* d = ToPointArg(L, 3);
    if (!p || !d || !ReadFlooredInt(L, 2, a.nRadius))
        return false;
    a.pos = *p;
    a.delta = *d;
    if (!IsAbsent(L, 4) && !ReadFlooredInt(L, 4, a.nScale))
        return false;
    if (a.nScale == 0)
        return false; // the scale divides the caller's positions into world units
    // The exact type is tested, because lua_isstring would also take a number for a class name.
    if (lua_type(L, 5) == LUA_TBOOLEAN)
        a.bUnitsOnly = lua_toboolean(L, 5);
    else if (lua_type(L, 5) == LUA_TSTRING)
        a.idUnitClass = StrID(lua_tostring(L, 5));
    else if (!IsAbsent(L, 5))
        return false;
    if (lua_type(L, 6) == LUA_TBOOLEAN)
        a.bSlide = lua_toboolean(L, 6);
    else if (!IsAbsent(L, 6))
        return false;
    return true;
}

// The slide along the contact tangent after a first stop at E; the end it reaches.
Vec2f SlideAlong(const Vec2f& S, const Vec2f& E, const Tamb::Point& delta, Vec2f t, float fRadius,
                 const ObstacleTriangles& triangles, const ObstacleCircles& circles)
{
    const double N = Length(E.x - S.x, E.y - S.y);
    const double O = std::sqrt(double(delta.x) * delta.x + double(delta.y) * delta.y);
    const double tl = std::sqrt(double(t.x) * t.x + double(t.y) * t.y);
    const double P = tl > 0.0 && O > 0.0 ? (double(t.x) * delta.x + double(t.y) * delta.y) / (tl * O) : 0.0;
    const double D = 4.0 * P * P * N * N - 4.0 * (N * N - O * O);
    // Written as a negation so that a NaN ends the slide at E as well.
    if (!(D >= 0.0))
        return E;
    // k is a root of k*k + 2*N*P*k + N*N - O*O = 0, so a tangent that leans along delta ends about
    // as far from S as the whole move is long. With N 10, O 17 and P 0.6, D is 900 and k is 15 - 6
    // = 9; the check is 100 + 108 + 81 = 289 = 17 * 17.
    const double k = 0.5 * std::sqrt(D) - N * P;
    if (P < 0.0)
        t = Vec2f{-t.x, -t.y};
    Vec2f X = E;
    if (tl > 0.0)
        X = Vec2f{float(E.x + k * t.x / tl), float(E.y + k * t.y / tl)};
    Vec2f tangent;
    int32_t nT, nC;
    // The slide is swept as well, so another obstacle can stop it. X goes in as the goal and comes
    // back as the point reached.
    SweepCircle(E, fRadius, X, tangent, nT, nC, triangles, circles);
    return X;
}

} // namespace

// Sweeps the circle from S towards S + delta against the collected triangles and circles, then
// either slides on from the stop or tests whether the stop is too close to a triangle. The script
// gets the end point, followed by a boolean and the touched object when the contact has an owner.
// Unreadable arguments are reported and give a zero point.
int l_Collide(lua_State* L)
{
    const int nTop = lua_gettop(L);
    CollideArgs a;
    if (nTop < 3 || !ReadCollideArgs(L, a))
    {
        LuaReportError(L, "Kesh::l_Collide", "", 1);
        return PushZeroPoint(L);
    }
    float* pReal = nTop >= 7 ? ToRealPosContainer(L, 7) : nullptr;
    // A filter function is recognised just as the last argument, at place 8 or later.
    const bool bFilter = nTop >= 8 && lua_type(L, nTop) == LUA_TFUNCTION;
    const float fScale = float(a.nScale);
    const float fRadius = fScale * float(a.nRadius);

    Vec2f S{float(a.pos.x), float(a.pos.y)};
    // The container continues the fractional position of the previous call as long as it lies
    // within 3 scaled units of pos. At scale 1, (100.6, 50.2) is used for pos (100, 50), so slow
    // moves keep their fractions. After a jump elsewhere the distance is too large and the integer
    // position wins.
    if (pReal && Length(pReal[0] - S.x, pReal[1] - S.y) < 3.0f * fScale)
        S = Vec2f{pReal[0], pReal[1]};

    ObstacleTriangles triangles;
    ObstacleCircles circles;
    CollectObstacles(a.pos, a.delta, a.nScale, a.nRadius, triangles, circles, a.bUnitsOnly, L, bFilter,
                     a.idUnitClass);
    const Vec2f T{S.x + float(a.delta.x), S.y + float(a.delta.y)};
    ShrinkOverlappingCircles(circles, S.x, S.y, fRadius);

    Vec2f E = T, tangent;
    int32_t nTriangle, nCircle;
    // E enters as the goal and is pulled back to the stop. An index of 0 or more names the
    // obstacle touched, and a circle takes precedence over a triangle when the owner is looked up.
    const bool bContact = SweepCircle(S, fRadius, E, tangent, nTriangle, nCircle, triangles, circles);
    GameObject* pContact = nCircle >= 0 ? circles[size_t(nCircle)].owner
                                        : (nTriangle >= 0 ? triangles[size_t(nTriangle)].owner : nullptr);
    Vec2f result = E;
    if (bContact && a.bSlide)
        result = SlideAlong(S, E, a.delta, tangent, fRadius, triangles, circles);
    else
    {
        for (const ObstacleTriangle& t : triangles)
        {
            // The three edge distances miss a point deep inside a large triangle, which can be
            // farther than the radius from every edge, hence the separate inside test.
            if (DistancePointSegment2D(E, t.a, t.b) < fRadius || DistancePointSegment2D(E, t.a, t.c) < fRadius ||
                DistancePointSegment2D(E, t.b, t.c) < fRadius || IsPointInTriangle2D(E, t.a, t.b, t.c))
            {
                // The stop is still too close: sweep the whole motion once more.
                result = T;
                int32_t nT2;
                SweepCircle(S, fRadius, result, tangent, nT2, nCircle, triangles, circles);
                break;
            }
        }
    }
    // The float result is stored before the conversion to integers, so the next call with this
    // container can go on from the exact place.
    if (pReal)
    {
        pReal[0] = result.x;
        pReal[1] = result.y;
        pReal[2] = 0.0f;
    }
    LuaPushPoint(L, TruncPoint(result));
    if (!pContact)
        return 1;
    lua_pushboolean(L, nCircle < 0);
    PushGameObject(L, pContact);
    return 3;
}

// Tests the mover against the units the script passes in, not against collected obstacles, and
// returns the displacement that is possible rather than a position. Exactly five arguments are
// needed; a fifth that is not a boolean means no slide.
int l_CollideUnits(lua_State* L)
{
    std::vector<GameObject*> units;
    const Tamb::Point* pStart = ToPointArg(L, 2);
    const Tamb::Point* pDelta = ToPointArg(L, 4);
    int32_t nRadius = 0;
    if (lua_gettop(L) != 5 || !LuaGetGameObjectVector(L, 1, units) || !pStart || !pDelta ||
        !ReadFlooredInt(L, 3, nRadius))
    {
        LuaReportError(L, "Kesh::l_CollideUnits", "", 1);
        return PushZeroPoint(L);
    }
    const Tamb::Point start = *pStart, delta = *pDelta;
    const bool bSlide = lua_type(L, 5) == LUA_TBOOLEAN && lua_toboolean(L, 5);

    // Circles in world units: CollideUnits works at scale 1.
    ObstacleCircles circles;
    for (GameObject* o : units)
    {
        if (!(o->m_uEnumFlags & (efCollision | efVisible)) || !o->m_pEntity)
            continue;
        const Tamb::Point p = o->GetVisualPos();
        // The mover is recognised by its position alone, so start has to match its visual position
        // on all three axes, z included. Another unit at exactly that point is left out too.
        if (p.x == start.x && p.y == start.y && p.z == start.z)
            continue; // the mover itself
        const int64_t ch = GetLuaPropertyInt(o, "collision_height");
        const int64_t dz = int64_t(start.z) - p.z;
        // A unit counts when start.z is less than 25 from its base or less than 25 from its base
        // plus collision_height. With a height of 30 that keeps dz from -24 to 54.
        if (std::llabs(dz) >= 25 && std::llabs(dz - ch) >= 25)
            continue;
        circles.push_back(MakeObstacleCircle(o, 1.0f));
    }
    const Vec2f S{float(start.x), float(start.y)}, T{S.x + float(delta.x), S.y + float(delta.y)};
    const float r = float(nRadius);
    ShrinkOverlappingCircles(circles, S.x, S.y, r);

    Vec2f end = T;
    const int32_t nHit = FindCircleHoldingEnd(S, r, T, circles);
    if (nHit >= 0)
    {
        const ObstacleCircle& c = circles[size_t(nHit)];
        Vec2f E = T, p1, p2;
        // Growing the circle by the mover's radius lets the mover be treated as a point. From (0,
        // 0) to (100, 0), with a circle of radius 30 at (100, 0) and r 20, the line cuts the grown
        // circle at x 50 and 150; the nearer one, 50, becomes the stop.
        if (IntersectLineCircle2D(S, T, Vec2f{c.x, c.y}, c.r + r, p1, p2))
        {
            const float d1 = Length(p1.x - S.x, p1.y - S.y), d2 = Length(p2.x - S.x, p2.y - S.y);
            E = d2 < d1 ? p2 : p1;
        }
        Vec2f t{c.y - E.y, -(c.x - E.x)};
        end = E;
        if (bSlide)
        {
            // The slide spends the length left over from the move, 100 - 50 = 50 in the example
            // above, whereas SlideAlong solves for the distance from S.
            const double rest = double(delta.Len2D()) - Length(E.x - S.x, E.y - S.y);
            const double tl = std::sqrt(double(t.x) * t.x + double(t.y) * t.y);
            const double dl = std::sqrt(double(delta.x) * delta.x + double(delta.y) * delta.y);
            if (tl > 0.0 && dl > 0.0 && (double(t.x) * delta.x + double(t.y) * delta.y) / (tl * dl) < 0.0)
                t = Vec2f{-t.x, -t.y};
            Vec2f E2 = E;
            if (tl > 0.0)
                E2 = Vec2f{float(E.x + rest * t.x / tl), float(E.y + rest * t.y / tl)};
            E2 = Vec2f{std::floor(E2.x + 0.5f), std::floor(E2.y + 0.5f)};
            int32_t nIndex;
            SweepCircleAgainstCircles(E, r, E2, t, nIndex, circles);
            end = E2;
        }
    }
    return LuaPushPoint(L, TruncPoint(Vec2f{end.x - S.x, end.y - S.y}));
}

// Walks the straight line over the grid of passable cells and returns the last point tested free,
// with no sliding. Arguments that are not points are not reported: an unreadable start gives the
// origin, an unreadable delta leaves the unit where it is.
int l_CollidePF(lua_State* L)
{
    Tamb::Point start(0, 0), delta(0, 0);
    if (lua_gettop(L) == 2)
        if (const Tamb::Point* p = ToPointArg(L, 1))
        {
            start = *p;
            if (const Tamb::Point* d = ToPointArg(L, 2))
                delta = *d;
        }
    const bool bZ = start.Is3D() && delta.Is3D();
    auto at = [&](int64_t num, int64_t den) {
        auto c = [&](int32_t s, int32_t d) {
            return Tamb::SaturateInt32(s + int64_t(d) * num / den);
        };
        return Tamb::Point(c(start.x, delta.x), c(start.y, delta.y), bZ ? c(start.z, delta.z) : Tamb::nInvalidZ);
    };
    const Tamb::Point end = at(1, 1);
    const Terrain* t = GetCurrentTerrain();
    if (!t)
        return LuaPushPoint(L, end);
    const int64_t b = t->GetBorder();
    auto cell = [&](int64_t c) { return (c - b) / 50; };
    // The bounds come first, so IsPassableCell is never asked about a cell outside the grid.
    auto open = [&](int64_t x, int64_t y) {
        return x >= 0 && y >= 0 && x < t->GetPassWidth() && y < t->GetPassHeight() &&
               t->IsPassableCell(int32_t(x), int32_t(y), 1);
    };
    // Besides saving work, this return guarantees that start and end differ below, which keeps A
    // and G from being 0 in the divisions.
    if (cell(start.x) == cell(end.x) && cell(start.y) == cell(end.y))
        return LuaPushPoint(L, end);
    const int64_t dx = int64_t(end.x) - start.x, dy = int64_t(end.y) - start.y;
    const int64_t G = int64_t(Tamb::IntSqrt64(uint64_t(dx * dx) + uint64_t(dy * dy)));
    const int64_t A = std::max(std::llabs(dx), std::llabs(dy)), B = std::min(std::llabs(dx), std::llabs(dy));
    // q50 is the advance on the shorter axis for 50 units on the longer one, and step is the path
    // length of that advance, between 50 and 70. For dx 300 and dy 150, q50 is 25, step is 55 and
    // G is 335.
    const int64_t q50 = B * 50 / A;
    const int64_t step = int64_t(Tamb::IntSqrt(uint32_t(q50 * q50 + 2500)));
    if (step <= G)
    {
        int64_t px = cell(start.x), py = cell(start.y);
        for (int64_t q = step; q <= G; q += step)
        {
            const int64_t cx = cell(start.x + q * dx / G), cy = cell(start.y + q * dy / G);
            bool bFree = open(cx, cy);
            // A diagonal step needs one of the cells one step further along each axis.
            if (bFree && cx != px && cy != py)
                bFree = open(2 * cx - px, cy) || open(cx, 2 * cy - py);
            if (!bFree)
                return LuaPushPoint(L, at(q - step, G));
            px = cx;
            py = cy;
        }
    }
    // The steps can stop short of the end, at 330 of 335 in the example, so its cell is tested
    // separately. If that cell is blocked the whole move is refused, not just its last part.
    return LuaPushPoint(L, open(cell(end.x), cell(end.y)) ? end : start);
}

int l_CollideRealPosContainer(lua_State* L)
{
    // lua_newuserdata does not clear its memory, and l_Collide reads the first two floats before
    // it writes them.
    std::memset(lua_newuserdata(L, 3 * sizeof(float)), 0, 3 * sizeof(float));
    return 1;
}

int l_CloneRealPosContainer(lua_State* L)
{
    const float* p = lua_gettop(L) == 1 ? ToRealPosContainer(L, 1) : nullptr;
    if (!p)
        return 0;
    float v[3];
    std::memcpy(v, p, sizeof v);
    std::memcpy(lua_newuserdata(L, sizeof v), v, sizeof v);
    return 1;
}

int l_RealPosContainerToString(lua_State* L)
{
    const float* p = lua_gettop(L) == 1 ? ToRealPosContainer(L, 1) : nullptr;
    if (!p)
    {
        lua_pushstring(L, "");
        return 1;
    }
    // The largest float prints as 39 digits, so with sign, point and decimals a number takes at
    // most 45 characters; three of them with separators and the final null need 140.
    char sz[160];
    std::snprintf(sz, sizeof sz, "%.4f, %.4f, %.4f", double(p[0]), double(p[1]), double(p[2]));
    lua_pushstring(L, sz);
    return 1;
}

} // namespace Kesh
