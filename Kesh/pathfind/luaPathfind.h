// The script table "pf" and the path constants of "const", and the global map queries.
// Registered at engine start; everything runs on the game thread under the game lock.
#pragma once

struct lua_State;

namespace Kesh {

// [-0, +0, m] Searches, reachability and sample placement into "pf", the result constants
// into "const", and the "Kesh.ForEachReachable" type.
void RegisterPathfindingLua(lua_State* L);
// [-0, +0, m] Step, Stop, tunnels, path state and movement settings into "pf", the path
// flag constants into "const".
void RegisterMovementLua(lua_State* L);
// [-0, +0, m] GetMap, GetMapBox, GetPassablePointNearby, GetDestlockablePointNearby,
// GetDestlockablePointCone, ForeachPointInCone and CanDestlock as globals.
void RegisterMapQueryLua(lua_State* L);

// Reachability floods (pfReachable.cpp).
int l_ReachableGrid(lua_State* L);
int l_ForEachReachable(lua_State* L);
int l_ForEachReachableDelayed(lua_State* L);
int l_FilterReachable(lua_State* L);
void RegisterReachableType(lua_State* L);

// Formation placement (pfPlaceSample.cpp).
int l_PlaceSample(lua_State* L);
int l_PlaceSample2(lua_State* L);
int l_PlaceSample3(lua_State* L);
int l_PlaceSample4(lua_State* L);

} // namespace Kesh
