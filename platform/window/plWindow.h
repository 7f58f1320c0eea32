// The window system the engine's window code talks to: one top-level window, its messages,
// monitors and display modes, cursors, the clipboard and text composition.
//
// The engine's message handling is written against window messages; this layer turns the
// system's own events into message records carrying the same numbers and parameter layouts,
// so that handling stays one piece of logic whatever delivers the input. The default
// implementation runs on SDL2; tests install their own (SetWindowSystem). Every operation of
// the base class behaves as a machine without a display: nothing opens, queries fail.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Plat {

using WindowHandle = void*;
using CursorHandle = void*;
using MonitorHandle = intptr_t; // 0: none

struct Rect
{
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
};

// One message as the window procedure receives it.
struct Message
{
    WindowHandle hWnd = nullptr;
    uint32_t uMsg = 0;
    uint64_t wParam = 0;
    int64_t lParam = 0;
    uint32_t uTime = 0; // GetTickCount() clock
    // Key messages: the character TranslateMessage derives from the key (0: none).
    uint16_t uTranslatedChar = 0;
};

// Message numbers and parameter values, as the window procedure expects them.
enum : uint32_t
{
    WM_SIZE = 0x0005,
    WM_PAINT = 0x000F,
    WM_CLOSE = 0x0010,
    WM_QUIT = 0x0012,
    WM_ACTIVATEAPP = 0x001C,
    WM_GETMINMAXINFO = 0x0024,
    WM_KEYDOWN = 0x0100,
    WM_KEYUP = 0x0101,
    WM_CHAR = 0x0102,
    WM_SYSKEYDOWN = 0x0104,
    WM_SYSKEYUP = 0x0105,
    WM_SYSCHAR = 0x0106,
    WM_IME_STARTCOMPOSITION = 0x010D,
    WM_IME_ENDCOMPOSITION = 0x010E,
    WM_IME_COMPOSITION = 0x010F,
    WM_MOUSEMOVE = 0x0200,
    WM_LBUTTONDOWN = 0x0201,
    WM_LBUTTONUP = 0x0202,
    WM_LBUTTONDBLCLK = 0x0203,
    WM_RBUTTONDOWN = 0x0204,
    WM_RBUTTONUP = 0x0205,
    WM_RBUTTONDBLCLK = 0x0206,
    WM_MBUTTONDOWN = 0x0207,
    WM_MBUTTONUP = 0x0208,
    WM_MBUTTONDBLCLK = 0x0209,
    WM_MOUSEWHEEL = 0x020A,
    WM_XBUTTONDOWN = 0x020B,
    WM_XBUTTONUP = 0x020C,
    WM_XBUTTONDBLCLK = 0x020D,
    WM_MOUSELEAVE = 0x02A3,
};

enum : uint32_t
{
    SIZE_RESTORED = 0,
    SIZE_MINIMIZED = 1,
    SIZE_MAXIMIZED = 2,
};

// Mouse message wParam: the buttons down after the message.
enum : uint32_t
{
    MK_LBUTTON = 0x0001,
    MK_RBUTTON = 0x0002,
    MK_MBUTTON = 0x0010,
    MK_XBUTTON1 = 0x0020,
    MK_XBUTTON2 = 0x0040,
    MK_BUTTONS = MK_LBUTTON | MK_RBUTTON | MK_MBUTTON | MK_XBUTTON1 | MK_XBUTTON2,
};

// WM_IME_COMPOSITION lParam: which text changed.
enum : uint32_t
{
    GCS_COMPSTR = 0x0008,
    GCS_RESULTSTR = 0x0800,
};

// Window styles. A style with a caption is a framed window; one without is the fullscreen
// window covering its monitor.
enum : uint32_t
{
    WS_VISIBLE = 0x10000000,
    WS_CLIPSIBLINGS = 0x04000000,
    WS_CLIPCHILDREN = 0x02000000,
    WS_CAPTION = 0x00C00000,
    WS_SYSMENU = 0x00080000,
    WS_THICKFRAME = 0x00040000,
    WS_MINIMIZEBOX = 0x00020000,
    WS_MAXIMIZEBOX = 0x00010000,
    WS_OVERLAPPEDWINDOW = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX,
};

