// Planar polygons over Tamb::Point lists (x and y only unless stated): point and polygon
// tests, winding, convex hulls, half-plane clipping and offsetting, list measures and the
// minimum-area oriented rectangle. A polygon closes implicitly from its last vertex to its
// first; edge walks take that closing edge first. Products and sums are 64-bit.
#pragma once

#include <cstdint>
#include <vector>

#include "math/mathPoint.h"

namespace Tamb {

// side(a, b, p) > 0 when p lies left of a->b (y up).
int64_t PolySide2D(const Point& a, const Point& b, const Point& p);

bool SegmentCrossesPolygon2D(const Point& p1, const Point& p2, const Point* poly, int32_t n);
// Fills the shared list returned by PolyCircleIntersections (one thread only: the game thread).
bool IntersectPolyWithCircle2D(const Point* poly, int32_t n, const Point& centre, int32_t r);
const std::vector<Point>& PolyCircleIntersections();
// 1 counterclockwise, -1 clockwise, 0 undecided or fewer than three vertices.
int32_t GetPolyOrientation2D(const Point* poly, int32_t n);

Point Poly2DAverage(const Point* pts, int32_t n);
Point Poly2DGetCenter(const Point* pts, int32_t n);
// (centre x, centre y, radius).
Point Poly2DBoundingCircle(const Point* pts, int32_t n);
Box Poly2DBoundingBox(const Point* pts, int32_t n);
// Moves the points so that their centre is the origin; returns the old centre.
Point Poly2DCenter(Point* pts, int32_t n);
void Poly2DTransform(Point* pts, int32_t n, float m00, float m01, float m10, float m11, int32_t tx, int32_t ty);

// The part of the polygon right of a->b.
void ClipPolygonByLine2D(const Point& a, const Point& b, const Point* poly, int32_t n, std::vector<Point>& out);

struct OrientedRectangle
{
    Point centre;
    Point u; // length 100, x and y only
    Point v; // (-u.y, u.x)
    int32_t halfWidth = 0;  // along u
    int32_t halfHeight = 0; // along v
    int64_t area = 0;       // halfWidth * halfHeight
};

// Appends the four corners of the smallest-area rectangle around the points, grown by margin.
// Returns false (nothing appended) for no points.
bool MinOrientedRectangle2D(const Point* pts, int32_t n, std::vector<Point>& out, int32_t margin);
// The rectangle itself; false for no points.
bool MinOrientedRectangle(const Point* pts, int32_t n, OrientedRectangle& rect);
void MinOrientedRectangleCorners(const OrientedRectangle& rect, int32_t margin, std::vector<Point>& out);

} // namespace Tamb

// Either winding: true when p is on one side of every edge (on an edge counts as inside a
// counterclockwise polygon only).
bool IsPointInsideConvexPoly2D(const Tamb::Point& p, const Tamb::Point* poly, int32_t n);
bool PolyIntersectsPoly2D(const Tamb::Point* pa, int32_t na, const Tamb::Point* pb, int32_t nb);
// Clockwise hull from the top point; collinear points left out.
void BuildConvexHull2D(const Tamb::Point* pts, int32_t n, std::vector<Tamb::Point>& out);
// Grows a clockwise convex polygon by d (shrinks for d < 0). out must be empty; false (out
// empty) when nothing is left.
bool OffsetConvexPolygon2D(const Tamb::Point* poly, int32_t n, int32_t d, std::vector<Tamb::Point>& out);
