// Setting a unit down with its contact spots on the walkable ground: a position, a heading
// and a tilt axis, optionally after sliding onto passable ground. Nothing here changes the
// object; the caller applies the result. Game thread, under the game lock.
#pragma once

#include <cstdint>

#include "Tamb/math/mathPoint.h"

struct lua_State;

namespace Kesh {

struct GameObject;

constexpr int32_t nMaxContactPoints = 10;

// Every point moved by the offset is passable for path-finding class 0 (true for no points).
bool ArePointsPassable(const Tamb::Point* points, int32_t nCount, const Tamb::Point& offset);
// The first ring offset (20 units apart, eight directions) that makes every point passable,
// rings tried up to the largest distance; false and (0, 0, 0) when none does.
bool FindPassableShift(Tamb::Point& shift, const Tamb::Point* points, int32_t nCount, int64_t nLargest);
// Draws the points toward the centre 20 units at a time until a passable shift is found.
void PushContactsToPassable(Tamb::Point& shift, Tamb::Point* points, int32_t nCount, const Tamb::Point& centre);
// The object's contact points turned upright with the heading and moved past its remaining
// step; the number of points, 0 for an object that is not placed.
int32_t GetContactPoints(GameObject* o, int32_t nSpotType, const Tamb::Point* pTarget, int32_t nHeading,
                         Tamb::Point& pos, Tamb::Point& centre, Tamb::Point (&points)[nMaxContactPoints]);
bool FindGroundOrientedPlacement(GameObject* o, int32_t nSpotType, const Tamb::Point* pTarget, bool bSlide,
                                 Tamb::Point& pos, int32_t& nAngle, Tamb::Point& axis);

int l_FindGroundOrientedPos(lua_State* L);
int l_SlideToPassableGround(lua_State* L);
int l_GetSpotsWeightPos(lua_State* L);

} // namespace Kesh
