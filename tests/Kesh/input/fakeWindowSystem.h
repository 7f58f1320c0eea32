// A window system for tests without a display: messages are queued by the test, monitors,
// modes and adapters come from tables the test fills, and every call the engine makes that
// changes something is recorded.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/window/plWindow.h"

namespace kesh_test {

// Stands in for the platform's window layer, answering each call from plain public fields that a
// test sets before and reads after. Posted messages wait in a queue; PeekMessage takes them out in
// order and DispatchMessage hands them to the procedure stored by RegisterWindowClass, while Send
// goes to that procedure directly. Calls that change something either update the state that later
// queries read, or are only logged or counted, so a test can check both the result and how often
// it was asked for. The clock stands still until a test changes it.
struct FakeMonitor
{
    Plat::MonitorInfo info;
    // Makes GetMonitorInfo fail for this monitor, while EnumDisplayMonitors still reports its
    // handle.
    bool bInfoFails = false;
};

// The cursor handles given out by CreateCursor are pointers to this record, so a test can cast a
// handle back and look at its size, hot spot and pixels.
struct FakeCursor
{
    int32_t nHotX, nHotY, nWidth, nHeight;
    // Packed row by row without padding, nWidth * nHeight values.
    std::vector<uint32_t> aPixels;
};

class FakeWindowSystem : public Plat::IWindowSystem
{
public:
    // Created cursors are owned here and freed only now, so a test may still inspect a cursor
    // after another one has replaced it.
    ~FakeWindowSystem() override
    {
        for (FakeCursor* c : cursors)
            delete c;
    }

    // ---- window ----
    bool RegisterWindowClass(Plat::WindowProc pfn) override
    {
        // Stored whatever the answer is; bCanRegister only decides the return value.
        pfnProc = pfn;
        return bCanRegister;
    }
    // From here on DispatchMessage has no procedure to call and answers 0.
    void UnregisterWindowClass() override { pfnProc = nullptr; }
    Plat::WindowHandle CreateWindow(const char* szTitle, uint32_t uStyle, int32_t w, int32_t h) override
    {
        sTitle = szTitle;
        uCreateStyle = uStyle;
        // The window has no border or title bar: both rectangles get the same size, and the client
        // origin is the outer corner. ClientToScreen and ScreenToClient rely on this.
        outer = Plat::Rect{0, 0, w, h};
        client = Plat::Rect{0, 0, w, h};
        bWindow = true;
        return bCanCreate ? hWindow : nullptr;
    }
    void DestroyWindow(Plat::WindowHandle) override { bWindow = false; }
    bool SetWindowTitle(Plat::WindowHandle h, const char* sz) override
    {
        if (h != hWindow)
            return false;
        sTitle = sz;
        return true;
    }
    void SetWindowStyle(Plat::WindowHandle, uint32_t uStyle) override { styles.push_back(uStyle); }
    void SetWindowPos(Plat::WindowHandle, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t uFlags) override
    {
        // The corner is set before the size, because both branches below work out right and bottom
        // from left and top.
        if (!(uFlags & Plat::SWP_NOMOVE))
        {
            outer.left = x;
            outer.top = y;
        }
        if (!(uFlags & Plat::SWP_NOSIZE))
        {
            outer.right = outer.left + w;
            outer.bottom = outer.top + h;
            client = Plat::Rect{0, 0, w, h};
        }
        else
        {
            // With SWP_NOSIZE, w and h are ignored and the size comes from client. A 1024 x 768
            // window moved to (100, 50) gets the outer rectangle (100, 50, 1124, 818).
            outer.right = outer.left + client.Width();
            outer.bottom = outer.top + client.Height();
        }
    }
    void BringWindowToTop(Plat::WindowHandle) override { ++nRaised; }
    bool GetClientRect(Plat::WindowHandle, Plat::Rect& rc) override
    {
        rc = client;
        return true;
    }
    bool IsIconic(Plat::WindowHandle) override { return bIconic; }
    void ClientToScreen(Plat::WindowHandle, int32_t& x, int32_t& y) override
    {
        x += outer.left;
        y += outer.top;
    }
    void ScreenToClient(Plat::WindowHandle, int32_t& x, int32_t& y) override
    {
        x -= outer.left;
        y -= outer.top;
    }

    // ---- messages ----
    bool PeekMessage(Plat::Message& msg) override
    {
        // An empty queue answers false at once and leaves msg untouched; it never waits.
        if (queue.empty())
            return false;
        msg = queue.front();
        queue.pop_front();
        return true;
    }
    int64_t DispatchMessage(const Plat::Message& msg) override
    {
        // Set before the procedure runs, so that a GetMessageTime call made inside it gets the
        // time of this message.
        uMessageTime = msg.uTime;
        return pfnProc ? pfnProc(msg.hWnd, msg.uMsg, msg.wParam, msg.lParam) : 0;
    }
    // The quit message queues up behind those already waiting, and the exit code is dropped.
    void PostQuitMessage(int32_t) override { Post(Plat::WM_QUIT, 0, 0); }
    uint32_t GetMessageTime() override { return uMessageTime; }
    uint32_t GetTickCount() override { return uTicks; }

