/*
 * Tests segments, stored as consecutive point pairs, against the terrain and then against the
 * triangles of map objects. CollideSegments sizes the hit list, runs the ground pass and hands the
 * same lists to an enumerator, so ground hits are already in place when objects are tested. For
 * each object the enumerator goes from cheap to costly: bounding sphere, two box tests, then
 * triangles, which are loaded only when a segment gets that far. CollideSegmentNearestSurface uses
 * the enumerator without the ground pass. The script functions share one template that reads the
 * points and shapes the results by mode.
 */
#include "collision/colSegments.h"

#include <algorithm>
#include <cmath>

#include "Tamb/math/mathGeom3D.h"
#include "Tamb/math/mathRotation.h"
#include "script/luaGameLock.h"
#include "collision/colObjectFrame.h"
#include "lua/lua.h"
#include "objects/luaObjects.h"
#include "objects/objWorld.h"
#include "script/luaArgs.h"
#include "script/luaError.h"
#include "script/luaRegister.h"
#include "script/luaTables.h"
#include "terrain/geIntersect.h"
#include "terrain/geTerrain.h"
#include "vars/varCatalogue.h"

namespace Kesh {

using Tamb::Box;
using Tamb::nInvalidZ;
using Tamb::Point;

namespace {

constexpr int32_t nSearchMargin = 30000;
constexpr int32_t nWalkWallDepth = 3000;

Point ToPoint(const Vec3& v) { return Point(int32_t(v.x), int32_t(v.y), int32_t(v.z)); }

bool IsUnset(const Point& p) { return p == ptInvalidPos; }

// Squared length of a - b, 2D when either height is invalid.
uint64_t Dist2(const Point& a, const Point& b) { return Tamb::DistSquared(a, b); }

// The one-unit boxes of all points, grown on every side (z only where valid).
Box SearchBox(const std::vector<Point>& pts, int32_t nGrow)
{
    // x and y start from the first point, while z is gathered apart because flat points must not
    // affect the height range. The + 1 makes a single point a box of one unit rather than of zero
    // size.
    Box b;
    bool bZ = false;
    int32_t z0 = 0, z1 = 0;
    for (size_t i = 0; i < pts.size(); ++i)
    {
        const Point& p = pts[i];
        if (i == 0)
            b.min = Point(p.x, p.y), b.max = Point(Tamb::WrapAdd(p.x, 1), Tamb::WrapAdd(p.y, 1));
        else
        {
            b.min.x = std::min(b.min.x, p.x), b.min.y = std::min(b.min.y, p.y);
            b.max.x = std::max(b.max.x, Tamb::WrapAdd(p.x, 1)), b.max.y = std::max(b.max.y, Tamb::WrapAdd(p.y, 1));
        }
        if (p.Is3D())
        {
            z0 = bZ ? std::min(z0, p.z) : p.z;
            z1 = bZ ? std::max(z1, Tamb::WrapAdd(p.z, 1)) : Tamb::WrapAdd(p.z, 1);
            bZ = true;
        }
    }
    // The sum is made in 64 bits and clamped: 2147480000 + 30000 would overflow int32 and becomes
    // 2147483646.
    auto Grow = [](int32_t v, int32_t d) { return int32_t(std::clamp<int64_t>(int64_t(v) + d, INT32_MIN + 1, INT32_MAX - 1)); };
    b.min.x = Grow(b.min.x, -nGrow), b.min.y = Grow(b.min.y, -nGrow);
    b.max.x = Grow(b.max.x, nGrow), b.max.y = Grow(b.max.y, nGrow);
    b.min.z = bZ ? Grow(z0, -nGrow) : nInvalidZ;
    b.max.z = bZ ? Grow(z1, nGrow) : nInvalidZ;
    return b;
}

bool SegmentNearSphere(const Point& centre, int32_t nRadius, const Point& s, const Point& e)
{
    return ShiftedSqrt(uint64_t(SegmentPointDist2(centre, s, e))) <= nRadius;
}

// Steps 5b and 5c: the segment against the object box in the object's frame, then in a frame
// along the segment.
bool SegmentMeetsBox(const ObjectFrame& f, const Box& objBox, const Point& s, const Point& e)
{
    // Both tests compare bounding boxes, so true means only that a hit is possible, and false that
    // it is ruled out. The negated sine undoes the object's rotation, bringing the endpoints into
    // the frame of objBox.
    Box local;
    local.AddPoint(RotateAroundAxis(s - f.pos, f.axis, -f.fSin, f.fCos));
    local.AddPoint(RotateAroundAxis(e - f.pos, f.axis, -f.fSin, f.fCos));
    if (Box::Intersect(objBox, local) == 0)
        return false;

    // From here on, positions are relative to the segment's start s.
    const Point D = f.pos - s;
    const Point W = e - s;
    Box seg(Point(0, 0, 0), Point(1, 1, 1));
    Box obj;
    // A vertical segment has no horizontal direction to align with, so the world axes serve as its
    // frame and the object box is only turned by the object's own rotation.
    if (W.x == 0 && W.y == 0)
    {
        seg.AddPoint(W);
        obj = f.nAngle % Tamb::nFullTurn == 0 ? objBox : Tamb::RotateBox(objBox, f.axis, f.fSin, f.fCos);
        obj = obj.Translated(D);
    }
    else
    {
        const Point x(4096, 0, 0), y(0, 0, 0);
        Point segAxis;
        int32_t nSegAngle = 0;
        AxesToAxisAngle(&x, &y, &W, 2, segAxis, nSegAngle);
        float fs = 0.0f, fc = 1.0f;
        Tamb::SinCosF(-nSegAngle, fs, fc);
        seg.AddPoint(RotateAroundAxis(W, segAxis, fs, fc));
        // The bits of i pick the corner: i = 5 takes max.x, min.y and max.z. Each corner is first
        // turned by the object's rotation and moved relative to s, then given the same turn as W,
        // so that both boxes lie in one frame.
        for (int i = 0; i < 8; ++i)
        {
            const Point corner((i & 1) ? objBox.max.x : objBox.min.x, (i & 2) ? objBox.max.y : objBox.min.y,
                               (i & 4) ? objBox.max.z : objBox.min.z);
            const Point w = RotateAroundAxis(corner, f.axis, f.fSin, f.fCos) + D;
            obj.AddPoint(RotateAroundAxis(w, segAxis, fs, fc));
        }
    }
    return Box::Intersect(seg, obj) != 0;
}

Terrain* CurrentTerrain() { return GetCurrentTerrain(); }

} // namespace

EnumCollectSegmentsCollision::EnumCollectSegmentsCollision(std::vector<Point>& segments, std::vector<Point>& hits,
                                                           std::vector<GameObject*>& hitObjects,
                                                           ESegmentCollisionMode mode, uint64_t uExcludedGameFlags)
    : m_pHits(&hits), m_pSegments(&segments), m_pHitObjects(&hitObjects), m_mode(mode),
      m_excludedGameFlags(uExcludedGameFlags)
{
    // scmNearestNormal writes hits[0] whatever the segment, so the list is sized here; in the
    // other modes the caller must size it first. The enumerator keeps pointers to the three
    // vectors, which must outlive it.
    if (mode == scmNearestNormal)
        hits.assign(2, ptInvalidPos);
}

uint32_t EnumCollectSegmentsCollision::GetRequiredFlags()
{
    if (!Vars::const_CameraRepulse.m_bValue)
        return 0;
    return m_mode == scmCamera ? efVisible | efCameraRepulse : efVisible;
}

uint32_t EnumCollectSegmentsCollision::GetAcceptedFlags()
{
    return m_mode == scmCamera ? 0xFFFFFFFFu : efWalkable | efCollision;
}

void EnumCollectSegmentsCollision::LoadSurfaces(GameObject* o)
{
    if (o->m_uEnumFlags & efWalkable)
    {
        // GetWorldSurfaces appends, so n0 to n1 are the new walk triangles. Stopping at n1 keeps
        // the added walls from being extruded in turn. Each triangle gains six, so two triangles
        // make 14 entries.
        const size_t n0 = m_surfaces.size();
        o->GetWorldSurfaces(stWalk, m_surfaces);
        const size_t n1 = m_surfaces.size();
        m_surfaces.reserve(n1 + (n1 - n0) * 6);
        // The side walls of each walk triangle, extruded downward (no bottom).
        for (size_t i = n0; i < n1; ++i)
        {
            const Point p[3] = {m_surfaces[i].m_aCorners[0], m_surfaces[i].m_aCorners[1], m_surfaces[i].m_aCorners[2]};
            Point q[3];
            for (int k = 0; k < 3; ++k)
                q[k] = Point(p[k].x, p[k].y, p[k].z == nInvalidZ ? nInvalidZ : Tamb::WrapSub(p[k].z, nWalkWallDepth));
            // Each of the three edges gives a quad down to its lowered copy, split into two
            // triangles.
            const Point walls[6][3] = {{p[0], p[1], q[0]}, {p[1], q[1], q[0]}, {p[0], p[2], q[0]},
                                       {p[2], q[2], q[0]}, {p[1], p[2], q[1]}, {p[2], q[2], q[1]}};
            for (const auto& w : walls)
            {
                WorldSurface& s = m_surfaces.emplace_back();
                s.m_uValue = 0;
                s.m_aCorners[0] = w[0], s.m_aCorners[1] = w[1], s.m_aCorners[2] = w[2];
            }
        }
    }
    if ((o->m_uEnumFlags & efCollision) || m_mode == scmCamera)
    {
        o->GetWorldSurfaces(stCollision, m_surfaces);
        o->GetWorldSurfaces(stWalk, m_surfaces);
    }
}

bool EnumCollectSegmentsCollision::TestTriangles(GameObject* o, size_t t)
{
    std::vector<Point>& segs = *m_pSegments;
    std::vector<Point>& hits = *m_pHits;
    const size_t k = t / 2;
    // Copies, because scmAnyPassing overwrites these slots when it removes the segment.
    const Point S = segs[t], E = segs[t + 1];
    const Vec3 fS = ToVec3(S), fE = ToVec3(E);
    for (const WorldSurface& s : m_surfaces)
    {
        Vec3 h{};
        if (!IntersectSegmentWithTriangle(fS, fE, ToVec3(s.m_aCorners[0]), ToVec3(s.m_aCorners[1]),
                                          ToVec3(s.m_aCorners[2]), h))
            continue;
        // Counts triangles hit, not segments: the nearest modes look at every triangle in the
        // list, so one segment can add several, whereas scmAll leaves after one.
        ++m_nHits;
        const Point H = ToPoint(h);
        switch (m_mode)
        {
        case scmAny:
            hits[0] = H;
            m_bDone = true;
            return true;
        case scmAnyPassing:
            // The last segment moves into the freed slot, so order is lost but nothing is shifted:
            // with three segments and t = 0, points 4 and 5 go to 0 and 1. Returning false makes
            // Object test index t again.
            segs[t] = segs[segs.size() - 2];
            segs[t + 1] = segs[segs.size() - 1];
            segs.resize(segs.size() - 2);
            if (segs.empty())
                m_bDone = true;
            return false;
        case scmAll:
            hits[k] = H;
            return true;
        case scmObjs:
        case scmNearest:
        case scmCamera:
            // hits[k] may already hold a ground hit, which an object must beat; in scmObjs the
            // object entry stays null when the ground is nearer. At equal distance the earlier hit
            // stays.
            if (IsUnset(hits[k]) || Dist2(H, S) < Dist2(hits[k], S))
            {
                hits[k] = H;
                if (m_mode == scmObjs)
                    (*m_pHitObjects)[k] = o;
            }
            break;
        case scmNearestNormal:
            if (IsUnset(hits[0]) || Dist2(H, S) < Dist2(hits[0], S))
            {
                hits[0] = H;
                // The cross product of two edges is perpendicular to the triangle; its sign
                // follows the corner order. Floats avoid int32 overflow in the products. Edges
                // (100, 0, 0) and (0, 100, 0) give (0, 0, 10000), normalised to (0, 0, 1). A
                // triangle without area gives a zero vector instead of a division by zero.
                const Point a = s.m_aCorners[1] - s.m_aCorners[0], b = s.m_aCorners[2] - s.m_aCorners[0];
                const Vec3 n{float(a.y) * float(b.z) - float(a.z) * float(b.y),
                             float(a.z) * float(b.x) - float(a.x) * float(b.z),
                             float(a.x) * float(b.y) - float(a.y) * float(b.x)};
                const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
                m_vHitNormal = len > 0.0f ? Vec3{n.x / len, n.y / len, n.z / len} : Vec3{0.0f, 0.0f, 0.0f};
            }
            break;
        }
    }
    return true;
}

EEnumerationStatus EnumCollectSegmentsCollision::Object(GameObject* o)
{
    if (o->m_uGameFlags & m_excludedGameFlags)
        return esContinue;
    const ObjectFrame f = GetObjectFrame(o);
    Point centre;
    int32_t nRadius = 0;
    GetObjectWorldBSphere(o, f.nTime, centre, nRadius);
    // The buffer is shared by all objects, so the last one's triangles must go first; bLoaded
    // delays the refill until some segment passes the coarse tests, and then does it once per
    // object.
    m_surfaces.clear();
    bool bLoaded = false;
    const Box objBox = GetObjectSurfacesBox(o, o->m_nState, false);

    std::vector<Point>& segs = *m_pSegments;
    for (size_t t = 0; t + 1 < segs.size() && !m_bDone;)
    {
        // A segment already stopped by the ground or an earlier object needs no second hit, which
        // also limits it to one count.
        if (m_mode == scmAll && !IsUnset((*m_pHits)[t / 2]))
        {
            t += 2;
            continue;
        }
        const Point S = segs[t], E = segs[t + 1];
        if (!SegmentNearSphere(centre, nRadius, S, E) || !SegmentMeetsBox(f, objBox, S, E))
        {
            t += 2;
            continue;
        }
        if (!bLoaded)
            LoadSurfaces(o), bLoaded = true;
        if (TestTriangles(o, t))
            t += 2;
    }
    return m_bDone ? esStop : esContinue;
}

bool CollideSegments(std::vector<Point>& segments, ESegmentCollisionMode mode, int32_t& hitCount,
                     std::vector<Point>& hits, std::vector<GameObject*>& hitObjects, uint64_t uExcludedGameFlags)
{
    hitCount = 0;
    // scmAny records a single hit whichever segment made it, and scmAnyPassing answers through the
    // segments list, so one entry does for both.
    const size_t nEntries = mode == scmAny || mode == scmAnyPassing ? 1 : segments.size() / 2;
    hits.assign(nEntries, ptInvalidPos);
    if (mode == scmObjs)
        hitObjects.assign(segments.size() / 2, nullptr);

    bool bGround = false;
    if (Terrain* pTerrain = CurrentTerrain())
    {
        const int32_t nFlags = mode == scmCamera ? tiRay : tiRay | tiSegment | tiWalkable;
        for (size_t t = 0; t + 1 < segments.size();)
        {
            const Point S = segments[t], E = segments[t + 1];
            const Vec3 o = ToVec3(S);
            const Point d = E - S;
            Vec3 h{};
            if (!pTerrain->Intersect(o, ToVec3(d), h, nFlags))
            {
                t += 2;
                continue;
            }
            const Point H = ToPoint(h);
            if (mode == scmAny)
            {
                // One hit settles the question, so the object pass is skipped and hitCount stays 0
                // although the answer is true.
                hits[0] = H;
                return true;
            }
            if (mode == scmAnyPassing)
            {
                // Removal works as in TestTriangles: t stays put because the slot now holds
                // another segment. An empty list means no segment passes.
                segments[t] = segments[segments.size() - 2];
                segments[t + 1] = segments[segments.size() - 1];
                segments.resize(segments.size() - 2);
                if (segments.empty())
                    return false;
                continue;
            }
            // Seeds the object pass: nearest modes only replace it by something closer, and scmAll
            // treats the segment as settled.
            hits[t / 2] = H;
            bGround = true;
            t += 2;
        }
    }
    if (mode == scmCamera && !Vars::const_CameraRepulse.m_bValue)
        return bGround;

    if (CMap* pMap = GetCurrentMap(); pMap && !segments.empty())
    {
        EnumCollectSegmentsCollision e(segments, hits, hitObjects, mode, uExcludedGameFlags);
        // The camera and particles call from their own threads while the game thread moves and
        // frees objects; on the game thread the lock is already held.
        GameLockHeld lock;
        pMap->EnumBox(SearchBox(segments, nSearchMargin), &e);
        hitCount = e.m_nHits;
    }
    switch (mode)
    {
    case scmAnyPassing:
        // Whatever remains in the list met neither ground nor object.
        return !segments.empty();
    case scmAll:
        return size_t(hitCount) == hits.size() || bGround;
    default:
        return hitCount != 0 || bGround;
    }
}

bool CollideSegmentNearestSurface(const Point& start, const Point& direction, Point& hit, Vec3& normal)
{
    const Point A = start;
    const Point B(Tamb::WrapAdd(A.x, Tamb::WrapMul(direction.x, 10)), Tamb::WrapAdd(A.y, Tamb::WrapMul(direction.y, 10)),
                  A.Is3D() && direction.Is3D() ? Tamb::WrapAdd(A.z, Tamb::WrapMul(direction.z, 10)) : nInvalidZ);
    std::vector<Point> segs{A, B};
    std::vector<Point> hits;
    std::vector<GameObject*> objs;
    normal = Vec3{0.0f, 0.0f, 0.0f};
    EnumCollectSegmentsCollision e(segs, hits, objs, scmNearestNormal, 0);
    if (CMap* pMap = GetCurrentMap())
    {
        GameLockHeld lock;
        pMap->EnumBox(SearchBox(segs, 500), &e);
    }
    // The constructor sized hits, so this holds even with no map, giving the unset point and
    // leaving the zero normal.
    hit = hits[0];
    if (hit.x == INT32_MIN)
        return false;
    normal = e.m_vHitNormal;
    return true;
}

// ---- script functions ----

namespace {

const char* const szHelper = "Kesh::LuaCollideSegmentsHelper";

bool IsPointArg(lua_State* L, int i) { return LuaTestUserData(L, i, g_nPointMetaRef) != nullptr; }

template <ESegmentCollisionMode Mode, bool bSingleObject = false>
int LuaCollideSegmentsHelper(lua_State* L)
{
    // Accepts points as separate arguments or one array of points. The separate form stops at the
    // first argument that is not a point and ignores the rest. Four points are two segments; three
    // are refused below as an odd number.
    const int n = lua_gettop(L);
    std::vector<Point> segs;
    if (n >= 2 && IsPointArg(L, 1) && IsPointArg(L, 2))
    {
        for (int i = 1; i <= n && IsPointArg(L, i); ++i)
            segs.push_back(*static_cast<const Point*>(LuaTestUserData(L, i, g_nPointMetaRef)));
    }
    else if (n != 1 || !LuaGetPointVector(L, 1, segs))
    {
        LuaReportError(L, szHelper, "", 1);
        lua_pushinteger(L, 0);
        return 1;
    }
    if (segs.size() < 2 || segs.size() % 2 != 0)
    {
        LuaReportError(L, szHelper, "segments.size() >= 2 && segments.size() % 2 == 0", 1);
        lua_pushinteger(L, 0);
        return 1;
    }
    int32_t nCount = 0;
    std::vector<Point> hits;
    std::vector<GameObject*> objs;
    const bool b = CollideSegments(segs, Mode, nCount, hits, objs, 0);
    lua_pushboolean(L, b);
    if constexpr (Mode == scmAnyPassing)
        return 1;
    else if constexpr (bSingleObject)
    {
        // On a miss false is the only result. A ground hit has a point but no object, hence the
        // nil.
        if (!b)
            return 1;
        LuaPushPoint(L, hits[0]);
        if (objs[0])
            PushGameObject(L, objs[0]);
        else
            lua_pushnil(L);
        return 3;
    }
    else
    {
        LuaPushPointArray(L, hits);
        if constexpr (Mode == scmAny)
            return 2;
        if constexpr (Mode == scmObjs)
        {
            // Keys are segment numbers and misses leave gaps: if just the third of three segments
            // met an object, the table holds only key 3. Scripts must not rely on its length.
            lua_createtable(L, 0, int(objs.size()));
            for (size_t k = 0; k < objs.size(); ++k)
                if (objs[k])
                {
                    PushGameObject(L, objs[k]);
                    lua_rawseti(L, -2, lua_Integer(k + 1));
                }
            return 3;
        }
        lua_pushinteger(L, nCount);
        return 3;
    }
}

} // namespace

int l_CollideSegmentsAny(lua_State* L) { return LuaCollideSegmentsHelper<scmAny>(L); }
int l_CollideSegmentsAnyPassing(lua_State* L) { return LuaCollideSegmentsHelper<scmAnyPassing>(L); }
int l_CollideSegmentsAll(lua_State* L) { return LuaCollideSegmentsHelper<scmAll>(L); }
int l_CollideSegmentsObjs(lua_State* L) { return LuaCollideSegmentsHelper<scmObjs>(L); }
int l_CollideSegmentsObj(lua_State* L) { return LuaCollideSegmentsHelper<scmObjs, true>(L); }
int l_CollideSegmentsNearest(lua_State* L) { return LuaCollideSegmentsHelper<scmNearest>(L); }
int l_CollideSegmentsCamera(lua_State* L) { return LuaCollideSegmentsHelper<scmCamera>(L); }

} // namespace Kesh
