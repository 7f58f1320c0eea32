// The window system on SDL2. SDL events become window messages with the numbers and parameter
// layouts the engine's window procedure reads:
//   window close and SDL_QUIT -> WM_CLOSE; focus gained / lost -> WM_ACTIVATEAPP 1 / 0;
//   minimised -> WM_SIZE SIZE_MINIMIZED; size changed, restored, maximised -> WM_SIZE;
//   pointer leaving -> WM_MOUSELEAVE; exposed -> WM_PAINT;
//   keys -> WM_KEYDOWN / WM_KEYUP (WM_SYS* while Alt is down without Ctrl) with virtual-key codes
//   from a scancode table; text -> one WM_CHAR per UTF-16 unit; Backspace, Tab, Return, Escape
//   and Ctrl+letter send no text, so TranslateMessage derives their characters;
//   text editing -> the composition messages, the text ending a composition -> its result;
//   buttons -> WM_*BUTTON* (a second click -> the double-click message), wheel -> y x 120.
// SDL wants its video calls on the thread that opened the display (the main thread): calls from
// other threads read state copied at each pump, and the few that change something (the title,
// a pointer warp, the clipboard) are handed to the main thread's next pump. On X a title is also
// sent at once on a connection of its own (plWindowTitleX11.h).
#include "platform/window/plWindow.h"
#include "platform/window/plWindowTitleX11.h"