    // Stamps the message with the current uTicks. Change uTicks between two posts to give them
    // different times.
    void Post(uint32_t uMsg, uint64_t wParam, int64_t lParam)
    {
        Plat::Message m;
        m.hWnd = hWindow;
        m.uMsg = uMsg;
        m.wParam = wParam;
        m.lParam = lParam;
        m.uTime = uTicks;
        queue.push_back(m);
    }
    // Delivers one message straight to the window procedure.
    int64_t Send(uint32_t uMsg, uint64_t wParam, int64_t lParam)
    {
        // The procedure has run by the time this returns. Messages already in the queue stay there
        // and are overtaken.
        Plat::Message m;
        m.hWnd = hWindow;
        m.uMsg = uMsg;
        m.wParam = wParam;
        m.lParam = lParam;
        m.uTime = uTicks;
        return DispatchMessage(m);
    }
    // Packs a client position as mouse messages carry it, x in the low 16 bits and y in the next
    // 16. Going through uint16_t keeps a negative x from spilling its sign bits into y: (-1, 2)
    // becomes 0x0002FFFF.
    static int64_t Pack(int32_t x, int32_t y)
    {
        return int64_t(uint32_t(uint16_t(int16_t(x))) | uint32_t(uint16_t(int16_t(y))) << 16);
    }

    // ---- keyboard ----
    int16_t GetKeyState(int32_t nVk) override
    {
        // A key without an entry is up and not toggled. Using find keeps a query from adding an
        // entry.
        auto it = keyStates.find(nVk);
        return it == keyStates.end() ? 0 : it->second;
    }
    // Letters and digits have virtual key codes equal to their characters, so 'A' gives 65; other
    // keys give 0, meaning no character.
    uint32_t MapVirtualKeyToChar(int32_t nVk, int32_t) override { return (nVk >= 'A' && nVk <= 'Z') || (nVk >= '0' && nVk <= '9') ? uint32_t(nVk) : 0; }
    uint32_t GetKeyboardLanguage() override { return uKeyboardLanguage; }
    bool GetAccessibilityKeys(Plat::AccessibilityKeys& keys) override
    {
        keys = systemKeys;
        return true;
    }
    // Only logged: systemKeys stays as the test set it, so a later GetAccessibilityKeys does not
    // show the change.
    void SetAccessibilityKeys(const Plat::AccessibilityKeys& keys) override { setKeys.push_back(keys); }

    // ---- composition ----
    void AssociateImeContext(Plat::WindowHandle, bool bAttach) override { imeAttach.push_back(bAttach); }
    int32_t GetCompositionString(Plat::WindowHandle, uint32_t uWhich, char16_t* pOut, int32_t nMax) override
    {
        const std::u16string& s = uWhich == Plat::GCS_RESULTSTR ? sResult : sComposition;
        // Counts UTF-16 units, not bytes, and adds no terminator. Five units with nMax 3 copy 6
        // bytes and return 3.
        const int32_t n = int32_t(s.size()) < nMax ? int32_t(s.size()) : nMax;
        std::memcpy(pOut, s.data(), size_t(n) * 2);
        return n;
    }
    void SetCompositionWindow(Plat::WindowHandle, int32_t x, int32_t y) override
    {
        nImeX = x;
        nImeY = y;
    }

    // ---- mouse ----
    bool GetCursorPos(int32_t& x, int32_t& y) override
    {
        x = nCursorX;
        y = nCursorY;
        return true;
    }
    void SetCursorPos(int32_t x, int32_t y) override
    {
        nCursorX = x;
        nCursorY = y;
        // Logs each warp, even one to the same place. No mouse move is queued for it, so a test
        // sends the move that would follow.
        warps.emplace_back(x, y);
    }
    void ClipCursor(const Plat::Rect* p) override
    {
        // Null lifts the clip but leaves clipRect at its last value, so read bClipped first.
        bClipped = p != nullptr;
        if (p)
            clipRect = *p;
    }
    void SetCapture(Plat::WindowHandle) override { ++nCaptures; }
    void ReleaseCapture() override { ++nReleases; }
    Plat::CursorHandle CreateCursor(int32_t hx, int32_t hy, int32_t w, int32_t h, const uint32_t* p) override
    {
        // Copies the pixels, so the caller may free its buffer afterwards. The source must hold w
        // * h values without padding.
        FakeCursor* c = new FakeCursor{hx, hy, w, h, std::vector<uint32_t>(p, p + size_t(w) * size_t(h))};
        cursors.push_back(c);
        return c;
    }
    void SetClassCursor(Plat::WindowHandle, Plat::CursorHandle h) override { hClassCursor = h; }
    void SetCursor(Plat::CursorHandle h) override { hCursor = h; }
    Plat::CursorHandle GetCursor() override { return hCursor; }

