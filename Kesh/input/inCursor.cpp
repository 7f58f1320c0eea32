#include "input/inCursor.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "Tamb/base/crDebug.h"
#include "Tamb/base/memAlloc.h"
#include "Tamb/base/tbStrID.h"
#include "input/inWindowState.h"

namespace Tamb {

struct CursorCache
{
    std::mutex lock;
    std::unordered_map<StrID, Plat::CursorHandle> map;
    Plat::CursorHandle hLast = nullptr;
};

namespace {

// Single words, written by the main thread and the game thread; applied only by the pump.
std::atomic<Plat::CursorHandle> s_hApp{nullptr};
std::atomic<Plat::CursorHandle> s_hBlank{nullptr};
std::atomic<Plat::CursorHandle> s_hWaiting{nullptr};
std::atomic<bool> s_bHidden{false};

std::atomic<int32_t> s_nRelative{0};
std::atomic<int32_t> s_nLastRelX{0}, s_nLastRelY{0};
std::atomic<int32_t> s_nMotionX{0}, s_nMotionY{0};

std::atomic<CursorFileLoader> s_pfnLoader{nullptr};
std::atomic<CursorCache*> s_pCache{nullptr};

Plat::IWindowSystem& WS()
{
    return Plat::GetWindowSystem();
}

void EnsureBlankCursor()
{
    if (s_hBlank.load())
        return;
    // Every channel 1: practically invisible, yet a real cursor.
    uint32_t aPixels[4 * 4];
    for (uint32_t& p : aPixels)
        p = 0x01010101u;
    Plat::CursorHandle h = CreateCursorFromPixels(0, 0, 4, 4, 16, aPixels);
    Plat::CursorHandle hNone = nullptr;
    s_hBlank.compare_exchange_strong(hNone, h);
}

void MoveOsCursorToClient(int32_t x, int32_t y)
{
    Plat::WindowHandle hWnd = Internal::Window().hWnd.load();
    WS().ClientToScreen(hWnd, x, y);
    WS().SetCursorPos(x, y);
}

} // namespace

namespace Internal {

int32_t GetRelativeModeState()
{
    return s_nRelative.load();
}

void OnRelativeMouseMove(int32_t x, int32_t y)
{
    if (x == s_nLastRelX.load() && y == s_nLastRelY.load())
        return;
    s_nMotionX.fetch_add(x - s_nLastRelX.load());
    s_nMotionY.fetch_add(y - s_nLastRelY.load());
    s_nLastRelX.store(x);
    s_nLastRelY.store(y);
    int32_t w = 0, h = 0;
    GetClientSizeOrDefault(w, h);
    const int32_t cx = w / 2, cy = h / 2;
    if (std::abs(x - cx) > w / 4 || std::abs(y - cy) > h / 4)
    {
        s_nLastRelX.store(cx);
        s_nLastRelY.store(cy);
        MoveOsCursorToClient(cx, cy);
    }
}

Plat::CursorHandle GetAppCursorHandle()
{
    return s_hApp.load();
}

void ApplyWaitingCursor()
{
    Plat::CursorHandle h = s_hWaiting.exchange(nullptr);
    if (!h)
        return;
    Plat::WindowHandle hWnd = Window().hWnd.load();
    WS().SetClassCursor(hWnd, h);
    int32_t x = 0, y = 0;
    Plat::Rect rc;
    if (WS().GetCursorPos(x, y) && WS().GetClientRect(hWnd, rc))
    {
        WS().ScreenToClient(hWnd, x, y);
        if (x >= 0 && x < rc.Width() && y >= 0 && y < rc.Height())
            WS().SetCursor(h);
    }
}

void GetClientSizeOrDefault(int32_t& w, int32_t& h)
{
    Plat::Rect rc;
    WS().GetClientRect(Window().hWnd.load(), rc);
    w = rc.Width();
    h = rc.Height();
    if (w == 0)
    {
        w = 1024;
        h = 768;
    }
}

} // namespace Internal

void SetAppCursor(Plat::CursorHandle hCursor)
{
    if (hCursor == s_hApp.load())
        return;
    EnsureBlankCursor();
    s_hApp.store(hCursor);
    if (!s_bHidden.load() && s_nRelative.load() == 0)
        s_hWaiting.store(hCursor);
}

void HideCursor()
{
    if (s_bHidden.exchange(true))
        return;
    if (s_nRelative.load() == 0)
        if (Plat::CursorHandle hBlank = s_hBlank.load())
            s_hWaiting.store(hBlank);
}

void ShowCursor()
{
    if (!s_bHidden.exchange(false))
        return;
    if (s_nRelative.load() == 0)
        s_hWaiting.store(s_hApp.load());
}

bool IsCursorHidden()
{
    return s_bHidden.load();
}

Plat::CursorHandle CreateCursorFromPixels(int32_t nHotX, int32_t nHotY, int32_t nWidth, int32_t nHeight,
                                          int32_t nPitch, const void* pPixels)
{
    if (nWidth <= 0 || nHeight <= 0 || !pPixels)
        return nullptr;
    std::vector<uint32_t> rows(size_t(nWidth) * size_t(nHeight));
    const uint8_t* pSrc = static_cast<const uint8_t*>(pPixels);
    for (int32_t y = 0; y < nHeight; ++y)
        std::memcpy(&rows[size_t(y) * size_t(nWidth)], pSrc + ptrdiff_t(y) * nPitch, size_t(nWidth) * 4);
    return WS().CreateCursor(nHotX, nHotY, nWidth, nHeight, rows.data());
}

void SetCursorFileLoader(CursorFileLoader pfnLoader)
{
    s_pfnLoader.store(pfnLoader);
}

CursorCache* InitCursors()
{
    void* p = EnsureDefaultAllocator()->Alloc(sizeof(CursorCache));
    if (!p)
        return nullptr;
    CursorCache* pCache = new (p) CursorCache;
    StrID::InitTable();
    s_pCache.store(pCache);
    SetCursorFromFile(pCache, szDefaultCursorFile);
    return pCache;
}

CursorCache* GetCursorCache()
{
    return s_pCache.load();
}

void SetCursorFromFile(CursorCache* pCache, const char* szPath)
{
    if (!pCache)
        return;
    const StrID id(szPath);
    if (id.IsEmpty())
    {
        SetAppCursor(nullptr);
        return;
    }
    Plat::CursorHandle h;
    {
        std::lock_guard<std::mutex> lock(pCache->lock);
        auto it = pCache->map.find(id);
        if (it != pCache->map.end())
            h = it->second;
        else
        {
            const CursorFileLoader pfnLoad = s_pfnLoader.load();
            h = pfnLoad ? pfnLoad(id.c_str()) : nullptr;
            if (!h)
            {
                KESH_LOG(g_LogDebug, "Could not create cursor from file: %s", id.c_str());
                h = pCache->hLast;
            }
            // A failed file is remembered too, so it is not read again.
            pCache->map.emplace(id, h);
        }
        pCache->hLast = h;
    }
    SetAppCursor(h);
}

void SetRelativeMouseMode(bool bOn)
{
    const int32_t nState = s_nRelative.load();
    if ((bOn && nState == 1) || (!bOn && nState != 1))
        return;
    s_nRelative.store(2);
    if (bOn)
    {
        if (!s_bHidden.load())
            if (Plat::CursorHandle hBlank = s_hBlank.load())
                s_hWaiting.store(hBlank);
        int32_t w = 0, h = 0;
        Internal::GetClientSizeOrDefault(w, h);
        s_nLastRelX.store(w / 2);
        s_nLastRelY.store(h / 2);
        MoveOsCursorToClient(w / 2, h / 2);
        s_nMotionX.store(0);
        s_nMotionY.store(0);
        s_nRelative.store(1);
    }
    else
    {
        Internal::WindowState& st = Internal::Window();
        MoveOsCursorToClient(st.nLastMouseX.load(), st.nLastMouseY.load());
        s_nRelative.store(0);
        if (!s_bHidden.load())
            s_hWaiting.store(s_hApp.load());
    }
}

int32_t GetRelativeMouseMode()
{
    return s_nRelative.load();
}

void TakeRelativeMouseDelta(float& fX, float& fY)
{
    int32_t w = 0, h = 0;
    Internal::GetClientSizeOrDefault(w, h);
    const int32_t nHalfW = w / 2 ? w / 2 : 1;
    const int32_t nHalfH = h / 2 ? h / 2 : 1;
    fX = float(s_nMotionX.exchange(0)) / float(nHalfW);
    fY = float(s_nMotionY.exchange(0)) / float(nHalfH);
}

Point TakeRelativeMouseMotion()
{
    const int32_t x = s_nMotionX.exchange(0);
    const int32_t y = s_nMotionY.exchange(0);
    return Point(x, y);
}

std::atomic<uint32_t> g_uMouseButtons{0};

void SetMouseButton(int32_t nButton, bool bDown)
{
    if (nButton < 0 || nButton > 1)
        return;
    if (bDown)
        g_uMouseButtons.fetch_or(1u << nButton, std::memory_order_relaxed);
    else
        g_uMouseButtons.fetch_and(~(1u << nButton), std::memory_order_relaxed);
}

Point GetMousePos()
{
    Internal::WindowState& st = Internal::Window();
    if (st.bMouseLeft.load())
    {
        int32_t x = 0, y = 0;
        WS().GetCursorPos(x, y);
        WS().ScreenToClient(st.hWnd.load(), x, y);
        return Point(x, y);
    }
    return Point(st.nLastMouseX.load(), st.nLastMouseY.load());
}

void GetMousePosNormalized(float& fX, float& fY)
{
    const Point pt = GetMousePos();
    ClientToNormalized(pt.x, pt.y, fX, fY);
}

void ClientToNormalized(int32_t x, int32_t y, float& fX, float& fY)
{
    int32_t w = 0, h = 0;
    Internal::GetClientSizeOrDefault(w, h);
    fX = 2.0f * float(x - w / 2) / float(w);
    fY = h ? 2.0f * float(y - h / 2) / float(h) : 0.0f;
}

Point GetClientSize()
{
    int32_t w = 0, h = 0;
    Internal::GetClientSizeOrDefault(w, h);
    return Point(w, h);
}

Box GetClientBox()
{
    int32_t w = 0, h = 0;
    Internal::GetClientSizeOrDefault(w, h);
    return Box(Point(0, 0), Point(w, h));
}

void ResetCursorState()
{
    s_hApp.store(nullptr);
    s_hBlank.store(nullptr);
    s_hWaiting.store(nullptr);
    s_bHidden.store(false);
    s_nRelative.store(0);
    s_nLastRelX.store(0);
    s_nLastRelY.store(0);
    s_nMotionX.store(0);
    s_nMotionY.store(0);
    g_uMouseButtons.store(0);
    s_pfnLoader.store(nullptr);
    if (CursorCache* pCache = s_pCache.exchange(nullptr))
    {
        pCache->~CursorCache();
        EnsureDefaultAllocator()->Free(pCache);
    }
}

} // namespace Tamb
