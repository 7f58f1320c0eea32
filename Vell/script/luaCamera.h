// The camera script tables. `camera` works on whatever controller steers a view: position and
// direction of its frame, the field of view (SetFovX/SetFovY over a time, SetAutoFovX by the
// window's aspect), the aspect, viewports and the number of views, locking, Deactivate, and
// IsPointInView / GetViewArea. `cameraFly` and `cameraMax` activate and place the free-flying
// and the orbit camera; `cameraRTS` and `camera3p` belong to the strategy and third-person
// cameras. View numbers count from 1 (below 1: the current view); a number past the views in
// use selects nothing and fails as the function fails. Points are game units, angles
// arc-minutes, times milliseconds. Failed argument checks are reported (logged as script
// errors, result nil) or quiet (logged with verbose logging only, a neutral result), function
// by function; a function whose controller is of another class does nothing.
#pragma once

struct lua_State;
struct luaL_Reg;

namespace Vell {

// [-0, +0, m] Fills the global tables `camera`, `cameraRTS`, `cameraFly`, `camera3p` and
// `cameraMax`, in this order.
void RegisterCameraLua(lua_State* L);

// Deactivate (kind 0) and the tables' Activate (1 fly, 2 orbit, 3 strategy, 4 third-person):
// one view number; below 1 every view, and then the first view is locked when the script
// function IsCameraLocked says so. Results as a script function's.
int ActivateCamera(int nKind, lua_State* L);

// camera.GetPos: the view frame's position ([view]), for the other tables too.
int LuaCameraGetPos(lua_State* L);
// The functions of `cameraRTS`, in registration order (null-terminated).
const luaL_Reg* GetCameraRtsFunctions();
// The functions of `camera3p` (null-terminated).
const luaL_Reg* GetCamera3pFunctions();

} // namespace Vell
