// Built without FP contraction (see Kesh/CMakeLists.txt): stops must match across builds.
#include "collision/colSweep.h"

#include <algorithm>
#include <cmath>

#include "Tamb/math/mathFloat.h"
#include "Tamb/math/mathGeom3D.h"

namespace Kesh {

namespace {

float Len(float x, float y) { return std::sqrt(x * x + y * y); }
float Dist(const Vec2f& a, const Vec2f& b) { return Len(a.x - b.x, a.y - b.y); }

// The point at distance t from S on the segment S-E, whose length is m.
Vec2f AlongFrom(const Vec2f& S, const Vec2f& E, float t, float m)
{
    // m must not be zero. BackOff is entered with m above 10 and SweepCircle calls this with m
    // above 1. With t = 60 and m = 70, E lands at 6/7 of the old motion.
    const float k = t / m;
    return Vec2f{S.x + (E.x - S.x) * k, S.y + (E.y - S.y) * k};
}

// Steps E back toward S by 10 units at a time until the clearance holds (tested after every
// step) or the next step would not stay above 10. Returns the last distance reached.
template <class Clear>
float BackOff(const Vec2f& S, Vec2f& E, float m, Clear&& clear)
{
    // The first step is taken before any test, so m must be above 10 or E would land on S or
    // behind it. With m = 35 and no clearance the distances run 25, 15, 5, and the loop ends at 5;
    // callers turn so short a remainder into no movement.
    float t;
    do
    {
        t = m - 10.0f;
        // E moves before clear() runs, because the callers' lambdas read this same E by reference.
        E = AlongFrom(S, E, t, m);
        m = t;
    } while (!clear() && t > 10.0f);
    return t;
}

// Integer box of a motion or an obstacle; skipped when either is a single point or they do not
// overlap (maxima exclusive).
struct IBox
{
    int32_t x0, y0, x1, y1;
    bool Point() const { return x0 == x1 && y0 == y1; }
};

// 2147483520 is the largest float below 2^31; converting a float beyond the int32 range is
// undefined behaviour.
int32_t Trunc(float f) { return int32_t(std::clamp(f, -2147483520.0f, 2147483520.0f)); }

IBox MotionBox(const Vec2f& S, const Vec2f& E, int32_t nMargin)
{
    const int32_t sx = Trunc(S.x), sy = Trunc(S.y), ex = Trunc(E.x), ey = Trunc(E.y);
    return IBox{std::min(sx, ex) - nMargin, std::min(sy, ey) - nMargin, std::max(sx, ex) + nMargin,
                std::max(sy, ey) + nMargin};
}

bool Skip(const IBox& swept, const IBox& b)
{
    if (swept.Point() || b.Point())
        return true;
    return swept.x0 >= b.x1 || swept.x1 <= b.x0 || swept.y0 >= b.y1 || swept.y1 <= b.y0;
}

IBox TriangleBox(const ObstacleTriangle& t)
{
    // Widened by one so that truncation cuts off no corner (a largest x of 7.9 gives 8) and a flat
    // triangle never shrinks to a point, which Skip would drop.
    return IBox{Trunc(std::min({t.a.x, t.b.x, t.c.x})) - 1, Trunc(std::min({t.a.y, t.b.y, t.c.y})) - 1,
                Trunc(std::max({t.a.x, t.b.x, t.c.x})) + 1, Trunc(std::max({t.a.y, t.b.y, t.c.y})) + 1};
}

IBox CircleBox(const ObstacleCircle& c)
{
    return IBox{Trunc(c.x - c.r), Trunc(c.y - c.r), Trunc(c.x + c.r), Trunc(c.y + c.r)};
}

// Of the two line-circle points, the one nearer to S (p1 on a tie).
Vec2f Nearer(const Vec2f& S, const Vec2f& p1, const Vec2f& p2)
{
    return Dist(p2, S) < Dist(p1, S) ? p2 : p1;
}

} // namespace

bool IntersectLines2D(const Vec2f& A, const Vec2f& B, const Vec2f& C, const Vec2f& D, Vec2f& point, double& t,
                      double& u)
{
    const double rx = double(B.x) - A.x, ry = double(B.y) - A.y;
    const double sx = double(D.x) - C.x, sy = double(D.y) - C.y;
    // Solves A + t*r = C + u*s with cross products. For A(0,0), B(10,0), C(5,-5), D(5,5), den is
    // 100 and t and u are both 0.5, giving (5,0). Parallel lines or a zero-length pair make den
    // zero; the outputs then stay unset, so test the result before reading them.
    const double den = rx * sy - ry * sx;
    if (den == 0.0)
        return false;
    const double ay = double(A.y) - C.y, ax = double(A.x) - C.x;
    t = (ay * sx - ax * sy) / den;
    u = (ay * rx - ax * ry) / den;
    point = Vec2f{float(A.x + t * rx), float(A.y + t * ry)};
    return true;
}

bool IntersectLineCircle2D(const Vec2f& A, const Vec2f& B, const Vec2f& C, float R, Vec2f& p1, Vec2f& p2)
{
    const double dx = double(B.x) - A.x, dy = double(B.y) - A.y;
    const double dr2 = dx * dx + dy * dy;
    const double Dc = (double(A.x) - C.x) * (double(B.y) - C.y) - (double(B.x) - C.x) * (double(A.y) - C.y);
    const float R2 = R * R;
    const double disc = double(R2) * dr2 - Dc * Dc;
    // Equal A and B make dr2 and Dc zero, so they leave here too and the divisions by dr2 below
    // never meet a zero.
    if (disc <= 0.0)
        return false;
    // p1 is the point with the larger y whichever way the line runs, so it need not be the first
    // one met; callers choose by distance. At dy = 0 the sign only decides which point is called
    // p1.
    const double sg = dy > 0.0 ? 1.0 : -1.0, root = std::sqrt(disc);
    p1 = Vec2f{float(C.x + (Dc * dy + sg * dx * root) / dr2), float(C.y + (-Dc * dx + std::fabs(dy) * root) / dr2)};
    p2 = Vec2f{float(C.x + (Dc * dy - sg * dx * root) / dr2), float(C.y + (-Dc * dx - std::fabs(dy) * root) / dr2)};
    return true;
}

float DistancePointSegment2D(const Vec2f& P, const Vec2f& A, const Vec2f& B)
{
    const double abx = double(B.x) - A.x, aby = double(B.y) - A.y;
    const double k = (double(P.x) - A.x) * abx + (double(P.y) - A.y) * aby;
    // Also takes a segment of zero length, where k is 0, so l2 is not zero in the division below.
    // For P(3,4), A(0,0), B(10,0), k is 30, l2 is 100, and the foot (3,0) gives distance 4.
    if (k <= 0.0)
        return Dist(P, A);
    const double l2 = abx * abx + aby * aby;
    if (l2 < k)
        return Dist(P, B);
    const float f = float(k / l2);
    const Vec2f foot{A.x + (B.x - A.x) * f, A.y + (B.y - A.y) * f};
    return Dist(P, foot);
}

bool IsPointInTriangle2D(const Vec2f& P, const Vec2f& A, const Vec2f& B, const Vec2f& C)
{
    auto same = [](const Vec2f& a, const Vec2f& b) { return a.x == b.x && a.y == b.y; };
    if (same(A, B) || same(B, C) || same(A, C))
        return false;
    Vec3 a{A.x, A.y, 0.0f}, b{B.x, B.y, 0.0f}, c{C.x, C.y, 0.0f};
    return IsPointInTriangle3D(Vec3{P.x, P.y, 0.0f}, a, b, c);
}

bool IsPointClearOfObstacles(const Vec2f& P, float r, const ObstacleTriangles& triangles)
{
    // The inside test is needed because a point deep in a large triangle can be farther than r
    // from its three edges. A distance of exactly r is still clear.
    for (const ObstacleTriangle& t : triangles)
        if (DistancePointSegment2D(P, t.a, t.b) < r || DistancePointSegment2D(P, t.a, t.c) < r ||
            DistancePointSegment2D(P, t.b, t.c) < r || IsPointInTriangle2D(P, t.a, t.b, t.c))
            return false;
    return true;
}

bool SweepCircleVsPoint(const Vec2f& S, float r, Vec2f& E, Vec2f& tangent, const Vec2f& V)
{
    // A circle of radius r meeting the point V is the same as its centre meeting a circle of
    // radius r around V. For S(0,0), E(200,0), V(100,0), r = 30 the crossings are x = 70 and 130;
    // E becomes 70, then one back-off step to 60 leaves distance 40, which satisfies r + 5.
    Vec2f p1, p2;
    if (!IntersectLineCircle2D(S, E, V, r, p1, p2))
        return false;
    auto usable = [&](const Vec2f& p) {
        // The crossings lie on the infinite line through S and E, so this box check is enough to
        // keep those within the motion.
        return std::min(S.x, E.x) <= p.x && p.x <= std::max(S.x, E.x) && std::min(S.y, E.y) <= p.y &&
               p.y <= std::max(S.y, E.y);
    };
    const bool b1 = usable(p1), b2 = usable(p2);
    if (!b1 && !b2)
        return false;
    E = b1 && b2 ? Nearer(S, p1, p2) : (b1 ? p1 : p2);
    const float m = Dist(E, S);
    if (m <= 10.0f)
    {
        if (m < 10.0f)
            E = S;
    }
    else if (BackOff(S, E, m, [&] { return Dist(E, V) >= r + 5.0f; }) < 10.0f)
        E = S;
    tangent = Vec2f{V.y - E.y, -(V.x - E.x)};
    return true;
}

bool SweepCircleVsEdge(const Vec2f& S, float r, Vec2f& E, Vec2f& tangent, const Vec2f& P, const Vec2f& Q)
{
    const float l = Dist(P, Q);
    // With P equal to Q the normal is zero, the line tests below find nothing, and the distance
    // test treats the edge as a point.
    const Vec2f n = l > 0.0f ? Vec2f{(Q.y - P.y) / l, -(Q.x - P.x) / l} : Vec2f{};
    const Vec2f o{r * n.x, r * n.y};
    bool bHit = false;
    // Tests the edge shifted by r to both sides. The second pass sees the E left by the first, so
    // the nearer line wins in either order: with lines at x = 130 and 70 and a motion from 0 to
    // 200, E goes to 130, then 70.
    for (const float sign : {1.0f, -1.0f})
    {
        const Vec2f P1{P.x + sign * o.x, P.y + sign * o.y}, Q1{Q.x + sign * o.x, Q.y + sign * o.y};
        Vec2f X;
        double t, u;
        if (IntersectLines2D(P1, Q1, S, E, X, t, u) && t >= -0.001 && t <= 1.001 && u >= -0.001 && u <= 1.001)
        {
            E = X;
            bHit = true;
        }
    }
    // A stop on a shifted line lies about r from the edge, so it normally enters here and is
    // backed off. The test also catches an end close to the edge that crossed neither line, for
    // example near a corner.
    if (DistancePointSegment2D(E, P, Q) < r + 1.0f)
    {
        bHit = true;
        const float m = Dist(E, S);
        if (m <= 10.0f || BackOff(S, E, m, [&] { return DistancePointSegment2D(E, P, Q) >= r + 1.0f; }) <= 10.0f)
            E = S;
    }
    if (bHit)
        tangent = Vec2f{P.x - Q.x, P.y - Q.y};
    return bHit;
}

bool SweepCircleVsCircle(const Vec2f& S, float r, Vec2f& E, Vec2f& tangent, const Vec2f& C, float cr)
{
    const float Rr = r + cr;
    if (Dist(E, C) > Rr)
        return false;
    Vec2f p1, p2;
    // When the line gives no two crossings, as with S equal to E, E stays where it is but contact
    // is still reported.
    if (IntersectLineCircle2D(S, E, C, Rr, p1, p2))
        E = Nearer(S, p1, p2);
    tangent = Vec2f{C.y - E.y, -(C.x - E.x)};
    return true;
}

bool SweepCircle(const Vec2f& S, float r, Vec2f& E, Vec2f& tangent, int32_t& nTriangle, int32_t& nCircle,
                 const ObstacleTriangles& triangles, const ObstacleCircles& circles)
{
    nTriangle = nCircle = -1;
    bool bContact = false;
    // Taken once from the full motion, before the tests move E. The margin covers both
    // truncations: r = 30.9 gives 32, more than 30.9 plus a lost fraction of the position.
    const IBox swept = MotionBox(S, E, Trunc(r) + 2);
    for (size_t i = 0; i < triangles.size(); ++i)
    {
        const ObstacleTriangle& t = triangles[i];
        if (Skip(swept, TriangleBox(t)))
            continue;
        // All six run, each from the end the one before left.
        bool b = SweepCircleVsPoint(S, r, E, tangent, t.a);
        // The call stands left of || so that it runs even when b is already true; swapping the
        // operands would skip it.
        b = SweepCircleVsPoint(S, r, E, tangent, t.b) || b;
        b = SweepCircleVsPoint(S, r, E, tangent, t.c) || b;
        b = SweepCircleVsEdge(S, r, E, tangent, t.a, t.b) || b;
        b = SweepCircleVsEdge(S, r, E, tangent, t.a, t.c) || b;
        b = SweepCircleVsEdge(S, r, E, tangent, t.b, t.c) || b;
        if (b)
        {
            nTriangle = int32_t(i);
            nCircle = -1;
            bContact = true;
        }
    }
    for (size_t j = 0; j < circles.size(); ++j)
    {
        const ObstacleCircle& c = circles[j];
        if (Skip(swept, CircleBox(c)) || !SweepCircleVsCircle(S, r, E, tangent, Vec2f{c.x, c.y}, c.r))
            continue;
        nTriangle = -1;
        nCircle = int32_t(j);
        const float m = Dist(E, S);
        if (m <= 1.0f)
        {
            E = S;
            return true;
        }
        // Stops one unit short of the grown circle, since touching it counts as contact in the
        // next test. With r = 30, c.r = 20, S(0,0), centre (100,0) and E(60,0), E goes to 50, then
        // 49.
        E = AlongFrom(S, E, m - 1.0f, m);
        bContact = true;
    }
    return bContact;
}

bool SweepCircleAgainstCircles(const Vec2f& S, float r, Vec2f& E, Vec2f& tangent, int32_t& nCircle,
                               const ObstacleCircles& circles)
{
    nCircle = -1;
    const IBox swept = MotionBox(S, E, Trunc(r) + 1);
    for (size_t j = 0; j < circles.size(); ++j)
    {
        const ObstacleCircle& c = circles[j];
        // Ends at the first contact and, unlike SweepCircle, does not draw E back by a further
        // unit.
        if (!Skip(swept, CircleBox(c)) && SweepCircleVsCircle(S, r, E, tangent, Vec2f{c.x, c.y}, c.r))
        {
            nCircle = int32_t(j);
            return true;
        }
    }
    return false;
}

int32_t FindCircleHoldingEnd(const Vec2f& S, float r, const Vec2f& E, const ObstacleCircles& circles)
{
    const IBox swept = MotionBox(S, E, Trunc(r) + 1);
    for (size_t j = 0; j < circles.size(); ++j)
    {
        const ObstacleCircle& c = circles[j];
        if (!Skip(swept, CircleBox(c)) && Dist(E, Vec2f{c.x, c.y}) <= c.r + r)
            return int32_t(j);
    }
    return -1;
}

} // namespace Kesh
