// Script functions that steer the application: quit and restart, the binary-asset reload
// request, and RenderFrame.
#pragma once

#include <string>
#include <vector>

struct lua_State;

namespace Kesh {

// quit([value]): asks the main thread to quit. nil, false or no argument: a normal quit;
// "restart" (exactly; a number counts as its text): a new copy of the program starts with the
// same arguments, then this one quits normally; any other value ends the process at once
// (status 255) without "OnApplicationQuit".
int l_quit(lua_State* L);
// IsQuitInProcess(): the main thread received the quit.
int l_IsQuitInProcess(lua_State* L);
// LoadBinAssets(folder): the game thread reloads the binary assets from the folder's
// "BinAssets" after the next rendered frame; AreBinAssetsLoading() is true until it has.
int l_LoadBinAssets(lua_State* L);
int l_AreBinAssetsLoading(lua_State* L);
// ForceReloadBinAssets(): the next binary-asset check reloads whatever the folder.
int l_ForceReloadBinAssets(lua_State* L);
// SetupDirectories(): creates and mounts the user folders.
int l_SetupDirectories(lua_State* L);
// DebugPrint(text): writes the text as one log line.
int l_DebugPrint(lua_State* L);
// RenderFrame(): lets the render thread draw one frame, the game lock left meanwhile. Returns
// at once without a started renderer, on the main thread and once the quit began.
int l_RenderFrame(lua_State* L);

// What quit does to the process; tests and fuzzing put their own in.
struct QuitActions
{
    // Starts the program with the arguments (no shell); false when it could not start.
    bool (*pfnStartProcess)(const std::string& sProgram, const std::vector<std::string>& args);
    // Closes the log, the allocation tracking and the file systems, then _exit(255).
    void (*pfnEndNow)();
};
// Null restores the real actions. Returns the previous ones.
const QuitActions* SetQuitActions(const QuitActions* pActions);

} // namespace Kesh
