// Engine-table rows of the desktop: the mouse cursor and window input, folders, the open-file
// dialog, the message box and statistics; and the protected calls with their diagnostics.
#pragma once

#include <string>
#include <vector>

struct lua_State;

namespace Kesh {

// Cursor paths and modes. SetAppMouseCursor(path), SetUIMouseCursor([path]),
// SetWaitMouseCursorFile(path), SetWaitMouseCursor(waiting): store and show the cursor in force
// (wait over UI over default); GetMouseCursor() names it.
int l_SetAppMouseCursor(lua_State* L);
int l_SetUIMouseCursor(lua_State* L);
int l_SetWaitMouseCursorFile(lua_State* L);
int l_SetWaitMouseCursor(lua_State* L);
int l_GetMouseCursor(lua_State* L);
int l_HideMouseCursor(lua_State* L);
int l_ShowMouseCursor(lua_State* L);
int l_IsMouseCursorHidden(lua_State* L);
int l_SetMouseDeltaMode(lua_State* L);
int l_IsFocused(lua_State* L);
// There is no on-screen keyboard: the first checks its boolean, the second answers 0.
int l_ShowVirtualKeyboard(lua_State* L);
int l_VirtualKeyboardHeight(lua_State* L);

// GetCWD(), GetExecDirectory(): the folders, or their error texts.
int l_GetCWD(lua_State* L);
int l_GetExecDirectory(lua_State* L);
// OpenBrowseDialog(folder, filter[, must exist[, multiple]]): a path, a table of paths, nothing
// when cancelled, or nil and the folder's error text.
int l_OpenBrowseDialog(lua_State* L);
// IsFolder(path) in the root file system; IsFolderUnpacked(native path).
int l_IsFolder(lua_State* L);
int l_IsFolderUnpacked(lua_State* L);
// SystemMessageBox(caption, message): the message shown as it is.
int l_SystemMessageBox(lua_State* L);
int l_GetGameObjectStats(lua_State* L);
int l_GetMaxStrIDMemoryStats(lua_State* L);
int l_GetMapPath(lua_State* L);
// ResetMemStats (and ResetAllocStats): clears the allocation-size statistics, when kept.
int l_ResetMemStats(lua_State* L);

// procall(f, ...) and sprocall(f, ...): true and f's results, or false and the message handler's
// message; f may yield under sprocall only.
int l_procall(lua_State* L);
int l_sprocall(lua_State* L);
int l___finish_sprocall(lua_State* L);
int l_IsCFunction(lua_State* L);
int l___InternalLuaAssertTest(lua_State* L);

// The desktop's dialogs; tests and fuzzing put stand-ins in. The browse runner starts the dialog
// program by its arguments and gives its output; false when it was cancelled or could not run.
struct DesktopDialogs
{
    void (*pfnMessageBox)(const char* szCaption, const char* szMessage);
    bool (*pfnRunBrowseDialog)(const std::vector<std::string>& argv, std::string& sOut);
};
// Null restores the real ones. Returns the previous ones.
const DesktopDialogs* SetDesktopDialogs(const DesktopDialogs* pDialogs);

} // namespace Kesh
