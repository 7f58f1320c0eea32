// The script table `cameraMax`: Activate(view) puts the orbit camera in charge of a view (below 1:
// every view, then locked when the script function IsCameraLocked says so), IsActive() asks
// whether it steers the current view, SetCamera(eye, look-at [, time [, easing]]) places its
// frame at once, looking from eye to look-at (game units) with z up; SetCameraPrecise takes
// thousandths of game units, SetCameraEx(view, eye, look-at [, time]) a view, GetPosLookAt([view])
// answers the frame's eye and a look-at 5 m ahead, SetPositionLookatAndRoll(eye, look-at, roll)
// adds a roll in arc-minutes, SetAnimObj(object [, view]) names the object whose camera spots
// the orbit camera follows.
#pragma once

struct lua_State;

namespace Vell {

// [-0, +0, m] Fills the global table `cameraMax`.
void RegisterCameraLua(lua_State* L);

} // namespace Vell
