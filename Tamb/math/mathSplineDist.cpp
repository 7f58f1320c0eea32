#include "math/mathSplineDist.h"

#include <cfloat>
#include <cmath>

#include "math/mathBoxTests.h"
#include "math/mathPolygon.h"

using Tamb::nInvalidZ;
using Tamb::Point;

namespace {

using i128 = __int128;

constexpr float fScale = 0.01f;

struct V2
{
    float x, y;
};

V2 operator+(V2 a, V2 b) { return V2{a.x + b.x, a.y + b.y}; }
V2 operator-(V2 a, V2 b) { return V2{a.x - b.x, a.y - b.y}; }
V2 operator*(V2 a, float s) { return V2{a.x * s, a.y * s}; }
float Dot(V2 a, V2 b) { return a.x * b.x + a.y * b.y; }

V2 Scaled(const Point& p) { return V2{float(p.x) * fScale, float(p.y) * fScale}; }

int32_t Unscale(float v)
{
    return Tamb::TruncToInt32(std::round(double(v * 100.0f)));
}

Point Unscaled(V2 v) { return Point(Unscale(v.x), Unscale(v.y), nInvalidZ); }

float Tolerance2(int32_t precision)
{
    const float e = precision <= 0 ? 0.005f : float(precision) * fScale;
    return e * e;
}

// A spline in scaled units with its first and second derivative.
struct CurveF
{
    V2 a0, a1, a2, a3;

    explicit CurveF(const BS3Coefficients& c)
        : a0(Scaled(c.a[0])), a1(Scaled(c.a[1])), a2(Scaled(c.a[2])), a3(Scaled(c.a[3]))
    {
    }
    V2 Pos(float t) const { return ((a3 * t + a2) * t + a1) * t + a0; }
    V2 D1(float t) const { return (a3 * (3.0f * t) + a2 * 2.0f) * t + a1; }
    V2 D2(float t) const { return a3 * (6.0f * t) + a2 * 2.0f; }
};

struct Range
{
    float lo, hi;