    // ---- monitors ----
    void EnumDisplayMonitors(Plat::MonitorEnumProc pfn, void* ctx) override
    {
        // Handles are the index plus one, which keeps the first monitor's handle from being null.
        // The walk ends early when the callback returns false.
        for (size_t i = 0; i < monitors.size(); ++i)
            if (!pfn(Plat::MonitorHandle(i + 1), ctx))
                break;
    }
    bool GetMonitorInfo(Plat::MonitorHandle h, Plat::MonitorInfo& info) override
    {
        // Undoes the plus one. A null handle wraps round to the largest size_t and so fails the
        // range check as well.
        const size_t i = size_t(h) - 1;
        if (i >= monitors.size() || monitors[i].bInfoFails)
            return false;
        info = monitors[i].info;
        return true;
    }
    bool EnumDisplayDevices(uint32_t i, Plat::DisplayDevice& d) override
    {
        if (i >= adapters.size())
            return false;
        d = adapters[i];
        return true;
    }
    bool EnumDisplaySettings(const char* szDevice, int32_t n, Plat::DevMode& m) override
    {
        // A device without an entry in modes fails here, even when asked for its current mode.
        auto it = modes.find(szDevice);
        if (it == modes.end())
            return false;
        if (n == Plat::nEnumCurrentSettings)
        {
            // One current mode serves all devices.
            m = current;
            return true;
        }
        if (n < 0 || size_t(n) >= it->second.size())
            return false;
        m = it->second[size_t(n)];
        return true;
    }
    int32_t ChangeDisplaySettings(const char* szDevice, const Plat::DevMode* p) override
    {
        // A null mode, which asks for the desktop mode back, is logged as a default DevMode. The
        // log entry is made before the refusal check, so refused attempts count too.
        changes.push_back(p ? *p : Plat::DevMode());
        changeDevices.push_back(szDevice);
        // Width and height must both match to be refused; the frequency plays no part. Success
        // does not update current.
        if (p && p->uWidth == uRefuseWidth && p->uHeight == uRefuseHeight)
            return Plat::nDispChangeBadMode;
        return Plat::nDispChangeSuccessful;
    }
    uint32_t GetAdapterVideoMemory(const char*) override { return uVideoMemory; }

    // ---- clipboard ----
    char* GetClipboardText() override { return bClipboard ? strdup(sClipboard.c_str()) : nullptr; }
    bool SetClipboardText(const char* sz) override
    {
        // Null empties the clipboard, while an empty string still counts as text.
        bClipboard = sz != nullptr;
        sClipboard = sz ? sz : "";
        return true;
    }

    // A monitor with its work area inset by the given taskbar height at the bottom.
    void AddMonitor(int32_t x, int32_t y, int32_t w, int32_t h, int32_t nTaskbar = 0, bool bFails = false)
    {
        FakeMonitor m;
        m.info.rcMonitor = Plat::Rect{x, y, x + w, y + h};
        // With a height of 1080 and a taskbar of 40, the work area ends at y + 1040.
        m.info.rcWork = Plat::Rect{x, y, x + w, y + h - nTaskbar};
        // Numbered from 1 by the monitors already present, so the first is DISPLAY1. Entries in
        // modes and adapters are matched by this name.
        std::snprintf(m.info.szDevice, sizeof(m.info.szDevice), "\\\\.\\DISPLAY%zu", monitors.size() + 1);
        m.bInfoFails = bFails;
        monitors.push_back(m);
    }

    // Any non-null value would do; it is only compared and handed back, never followed.
    Plat::WindowHandle hWindow = reinterpret_cast<Plat::WindowHandle>(0x1000);
    Plat::WindowProc pfnProc = nullptr;
    bool bCanRegister = true;
    bool bCanCreate = true;
    bool bWindow = false;
    bool bIconic = false;
    std::string sTitle;
    uint32_t uCreateStyle = 0;
    std::vector<uint32_t> styles;
    // outer is in screen coordinates, client starts at (0, 0). A test may set either one directly.
    Plat::Rect outer, client;
    int nRaised = 0;
    std::deque<Plat::Message> queue;
    // No method here advances it.
    uint32_t uTicks = 1000;
    uint32_t uMessageTime = 0;
    std::map<int32_t, int16_t> keyStates;
    uint32_t uKeyboardLanguage = 0;
    Plat::AccessibilityKeys systemKeys;
    std::vector<Plat::AccessibilityKeys> setKeys;
    std::vector<bool> imeAttach;
    std::u16string sComposition, sResult;
    int32_t nImeX = -1, nImeY = -1;
    int32_t nCursorX = 0, nCursorY = 0;
    std::vector<std::pair<int32_t, int32_t>> warps;
    bool bClipped = false;
    Plat::Rect clipRect;
    int nCaptures = 0, nReleases = 0;
    std::vector<FakeCursor*> cursors;
    Plat::CursorHandle hCursor = nullptr, hClassCursor = nullptr;
    std::vector<FakeMonitor> monitors;
    std::vector<Plat::DisplayDevice> adapters;
    std::map<std::string, std::vector<Plat::DevMode>> modes;
    Plat::DevMode current;
    std::vector<Plat::DevMode> changes;
    std::vector<std::string> changeDevices;
    uint32_t uRefuseWidth = 0, uRefuseHeight = 0;
    uint32_t uVideoMemory = 0;
    bool bClipboard = false;
    std::string sClipboard;
};

} // namespace kesh_test
