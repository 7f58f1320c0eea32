// Script functions on planar polygons given as arrays of points (rows of the engine table). An
// empty list is no polygon: logged as "not a polygon", no value returned.
#pragma once

struct lua_State;

namespace Kesh {

// Poly2DTransform(poly[, ax, ax', bx, bx', cy, cy', dy, dy', ex, fy]): every vertex becomes
// (ex + trunc(x ax/ax' + y bx/bx'), fy + trunc(x cy/cy' + y dy/dy')).
int l_Poly2DTransform(lua_State* L);
// Poly2DCenter(poly) -> the polygon moved to its vertex average, and the average.
int l_Poly2DCenter(lua_State* L);
int l_Poly2DGetCenter(lua_State* L);
// The box from the minima to the maxima + 1.
int l_Poly2DBoundingBox(lua_State* L);
// point(centre x, centre y, radius).
int l_Poly2DBoundingCircle(lua_State* L);
// OffsetConvexPoly2D(poly, distance): the convex polygon grown by the distance.
int l_OffsetConvexPoly2D(lua_State* L);
// IsPointInsidePoly2D(point or object, polygon or objects): the convex test, either winding.
int l_IsPointInsidePoly2D(lua_State* L);
// ConvexHull2D(points or objects[, offset]): the hull, grown by an offset above 0.
int l_ConvexHull2D(lua_State* L);
// PassabilityConvexHull(box, points, step, configuration): the hull of the passable border
// samples of the box (a step apart) and the points; an empty array after a report.
int l_PassabilityConvexHull(lua_State* L);

} // namespace Kesh
