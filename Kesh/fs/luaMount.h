// Script functions that shape the file-system tree and read the command line: MountFolder,
// MountPack, MountMemoryFS, IsMountedInMemory, Unmount, UnmountNativeFS, GetAppCmdLine and
// TestAppCmdParam.
#pragma once

struct lua_State;

namespace Kesh {

int l_MountFolder(lua_State* L);
int l_MountPack(lua_State* L);
int l_MountMemoryFS(lua_State* L);
int l_IsMountedInMemory(lua_State* L);
int l_Unmount(lua_State* L);
int l_UnmountNativeFS(lua_State* L);
int l_GetAppCmdLine(lua_State* L);
int l_TestAppCmdParam(lua_State* L);

} // namespace Kesh
