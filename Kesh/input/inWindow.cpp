/*
 * Runs the main window and turns its messages into terminal events. CreateMainWindow registers
 * WndProc and stores the handle; PumpMessages then drains the message queue. WndProc posts keys,
 * buttons and activation changes at once, while moves and size changes are held back for
 * PumpMessages to post after the drain. SetWindowMode and OnActivateApp handle the framed window
 * (mode 0) and the fullscreen modes, through the render device's hooks or a display-mode change.
 * The shared WindowState record links them, along with the IME, clipboard and title helpers.
 */
#include "input/inWindow.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "Tamb/base/memAlloc.h"
#include "Tamb/base/tbTime.h"
#include "input/inCursor.h"
#include "input/inMonitor.h"
#include "input/inTerminal.h"
#include "input/inWindowState.h"
#include "vars/varCatalogue.h"

namespace Tamb {

namespace Internal {

WindowState& Window()
{
    static WindowState* s_pState = new WindowState; // read by the game thread until the end
    return *s_pState;
}

} // namespace Internal

namespace {

using Internal::Window;
using namespace Plat;

// AdjustWindowRect must be given the same style as the window gets, or the client area comes out
// with the wrong size.
constexpr uint32_t uWindowedStyle = WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_OVERLAPPEDWINDOW;
constexpr uint32_t uFullscreenStyle = WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr int32_t nMinClientWidth = 1024;
constexpr int32_t nMinClientHeight = 720;
constexpr uint32_t uResizeDelayMs = 200;
// The largest client side a window system draws (X11 sizes are 16-bit, signed in places).
constexpr int32_t nMaxWindowSide = 32767;
// The key code that stands for a key the input method has taken. Real key-downs with it are
// dropped, and it is posted in front of each character of an IME result.
constexpr int32_t nVkProcessKey = 229;

// Null means no render device. Only the pointer is kept, so the hooks must outlive their
// registration.
std::atomic<const RenderDeviceHooks*> s_pRenderHooks{nullptr};
std::mutex s_TitleNameLock;
std::string s_sTitleAppName;

IWindowSystem& WS()
{
    return GetWindowSystem();
}

uint32_t StyleFor(int32_t nMode)
{
    return nMode == 0 ? uWindowedStyle : uFullscreenStyle;
}

// The message's own time moved onto the engine's precise clock.
int32_t EventTime()
{
    IWindowSystem& ws = WS();
    // The message's age is taken off the precise clock: stamped 1000, read at tick 1030 with the
    // precise clock at 5000, it gives 4970. The result is right only while that message is the
    // current one.
    return int32_t(ws.GetMessageTime() - ws.GetTickCount() + GetPreciseTicks(1000));
}

// Milliseconds on the window system's clock; only differences of stamps are used. 0 means
// "no stamp".
uint32_t NowStamp()
{
    const uint32_t u = WS().GetTickCount();
    return u ? u : 1;
}

bool HasRenderDevice()
{
    return s_pRenderHooks.load(std::memory_order_acquire) != nullptr;
}

// False without hooks or without a type function, so callers then fall back on the display-mode
// change.
bool IsD3D11Device()
{
    const RenderDeviceHooks* p = s_pRenderHooks.load(std::memory_order_acquire);
    return p && p->pfnGetDeviceType && p->pfnGetDeviceType() == 0;
}

void DeviceSetFullscreen(bool bOn, int32_t w, int32_t h, int32_t nRefresh)
{
    const RenderDeviceHooks* p = s_pRenderHooks.load(std::memory_order_acquire);
    if (p && p->pfnSetFullscreen)
        p->pfnSetFullscreen(bOn, w, h, nRefresh);
}

bool IsClipWanted(int32_t nMode)
{
    // The setting is the lowest mode that confines the cursor: 1 clips in modes 1 and 2, 2 in mode
    // 2 but not in mode 1, and 0 turns clipping off.
    const int32_t nClip = Kesh::Vars::config_ClipCursor.m_nValue;
    return nClip != 0 && nClip <= nMode;
}

void UpdateLastMouseFromCursor(WindowHandle hWnd)
{
    int32_t x = 0, y = 0;
    if (!WS().GetCursorPos(x, y))
        return;
    WS().ScreenToClient(hWnd, x, y);
    Window().nLastMouseX.store(x);
    Window().nLastMouseY.store(y);
}

int32_t LowX(int64_t lParam)
{
    // Read as signed: with the mouse captured, a drag past the left edge gives negative values,
    // and 0xFFFF has to become -1, not 65535.
    return int16_t(uint16_t(uint64_t(lParam) & 0xFFFF));
}

int32_t HighY(int64_t lParam)
{
    return int16_t(uint16_t((uint64_t(lParam) >> 16) & 0xFFFF));
}

// Runs when the application gains or loses the foreground. Windowed, or without a render device,
// it only raises the window or frees the cursor. In fullscreen it takes the mode back on
// activation, from the size and rate SetWindowMode recorded, and leaves the device's fullscreen on
// deactivation. Both ways then report to the terminal layer and end relative mouse mode.
int64_t OnActivateApp(WindowHandle hWnd, bool bActivating)
{
    Internal::WindowState& st = Window();
    const int32_t nMode = st.nMode.load();
    if (nMode == 0 || !HasRenderDevice())
    {
        if (bActivating)
            WS().BringWindowToTop(hWnd);
        else
            WS().ClipCursor(nullptr);
    }
    else
    {
        Rect rc, work;
        GetMonitorRects(st.nMonitor, rc, work);
        const uint32_t uFlags = SWP_NOREDRAW | SWP_NOCOPYBITS | SWP_NOSENDCHANGING | SWP_DEFERERASE;
        if (bActivating)
        {
            if (nMode == 2 && IsD3D11Device())
                DeviceSetFullscreen(true, st.nFullscreenWidth, st.nFullscreenHeight, st.nFullscreenRefresh);
            else
            {
                ChangeDisplayMode(st.nFullscreenWidth, st.nFullscreenHeight, st.nFullscreenRefresh);
                WS().SetWindowPos(hWnd, rc.left, rc.top, st.nFullscreenWidth, st.nFullscreenHeight, uFlags);
            }
            if (IsClipWanted(nMode))
                WS().ClipCursor(&rc);
            // Makes PumpMessages report the client size after the delay, even if no WM_SIZE
            // follows.
            st.uResizeStamp.store(NowStamp());
        }
        else
        {
            DeviceSetFullscreen(false, 0, 0, 0);
            WS().SetWindowPos(hWnd, rc.left, rc.top, st.nFullscreenWidth, st.nFullscreenHeight, uFlags);
            WS().ClipCursor(nullptr);
        }
    }
    Terminal::SetActive(bActivating);
    SetRelativeMouseMode(false);
    if (!Kesh::Vars::config_EnableIme.m_bValue)
        WS().AssociateImeContext(hWnd, false);
    return 0;
}

// Posts no event: it keeps the position up to date, and PumpMessages posts one move for the whole
// batch.
void OnMouseMove(WindowHandle hWnd, int32_t x, int32_t y)
{
    Internal::WindowState& st = Window();
    // First move since the pointer left: leave tracking has to be asked for again, and the cursor
    // image is put back in windowed mode.
    if (st.bMouseLeft.load())
    {
        WS().TrackMouseLeave(hWnd);
        st.bMouseLeft.store(false);
        if (st.nMode.load() == 0)
            if (CursorHandle h = Internal::GetAppCursorHandle())
            {
                WS().SetCursor(h);
                WS().SetClassCursor(hWnd, h);
            }
    }
    switch (Internal::GetRelativeModeState())
    {
    case 0:
        st.nLastMouseX.store(x);
        st.nLastMouseY.store(y);
        break;
    case 1: Internal::OnRelativeMouseMove(x, y); break;
    default: break; // switching
    }
}

int32_t ButtonEventType(uint32_t uMsg, uint64_t wParam)
{
    switch (uMsg)
    {
    case WM_LBUTTONDOWN: return Terminal::kMouseLButtonDown;
    case WM_LBUTTONUP: return Terminal::kMouseLButtonUp;
    case WM_LBUTTONDBLCLK: return Terminal::kMouseLButtonDoubleClick;
    case WM_RBUTTONDOWN: return Terminal::kMouseRButtonDown;
    case WM_RBUTTONUP: return Terminal::kMouseRButtonUp;
    case WM_RBUTTONDBLCLK: return Terminal::kMouseRButtonDoubleClick;
    case WM_MBUTTONDOWN: return Terminal::kMouseMButtonDown;
    case WM_MBUTTONUP: return Terminal::kMouseMButtonUp;
    case WM_MBUTTONDBLCLK: return Terminal::kMouseMButtonDoubleClick;
    default: break;
    }
    // The high word tells X1 (1) from X2. Down, up and double click are consecutive both as
    // messages and as event types, so the offset carries over: WM_XBUTTONUP for X2 gives 14 + 1 =
    // 15, kMouseX2ButtonUp.
    const int32_t nBase = ((wParam >> 16) & 0xFFFF) == 1 ? Terminal::kMouseX1ButtonDown : Terminal::kMouseX2ButtonDown;
    return nBase + int32_t(uMsg - WM_XBUTTONDOWN);
}

// The scan code a key message carries in bits 16 to 23.
int32_t ScanCodeOf(int64_t lParam)
{
    return int32_t((uint64_t(lParam) >> 16) & 0xFF);
}

} // namespace

// ---- creation ----

bool CreateMainWindow(int32_t nMonitor)
{
    Internal::WindowState& st = Window();
    if (nMonitor < 0 || nMonitor >= GetMonitorCount() || st.hWnd.load())
        return false;
    // Empties the target list, so targets have to be added after the window is created.
    Terminal::Reset();
    st.nMonitor = nMonitor;
    const std::string sTitle = GetTitleAppName();

    IWindowSystem& ws = WS();
    if (!ws.RegisterWindowClass(&WndProc))
        return false;
    const int32_t nMode = Kesh::Vars::config_FullscreenMode.m_nValue;
    // Stored before CreateWindow, because WndProc can already be called during creation and
    // WM_GETMINMAXINFO reads the mode.
    st.nMode.store(nMode);
    const uint32_t uStyle = StyleFor(nMode);
    Rect rc{0, 0, Kesh::Vars::config_Width.m_nValue, Kesh::Vars::config_Height.m_nValue};
    ws.AdjustWindowRect(rc, uStyle);
    // Created hidden and shown after the handle is stored, so messages caused by the showing
    // already find it.
    WindowHandle hWnd = ws.CreateWindow(sTitle.c_str(), uStyle & ~WS_VISIBLE, rc.Width(), rc.Height());
    if (!hWnd)
    {
        ws.UnregisterWindowClass();
        return false;
    }
    st.hWnd.store(hWnd);
    ws.ShowAndFocus(hWnd);
    // The settings must be saved first: the next call derives the changed flags from this record,
    // and RequestQuit restores it.
    ws.GetAccessibilityKeys(st.savedKeys);
    AllowAccessibilityShortcutKeys(false);
    return true;
}

void DestroyMainWindow()
{
    Internal::WindowState& st = Window();
    // Cleared before the window goes, so GetMainWindow answers null while it is being destroyed
    // and a second call finds nothing to destroy.
    WindowHandle hWnd = st.hWnd.exchange(nullptr);
    IWindowSystem& ws = WS();
    if (hWnd)
        ws.DestroyWindow(hWnd);
    st.bImeContextSaved = false;
    st.nCharSkip = 0;
    ws.UnregisterWindowClass();
}

void AllowAccessibilityShortcutKeys(bool bAllow)
{
    const AccessibilityKeys& saved = Window().savedKeys;
    if (bAllow)
    {
        WS().SetAccessibilityKeys(saved);
        return;
    }
    // A feature that is off gets its hot key and its confirmation switched off too, so that
    // pressing Shift five times does not open a prompt over the game; one that is on stays.
    constexpr uint32_t uOn = 1, uHotKeyBits = 4 | 8;
    // Always derived from the saved flags, so repeated calls do not build up. A feature with flags
    // 14 (off, hot key and confirmation set) gets 2; one with 15 is on and keeps 15.
    AccessibilityKeys keys = saved;
    if (!(keys.uStickyKeys & uOn))
        keys.uStickyKeys &= ~uHotKeyBits;
    if (!(keys.uToggleKeys & uOn))
        keys.uToggleKeys &= ~uHotKeyBits;
    if (!(keys.uFilterKeys & uOn))
        keys.uFilterKeys &= ~uHotKeyBits;
    WS().SetAccessibilityKeys(keys);
}

void RequestQuit()
{
    // Put back here because these settings belong to the user's system, not to this program.
    WS().SetAccessibilityKeys(Window().savedKeys);
    SetQuitRequest();
}

void SetQuitRequest()
{
    // Only a flag, so it can be set from another thread: the quit message has to be posted by the
    // thread that pumps, which PumpMessages does.
    Window().bQuitRequest.store(true);
}

// ---- modes ----

bool SetWindowMode(int32_t nWidth, int32_t nHeight, int32_t nMode, int32_t nRefreshRate, bool bUnclamped)
{
    Internal::WindowState& st = Window();
    IWindowSystem& ws = WS();
    WindowHandle hWnd = st.hWnd.load();
    // In mode 2 on device type 0 the device itself switches the display. In the other cases it
    // leaves its fullscreen first and the display mode is changed instead, where a width of 0
    // brings the desktop mode back.
    if (nMode == 2 && IsD3D11Device())
        DeviceSetFullscreen(true, nWidth, nHeight, nRefreshRate);
    else
    {
        DeviceSetFullscreen(false, 0, 0, 0);
        ChangeDisplayMode(nMode == 0 ? 0 : nWidth, nHeight, nRefreshRate);
    }
    Rect rcMonitor, rcWork;
    // Read after the display change. The fullscreen window takes its size from this rectangle and
    // not from nWidth and nHeight, which the system may have refused.
    GetMonitorRects(st.nMonitor, rcMonitor, rcWork);
    if (nMode == 0)
    {
        // A script may ask for any size: the client area keeps one a window can have, so that
        // the frame's growth and the centring stay within their integers.
        Rect rc{0, 0, std::clamp(nWidth, 1, nMaxWindowSide), std::clamp(nHeight, 1, nMaxWindowSide)};
        ws.AdjustWindowRect(rc, uWindowedStyle);
        int32_t w = rc.Width(), h = rc.Height();
        if (!bUnclamped)
        {
            w = std::min(w, rcWork.Width());
            h = std::min(h, rcWork.Height());
        }
        // Centred in the work area: from 1920 to 3840 with w = 1296, x is (1920 + 3840 - 1296) / 2
        // = 2232. An unclamped window wider than the area starts to the left of it.
        const int32_t x = int32_t((int64_t(rcWork.left) + rcWork.right - w) / 2);
        const int32_t y = int32_t((int64_t(rcWork.top) + rcWork.bottom - h) / 2);
        st.nMode.store(0);
        ws.SetWindowStyle(hWnd, uWindowedStyle);
        ws.SetWindowPos(hWnd, x, y, w, h, SWP_NOSENDCHANGING | SWP_NOCOPYBITS | SWP_SHOWWINDOW | SWP_FRAMECHANGED);
        ws.ClipCursor(nullptr);
    }
    else
    {
        // Kept for OnActivateApp, which restores this size and rate.
        st.nFullscreenWidth = rcMonitor.Width();
        st.nFullscreenHeight = rcMonitor.Height();
        st.nFullscreenRefresh = nRefreshRate;
        st.nMode.store(nMode);
        ws.SetWindowStyle(hWnd, uFullscreenStyle);
        ws.SetWindowPos(hWnd, rcMonitor.left, rcMonitor.top, rcMonitor.Width(), rcMonitor.Height(),
                        SWP_DEFERERASE | SWP_NOSENDCHANGING | SWP_NOCOPYBITS | SWP_SHOWWINDOW);
        if (IsClipWanted(nMode))
            ws.ClipCursor(&rcMonitor);
    }
    st.nMode.store(nMode);
    // The window has moved under a resting cursor, so its client position is new without any mouse
    // move.
    UpdateLastMouseFromCursor(hWnd);
    return true;
}

// ---- messages ----

int64_t WndProc(WindowHandle hWnd, uint32_t uMsg, uint64_t wParam, int64_t lParam)
{
    Internal::WindowState& st = Window();
    IWindowSystem& ws = WS();
    switch (uMsg)
    {
    case WM_SIZE:
        UpdateLastMouseFromCursor(hWnd);
        // Reported at once and without a stamp, so minimising does not schedule a size event of
        // its own.
        if (wParam == SIZE_MINIMIZED)
        {
            Terminal::PostSystemEvent(Terminal::kSysMinimize, 0, 0);
            return 0;
        }
        // Each size message restarts the delay, so a burst of them ends in one kSysSize with the
        // final size.
        if (wParam == SIZE_RESTORED || wParam == SIZE_MAXIMIZED)
            st.uResizeStamp.store(NowStamp());
        return ws.DefWindowProc(hWnd, uMsg, wParam, lParam);
    case WM_PAINT: return 0; // the renderer draws
    case WM_CLOSE:
        // Not passed to DefWindowProc, which would destroy the window on the spot. The quit
        // message makes PumpMessages return false, and the window lives until DestroyMainWindow.
        ws.PostQuitMessage(0);
        return 0;
    case WM_ACTIVATEAPP: return OnActivateApp(hWnd, wParam != 0);
    case WM_GETMINMAXINFO:
    {
        const int32_t nMode = st.nMode.load();
        // The minimum is a client size, so the frame of the mode's style is added. Mode 2 gets no
        // minimum from here.
        if (nMode == 0 || nMode == 1)
        {
            Rect rc{0, 0, nMinClientWidth, nMinClientHeight};
            ws.AdjustWindowRect(rc, StyleFor(nMode));
            MinMaxInfo* pInfo = reinterpret_cast<MinMaxInfo*>(intptr_t(lParam));
            pInfo->nMinTrackWidth = rc.Width();
            pInfo->nMinTrackHeight = rc.Height();
        }
        return 0;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    {
        const int32_t nKey = int32_t(wParam);
        if (nKey == nVkProcessKey)
            return 0;
        // Bit 30 of lParam is set when the key was already down, which marks an automatic repeat.
        Terminal::PostKeyboardEvent(Terminal::kKeyDown, nKey, uint16_t(ws.MapVirtualKeyToChar(nKey, ScanCodeOf(lParam))),
                                    uint8_t((uint64_t(lParam) >> 30) & 1), EventTime(), nullptr);
        return 0;
    }
    case WM_KEYUP:
    case WM_SYSKEYUP:
    {
        const int32_t nKey = int32_t(wParam);
        Terminal::PostKeyboardEvent(Terminal::kKeyUp, nKey, uint16_t(ws.MapVirtualKeyToChar(nKey, ScanCodeOf(lParam))), 0,
                                    EventTime(), nullptr);
        return 0;
    }
    case WM_CHAR:
        if (st.nCharSkip > 0)
        {
            --st.nCharSkip;
            return 0;
        }
        // The window system delivers characters as UTF-16 units already.
        Terminal::PostKeyboardEvent(Terminal::kKeyChar, -1, uint16_t(wParam), 0, EventTime(), nullptr);
        return 0;
    case WM_IME_STARTCOMPOSITION:
        Kesh::Vars::vell_WindowsImePosChanged.Set(true);
        Kesh::Vars::vell_ImeCompositionStarted.Set(true);
        Terminal::PostKeyboardEvent(Terminal::kKeyIMEStartComposition, 0, 0, 0, EventTime(), GetImeLanguage());
        return ws.DefWindowProc(hWnd, uMsg, wParam, lParam);
    case WM_IME_ENDCOMPOSITION:
        Kesh::Vars::vell_ImeCompositionStarted.Set(false);
        Terminal::PostKeyboardEvent(Terminal::kKeyIMEEndComposition, 0, 0, 0, EventTime(), GetImeLanguage());
        return ws.DefWindowProc(hWnd, uMsg, wParam, lParam);
    case WM_IME_COMPOSITION:
        if (uint64_t(lParam) & GCS_RESULTSTR)
        {
            char16_t aBuffer[nImeBufferUnits];
            int32_t nCount = 0;
            GetImeCompositionText(hWnd, aBuffer, nCount, GCS_RESULTSTR);
            // One time serves the whole result. Each UTF-16 unit is posted as a key-down and a
            // character: a result of 2 units posts four events and makes the next two WM_CHAR
            // messages be skipped.
            const int32_t t = EventTime();
            for (int32_t i = 0; i < nCount; ++i)
            {
                Terminal::PostKeyboardEvent(Terminal::kKeyDown, nVkProcessKey, 0, 0, t, nullptr);
                Terminal::PostKeyboardEvent(Terminal::kKeyChar, 0, uint16_t(aBuffer[i]), 0, t, nullptr);
            }
            // The same result also arrives as character messages: those are dropped.
            st.nCharSkip = nCount;
        }
        // Has to come after the skip count is set, since default handling is what turns the result
        // into character messages.
        return ws.DefWindowProc(hWnd, uMsg, wParam, lParam);
    case WM_MOUSEMOVE: OnMouseMove(hWnd, LowX(lParam), HighY(lParam)); return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
    case WM_XBUTTONDOWN:
    case WM_XBUTTONDBLCLK:
        if (uMsg == WM_LBUTTONDOWN || uMsg == WM_LBUTTONDBLCLK || uMsg == WM_RBUTTONDOWN || uMsg == WM_RBUTTONDBLCLK)
            SetMouseButton(uMsg == WM_LBUTTONDOWN || uMsg == WM_LBUTTONDBLCLK ? 0 : 1, true);
        Terminal::PostMouseEvent(ButtonEventType(uMsg, wParam), LowX(lParam), HighY(lParam), 0, EventTime());
        // Keeps moves and the release coming to this window when the pointer is dragged outside
        // it.
        ws.SetCapture(hWnd);
        return 0;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
    case WM_XBUTTONUP:
        if (uMsg == WM_LBUTTONUP || uMsg == WM_RBUTTONUP)
            SetMouseButton(uMsg == WM_LBUTTONUP ? 0 : 1, false);
        Terminal::PostMouseEvent(ButtonEventType(uMsg, wParam), LowX(lParam), HighY(lParam), 0, EventTime());
        // wParam lists the buttons still held. With left and right down, releasing left keeps the
        // capture until right is released too.
        if (!(wParam & MK_BUTTONS))
            ws.ReleaseCapture();
        return 0;
    case WM_MOUSEWHEEL:
    {
        int32_t x = LowX(lParam), y = HighY(lParam);
        // Unlike the other mouse messages, the wheel message carries screen coordinates.
        ws.ScreenToClient(hWnd, x, y);
        // The wheel step is the signed high word: 0xFF88 gives -120.
        Terminal::PostMouseEvent(Terminal::kMouseWheel, x, y, int16_t(uint16_t(wParam >> 16)), EventTime());
        return 0;
    }
    case WM_MOUSELEAVE:
        st.bMouseLeft.store(true);
        return 0;
    default: return ws.DefWindowProc(hWnd, uMsg, wParam, lParam);
    }
}

bool PumpMessages()
{
    Internal::WindowState& st = Window();
    IWindowSystem& ws = WS();
    if (st.bQuitRequest.exchange(false))
        ws.PostQuitMessage(0);

    bool bMoved = false;
    int32_t nMoveTime = 0;
    Message msg;
    while (ws.PeekMessage(msg))
    {
        // Ends the pump at once: a move or size change still held back is not posted.
        if (msg.uMsg == WM_QUIT)
            return false;
        // Dropped before dispatch, since default handling would take Alt with a letter as a menu
        // shortcut and beep when none matches.
        if (msg.uMsg == WM_SYSCHAR)
            continue;
        ws.TranslateMessage(msg);
        ws.DispatchMessage(msg);
        if (msg.uMsg == WM_MOUSEMOVE)
        {
            bMoved = true;
            nMoveTime = EventTime(); // the message's time, read while it is the current one
        }
    }

    const uint32_t uStamp = st.uResizeStamp.load();
    // The unsigned difference survives the clock's wrap: a stamp 100 ms before the wrap and a
    // reading of 150 after it give 250, which is over 200.
    if (uStamp && uint32_t(NowStamp() - uStamp) > uResizeDelayMs)
    {
        const RenderDeviceHooks* pHooks = s_pRenderHooks.load(std::memory_order_acquire);
        const bool bPending = pHooks && pHooks->pfnIsVideoModeChangePending && pHooks->pfnIsVideoModeChangePending();
        // While the renderer is still changing its video mode the stamp stays, and the next pump
        // asks again.
        if (!bPending)
        {
            st.uResizeStamp.store(0);
            Rect rc;
            ws.GetClientRect(st.hWnd.load(), rc);
            Terminal::PostSystemEvent(Terminal::kSysSize, rc.Width(), rc.Height());
        }
    }

    if (bMoved)
    {
        // However many moves were drained, one event is posted, with the position as it is now.
        // This spares the ring, and the move follows any button events of the same pump.
        const Point pt = GetMousePos();
        Terminal::PostMouseEvent(Terminal::kMouseMove, pt.x, pt.y, 0, nMoveTime);
    }
    Internal::ApplyWaitingCursor();
    return true;
}

void UpdateImeState()
{
    Internal::WindowState& st = Window();
    WindowHandle hWnd = st.hWnd.load();
    if (!Kesh::Vars::config_EnableIme.m_bValue || !hWnd)
        return;
    IWindowSystem& ws = WS();
    // bImeContextSaved means the context is detached at present, so each change of vell_HideIme
    // acts once and not on every call.
    if (Kesh::Vars::vell_HideIme.m_bValue && !st.bImeContextSaved)
    {
        ws.AssociateImeContext(hWnd, false);
        st.bImeContextSaved = true;
    }
    else if (!Kesh::Vars::vell_HideIme.m_bValue && st.bImeContextSaved)
    {
        ws.AssociateImeContext(hWnd, true);
        st.bImeContextSaved = false;
    }
    if (!Kesh::Vars::vell_WindowsImePosChanged.m_bValue)
        return;
    // The composition font has no counterpart here: the input method draws with its own.
    ws.SetCompositionWindow(hWnd, Kesh::Vars::vell_WindowsImePositionX.m_nValue,
                            Kesh::Vars::vell_WindowsImePositionY.m_nValue);
    Kesh::Vars::vell_WindowsImePosChanged.Set(false);
}

bool SetWindowTitle(const char* szUtf8)
{
    WindowHandle hWnd = Window().hWnd.load();
    return hWnd && WS().SetWindowTitle(hWnd, szUtf8 ? szUtf8 : "");
}

const char* GetImeLanguage()
{
    // The codes are the primary language identifiers for Japanese and Korean. The answers are
    // literals, so a keyboard event can carry the pointer to the other thread.
    switch (WS().GetKeyboardLanguage())
    {
    case 0x11: return "ja";
    case 0x12: return "ko";
    default: return "unsupported";
    }
}

// The buffer must hold nImeBufferUnits units. A negative count from the window system becomes an
// empty text. The stored text is at most 127 units, and nCount leaves out the terminator.
void GetImeCompositionText(WindowHandle hWnd, char16_t* pBuffer, int32_t& nCount, uint32_t uWhich)
{
    int32_t n = WS().GetCompositionString(hWnd, uWhich, pBuffer, nImeBufferUnits);
    if (n < 0)
        n = 0;
    // 256 bytes or more are cut to 254, leaving room for the terminator.
    if (n * 2 >= 256)
        n = 127;
    pBuffer[n] = 0;
    nCount = n;
}

// Null when the window system gives no text or the allocation fails. The result is a copy from the
// default allocator, to be released with FreeClipboardText; the system's own text is released
// here.
char* GetClipboardText(int32_t nMaxUnits)
{
    IWindowSystem& ws = WS();
    char* szAll = ws.GetClipboardText();
    if (!szAll)
        return nullptr;
    // Cut after at most nMaxUnits UTF-16 units, never inside a character: a character above
    // U+FFFF takes two units.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(szAll);
    size_t nBytes = 0;
    int64_t nUnits = 0;
    while (p[nBytes])
    {
        const unsigned char c = p[nBytes];
        const size_t nLen = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        const int64_t nCharUnits = nLen == 4 ? 2 : 1;
        // With nMaxUnits 2, a one-byte letter followed by a four-byte character gives the letter
        // alone, as 1 + 2 exceeds 2. A limit of 0 gives an empty string, not null.
        if (nUnits + nCharUnits > nMaxUnits)
            break;
        size_t k = 1;
        // Stops at the terminator too, so a character cut short at the end of the text is not read
        // past.
        while (k < nLen && p[nBytes + k])
            ++k;
        nBytes += k;
        nUnits += nCharUnits;
    }
    char* szOut = static_cast<char*>(EnsureDefaultAllocator()->Alloc(nBytes + 1));
    if (szOut)
    {
        std::memcpy(szOut, szAll, nBytes);
        szOut[nBytes] = 0;
    }
    ws.FreeText(szAll);
    return szOut;
}

void FreeClipboardText(char* sz)
{
    if (sz)
        EnsureDefaultAllocator()->Free(sz);
}

void SetClipboardText(const char* szUtf8)
{
    WS().SetClipboardText(szUtf8);
}

WindowHandle GetMainWindow()
{
    return Window().hWnd.load();
}

int32_t GetWindowMode()
{
    return Window().nMode.load();
}

int32_t GetFullscreenRefreshRate()
{
    return Window().nMode.load() == 0 ? 0 : Window().nFullscreenRefresh;
}

bool IsWindowNotMinimized()
{
    return !WS().IsIconic(Window().hWnd.load());
}

int32_t GetCurrentMonitorIndex()
{
    return Window().nMonitor;
}

void SetRenderDeviceHooks(const RenderDeviceHooks* pHooks)
{
    s_pRenderHooks.store(pHooks, std::memory_order_release);
}

const RenderDeviceHooks* GetRenderDeviceHooks()
{
    return s_pRenderHooks.load(std::memory_order_acquire);
}

void SetTitleAppName(const char* szName)
{
    std::lock_guard<std::mutex> lock(s_TitleNameLock);
    // CreateMainWindow reads this name; a window already open keeps its title until SetWindowTitle
    // is called.
    s_sTitleAppName = szName ? szName : "";
}

std::string GetTitleAppName()
{
    std::lock_guard<std::mutex> lock(s_TitleNameLock);
    return s_sTitleAppName;
}

} // namespace Tamb