// SetWindowPos flags.
enum : uint32_t
{
    SWP_NOSIZE = 0x0001,
    SWP_NOMOVE = 0x0002,
    SWP_NOREDRAW = 0x0008,
    SWP_FRAMECHANGED = 0x0020,
    SWP_SHOWWINDOW = 0x0040,
    SWP_NOCOPYBITS = 0x0100,
    SWP_NOSENDCHANGING = 0x0400,
    SWP_DEFERERASE = 0x2000,
};

// WM_GETMINMAXINFO's record: the procedure fills the minimum tracking size (0: none).
struct MinMaxInfo
{
    int32_t nMinTrackWidth = 0;
    int32_t nMinTrackHeight = 0;
};

struct MonitorInfo
{
    Rect rcMonitor;
    Rect rcWork;
    char szDevice[32] = {};
};

// A display adapter output, as the adapter enumeration reports it.
struct DisplayDevice
{
    char szDeviceName[32] = {};
    char szDeviceString[128] = {};
    char szDeviceID[128] = {}; // "PCI\VEN_vvvv&DEV_dddd..." for a PCI adapter
};

struct DevMode
{
    uint32_t uBitsPerPel = 0;
    uint32_t uWidth = 0;
    uint32_t uHeight = 0;
    uint32_t uFrequency = 0; // 0: the system's choice
};

inline constexpr int nEnumCurrentSettings = -1;
// ChangeDisplaySettings results.
inline constexpr int32_t nDispChangeSuccessful = 0;
inline constexpr int32_t nDispChangeFailed = -1;
inline constexpr int32_t nDispChangeBadMode = -2;

// The accessibility hot-key records (sticky keys, toggle keys, filter keys): their flags.
struct AccessibilityKeys
{
    uint32_t uStickyKeys = 0;
    uint32_t uToggleKeys = 0;
    uint32_t uFilterKeys = 0;
};

using WindowProc = int64_t (*)(WindowHandle hWnd, uint32_t uMsg, uint64_t wParam, int64_t lParam);
using MonitorEnumProc = bool (*)(MonitorHandle hMonitor, void* pContext);

class IWindowSystem
{
public:
    virtual ~IWindowSystem() = default;

    // ---- window class and window ----
    // Opens the connection to the display; false when there is none. A system that would draw
    // nowhere (SDL's "offscreen" and "dummy" video drivers) counts as none unless SDL_VIDEODRIVER
    // asks for it by name.
    virtual bool RegisterWindowClass(WindowProc pfnProc);
    // Why the last call of the window system failed, in its own words ("" when it has none).
    virtual const char* GetErrorText();
    // The name of the display connection's driver ("x11", "wayland"); "" while none is open.
    virtual const char* GetVideoDriverName();
    virtual void UnregisterWindowClass();
    // A hidden window with that client size and style.
    virtual WindowHandle CreateWindow(const char* szTitle, uint32_t uStyle, int32_t nWidth, int32_t nHeight);
    virtual void DestroyWindow(WindowHandle hWnd);
    // Shows it, raises it and gives it the keyboard focus.
    virtual void ShowAndFocus(WindowHandle hWnd);
    virtual bool SetWindowTitle(WindowHandle hWnd, const char* szUtf8);
    // Grows a client rectangle into the outer rectangle of a window of that style.
    virtual void AdjustWindowRect(Rect& rc, uint32_t uStyle);
    virtual void SetWindowStyle(WindowHandle hWnd, uint32_t uStyle);
    // Outer position and size; SWP_NOMOVE / SWP_NOSIZE keep them.
    virtual void SetWindowPos(WindowHandle hWnd, int32_t x, int32_t y, int32_t nWidth, int32_t nHeight, uint32_t uFlags);
    virtual void BringWindowToTop(WindowHandle hWnd);
    virtual bool GetClientRect(WindowHandle hWnd, Rect& rc);
    virtual bool IsIconic(WindowHandle hWnd);
    virtual void ClientToScreen(WindowHandle hWnd, int32_t& x, int32_t& y);
    virtual void ScreenToClient(WindowHandle hWnd, int32_t& x, int32_t& y);

    // ---- messages ----
    virtual bool PeekMessage(Message& msg);
    // Derives the character messages of a key message.
    virtual void TranslateMessage(const Message& msg);
    virtual int64_t DispatchMessage(const Message& msg);
    virtual int64_t DefWindowProc(WindowHandle hWnd, uint32_t uMsg, uint64_t wParam, int64_t lParam);
    virtual void PostQuitMessage(int32_t nExitCode);
    // The time of the message being dispatched and the clock it is measured on (ms).
    virtual uint32_t GetMessageTime();
    virtual uint32_t GetTickCount();

