// Change callbacks of engine variables that are wired to engine code, and the start-up step
// that sets the worker-thread counts.
#pragma once

namespace Kesh {

class LuaVar;

// Worker threads of the "CPU Task" (1 MiB stacks), "IO Task" and "Audio Task" (512 KiB)
// queues: start as many workers as the variable says (at most 64; none for 0 or less).
void OnCPUTaskThreadsChanged(LuaVar* pVar);
void OnIOTaskThreadsChanged(LuaVar* pVar);
void OnAudioTaskThreadsChanged(LuaVar* pVar);

// The debug module's switches follow their variables.
void OnOutputDebugStringChanged(LuaVar* pVar);
void OnLuaErrorMessageChanged(LuaVar* pVar);
void OnAssertMessageChanged(LuaVar* pVar);
// Loaded precompiled functions keep their debug information while "config.LuaDebugInfo" is on.
void OnLuaDebugInfoChanged(LuaVar* pVar);
// Read by the Platform table at a script state's creation; set by the "Platform.developer"
// change callback.
extern bool g_bDeveloper;
// Copies "Platform.developer" into g_bDeveloper.
void OnPlatformDeveloperChanged(LuaVar* pVar);

// Shared by the terrain settings that need the chunk cache rebuilt: requests the reload by
// setting "vell.TR_ForceReload" to 1 unless it already is.
void OnTerrainReloadSettingChanged(LuaVar* pVar);
// Naming a render target to show switches "vell.ShowRTEnable" on.
void OnShowRTChanged(LuaVar* pVar);

// The nine settings that shape the texture-streaming slots set its restart flag (set at start):
// the slots are made again at the next main-loop pass.
void OnDTMSettingChanged(LuaVar* pVar);
void RequestDtmRestart();
bool IsDtmRestartPending();
// Reads and clears the flag.
bool TakeDtmRestart();

// System start: the "IO Task" count 2, "Audio Task" 1 and "CPU Task" the processor count minus
// one (at least 1), in that order, each through the change rule so its callback starts the
// workers.
void StartTaskThreads();

} // namespace Kesh

// The cameras' settings (session/sesCameras.h).
namespace Vell {
void OnFovAngleAutoLimitChanged(Kesh::LuaVar* pVar);
void OnEasingSettingChanged(Kesh::LuaVar* pVar);
void OnCameraEasingChanged(Kesh::LuaVar* pVar);
} // namespace Vell
