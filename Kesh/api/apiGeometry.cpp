// Planar geometry rows of the engine table: exact integer geometry on points, segments, lines,
// rays, circles, polygons, splines and boxes, mostly in the ground plane.
#include "Kesh/api/apiGeometry.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Kesh/api/apiRule.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaTables.h"
#include "Tamb/math/mathBoxTests.h"
#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathGeom2D.h"
#include "Tamb/math/mathGeom3D.h"
#include "Tamb/math/mathPolygon.h"
#include "Tamb/math/mathSpline.h"
#include "Tamb/math/mathSplineDist.h"
#include "lua/lua.h"

namespace Kesh {

using Tamb::Point;

namespace {

// Answered by the point distance functions when one of the points is invalid. As the largest
// 32-bit value it loses any search for the nearest.
constexpr int32_t kNoDistance = 2147483647;

// Reused by the polygon functions: the first polygon, the second polygon or the spline.
std::vector<Point> s_Poly1, s_Poly2;

bool Has3D(const Point& a, const Point& b)
{
    return a.Is3D() && b.Is3D();
}

// The minimum sides belong to the box and the maximum sides do not: with x from 0 to 100, x = 0 is
// inside and x = 100 outside.
bool InsideBox2D(const Tamb::Box& box, const Point& p)
{
    return box.min.x <= p.x && p.x < box.max.x && box.min.y <= p.y && p.y < box.max.y;
}

// Lowers t, a fraction in 1/1024 of the way from p to q, to where the step leaves lo..hi on one
// axis. With p = 0, q = 200 and hi = 50 it gives 50 * 1024 / 200 = 256. For p within lo..hi the
// result stays within 0..1024.
int64_t ClipFraction(int64_t t, int32_t p, int32_t q, int32_t lo, int32_t hi)
{
    // No movement on this axis means no limit from it, and the division below would have a zero
    // divisor.
    if (q == p)
        return t;
    if (q > hi)
        t = std::min(t, (int64_t(hi) - p) * 1024 / (int64_t(q) - p));
    else if (q < lo)
        t = std::min(t, (int64_t(lo) - p) * 1024 / (int64_t(q) - p));
    return t;
}

// The step is multiplied in 64 bits before dividing, and the division drops the fraction, so the
// result never passes the exact point as seen from p. From 0 to 200 at 256 it gives 50; at 1024 it
// gives q exactly.
int32_t Lerp1024(int32_t p, int32_t q, int64_t t)
{
    return int32_t(int64_t(p) + (int64_t(q) - p) * t / 1024);
}

Point Point2D(int32_t x, int32_t y)
{
    return Point(x, y, Tamb::nInvalidZ);
}

} // namespace

int l_BoundSegmentInBox(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_BoundSegmentInBox");
    Point a, b;
    Tamb::Box box;
    if (!c.Exactly(3) || !c.Point(1, a) || !c.Point(2, b) || !c.Box(3, box))
        return c.FailFalse();
    const bool bA = InsideBox2D(box, a), bB = InsideBox2D(box, b);
    // Both ends inside or both outside: the segment comes back as it was, even if its middle
    // crosses the box.
    if (bA == bB)
    {
        LuaPushPoint(L, a);
        LuaPushPoint(L, b);
        return 2;
    }
    // From here P is the end inside and Q the one outside, so the fraction runs outwards from P.
    const Point P = bA ? a : b, Q = bA ? b : a;
    // Starts at the whole segment; each axis can only lower it, so the side reached first decides.
    int64_t t = 1024;
    t = ClipFraction(t, P.x, Q.x, box.min.x, box.max.x);
    t = ClipFraction(t, P.y, Q.y, box.min.y, box.max.y);
    // Heights clip only where the ends and the box all have them.
    if (Has3D(P, Q) && box.min.Is3D() && box.max.Is3D())
        t = ClipFraction(t, P.z, Q.z, box.min.z, box.max.z);
    const Point clipped(Lerp1024(P.x, Q.x, t), Lerp1024(P.y, Q.y, t),
                        Has3D(P, Q) ? Lerp1024(P.z, Q.z, t) : Tamb::nInvalidZ);
    // The clipped end comes first and the inner end second, whichever way round the script passed
    // them.
    LuaPushPoint(L, clipped);
    LuaPushPoint(L, P);
    return 2;
}

int l_IsBehind2D(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_IsBehind2D");
    Point o, d, p;
    if (!c.Exactly(3) || !c.Point(1, o) || !c.Point(2, d) || !c.Point(3, p))
        return c.FailFalse();
    using Tamb::WrapMul;
    using Tamb::WrapSub;
    // Tests whether the dot product of p - o and d is negative, with its y term moved to the other
    // side. For o (0, 0), d (1, 0) and p (-5, 3) it compares -5 < 0, so p is behind; a point
    // square to d is not. The arithmetic wraps at 32 bits.
    const int32_t lhs = WrapMul(WrapSub(p.x, o.x), d.x);
    const int32_t rhs = WrapSub(0, WrapMul(WrapSub(p.y, o.y), d.y));
    lua_pushboolean(L, lhs < rhs);
    return 1;
}

int l_GetPolyOrientation2D(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_GetPolyOrientation2D");
    std::vector<Point> pts;
    if (!c.Exactly(1) || !c.Table(1))
        return c.FailZero();
    LuaGetPointVector(L, 1, pts);
    if (!c.Check(pts.size() > 2, "pts.size() > 2"))
        return c.FailZero();
    // Adds the cross products of the two edges at each corner, so it measures turning and not
    // area. The square (0, 0), (10, 0), (10, 10), (0, 10) adds 100 four times and answers 1;
    // reversed it answers -1. The sum is unsigned so that overflow wraps with a defined result.
    uint64_t uSum = 0;
    const size_t n = pts.size();
    for (size_t i = 0; i < n; ++i)
    {
        // Adding n before the modulo keeps the unsigned index from going below zero at i = 0,
        // where the previous corner is the last one.
        const Point& p0 = pts[(i + n - 1) % n];
        const Point& p1 = pts[i];
        const Point& p2 = pts[(i + 1) % n];
        const int64_t ex = int64_t(p1.x) - p0.x, ey = int64_t(p1.y) - p0.y;
        const int64_t fx = int64_t(p2.x) - p1.x, fy = int64_t(p2.y) - p1.y;
        uSum += uint64_t(ex) * uint64_t(fy) - uint64_t(ey) * uint64_t(fx);
    }
    const int64_t nSum = int64_t(uSum);
    lua_pushinteger(L, nSum > 0 ? 1 : nSum < 0 ? -1 : 0);
    return 1;
}

int l_IntersectPolyWithSpline2D(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_IntersectPolyWithSpline2D");
    int32_t nWidth = 0, nExtra = 0;
    // The buffers are static and still hold the points of the last call that used them, so they
    // are emptied before anything can return.
    s_Poly1.clear();
    s_Poly2.clear();
    if (!c.AtLeast(3) || !c.Table(1) || !c.Table(2) || !c.Int(3, nWidth) || (c.Has(4) && !c.Int(4, nExtra)))
        return c.FailFalse();
    LuaGetPointVector(L, 1, s_Poly1);
    LuaGetPointVector(L, 2, s_Poly2);
    if (!c.Check(s_Poly2.size() >= 4, "pts2.size() >= 4") || !c.Check(nWidth > 0, "width > 0"))
        return c.FailFalse();
    BS3Spline spline;
    // The first four points are the spline's control points; further ones are ignored.
    for (int i = 0; i < 4; ++i)
        spline.p[i] = s_Poly2[size_t(i)];
    lua_pushboolean(L, Tamb::IntersectPolyWithSpline2D(s_Poly1.data(), int32_t(s_Poly1.size()), spline, nWidth,
                                                       nExtra));
    return 1;
}

int l_IntersectPolyWithPoly2D(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_IntersectPolyWithPoly2D");
    s_Poly1.clear();
    s_Poly2.clear();
    if (!c.Exactly(2) || !c.Table(1) || !c.Table(2))
        return c.FailFalse();
    LuaGetPointVector(L, 1, s_Poly1);
    LuaGetPointVector(L, 2, s_Poly2);
    // Both polygons must have at least one point before their data goes to the test.
    if (!c.Check(!s_Poly1.empty(), "pts1.size() > 0") || !c.Check(!s_Poly2.empty(), "pts2.size() > 0"))
        return c.FailFalse();
    lua_pushboolean(L, PolyIntersectsPoly2D(s_Poly1.data(), int32_t(s_Poly1.size()), s_Poly2.data(),
                                            int32_t(s_Poly2.size())));
    return 1;
}

int l_IntersectPolyWithCircle2D(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_IntersectPolyWithCircle2D");
    Point centre;
    int32_t r = 0;
    s_Poly1.clear();
    if (!c.Exactly(3) || !c.Table(1) || !c.Point(2, centre) || !c.Int(3, r))
        return c.FailFalse();
    LuaGetPointVector(L, 1, s_Poly1);
    // Checked after the table is read because the point count is known only then; a radius of 0 is
    // allowed.
    if (!c.Check(!s_Poly1.empty(), "pts1.size() > 0") || !c.Check(r >= 0, "radius >= 0") ||
        !c.Check(centre.IsValid(), "center.IsValid()"))
        return c.FailFalse();
    lua_pushboolean(L, Tamb::IntersectPolyWithCircle2D(s_Poly1.data(), int32_t(s_Poly1.size()), centre, r));
    lua_newtable(L);
    return 2;
}

namespace {

// Shared by the segment and the line function; bSegment limits the hits to the part between a and
// b. It returns false for a miss, one point for a touch and two for a crossing.
template <bool bSegment>
int CircleCrossings(lua_State* L, const char* szName)
{
    LuaApiCall c(L, szName);
    Point a, b, centre;
    int32_t r = 0;
    if (!c.Exactly(4) || !c.Point(1, a) || !c.Point(2, b) || !c.Point(3, centre) || !c.Int(4, r) ||
        !c.Check(r >= 0, "radius >= 0") || !c.Check(centre.IsValid(), "center.IsValid()"))
        return c.FailFalse();
    // The kernels count a tangent as a miss; here it is the one point the line touches.
    Point k1, k2;
    // The tangent is tried first, on the segment or the line as asked. If that fails, the whole
    // line is tried: if the line touches the circle, the touching point lies off the segment and
    // the answer is a miss. Only a line that is no tangent goes on to the crossing functions.
    bool bHit = Tamb::CircleTangentPoint2D(a, b, centre, r, bSegment, k1);
    if (bHit)
        k2 = k1;
    else if (!Tamb::CircleTangentPoint2D(a, b, centre, r, false, k1))
        bHit = bSegment ? Tamb::IntersectSegmentWithCircle2D(a, b, centre, r, k1, k2)
                        : LineCircleIntersection2D(a, b, centre, r, k1, k2);
    if (!bHit)
        return lua_pushboolean(L, 0), 1;
    // Heights are removed before the comparison below, so two hits at the same place in the plane
    // count as one.
    k1.z = k2.z = Tamb::nInvalidZ;
    LuaPushPoint(L, k1);
    if (k1 == k2)
        return 1;
    LuaPushPoint(L, k2);
    return 2;
}

} // namespace

int l_IntersectSegmentWithCircle2D(lua_State* L)
{
    return CircleCrossings<true>(L, "Kesh::l_IntersectSegmentWithCircle2D");
}

int l_IntersectLineWithCircle2D(lua_State* L)
{
    return CircleCrossings<false>(L, "Kesh::l_IntersectLineWithCircle2D");
}

int l_IntersectRayWithSegment2D(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_IntersectRayWithSegment2D");
    Point o, d, s1, s2;
    if (!c.Exactly(4) || !c.Point(1, o) || !c.Point(2, d) || !c.Point(3, s1) || !c.Point(4, s2))
        return c.FailFalse();
    // d is a direction and not a point, so the line's second point is o + d.
    const Point o2 = Point2D(Tamb::WrapAdd(o.x, d.x), Tamb::WrapAdd(o.y, d.y));
    Point I = Point2D(0, 0);
    if (!IntersectLines2D(o, o2, s1, s2, I))
        return lua_pushboolean(L, 0), 1;
    I.z = Tamb::nInvalidZ;
    const int64_t nDen = int64_t(d.x) * d.x + int64_t(d.y) * d.y;
    const int64_t nNum = (int64_t(I.x) - o.x) * d.x + (int64_t(I.y) - o.y) * d.y;
    const int64_t t = nDen ? nNum / nDen : 0;
    const bool bInRange = std::min(s1.x, s2.x) <= I.x && I.x <= std::max(s1.x, s2.x) &&
                          std::min(s1.y, s2.y) <= I.y && I.y <= std::max(s1.y, s2.y);
    if (t >= 0 && bInRange)
        return LuaPushPoint(L, I);
    // The lines cross but not within the ray and segment: the script gets false and then the
    // crossing point. Lines without a crossing gave a lone false above.
    lua_pushboolean(L, 0);
    LuaPushPoint(L, I);
    return 2;
}

int l_DistSegmentToSegment2D(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_DistSegmentToSegment2D");
    Point a1, a2, b1, b2;
    if (!c.Exactly(4) || !c.Point(1, a1) || !c.Point(2, a2) || !c.Point(3, b1) || !c.Point(4, b2))
        return c.FailFalse();
    lua_pushinteger(L, Tamb::DistSegmentToSegment2D(a1, a2, b1, b2));
    return 1;
}

int l_IntersectSegmentWithSegment2D(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_IntersectSegmentWithSegment2D");
    Point p[4];
    // Two forms are taken: eight plain numbers, or four points. The form also decides how the
    // crossing is returned.
    const bool bNumbers = lua_type(L, 1) == LUA_TNUMBER && c.Count() == 8;
    if (bNumbers)
    {
        for (int i = 0; i < 4; ++i)
        {
            int32_t x = 0, y = 0;
            // Pair i sits at arguments 2i + 1 and 2i + 2, so i = 2 reads 5 and 6. The results are
            // not tested one by one; c.Failed() after the loop catches any bad number.
            c.Int(2 * i + 1, x);
            c.Int(2 * i + 2, y);
            p[i] = Point2D(x, y);
        }
        if (c.Failed())
            return c.FailFalse();
    }
    else if (!c.Exactly(4) || !c.Point(1, p[0]) || !c.Point(2, p[1]) || !c.Point(3, p[2]) || !c.Point(4, p[3]))
        return c.FailFalse();
    Point I = Point2D(0, 0);
    const bool bHit = Tamb::IntersectSegmentWithSegment2D(p[0], p[1], p[2], p[3], I);
    I.z = Tamb::nInvalidZ;
    // Counts the values pushed. A miss puts false in front of the coordinates, so the numeric form
    // returns x, y on a hit and false, x, y on a miss.
    int n = 0;
    if (!bHit)
        lua_pushboolean(L, 0), ++n;
    if (bNumbers)
    {
        lua_pushinteger(L, I.x);
        lua_pushinteger(L, I.y);
        return n + 2;
    }
    LuaPushPoint(L, I);
    return n + 1;
}

int l_IntersectLineWithLine2D(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_IntersectLineWithLine2D");
    Point a1, a2, b1, b2;
    if (!c.Exactly(4) || !c.Point(1, a1) || !c.Point(2, a2) || !c.Point(3, b1) || !c.Point(4, b2))
        return c.FailFalse();
    Point I = Point2D(0, 0);
    if (!IntersectLines2D(a1, a2, b1, b2, I))
        return lua_pushboolean(L, 0), 1;
    I.z = Tamb::nInvalidZ;
    return LuaPushPoint(L, I);
}

namespace {

// t of p's projection on the line a b, in single precision over the heights where all three
// have them; false for a = b.
bool ProjectFraction(const Point& a, const Point& b, const Point& p, float& t)
{
    const bool b3D = a.Is3D() && b.Is3D() && p.Is3D();
    const float dx = float(b.x) - float(a.x), dy = float(b.y) - float(a.y);
    const float dz = b3D ? float(b.z) - float(a.z) : 0.0f;
    const float px = float(p.x) - float(a.x), py = float(p.y) - float(a.y);
    const float pz = b3D ? float(p.z) - float(a.z) : 0.0f;
    const float l2 = dx * dx + dy * dy + dz * dz;
    // Divides before l2 is tested, so for a = b the value of t is meaningless and callers must go
    // by the return value.
    t = (px * dx + py * dy + pz * dz) / l2;
    return l2 != 0.0f;
}

// t is not clamped here: below 0 or above 1 the point lies beyond a or b. The result has a height
// only when both ends have one.
Point AlongLine(const Point& a, const Point& b, float t)
{
    auto f = [t](int32_t u, int32_t v) { return Tamb::TruncToInt32(double(u) + (double(v) - double(u)) * double(t)); };
    return Point(f(a.x, b.x), f(a.y, b.y), Has3D(a, b) ? f(a.z, b.z) : Tamb::nInvalidZ);
}

} // namespace

int l_ClosestPtPointSegment(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_ClosestPtPointSegment");
    Point a, b, p;
    if (!c.Exactly(3) || !c.Point(1, a) || !c.Point(2, b) || !c.Point(3, p))
        return c.FailZero();
    float t = 0;
    // A segment of no length: its one point, at fraction 0.
    const bool bLine = ProjectFraction(a, b, p, t);
    // Written as a negated comparison so that a t that is not a number also ends at a.
    if (!bLine || !(t >= 0.0f))
    {
        LuaPushPoint(L, a);
        lua_pushinteger(L, bLine ? Tamb::TruncToInt32(t * 4096.0f) : 0);
        return 2;
    }
    // The point is clamped to the segment but the fraction is not. For a (0, 0), b (100, 0) and p
    // (150, 20), t is 1.5: the script gets b and 1.5 * 4096 = 6144, which tells it that p lies
    // past the end.
    LuaPushPoint(L, t > 1.0f ? b : AlongLine(a, b, t));
    lua_pushinteger(L, Tamb::TruncToInt32(t * 4096.0f));
    return 2;
}

int l_ClosestPtPointRay(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_ClosestPtPointRay");
    Point a, b, p;
    if (!c.Exactly(3) || !c.Point(1, a) || !c.Point(2, b) || !c.Point(3, p))
        return c.FailZero();
    float t = 0;
    if (!ProjectFraction(a, b, p, t))
        return LuaPushPoint(L, a);
    // b is a second point on the line, not a direction. t is used unclamped, so the answer can lie
    // past b and also behind a.
    return LuaPushPoint(L, AlongLine(a, b, t));
}

namespace {

bool AnyInvalid(const Point& a, const Point& b, const Point& p)
{
    return !a.IsValid() || !b.IsValid() || !p.IsValid();
}

} // namespace

int l_DistSegmentToPt2D2(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_DistSegmentToPt2D2");
    Point a, b, p;
    if (!c.Exactly(3) || !c.Point(1, a) || !c.Point(2, b) || !c.Point(3, p))
        return c.FailZero();
    if (AnyInvalid(a, b, p))
        return lua_pushinteger(L, kNoDistance), 1;
    // The squared distance keeps its low 32 bits, read as signed, so it is exact for distances up
    // to 46340, whose square is 2147395600.
    lua_pushinteger(L, int32_t(uint32_t(uint64_t(SegmentPointDist2D2(a, b, p)))));
    return 1;
}

int l_DistSegmentToPt2D(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_DistSegmentToPt2D");
    Point a, b, p;
    if (!c.Exactly(3) || !c.Point(1, a) || !c.Point(2, b) || !c.Point(3, p))
        return c.FailZero();
    if (AnyInvalid(a, b, p))
        return lua_pushinteger(L, kNoDistance), 1;
    lua_pushinteger(L, Tamb::DistSegmentToPoint2D(a, b, p));
    return 1;
}

int l_DistSegmentToPt(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_DistSegmentToPt");
    Point a, e, p;
    bool bRelative = false;
    int nFlag = 0;
    // Two forms are taken: the second end as a point, or as three numbers x, y, z at 2 to 4 with p
    // at 5. LuaGetPoint returns null on success. Anything that does not fit the number form is
    // read as three points.
    if (c.Count() >= 5 && LuaGetPoint(L, 1, a) == nullptr && lua_type(L, 2) == LUA_TNUMBER &&
        lua_type(L, 3) == LUA_TNUMBER && lua_type(L, 4) == LUA_TNUMBER && LuaGetPoint(L, 5, p) == nullptr)
    {
        int32_t x = 0, y = 0, z = 0;
        c.Int(2, x), c.Int(3, y), c.Int(4, z);
        e = Point(x, y, z);
        // The optional relative flag follows p, so its index depends on the form: 6 here, 4 with
        // three points.
        nFlag = 6;
    }
    else
    {
        if (!c.AtLeast(3) || !c.Point(1, a) || !c.Point(2, e) || !c.Point(3, p))
            return c.FailZero();
        nFlag = 4;
    }
    if (c.Has(nFlag) && !c.Bool(nFlag, bRelative))
        return c.FailZero();
    // With the flag set, e was an offset from a and becomes an end point here, before the distance
    // is taken. Its height is added only where both have one.
    if (bRelative)
        e = Point(Tamb::WrapAdd(a.x, e.x), Tamb::WrapAdd(a.y, e.y), Has3D(a, e) ? Tamb::WrapAdd(a.z, e.z) : e.z);
    if (AnyInvalid(a, e, p))
        return lua_pushinteger(L, kNoDistance), 1;
    lua_pushinteger(L, lua_Integer(Tamb::IntSqrt64(uint64_t(SegmentPointDist2(p, a, e)))));
    return 1;
}

int l_IntersectRayWithBox(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_IntersectRayWithBox");
    Point a;
    Point* pB = nullptr;
    Tamb::Box box;
    if (!c.Exactly(3) || !c.Point(1, a) || !c.Check(LuaGetPointAddress(L, 2, pB) == nullptr && pB, "") ||
        !c.Box(3, box))
        return c.Fail();
    // A reference to the point at the address the script's argument gave, so each hit below writes
    // through to it.
    Point& b = *pB;
    // The crossing of the line a b with one side, measured from a; none when the divisor is 0
    // (a step before may have put b level with a).
    auto cross = [](int32_t aU, int32_t aV, int32_t bU, int32_t bV, int32_t side, int32_t& v) {
        // The difference and the product are taken in 64 bits. For a (0, 0), b (10, 5) and a side
        // at x = 20, v = 0 + 20 * 5 / 10 = 10.
        const int64_t nDiv = int64_t(bU) - aU;
        if (nDiv == 0)
            return false;
        v = int32_t(int64_t(aV) + (int64_t(side) - aU) * (int64_t(bV) - aV) / nDiv);
        return true;
    };
    int32_t v = 0;
    if (a.x != b.x)
    {
        // The sides are tried in a fixed order and each hit moves b onto its side, so later tests
        // use the moved b and the last hit stands. With a (0, 0), b (10, 0) and a box from (20,
        // -5) to (30, 5), b goes to (20, 0) and then to (30, 0). A crossing exactly at a corner
        // does not count.
        if (cross(a.x, a.y, b.x, b.y, box.min.x, v) && box.min.y < v && v < box.max.y)
            b.x = box.min.x, b.y = v;
        if (cross(a.x, a.y, b.x, b.y, box.max.x, v) && box.min.y < v && v < box.max.y)
            b.x = box.max.x, b.y = v;
    }
    if (a.y != b.y)
    {
        // The same test with the axes swapped: y is measured along the line and v is the x of the
        // crossing.
        if (cross(a.y, a.x, b.y, b.x, box.min.y, v) && box.min.x < v && v < box.max.x)
            b.x = v, b.y = box.min.y;
        if (cross(a.y, a.x, b.y, b.x, box.max.y, v) && box.min.x < v && v < box.max.x)
            b.x = v, b.y = box.max.y;
    }
    // Without a hit this is b as it was passed; its height is never changed.
    return LuaPushPoint(L, b);
}

} // namespace Kesh
