// Hit tests against one object: the pick ray in the object's frame over its box and the finer
// shapes of its entity state, and a segment against its world surfaces.
#include <cmath>
#include <limits>

#include "Tamb/math/mathGeom3D.h"
#include "collision/colObjectFrame.h"
#include "collision/colSurfaces.h"
#include "entities/entEntity.h"
#include "objects/objGameObject.h"
#include "terrain/geIntersect.h"
#include "terrain/geTerrain.h"

namespace Kesh {

using Tamb::Box;
using Tamb::nInvalidZ;
using Tamb::Point;

namespace {

// Compared with squared distances, so Nearest drops hits about 1000000 units or more from the ray
// origin.
constexpr float fFarBest = 1e12f;

float Len2(const Vec3& a) { return a.x * a.x + a.y * a.y + a.z * a.z; }
Vec3 Mul(const Vec3& a, float s) { return Vec3{a.x * s, a.y * s, a.z * s}; }

// Ray against a triangle: determinant tolerance 0.001, hits at t >= 0.
bool RayTriangle(const Vec3& o, const Vec3& d, const Vec3& a, const Vec3& b, const Vec3& c, Vec3& hit)
{
    // Solves for the edge weights u and v and the ray parameter t. For corners (0, 0, 0), (10, 0,
    // 0), (0, 10, 0) and a ray from (2, 3, 5) along (0, 0, -1), det is 100, u 0.2, v 0.3 and t 5,
    // so the hit is (2, 3, 0).
    const Vec3 e1 = Vec3Sub(b, a), e2 = Vec3Sub(c, a);
    const Vec3 p = Vec3Cross(d, e2);
    const float det = Vec3Dot(e1, p);
    // A ray nearly parallel to the plane is dropped before the division. Testing the absolute
    // value lets the triangle be hit from either side.
    if (std::fabs(det) < Tamb::fRayEpsilon)
        return false;
    const float inv = 1.0f / det;
    const Vec3 s = Vec3Sub(o, a);
    const float u = Vec3Dot(s, p) * inv;
    if (u < 0.0f || u > 1.0f)
        return false;
    const Vec3 q = Vec3Cross(s, e1);
    const float v = Vec3Dot(d, q) * inv;
    if (v < 0.0f || u + v > 1.0f)
        return false;
    const float t = Vec3Dot(e2, q) * inv;
    if (t < 0.0f)
        return false;
    hit = Vec3Add(o, Mul(d, t));
    return true;
}

// Keeps the hit nearest to the local origin.
struct Nearest
{
    // Both members refer to the caller's vectors, so out must not be the same vector as origin; it
    // stays untouched until a hit is kept.
    const Vec3& origin;
    Vec3& out;
    float best = fFarBest;
    bool found = false;
    void Offer(const Vec3& h)
    {
        const float d = Len2(Vec3Sub(h, origin));
        if (d < best)
            best = d, out = h, found = true;
    }
};

// A 3 x 3 matrix of rows and its inverse (false when singular).
bool Invert3(const float m[3][3], float r[3][3])
{
    const float det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                      m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                      m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    // The negated comparison also rejects a determinant that is not a number; a tiny nonzero one
    // passes.
    if (!(std::fabs(det) > 0.0f))
        return false;
    const float k = 1.0f / det;
    r[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) * k;
    r[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * k;
    r[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * k;
    r[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) * k;
    r[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * k;
    r[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * k;
    r[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) * k;
    r[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * k;
    r[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * k;
    return true;
}

// Row vector times rows.
Vec3 RowMul(const Vec3& v, const float m[3][3])
{
    return Vec3{v.x * m[0][0] + v.y * m[1][0] + v.z * m[2][0], v.x * m[0][1] + v.y * m[1][1] + v.z * m[2][1],
                v.x * m[0][2] + v.y * m[1][2] + v.z * m[2][2]};
}

// The object's frame: world = local x M + T, M the rotation times the scale.
struct ObjectTransform
{
    float M[3][3];
    float Inv[3][3];
    Vec3 T;

    Vec3 ToWorld(const Vec3& l) const { return Vec3Add(RowMul(l, M), T); }
    Vec3 ToLocal(const Vec3& w) const { return RowMul(Vec3Sub(w, T), Inv); }
    // Neither shifted nor renormalised: at scale 200 a world direction of length 10 becomes 5
    // here, and a ray parameter marks the same point in both frames.
    Vec3 DirToLocal(const Vec3& d) const { return RowMul(d, Inv); }
};

bool MakeObjectTransform(GameObject* o, ObjectTransform& x)
{
    AttachData* a = o->GetAttachData();
    Point axis = a && a->m_pParent ? Point(a->m_nAxis[0], a->m_nAxis[1], a->m_nAxis[2]) : o->GetAxis();
    double ax = axis.x, ay = axis.y, az = axis.Is3D() ? axis.z : 0.0;
    const double len = std::sqrt(ax * ax + ay * ay + az * az);
    // The rotation formula needs a unit axis; a zero axis falls back to upright.
    if (len > 0.0)
        ax /= len, ay /= len, az /= len;
    else
        ax = 0.0, ay = 0.0, az = 1.0;
    // Sixty units make a degree: 5400 is 90 degrees.
    const double ang = double(o->GetWorldAngle() / 60) * 3.14159265358979323846 / 180.0;
    const double c = std::cos(ang), s = std::sin(ang), t = 1.0 - c;
    // Rows of the rotation for row vectors (the transpose of the column form).
    const double R[3][3] = {{t * ax * ax + c, t * ax * ay + s * az, t * ax * az - s * ay},
                            {t * ax * ay - s * az, t * ay * ay + c, t * ay * az + s * ax},
                            {t * ax * az + s * ay, t * ay * az - s * ax, t * az * az + c}};
    // The scale is in percent; at 0 the matrix is singular and Invert3 makes this function return
    // false.
    const double k = double(o->m_nScale) * 0.01;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            x.M[i][j] = float(R[i][j] * k);
    Point p = o->GetVisualPos();
    if (!p.Is3D())
    {
        // The transform needs a real height, so an object without one is put on the ground, or at
        // 0 where the ground has none.
        const int32_t g = o->GetGroundZ(p);
        p.z = g == nInvalidZ ? 0 : g;
    }
    x.T = ToVec3(p);
    return Invert3(x.M, x.Inv);
}

// Joins the box of the surface points with the state's own box, so the first ray test does not cut
// off what only one of them covers. An empty box gives way to the other, and a missing height
// range is taken from the other box.
Box LocalPickBox(const Entity* e, int32_t nState, bool bMirrored)
{
    Box sb, bb;
    e->CollectSurfacePoints(nState, sb, 0xFFFFFFFFu);
    e->GetStateBBox(nState, bb.min, bb.max);
    Box b;
    if (sb.IsEmpty())
        b = bb;
    else if (bb.IsEmpty())
        b = sb;
    else
    {
        b.min = Point(std::min(sb.min.x, bb.min.x), std::min(sb.min.y, bb.min.y));
        b.max = Point(std::max(sb.max.x, bb.max.x), std::max(sb.max.y, bb.max.y));
        if (sb.Is3D() && bb.Is3D())
            b.min.z = std::min(sb.min.z, bb.min.z), b.max.z = std::max(sb.max.z, bb.max.z);
        else if (!sb.Is3D())
            b.min.z = bb.min.z, b.max.z = bb.max.z;
        else
            b.min.z = sb.min.z, b.max.z = sb.max.z;
    }
    if (bMirrored)
    {
        // Mirroring negates y, so the ends change places: 10 to 50 becomes -50 to -10. y0 keeps
        // the minimum that the next line overwrites.
        const int32_t y0 = b.min.y;
        b.min.y = Tamb::WrapSub(0, b.max.y);
        b.max.y = Tamb::WrapSub(0, y0);
    }
    return b;
}

} // namespace

// GetStateSurfacePlanes supplies spheres here, whatever its name says. hit is written only when
// the result is true.
bool Entity::IntersectRaySurfaceSpheres(int32_t nState, const Vec3& origin, const Vec3& dir, Vec3& hit) const
{
    int32_t n = 0;
    const CollisionSphere* p = GetStateSurfacePlanes(nState, n);
    Nearest best{origin, hit};
    for (int32_t i = 0; i < n; ++i)
    {
        const Tamb::SphereF s{Vec3{float(p[i].x), float(p[i].y), float(p[i].z)}, float(p[i].radius)};
        Vec3 h{};
        if (Tamb::IntersectRaySphere(s, origin, dir, h) != -1)
            best.Offer(h);
    }
    return best.found;
}

// Each shape is a centre and three edge vectors. The inverse edge matrix turns it into a unit cube
// around the origin, so one box test serves slanted shapes too; a shape with a zero edge has no
// inverse and is skipped.
bool Entity::IntersectRaySurfaceShapes(int32_t nState, const Vec3& origin, const Vec3& dir, Vec3& hit) const
{
    int32_t n = 0;
    const CollisionBox* p = GetStateSurfaceShapes(nState, n);
    Nearest best{origin, hit};
    const Tamb::BoxF cube{Vec3{-0.5f, -0.5f, -0.5f}, Vec3{0.5f, 0.5f, 0.5f}};
    for (int32_t i = 0; i < n; ++i)
    {
        const float m[3][3] = {{float(p[i].xEdge.x), float(p[i].xEdge.y), float(p[i].xEdge.z)},
                               {float(p[i].yEdge.x), float(p[i].yEdge.y), float(p[i].yEdge.z)},
                               {float(p[i].zEdge.x), float(p[i].zEdge.y), float(p[i].zEdge.z)}};
        float inv[3][3];
        if (!Invert3(m, inv))
            continue;
        const Vec3 t = ToVec3(p[i].centre);
        Vec3 h{};
        // Converted back before comparing, because cube distances differ in scale from shape to
        // shape: with an x edge of (40, 0, 0), centre x 100 and the other edges along y and z,
        // cube x 0.5 is 120.
        if (Tamb::IntersectRayBox(cube, RowMul(Vec3Sub(origin, t), inv), RowMul(dir, inv), h) == 0)
            best.Offer(Vec3Add(RowMul(h, m), t));
    }
    return best.found;
}

bool Entity::IntersectRaySurfaces(int32_t nState, const Vec3& origin, const Vec3& dir, Vec3& hit, int32_t nKind,
                                  bool bMirrored) const
{
    // A state without collision surfaces is tested by its blockpass surfaces instead, which also
    // applies when GameObject::IntersectRay asks for stCollision.
    if (nKind == stCollision && GetSurfaceCount(nState, stCollision) == 0)
        nKind = stBlockpass;
    const uint64_t n = GetSurfaceCount(nState, nKind);
    const Surface* p = GetSurfaces(nState, nKind);
    Nearest best{origin, hit};
    for (uint64_t i = 0; p && i < n; ++i)
    {
        Vec3 a = ToVec3(p[i].m_aCorners[0]), b = ToVec3(p[i].m_aCorners[1]), c = ToVec3(p[i].m_aCorners[2]);
        if (bMirrored)
        {
            // Negating y reverses the winding and swapping b and c restores it. RayTriangle
            // accepts both sides, so the hit does not depend on the swap.
            a.y = -a.y, b.y = -b.y, c.y = -c.y;
            std::swap(b, c);
        }
        Vec3 h{};
        if (RayTriangle(origin, dir, a, b, c, h))
            best.Offer(h);
    }
    return best.found;
}

// Goes from cheap to fine: the box, walk surfaces when asked for, then the finer shapes. The ray
// is tested in the local frame but distances are compared in the world, since the scale changes
// lengths. The early returns leave hit alone; once the box test is passed it is written even when
// the result is false, and then holds the point on the box.
bool GameObject::IntersectRay(const Point& origin, const Point& direction, Point& hit, bool bIncludeWalk,
                              const float* pMaxDistSq)
{
    const Entity* e = m_pEntity;
    if (!e || (m_uGameFlags & (gofDissolve | gofMarkOnly)))
        return false;
    const bool bMirrored = IsMirrored();
    const Box box = LocalPickBox(e, m_nState, bMirrored);
    ObjectTransform x;
    if (!MakeObjectTransform(this, x))
        return false;
    const Vec3 wo = ToVec3(origin), wd = ToVec3(direction);
    // A squared world distance: the caller's limit, else the terrain hit, so that ground in front
    // hides the object, else a value too large to matter.
    float C = 1e21f;
    if (pMaxDistSq)
        C = *pMaxDistSq;
    else if (const Terrain* t = GetCurrentTerrain())
    {
        Vec3 th{};
        if (t->Intersect(wo, wd, th, tiRay))
            C = Len2(Vec3Sub(th, wo));
    }
    const Vec3 lo = x.ToLocal(wo), ld = x.DirToLocal(wd);
    const Tamb::BoxF lbox{ToVec3(box.min), ToVec3(box.max)};
    Vec3 lh{};
    if (Tamb::IntersectRayBox(lbox, lo, ld, lh) != 0)
        return false;
    Vec3 cur = x.ToWorld(lh);
    if (Len2(Vec3Sub(cur, wo)) > C)
        return false;
    // Moves the reported point to a finer hit; with bLimit only when that is nearer than C, and
    // otherwise the earlier point stays.
    auto Accept = [&](const Vec3& local, bool bLimit) {
        const Vec3 w = x.ToWorld(local);
        if (!bLimit || Len2(Vec3Sub(w, wo)) < C)
            cur = w;
    };
    bool bResult = false;
    if (bIncludeWalk && e->GetSurfaceCount(m_nState, stWalk) != 0 &&
        e->IntersectRaySurfaces(m_nState, lo, ld, lh, stWalk, bMirrored))
    {
        bResult = true;
        Accept(lh, true);
    }
    if (e->SurfaceForm(m_nState))
    {
        // The calls only fetch counts. With none of the four kinds present the box hit itself
        // counts. Otherwise the first kind with a hit decides, in the order spheres, shapes,
        // collision, selection, and its point may replace the walk hit.
        int32_t nSpheres = 0, nShapes = 0;
        e->GetStateSurfacePlanes(m_nState, nSpheres);
        e->GetStateSurfaceShapes(m_nState, nShapes);
        if (nSpheres == 0 && nShapes == 0 && e->GetSurfaceCount(m_nState, stCollision) == 0 &&
            e->GetSurfaceCount(m_nState, stSelection) == 0)
            bResult = true;
        else if (e->IntersectRaySurfaceSpheres(m_nState, lo, ld, lh))
            bResult = true, Accept(lh, false);
        else if (e->IntersectRaySurfaceShapes(m_nState, lo, ld, lh) ||
                 e->IntersectRaySurfaces(m_nState, lo, ld, lh, stCollision, bMirrored) ||
                 e->IntersectRaySurfaces(m_nState, lo, ld, lh, stSelection, bMirrored))
            bResult = true, Accept(lh, true);
    }
    hit = Point(int32_t(cur.x), int32_t(cur.y), int32_t(cur.z));
    return bResult;
}

namespace {

// Counts the triangles of one surface kind that the segment crosses. Unless any hit will do, it
// also keeps the one nearest to m_S with its corners.
class SegmentSurfaceVisitor final : public IWorldSurfaceVisitor
{
public:
    SegmentSurfaceVisitor(const Point& s, const Point& e, bool bAnyHit) : m_S(s), m_E(e), m_bAnyHit(bAnyHit) {}
    bool Visit(const WorldSurface& s) override
    {
        Vec3 h{};
        if (!IntersectSegmentWithTriangle(ToVec3(m_S), ToVec3(m_E), ToVec3(s.m_aCorners[0]), ToVec3(s.m_aCorners[1]),
                                          ToVec3(s.m_aCorners[2]), h))
            return true;
        ++m_nCount;
        if (m_bAnyHit)
            return false;
        const Point H(int32_t(h.x), int32_t(h.y), int32_t(h.z));
        // Measured after truncation to whole units, so close hits can tie; the first one stays.
        const uint64_t d = Tamb::DistSquared(H, m_S);
        if (!m_bFound || d < m_uBest)
        {
            m_bFound = true, m_uBest = d, m_Hit = H;
            m_Tri[0] = s.m_aCorners[0], m_Tri[1] = s.m_aCorners[1], m_Tri[2] = s.m_aCorners[2];
        }
        return true;
    }

    Point m_S, m_E;
    bool m_bAnyHit;
    int32_t m_nCount = 0;
    bool m_bFound = false;
    uint64_t m_uBest = std::numeric_limits<uint64_t>::max();
    Point m_Hit;
    Point m_Tri[3];
};

} // namespace

// Returns 0 and leaves pHit and pTriangle untouched when nothing is hit; pTriangle needs room for
// three points. With both null the result only tells whether something was hit, not how many
// triangles.
int32_t GameObject::IntersectSegmentSurfaces(const Point& start, const Point& end, int32_t nMask, Point* pHit,
                                             Point* pTriangle)
{
    if (!m_pEntity || !m_pEntity->HasAnySurfaceType(uint32_t(nMask)))
        return 0;
    const int64_t r = GetRadius();
    // Compares squares: when the segment stays farther from the visual position than the object's
    // radius, no triangle is visited.
    if (uint64_t(SegmentPointDist2(GetVisualPos(), start, end)) > uint64_t(r * r))
        return 0;
    const bool bAnyHit = !pHit && !pTriangle;
    int32_t nCount = 0;
    Point best(0, 0, nInvalidZ);
    Point tri[3];
    for (int32_t k = 0; k < nStateSurfaceTypes; ++k)
    {
        // Bit k selects surface kind k: mask 5 visits kinds 0 and 2.
        if (!(uint32_t(nMask) & (1u << k)))
            continue;
        SegmentSurfaceVisitor v(start, end, bAnyHit);
        ForEachWorldSurface(k, v);
        nCount += v.m_nCount;
        if (v.m_bFound)
            best = v.m_Hit, tri[0] = v.m_Tri[0], tri[1] = v.m_Tri[1], tri[2] = v.m_Tri[2];
    }
    if (nCount == 0)
        return 0;
    if (pTriangle)
        pTriangle[0] = tri[0], pTriangle[1] = tri[1], pTriangle[2] = tri[2];
    if (pHit)
        *pHit = best;
    return nCount;
}

} // namespace Kesh
