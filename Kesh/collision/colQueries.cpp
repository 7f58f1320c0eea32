/*
 * Answers script questions about collision: Lua arguments are read, a geometric search runs and
 * the result is pushed back. The drop point search gathers obstacles from the map into lists, then
 * steps back along the displacement until a spot is clear. The box distance and the
 * nearest-surface search both turn the query point into the object's own frame, where the box lies
 * along the axes. The nearest-surface visitor carries its best squared distance from object to
 * object, and the script function reads the result after the map pass.
 */
#include "collision/colQueries.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "Tamb/base/tbStrID.h"
#include "Tamb/math/mathCone.h"
#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathGeom3D.h"
#include "Tamb/math/mathPoint.h"
#include "Tamb/math/mathRotation.h"
#include "collision/colObjectFrame.h"
#include "collision/colObstacles.h"
#include "collision/colScriptArgs.h"
#include "entities/entEntity.h"
#include "lua/lua.h"
#include "math/luaMath.h"
#include "objects/objFlags.h"
#include "objects/objGameObject.h"
#include "objects/objWorld.h"
#include "objects/luaObjects.h"
#include "script/luaArgs.h"
#include "script/luaError.h"
#include "terrain/geArgs.h"
#include "terrain/geTerrain.h"

namespace Kesh {

using Tamb::SaturateInt32;

using Tamb::Box;
using Tamb::nInvalidZ;
using Tamb::Point;

namespace {

// An object with a parent takes the axis from its attach data instead of its own. The box tests
// below rotate about this axis by GetWorldAngle.
Point AttachedOrOwnAxis(GameObject* o)
{
    AttachData* a = o->GetAttachData();
    return a && a->m_pParent ? Point(a->m_nAxis[0], a->m_nAxis[1], a->m_nAxis[2]) : o->GetAxis();
}

// In percent: a radius of 150 at scale 200 becomes 300 in the visitor.
int32_t AttachedOrOwnScale(GameObject* o)
{
    AttachData* a = o->GetAttachData();
    return a && a->m_pParent ? a->m_nWorldScale : int32_t(o->m_nScale);
}

// How far v lies outside [lo, hi) along one axis.
int64_t Outside(int64_t v, int64_t lo, int64_t hi)
{
    // The upper bound is exclusive: for [0, 100) the value 99 gives 0, 100 gives 1 and -5 gives 5.
    if (v < lo)
        return lo - v;
    if (v > hi - 1)
        return v - (hi - 1);
    return 0;
}

// lua_type gives -1 for a missing argument and 0 for nil, so one comparison covers both.
bool IsAbsent(lua_State* L, int n) { return lua_type(L, n) <= LUA_TNIL; }

} // namespace

// ---------------------------------------------------------------------------------------------
// Teleport points

void FindTeleportPoint(const Vec2f& S, float fRadius, Vec2f& T, ObstacleTriangles& triangles,
                       ObstacleCircles& circles)
{
    const Vec2f d{T.x - S.x, T.y - S.y};
    const float L = std::sqrt(d.x * d.x + d.y * d.y);
    // Guards the divisions by L below; T becomes S without a map or obstacle test.
    if (L < 0.001f)
        T = S;
    else
    {
        const Terrain* t = GetCurrentTerrain();
        const int64_t w = t ? t->GetMapWidth() : 0, h = t ? t->GetMapHeight() : 0;
        // A length of 1200 tries 1200, 700 and 200 from S and then stops; S itself is tried only
        // when the steps land on 0, as for 1000. Without a terrain w and h are 0, so no point
        // passes and T ends on the last one.
        for (float b = L; b >= 0.0f; b -= 500.0f)
        {
            T = Vec2f{S.x + d.x * (b / L), S.y + d.y * (b / L)};
            const double x = std::trunc(double(T.x)), y = std::trunc(double(T.y));
            if (x >= 0.0 && x < double(w) && y >= 0.0 && y < double(h) &&
                IsPointClearOfObstacles(T, fRadius, triangles))
                break;
        }
    }
    // Swapping with empty temporaries leaves the caller's lists empty, so nothing may read the
    // obstacles after this call.
    ObstacleTriangles().swap(triangles);
    ObstacleCircles().swap(circles);
}

// Takes a position, radius, displacement, units-only flag or class name, and a filter function in
// sixth place; the fifth argument is not read. The result is a displacement from the position, not
// a place on the map, and has no valid height. A bad argument reports an error and returns (0, 0,
// 0).
int l_GetTeleportPoint(lua_State* L)
{
    const int nTop = lua_gettop(L);
    Point pos(0, 0, nInvalidZ), delta(0, 0, nInvalidZ);
    int32_t nRadius = 0;
    bool bUnitsOnly = false;
    StrID idClass;
    bool bOk = true;
    if (nTop >= 1)
    {
        const Point* p = ToPointArg(L, 1);
        bOk = p != nullptr;
        if (p)
            pos = *p;
    }
    if (bOk && nTop >= 2)
        bOk = ReadFlooredInt(L, 2, nRadius);
    if (bOk && nTop >= 3)
    {
        const Point* p = ToPointArg(L, 3);
        bOk = p != nullptr;
        if (p)
            delta = *p;
    }
    // Argument 4: the units-only flag, or else a unit class name.
    if (bOk && nTop >= 4 && !IsAbsent(L, 4))
    {
        if (lua_type(L, 4) == LUA_TBOOLEAN)
            bUnitsOnly = lua_toboolean(L, 4) != 0;
        else
            bOk = !LuaGetStrID(L, 4, idClass);
    }
    if (!bOk)
    {
        LuaReportError(L, "Kesh::l_GetTeleportPoint", "", 1);
        return LuaPushPoint(L, Point(0, 0, 0));
    }
    const bool bFilter = nTop >= 6 && lua_type(L, 6) == LUA_TFUNCTION;
    // Drops extra arguments so that the filter function is on top of the stack when the collector
    // gets L.
    if (bFilter)
        lua_settop(L, 6);

    // The margin around the path. With x 1000, delta x -3000 and m 4100 the box runs from -6100 to
    // 5100; min and max keep it ordered for a negative displacement.
    const int64_t m = delta.Len() + nRadius + 1000;
    const int64_t ex = int64_t(pos.x) + delta.x, ey = int64_t(pos.y) + delta.y;
    ObstacleTriangles triangles;
    ObstacleCircles circles;
    EnumCollectObstacles e;
    e.m_nSurfaceKind = 0;
    e.m_SearchBox = Box(
        Point(SaturateInt32(std::min<int64_t>(pos.x, ex) - m), SaturateInt32(std::min<int64_t>(pos.y, ey) - m)),
        Point(SaturateInt32(std::max<int64_t>(pos.x, ex) + m), SaturateInt32(std::max<int64_t>(pos.y, ey) + m)));
    e.m_pTriangles = &triangles;
    e.m_pCircles = &circles;
    e.m_nMoverX = pos.x;
    e.m_nMoverY = pos.y;
    e.m_nMoverZ = pos.z;
    e.m_idUnitClass = bUnitsOnly ? StrID("Unit") : idClass;
    e.m_pFilterState = bFilter ? L : nullptr;
    e.m_pTerrain = GetCurrentTerrain();
    e.m_fScale = 1.0f;
    if (CMap* pMap = GetCurrentMap())
    {
        // The end gets a height only when both parts have one; adding to the invalid marker would
        // give a number that looks like a height.
        const Point end(SaturateInt32(ex), SaturateInt32(ey),
                        pos.Is3D() && delta.Is3D() ? Tamb::WrapAdd(pos.z, delta.z) : nInvalidZ);
        pMap->EnumSegment(pos, end, SaturateInt32(m), &e);
    }
    const Vec2f S{float(pos.x), float(pos.y)};
    Vec2f T{S.x + float(delta.x), S.y + float(delta.y)};
    ShrinkOverlappingCircles(circles, S.x, S.y, float(nRadius));
    FindTeleportPoint(S, float(nRadius), T, triangles, circles);
    return LuaPushPoint(L, Point(SaturateToInt32(std::trunc(double(T.x) - double(S.x))),
                                 SaturateToInt32(std::trunc(double(T.y) - double(S.y))), nInvalidZ));
}

// ---------------------------------------------------------------------------------------------
// Distance to object boxes

int32_t DistanceToObjectBox(GameObject* o, const Point* pPredicted, const Point& point, const Point* pDisplacement)
{
    // A predicted position replaces the object's own, so the check for an invalid position applies
    // only without one.
    Point P;
    if (pPredicted)
        P = *pPredicted;
    else
    {
        if (o->GetPos() == ptInvalidPos)
            return INT32_MAX;
        P = o->GetVisualPos(o->GetTime());
    }
    Box box(Point(0, 0, 0), Point(0, 0, 0));
    if (o->m_pEntity)
    {
        // Road objects and objects without surfaces measure against the state's own box.
        box = GetObjectSurfacesBox(o, o->m_nState, true);
        if (o->m_uEnumFlags & efRoad)
            box = ScaledStateBox(o, o->m_nState);
    }
    if (pDisplacement)
        GrowBoxBy(box, *pDisplacement);
    // Rotating by the negated angle undoes the object's rotation, so the box can be compared axis
    // by axis.
    float fs = 0.0f, fc = 1.0f;
    Tamb::SinCosF(-o->GetWorldAngle(), fs, fc);
    const Point Lp = RotateAroundAxis(point - P, AttachedOrOwnAxis(o), fs, fc);
    const int64_t dx = Outside(Lp.x, box.min.x, box.max.x);
    const int64_t dy = Outside(Lp.y, box.min.y, box.max.y);
    const int64_t dz = Lp.Is3D() && box.Is3D() ? Outside(Lp.z, box.min.z, box.max.z) : 0;
    // After this check each part is below 2^31, so a square stays under 2^62 and the sum of three
    // fits an unsigned 64-bit number.
    if (dx >= INT32_MAX || dy >= INT32_MAX || dz >= INT32_MAX)
        return INT32_MAX;
    const uint64_t s = uint64_t(dx * dx) + uint64_t(dy * dy) + uint64_t(dz * dz);
    return int32_t(std::min<uint64_t>(Tamb::IntSqrt64(s), INT32_MAX));
}

int l_DistanceToObjBBox(lua_State* L)
{
    GameObject* o = nullptr;
    if (LuaGetGameObject(L, 1, o) || !o)
    {
        // Nothing to measure against: no distance.
        LuaReportError(L, "Kesh::l_DistanceToObjBBox", "pObj", 1);
        lua_pushinteger(L, INT32_MAX);
        return 1;
    }
    const Point* pp = ToPointArg(L, 2);
    Point p = pp ? *pp : Point(0, 0, nInvalidZ);
    if (const Point* off = ToPointArg(L, 3))
        p = p + *off;
    const Point* disp = ToPointArg(L, 4);
    lua_pushinteger(L, DistanceToObjectBox(o, nullptr, p, disp));
    return 1;
}

int l_DistanceToObjPredictedBBox(lua_State* L)
{
    const int n = lua_gettop(L);
    GameObject* o = nullptr;
    // Exactly four or five arguments are accepted. Bad input returns 0 here, whereas
    // l_DistanceToObjBBox returns 2147483647 for a bad object.
    const char* szFailed = (n == 4 || n == 5) ? LuaGetGameObject(L, 1, o) : g_szLuaReadFailed;
    const Point* predicted = ToPointArg(L, 2);
    const Point* point = ToPointArg(L, 3);
    const Point* offset = ToPointArg(L, 4);
    const Point* disp = n == 5 ? ToPointArg(L, 5) : nullptr;
    if (!szFailed && !o)
        szFailed = "pObj";
    if (szFailed || !predicted || !point || !offset || (n == 5 && !disp))
    {
        LuaReportError(L, "Kesh::l_DistanceToObjPredictedBBox", szFailed ? szFailed : "", 1);
        lua_pushinteger(L, 0);
        return 1;
    }
    lua_pushinteger(L, DistanceToObjectBox(o, predicted, *point + *offset, disp));
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Nearest collision to a point

EnumGetNearsetCollisionToPoint::EnumGetNearsetCollisionToPoint(const Point& p, int32_t nRadius)
    : m_Point(p), m_PointF(ToVec3(p)), m_fBest2(float(nRadius) * float(nRadius)), m_nRadius(nRadius)
{
}

uint32_t EnumGetNearsetCollisionToPoint::GetRequiredFlags() { return efVisible; }
uint32_t EnumGetNearsetCollisionToPoint::GetAcceptedFlags() { return efWalkable | efCollision; }

EEnumerationStatus EnumGetNearsetCollisionToPoint::Object(GameObject* o)
{
    // Objects attached to a bone spot go straight to the triangle test. For the others the
    // bounding circle and then the local box, widened by the radius, must reach the point first;
    // these checks only reject, and the triangles decide.
    if (!(o->m_uGameFlags & gofBoneSpotAttach))
    {
        const int32_t t = o->GetTime();
        if (!o->m_pEntity)
            return esContinue;
        Point c(0, 0, 0);
        int32_t r = 0;
        o->m_pEntity->GetStateBSphere(o->m_nState, c, r);
        const Point centre = o->LocalToWorld(c, t);
        const int32_t nScale = AttachedOrOwnScale(o);
        r = int32_t(int64_t(r) * nScale / 100);
        if (r < 1)
            return esContinue;
        const int64_t dx = int64_t(m_Point.x) - centre.x, dy = int64_t(m_Point.y) - centre.y;
        const unsigned __int128 d2 = (unsigned __int128)(dx * dx) + (unsigned __int128)(dy * dy);
        const uint64_t d2c = d2 > UINT64_MAX ? UINT64_MAX : uint64_t(d2);
        if (ShiftedSqrt(d2c) >= int64_t(m_nRadius) + r)
            return esContinue;
        if (o->m_uEnumFlags & efRoad)
            return esContinue;
        Box b(Point(0, 0, 0), Point(0, 0, 0));
        o->m_pEntity->CollectSurfacePoints(o->m_nState, b, 0xFFFFFFFFu);
        if (b.min == b.max)
            return esContinue;
        MirrorAndScaleBox(o, nScale, b);
        float fs = 0.0f, fc = 1.0f;
        Tamb::SinCosF(-o->GetWorldAngle(), fs, fc);
        const Point lp = RotateAroundAxis(m_Point - o->GetVisualPos(t), AttachedOrOwnAxis(o), fs, fc);
        const int64_t R = m_nRadius;
        if (lp.x < b.min.x - R || lp.y < b.min.y - R || lp.x >= b.max.x + R || lp.y >= b.max.y + R)
            return esContinue;
        if (lp.Is3D() && b.Is3D() && (lp.z < b.min.z - R || lp.z >= b.max.z + R))
            return esContinue;
    }
    std::vector<WorldSurface> tris;
    o->GetWorldSurfaces(m_nKind, tris);
    for (const WorldSurface& w : tris)
    {
        const Point& q0 = w.m_aCorners[0];
        const Point& q1 = w.m_aCorners[1];
        const Point& q2 = w.m_aCorners[2];
        const Vec3 p0 = ToVec3(q0), p1 = ToVec3(q1), p2 = ToVec3(q2);
        const Vec3 e0 = Vec3Sub(p1, p0), e1 = Vec3Sub(p2, p0);
        Vec3 c;
        const float d2 = PointTriangleDistance2(m_PointF, p0, p1, p2, Vec3Dot(e0, e0), Vec3Dot(e1, e0),
                                                      Vec3Dot(e1, e1), &c);
        // m_fBest2 starts at the squared radius and shrinks with each hit, so a surface exactly at
        // the radius is not taken and the first of two equal ones stays. The negated form also
        // skips a distance that is not a number.
        if (!(d2 < m_fBest2))
            continue;
        m_fBest2 = d2;
        m_Nearest = c;
        // The normal from the integer edges; an edge with an invalid end height counts its
        // height difference as the invalid number itself.
        auto Edge = [](const Point& a, const Point& b) {
            const float dz = a.Is3D() && b.Is3D() ? float(int64_t(b.z) - a.z) : float(nInvalidZ);
            return Vec3{float(int64_t(b.x) - a.x), float(int64_t(b.y) - a.y), dz};
        };
        m_Normal = Vec3Cross(Edge(q0, q1), Edge(q0, q2));
        // The corner order decides where the cross product points; a negative dot product means
        // away from the query point. The length is left as it is until l_NearestCollisionToPoint
        // normalises it.
        if (Vec3Dot(Vec3Sub(m_PointF, c), m_Normal) < 0.0f)
            m_Normal = Vec3{-m_Normal.x, -m_Normal.y, -m_Normal.z};
    }
    return esContinue;
}

int l_NearestCollisionToPoint(lua_State* L)
{
    Point p;
    int32_t nRadius = 0;
    if (ReadPointAndIntArgs(L, p, nRadius).m_szError)
    {
        LuaReportError(L, "Kesh::l_NearestCollisionToPoint", "", 1);
        lua_pushinteger(L, 0);
        return 1;
    }
    EnumGetNearsetCollisionToPoint e(p, nRadius);
    // A radius of 500 searches 30500, so a large object standing farther out can still offer a
    // surface within reach; the visitor itself holds hits to nRadius.
    if (CMap* pMap = GetCurrentMap())
        pMap->EnumCircle(p, int32_t(std::clamp<int64_t>(int64_t(nRadius) + 30000, 0, INT32_MAX)), &e);
    if (e.m_Nearest.x < 0.0f)
        return 0;
    auto T = [](float v) { return SaturateToInt32(std::trunc(double(v))); };
    LuaPushPoint(L, Point(T(e.m_Nearest.x), T(e.m_Nearest.y), T(e.m_Nearest.z)));
    const Vec3& n = e.m_Normal;
    const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    // A triangle without area has a zero normal, which is returned as (0, 0, 0) instead of being
    // divided by its length. Unit length becomes 4096, so straight up is (0, 0, 4096).
    const Vec3 u = len > 0.0f ? Vec3{n.x / len, n.y / len, n.z / len} : Vec3{0.0f, 0.0f, 0.0f};
    LuaPushPoint(L, Point(T(u.x * 4096.0f), T(u.y * 4096.0f), T(u.z * 4096.0f)));
    return 2;
}

} // namespace Kesh
