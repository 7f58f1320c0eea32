// Shape tools for BS3 splines in the map plane: the largest turning angle, the minimum-radius
// test, the centre of the turning circle, and two ways of building a spline between two points
// with given directions. Angles are arc-minutes, lengths world units; the float tools work on
// coordinates scaled by 0.01. A direction with x = y = 0 counts as absent.
#pragma once

#include <cstdint>

#include "math/mathFloat.h"
#include "math/mathSpline.h"

// (largest turning angle, the same, 0): the largest angle between consecutive chords of about
// step world units. 0 for a straight or zero-length spline.
Tamb::Point BS3GetSplineCurvature2D(const BS3Spline& spline, int32_t step);

// True when the radius of curvature falls below minRadius at one of n samples.
bool BS3IsTooSharp2D(const BS3Spline& spline, int32_t minRadius, int32_t n);

// The curve point at tau and the centre of curvature there; false (nothing written) where the
// curve does not bend.
bool BS3GetTurnCenterPrecise2D(const BS3Coefficients& coef, float tau, Tamb::Point& centre, Tamb::Point& point);

// Handles of half the chord along the directions. The end direction points from the end back
// along the curve; a missing handle goes half way to the other one.
void BS3CreateSmoothSpline2D(const Tamb::Point& start, const Tamb::Point& startDir, const Tamb::Point& end,
                             const Tamb::Point& endDir, BS3Spline& out);
void BS3CreateSmoothSpline3D(const Tamb::Point& start, const Tamb::Point& startDir, const Tamb::Point& end,
                             const Tamb::Point& endDir, BS3Spline& out);

// Least curvature: both handles where the two direction lines meet when that point lies ahead of
// the start and behind the end. endDir is the direction of travel at the end.
void BS3GetMinCurveSpline2D(const Tamb::Point& start, const Tamb::Point& startDir, const Tamb::Point& end,
                            const Tamb::Point& endDir, BS3Spline& out);

// Intersection of the lines p0 + s*d0 and p1 + s*d1 (2D); false when they are parallel.
bool IntersectPointDirLines2D(const Tamb::Point& p0, const Tamb::Point& d0, const Tamb::Point& p1,
                              const Tamb::Point& d1, Tamb::Point& out);
// x0 lies ahead of p0 along d0 and x1 behind p1 along d1, each at least sqrt(minDist2) away
// unless minDist2 is 0.
bool IsAheadOfBoth2D(const Tamb::Point& p0, const Tamb::Point& d0, const Tamb::Point& p1, const Tamb::Point& d1,
                     const Tamb::Point& x0, const Tamb::Point& x1, int64_t minDist2);

// Float coefficients (already scaled): the radius of curvature at tau is below sqrt(r2).
bool BS3IsCurveTooSharpAt2D(const Vec2& a1, const Vec2& a2, const Vec2& a3, float tau, float r2);
void BS3EvalDerivatives2DF(const Vec2& a0, const Vec2& a1, const Vec2& a2, const Vec2& a3, float tau, Vec2& pos,
                           Vec2& d1, Vec2& d2);

// atan2(v.y, v.x) in radians.
float Vec2Angle(const Vec2& v);
// v turned a quarter turn counterclockwise: (-v.y, v.x).
Vec2 Vec2Perpendicular(const Vec2& v);
