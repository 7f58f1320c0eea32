// Double-precision reference for the spline tests: the Bezier curve from its control points,
// sampling with a local search for minima, and random splines inside the supported coordinate range.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "Tamb/math/mathSpline.h"

namespace SplineRef {

struct D2
{
    double x, y;
};

inline D2 Pos(const BS3Spline& s, double t)
{
    const double u = 1.0 - t;
    const double b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
    return D2{b0 * s.p[0].x + b1 * s.p[1].x + b2 * s.p[2].x + b3 * s.p[3].x,
              b0 * s.p[0].y + b1 * s.p[1].y + b2 * s.p[2].y + b3 * s.p[3].y};
}

inline double PosZ(const BS3Spline& s, double t)
{
    const double u = 1.0 - t;
    return u * u * u * s.p[0].z + 3 * u * u * t * s.p[1].z + 3 * u * t * t * s.p[2].z + t * t * t * s.p[3].z;
}

inline D2 Dir(const BS3Spline& s, double t)
{
    const double u = 1.0 - t;
    const double c0 = 3 * u * u, c1 = 6 * u * t, c2 = 3 * t * t;
    return D2{c0 * (s.p[1].x - s.p[0].x) + c1 * (s.p[2].x - s.p[1].x) + c2 * (s.p[3].x - s.p[2].x),
              c0 * (s.p[1].y - s.p[0].y) + c1 * (s.p[2].y - s.p[1].y) + c2 * (s.p[3].y - s.p[2].y)};
}

inline D2 ToD2(const Tamb::Point& p) { return D2{double(p.x), double(p.y)}; }

inline double Dist(D2 a, D2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Arc length from t0 to t1 by dense sampling.
inline double ArcLength(const BS3Spline& s, double t0 = 0.0, double t1 = 1.0, int n = 20000, bool b3D = false)
{
    double sum = 0.0;
    D2 prev = Pos(s, t0);
    double prevZ = b3D ? PosZ(s, t0) : 0.0;
    for (int k = 1; k <= n; ++k) {
        const double t = t0 + (t1 - t0) * k / n;
        const D2 cur = Pos(s, t);
        const double z = b3D ? PosZ(s, t) : 0.0;
        sum += std::sqrt((cur.x - prev.x) * (cur.x - prev.x) + (cur.y - prev.y) * (cur.y - prev.y) +
                         (z - prevZ) * (z - prevZ));
        prev = cur;
        prevZ = z;
    }
    return sum;
}

// Smallest f(t) over [t0, t1]: n grid steps, then a golden-section search through the two
// steps around every grid point no higher than its neighbours. Lands on each local minimum
// (to about 1e-10 of the range) where dense sampling only comes within a step's movement of it.
template <class F>
double MinOver(F f, double t0, double t1, int n)
{
    std::vector<double> v(size_t(n) + 1);
    for (int k = 0; k <= n; ++k)
        v[size_t(k)] = f(t0 + (t1 - t0) * k / n);
    double best = 1e300;
    for (int k = 0; k <= n; ++k) {
        best = std::fmin(best, v[size_t(k)]);
        if ((k > 0 && v[size_t(k - 1)] < v[size_t(k)]) || (k < n && v[size_t(k + 1)] < v[size_t(k)]))
            continue;
        constexpr double g = 0.6180339887498949;
        double a = t0 + (t1 - t0) * (k > 0 ? k - 1 : k) / n, b = t0 + (t1 - t0) * (k < n ? k + 1 : k) / n;
        double c = b - g * (b - a), d = a + g * (b - a);
        double fc = f(c), fd = f(d);
        for (int i = 0; i < 50; ++i) {
            if (fc <= fd) {
                b = d, d = c, fd = fc;
                c = b - g * (b - a), fc = f(c);
            } else {
                a = c, c = d, fc = fd;
                d = a + g * (b - a), fd = f(d);
            }
        }
        best = std::fmin(best, std::fmin(fc, fd));
    }
    return best;
}

// Smallest distance from the curve over [t0, t1] to a point.
inline double MinDistToPoint(const BS3Spline& s, D2 p, double t0 = 0.0, double t1 = 1.0, int n = 1000)
{
    return MinOver([&](double t) { return Dist(Pos(s, t), p); }, t0, t1, n);
}

inline double DistToSegment(D2 p, D2 a, D2 b)
{
    const double dx = b.x - a.x, dy = b.y - a.y, l2 = dx * dx + dy * dy;
    double t = l2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / l2 : 0.0;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    return Dist(p, D2{a.x + t * dx, a.y + t * dy});
}

inline Tamb::Point P(int32_t x, int32_t y) { return Tamb::Point(x, y, Tamb::nInvalidZ); }

inline BS3Spline Spline2D(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3)
{
    return BS3Spline{{P(x0, y0), P(x1, y1), P(x2, y2), P(x3, y3)}};
}

inline BS3Spline RandomSpline(std::mt19937& rng, int32_t extent)
{
    std::uniform_int_distribution<int32_t> c(-extent, extent);
    BS3Spline s;
    for (auto& p : s.p)
        p = P(c(rng), c(rng));
    return s;
}

} // namespace SplineRef
