#pragma once

// Window titles written to the X server from any thread, on a connection of the caller's own.
// The server keeps no order between two connections: the window system serialises the calls
// (one lock), and before and after SDL sends a title it waits until the server has handled what
// was sent on the other connection (Sync, SyncSdl), so titles keep the order they were set in.
struct SDL_Window;

namespace Plat::X11Title {

// The X window behind an SDL window and SDL's connection, or 0 when SDL does not draw on X.
// Main thread; waits until the server has seen everything SDL sent so far (the window, its
// first title).
unsigned long WindowOf(SDL_Window* pWindow, void** ppSdlDisplay);

// A connection of our own to the display of SDL's; null when it cannot be opened.
void* Open(void* pSdlDisplay);
void Close(void* pConnection);

// Sends the window's title (its name and its UTF-8 name); the caller keeps the window alive.
void Set(void* pConnection, unsigned long uWindow, const char* szUtf8);

// Waits until the server has handled what was sent on our connection (null: nothing to wait for).
void Sync(void* pConnection);

// Waits until the server has handled what SDL sent (main thread).
void SyncSdl(void* pSdlDisplay);

} // namespace Plat::X11Title
