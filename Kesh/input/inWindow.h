// The engine's one top-level window: creation on a monitor, the three window modes (0 windowed,
// 1 borderless fullscreen with a display-mode change, 2 exclusive fullscreen on a Direct3D 11
// device, else as 1), the window procedure that turns messages into input events, the message
// pump, text composition settings, the quit request and the clipboard. The window, the
// procedure and the pump belong to the main thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/window/plWindow.h"

namespace Tamb {

bool CreateMainWindow(int32_t nMonitor);
void DestroyMainWindow();
// Always true.
bool SetWindowMode(int32_t nWidth, int32_t nHeight, int32_t nMode, int32_t nRefreshRate, bool bUnclamped);
int64_t WndProc(Plat::WindowHandle hWnd, uint32_t uMsg, uint64_t wParam, int64_t lParam);
// Handles every waiting message; false once the quit message arrived.
bool PumpMessages();
// Once per presented frame.
void UpdateImeState();
// Restores the accessibility settings and asks the next pump to quit.
void RequestQuit();
// Only asks the next pump to quit (the script function "quit").
void SetQuitRequest();
void AllowAccessibilityShortcutKeys(bool bAllow);
bool SetWindowTitle(const char* szUtf8);
// "ja", "ko" or "unsupported".
const char* GetImeLanguage();
// Reads the composition (GCS_COMPSTR) or result (GCS_RESULTSTR) text into a buffer of 128
// units, terminated after the count.
void GetImeCompositionText(Plat::WindowHandle hWnd, char16_t* pBuffer, int32_t& nCount, uint32_t uWhich);
inline constexpr int32_t nImeBufferUnits = 128;
// At most nMaxUnits UTF-16 units of the clipboard's text as a new UTF-8 text from the global
// allocator (free with FreeClipboardText), or null.
char* GetClipboardText(int32_t nMaxUnits);
void FreeClipboardText(char* sz);
// Null empties the clipboard.
void SetClipboardText(const char* szUtf8);
Plat::WindowHandle GetMainWindow();
int32_t GetWindowMode();
int32_t GetFullscreenRefreshRate();
bool IsWindowNotMinimized();
// Index of the monitor the window was created on.
int32_t GetCurrentMonitorIndex();

// What the window code asks of the render device. Until a renderer installs its hooks there is
// no render device, and the window takes its no-device paths.
struct RenderDeviceHooks
{
    int32_t (*pfnGetDeviceType)();                               // 0 Direct3D 11, 1 OpenGL
    void (*pfnSetFullscreen)(bool bOn, int32_t nWidth, int32_t nHeight, int32_t nRefreshRate);
    uint32_t (*pfnGetAdapterVideoMemory)();                      // MiB
    bool (*pfnIsVideoModeChangePending)();                       // defers the Size event
};
void SetRenderDeviceHooks(const RenderDeviceHooks* pHooks);
const RenderDeviceHooks* GetRenderDeviceHooks();

// The name the window's title starts from: the registry's application name, else the
// application name. Set by whoever knows it until the operating-system services provide it.
void SetTitleAppName(const char* szName);
std::string GetTitleAppName();

} // namespace Tamb
