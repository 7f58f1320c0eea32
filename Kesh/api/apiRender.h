// Script functions that start the renderer and reach its assets: InitRenderEngine,
// ReloadTextureHeaders.
#pragma once

struct lua_State;

namespace Kesh {

// InitRenderEngine([pattern]): starts the installed renderer (main window, render device, shader
// cache "ShaderCache" from the pattern, cursors). Returns false when the renderer started and true
// when it did not (also without an installed renderer); a failed start leaves nothing behind.
int l_InitRenderEngine(lua_State* L);

// ReloadTextureHeaders(): reloads the renderer's texture-header database; nothing without a
// started renderer.
int l_ReloadTextureHeaders(lua_State* L);

// WriteScreenshot(path[, area] | path, width, height[, area[, quality[, keep alpha]]]): asks the
// renderer for a screenshot written at the end of its next frame; true when it took the request.
int l_WriteScreenshot(lua_State* L);
// ScreenshotWritten(): true, false once a renderer exists and has no screenshot left to write.
int l_ScreenshotWritten(lua_State* L);

// [-0, +0, m] Registers the functions above as globals.
void RegisterRenderEngineFunctions(lua_State* L);

} // namespace Kesh
