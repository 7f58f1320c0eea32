// Script functions of the views' scene parameters: SetSceneParam, GetSceneParam,
// SetSceneVectorParam, GetSceneVectorParam, the depth-of-field and the reverb settings.
#pragma once

struct lua_State;

namespace Kesh {

// Each takes an optional leading view number (a number or a numeric string; 1 and 2 name the
// views, 0 or less the current view) and otherwise acts on the current view. Times are game
// time: a change starts at now + delay and moves over the duration.
//   SetSceneParam([view,] name, value [, duration [, delay]])
//   GetSceneParam([view,] name) -> value at now (0 for an unknown name or without views)
//   SetSceneVectorParam([view,] name, index, value, duration, delay)
//   GetSceneVectorParam([view,] name, index) -> element at now (0 past the vector's end)
// Bad arguments are reported under the function's name and answer nil.
int l_SetSceneParam(lua_State* L);
int l_GetSceneParam(lua_State* L);
int l_SetSceneVectorParam(lua_State* L);
int l_GetSceneVectorParam(lua_State* L);

// The current view's depth of field, six values in hundredths of a world unit (strengths in
// percent), taking effect at now + t:
//   SetDOFParams(nearStrength, nearDefocus, nearFocus, farStrength, farFocus, farDefocus, t)
//   SetDOFParams(nearFocus, farFocus, strength, t)      -- defocus at a third / three times
//   SetDOFParams(focusPercent, strength, t)            -- from the view camera's lens
//   GetDOFParams() -> the six values in the first form's order
// Other argument counts are ignored; a bad argument is reported and answers nil.
int l_SetDOFParams(lua_State* L);
int l_GetDOFParams(lua_State* L);

// The current view's reverb: SetReverbParameters({Key = value, ...}, duration) moves the keys
// of the view's reverb block (DryGain ... RoomSize) it holds; GetReverbParameters() answers the
// listener's keys (DryLevel ... AirAbsorptionHF), 0 for those the block lacks. Neither reports.
int l_SetReverbParameters(lua_State* L);
int l_GetReverbParameters(lua_State* L);

} // namespace Kesh
