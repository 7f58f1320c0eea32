/*
 * Tests, measures and reshapes planar point lists, with sidedness decided by one shared cross
 * product, Side. Larger operations chain the smaller ones: offsetting grows the bounding box and
 * clips it by one shifted edge after another, and the oriented rectangle is searched over the
 * convex hull. The circle test leaves its hits in a static list that the next circle test
 * overwrites, so they must be read or copied before that.
 */
#include "math/mathPolygon.h"

#include <algorithm>

#include "math/mathGeom2D.h"

namespace {

using i128 = __int128;

// Twice the signed area of triangle a, b, p: a (0, 0), b (10, 0), p (3, 4) gives 10*4 - 0*3 = 40.
// A coordinate difference can need 33 bits, so a product may not fit in 64; hence the widening
// before the multiplication.
i128 Side(const Tamb::Point& a, const Tamb::Point& b, const Tamb::Point& p)
{
    return i128(int64_t(b.x) - a.x) * (int64_t(p.y) - a.y) - i128(int64_t(b.y) - a.y) * (int64_t(p.x) - a.x);
}

int Sign(i128 v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

bool SameXY(const Tamb::Point& a, const Tamb::Point& b) { return a.x == b.x && a.y == b.y; }

// The shared list of IntersectPolyWithCircle2D.
std::vector<Tamb::Point>& CircleHits()
{
    static std::vector<Tamb::Point> s_Hits;
    return s_Hits;
}

} // namespace

namespace Tamb {

int64_t PolySide2D(const Point& a, const Point& b, const Point& p)
{
    const i128 s = Side(a, b, p);
    // Clamped, not cut to 64 bits, so that the sign survives when the exact value does not fit.
    return s > INT64_MAX ? INT64_MAX : s < INT64_MIN ? INT64_MIN : int64_t(s);
}

bool SegmentCrossesPolygon2D(const Point& p1, const Point& p2, const Point* poly, int32_t n)
{
    if (!poly || n < 3)
        return false;
    for (int32_t i = 0; i < n; ++i) {
        const Point& A = poly[i == 0 ? n - 1 : i - 1];
        const Point& B = poly[i];
        // The edge's ends must lie strictly on opposite sides of the line p1-p2; an edge that only
        // touches that line is passed over.
        if (Sign(Side(p1, p2, A)) * Sign(Side(p1, p2, B)) >= 0)
            continue;
        // side(A, B, p1) * side(A, B, p2) <= 1, without forming the product.
        const i128 s1 = Side(A, B, p1);
        const i128 s2 = Side(A, B, p2);
        // An end of the segment exactly on the edge's line has sign 0, so a segment that just
        // reaches an edge counts as crossing it.
        const bool productAtMostOne = Sign(s1) * Sign(s2) <= 0 || ((s1 == 1 || s1 == -1) && s2 == s1);
        if (productAtMostOne)
            return true;
    }
    return false;
}

bool IntersectPolyWithCircle2D(const Point* poly, int32_t n, const Point& centre, int32_t r)
{
    std::vector<Point>& hits = CircleHits();
    // Cleared before the argument checks, so that a rejected call leaves no hits of an earlier one
    // behind.
    hits.clear();
    if (!poly || n <= 0 || r < 0)
        return false;
    for (int32_t i = 0; i < n; ++i) {
        const Point& A = poly[i == 0 ? n - 1 : i - 1];
        const Point& B = poly[i];
        Point out1, out2;
        if (!LineCircleIntersection2D(B, A, centre, r, out1, out2))
            continue;
        for (const Point& q : {out1, out2}) {
            // Keeps only points within the edge's own extent. A hit on a shared vertex can be
            // recorded once for each of its two edges.
            if (q.x >= std::min(A.x, B.x) && q.x <= std::max(A.x, B.x) && q.y >= std::min(A.y, B.y) &&
                q.y <= std::max(A.y, B.y))
                hits.push_back(q);
        }
    }
    if (!hits.empty())
        return true;
    // Without a hit the circle may still hold the whole polygon, which one vertex within the
    // radius shows, or lie wholly inside it. The result can therefore be true with an empty hit
    // list.
    const int64_t dx = int64_t(centre.x) - poly[0].x;
    const int64_t dy = int64_t(centre.y) - poly[0].y;
    if (i128(dx) * dx + i128(dy) * dy <= i128(r) * r)
        return true;
    return n >= 3 && IsPointInsideConvexPoly2D(centre, poly, n);
}

const std::vector<Point>& PolyCircleIntersections() { return CircleHits(); }

int32_t GetPolyOrientation2D(const Point* poly, int32_t n)
{
    if (!poly || n < 3)
        return 0;
    // Each term is the turn at one vertex, weighted by its two edge lengths; in a convex polygon
    // the nonzero terms share one sign. The square (0, 0), (10, 0), (10, 10), (0, 10) gives 4 *
    // 100, so 1.
    i128 sum = 0;
    for (int32_t i = 0; i < n; ++i) {
        const Point& prev = poly[i == 0 ? n - 1 : i - 1];
        const Point& cur = poly[i];
        const Point& next = poly[i == n - 1 ? 0 : i + 1];
        sum += i128(int64_t(cur.x) - prev.x) * (int64_t(next.y) - cur.y) -
               i128(int64_t(cur.y) - prev.y) * (int64_t(next.x) - cur.x);
    }
    return Sign(sum);
}

Point Poly2DAverage(const Point* pts, int32_t n)
{
    if (!pts || n <= 0)
        return Point(0, 0, nInvalidZ);
    int64_t sx = 0, sy = 0;
    int64_t sz = pts[0].z;
    // The first point decides whether the result has a height; if it has none, the heights of
    // later points are ignored.
    bool zValid = pts[0].Is3D();
    for (int32_t i = 0; i < n; ++i) {
        sx += pts[i].x;
        sy += pts[i].y;
        if (i > 0 && zValid && pts[i].Is3D())
            sz += pts[i].z;
    }
    return Point(int32_t(sx / n), int32_t(sy / n), zValid ? int32_t(sz / n) : nInvalidZ);
}

Point Poly2DGetCenter(const Point* pts, int32_t n)
{
    if (!pts || n <= 0)
        return Point(0, 0, nInvalidZ);
    int64_t sx = 0, sy = 0;
    for (int32_t i = 0; i < n; ++i) {
        sx += pts[i].x;
        sy += pts[i].y;
    }
    // Division rounds toward zero: (-3, 0) and (0, 0) give x = -1, not -2.
    return Point(int32_t(sx / n), int32_t(sy / n), nInvalidZ);
}

// A circle about the vertex average, not the smallest one: (0, 0), (10, 0), (10, 0) give centre
// (6, 0) and radius 6, where 5 would do.
Point Poly2DBoundingCircle(const Point* pts, int32_t n)
{
    if (!pts || n <= 0)
        return Point(0, 0, 0);
    const Point c = Poly2DGetCenter(pts, n);
    uint64_t best = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int64_t dx = int64_t(pts[i].x) - c.x;
        const int64_t dy = int64_t(pts[i].y) - c.y;
        best = std::max(best, uint64_t(dx * dx) + uint64_t(dy * dy));
    }
    return Point(c.x, c.y, int32_t(IntSqrt64(best)));
}

Box Poly2DBoundingBox(const Point* pts, int32_t n)
{
    Box b(Point(0, 0, nInvalidZ), Point(0, 0, nInvalidZ));
    if (!pts)
        return b;
    for (int32_t i = 0; i < n; ++i) {
        const Point& p = pts[i];
        // Equal corners mark the still empty box, which the first point replaces; otherwise the
        // origin would be part of every box. The exclusive max lies one past the point, so (3, 4)
        // alone gives (3, 4) to (4, 5).
        if (b.min == b.max) {
            b.min = Point(p.x, p.y, nInvalidZ);
            b.max = Point(WrapAdd(p.x, 1), WrapAdd(p.y, 1), nInvalidZ);
            continue;
        }
        b.min.x = std::min(b.min.x, p.x);
        b.min.y = std::min(b.min.y, p.y);
        b.max.x = std::max(b.max.x, WrapAdd(p.x, 1));
        b.max.y = std::max(b.max.y, WrapAdd(p.y, 1));
    }
    return b;
}

Point Poly2DCenter(Point* pts, int32_t n)
{
    if (!pts || n <= 0)
        return Point(0, 0, nInvalidZ);
    const Point c = Poly2DGetCenter(pts, n);
    for (int32_t i = 0; i < n; ++i) {
        pts[i].x = WrapSub(pts[i].x, c.x);
        pts[i].y = WrapSub(pts[i].y, c.y);
    }
    return c;
}

void Poly2DTransform(Point* pts, int32_t n, float m00, float m01, float m10, float m11, int32_t tx, int32_t ty)
{
    if (!pts)
        return;
    for (int32_t i = 0; i < n; ++i) {
        // Both old coordinates are read before either is overwritten, as each result needs both.
        // Float is exact only up to 16777216, so larger coordinates can lose low bits; the
        // translation is added in integers.
        const float x = float(pts[i].x);
        const float y = float(pts[i].y);
        const float nx = x * m00 + y * m01;
        const float ny = x * m10 + y * m11;
        pts[i].x = WrapAdd(tx, TruncToInt32(nx));
        pts[i].y = WrapAdd(ty, TruncToInt32(ny));
    }
}

void ClipPolygonByLine2D(const Point& a, const Point& b, const Point* poly, int32_t n, std::vector<Point>& out)
{
    // poly must not point into out, which is emptied before poly is read.
    out.clear();
    if (!poly || n <= 0)
        return;
    // Strictly right of the line. A vertex on the line is not kept itself but can return as a
    // crossing, so a polygon that only touches the line from the left clips to nothing.
    auto kept = [&](int32_t i) { return Side(a, b, poly[i]) < 0; };
    auto crossing = [&](const Point& p, const Point& q) {
        Point x;
        if (IntersectLines2D(a, b, p, q, x))
            out.push_back(Point(x.x, x.y, nInvalidZ));
    };
    // The closing edge comes first, which keeps the output in polygon order. Clipping (0, 0), (0,
    // 10), (10, 10), (10, 0) by (5, 0)->(5, 10) emits (5, 0) here, then (5, 10), (10, 10), (10,
    // 0). Two points have no separate closing edge and would yield the same crossing twice.
    if (n > 2 && kept(0) != kept(n - 1))
        crossing(poly[n - 1], poly[0]);
    int32_t i = 0;
    while (i < n) {
        while (i < n && !kept(i))
            ++i;
        if (i == n)
            break;
        if (i > 0)
            crossing(poly[i - 1], poly[i]);
        while (i < n && kept(i))
            out.push_back(poly[i++]);
        // i is at least 1 here, because the run just copied held at least one vertex.
        if (i < n)
            crossing(poly[i - 1], poly[i]);
    }
}

bool MinOrientedRectangle(const Point* pts, int32_t n, OrientedRectangle& rect)
{
    std::vector<Point> hull;
    BuildConvexHull2D(pts, n, hull);
    if (hull.empty())
        return false;
    std::reverse(hull.begin(), hull.end()); // counterclockwise
    const int32_t m = int32_t(hull.size());
    const std::vector<Point>& H = hull;

    std::vector<Point> D(static_cast<size_t>(m));
    for (int32_t i = 0; i < m; ++i) {
        Point d = H[(i + 1) % m] - H[i];
        d.SetLen2D(100);
        D[size_t(i)] = d;
    }

    // The axis-aligned rectangle is the first candidate and gives way only to a strictly smaller
    // area. It is also the answer when all points coincide.
    int64_t minX = H[0].x, maxX = H[0].x, minY = H[0].y, maxY = H[0].y;
    for (const Point& p : H) {
        minX = std::min<int64_t>(minX, p.x);
        maxX = std::max<int64_t>(maxX, p.x);
        minY = std::min<int64_t>(minY, p.y);
        maxY = std::max<int64_t>(maxY, p.y);
    }
    rect.centre = Point(int32_t((minX + maxX) / 2), int32_t((minY + maxY) / 2), nInvalidZ);
    rect.u = Point(100, 0, nInvalidZ);
    rect.v = Point(0, 100, nInvalidZ);
    rect.halfWidth = int32_t((maxX - minX) / 2);
    rect.halfHeight = int32_t((maxY - minY) / 2);
    rect.area = int64_t(rect.halfWidth) * rect.halfHeight;

    auto dot = [](const Point& a, const Point& b) { return int64_t(a.x) * b.x + int64_t(a.y) * b.y; };
    auto diff = [](const Point& a, const Point& b) { return Point(WrapSub(a.x, b.x), WrapSub(a.y, b.y), nInvalidZ); };
    // The smallest rectangle has a side on a hull edge, so every edge direction is a candidate.
    // The extreme vertices are searched afresh for each direction: following them with
    // calipers picked by the largest cosine of length-100 directions can pick a caliper that
    // has not turned least (rounded cosines tie), and the stale extremes then give rectangles
    // that leave hull points outside.
    // Edges are taken from the bottom vertex on, the order in which the bottom caliper meets them,
    // so that among equal areas the first edge turned to wins.
    int32_t iBottom = 0;
    for (int32_t i = 1; i < m; ++i)
        if (H[i].y <= H[iBottom].y)
            iBottom = i;
    // A bottom edge running from the last vertex to vertex 0 ends at 0, although 0 has the lower
    // index.
    if (iBottom == m - 1 && H[0].y == H[iBottom].y)
        iBottom = 0;
    for (int32_t e = 0; e < m; ++e) {
        const Point u = D[size_t((iBottom + e) % m)];
        const Point v(-u.y, u.x, nInvalidZ);
        int32_t jMinU = 0, jMaxU = 0, jMinV = 0, jMaxV = 0;
        for (int32_t k = 1; k < m; ++k) {
            const int64_t pu = dot(H[k], u), pv = dot(H[k], v);
            if (pu < dot(H[jMinU], u))
                jMinU = k;
            if (pu > dot(H[jMaxU], u))
                jMaxU = k;
            if (pv < dot(H[jMinV], v))
                jMinV = k;
            if (pv > dot(H[jMaxV], v))
                jMaxV = k;
        }
        // u and v have length 100, so a dot product is 100 times the extent and dividing by 200
        // gives half of it: an extent of 30 gives 3000 / 200 = 15.
        const int64_t hw = dot(u, diff(H[jMaxU], H[jMinU])) / 200;
        const int64_t hh = dot(v, diff(H[jMaxV], H[jMinV])) / 200;
        if (hw * hh < rect.area) {
            // The centre is reached from the vertex on the low-u side: hw along u, then t along v.
            // With hh = 10 and that vertex 4 above the low-v side, t is 6.
            const int64_t t = hh - dot(v, diff(H[jMinU], H[jMinV])) / 100;
            const Point& o = H[jMinU];
            rect.centre = Point(int32_t(o.x + u.x * hw / 100 + v.x * t / 100),
                                int32_t(o.y + u.y * hw / 100 + v.y * t / 100), nInvalidZ);
            rect.u = u;
            rect.v = v;
            rect.halfWidth = int32_t(hw);
            rect.halfHeight = int32_t(hh);
            rect.area = hw * hh;
        }
    }
    return true;
}

// With y up the corners run clockwise: for u (100, 0) lower left, upper left, upper right, lower
// right. The margin is added to the half sizes, so the full width and height grow by twice as
// much.
void MinOrientedRectangleCorners(const OrientedRectangle& rect, int32_t margin, std::vector<Point>& out)
{
    const int64_t W = int64_t(rect.halfWidth) + margin;
    const int64_t Hh = int64_t(rect.halfHeight) + margin;
    const int64_t Ux = rect.u.x * W / 100, Uy = rect.u.y * W / 100;
    const int64_t Vx = rect.v.x * Hh / 100, Vy = rect.v.y * Hh / 100;
    const int64_t cx = rect.centre.x, cy = rect.centre.y;
    out.reserve(out.size() + 4);
    out.push_back(Point(int32_t(cx - Ux - Vx), int32_t(cy - Uy - Vy), nInvalidZ));
    out.push_back(Point(int32_t(cx - Ux + Vx), int32_t(cy - Uy + Vy), nInvalidZ));
    out.push_back(Point(int32_t(cx + Ux + Vx), int32_t(cy + Uy + Vy), nInvalidZ));
    out.push_back(Point(int32_t(cx + Ux - Vx), int32_t(cy + Uy - Vy), nInvalidZ));
}

bool MinOrientedRectangle2D(const Point* pts, int32_t n, std::vector<Point>& out, int32_t margin)
{
    OrientedRectangle rect;
    if (!MinOrientedRectangle(pts, n, rect))
        return false;
    MinOrientedRectangleCorners(rect, margin, out);
    return true;
}

} // namespace Tamb