    // ---- keyboard ----
    // Bit 15: down; bit 0: toggled.
    virtual int16_t GetKeyState(int32_t nVirtualKey);
    // The key's unshifted character (letters upper case), 0 when it has none. Keys that share a
    // virtual key differ: the scan code of a key message (bits 16 to 23 of its lParam, -1 when
    // there is none) picks the key itself when it has a character.
    virtual uint32_t MapVirtualKeyToChar(int32_t nVirtualKey, int32_t nScanCode = -1);
    // Primary language id of the keyboard layout (0x11 Japanese, 0x12 Korean).
    virtual uint32_t GetKeyboardLanguage();
    virtual bool GetAccessibilityKeys(AccessibilityKeys& keys);
    virtual void SetAccessibilityKeys(const AccessibilityKeys& keys);

    // ---- text composition ----
    virtual void AssociateImeContext(WindowHandle hWnd, bool bAttach);
    // Copies up to nMaxUnits UTF-16 units of the text (GCS_COMPSTR or GCS_RESULTSTR); the unit
    // count, negative on an input-method error.
    virtual int32_t GetCompositionString(WindowHandle hWnd, uint32_t uWhich, char16_t* pOut, int32_t nMaxUnits);
    virtual void SetCompositionWindow(WindowHandle hWnd, int32_t x, int32_t y);

    // ---- mouse ----
    virtual bool GetCursorPos(int32_t& x, int32_t& y); // screen
    virtual void SetCursorPos(int32_t x, int32_t y);   // screen
    virtual void ClipCursor(const Rect* pRect);        // null releases
    virtual void SetCapture(WindowHandle hWnd);
    virtual void ReleaseCapture();
    virtual void TrackMouseLeave(WindowHandle hWnd);
    // A colour cursor from 32-bit pixels (0xAARRGGBB, rows of width units); null on failure.
    virtual CursorHandle CreateCursor(int32_t nHotX, int32_t nHotY, int32_t nWidth, int32_t nHeight, const uint32_t* pPixels);
    virtual void SetClassCursor(WindowHandle hWnd, CursorHandle hCursor);
    virtual void SetCursor(CursorHandle hCursor);
    // The cursor last made current.
    virtual CursorHandle GetCursor();

    // ---- monitors and display modes ----
    virtual void EnumDisplayMonitors(MonitorEnumProc pfnProc, void* pContext);
    virtual bool GetMonitorInfo(MonitorHandle hMonitor, MonitorInfo& info);
    // Adapter outputs 0, 1, 2 ... until false.
    virtual bool EnumDisplayDevices(uint32_t uIndex, DisplayDevice& device);
    // Mode numbers 0, 1, 2 ... until false; nEnumCurrentSettings gives the current mode.
    virtual bool EnumDisplaySettings(const char* szDevice, int32_t nMode, DevMode& mode);
    // Null mode: back to the desktop mode. A temporary change, undone when the program ends.
    virtual int32_t ChangeDisplaySettings(const char* szDevice, const DevMode* pMode);
    // Dedicated video memory of the device's adapter in MiB, 0 when unknown.
    virtual uint32_t GetAdapterVideoMemory(const char* szDevice);
    // The screen's DPI (the mean of both axes) of the display the main window is on; 96 when
    // the system cannot tell.
    virtual int32_t GetSystemDPI();

    // ---- clipboard ----
    // A new UTF-8 text (free with FreeText) or null when there is none or no clipboard.
    virtual char* GetClipboardText();
    // Null empties the clipboard. False when the clipboard cannot be opened.
    virtual bool SetClipboardText(const char* szUtf8);
    virtual void FreeText(char* sz);
};

// The window system in use: SDL2 unless a test installed its own (null restores SDL2).
IWindowSystem& GetWindowSystem();
void SetWindowSystem(IWindowSystem* pSystem);
// True while the SDL back end is in use, so that its window handles are SDL windows.
bool IsSdlWindowSystem();

// Windows created from now on can carry an OpenGL context (the SDL back end makes them OpenGL
// windows). The renderer asks for it before it creates the main window; off by default, so that
// a window alone does not load the GL library.
void SetOpenGLWindows(bool bOn);
bool GetOpenGLWindows();

// Virtual-key code of an SDL scancode, 0 for none.
int32_t VirtualKeyFromScancode(int32_t nScancode);

} // namespace Plat
