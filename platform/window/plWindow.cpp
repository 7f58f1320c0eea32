// The window system as seen on a machine without a display, and the choice of the system in use.
#include "platform/window/plWindow.h"

#include <atomic>
#include <cstdlib>

#include "platform/time/plClock.h"

namespace Plat {

// Declared here by hand, so the signature must stay in step with the definition in the SDL back
// end.
IWindowSystem& GetSdlWindowSystem(); // plWindow-sdl.cpp

namespace {
// Null means the SDL back end is in use. The pointer is not owned: nothing here deletes it, so an
// installed system must outlive its use.
std::atomic<IWindowSystem*> s_pInstalled{nullptr};
} // namespace

IWindowSystem& GetWindowSystem()
{
    // The acquire load pairs with the release store in SetWindowSystem, so a thread that sees a
    // new pointer also sees the object behind it fully built. The SDL getter is called only when
    // the pointer is null.
    IWindowSystem* p = s_pInstalled.load(std::memory_order_acquire);
    return p ? *p : GetSdlWindowSystem();
}

// References handed out earlier by GetWindowSystem still point to the previous system after this
// call.
void SetWindowSystem(IWindowSystem* pSystem)
{
    s_pInstalled.store(pSystem, std::memory_order_release);
}

bool IsSdlWindowSystem()
{
    return s_pInstalled.load(std::memory_order_acquire) == nullptr;
}

namespace {
std::atomic<bool> s_bOpenGLWindows{false};
} // namespace

void SetOpenGLWindows(bool bOn)
{
    // Relaxed order is enough because the flag publishes no other data.
    s_bOpenGLWindows.store(bOn, std::memory_order_relaxed);
}

bool GetOpenGLWindows()
{
    return s_bOpenGLWindows.load(std::memory_order_relaxed);
}

bool IWindowSystem::RegisterWindowClass(WindowProc) { return false; }
void IWindowSystem::UnregisterWindowClass() {}
const char* IWindowSystem::GetErrorText() { return ""; }
const char* IWindowSystem::GetVideoDriverName() { return ""; }
WindowHandle IWindowSystem::CreateWindow(const char*, uint32_t, int32_t, int32_t) { return nullptr; }
void IWindowSystem::DestroyWindow(WindowHandle) {}
void IWindowSystem::ShowAndFocus(WindowHandle) {}
bool IWindowSystem::SetWindowTitle(WindowHandle, const char*) { return false; }
void IWindowSystem::AdjustWindowRect(Rect&, uint32_t) {}
void IWindowSystem::SetWindowStyle(WindowHandle, uint32_t) {}
void IWindowSystem::SetWindowPos(WindowHandle, int32_t, int32_t, int32_t, int32_t, uint32_t) {}
void IWindowSystem::BringWindowToTop(WindowHandle) {}
bool IWindowSystem::GetClientRect(WindowHandle, Rect& rc)
{
    // The rectangle is cleared even on failure, so a caller that ignores the result reads a size
    // of 0 by 0.
    rc = Rect();
    return false;
}
bool IWindowSystem::IsIconic(WindowHandle) { return false; }
// Both conversions leave the coordinates as they are, so client and screen positions coincide.
void IWindowSystem::ClientToScreen(WindowHandle, int32_t&, int32_t&) {}
void IWindowSystem::ScreenToClient(WindowHandle, int32_t&, int32_t&) {}

bool IWindowSystem::PeekMessage(Message&) { return false; }
void IWindowSystem::TranslateMessage(const Message&) {}
int64_t IWindowSystem::DispatchMessage(const Message&) { return 0; }
int64_t IWindowSystem::DefWindowProc(WindowHandle, uint32_t, uint64_t, int64_t) { return 0; }
void IWindowSystem::PostQuitMessage(int32_t) {}
// Goes through the virtual GetTickCount, so a system that overrides only the clock gets matching
// message times.
uint32_t IWindowSystem::GetMessageTime() { return GetTickCount(); }
// Keeps the low 32 bits, so the value wraps to 0 after 4294967295; unsigned subtraction of two
// readings stays right across one wrap.
uint32_t IWindowSystem::GetTickCount() { return uint32_t(GetTickCount64()); }

int16_t IWindowSystem::GetKeyState(int32_t) { return 0; }
uint32_t IWindowSystem::MapVirtualKeyToChar(int32_t, int32_t) { return 0; }
uint32_t IWindowSystem::GetKeyboardLanguage()
{
    // The language the user runs under stands for the keyboard layout's.
    const char* szNames[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    // The order follows locale precedence, and the first non-empty variable decides alone:
    // LC_ALL=C with LANG=ja_JP.UTF-8 gives 0, not 0x11.
    for (const char* szName : szNames)
    {
        const char* sz = getenv(szName);
        if (!sz || !*sz)
            continue;
        // The text is not empty here, so reading the second character reaches the terminator at
        // worst.
        if (sz[0] == 'j' && sz[1] == 'a')
            return 0x11;
        if (sz[0] == 'k' && sz[1] == 'o')
            return 0x12;
        return 0;
    }
    return 0;
}
bool IWindowSystem::GetAccessibilityKeys(AccessibilityKeys& keys)
{
    keys = AccessibilityKeys();
    return false;
}
void IWindowSystem::SetAccessibilityKeys(const AccessibilityKeys&) {}

void IWindowSystem::AssociateImeContext(WindowHandle, bool) {}
// Zero means empty text; an input-method error would be negative.
int32_t IWindowSystem::GetCompositionString(WindowHandle, uint32_t, char16_t*, int32_t) { return 0; }
void IWindowSystem::SetCompositionWindow(WindowHandle, int32_t, int32_t) {}

bool IWindowSystem::GetCursorPos(int32_t& x, int32_t& y)
{
    x = y = 0;
    return false;
}
void IWindowSystem::SetCursorPos(int32_t, int32_t) {}
void IWindowSystem::ClipCursor(const Rect*) {}
void IWindowSystem::SetCapture(WindowHandle) {}
void IWindowSystem::ReleaseCapture() {}
void IWindowSystem::TrackMouseLeave(WindowHandle) {}
CursorHandle IWindowSystem::CreateCursor(int32_t, int32_t, int32_t, int32_t, const uint32_t*) { return nullptr; }
void IWindowSystem::SetClassCursor(WindowHandle, CursorHandle) {}
void IWindowSystem::SetCursor(CursorHandle) {}
CursorHandle IWindowSystem::GetCursor() { return nullptr; }

void IWindowSystem::EnumDisplayMonitors(MonitorEnumProc, void*) {}
// Unlike GetClientRect, this leaves the caller's record untouched on failure.
bool IWindowSystem::GetMonitorInfo(MonitorHandle, MonitorInfo&) { return false; }
bool IWindowSystem::EnumDisplayDevices(uint32_t, DisplayDevice&) { return false; }
bool IWindowSystem::EnumDisplaySettings(const char*, int32_t, DevMode&) { return false; }
int32_t IWindowSystem::ChangeDisplaySettings(const char*, const DevMode*) { return nDispChangeFailed; }
uint32_t IWindowSystem::GetAdapterVideoMemory(const char*) { return 0; }
int32_t IWindowSystem::GetSystemDPI() { return 96; }

char* IWindowSystem::GetClipboardText() { return nullptr; }
bool IWindowSystem::SetClipboardText(const char*) { return false; }
// Accepts the null that GetClipboardText returns. A system whose texts do not come from malloc
// must override this as well.
void IWindowSystem::FreeText(char* sz) { std::free(sz); }

} // namespace Plat