    Range(float a, float b) : lo(a < b ? a : b), hi(a < b ? b : a) {}
    float At(float f) const { return lo + (hi - lo) * f; }
    // Clamps in place; true when it had to.
    bool Clamp(float& t) const
    {
        if (t < lo) {
            t = lo;
            return true;
        }
        if (t > hi) {
            t = hi;
            return true;
        }
        return false;
    }
    // The fraction of the step dt from t that stays inside.
    float MaxStep(float t, float dt) const
    {
        if (dt > 0.0f && t + dt > hi)
            return (hi - t) / dt;
        if (dt < 0.0f && t + dt < lo)
            return (lo - t) / dt;
        return 1.0f;
    }
    // At an end with the descent (against the half-gradient g) leading out of the range.
    bool Pushing(float t, float g) const { return (t <= lo && g > 0.0f) || (t >= hi && g < 0.0f); }
};

struct Found
{
    float R = FLT_MAX;
    float u = 0.0f, v = 0.0f;
    V2 pa{0.0f, 0.0f}, pq{0.0f, 0.0f};
};

// Keeps the best start. Returns true when the search is over: a start came within the
// tolerance. A start that merely converged ends only itself: another start may still reach a
// lower minimum.
bool Consider(Found& best, const Found& cur, float eps2)
{
    if (cur.R < best.R) {
        best = cur;
        if (cur.R <= eps2)
            return true;
    }
    return false;
}

// The other curve of a two-parameter search: a segment, a second spline or a circle.
struct SegmentQ
{
    V2 s, d;
    V2 Pos(float v) const { return s + d * v; }
    V2 D1(float) const { return d; }
    V2 D2(float) const { return V2{0.0f, 0.0f}; }
    bool Clamp(float& v) const { return Range(0.0f, 1.0f).Clamp(v); }
    bool Pushing(float v, float g) const { return Range(0.0f, 1.0f).Pushing(v, g); }
    float MaxStep(float v, float dv) const { return Range(0.0f, 1.0f).MaxStep(v, dv); }
};

struct SplineQ
{
    CurveF c;
    Range r;
    V2 Pos(float v) const { return c.Pos(v); }
    V2 D1(float v) const { return c.D1(v); }
    V2 D2(float v) const { return c.D2(v); }
    bool Clamp(float& v) const { return r.Clamp(v); }
    bool Pushing(float v, float g) const { return r.Pushing(v, g); }
    float MaxStep(float v, float dv) const { return r.MaxStep(v, dv); }
};

// The angle is free: the circle has no ends.
struct CircleQ
{
    V2 c;
    float r;
    V2 Pos(float v) const { return c + V2{std::cos(v), std::sin(v)} * r; }
    V2 D1(float v) const { return V2{-std::sin(v), std::cos(v)} * r; }
    V2 D2(float v) const { return V2{-std::cos(v), -std::sin(v)} * r; }
    bool Clamp(float&) const { return false; }
    bool Pushing(float, float) const { return false; }
    float MaxStep(float, float) const { return 1.0f; }
};

// Newton descent on |A(u) - Q(v)|^2 from one start, made robust where the plain iteration
// gives up far from the minimum:
// - a parameter at the end of its range with the descent pushing it outwards is held there and
//   the other one goes on alone (the nearest points often pair an end of one curve with the
//   inside of the other);
// - where the joint step is undefined (the distance is not convex there, or one curve is a
//   point) the parameter promising the larger decrease moves alone;
// - a step that does not lower the distance is halved a few times before the start gives up.
template <class Q>
Found Descend2(const CurveF& A, const Range& ru, const Q& q, float u, float v, float eps2)
{
    Found cur;
    cur.u = u;
    cur.v = v;
    cur.pa = A.Pos(u);
    cur.pq = q.Pos(v);
    V2 d = cur.pa - cur.pq;
    cur.R = Dot(d, d);
    // Every accepted step lowers R; the cap only guards against float dithering.
    for (int step = 0; step < 100; ++step) {
        const V2 a1 = A.D1(cur.u), a2 = A.D2(cur.u), q1 = q.D1(cur.v), q2 = q.D2(cur.v);
        const float huu = Dot(d, a2) + Dot(a1, a1);
        const float hvv = Dot(q1, q1) - Dot(d, q2);
        const float huv = -Dot(a1, q1);
        const float gu = Dot(d, a1), gv = -Dot(d, q1);
        const bool holdU = ru.Pushing(cur.u, gu), holdV = q.Pushing(cur.v, gv);
        if (holdU && holdV)
            break;
        float du = 0.0f, dv = 0.0f;
        const float det = huu * hvv - huv * huv;
        bool bJoint = !holdU && !holdV && det >= 0.001f && huu >= 0.0f;
        if (bJoint) {
            du = (huv * gv - hvv * gu) / det;
            dv = (huv * gu - huu * gv) / det;
            // Shortened, not clamped per parameter, so that it keeps its downhill direction.
            const float su = ru.MaxStep(cur.u, du), sv = q.MaxStep(cur.v, dv);
            const float sc = su < sv ? su : sv;
            du *= sc;
            dv *= sc;
            bJoint = sc > 0.0f;
        }
        if (!bJoint) {
            const float eu = !holdU && huu >= 0.001f ? gu * gu / huu : -1.0f;
            const float ev = !holdV && hvv >= 0.001f ? gv * gv / hvv : -1.0f;
            if (eu < 0.0f && ev < 0.0f)
                break;
            du = dv = 0.0f;
            if (eu >= ev)
                du = -gu / huu;
            else
                dv = -gv / hvv;
        }
        float un = cur.u + du, vn = cur.v + dv;
        ru.Clamp(un);
        q.Clamp(vn);
        V2 pa{0.0f, 0.0f}, pq{0.0f, 0.0f};
        float Rn = cur.R;
        for (int half = 0; half < 8; ++half) {
            if (un == cur.u && vn == cur.v)
                break;
            pa = A.Pos(un);
            pq = q.Pos(vn);
            const V2 dn = pa - pq;
            Rn = Dot(dn, dn);
            if (Rn < cur.R)
                break;
            un = cur.u + (un - cur.u) * 0.5f;
            vn = cur.v + (vn - cur.v) * 0.5f;
        }
        if (!(Rn < cur.R)) // also rejects NaN
            break;
        const V2 ma = pa - cur.pa, mq = pq - cur.pq;
        cur.R = Rn;
        cur.u = un;
        cur.v = vn;
        cur.pa = pa;
        cur.pq = pq;
        d = pa - pq;
        if (Rn <= eps2 || Dot(ma, ma) + Dot(mq, mq) <= eps2)
            break;
    }
    return cur;
}

template <class Q>
Found Search2(const CurveF& A, const Range& ru, const Q& q, const float (*starts)[2], int nStarts, float eps2)
{
    Found best;
    for (int i = 0; i < nStarts; ++i)
        if (Consider(best, Descend2(A, ru, q, starts[i][0], starts[i][1], eps2), eps2))
            break;
    return best;
}

// The Newton starts can settle on a near miss while the curve runs through the circle
// elsewhere. A change of side between samples of the curve shows such a crossing; bisection
// then finds it.
void FindCircleCrossing(const CurveF& A, const Range& ru, const CircleQ& q, float eps2, Found& best)
{
    auto side = [&](float u) {
        const V2 w = A.Pos(u) - q.c;
        return Dot(w, w) - q.r * q.r;
    };
    constexpr int nSamples = 64;
    float u0 = ru.lo, s0 = side(u0);
    for (int i = 1; i <= nSamples; ++i) {
        float u1 = ru.At(float(i) / nSamples), s1 = side(u1);
        if ((s0 < 0.0f) != (s1 < 0.0f)) {
            float lo = u0, hi = u1;
            const bool bInsideAtLo = s0 < 0.0f;
            for (int k = 0; k < 30; ++k) {
                const float m = lo + (hi - lo) * 0.5f;
                if (m == lo || m == hi)
                    break;
                if ((side(m) < 0.0f) == bInsideAtLo)
                    lo = m;
                else
                    hi = m;
            }
            Found cur;
            cur.u = lo;
            cur.pa = A.Pos(lo);
            const V2 w = cur.pa - q.c;
            cur.v = std::atan2(w.y, w.x);
            cur.pq = q.Pos(cur.v);
            const V2 d = cur.pa - cur.pq;
            cur.R = Dot(d, d);
            if (Consider(best, cur, eps2))
                return;
        }
        u0 = u1;
        s0 = s1;
    }
}

constexpr float aQuarterGrid[5] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
constexpr float aThirdGrid[4] = {0.0f, 0.33f, 0.66f, 1.0f};

void Store(const Found& f, Point* pA, Point* pQ, float* pU, float* pV)
{
    if (pA)
        *pA = Unscaled(f.pa);
    if (pQ)
        *pQ = Unscaled(f.pq);
    if (pU)
        *pU = f.u;
    if (pV)
        *pV = f.v;
}

uint64_t Sq(int64_t v) { return uint64_t(v) * uint64_t(v); }

uint64_t DistSq2D(const Point& a, const Point& b)
{
    return Sq(int64_t(a.x) - b.x) + Sq(int64_t(a.y) - b.y);
}

Point EvalXY(const BS3Coefficients& c, int32_t t)
{
    const Point p = BS3GetSplinePos(c, t);
    return Point(p.x, p.y, nInvalidZ);
}

// Nearest point of the segment to p (wide products: any int32 input is defined).
Point FootOnSegment(const BS3Segment& seg, const Point& p)
{
    const i128 dx = seg.dir.x, dy = seg.dir.y;
    const i128 k = dx * (i128(p.x) - seg.start.x) + dy * (i128(p.y) - seg.start.y);
    if (k <= 0)
        return Point(seg.start.x, seg.start.y, nInvalidZ);
    const i128 d2 = dx * dx + dy * dy;
    if (d2 < k)
        return Point(int32_t(seg.start.x + dx), int32_t(seg.start.y + dy), nInvalidZ);
    return Point(int32_t(seg.start.x + dx * k / d2), int32_t(seg.start.y + dy * k / d2), nInvalidZ);
}

} // namespace

