/*
 * Tests a sphere or spheroid, with horizontal radius a and vertical radius b, against map objects
 * and derives a horizontal push direction. CollectCollisionNormal sends an enumerator over the
 * map; for each object it adds up directions from the touched collision spheres and triangles, and
 * GetNormal turns the sums into one vector. The sums build up over all objects, so GetNormal must
 * be called after the enumeration. The exact tests scale heights by a / b, which makes the
 * spheroid a sphere of radius a. The script functions check arguments and call these same
 * routines.
 */
#include "collision/colSpheres.h"

#include <algorithm>
#include <cmath>

#include "Tamb/math/mathGeom3D.h"
#include "Tamb/math/mathRotation.h"
#include "collision/colObjectFrame.h"
#include "entities/entEntity.h"
#include "lua/lua.h"
#include "objects/luaObjectFuncs.h"
#include "objects/objGameObject.h"
#include "objects/objWorld.h"
#include "script/luaTables.h"

namespace Kesh {

using Tamb::Box;
using Tamb::nInvalidZ;
using Tamb::Point;

namespace {

// Squares and their sums in 128 bits: script coordinates may lie anywhere in int32.
__int128 Sq(int64_t v) { return __int128(v) * v; }
uint64_t Clamp64(__int128 v) { return v > __int128(UINT64_MAX) ? UINT64_MAX : uint64_t(v); }

Point WorldAxis(GameObject* o)
{
    AttachData* a = o->GetAttachData();
    return a && a->m_pParent ? Point(a->m_nAxis[0], a->m_nAxis[1], a->m_nAxis[2]) : o->GetAxis();
}

// a - b, the height only when both are valid (0 otherwise: a flat difference).
Point FlatOrFullDiff(const Point& a, const Point& b)
{
    Point d = a - b;
    if (!d.Is3D())
        d.z = 0;
    return d;
}

// A height that may be invalid, as a float coordinate (0 for none).
float Z(int32_t z) { return z == nInvalidZ ? 0.0f : float(z); }

} // namespace

// Works through ever finer tests, each ending early where it can: bounding sphere, box grown by
// the larger radius, sure hit near the box, ends of a tall spheroid, and last the faces. A
// predicted position replaces the visual one, and a displacement enlarges sphere and box.
bool SpheroidTouchesObjectBox(GameObject* o, int32_t nState, const Point* pPredicted, const Point& centre, int32_t a,
                              int32_t b, const Point* pDisplacement)
{
    if (!o || centre == ptInvalidPos)
        return false;
    const int32_t M = std::max(a, b);
    const int32_t t = o->GetTime();
    const Point visual = o->GetVisualPos(t);
    Point sc = visual;
    int64_t r = 0;
    // The sphere is scaled in percent: a radius of 500 at scale 150 becomes 750. Without an entity
    // it is a point at the visual position.
    if (o->m_pEntity)
    {
        Point c(0, 0, 0);
        int32_t nr = 0;
        o->m_pEntity->GetStateBSphere(o->m_nState, c, nr);
        sc = o->LocalToWorld(c, t);
        r = int64_t(nr) * o->m_nScale / 100;
    }
    if (pPredicted)
        sc = sc + (*pPredicted - visual);
    if (pDisplacement)
        r += pDisplacement->Len();
    const bool b3D = centre.Is3D() && sc.Is3D();
    const int64_t dx = int64_t(centre.x) - sc.x, dy = int64_t(centre.y) - sc.y;
    const int64_t dz = b3D ? int64_t(centre.z) - sc.z : 0;
    const __int128 d2D = Sq(dx) + Sq(dy);
    // Two limits apply: with r = 300, a = 100 and b = 200 the full distance must be below 500 and
    // the flat one below 400. Equality counts as apart.
    if (!(d2D + Sq(dz) < Sq(r + M) && d2D < Sq(r + a)))
        return false;

    const Point P = pPredicted ? *pPredicted : visual;
    if (P == ptInvalidPos)
        return false;
    Box box = GetObjectSurfacesBox(o, nState, true);
    if (pDisplacement)
        GrowBoxBy(box, *pDisplacement);
    const Point axis = WorldAxis(o);
    float fs = 0.0f, fc = 1.0f;
    Tamb::SinCosF(-o->GetWorldAngle(), fs, fc);
    auto ToBox = [&](const Point& p) { return RotateAroundAxis(p - P, axis, fs, fc); };
    const Point E = ToBox(centre);
    const bool bZ = E.Is3D() && box.Is3D();
    // The box is grown by g on each side, with the lower bound included and the upper excluded.
    // Heights count only if both box and centre have them.
    auto Inside = [&](const Point& p, int64_t g) {
        return box.min.x - g <= p.x && p.x < box.max.x + g && box.min.y - g <= p.y && p.y < box.max.y + g &&
               (!bZ || (box.min.z - g <= p.z && p.z < box.max.z + g));
    };
    if (!Inside(E, M))
        return false;
    // 0.57735026 is 1 / sqrt(3). A centre within the box grown by that share of the smaller radius
    // is at most that radius from the box, even diagonally off a corner: for 100 the margin is 57,
    // and 57 * sqrt(3) is about 98.7.
    if (Inside(E, int64_t(std::floor(double(std::min(a, b)) * 0.57735026))))
        return true;
    if (a < b && centre.Is3D())
    {
        // A tall spheroid fits inside a capsule of radius a whose end centres lie b - a above and
        // below: 70 for a = 50 and b = 120. If both ends are more than a beyond the same face,
        // nothing can touch.
        const int32_t rise = Tamb::WrapSub(b, a);
        const Point top = ToBox(Point(centre.x, centre.y, Tamb::WrapAdd(centre.z, rise)));
        const Point bottom = ToBox(Point(centre.x, centre.y, Tamb::WrapSub(centre.z, rise)));
        auto BothBelow = [&](int32_t u, int32_t v, int32_t m) { return u < int64_t(m) - a && v < int64_t(m) - a; };
        auto BothAbove = [&](int32_t u, int32_t v, int32_t m) { return u >= int64_t(m) + a && v >= int64_t(m) + a; };
        if (BothBelow(top.x, bottom.x, box.min.x) || BothBelow(top.y, bottom.y, box.min.y) ||
            BothAbove(top.x, bottom.x, box.max.x) || BothAbove(top.y, bottom.y, box.max.y) ||
            (bZ && (BothBelow(top.z, bottom.z, box.min.z) || BothAbove(top.z, bottom.z, box.max.z))))
            return false;
    }
    // Exact: the centre in the box frame against the faces that face it, heights scaled by a / b
    // so that the spheroid becomes a sphere of radius a.
    const float k = b != 0 ? float(a) / float(b) : 1.0f;
    const Vec3 c{float(E.x), float(E.y), Z(E.z) * k};
    const float lo[3] = {float(box.min.x), float(box.min.y), Z(box.min.z) * k};
    const float hi[3] = {float(box.max.x), float(box.max.y), Z(box.max.z) * k};
    const float e[3] = {c.x, c.y, c.z};
    const float a2 = float(a) * float(a);
    for (int axisIdx = 0; axisIdx < (bZ ? 3 : 2); ++axisIdx)
    {
        // At most one face per axis is turned toward the centre; where the centre lies between the
        // two bounds, neither is.
        float f;
        if (e[axisIdx] < lo[axisIdx])
            f = lo[axisIdx];
        else if (e[axisIdx] > hi[axisIdx])
            f = hi[axisIdx];
        else
            continue;
        // u and v are the two other axes, wrapping round: for axis 2 they are 0 and 1. They span
        // the face, whose four corners are tested as two triangles.
        const int u = (axisIdx + 1) % 3, v = (axisIdx + 2) % 3;
        Vec3 q[4];
        const float cu[4] = {lo[u], hi[u], hi[u], lo[u]}, cv[4] = {lo[v], lo[v], hi[v], hi[v]};
        for (int i = 0; i < 4; ++i)
        {
            float w[3];
            w[axisIdx] = f, w[u] = cu[i], w[v] = cv[i];
            q[i] = Vec3{w[0], w[1], w[2]};
        }
        if (PointTriangleDistance2FromVertices(c, q[0], q[1], q[2], nullptr) < a2 ||
            PointTriangleDistance2FromVertices(c, q[0], q[2], q[3], nullptr) < a2)
            return true;
    }
    return false;
}

// Members initialise in the order the class declares them, so m_fRatio must be declared before
// m_ScaledCentre, which is built from it.
EnumCollectCollisionNorm::EnumCollectCollisionNorm(const Point& centre, int32_t a, int32_t b, const Point& direction,
                                                   int32_t nSurfaceKind, std::vector<GameObject*>* pTouched,
                                                   uint32_t uAcceptedFlags)
    : m_Centre(centre), m_Direction{direction.x, direction.y, direction.Is3D() ? direction.z : 0}, m_a(a),
      m_M(std::max(a, b)), m_fRatio(b != 0 ? float(a) / float(b) : 1.0f),
      m_ScaledCentre{float(centre.x), float(centre.y), Z(centre.z) * m_fRatio}, m_fA2(float(a) * float(a)),
      m_nSurfaceKind(nSurfaceKind), m_uAcceptedFlags(uAcceptedFlags), m_pTouched(pTouched)
{
}

uint32_t EnumCollectCollisionNorm::GetRequiredFlags()
{
    return m_nSurfaceKind == 0 ? efCollision | efVisible : efWalkable | efVisible;
}

bool CollisionSphereTouches(const EnumCollectCollisionNorm& e, const Point& p, int32_t nRadius)
{
    const bool b3D = e.m_Centre.Is3D() && p.Is3D();
    const int64_t dx = int64_t(e.m_Centre.x) - p.x, dy = int64_t(e.m_Centre.y) - p.y;
    const int64_t dz = b3D ? int64_t(e.m_Centre.z) - p.z : 0;
    const __int128 D2 = Sq(dx) + Sq(dy) + Sq(dz);
    // nRadius + m_M rules a touch out and nRadius + m_a confirms it, leaving the exact test for
    // the band between. If b does not exceed a, both limits are equal and the band is empty.
    if (D2 >= Sq(int64_t(nRadius) + e.m_M))
        return false;
    if (D2 < Sq(int64_t(nRadius) + e.m_a))
        return true;
    const int64_t L = ShiftedSqrt(Clamp64(D2));
    if (L <= 0)
        return true;
    // Shortens the centre difference by the sphere's radius, leaving the vector from its nearest
    // surface point: radius 100 at distance 250 gives m = 0.6. Scaling the height by a / b then
    // allows comparison with a squared.
    const float m = 1.0f - float(nRadius) / float(L);
    const float x = m * float(dx), y = m * float(dy), z = b3D ? m * float(dz) * e.m_fRatio : 0.0f;
    return e.m_fA2 > x * x + y * y + z * z;
}

EEnumerationStatus EnumCollectCollisionNorm::Object(GameObject* o)
{
    const int32_t t = o->GetTime();
    // Objects flagged gofBoneSpotAttach skip this early rejection and go straight to the spheres
    // and triangles. m_M is passed as b, so a spheroid lower than it is wide is tested as a sphere
    // of radius a.
    if (!(o->m_uGameFlags & gofBoneSpotAttach))
    {
        if (!o->m_pEntity)
            return esContinue;
        Point c(0, 0, 0);
        int32_t r = 0;
        o->m_pEntity->GetStateBSphere(o->m_nState, c, r);
        r = int32_t(int64_t(r) * o->m_nScale / 100);
        if (r <= 0 || !CollisionSphereTouches(*this, o->LocalToWorld(c, t), r) ||
            !SpheroidTouchesObjectBox(o, o->m_nState, nullptr, m_Centre, m_a, m_M, nullptr))
            return esContinue;
    }
    if (!o->m_pEntity)
        return esContinue;
    bool bTouched = false;
    const Point pos = o->GetVisualPos(t);
    const int32_t s = o->m_nScale;
    {
        float fs = 0.0f, fc = 1.0f;
        Tamb::SinCosF(o->GetWorldAngle(), fs, fc);
        const Point axis = WorldAxis(o);
        int32_t n = 0;
        const Entity::CollisionSphere* sp = o->m_pEntity->GetStateSurfacePlanes(o->m_nState, n);
        for (int32_t i = 0; i < n; ++i)
        {
            const Point local(int32_t(int64_t(sp[i].x) * s / 100), int32_t(int64_t(sp[i].y) * s / 100),
                              int32_t(int64_t(sp[i].z) * s / 100));
            const Point w = RotateAroundAxis(local, axis, fs, fc) + pos;
            if (!CollisionSphereTouches(*this, w, int32_t(int64_t(sp[i].radius) * s / 100)))
                continue;
            bTouched = true;
            // Points from the touched sphere toward the centre and enters both sums at full
            // length.
            const Point d = FlatOrFullDiff(m_Centre, w);
            m_Sum1.x += float(d.x), m_Sum1.y += float(d.y), m_Sum1.z += float(d.z);
            m_Sum2.x += float(d.x), m_Sum2.y += float(d.y), m_Sum2.z += float(d.z);
        }
    }
    std::vector<WorldSurface> tris;
    o->GetWorldSurfaces(m_nSurfaceKind, tris);
    bool bAllBehind = true;
    const Vec3 centre = ToVec3(Point(m_Centre.x, m_Centre.y, m_Centre.Is3D() ? m_Centre.z : 0));
    const bool bMoving = m_Direction[0] != 0 || m_Direction[1] != 0;
    for (const WorldSurface& w : tris)
    {
        const Vec3 p0 = ToVec3(w.m_aCorners[0]), p1 = ToVec3(w.m_aCorners[1]), p2 = ToVec3(w.m_aCorners[2]);
        // Not normalised: its length is twice the triangle's area, so large triangles weigh more
        // in the sums.
        const Vec3 n = Vec3Cross(Vec3Sub(p1, p0), Vec3Sub(p2, p0));
        const float side = Vec3Dot(n, Vec3Sub(centre, p0));
        bAllBehind = bAllBehind && side <= 0.0f;
        const Vec3 q0{p0.x, p0.y, p0.z * m_fRatio}, q1{p1.x, p1.y, p1.z * m_fRatio}, q2{p2.x, p2.y, p2.z * m_fRatio};
        if (!(PointTriangleDistance2FromVertices(m_ScaledCentre, q0, q1, q2, nullptr) < m_fA2))
            continue;
        bTouched = true;
        m_Sum1 = Vec3Add(m_Sum1, n);
        const float dn = float(m_Direction[0]) * n.x + float(m_Direction[1]) * n.y + float(m_Direction[2]) * n.z;
        // m_Sum2 takes only triangles that the centre is in front of or that the movement runs
        // into, and gets no triangles when there is no horizontal movement. With direction (1, 0,
        // 0) and n = (-5, 0, 0), dn is -5 and n is added.
        if (bMoving && (side > 0.0f || dn < 0.0f))
            m_Sum2 = Vec3Add(m_Sum2, n);
    }
    if (!bTouched && bAllBehind && tris.size() >= 2)
    {
        // Inside a closed shell: listed when the shell is wider than the spheroid.
        Box b(Point(0, 0, 0), Point(0, 0, 0));
        if (!(o->m_uEnumFlags & efRoad))
            o->m_pEntity->CollectSurfacePoints(o->m_nState, b, 0xFFFFFFFFu);
        auto Sc = [s](int32_t v) { return int64_t(v) * s / 100; };
        const int64_t A = m_a;
        // The shell must be at least 2a wide on each axis tested: from -300 to 300, a = 100 passes
        // as -200 <= 200, while a = 400 fails as 100 <= -100. A road keeps the zero box, which
        // fails for a positive a.
        bTouched = Sc(b.min.x) + A <= Sc(b.max.x) - A && Sc(b.min.y) + A <= Sc(b.max.y) - A &&
                   (!b.Is3D() || Sc(b.min.z) + A <= Sc(b.max.z) - A);
    }
    if (bTouched && m_pTouched)
        m_pTouched->push_back(o);
    // Goes on even after a touch, because later objects may add to the sums.
    return esContinue;
}

Point EnumCollectCollisionNorm::GetNormal() const
{
    // Prefers m_Sum2 and falls back on m_Sum1 when it has no horizontal part. A unit length is
    // 4096: (3, 4) becomes (2457, 3276). If the parts cancel out or nothing was touched, the
    // vector is (0, 0).
    const Vec3& v = m_Sum2.x != 0.0f || m_Sum2.y != 0.0f ? m_Sum2 : m_Sum1;
    const float len = std::sqrt(v.x * v.x + v.y * v.y);
    if (!(len > 0.0f))
        return Point(0, 0, nInvalidZ);
    return Point(int32_t(v.x / len * 4096.0f), int32_t(v.y / len * 4096.0f), nInvalidZ);
}

void CollectCollisionNormal(const Point& centre, int32_t a, int32_t b, const Point& direction,
                            std::vector<GameObject*>& touched, Point& normal, bool bAlsoWalkable,
                            uint32_t uAcceptedFlags)
{
    EnumCollectCollisionNorm e(centre, a, b, direction, stCollision, &touched, uAcceptedFlags);
    CMap* pMap = GetCurrentMap();
    if (pMap)
        pMap->EnumCircle(centre, e.m_M + 30000, &e);
    // Taken from the collision pass alone; the walkable pass below only appends to touched.
    // Without a map it is (0, 0).
    normal = e.GetNormal();
    if (bAlsoWalkable && pMap)
    {
        EnumCollectCollisionNorm w(centre, a, b, direction, stWalk, &touched, 0);
        pMap->EnumCircle(centre, w.m_M + 30000, &w);
    }
}

// ---- script functions ----

namespace {

using ObjLua::FailInt;
using ObjLua::IsNumber;
using ObjLua::LiveObject;
using ObjLua::ToPoint;

bool Floor(lua_State* L, int i, int32_t& n) { return IsNumber(L, i) && !LuaGetInt(L, i, n); }

// Touched objects with the normal, else nothing.
int PushSphereResult(lua_State* L, const Point& normal, const std::vector<GameObject*>& touched)
{
    if (touched.empty())
        return 0;
    LuaPushPoint(L, normal);
    lua_createtable(L, int(touched.size()), 0);
    for (size_t i = 0; i < touched.size(); ++i)
    {
        PushGameObject(L, touched[i]);
        lua_rawseti(L, -2, lua_Integer(i + 1));
    }
    return 2;
}

// (object,) centre, a [, b], direction; b = a for the sphere forms.
template <bool bObject, bool bSpheroid>
int CollideSphereImpl(lua_State* L, const char* szName)
{
    // The count must match exactly: 3 for a sphere, 4 with either an object or b, 5 with both.
    const int nArgs = 3 + (bObject ? 1 : 0) + (bSpheroid ? 1 : 0);
    if (lua_gettop(L) != nArgs)
        return FailInt(L, szName, 0);
    int i = 1;
    GameObject* o = nullptr;
    if constexpr (bObject)
    {
        // Nil and false read as no object; the test needs one.
        o = LiveObject(L, i++);
        if (!o)
            return FailInt(L, szName, 0);
    }
    const Point* c = ToPoint(L, i++);
    int32_t a = 0, b = 0;
    if (!c || !Floor(L, i++, a))
        return FailInt(L, szName, 0);
    if constexpr (bSpheroid)
    {
        if (!Floor(L, i++, b))
            return FailInt(L, szName, 0);
    }
    else
        b = a;
    const Point* d = ToPoint(L, i);
    if (!d)
        return FailInt(L, szName, 0);
    std::vector<GameObject*> touched;
    if constexpr (bObject)
    {
        // A given object is handed to the enumerator directly, with no map query, so the required
        // and accepted flags play no part.
        EnumCollectCollisionNorm e(*c, a, b, *d, stCollision, &touched, 0);
        e.Object(o);
        if (touched.empty())
            return 0;
        return LuaPushPoint(L, e.GetNormal());
    }
    else
    {
        Point normal;
        CollectCollisionNormal(*c, a, b, *d, touched, normal, false, 0);
        return PushSphereResult(L, normal, touched);
    }
}

template <bool bPredicted>
int CollideBBoxImpl(lua_State* L, const char* szName)
{
    if (lua_gettop(L) != (bPredicted ? 7 : 6))
        return FailInt(L, szName, 0);
    GameObject* o = LiveObject(L, 1);
    if (!o)
        return FailInt(L, szName, 0);
    int32_t nState = 0;
    if (const char* err = LuaGetState(L, 2, nState))
        return FailInt(L, szName, 0, err);
    int i = 3;
    const Point* pPredicted = bPredicted ? ToPoint(L, i++) : nullptr;
    const Point* c = ToPoint(L, i++);
    int32_t a = 0, b = 0;
    // i stays at a, so b and d follow at i + 1 and i + 2; the predicted form shifts all of them by
    // one.
    if ((bPredicted && !pPredicted) || !c || !Floor(L, i, a) || !Floor(L, i + 1, b))
        return FailInt(L, szName, 0);
    const Point* d = ToPoint(L, i + 2);
    if (!d)
        return FailInt(L, szName, 0);
    lua_pushboolean(L, SpheroidTouchesObjectBox(o, nState, pPredicted, *c, a, b, d));
    return 1;
}

} // namespace

int l_CollideSphere(lua_State* L) { return CollideSphereImpl<false, false>(L, "Kesh::l_CollideSphere"); }
int l_CollideSpheroid(lua_State* L) { return CollideSphereImpl<false, true>(L, "Kesh::l_CollideSpheroid"); }
int l_CollideSphereAndObject(lua_State* L)
{
    return CollideSphereImpl<true, false>(L, "Kesh::l_CollideSphereAndObject");
}
int l_CollideSpheroidAndObject(lua_State* L)
{
    return CollideSphereImpl<true, true>(L, "Kesh::l_CollideSpheroidAndObject");
}
int l_CollideSpheroidAndObjectBBox(lua_State* L)
{
    return CollideBBoxImpl<false>(L, "Kesh::l_CollideSpheroidAndObjectBBox");
}
int l_CollideSpheroidAndObjectPredictedBBox(lua_State* L)
{
    return CollideBBoxImpl<true>(L, "Kesh::l_CollideSpheroidAndObjectPredictedBBox");
}

} // namespace Kesh
