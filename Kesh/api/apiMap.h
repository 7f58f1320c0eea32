// Script functions of the loaded map: EngineChangeMap and the suspension of passability
// refreshes.
#pragma once

struct lua_State;

namespace Kesh {

struct TMapParams;

// EngineChangeMap(name [, params]): the map parameters start at their defaults and take the
// table's "Width", "Height" and "PassBorder" numbers (floored) and its "BaseLayer" name (a
// terrain type); then the application changes to the map (an empty name unloads it).
int l_ChangeMap(lua_State* L);
// The parameters of the table at the index (defaults where it has no such field).
void ReadMapParams(lua_State* L, int nIndex, TMapParams& params);

// SuspendPassEdits([whole map]) defers the realm's refreshes (a true argument also stops object
// surface invalidation and makes the resume refresh the whole map); ResumePassEdits([box])
// refreshes the whole map or the box, then what was deferred; IsPassEditSuspended() tells
// whether the realm defers. Without a realm they report "pRealm != 0" and return nil.
int l_SuspendPassEdits(lua_State* L);
int l_ResumePassEdits(lua_State* L);
int l_IsPassEditSuspended(lua_State* L);

// EngineSaveGame(path) -> error text or false; EngineLoadGame(path) -> error text or false and
// the session's load version (the views and renderer are bound again to whatever realm is
// current afterwards); GetLoadGameVersion() -> the version of the last loaded save, nothing
// before the first load.
int l_SaveGame(lua_State* L);
int l_LoadGame(lua_State* L);
int l_GetLoadGameVersion(lua_State* L);

// SetRenderMode(name) asks for "st ui", "ui", "scene" or "movie" (any case); the render thread
// switches at its next frame. A refused request (unknown name, a change still pending) is logged
// with the call stack and raises nothing. GetRenderMode() -> the current mode's name;
// IsRenderModeChanging() -> whether a request is pending.
int l_SetRenderMode(lua_State* L);
int l_GetRenderMode(lua_State* L);
int l_IsRenderModeChanging(lua_State* L);

// [-0, +0, m] Registers the pass-edit functions as globals (the others are rows of the engine
// table).
void RegisterMapFunctions(lua_State* L);

} // namespace Kesh
