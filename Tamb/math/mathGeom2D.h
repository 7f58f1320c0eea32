// Planar kernels for lines, segments and circles on the map plane. Only x and y are read;
// built points are 2D. Products are 64-bit, quotients truncate toward zero into int32.
#pragma once

#include <cstdint>

#include "math/mathPoint.h"

namespace Kesh {
// The map's rectangle inside its border (min and max both inside here), heights invalid.
// The terrain writes it when it sizes a map; segment clipping reads it without a lock.
extern Tamb::Box MapBox;
} // namespace Kesh

namespace Tamb {

// Ceiling for positive v, floor otherwise; NaN or outside int32 gives INT32_MIN.
int32_t RoundAwayFromZero(double v);

// Orders the corners in place (per axis), then tests a <= p <= b.
bool PointInRect2D(Point& a, Point& b, const Point& p);

bool IntersectSegmentWithSegment2D(const Point& a1, const Point& a2, const Point& b1, const Point& b2,
                                   Point& out);
bool LineCrossSegmentParam2D(const Point& a, const Point& b, const Point& c, const Point& d, float& t);
// Foot of p on the line a-b, not clamped. A degenerate line (a = b in x, y) gives a.
Point ProjectPointOnLine2D(const Point& a, const Point& b, const Point& p);
int32_t DistSegmentToSegment2D(const Point& a1, const Point& a2, const Point& b1, const Point& b2);
bool IntersectSegmentWithCircle2D(const Point& a, const Point& b, const Point& c, int32_t r, Point& out1,
                                  Point& out2);
// Where the line through a, b only touches the circle (the centre lies exactly r from it, in
// integers): the touching point, the centre's foot on the line rounded away from the centre as
// the crossings are. False for any other line and for a degenerate one; with bSegment also when
// the point lies outside the segment's bounding rectangle.
bool CircleTangentPoint2D(const Point& a, const Point& b, const Point& c, int32_t r, bool bSegment, Point& out);

} // namespace Tamb

bool IntersectLines2D(const Tamb::Point& a1, const Tamb::Point& a2, const Tamb::Point& b1,
                      const Tamb::Point& b2, Tamb::Point& out);
// Squared 2D distance from p to the segment a-b; closest (if given) receives the nearest point.
int64_t SegmentPointDist2D2(const Tamb::Point& a, const Tamb::Point& b, const Tamb::Point& p,
                            Tamb::Point* closest = nullptr);
// A tangent line counts as a miss.
bool LineCircleIntersection2D(const Tamb::Point& a, const Tamb::Point& b, const Tamb::Point& c, int32_t r,
                              Tamb::Point& out1, Tamb::Point& out2);
// Clips p1-p2 in place to Kesh::MapBox; heights untouched.
bool ClipSegmentToMapBox(Tamb::Point& p1, Tamb::Point& p2);
