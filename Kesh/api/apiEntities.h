// Script functions that query and tune entity definitions by name, and the remap tables of the
// terrain types entity surfaces paint (rows of the engine table). States are global state
// indices; unknown entities and states answer neutral values and change nothing.
#pragma once

struct lua_State;

namespace Kesh {

// Speed modifiers (1000 normal) and step modifiers (percent): the getters answer 1000 and 100
// for an unknown entity or state; the setters change the state's owner (a parent for an
// inherited state).
int l_GetStateSpeedModifier(lua_State* L);
int l_SetStateSpeedModifier(lua_State* L);
int l_GetStateStepModifier(lua_State* L);
int l_SetStateStepModifier(lua_State* L);
int l_GetEntityFadeDistances(lua_State* L);
int l_SetEntityFadeDistances(lua_State* L);
int l_GetSpotNameByType(lua_State* L);
int l_GetStateIdx(lua_State* L);
int l_GetStateName(lua_State* L);
// GetEntityNumSurfaces(entity[, state], mask): surfaces of the type of the mask's highest bit.
int l_GetEntityNumSurfaces(lua_State* L);
// Without a name (or the empty one) the maxima over all entities; "pEntity" for an unknown one.
int l_GetEntityMaxSurfacesRadius(lua_State* L);
int l_GetEntityMaxSurfacesBox(lua_State* L);
int l_GetEntitySize(lua_State* L);
int l_GetEntityBoundingBox(lua_State* L);
int l_IsEntityStateInherited(lua_State* L);
int l_IsEntityStateUnpacked(lua_State* L);
int l_IsEntityUnpacked(lua_State* L);
int l_IsValidEntity(lua_State* L);
int l_GetInheritedEntities(lua_State* L);
int l_GetAllEntities(lua_State* L);
int l_SetSurfacesTerrainRemap(lua_State* L);
int l_AddSurfacesTerrainRemap(lua_State* L);

} // namespace Kesh