float BS3GetSplineClosestPoint2D(const BS3Coefficients& coef, const Point& target, int32_t precision, float ta,
                                 float tb, Point* pPoint, float* pT)
{
    const CurveF B(coef);
    const V2 T = Scaled(target);
    const Range r(ta, tb);
    const float eps2 = Tolerance2(precision);
    Found best;
    for (float f : aQuarterGrid) {
        Found cur;
        cur.u = r.At(f);
        cur.pa = B.Pos(cur.u);
        V2 d = cur.pa - T;
        cur.R = Dot(d, d);
        V2 b1 = B.D1(cur.u);
        float h = Dot(d, B.D2(cur.u)) + Dot(b1, b1);
        while (h >= 0.001f) {
            float tn = cur.u - Dot(d, b1) / h;
            const bool clamped = r.Clamp(tn);
            if (clamped && tn == cur.u)
                break;
            const V2 p = B.Pos(tn);
            const V2 dn = p - T;
            const float Rn = Dot(dn, dn);
            if (!(Rn < cur.R)) // also rejects NaN
                break;
            const V2 m = p - cur.pa;
            cur.R = Rn;
            cur.u = tn;
            cur.pa = p;
            if (Rn <= eps2 || clamped)
                break;
            if (Dot(m, m) <= eps2)
                break;
            d = dn;
            b1 = B.D1(tn);
            h = Dot(d, B.D2(tn)) + Dot(b1, b1);
        }
        if (Consider(best, cur, eps2))
            break;
    }
    Store(best, pPoint, nullptr, pT, nullptr);
    return best.R;
}

