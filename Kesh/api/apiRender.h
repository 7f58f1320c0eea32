// Script functions that start the renderer, reach its assets and read the display state (rows
// of the engine table).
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

// UpdateRenderEngineTime(): the render clocks follow the game session's.
int l_UpdateRenderEngineTime(lua_State* L);
// RenderDocProfile(...): no effect (no frame capture tool here).
int l_RenderDocProfile(lua_State* L);

// Display queries. Without a started renderer they answer false, {width = 0, height = 0}, 0, 0,
// 0 and 0, and SetCameraOffset changes nothing.
// IsVsync(): never on the OpenGL device. GetWindowDim(): the back buffer's size.
// GetRefreshRate(): the fullscreen mode's rate, 0 while windowed. FullscreenMode(): 0, 1 or 2.
// GetFrameMark(): the frame mark (never 0 once started). GetRenderFrame(): rendered frames.
int l_IsVsync(lua_State* L);
int l_GetWindowDim(lua_State* L);
int l_GetRefreshRate(lua_State* L);
int l_FullscreenMode(lua_State* L);
int l_GetFrameMark(lua_State* L);
int l_GetRenderFrame(lua_State* L);
// SetCameraOffset(x, y): the main view's projection moves by (x / 512 / width, y / 512 / height)
// of the back buffer: 512 is one pixel.
int l_SetCameraOffset(lua_State* L);

} // namespace Kesh
