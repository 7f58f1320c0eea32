// The ground-collision script functions and their registration as global functions.
#pragma once

struct lua_State;

namespace Kesh {

int l_Collide(lua_State* L);
int l_CollidePF(lua_State* L);
int l_CollideUnits(lua_State* L);
int l_CollideRealPosContainer(lua_State* L);
int l_CloneRealPosContainer(lua_State* L);
int l_RealPosContainerToString(lua_State* L);

int l_CollideCheckPassability(lua_State* L);
int l_CollideCheckPoints(lua_State* L);
int l_CollideCheckPointsPaired(lua_State* L);
int l_SlidePassability(lua_State* L);
int l_SlideMovePassability(lua_State* L);
int l_FindPassable(lua_State* L);
int l_FindSlidePosAtDestRadius(lua_State* L);

// The "const" values CheckPreAction, CheckAction and CheckPostAction and the passability
// functions; registered immediately after RegisterCollisionLua (collision/luaCollision.h).
void RegisterPassabilityLua(lua_State* L);

} // namespace Kesh
