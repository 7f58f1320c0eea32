// Small argument readers shared by the ground-collision script functions.
#pragma once

#include <cstdint>
#include <vector>

struct lua_State;

namespace Tamb {
struct Point;
}

namespace Kesh {

// A number floored to int32 (saturating; NaN reads 0); false for any other value.
bool ReadFlooredInt(lua_State* L, int nIndex, int32_t& nOut);
// The "Kesh.Point" payload at the index, or null.
const Tamb::Point* ToPointArg(lua_State* L, int nIndex);
// A real-position container: a full userdata of exactly 12 bytes without a metatable, as
// CollideRealPosContainer makes them; its three floats, or null for anything else.
float* ToRealPosContainer(lua_State* L, int nIndex);
// A point array and its radius array (each radius array at least as long as its points); false
// for a wrong type or a radius array shorter than its points.
bool ReadPointsAndRadii(lua_State* L, int nPoints, int nRadii, std::vector<Tamb::Point>& points,
                        std::vector<int32_t>& radii);

} // namespace Kesh