#include <SDL.h>
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Plat {

namespace {

// ---- virtual-key codes ---------------------------------------------------------------------

struct ScancodeKey
{
    uint16_t uScancode;
    uint8_t uVk;
};

// Holds the keys that follow no run of consecutive codes; the VkTable constructor works out
// letters, digits, function keys and keypad 1 to 9 itself. Row order counts: a second key for a
// virtual key already listed must come after the main one, or it takes over as that code's primary
// key.
const ScancodeKey s_aKeys[] = {
    {SDL_SCANCODE_RETURN, 13}, {SDL_SCANCODE_ESCAPE, 27}, {SDL_SCANCODE_BACKSPACE, 8},
    {SDL_SCANCODE_TAB, 9}, {SDL_SCANCODE_SPACE, 32}, {SDL_SCANCODE_MINUS, 189},
    {SDL_SCANCODE_EQUALS, 187}, {SDL_SCANCODE_LEFTBRACKET, 219}, {SDL_SCANCODE_RIGHTBRACKET, 221},
    {SDL_SCANCODE_BACKSLASH, 220}, {SDL_SCANCODE_SEMICOLON, 186}, {SDL_SCANCODE_APOSTROPHE, 222},
    {SDL_SCANCODE_NONUSHASH, 222}, {SDL_SCANCODE_GRAVE, 192}, {SDL_SCANCODE_COMMA, 188},
    {SDL_SCANCODE_PERIOD, 190}, {SDL_SCANCODE_SLASH, 191}, {SDL_SCANCODE_CAPSLOCK, 20},
    {SDL_SCANCODE_PRINTSCREEN, 44}, {SDL_SCANCODE_SCROLLLOCK, 145}, {SDL_SCANCODE_PAUSE, 19},
    {SDL_SCANCODE_INSERT, 45}, {SDL_SCANCODE_HOME, 36}, {SDL_SCANCODE_PAGEUP, 33},
    {SDL_SCANCODE_DELETE, 46}, {SDL_SCANCODE_END, 35}, {SDL_SCANCODE_PAGEDOWN, 34},
    {SDL_SCANCODE_RIGHT, 39}, {SDL_SCANCODE_LEFT, 37}, {SDL_SCANCODE_DOWN, 40}, {SDL_SCANCODE_UP, 38},
    {SDL_SCANCODE_NUMLOCKCLEAR, 144}, {SDL_SCANCODE_KP_DIVIDE, 111}, {SDL_SCANCODE_KP_MULTIPLY, 106},
    {SDL_SCANCODE_KP_MINUS, 109}, {SDL_SCANCODE_KP_PLUS, 107}, {SDL_SCANCODE_KP_ENTER, 13},
    {SDL_SCANCODE_KP_PERIOD, 110}, {SDL_SCANCODE_KP_0, 96}, {SDL_SCANCODE_NONUSBACKSLASH, 226},
    {SDL_SCANCODE_APPLICATION, 93}, {SDL_SCANCODE_LCTRL, 17}, {SDL_SCANCODE_LSHIFT, 16},
    {SDL_SCANCODE_LALT, 18}, {SDL_SCANCODE_LGUI, 91}, {SDL_SCANCODE_RCTRL, 17},
    {SDL_SCANCODE_RSHIFT, 16}, {SDL_SCANCODE_RALT, 18}, {SDL_SCANCODE_RGUI, 92},
};

// Of the keys that share a virtual key, the first set is its own key (Return before the keypad's
// Enter, the apostrophe before the ISO key beside Return, left before right).
struct VkTable
{
    // Indexed by scancode; 0 means the key has no virtual key, and Translate drops such key
    // events.
    uint8_t aVk[SDL_NUM_SCANCODES] = {};
    // Indexed by virtual key; 0 means no key is known for it. That works as a marker because
    // scancode 0 is SDL_SCANCODE_UNKNOWN.
    uint16_t aPrimary[256] = {};
    VkTable()
    {
        for (int i = 0; i < 26; ++i)
            Set(SDL_SCANCODE_A + i, 'A' + i);
        for (int i = 0; i < 9; ++i)
        {
            Set(SDL_SCANCODE_1 + i, '1' + i);
            Set(SDL_SCANCODE_KP_1 + i, 97 + i);
        }
        // Zero is set apart from the loop because SDL numbers the top row 1 to 9 and then 0, while
        // the character codes put 0 first. The keypad's zero comes from s_aKeys for the same
        // reason.
        Set(SDL_SCANCODE_0, '0');
        // SDL keeps F1 to F12 and F13 to F24 in two separate runs, while the virtual keys form
        // one: F1 is 112, F12 is 123, F13 is 124 and F24 is 135.
        for (int i = 0; i < 12; ++i)
        {
            Set(SDL_SCANCODE_F1 + i, 112 + i);
            Set(SDL_SCANCODE_F13 + i, 124 + i);
        }
        for (const ScancodeKey& k : s_aKeys)
            Set(k.uScancode, k.uVk);
    }
    // The two directions treat repeats differently: a scancode set twice keeps its last virtual
    // key, a virtual key set twice keeps its first scancode. nVk must stay below 256 to fit both
    // the byte and the index.
    void Set(int nScancode, int nVk)
    {
        aVk[nScancode] = uint8_t(nVk);
        if (!aPrimary[nVk])
            aPrimary[nVk] = uint16_t(nScancode);
    }
};

// The table is built on first use. Initialisation of a local static is thread-safe, which matters
// because GetKeyState reads the table from other threads too.
const VkTable& Vks()
{
    static const VkTable s_Table;
    return s_Table;
}

// The left and right keys Windows names apart.
SDL_Scancode SidedScancode(int32_t nVk)
{
    switch (nVk)
    {
    case 160: return SDL_SCANCODE_LSHIFT;
    case 161: return SDL_SCANCODE_RSHIFT;
    case 162: return SDL_SCANCODE_LCTRL;
    case 163: return SDL_SCANCODE_RCTRL;
    case 164: return SDL_SCANCODE_LALT;
    case 165: return SDL_SCANCODE_RALT;
    // SDL_SCANCODE_UNKNOWN is 0, so GetKeyState can use the result as a condition and search the
    // whole table for every virtual key that has no single side.
    default: return SDL_SCANCODE_UNKNOWN;
    }
}

// The character a key's message leads to when SDL sends no text for it.
uint16_t DerivedChar(int32_t nVk, uint16_t uMod)
{
    const bool bCtrl = uMod & KMOD_CTRL;
    const bool bAlt = uMod & KMOD_ALT;
    // Ctrl and Alt together are how AltGr can appear, and those keys get their characters as SDL
    // text. Deriving one here as well would produce a second character.
    if (bCtrl && bAlt)
        return 0;
    switch (nVk)
    {
    case 13: return bCtrl ? 10 : 13;
    case 27: return 27;
    case 8: return bCtrl ? 127 : 8;
    case 9: return bCtrl ? 0 : 9;
    default: break;
    }
    // Ctrl+letter gives the control character numbered from 1: Ctrl+A is 1, Ctrl+C is 67 - 65 + 1
    // = 3, Ctrl+Z is 26.
    if (bCtrl && nVk >= 'A' && nVk <= 'Z')
        return uint16_t(nVk - 'A' + 1);
    // Zero tells TranslateMessage to add nothing; ordinary characters arrive later through
    // SDL_TEXTINPUT.
    return 0;
}

// Decodes UTF-8 and appends UTF-16 units to whatever out already holds. The lead byte tells how
// many continuation bytes follow, and each of those adds six bits. For F0 9F 98 80 the lead leaves
// 0 and asks for three more, which gives 0x1F600.
void AppendUtf16(std::u16string& out, const char* sz)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(sz);
    while (*p)
    {
        uint32_t c = *p++;
        int nMore = 0;
        if (c >= 0xF0)
        {
            c &= 0x07;
            nMore = 3;
        }
        else if (c >= 0xE0)
        {
            c &= 0x0F;
            nMore = 2;
        }
        else if (c >= 0xC0)
        {
            c &= 0x1F;
            nMore = 1;
        }
        // Stops at the first byte that is not a continuation byte. The terminating zero is such a
        // byte, so a sequence cut short at the end of the string does not carry the read past it.
        for (; nMore > 0 && (*p & 0xC0) == 0x80; --nMore)
            c = c << 6 | (*p++ & 0x3F);
        if (c >= 0x10000 && c <= 0x10FFFF)
        {
            // Splits a code point above 0xFFFF into a surrogate pair: 0x1F600 less 0x10000 is
            // 0xF600, whose top ten bits 0x3D give 0xD83D and whose low ten bits 0x200 give
            // 0xDE00.
            c -= 0x10000;
            out.push_back(char16_t(0xD800 + (c >> 10)));
            out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
        }
        else
            out.push_back(char16_t(c & 0xFFFF));
    }
}

// Packs two signed 16-bit coordinates as the low and high word. The narrowing to 16 bits keeps a
// negative x from spilling into y: (-5, 10) becomes 0x000AFFFB. The result is widened from
// unsigned, so it is never negative as a 64-bit value; a reader must sign-extend each word itself.
int64_t PackPoint(int32_t x, int32_t y)
{
    return int64_t(uint32_t(uint16_t(int16_t(x))) | uint32_t(uint16_t(int16_t(y))) << 16);
}

// ---- graphics adapters from sysfs ----------------------------------------------------------

bool ReadSysText(const std::string& sPath, std::string& sOut)
{
    FILE* f = std::fopen(sPath.c_str(), "r");
    if (!f)
        return false;
    // Reads at most 255 bytes, leaving room for the terminator. That is ample for the one-line
    // ids, but a longer file is cut. An empty file still counts as success and gives an empty
    // string.
    char buf[256];
    const size_t n = std::fread(buf, 1, sizeof(buf) - 1, f);
    std::fclose(f);
    buf[n] = 0;
    sOut.assign(buf);
    while (!sOut.empty() && (sOut.back() == '\n' || sOut.back() == ' '))
        sOut.pop_back();
    return true;
}

// The DRM cards with a PCI device, in number order.
std::vector<std::string> FindGraphicsCards()
{
    std::vector<std::pair<int, std::string>> cards;
    if (DIR* d = opendir("/sys/class/drm"))
    {
        while (dirent* e = readdir(d))
        {
            const char* sz = e->d_name;
            // Accepts "card" followed by digits alone, so card0 passes while a connector such as
            // card0-HDMI-A-1 and a node such as renderD128 do not.
            if (std::strncmp(sz, "card", 4) != 0 || !sz[4] || std::strspn(sz + 4, "0123456789") != std::strlen(sz + 4))
                continue;
            const std::string sDir = std::string("/sys/class/drm/") + sz + "/device/";
            std::string sVendor;
            // The vendor file is the test for a PCI device; its text is not kept. The stored path
            // ends in a slash so that callers can append a file name directly.
            if (ReadSysText(sDir + "vendor", sVendor))
                cards.emplace_back(std::atoi(sz + 4), sDir);
        }
        closedir(d);
    }
    // readdir gives no useful order, and sorting names would put card10 before card2. Sorting
    // pairs compares the number first.
    std::sort(cards.begin(), cards.end());
    std::vector<std::string> out;
    for (auto& c : cards)
        out.push_back(c.second);
    return out;
}

// The digits of a sysfs id ("0x10de") as they stand.
std::string HexDigits(const std::string& s)
{
    return s.compare(0, 2, "0x") == 0 ? s.substr(2) : s;
}

// ---- cursors -------------------------------------------------------------------------------

struct SdlCursor
{
    int32_t nHotX, nHotY, nWidth, nHeight;
    // Kept for the life of the record: SetCursor builds the SDL cursor from these pixels when it
    // is first shown, and again after the video subsystem was closed.
    std::vector<uint32_t> aPixels;
    SDL_Cursor* pCursor = nullptr; // made on the main thread when first shown
};

// ---- the system ----------------------------------------------------------------------------

class SdlWindowSystem final : public IWindowSystem
{
public:
    // Brings SDL's video up, which makes the calling thread the main thread for everything that
    // follows, unless an earlier call already did. The procedure is stored before any window
    // exists because CreateWindow already calls it for the minimum size.
    bool RegisterWindowClass(WindowProc pfnProc) override
    {
        if (!EnsureVideo())
            return false;
        m_pfnProc = pfnProc;
        return true;
    }

    const char* GetErrorText() override { return SDL_GetError(); }
    const char* GetVideoDriverName() override
    {
        const char* sz = m_bVideo ? SDL_GetCurrentVideoDriver() : nullptr;
        return sz ? sz : "";
    }

    // Undoes RegisterWindowClass and EnsureVideo. DestroyWindow has to run before the mutex is
    // taken here, since it locks the same mutex and a std::mutex cannot be taken twice by one
    // thread.
    void UnregisterWindowClass() override
    {
        if (!m_bVideo)
            return;
        if (m_pWindow)
            DestroyWindow(m_pWindow);
        {
            // SDL frees its cursors with the video subsystem.
            std::lock_guard<std::mutex> lock(m_Mutex);
            // Only the SDL cursor is forgotten; the record and its pixels stay, so a handle the
            // engine still holds works again after a later RegisterWindowClass.
            for (SdlCursor* c : m_Cursors)
                c->pCursor = nullptr;
        }
        m_pfnProc = nullptr;
        m_Queue.clear();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Cleared under the mutex and then announced, so a thread waiting in RunOnMainThread sees
        // the change, wakes and fails at once instead of sitting out its deadline.
        m_bVideo = false;
        m_ReqCond.notify_all();
    }

    // Creates the single window, hidden; ShowAndFocus or SetWindowPos with SWP_SHOWWINDOW makes it
    // visible. A second call while a window exists returns null. WS_THICKFRAME counts only
    // together with WS_CAPTION: without a caption the window is borderless and not resizable.
    WindowHandle CreateWindow(const char* szTitle, uint32_t uStyle, int32_t nWidth, int32_t nHeight) override
    {
        if (!m_bVideo || m_pWindow)
            return nullptr;
        uint32_t uFlags = SDL_WINDOW_HIDDEN;
        if (!(uStyle & WS_CAPTION))
            uFlags |= SDL_WINDOW_BORDERLESS;
        else if (uStyle & WS_THICKFRAME)
            uFlags |= SDL_WINDOW_RESIZABLE;
        // OpenGL support is a property SDL wants at creation, so the choice has to be made before
        // this call.
        if (GetOpenGLWindows())
            uFlags |= SDL_WINDOW_OPENGL;
        m_pWindow = SDL_CreateWindow(szTitle ? szTitle : "", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                     std::max(1, nWidth), std::max(1, nHeight), uFlags);
        if (!m_pWindow)
            return nullptr;
        m_uWindowId = SDL_GetWindowID(m_pWindow);
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_uXWindow = X11Title::WindowOf(m_pWindow, &m_pSdlDisplay);
        }
        m_uStyle = uStyle;
        m_bMinimized = false;
        // Must follow the assignment of m_uStyle, which it reads to allow for the borders.
        ApplyMinimumSize();
        SDL_StartTextInput();
        // Publishes the handle in m_pWindowAny together with position and size. Until this runs,
        // other threads asking about the window are told it is not there.
        Snapshot();
        return m_pWindow;
    }

    void DestroyWindow(WindowHandle hWnd) override
    {
        if (!hWnd || hWnd != m_pWindow)
            return;
        SDL_StopTextInput();
        {
            // Closing the title connection and clearing m_uXWindow in one locked step matters: a
            // title call from another thread that arrives before m_pWindowAny is cleared finds no
            // X window and so opens no new connection for a window about to vanish.
            std::lock_guard<std::mutex> lock(m_Mutex);
            X11Title::Close(m_pTitleConnection);
            m_pTitleConnection = nullptr;
            m_bTitleConnectionTried = false;
            m_uXWindow = 0;
            m_pSdlDisplay = nullptr;
        }
        SDL_DestroyWindow(m_pWindow);
        m_pWindow = nullptr;
        // Cleared before the pending flags below. A title or warp that slipped in earlier is
        // dropped there, and any later title call fails its handle test, so nothing meant for this
        // window reaches the next one.
        m_pWindowAny.store(nullptr, std::memory_order_release);
        m_uWindowId = 0;
        m_nClientW = 0;
        m_nClientH = 0;
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bTitlePending = false;
        m_bWarpPending = false;
    }

    void ShowAndFocus(WindowHandle hWnd) override
    {
        if (!IsOurs(hWnd))
            return;
        SDL_ShowWindow(m_pWindow);
        SDL_RaiseWindow(m_pWindow);
        SDL_SetWindowInputFocus(m_pWindow);
        Snapshot();
    }

    // Works from any thread. The main thread gives the title to SDL directly; others store it for
    // ServeRequests and, where there is an X window, also send it on their own connection. Several
    // titles set between two pumps leave only the last one pending.
    bool SetWindowTitle(WindowHandle hWnd, const char* szUtf8) override
    {
        if (!hWnd)
            return false;
        if (OnMainThread())
        {
            if (!IsOurs(hWnd))
                return false;
            std::lock_guard<std::mutex> lock(m_Mutex);
            // An older title from another thread must not come back at the next pump.
            m_bTitlePending = false;
            SetTitleThroughSdl(szUtf8 ? szUtf8 : "");
            return true;
        }
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Tested under the mutex, because DestroyWindow clears the handle first and takes the
        // mutex afterwards to discard pending work. m_pWindow itself is main-thread state and is
        // not read here.
        if (hWnd != m_pWindowAny.load(std::memory_order_acquire))
            return false;
        m_sPendingTitle = szUtf8 ? szUtf8 : "";
        m_bTitlePending = true;
        // On X the title is shown at once, not at the main thread's next pump (which may be a
        // frame away); the pump still gives it to SDL, which keeps the window's title.
        if (m_uXWindow && !m_bTitleConnectionTried)
        {
            // Marked before the attempt so that a connection that cannot be opened is tried once
            // per window, not on every title. DestroyWindow resets the mark.
            m_bTitleConnectionTried = true;
            m_pTitleConnection = X11Title::Open(m_pSdlDisplay);
        }
        if (m_pTitleConnection)
            X11Title::Set(m_pTitleConnection, m_uXWindow, m_sPendingTitle.c_str());
        return true;
    }

    // Grows a client rectangle to the outer frame, using the real borders SDL reports. With
    // borders of 8 left, 31 top, 8 right and 8 bottom, (0, 0, 1280, 720) becomes (-8, -31, 1288,
    // 728). Without a caption, without a window, off the main thread or when SDL cannot tell, the
    // rectangle stays as it is.
    void AdjustWindowRect(Rect& rc, uint32_t uStyle) override
    {
        if (!(uStyle & WS_CAPTION))
            return;
        int t = 0, l = 0, b = 0, r = 0;
        if (m_pWindow && OnMainThread() && SDL_GetWindowBordersSize(m_pWindow, &t, &l, &b, &r) == 0)
        {
            rc.left -= l;
            rc.top -= t;
            rc.right += r;
            rc.bottom += b;
        }
    }

    // A style with a caption means windowed, one without means fullscreen. The size and position
    // of the window are left to SetWindowPos, apart from what SDL changes itself when it enters or
    // leaves fullscreen.
    void SetWindowStyle(WindowHandle hWnd, uint32_t uStyle) override
    {
        if (!IsOurs(hWnd))
            return;
        if (uStyle & WS_CAPTION)
        {
            // Leaving fullscreen comes first because SDL ignores border and resize changes on a
            // fullscreen window.
            SDL_SetWindowFullscreen(m_pWindow, 0);
            SDL_SetWindowBordered(m_pWindow, SDL_TRUE);
            SDL_SetWindowResizable(m_pWindow, (uStyle & WS_THICKFRAME) ? SDL_TRUE : SDL_FALSE);
        }
        else
        {
            SDL_DisplayMode mode;
            if (m_bHaveMode)
                mode = m_FullscreenMode;
            else if (SDL_GetDesktopDisplayMode(std::max(0, SDL_GetWindowDisplayIndex(m_pWindow)), &mode) != 0)
                mode = SDL_DisplayMode{};
            // Set before entering fullscreen so that the switch goes straight to the wanted mode:
            // the one ChangeDisplaySettings stored, else the desktop's. If neither is known, the
            // width is 0 and null lets SDL choose its default.
            SDL_SetWindowDisplayMode(m_pWindow, mode.w ? &mode : nullptr);
            SDL_SetWindowFullscreen(m_pWindow, SDL_WINDOW_FULLSCREEN);
        }
        m_uStyle = uStyle;
        ApplyMinimumSize();
        Snapshot();
    }

    // Takes the outer frame's position and size as Windows does, while SDL works with the client
    // area, so the borders are taken off. With borders of 8 left and 31 top, a frame at (100, 100)
    // puts the client area at (108, 131). A fullscreen window keeps its place and size, but
    // SWP_SHOWWINDOW still applies.
    void SetWindowPos(WindowHandle hWnd, int32_t x, int32_t y, int32_t nWidth, int32_t nHeight, uint32_t uFlags) override
    {
        if (!IsOurs(hWnd))
            return;
        if (!(SDL_GetWindowFlags(m_pWindow) & SDL_WINDOW_FULLSCREEN))
        {
            Rect border;
            AdjustWindowRect(border, m_uStyle);
            if (!(uFlags & SWP_NOMOVE))
                SDL_SetWindowPosition(m_pWindow, x - border.left, y - border.top);
            if (!(uFlags & SWP_NOSIZE))
            {
                // A size the engine sets wins over the minimum the user may drag to, as a
                // programmatic move does on systems with tracking sizes: the minimum drops to it.
                const int w = std::max(1, nWidth - border.Width());
                const int h = std::max(1, nHeight - border.Height());
                // SDL holds a new size to the current minimum, so the minimum is lowered to 1 x 1
                // first. Afterwards it returns to the tracking size or the new size, whichever is
                // smaller: with a tracking minimum of 800 and a new width of 640 it becomes 640,
                // and SDL does not enlarge the window again.
                SDL_SetWindowMinimumSize(m_pWindow, 1, 1);
                SDL_SetWindowSize(m_pWindow, w, h);
                SDL_SetWindowMinimumSize(m_pWindow, std::min(w, m_nTrackMinW), std::min(h, m_nTrackMinH));
            }
        }
        if (uFlags & SWP_SHOWWINDOW)
            SDL_ShowWindow(m_pWindow);
        Snapshot();
    }

    void BringWindowToTop(WindowHandle hWnd) override
    {
        if (IsOurs(hWnd))
            SDL_RaiseWindow(m_pWindow);
    }

    // Safe to call from other threads because it reads only the atomic copies. Width and height
    // are two separate loads, so during a resize a caller elsewhere may see one new and one old. A
    // wrong handle leaves rc empty.
    bool GetClientRect(WindowHandle hWnd, Rect& rc) override
    {
        rc = Rect();
        if (!hWnd || hWnd != m_pWindowAny.load(std::memory_order_acquire))
            return false;
        rc.right = m_nClientW.load(std::memory_order_relaxed);
        rc.bottom = m_nClientH.load(std::memory_order_relaxed);
        return true;
    }

    bool IsIconic(WindowHandle hWnd) override { return hWnd && hWnd == m_pWindowAny.load() && m_bMinimized.load(); }

    // Adds the last known window position; the handle is not looked at. SDL's position is that of
    // the client area, so no border needs to be added.
    void ClientToScreen(WindowHandle, int32_t& x, int32_t& y) override
    {
        x += m_nWindowX.load(std::memory_order_relaxed);
        y += m_nWindowY.load(std::memory_order_relaxed);
    }

    void ScreenToClient(WindowHandle, int32_t& x, int32_t& y) override
    {
        x -= m_nWindowX.load(std::memory_order_relaxed);
        y -= m_nWindowY.load(std::memory_order_relaxed);
    }

    // ---- messages ----

    bool PeekMessage(Message& msg) override
    {
        // OnMainThread is also false until EnsureVideo has succeeded, so no message comes out
        // before then.
        if (!OnMainThread())
            return false;
        if (m_Queue.empty())
        {
            // Work from other threads is served here, before the SDL pump and only with an empty
            // queue. A main thread that stops asking for messages therefore also holds up titles,
            // pointer warps and clipboard calls.
            ServeRequests();
            if (m_bVideo)
            {
                SDL_PumpEvents();
                // Has to follow the pump, which is what brings SDL's keyboard and window state up
                // to date.
                Snapshot();
                SDL_Event e;
                // Takes SDL events one at a time until one yields a message. Some yield none, such
                // as a key without a virtual key, and some several, such as text of many
                // characters; the events not yet taken wait in SDL's own queue.
                while (m_Queue.empty() && SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0)
                    Translate(e);
            }
        }
        if (m_Queue.empty())
            return false;
        msg = m_Queue.front();
        m_Queue.pop_front();
        return true;
    }

    // Works only on key-down messages for which DerivedChar found a character, because SDL sends
    // text for the others itself. Ctrl+C, for example, yields a WM_CHAR with wParam 3.
    void TranslateMessage(const Message& msg) override
    {
        if (!msg.uTranslatedChar || (msg.uMsg != WM_KEYDOWN && msg.uMsg != WM_SYSKEYDOWN))
            return;
        Message ch = msg;
        ch.uMsg = msg.uMsg == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
        ch.wParam = msg.uTranslatedChar;
        ch.uTranslatedChar = 0;
        // Goes to the front so that the character is the very next message, ahead of keys already
        // queued behind the one it belongs to.
        m_Queue.push_front(ch);
    }

    int64_t DispatchMessage(const Message& msg) override
    {
        // Stored before the call, so that GetMessageTime gives this message's time while the
        // procedure handles it.
        m_uMessageTime = msg.uTime;
        return m_pfnProc ? m_pfnProc(msg.hWnd, msg.uMsg, msg.wParam, msg.lParam) : 0;
    }

    int64_t DefWindowProc(WindowHandle, uint32_t, uint64_t, int64_t) override { return 0; }

    void PostQuitMessage(int32_t nExitCode) override
    {
        Message msg;
        msg.uMsg = WM_QUIT;
        // Going through uint32_t stops sign extension: exit code -1 arrives as 0xFFFFFFFF in the
        // 64-bit wParam.
        msg.wParam = uint64_t(uint32_t(nExitCode));
        msg.uTime = GetTickCount();
        m_Queue.push_back(msg);
    }

    uint32_t GetMessageTime() override { return m_uMessageTime; }
    // SDL stamps its events with this same clock, so message times and tick counts can be
    // compared.
    uint32_t GetTickCount() override { return SDL_GetTicks(); }

    // ---- keyboard ----

    int16_t GetKeyState(int32_t nVk) override
    {
        if (nVk <= 0 || nVk > 255)
            return 0;
        bool bDown = false;
        const uint32_t uButtons = m_uMouseButtons.load(std::memory_order_relaxed);
        switch (nVk)
        {
        case 1: bDown = uButtons & SDL_BUTTON_LMASK; break;
        case 2: bDown = uButtons & SDL_BUTTON_RMASK; break;
        case 4: bDown = uButtons & SDL_BUTTON_MMASK; break;
        case 5: bDown = uButtons & SDL_BUTTON_X1MASK; break;
        case 6: bDown = uButtons & SDL_BUTTON_X2MASK; break;
        default:
            if (SDL_Scancode sc = SidedScancode(nVk))
                bDown = m_aKeys[sc].load(std::memory_order_relaxed);
            else
                for (int sc = 0; sc < SDL_NUM_SCANCODES && !bDown; ++sc)
                    bDown = Vks().aVk[sc] == nVk && m_aKeys[sc].load(std::memory_order_relaxed);
            break;
        }
        bool bToggled;
        const uint16_t uMod = m_uModState.load(std::memory_order_relaxed);
        // The lock keys take their state from the system's modifiers, since they may have been on
        // before the program started. Other keys use the count of presses Translate keeps, which
        // flips on each press that is not a repeat.
        switch (nVk)
        {
        case 20: bToggled = uMod & KMOD_CAPS; break;
        case 144: bToggled = uMod & KMOD_NUM; break;
        case 145: bToggled = uMod & KMOD_SCROLL; break;
        default: bToggled = m_aToggled[nVk].load(std::memory_order_relaxed); break;
        }
        return int16_t((bDown ? 0x8000 : 0) | (bToggled ? 1 : 0));
    }

    uint32_t MapVirtualKeyToChar(int32_t nVk, int32_t nScanCode) override
    {
        if (!m_bVideo || nVk <= 0 || nVk > 255)
            return 0;
        // The key pressed when it has a character of its own (the ISO key gives its "#"), else
        // the virtual key's own key (the keypad's Enter gives Return's character).
        if (nScanCode > 0 && nScanCode < SDL_NUM_SCANCODES && Vks().aVk[nScanCode] == nVk)
            if (const uint32_t c = CharOfScancode(SDL_Scancode(nScanCode)))
                return c;
        const int nPrimary = Vks().aPrimary[nVk];
        return nPrimary ? CharOfScancode(SDL_Scancode(nPrimary)) : 0;
    }

    static uint32_t CharOfScancode(SDL_Scancode sc)
    {
        const SDL_Keycode k = SDL_GetKeyFromScancode(sc);
        // Refuses keys that stand for no character: SDL marks those, such as arrows and function
        // keys, with SDLK_SCANCODE_MASK. Delete has a code of its own and is excluded by name.
        if (k <= 0 || (k & SDLK_SCANCODE_MASK) || k == SDLK_DELETE || k > 0xFFFF)
            return 0;
        // Letters are returned as capitals whatever Shift's state, the form a key mapping uses.
        if (k >= 'a' && k <= 'z')
            return uint32_t(k - 'a' + 'A');
        return uint32_t(k);
    }

    // ---- text composition ----

    void AssociateImeContext(WindowHandle, bool bAttach) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bImeAttached = bAttach;
        // Detaching drops a composition in progress without posting messages. Translate then
        // ignores editing events until the context is attached again, while finished text still
        // arrives as characters.
        if (!bAttach)
        {
            m_sComposition.clear();
            m_bComposing = false;
        }
    }

    int32_t GetCompositionString(WindowHandle, uint32_t uWhich, char16_t* pOut, int32_t nMaxUnits) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const std::u16string& s = uWhich == GCS_RESULTSTR ? m_sResult : m_sComposition;
        // Clamps the count to 0 or more and to what the string holds, then copies that many units
        // without adding a terminator. The caller must go by the returned number of units; a room
        // of 0 copies nothing and returns 0.
        const int32_t n = std::min<int32_t>(int32_t(s.size()), std::max(0, nMaxUnits));
        std::copy(s.begin(), s.begin() + n, pOut);
        return n;
    }

    void SetCompositionWindow(WindowHandle hWnd, int32_t x, int32_t y) override
    {
        if (!IsOurs(hWnd))
            return;
        SDL_Rect rc{x, y, 1, 1};
        SDL_SetTextInputRect(&rc);
    }

    // ---- mouse ----

    bool GetCursorPos(int32_t& x, int32_t& y) override
    {
        // The main thread gets the position of this moment; other threads get the one from the
        // last snapshot.
        if (m_bVideo && OnMainThread())
            Snapshot();
        x = m_nCursorX.load(std::memory_order_relaxed);
        y = m_nCursorY.load(std::memory_order_relaxed);
        return m_bVideo;
    }

    // Takes screen coordinates and turns them into client ones, which SDL's warp expects. From
    // another thread only the latest position is kept, and ServeRequests carries it out if there
    // is still a window.
    void SetCursorPos(int32_t x, int32_t y) override
    {
        int32_t cx = x, cy = y;
        ScreenToClient(nullptr, cx, cy);
        if (OnMainThread())
        {
            if (m_pWindow)
            {
                SDL_WarpMouseInWindow(m_pWindow, cx, cy);
                // Updates the copies at once, so that a thread reading the cursor before the next
                // snapshot already sees the new place.
                m_nCursorX = x;
                m_nCursorY = y;
            }
            return;
        }
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_nWarpX = cx;
        m_nWarpY = cy;
        m_bWarpPending = true;
    }

    // Only whether pRect is null matters: a rectangle confines the pointer to the whole window,
    // whatever its sides, and null frees it.
    void ClipCursor(const Rect* pRect) override
    {
        if (m_pWindow && OnMainThread())
            SDL_SetWindowGrab(m_pWindow, pRect ? SDL_TRUE : SDL_FALSE);
    }

    void SetCapture(WindowHandle hWnd) override
    {
        if (IsOurs(hWnd))
            SDL_CaptureMouse(SDL_TRUE);
    }

    void ReleaseCapture() override
    {
        if (m_bVideo && OnMainThread())
            SDL_CaptureMouse(SDL_FALSE);
    }

    void TrackMouseLeave(WindowHandle) override {} // SDL reports every leave

    CursorHandle CreateCursor(int32_t nHotX, int32_t nHotY, int32_t nWidth, int32_t nHeight, const uint32_t* pPixels) override
    {
        if (nWidth <= 0 || nHeight <= 0 || !pPixels)
            return nullptr;
        SdlCursor* c = new SdlCursor;
        // Keeps the hot spot inside the image: for a width of 32, an x of 40 becomes 31.
        c->nHotX = std::clamp(nHotX, 0, nWidth - 1);
        c->nHotY = std::clamp(nHotY, 0, nHeight - 1);
        c->nWidth = nWidth;
        c->nHeight = nHeight;
        // The pixels are copied, so the caller may free its own as soon as this returns. The SDL
        // cursor is not made here, which lets any thread create one.
        c->aPixels.assign(pPixels, pPixels + size_t(nWidth) * size_t(nHeight));
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Cursors.push_back(c);
        return c;
    }

    void SetClassCursor(WindowHandle, CursorHandle hCursor) override { SetCursor(hCursor); }

    void SetCursor(CursorHandle hCursor) override
    {
        if (!OnMainThread())
            return;
        // Remembered even when the handle is null or the video is down, so GetCursor returns what
        // was last asked for. A null handle leaves the pointer's picture unchanged.
        m_hCursor = hCursor;
        SdlCursor* c = static_cast<SdlCursor*>(hCursor);
        if (!c || !m_bVideo)
            return;
        if (!c->pCursor)
        {
            // The surface only refers to aPixels. It can be freed straight after the cursor is
            // made, because SDL's cursor keeps its own copy of the picture. If either step fails,
            // pCursor stays null and the next call tries again.
            SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(c->aPixels.data(), c->nWidth, c->nHeight, 32,
                                                                c->nWidth * 4, SDL_PIXELFORMAT_ARGB8888);
            if (s)
            {
                c->pCursor = SDL_CreateColorCursor(s, c->nHotX, c->nHotY);
                SDL_FreeSurface(s);
            }
        }
        if (c->pCursor)
            SDL_SetCursor(c->pCursor);
    }

    CursorHandle GetCursor() override { return m_hCursor; }

    // ---- monitors and display modes ----

    void EnumDisplayMonitors(MonitorEnumProc pfnProc, void* pContext) override
    {
        if (!EnsureVideo())
            return;
        const int n = SDL_GetNumVideoDisplays();
        // Handles are display index plus one, so that display 0 does not get a null handle;
        // GetMonitorInfo subtracts the one again. The callback ends the walk by returning false.
        for (int i = 0; i < n; ++i)
            if (!pfnProc(MonitorHandle(i + 1), pContext))
                break;
    }

    bool GetMonitorInfo(MonitorHandle hMonitor, MonitorInfo& info) override
    {
        const int d = int(hMonitor) - 1;
        if (!m_bVideo || d < 0 || d >= SDL_GetNumVideoDisplays())
            return false;
        SDL_Rect rc, work;
        if (SDL_GetDisplayBounds(d, &rc) != 0)
            return false;
        // Without a known usable area the whole display serves as the work area.
        if (SDL_GetDisplayUsableBounds(d, &work) != 0)
            work = rc;
        info.rcMonitor = Rect{rc.x, rc.y, rc.x + rc.w, rc.y + rc.h};
        info.rcWork = Rect{work.x, work.y, work.x + work.w, work.y + work.h};
        std::snprintf(info.szDevice, sizeof(info.szDevice), "DISPLAY%d", d + 1);
        return true;
    }

    bool EnumDisplayDevices(uint32_t uIndex, DisplayDevice& device) override
    {
        if (!EnsureVideo() || int(uIndex) >= SDL_GetNumVideoDisplays())
            return false;
        device = DisplayDevice();
        std::snprintf(device.szDeviceName, sizeof(device.szDeviceName), "DISPLAY%u", uIndex + 1);
        // Display number and card number are matched by position only. SDL does not say which card
        // drives a display, so CardFor picks the card at the same index, or the first one.
        const std::string sCard = CardFor(int(uIndex));
        std::string sVendor, sDevice, sUevent;
        if (!sCard.empty() && ReadSysText(sCard + "vendor", sVendor) && ReadSysText(sCard + "device", sDevice))
            std::snprintf(device.szDeviceID, sizeof(device.szDeviceID), "PCI\\VEN_%s&DEV_%s",
                          HexDigits(sVendor).c_str(), HexDigits(sDevice).c_str());
        std::string sName;
        if (!sCard.empty() && ReadSysText(sCard + "uevent", sUevent))
        {
            const size_t p = sUevent.find("DRIVER=");
            // Takes the rest of the DRIVER= line, whose seven characters of prefix are skipped.
            // When that line is the last there is no newline to find, and the huge count that
            // results makes substr run to the end of the text.
            if (p != std::string::npos)
                sName = sUevent.substr(p + 7, sUevent.find('\n', p) - (p + 7));
        }
        // Without a driver name from sysfs the description falls back to the name of SDL's video
        // driver.
        if (sName.empty())
            sName = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
        std::snprintf(device.szDeviceString, sizeof(device.szDeviceString), "%s", sName.c_str());
        return true;
    }

    bool EnumDisplaySettings(const char* szDevice, int32_t nMode, DevMode& mode) override
    {
        const int d = DisplayOf(szDevice);
        if (!m_bVideo || d < 0)
            return false;
        SDL_DisplayMode m;
        if (nMode == nEnumCurrentSettings)
        {
            if (SDL_GetCurrentDisplayMode(d, &m) != 0)
                return false;
        }
        else if (nMode < 0 || nMode >= SDL_GetNumDisplayModes(d) || SDL_GetDisplayMode(d, nMode, &m) != 0)
            return false;
        // 24-bit colour kept in 32-bit pixels counts as 32 bits, as the engine asks for it.
        mode.uBitsPerPel = SDL_BITSPERPIXEL(m.format) >= 24 ? 32 : SDL_BITSPERPIXEL(m.format);
        mode.uWidth = uint32_t(m.w);
        mode.uHeight = uint32_t(m.h);
        mode.uFrequency = uint32_t(m.refresh_rate);
        return true;
    }

    // Chooses the mode for fullscreen use rather than switching the desktop: the mode is stored
    // for SetWindowStyle and also given to an existing window. A null mode forgets the stored one
    // and goes back to the desktop's.
    int32_t ChangeDisplaySettings(const char* szDevice, const DevMode* pMode) override
    {
        const int d = DisplayOf(szDevice);
        if (!m_bVideo || d < 0)
            return nDispChangeFailed;
        SDL_DisplayMode chosen;
        if (!pMode)
        {
            if (SDL_GetDesktopDisplayMode(d, &chosen) != 0)
                return nDispChangeFailed;
            m_bHaveMode = false;
        }
        else
        {
            SDL_DisplayMode want{};
            want.w = int(pMode->uWidth);
            want.h = int(pMode->uHeight);
            want.refresh_rate = int(pMode->uFrequency);
            // Only a mode the display has: the closest one must be the one asked for.
            if (!SDL_GetClosestDisplayMode(d, &want, &chosen) || chosen.w != want.w || chosen.h != want.h ||
                (want.refresh_rate && chosen.refresh_rate != want.refresh_rate))
                return nDispChangeBadMode;
            m_FullscreenMode = chosen;
            m_bHaveMode = true;
        }
        if (m_pWindow && OnMainThread() && SDL_SetWindowDisplayMode(m_pWindow, &chosen) != 0)
            return nDispChangeFailed;
        return nDispChangeSuccessful;
    }

    uint32_t GetAdapterVideoMemory(const char* szDevice) override
    {
        const std::string sCard = CardFor(std::max(0, DisplayOf(szDevice)));
        std::string sBytes;
        if (sCard.empty() || !ReadSysText(sCard + "mem_info_vram_total", sBytes))
            return 0;
        // The file holds bytes and the result is in mebibytes: 8589934592 shifted right by 20 is
        // 8192.
        return uint32_t(std::strtoull(sBytes.c_str(), nullptr, 10) >> 20);
    }

    // Asked on the main thread only: a failing query leaves SDL's error text in the asking
    // thread's storage, which a game thread ending before SDL would leak. Other threads get the
    // value the main thread's pump took once the window existed.
    int32_t GetSystemDPI() override
    {
        if (OnMainThread())
            return QueryDpi();
        const int32_t n = m_nDpi.load(std::memory_order_acquire);
        return n > 0 ? n : 96;
    }

    int32_t QueryDpi()
    {
        const int d = m_pWindow ? SDL_GetWindowDisplayIndex(m_pWindow) : 0;
        float fH = 0, fV = 0;
        if (d < 0 || SDL_GetDisplayDPI(d, nullptr, &fH, &fV) != 0)
            return 96;
        // Averages the horizontal and vertical values and drops the fraction: 96 and 99 give 97. A
        // display that cannot be asked counts as 96, the usual default.
        return int32_t((fH + fV) * 0.5f);
    }

    // ---- clipboard ----

    char* GetClipboardText() override
    {
        if (OnMainThread())
            return m_bVideo ? ReadClipboard() : nullptr;
        char* sz = nullptr;
        RunOnMainThread(Request::Get, nullptr, &sz);
        return sz;
    }

    bool SetClipboardText(const char* szUtf8) override
    {
        if (OnMainThread())
            return m_bVideo && WriteClipboard(szUtf8);
        return RunOnMainThread(Request::Set, szUtf8, nullptr);
    }

