// Cones and cylinders: lines, rays and segments against cones (float), triangles against
// upright cylinders (integer) and infinite cones (float), and the frames the obstacle queries
// build between two centre points. Angles are arc-minutes. All routines are stateless.
#pragma once

#include <cstdint>

#include "math/mathFloat.h"

namespace Tamb {

// Length of the integer frame axes.
constexpr int32_t nFrameUnit = 32768;

// The line p0-p1 against the cone at apex along axis (any length) with the half-angle, cut to
// axial heights 0..height unless height is -1. 0 no intersection, 1 a point, 2 an interval t[0]
// <= t[1] along dir from origin (infinite ends open).
int32_t IntersectLineWithCone(const Point& p0, const Point& p1, const Point& apex, const Point& axis, int32_t angle,
                              int32_t height, float t[2], Vec3& origin, Vec3& dir);
// Finite ends become points; open ends are flagged and their entries left as they were.
void ConeIntervalToPoints(const float t[2], const Vec3& origin, const Vec3& dir, Point out[2], bool open[2]);
int32_t LineIntersectsCone(const Point& p0, const Point& p1, const Point& apex, const Point& axis, int32_t angle,
                           int32_t height, Point out[2], bool open[2]);
// As the line form, cut to the ray from p0; the count is that of the whole line.
int32_t RayIntersectsCone(const Point& p0, const Point& p1, const Point& apex, const Point& axis, int32_t angle,
                          int32_t height, Point out[2], bool open[2]);
// As the line form, cut to the segment; both points are always written on a hit.
int32_t SegmentIntersectsCone(const Point& p0, const Point& p1, const Point& apex, const Point& axis, int32_t angle,
                              int32_t height, Point out[2]);

// True when the origin lies inside the convex polygon (either winding, boundary included). A
// polygon without area contains the origin only where its points surround it on their line.
bool OriginInConvexPoly2D(const Point* pts, int32_t n);
// Squared x,y distance from the origin to the segment a-b.
int64_t OriginSegmentDist2D2(const Point& a, const Point& b);
// Whether the root range of an edge against a cone lies in lo/den .. hi/den.
bool EdgeConeRootTest(float c1, float c2, float disc, float lo, float hi, float den);

} // namespace Tamb

// Axes of length 32768 with Z along c0-c1; returns the axis length (the signed height
// difference for an upright axis).
int32_t BuildCylinderFrame(const Tamb::Point& c0, const Tamb::Point& c1, Tamb::Point& X, Tamb::Point& Y,
                           Tamb::Point& Z);
// The cone through the circle r0 around c0 and the circle r1 around c1. Exchanges the caller's
// centres and radii so that r0 < r1. False when the centres or the radii are equal.
bool BuildConeFrame(Tamb::Point& c0, Tamb::Point& c1, int32_t& r0, int32_t& r1, Vec3& apex, Vec3& axis, float& cos2);

bool IntersectTriangleWithCylinderFrame(const Tamb::Point& q0, const Tamb::Point& q1, const Tamb::Point& q2,
                                        const Tamb::Point& origin, int32_t height, const Tamb::Point& X,
                                        const Tamb::Point& Y, const Tamb::Point& Z, int32_t radius);
// The upright cylinder standing on base; touching counts.
bool IntersectTriangleWithCylinder(const Tamb::Point& q0, const Tamb::Point& q1, const Tamb::Point& q2,
                                   const Tamb::Point& base, int32_t height, int32_t radius);
// The infinite single cone with unit axis; touching counts.
bool IntersectTriangleWithConeFrame(const Tamb::Point& q0, const Tamb::Point& q1, const Tamb::Point& q2,
                                    const Vec3& apex, const Vec3& axis, float cos2);