Point BS3GetSplineClosestPointCoef2D(const BS3Spline& spline, const Point& target, int32_t precision,
                                     int32_t* pCoef)
{
    Point p;
    float t = 0.0f;
    BS3GetSplineClosestPoint2D(BS3_GetCoefficients(spline), target, precision, 0.0f, 1.0f, &p, &t);
    if (pCoef)
        *pCoef = Tamb::TruncToInt32(std::round(double(t) * BS3RANGE));
    return p;
}

float BS3GetSplineToLineDist2D(const BS3Coefficients& coef, const BS3Segment& seg, int32_t precision, float ta,
                               float tb, Point* pCurve, Point* pSeg, float* pT)
{
    const CurveF A(coef);
    const Range r(ta, tb);
    float starts[10][2];
    for (int i = 0; i < 10; ++i) {
        starts[i][0] = r.At(aQuarterGrid[i / 2]);
        starts[i][1] = float(i % 2);
    }
    const Found f = Search2(A, r, SegmentQ{Scaled(seg.start), Scaled(seg.dir)}, starts, 10, Tolerance2(precision));
    Store(f, pCurve, pSeg, pT, nullptr);
    return f.R;
}

float BS3GetSplineToSplineDist2D(const BS3Coefficients& coef1, const BS3Coefficients& coef2, int32_t precision,
                                 float ta1, float tb1, float ta2, float tb2, Point* pPoint1, Point* pPoint2,
                                 float* pT1, float* pT2)
{
    const CurveF A(coef1);
    const Range r1(ta1, tb1), r2(ta2, tb2);
    float starts[16][2];
    for (int i = 0; i < 16; ++i) {
        starts[i][0] = r1.At(aThirdGrid[i / 4]);
        starts[i][1] = r2.At(aThirdGrid[i % 4]);
    }
    const Found f = Search2(A, r1, SplineQ{CurveF(coef2), r2}, starts, 16, Tolerance2(precision));
    Store(f, pPoint1, pPoint2, pT1, pT2);
    return f.R;
}

float BS3GetSplineToCircleDist2D(const BS3Coefficients& coef, const Point& centre, int32_t r, int32_t precision,
                                 float ta, float tb, Point* pCurve, Point* pCircle, float* pT)
{
    const CurveF A(coef);
    const Range ru(ta, tb);
    const CircleQ q{Scaled(centre), float(r) * fScale};
    // Look at the side of the circle that faces the curve, as wide as the chord allows.
    const V2 b0 = A.Pos(0.0f), b1 = A.Pos(1.0f);
    const V2 chord = b1 - b0;
    const float chord2 = Dot(chord, chord);
    constexpr float fPi = 3.14159265f;
    const float width = chord2 >= q.r * q.r * 9.869604f ? fPi : std::sqrt(chord2) / q.r;
    const V2 mid = (b0 + b1) * 0.5f - q.c;
    const float theta0 = std::atan2(mid.y, mid.x) - width / 2.0f;
    float starts[16][2];
    for (int i = 0; i < 16; ++i) {
        starts[i][0] = ru.At(aThirdGrid[i / 4]);
        starts[i][1] = theta0 + width * aThirdGrid[i % 4];
    }
    const float eps2 = Tolerance2(precision);
    Found f = Search2(A, ru, q, starts, 16, eps2);
    if (f.R > eps2)
        FindCircleCrossing(A, ru, q, eps2, f);
    Store(f, pCurve, pCircle, pT, nullptr);
    return f.R;
}

