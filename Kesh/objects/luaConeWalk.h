// The walk over the points of a cone: arcs of points at growing radii around a direction, each
// handed to the script function in argument 7 of the running call until it answers false.
#pragma once

#include <cstdint>

#include "Tamb/math/mathPoint.h"

struct lua_State;

namespace Kesh {

// [-0, +0, e] Calls the function at argument 7 with a new point; false when it returned false.
bool CallConePointFunction(lua_State* L, const Tamb::Point& pt);
// Every sample of the cone walk below handed to fn until it returns false; false then.
bool WalkConePoints(const Tamb::Point& origin, const Tamb::Point& dir, int32_t a, int32_t r1, int32_t r2, int32_t s,
                    bool (*fn)(void* pContext, const Tamb::Point& pt), void* pContext);
// [-0, +0, e] Every point of the cone from the origin along dir, half-angle a (arc-minutes),
// radii r1 to r2 in steps of s (which must not be 0). Points have no height.
void ForEachPointInCone(lua_State* L, const Tamb::Point& origin, const Tamb::Point& dir, int32_t a, int32_t r1,
                        int32_t r2, int32_t s);

} // namespace Kesh
