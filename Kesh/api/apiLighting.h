// Script functions of the time of day, the sun, the terrain render mode and the marking volume
// (rows of the engine table; the depth of field is with the scene parameters).
#pragma once

struct lua_State;

namespace Kesh {

// SetTimeOfDay(time, speed): time in thousandths of a minute, speed in game ms per hour of the
// day; the day's origin is set so that now is that time.
int l_SetTimeOfDay(lua_State* L);
// GetSunPos([time]) -> azimuth, elevation (arc-minutes) at the time of day (now without one, or
// for a negative time).
int l_GetSunPos(lua_State* L);
// GetTerrainRenderMode() -> the mode; SetTerrainRenderMode(mode): the next frame takes it (-1
// cancels a request not taken yet).
int l_GetTerrainRenderMode(lua_State* L);
int l_SetTerrainRenderMode(lua_State* L);
// InMarkingVolume() -> the renderer's camera is inside a marking volume.
int l_InMarkingVolume(lua_State* L);

} // namespace Kesh