bool IsPointInsideConvexPoly2D(const Tamb::Point& p, const Tamb::Point* poly, int32_t n)
{
    if (!poly || n < 3)
        return false;
    int32_t nNonNeg = 0;
    for (int32_t i = 0; i < n; ++i)
        if (Side(poly[i == 0 ? n - 1 : i - 1], poly[i], p) >= 0)
            ++nNonNeg;
    // A point inside scores n for counterclockwise polygons and 0 for clockwise ones. A point on
    // one edge of a clockwise square scores 1 of 4 and is rejected.
    return nNonNeg == n || nNonNeg == 0;
}

bool PolyIntersectsPoly2D(const Tamb::Point* pa, int32_t na, const Tamb::Point* pb, int32_t nb)
{
    if (!pa || !pb || na < 3 || nb < 3)
        return false;
    for (int32_t i = 0; i < na; ++i)
        if (Tamb::SegmentCrossesPolygon2D(pa[i], pa[i == 0 ? na - 1 : i - 1], pb, nb))
            return true;
    // When no edges cross, convex polygons can overlap only by one holding the other, so one point
    // of each is tested.
    if (IsPointInsideConvexPoly2D(pa[0], pb, nb))
        return true;
    // The average is used because vertices of b may sit on a's border, as with two identical
    // clockwise polygons, where neither the edge test nor the vertex test succeeds.
    return IsPointInsideConvexPoly2D(Tamb::Poly2DAverage(pb, nb), pa, na);
}

