// Spatial kernels for picking and collision: rays against spheres and boxes, segments against
// planes and triangles, closest points of lines, point-to-segment and point-to-triangle
// distances, and triangle-box overlap. Float routines work on Vec3, integer routines on
// Tamb::Point with 64-bit products and truncating division. All are stateless.
#pragma once

#include <cstdint>

#include "math/mathFloat.h"

namespace Tamb {

struct SphereF
{
    Vec3 center;
    float radius;
};

// Both faces count as inside.
struct BoxF
{
    Vec3 min;
    Vec3 max;
};

struct PointNormalPlane
{
    Vec3 point;
    Vec3 normal;
};

// Tolerance of the ray routines.
constexpr float fRayEpsilon = 0.001f;

// 1 origin inside (or on) the sphere, 0 the ray enters it ahead, 2 it touches it ahead, -1 miss.
// Inline: picks test a bounding sphere before each part.
inline int32_t TestRaySphere(const SphereF& sphere, const Vec3& origin, const Vec3& dir)
{
    const Vec3 w = Vec3Sub(origin, sphere.center);
    const float c = Vec3Dot(w, w) - sphere.radius * sphere.radius;
    const float a = Vec3Dot(dir, dir);
    const float b = 2.0f * Vec3Dot(dir, w);
    const float disc = b * b - 4.0f * a * c;
    if (c < fRayEpsilon)
        return 1;
    if (disc <= fRayEpsilon)
        return disc > -fRayEpsilon && b <= fRayEpsilon ? 2 : -1;
    if (a <= 0.0f)
        return disc <= b * b + fRayEpsilon ? 0 : -1;
    if (b < fRayEpsilon || (b > 0.0f && disc >= b * b + fRayEpsilon))
        return 0;
    return -1;
}

// Same codes as TestRaySphere (2 touching, 1 from inside, 0 entering, -1 miss); hit receives the
// first point ahead and stays untouched on a miss.
int32_t IntersectRaySphere(const SphereF& sphere, const Vec3& origin, const Vec3& dir, Vec3& hit);
// 0 and the entry point (the exit point from inside), or -1.
int32_t IntersectRayBox(const BoxF& box, const Vec3& origin, const Vec3& dir, Vec3& hit);

// t is always written; true with hit when the segment meets the plane.
bool IntersectSegmentWithPlane(const Vec3& p0, const Vec3& p1, const PointNormalPlane& plane, float& t,
                               Vec3& hit);
float PlaneConstant(const PointNormalPlane& plane);
// Unit normal (p0 - p1) x (p0 - p2); a degenerate triangle gives a non-finite normal.
PointNormalPlane PlaneFromTriangle(const Vec3& p0, const Vec3& p1, const Vec3& p2);
// a and b must differ.
void ProjectPointOnLineF(const Vec3& p, const Vec3& a, const Vec3& b, float& t, Vec3& out);

int32_t DistSegmentToPoint3D(const Point& p, const Point& a, const Point& b);

// Half-sizes per axis.
bool PlaneBoxOverlap(const int64_t n[3], const int64_t vertex[3], const int32_t half[3]);

} // namespace Tamb

// Closest points of the infinite lines a1-a2 and b1-b2 (double precision, parameters not
// clamped); false for a zero direction or parallel lines.
bool ClosestPointsOfLines3D(const Tamb::Point& a1, const Tamb::Point& a2, const Tamb::Point& b1,
                            const Tamb::Point& b2, Tamb::Point& onA, Tamb::Point& onB, double& s, double& t);

// Overwrites a, b and c with their offsets from p (pass copies). Edges count as inside.
bool IsPointInTriangle3D(const Vec3& p, Vec3& a, Vec3& b, Vec3& c);
// hit stays untouched on a miss.
bool IntersectSegmentWithTriangle(const Vec3& p0, const Vec3& p1, const Vec3& a, const Vec3& b, const Vec3& c,
                                  Vec3& hit);

// Squared distance from p to the triangle; a00, a01 and a11 are e0.e0, e0.e1 and e1.e1 of
// e0 = q1 - q0, e1 = q2 - q0. closest (if given) receives the nearest point.
float PointTriangleDistance2(const Vec3& p, const Vec3& q0, const Vec3& q1, const Vec3& q2, float a00, float a01,
                             float a11, Vec3* closest);
float PointTriangleDistance2FromVertices(const Vec3& p, const Vec3& q0, const Vec3& q1, const Vec3& q2,
                                         Vec3* closest);

// Squared distance from p to the segment a-b; heights count only where valid.
int64_t SegmentPointDist2(const Tamb::Point& p, const Tamb::Point& a, const Tamb::Point& b);

// Whether the triangle overlaps the box centre +- half; touching counts.
bool TriangleBoxOverlap(const Tamb::Point& centre, const int32_t half[3], const Tamb::Point& q0,
                        const Tamb::Point& q1, const Tamb::Point& q2);
