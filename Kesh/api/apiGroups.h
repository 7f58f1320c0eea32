// Script functions on groups of game objects and small angle, distance and order helpers (rows
// of the engine table).
#pragma once

#include <vector>

#include "Tamb/math/mathPoint.h"

struct lua_State;

namespace Kesh {

struct GameObject;

// The average of the objects' visual positions (64-bit sums, truncated); (0, 0, 0) for none.
Tamb::Point CenterOfObjects(const std::vector<GameObject*>& objects);
// Planar: turns the objects by the angle (arc-minutes) about the centre after moving them by
// the offset; an invalid centre is the objects' centre, an invalid offset none. One area
// refresh of the realm for the whole move.
void RotateObjectsAroundCenter2D(const std::vector<GameObject*>& objects, int32_t nAngle, Tamb::Point centre,
                                 const Tamb::Point& offset);

// CenterOfMasses(objects) -> point (false after a report).
int l_CenterOfMasses(lua_State* L);
// RotateObjectsAroundCenter(objects, angle or quaternion[, centre[, offset]]).
int l_RotateObjectsAroundCenter(lua_State* L);
// MinOrientedRectangle2D(objects, margin) -> four corners around the collision surfaces of the
// objects that are no roads, or nothing without surfaces.
int l_MinOrientedRectangle2D(lua_State* L);
// SetOrientaionTo(object, point): turns the object toward the point, 4 ms per degree.
int l_SetOrientaionTo(lua_State* L);
// CompTables(a, b) -> 0, -1 or 1 by object address (nil the lowest).
int l_CompTables(lua_State* L);
// CompDistances(p1, p2, p3, ratio) -> |p1 - p2|^2 < |p2 - p3|^2 * ratio in the plane.
int l_CompDistances(lua_State* L);
// AngleDiff(a, b) -> a - b in -10800..10800.
int l_AngleDiff(lua_State* L);

} // namespace Kesh