void BuildConvexHull2D(const Tamb::Point* pts, int32_t n, std::vector<Tamb::Point>& out)
{
    out.clear();
    if (!pts || n <= 0)
        return;
    if (n < 3) {
        out.push_back(pts[0]);
        if (n == 2 && !SameXY(pts[0], pts[1]))
            out.push_back(pts[1]);
        return;
    }
    // The highest point, leftmost among equals, is certain to be a hull vertex, so the walk can
    // start and end there.
    int32_t start = 0;
    for (int32_t i = 1; i < n; ++i)
        if (pts[i].y > pts[start].y || (pts[i].y == pts[start].y && pts[i].x < pts[start].x))
            start = i;
    out.push_back(pts[start]);
    auto dist2 = [](const Tamb::Point& a, const Tamb::Point& b) {
        const i128 dx = int64_t(a.x) - b.x, dy = int64_t(a.y) - b.y;
        return dx * dx + dy * dy;
    };
    int32_t cur = start;
    // A hull has at most n vertices; the bound only guards against a walk that never closes.
    for (int32_t guard = 0; guard < n; ++guard) {
        const Tamb::Point& c = pts[cur];
        int32_t k = -1;
        for (int32_t i = 0; i < n; ++i) {
            if (SameXY(pts[i], c))
                continue;
            if (k < 0) {
                k = i;
                continue;
            }
            const i128 s = Side(c, pts[k], pts[i]);
            // Taking whatever lies left of the current choice leaves all other points on its
            // right, which makes the walk clockwise. From (0, 10) with (5, 5) chosen, (10, 10)
            // gives 5*0 + 5*10 = 50 and replaces it. On a tie the farther point wins, which skips
            // collinear points between.
            if (s > 0 || (s == 0 && dist2(c, pts[i]) > dist2(c, pts[k])))
                k = i;
        }
        // k stays negative when all points coincide, leaving a single vertex. The return to the
        // start is recognised by position, since a duplicate of the start has another index.
        if (k < 0 || SameXY(pts[k], out.front()))
            return;
        out.push_back(pts[k]);
        cur = k;
    }
}

