// The mouse pointer of the main window: the cursor shown (application cursor, hidden state),
// cursors made from image files through a cache, relative mouse mode (pointer held in the
// window, only its motion counts) and the pointer position in client pixels and normalised.
// Cursor changes wait for the next message pump, which applies them on the main thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "Tamb/math/mathPoint.h"
#include "platform/window/plWindow.h"

namespace Tamb {

struct CursorCache;

void SetAppCursor(Plat::CursorHandle hCursor);
void HideCursor();
void ShowCursor();
bool IsCursorHidden();
// A cursor from 32-bit pixels (0xAARRGGBB), rows nPitch bytes apart; null on failure.
Plat::CursorHandle CreateCursorFromPixels(int32_t nHotX, int32_t nHotY, int32_t nWidth, int32_t nHeight,
                                          int32_t nPitch, const void* pPixels);

// Turns an image file into a cursor; null when it cannot. The renderer's reader
// (Vell::LoadCursorFromImageFile) is installed by start-up before InitCursors, since this library
// does not link the renderer; without a loader every file fails and the cursor stays as it is.
using CursorFileLoader = Plat::CursorHandle (*)(const char* szPath);
void SetCursorFileLoader(CursorFileLoader pfnLoader);

inline constexpr const char* szDefaultCursorFile = "CommonAssets/UI/cursor.tga";
// Creates the cache (null when it cannot be allocated), remembers it as the global one and sets
// the default cursor file.
CursorCache* InitCursors();
CursorCache* GetCursorCache();
// Each path becomes a cursor once; a file that fails keeps the previous cursor, also later.
void SetCursorFromFile(CursorCache* pCache, const char* szPath);

void SetRelativeMouseMode(bool bOn);
// 0 off, 1 on, 2 while switching.
int32_t GetRelativeMouseMode();
// The motion since it was last taken, divided by half the client width and height.
void TakeRelativeMouseDelta(float& fX, float& fY);
// The motion since it was last taken, in pixels (a 2D point).
Point TakeRelativeMouseMotion();
// The pointer in client pixels (a 2D point).
Point GetMousePos();
// The first two mouse buttons held down (bits 0 and 1), kept by the window procedure through
// SetMouseButton (set on press, cleared on release).
extern std::atomic<uint32_t> g_uMouseButtons;
void SetMouseButton(int32_t nButton, bool bDown);
void GetMousePosNormalized(float& fX, float& fY);
// -1 at the left and top edges, 0 at the centre.
void ClientToNormalized(int32_t x, int32_t y, float& fX, float& fY);
Point GetClientSize();
Box GetClientBox();

// Forgets every cursor handle, the cache and the pointer state; for a new window system (tests).
void ResetCursorState();

} // namespace Tamb
