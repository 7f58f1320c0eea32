// The script table `vell` (shaders, video modes, adapters, hardware), the asset reload globals
// and the render settings that reach the renderer through engine-variable callbacks.
#pragma once

#include <cstdint>

struct lua_State;

namespace Kesh {
class LuaVar;
}

namespace Vell {

// Radians; read by the cameras' automatic field of view.
extern float g_fFovAngleAutoMinY;
extern float g_fFovAngleAutoMaxY;

// Requested cap -> cap: below 1 counts as unlimited, at most 192 (the render queue keeps it,
// GetInstanceCap).
int32_t ComputeInstanceCap(int32_t nRequested);

// [-0, +0, m] Fills the global table `vell`.
void RegisterVellLuaTable(lua_State* L);
// [-0, +0, m] ReloadEntity, ReloadEntityResource, ReloadTexture and UnloadTexture.
void RegisterReloadLua(lua_State* L);
// Hooks the render settings' change callbacks; the field-of-view limits follow their defaults.
void InstallRenderSettingCallbacks();

// "vell.AnimDebugBonesFilter": the bones of the animation debug display, refilled on every change
// from pieces split at blanks and commas: "a-b" adds a to b - 1, "a" adds a; any other piece is
// logged. Ranges are kept as ranges, so a huge one costs nothing.
void OnBoneIndexListChanged(Kesh::LuaVar* pVar);
bool IsAnimDebugBone(int32_t nBone);

} // namespace Vell
