// Engine-table families of the machine and the running program: display queries and entity
// reloads, colour-space and brightness conversions, system facts and the per-user registry,
// performance markers and logs, system helpers (addresses, folders, paths, table sizes); and
// the utility rows of system facts and diagnostics. Every function follows api/apiRule.h.
#pragma once

#include <string>
#include <vector>

struct lua_State;
struct luaL_Reg;

namespace Kesh {

int l_GetSystemDPI(lua_State* L);
int l_ReloadEntities(lua_State* L);

int l_ColorLin2SRGB(lua_State* L);
int l_ColorSRGB2Lin(lua_State* L);
int l_CalcSliderPosFromBrightness(lua_State* L);
int l_CalcBrightnessFromSliderPos(lua_State* L);

int l_GetOSName(lua_State* L);
int l_GetOSVersion(lua_State* L);
int l_GetDate(lua_State* L);
int l_GetMemoryInfo(lua_State* L);
int l_GetAvailablePhysicalMemory(lua_State* L);
int l_GetCPUInfo(lua_State* L);
int l_GetComputerName(lua_State* L);
int l_GetMachineID(lua_State* L);
int l_GetExecName(lua_State* L);
int l_GetAppId(lua_State* L);
int l_GetAppName(lua_State* L);
int l_IsDebuggerPresent(lua_State* L);
int l_ExeChecksumAndTimestamp(lua_State* L);
int l_FileSize(lua_State* L);
int l_GetTerrainTextureFiles(lua_State* L);
int l_RegistryWrite(lua_State* L);
int l_RegistryRead(lua_State* L);

int l_PerformanceMarker(lua_State* L);
int l_GetPerformanceMarkerElapsedTime(lua_State* L);
int l_GetRenderPerformanceStats(lua_State* L);
int l_LogOnlyPrint(lua_State* L);
int l_GetLastError(lua_State* L);
int l_ClearIgnoredErrors(lua_State* L);
int l_FlushLogFile(lua_State* L);
int l_GetLogFile(lua_State* L);
// DumpStrIDs, AllocALot, DumpMemStats, OverloadFile, PrecompileShaders,
// dbgMemoryAllocationTest, MemCheckpoint: registered, and they do nothing.
int l_DoNothing(lua_State* L);

int l_OpenAddress(lua_State* L);
int l_DeleteFolderTree(lua_State* L);
int l_GetUsername(lua_State* L);
int l_ConvertToOSPath(lua_State* L);
int l_gettablesizes(lua_State* L);
int l_ReloadClassEntities(lua_State* L);

// The program OpenAddress hands addresses to ("xdg-open"; tests put a stand-in in its place).
void SetOpenAddressProgram(const char* szProgram);
// Whether OpenAddress lets the address out: http://, https:// or mailto: (any letter case), no
// leading '-', no control characters, valid UTF-8 of fewer than 4096 UTF-16 units.
bool IsOpenableAddress(const std::string& sAddress);

// The utility rows of system facts and diagnostics, null-terminated.
const luaL_Reg* GetUtilSystemFunctions();

} // namespace Kesh