uint64_t BS3GetSplineToSegmentDistInt2D(const BS3Coefficients& coef, const BS3Segment& seg, int32_t tolerance,
                                        int32_t t0, int32_t t1, int32_t* pT, Point* pCurve, Point* pSeg)
{
    if (t0 > t1) {
        const int32_t t = t0;
        t0 = t1;
        t1 = t;
    }
    const uint64_t tol2 = Sq(tolerance);
    // 64-bit window arithmetic: any int32 range is accepted.
    int64_t lo = t0, hi = t1;
    int64_t prevBest = t0 + (int64_t(t1) - t0) / 2;
    uint64_t best = UINT64_MAX;
    int32_t bestT = t0;
    Point bestCurve, bestSeg;
    // The samples of the previous pass, so that an unchanged slot is not evaluated again.
    int32_t slotT[5];
    Point slotP[5];
    bool bHaveSlots = false;
    for (;;) {
        for (int k = 0; k < 5; ++k) {
            const int32_t t = int32_t(lo + k * (hi - lo) / 4);
            if (bHaveSlots && slotT[k] == t)
                continue;
            slotT[k] = t;
            slotP[k] = EvalXY(coef, t);
            const Point foot = FootOnSegment(seg, slotP[k]);
            const uint64_t d2 = DistSq2D(slotP[k], foot);
            if (d2 < best) {
                best = d2;
                bestT = t;
                bestCurve = slotP[k];
                bestSeg = foot;
            }
        }
        bHaveSlots = true;
        if (best <= tol2)
            break;
        if (DistSq2D(bestCurve, slotP[0]) < 2 * tol2 && DistSq2D(bestCurve, slotP[4]) < 2 * tol2)
            break;
        const int64_t b = bestT;
        const int64_t width = hi - lo;
        if (b == prevBest) {
            const int64_t q = width / 4;
            if (q == 0)
                break;
            lo = b - q > t0 ? b - q : t0;
            hi = b + q < t1 ? b + q : t1;
        } else {
            const int64_t q = width / 2;
            if (q == 0)
                break;
            if (b > prevBest) {
                hi = b + q < t1 ? b + q : t1;
                lo = hi - q;
            } else {
                lo = b - q > t0 ? b - q : t0;
                hi = lo + q;
            }
        }
        prevBest = b;
    }
    if (pT)
        *pT = bestT;
    if (pCurve)
        *pCurve = bestCurve;
    if (pSeg)
        *pSeg = bestSeg;
    return best;
}

bool Tamb::IntersectPolyWithSpline2D(const Point* poly, int32_t n, const BS3Spline& spline, int32_t maxDist,
                                     int32_t precision)
{
    if (!poly || n <= 2 || maxDist == 0)
        return false;
    if (IsPointInsideConvexPoly2D(spline.p[0], poly, n) || IsPointInsideConvexPoly2D(spline.p[3], poly, n))
        return true;
    Box polyBox, splineBox;
    for (int32_t i = 0; i < n; ++i)
        polyBox.AddPoint(Point(poly[i].x, poly[i].y, nInvalidZ));
    for (const Point& p : spline.p)
        splineBox.AddPoint(Point(p.x, p.y, nInvalidZ));
    if (int64_t(IntSqrt64(BoxDist2D(polyBox, splineBox))) > maxDist)
        return false;
    const BS3Coefficients coef = BS3_GetCoefficients(spline);
    const float lim = float(maxDist) * fScale;
    const float limit = lim * lim;
    for (int32_t i = 0; i < n; ++i) {
        const Point& a = poly[i == 0 ? n - 1 : i - 1];
        const Point& b = poly[i];
        const BS3Segment seg{Point(a.x, a.y, nInvalidZ),
                             Point(Tamb::WrapSub(b.x, a.x), Tamb::WrapSub(b.y, a.y), nInvalidZ)};
        if (BS3GetSplineToLineDist2D(coef, seg, precision, 0.0f, 1.0f) <= limit)
            return true;
    }
    return false;
}
