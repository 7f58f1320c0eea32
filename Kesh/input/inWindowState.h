// The state the window procedure shares with the pointer code (inside the input folder only).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/window/plWindow.h"

namespace Tamb::Internal {

struct WindowState
{
    std::atomic<Plat::WindowHandle> hWnd{nullptr};
    std::atomic<int32_t> nMode{0};
    int32_t nMonitor = 0;
    int32_t nFullscreenWidth = 0;
    int32_t nFullscreenHeight = 0;
    int32_t nFullscreenRefresh = 0;
    std::atomic<uint32_t> uResizeStamp{0};
    std::atomic<bool> bMouseLeft{true};
    std::atomic<int32_t> nLastMouseX{0};
    std::atomic<int32_t> nLastMouseY{0};
    bool bImeContextSaved = false;
    int32_t nCharSkip = 0;
    Plat::AccessibilityKeys savedKeys;
    std::atomic<bool> bQuitRequest{false};
};

WindowState& Window();

// Pointer code called by the window procedure and the pump (inCursor.cpp).
int32_t GetRelativeModeState();
void OnRelativeMouseMove(int32_t x, int32_t y);
Plat::CursorHandle GetAppCursorHandle();
void ApplyWaitingCursor();
// The client size, 1024 x 768 while the client area has no width.
void GetClientSizeOrDefault(int32_t& w, int32_t& h);

} // namespace Tamb::Internal
