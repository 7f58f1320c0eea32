// How close a BS3 spline comes to a point, a segment, a circle, another spline or a polygon, in
// the map plane. The float queries work on coordinates scaled by 0.01 (one unit = 100 world
// units): they return squared distances in those units and points rounded back to world units
// (2D). Each runs a Newton iteration on the squared distance from a small fixed grid of starts.
// Precision p (world units) sets the tolerance: 0.005 scaled units for p <= 0, else p * 0.01.
// Parameter ranges may be given in either order.
#pragma once

#include <cstdint>

#include "math/mathSpline.h"

// The segment start + s * dir, s in [0, 1].
struct BS3Segment
{
    Tamb::Point start;
    Tamb::Point dir;
};

float BS3GetSplineClosestPoint2D(const BS3Coefficients& coef, const Tamb::Point& target, int32_t precision,
                                 float ta, float tb, Tamb::Point* pPoint = nullptr, float* pT = nullptr);

// Over the whole curve; pCoef receives the parameter in 0..BS3RANGE.
Tamb::Point BS3GetSplineClosestPointCoef2D(const BS3Spline& spline, const Tamb::Point& target, int32_t precision,
                                           int32_t* pCoef = nullptr);

float BS3GetSplineToLineDist2D(const BS3Coefficients& coef, const BS3Segment& seg, int32_t precision, float ta,
                               float tb, Tamb::Point* pCurve = nullptr, Tamb::Point* pSeg = nullptr,
                               float* pT = nullptr);

float BS3GetSplineToSplineDist2D(const BS3Coefficients& coef1, const BS3Coefficients& coef2, int32_t precision,
                                 float ta1, float tb1, float ta2, float tb2, Tamb::Point* pPoint1 = nullptr,
                                 Tamb::Point* pPoint2 = nullptr, float* pT1 = nullptr, float* pT2 = nullptr);

float BS3GetSplineToCircleDist2D(const BS3Coefficients& coef, const Tamb::Point& centre, int32_t r,
                                 int32_t precision, float ta, float tb, Tamb::Point* pCurve = nullptr,
                                 Tamb::Point* pCircle = nullptr, float* pT = nullptr);

// Integer search by narrowing a window of five samples over t0..t1 (0..BS3RANGE, either order):
// the squared distance in world units. A local search: it homes in on the minimum next to the
// best sample and stops once within the tolerance.
uint64_t BS3GetSplineToSegmentDistInt2D(const BS3Coefficients& coef, const BS3Segment& seg, int32_t tolerance,
                                        int32_t t0, int32_t t1, int32_t* pT = nullptr,
                                        Tamb::Point* pCurve = nullptr, Tamb::Point* pSeg = nullptr);

namespace Tamb {

// True when the spline starts or ends inside the convex polygon or passes within maxDist of one of
// its edges.
bool IntersectPolyWithSpline2D(const Point* poly, int32_t n, const BS3Spline& spline, int32_t maxDist,
                               int32_t precision);

} // namespace Tamb