bool OffsetConvexPolygon2D(const Tamb::Point* poly, int32_t n, int32_t d, std::vector<Tamb::Point>& out)
{
    using Tamb::Point;
    Tamb::Box b = Tamb::Poly2DBoundingBox(poly, n);
    b.min.x = Tamb::WrapSub(b.min.x, d);
    b.min.y = Tamb::WrapSub(b.min.y, d);
    b.max.x = Tamb::WrapAdd(b.max.x, d);
    b.max.y = Tamb::WrapAdd(b.max.y, d);
    if (b.min.Is3D())
        b.min.z = Tamb::WrapSub(b.min.z, d);
    if (b.max.Is3D())
        b.max.z = Tamb::WrapAdd(b.max.z, d);
    // Shrinking by more than half the width or height turns the box over. out has not been written
    // yet, so it is empty only if it came in empty.
    if (b.max.x < b.min.x || b.max.y < b.min.y || (b.min.Is3D() && b.max.Is3D() && b.max.z < b.min.z))
        return false;
    // The corners are listed clockwise, matching the clip below, which keeps the right side of
    // each edge.
    out = {Point(b.min.x, b.min.y, b.min.z), Point(b.min.x, b.max.y, Tamb::nInvalidZ),
           Point(b.max.x, b.max.y, b.max.z), Point(b.max.x, b.min.y, Tamb::nInvalidZ)};
    std::vector<Point> clipped;
    for (int32_t i = 0; poly && i < n; ++i) {
        const Point& prev = poly[i == 0 ? n - 1 : i - 1];
        const Point& cur = poly[i];
        // A zero-length edge has no direction and would make L, the divisor below, zero.
        if (SameXY(prev, cur))
            continue;
        const int64_t ex = int64_t(cur.x) - prev.x;
        const int64_t ey = int64_t(cur.y) - prev.y;
        const i128 L = i128(ex) * ex + i128(ey) * ey;
        const i128 dd = i128(d) * d;
        // Size of one part of the shift, as the root of d*d*e2/L rounded to nearest. For edge (0,
        // 0)->(30, 40) and d = 10, L is 2500, so ox is the root of 64 and oy that of 36; the signs
        // below make the shift (-8, 6), to the left and so outward.
        auto component = [&](i128 e2) {
            const i128 q = (dd * e2 + L / 2) / L;
            return int64_t(Tamb::IntSqrt64(q > i128(UINT64_MAX) ? UINT64_MAX : uint64_t(q)));
        };
        int64_t ox = component(i128(ey) * ey);
        int64_t oy = component(i128(ex) * ex);
        if (-i128(d) * ey < 0)
            ox = -ox;
        if (i128(d) * ex < 0)
            oy = -oy;
        const Point a(int32_t(prev.x + ox), int32_t(prev.y + oy), Tamb::nInvalidZ);
        const Point c(int32_t(cur.x + ox), int32_t(cur.y + oy), Tamb::nInvalidZ);
        Tamb::ClipPolygonByLine2D(a, c, out.data(), int32_t(out.size()), clipped);
        // The clip cannot write into its own input, so the two lists trade places after each edge.
        out.swap(clipped);
        if (out.empty())
            return false;
    }
    return true;
}
