// Tests of the window, terminal and pointer code over a fake window system. Each test starts
// from an empty ring, no targets, no key states, no window, an unfilled monitor table and no
// cursors, and leaves them so.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "Kesh/input/fakeWindowSystem.h"
#include "Tamb/base/tbThread.h"
#include "input/inCursor.h"
#include "input/inMonitor.h"
#include "input/inTerminal.h"
#include "input/inWindow.h"
#include "input/inWindowState.h"
#include "vars/varCatalogue.h"

namespace kesh_test {

// Drains the ring with no targets, so that a test starts empty.
inline void ResetInputState()
{
    namespace T = Tamb::Terminal;
    Tamb::DestroyMainWindow();
    T::Reset();
    T::SetMouseCaptureTarget(nullptr);
    T::DispatchEvents();
    T::ClearKeyStates();
    T::SetGameThreadId(0);
    Tamb::ResetMonitorTable();
    Tamb::ResetCursorState();
    Tamb::SetRenderDeviceHooks(nullptr);
    Tamb::Internal::WindowState& st = Tamb::Internal::Window();
    st.bQuitRequest.store(false);
    st.uResizeStamp.store(0);
    st.bMouseLeft.store(true);
    st.nLastMouseX.store(0);
    st.nLastMouseY.store(0);
    st.nMode.store(0);
    st.nMonitor = 0;
    st.nCharSkip = 0;
    st.savedKeys = Plat::AccessibilityKeys();
}

// Records every event a target is offered, and answers as told.
class RecordingTarget : public Tamb::Terminal::Target
{
public:
    int32_t OnKey(const Tamb::Terminal::KeyboardEvent* p) override
    {
        keys.push_back(*p);
        return nKeyAnswer;
    }
    int32_t OnMouse(const Tamb::Terminal::MouseEvent* p) override
    {
        mice.push_back(*p);
        return nMouseAnswer;
    }
    int32_t OnSystem(const Tamb::Terminal::SystemEvent* p) override
    {
        systems.push_back(*p);
        return nSystemAnswer;
    }
    std::vector<Tamb::Terminal::KeyboardEvent> keys;
    std::vector<Tamb::Terminal::MouseEvent> mice;
    std::vector<Tamb::Terminal::SystemEvent> systems;
    int32_t nKeyAnswer = 1, nMouseAnswer = 1, nSystemAnswer = 1;
};

class InputTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Plat::SetWindowSystem(&ws);
        ResetInputState();
        // The calling thread plays the game thread unless a test says otherwise.
        Tamb::Terminal::SetGameThreadId(Tamb::GetCurrentThreadId());
    }
    void TearDown() override
    {
        ResetInputState();
        Plat::SetWindowSystem(nullptr);
        Kesh::Vars::config_ClipCursor.Set(1);
        Kesh::Vars::config_EnableIme.Set(true);
        Kesh::Vars::config_FullscreenMode.Set(0);
        Kesh::Vars::config_Width.Set(0);
        Kesh::Vars::config_Height.Set(0);
        Kesh::Vars::vell_WindowsImePosChanged.Set(false);
        Kesh::Vars::vell_ImeCompositionStarted.Set(false);
        Kesh::Vars::vell_HideIme.Set(false);
    }

    // A 1920 x 1080 monitor and a 1024 x 768 window on it.
    void OpenWindow(int32_t w = 1024, int32_t h = 768)
    {
        if (ws.monitors.empty())
            ws.AddMonitor(0, 0, 1920, 1080, 40);
        Kesh::Vars::config_Width.Set(w);
        Kesh::Vars::config_Height.Set(h);
        ASSERT_TRUE(Tamb::CreateMainWindow(0));
    }

    FakeWindowSystem ws;
};

} // namespace kesh_test