private:
    enum class Request
    {
        None,
        Get,
        Set
    };

    // The flag must be tested first: m_MainThread is plain data, written once before the flag is
    // raised, and only seeing the flag set makes reading it valid.
    bool OnMainThread() const { return m_bVideo && std::this_thread::get_id() == m_MainThread; }
    // Being false off the main thread, this also keeps the methods that begin with it from calling
    // SDL on the wrong thread; there they do nothing.
    bool IsOurs(WindowHandle hWnd) const { return hWnd && hWnd == m_pWindow && OnMainThread(); }

    bool EnsureVideo()
    {
        if (m_bVideo)
            return true;
        // SDL would otherwise add an SDL_QUIT when the last window is asked to close. Both events
        // become WM_CLOSE here, so one click would post it twice.
        SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
            return false;
        // Without a display SDL falls back to drivers that show nothing: a game nobody can see
        // must not run on unasked.
        const char* szDriver = SDL_GetCurrentVideoDriver();
        if (szDriver && (strcmp(szDriver, "offscreen") == 0 || strcmp(szDriver, "dummy") == 0) &&
            !IsDriverAskedFor(szDriver))
        {
            // The name is copied before the subsystem it came from is closed. The error is set
            // after closing, so that GetErrorText reports this message and not one left by the
            // shutdown.
            const std::string sDriver = szDriver;
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            SDL_SetError("No display: SDL could only open its \"%s\" video driver, which shows nothing "
                         "(set SDL_VIDEODRIVER=%s to run so all the same)",
                         sDriver.c_str(), sDriver.c_str());
            return false;
        }
        m_MainThread = std::this_thread::get_id();
        m_bVideo = true;
        return true;
    }

    // SDL_VIDEODRIVER names the driver (it may list several, separated by commas).
    static bool IsDriverAskedFor(const char* szDriver)
    {
        const char* szAsked = std::getenv("SDL_VIDEODRIVER");
        if (!szAsked)
            return false;
        const size_t n = strlen(szDriver);
        for (const char* p = szAsked; *p;)
        {
            const char* szEnd = strchr(p, ',');
            const size_t nLen = szEnd ? size_t(szEnd - p) : strlen(p);
            // The lengths are compared first because strncasecmp looks at n characters only and
            // would accept a longer name with the same beginning. With "x11,dummy" the first entry
            // fails on its length and the second matches.
            if (nLen == n && strncasecmp(p, szDriver, n) == 0)
                return true;
            if (!szEnd)
                break;
            p = szEnd + 1;
        }
        return false;
    }

    int DisplayOf(const char* szDevice) const
    {
        // A name that does not fit gives -1, and so does "DISPLAY" without a number, since atoi
        // returns 0. "DISPLAY2" gives 1. There is no upper limit here; SDL's own calls refuse an
        // index that is too high.
        if (!szDevice || std::strncmp(szDevice, "DISPLAY", 7) != 0)
            return -1;
        return std::atoi(szDevice + 7) - 1;
    }

    std::string CardFor(int nDisplay)
    {
        // The cards are looked up once and kept, including the result that there are none, hence a
        // flag of its own instead of a test for an empty list.
        if (!m_bCardsFound)
        {
            m_Cards = FindGraphicsCards();
            m_bCardsFound = true;
        }
        if (m_Cards.empty())
            return std::string();
        return nDisplay >= 0 && size_t(nDisplay) < m_Cards.size() ? m_Cards[size_t(nDisplay)] : m_Cards[0];
    }

    // The minimum size the user may drag the window to, asked of the window procedure; never
    // more than the window's size now.
    void ApplyMinimumSize()
    {
        if (!m_pfnProc)
            return;
        MinMaxInfo mmi;
        // Calls the window procedure directly, not through the queue, so it runs inside
        // CreateWindow and SetWindowStyle, before CreateWindow has returned its handle to the
        // engine.
        m_pfnProc(m_pWindow, WM_GETMINMAXINFO, 0, int64_t(reinterpret_cast<intptr_t>(&mmi)));
        if (mmi.nMinTrackWidth <= 0 || mmi.nMinTrackHeight <= 0)
            return;
        Rect border;
        AdjustWindowRect(border, m_uStyle);
        // The procedure speaks of the outer frame and SDL of the client area. A minimum of 800 x
        // 600 with borders of 16 and 39 in all becomes 784 x 561. These full values are kept for
        // SetWindowPos, while the minimum set below is also held to the present size.
        m_nTrackMinW = std::max(1, mmi.nMinTrackWidth - border.Width());
        m_nTrackMinH = std::max(1, mmi.nMinTrackHeight - border.Height());
        int w = 0, h = 0;
        SDL_GetWindowSize(m_pWindow, &w, &h);
        SDL_SetWindowMinimumSize(m_pWindow, std::max(1, std::min(w, m_nTrackMinW)), std::max(1, std::min(h, m_nTrackMinH)));
    }

    // The state other threads read, copied on the main thread.
    void Snapshot()
    {
        int n = 0;
        const Uint8* pKeys = SDL_GetKeyboardState(&n);
        for (int i = 0; i < n && i < SDL_NUM_SCANCODES; ++i)
            m_aKeys[i].store(pKeys[i], std::memory_order_relaxed);
        m_uModState.store(uint16_t(SDL_GetModState()), std::memory_order_relaxed);
        int gx = 0, gy = 0;
        // The buttons as they are now, wherever the pointer is. m_uButtons is kept apart from
        // this: it follows the translated events, so each mouse message carries the state that
        // belonged to its own moment.
        m_uMouseButtons.store(SDL_GetGlobalMouseState(&gx, &gy), std::memory_order_relaxed);
        m_nCursorX.store(gx, std::memory_order_relaxed);
        m_nCursorY.store(gy, std::memory_order_relaxed);
        m_pWindowAny.store(m_pWindow, std::memory_order_release);
        if (m_pWindow)
        {
            int x = 0, y = 0, w = 0, h = 0;
            SDL_GetWindowPosition(m_pWindow, &x, &y);
            SDL_GetWindowSize(m_pWindow, &w, &h);
            m_nWindowX.store(x, std::memory_order_relaxed);
            m_nWindowY.store(y, std::memory_order_relaxed);
            m_nClientW.store(w, std::memory_order_relaxed);
            m_nClientH.store(h, std::memory_order_relaxed);
        }
    }

    void Post(uint32_t uMsg, uint64_t wParam, int64_t lParam, uint32_t uTime, uint16_t uChar = 0)
    {
        Message msg;
        msg.hWnd = m_pWindow;
        msg.uMsg = uMsg;
        msg.wParam = wParam;
        msg.lParam = lParam;
        msg.uTime = uTime;
        msg.uTranslatedChar = uChar;
        m_Queue.push_back(msg);
    }

    void PostText(const std::u16string& s, uint32_t uMsg, uint32_t uTime)
    {
        for (char16_t u : s)
            Post(uMsg, uint64_t(u), 1, uTime);
    }

    void Translate(const SDL_Event& e)
    {
        // Without a window there is no handle to post to, and the event is dropped. That also
        // clears out what SDL still held for a window destroyed since.
        if (!m_pWindow)
            return;
        const uint32_t t = e.common.timestamp;
        switch (e.type)
        {
        case SDL_QUIT: Post(WM_CLOSE, 0, 0, t); break;
        case SDL_WINDOWEVENT:
            if (e.window.windowID == m_uWindowId)
                TranslateWindowEvent(e.window);
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
        {
            if (e.key.windowID != m_uWindowId && e.key.windowID != 0)
                break;
            // A key with no virtual key gives 0 and is dropped just below.
            const int32_t nVk = Vks().aVk[e.key.keysym.scancode];
            if (!nVk)
                break;
            const uint16_t uMod = e.key.keysym.mod;
            const bool bSys = (uMod & KMOD_ALT) && !(uMod & KMOD_CTRL);
            // Builds the Windows layout: repeat count 1 in the low word, scancode in bits 16 to
            // 23, Alt in bit 29. The scancode is SDL's own number, the one MapVirtualKeyToChar
            // expects. A, scancode 4, gives 0x00040001 when pressed; its release adds bits 30 and
            // 31 and gives 0xC0040001.
            int64_t lParam = 1 | int64_t(e.key.keysym.scancode & 0xFF) << 16 | (uMod & KMOD_ALT ? 1ll << 29 : 0);
            if (e.type == SDL_KEYDOWN)
            {
                // Bit 30 says the key was already down. Repeats leave the toggle alone, otherwise
                // holding a key would flip it many times.
                if (e.key.repeat)
                    lParam |= 1ll << 30;
                else
                    m_aToggled[nVk].store(!m_aToggled[nVk].load(std::memory_order_relaxed), std::memory_order_relaxed);
                Post(bSys ? WM_SYSKEYDOWN : WM_KEYDOWN, uint64_t(nVk), lParam, t, DerivedChar(nVk, uMod));
            }
            else
                Post(bSys ? WM_SYSKEYUP : WM_KEYUP, uint64_t(nVk), lParam | 3ll << 30, t);
            break;
        }
        case SDL_TEXTEDITING:
        {
            std::u16string s;
            AppendUtf16(s, e.edit.text);
            std::unique_lock<std::mutex> lock(m_Mutex);
            if (!m_bImeAttached)
                break;
            // Empty editing text means the composition was given up. The string is cleared before
            // the messages go out, so a procedure that asks for it finds it empty, and no result
            // is announced.
            if (s.empty())
            {
                if (!m_bComposing)
                    break;
                m_bComposing = false;
                m_sComposition.clear();
                lock.unlock();
                Post(WM_IME_COMPOSITION, 0, GCS_COMPSTR, t);
                Post(WM_IME_ENDCOMPOSITION, 0, 0, t);
                break;
            }
            const bool bStart = !m_bComposing;
            m_bComposing = true;
            m_sComposition = s;
            // The string has to be in place before its message is posted, because the procedure
            // fetches it with GetCompositionString. The queue needs no lock, as the main thread
            // alone uses it.
            lock.unlock();
            if (bStart)
                Post(WM_IME_STARTCOMPOSITION, 0, 0, t);
            Post(WM_IME_COMPOSITION, 0, GCS_COMPSTR, t);
            break;
        }
        case SDL_TEXTINPUT:
        {
            if (e.text.windowID != m_uWindowId && e.text.windowID != 0)
                break;
            std::u16string s;
            AppendUtf16(s, e.text.text);
            std::unique_lock<std::mutex> lock(m_Mutex);
            if (m_bComposing)
            {
                // The text that ends a composition is its result; the character messages the
                // result also yields follow it, as they do on systems with an input method.
                m_bComposing = false;
                m_sComposition.clear();
                m_sResult = s;
                lock.unlock();
                Post(WM_IME_COMPOSITION, 0, GCS_RESULTSTR, t);
                Post(WM_IME_ENDCOMPOSITION, 0, 0, t);
                PostText(s, WM_CHAR, t);
                break;
            }
            lock.unlock();
            // Text typed with Alt but without Ctrl becomes WM_SYSCHAR. Ctrl and Alt together stand
            // for AltGr, whose characters are ordinary text.
            const uint16_t uMod = uint16_t(SDL_GetModState());
            PostText(s, (uMod & KMOD_ALT) && !(uMod & KMOD_CTRL) ? WM_SYSCHAR : WM_CHAR, t);
            break;
        }
        case SDL_MOUSEMOTION:
            if (e.motion.windowID == m_uWindowId)
                Post(WM_MOUSEMOVE, m_uButtons, PackPoint(e.motion.x, e.motion.y), t);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
        {
            if (e.button.windowID != m_uWindowId)
                break;
            // Both tables are indexed by SDL's button number: 1 left, 2 middle, 3 right, 4 and 5
            // the extra buttons. Entry 0 only fills the gap, and the range test below keeps it
            // unused.
            static const uint32_t s_aMk[] = {0, MK_LBUTTON, MK_MBUTTON, MK_RBUTTON, MK_XBUTTON1, MK_XBUTTON2};
            static const uint32_t s_aDown[] = {0, WM_LBUTTONDOWN, WM_MBUTTONDOWN, WM_RBUTTONDOWN, WM_XBUTTONDOWN, WM_XBUTTONDOWN};
            const int b = e.button.button;
            if (b < 1 || b > 5)
                break;
            // The mask changes before it is put into the message, so a press carries its own
            // button and a release no longer does.
            const bool bDown = e.type == SDL_MOUSEBUTTONDOWN;
            if (bDown)
                m_uButtons |= s_aMk[b];
            else
                m_uButtons &= ~s_aMk[b];
            // Down, up and double-click follow each other in the message numbering.
            const uint32_t uMsg = s_aDown[b] + (bDown ? (e.button.clicks == 2 ? 2 : 0) : 1);
            // For the extra buttons, which share one message, the high word tells which it is: 1
            // for button 4 and 2 for button 5.
            uint64_t wParam = m_uButtons;
            if (b >= 4)
                wParam |= uint64_t(b == 4 ? 1 : 2) << 16;
            Post(uMsg, wParam, PackPoint(e.button.x, e.button.y), t);
            break;
        }
        case SDL_MOUSEWHEEL:
        {
            if (e.wheel.windowID != m_uWindowId || e.wheel.y == 0)
                break;
            // One notch is 120 units. A flipped direction is turned back so that the sign means
            // the same on every system. One notch towards the user is -120, stored as 0xFF88 in
            // the high word of wParam.
            int32_t nDelta = e.wheel.y * 120;
            if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED)
                nDelta = -nDelta;
            int mx = 0, my = 0;
            SDL_GetMouseState(&mx, &my);
            int32_t sx = mx, sy = my;
            // The wheel message carries screen coordinates, unlike the other mouse messages, so
            // the window's position is added.
            ClientToScreen(m_pWindow, sx, sy);
            Post(WM_MOUSEWHEEL, m_uButtons | uint64_t(uint16_t(int16_t(nDelta))) << 16, PackPoint(sx, sy), t);
            break;
        }
        default: break;
        }
    }

    void TranslateWindowEvent(const SDL_WindowEvent& w)
    {
        const uint32_t t = w.timestamp;
        switch (w.event)
        {
        case SDL_WINDOWEVENT_CLOSE: Post(WM_CLOSE, 0, 0, t); break;
        case SDL_WINDOWEVENT_FOCUS_GAINED: Post(WM_ACTIVATEAPP, 1, 0, t); break;
        case SDL_WINDOWEVENT_FOCUS_LOST: Post(WM_ACTIVATEAPP, 0, 0, t); break;
        case SDL_WINDOWEVENT_EXPOSED: Post(WM_PAINT, 0, 0, t); break;
        case SDL_WINDOWEVENT_LEAVE: Post(WM_MOUSELEAVE, 0, 0, t); break;
        case SDL_WINDOWEVENT_MINIMIZED:
            m_bMinimized = true;
            Post(WM_SIZE, SIZE_MINIMIZED, 0, t);
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        {
            m_bMinimized = false;
            int cw = 0, ch = 0;
            SDL_GetWindowSize(m_pWindow, &cw, &ch);
            // The copies are renewed before WM_SIZE is queued, so GetClientRect agrees with the
            // message when the procedure runs. For 1920 x 1080 the lParam is 0x04380780, width in
            // the low word.
            m_nClientW = cw;
            m_nClientH = ch;
            Post(WM_SIZE, w.event == SDL_WINDOWEVENT_MAXIMIZED ? SIZE_MAXIMIZED : SIZE_RESTORED,
                 int64_t(uint32_t(uint16_t(cw)) | uint32_t(uint16_t(ch)) << 16), t);
            break;
        }
        case SDL_WINDOWEVENT_MOVED:
            m_nWindowX = w.data1;
            m_nWindowY = w.data2;
            break;
        default: break;
        }
    }

    // Main thread, under m_Mutex. SDL keeps the title it was given; what our own connection sent
    // before is handled first, and SDL's request before anything later is sent there (the
    // connection may be opened only after this).
    void SetTitleThroughSdl(const char* szUtf8)
    {
        X11Title::Sync(m_pTitleConnection);
        SDL_SetWindowTitle(m_pWindow, szUtf8);
        X11Title::SyncSdl(m_pSdlDisplay);
    }

    // Work other threads hand to the main thread.
    void ServeRequests()
    {
        // Zero means not asked yet. The value is taken once, at the first pump with a window, and
        // is not renewed when the window moves to another display.
        if (m_pWindow && m_nDpi.load(std::memory_order_relaxed) == 0)
            m_nDpi.store(QueryDpi(), std::memory_order_release);
        std::unique_lock<std::mutex> lock(m_Mutex);
        if (m_bTitlePending)
        {
            m_bTitlePending = false;
            if (m_pWindow)
                SetTitleThroughSdl(m_sPendingTitle.c_str());
        }
        if (m_bWarpPending)
        {
            m_bWarpPending = false;
            if (m_pWindow)
                SDL_WarpMouseInWindow(m_pWindow, m_nWarpX, m_nWarpY);
        }
        if (m_eRequest != Request::None && !m_bRequestDone && m_bVideo)
        {
            const Request eReq = m_eRequest;
            const std::string sText = m_sRequestText;
            const bool bNull = m_bRequestNull;
            // The request is copied out and the mutex released for the clipboard call, which may
            // have to wait for another program. Threads setting a title or reading the composition
            // are not held up meanwhile.
            lock.unlock();
            char* szGot = nullptr;
            bool bOk = false;
            if (eReq == Request::Get)
                szGot = ReadClipboard();
            else
                bOk = WriteClipboard(bNull ? nullptr : sText.c_str());
            lock.lock();
            m_szRequestResult = szGot;
            m_bRequestOk = bOk;
            m_bRequestDone = true;
            m_ReqCond.notify_all();
        }
    }

    // A clipboard call from another thread, done by the main thread's next pump. A main thread
    // that does not pump within a second (for example, waiting on a lock the caller holds)
    // makes it fail rather than hang.
    bool RunOnMainThread(Request eReq, const char* szText, char** ppOut)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        // One deadline covers both waits, so a caller spends about a second at most, whether it
        // waits for an earlier request to finish or for its own to be served.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        if (!m_ReqCond.wait_until(lock, deadline, [&] { return !m_bVideo || m_eRequest == Request::None; }) || !m_bVideo)
            return false;
        m_eRequest = eReq;
        m_sRequestText = szText ? szText : "";
        // Keeps a null apart from an empty string, since m_sRequestText is empty for both.
        m_bRequestNull = !szText;
        m_bRequestDone = false;
        m_szRequestResult = nullptr;
        const bool bDone = m_ReqCond.wait_until(lock, deadline, [&] { return m_bRequestDone || !m_bVideo; }) && m_bRequestDone;
        const bool bOk = bDone && m_bRequestOk;
        if (bDone && ppOut)
            *ppOut = m_szRequestResult;
        else
            std::free(m_szRequestResult);
        m_szRequestResult = nullptr;
        // Frees the single request slot and wakes the threads waiting in the first wait above,
        // each of which needs it to be None.
        m_eRequest = Request::None;
        m_bRequestDone = false;
        m_ReqCond.notify_all();
        return ppOut ? (bDone && *ppOut) : bOk;
    }

    static char* ReadClipboard()
    {
        if (!SDL_HasClipboardText())
            return nullptr;
        char* sz = SDL_GetClipboardText();
        // Copied with strdup because SDL's text must be released with SDL_free, while the caller
        // gets memory that plain free can release, as RunOnMainThread itself does.
        char* out = (sz && *sz) ? strdup(sz) : nullptr;
        SDL_free(sz);
        return out;
    }

    static bool WriteClipboard(const char* szUtf8) { return SDL_SetClipboardText(szUtf8 ? szUtf8 : "") == 0; }

    // Main-thread state (m_bVideo and m_MainThread are also read elsewhere: the thread is
    // written before the flag is raised).
    std::atomic<bool> m_bVideo{false};
    std::thread::id m_MainThread;
    WindowProc m_pfnProc = nullptr;
    SDL_Window* m_pWindow = nullptr;
    uint32_t m_uWindowId = 0;
    uint32_t m_uStyle = WS_OVERLAPPEDWINDOW;
    int32_t m_nTrackMinW = 1, m_nTrackMinH = 1;
    std::deque<Message> m_Queue;
    uint32_t m_uMessageTime = 0;
    uint32_t m_uButtons = 0; // MK_* as of the last translated event
    CursorHandle m_hCursor = nullptr;
    SDL_DisplayMode m_FullscreenMode{};
    bool m_bHaveMode = false;
    std::vector<std::string> m_Cards;
    bool m_bCardsFound = false;

    // Copies other threads read.
    std::atomic<WindowHandle> m_pWindowAny{nullptr};
    std::atomic<uint8_t> m_aKeys[SDL_NUM_SCANCODES] = {};
    std::atomic<uint8_t> m_aToggled[256] = {};
    std::atomic<uint16_t> m_uModState{0};
    std::atomic<uint32_t> m_uMouseButtons{0};
    std::atomic<int32_t> m_nCursorX{0}, m_nCursorY{0};
    std::atomic<int32_t> m_nWindowX{0}, m_nWindowY{0};
    std::atomic<int32_t> m_nClientW{0}, m_nClientH{0};
    std::atomic<bool> m_bMinimized{false};

    // Shared under m_Mutex.
    std::mutex m_Mutex;
    std::condition_variable m_ReqCond;
    bool m_bImeAttached = true;
    bool m_bComposing = false;
    std::u16string m_sComposition;
    std::u16string m_sResult;
    std::vector<SdlCursor*> m_Cursors;
    bool m_bTitlePending = false;
    std::string m_sPendingTitle;
    // The X window, SDL's connection and ours for titles set off the main thread (under m_Mutex).
    unsigned long m_uXWindow = 0;
    void* m_pSdlDisplay = nullptr;
    void* m_pTitleConnection = nullptr;
    bool m_bTitleConnectionTried = false;
    bool m_bWarpPending = false;
    int32_t m_nWarpX = 0, m_nWarpY = 0;
    Request m_eRequest = Request::None;
    std::atomic<int32_t> m_nDpi{0};
    std::string m_sRequestText;
    bool m_bRequestNull = false;
    bool m_bRequestDone = false;
    bool m_bRequestOk = false;
    char* m_szRequestResult = nullptr;
};

} // namespace

// The object is created on first use and not destroyed, so no destructor runs at exit while
// another thread might still call it.
IWindowSystem& GetSdlWindowSystem()
{
    static SdlWindowSystem* s_pSystem = new SdlWindowSystem; // lives to the end of the process
    return *s_pSystem;
}

// Gives 0 both for a scancode out of range and for a key that has no virtual key.
int32_t VirtualKeyFromScancode(int32_t nScancode)
{
    return nScancode > 0 && nScancode < SDL_NUM_SCANCODES ? Vks().aVk[nScancode] : 0;
}

} // namespace Plat
