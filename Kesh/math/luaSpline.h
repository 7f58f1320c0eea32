// The "BS3_" spline functions of scripts: splines as arrays of four points or four point
// arguments, parameters 0..const.SplineRange (4096).
#pragma once

struct lua_State;

namespace Kesh {

// [-0, +0, m] Sets the 32 spline functions as globals and const.SplineRange = 4096; part of the
// renderer's script registration.
void RegisterSplineLua(lua_State* L);

} // namespace Kesh
