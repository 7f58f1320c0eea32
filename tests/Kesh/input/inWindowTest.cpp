// The window procedure, the pump, the window modes and the clipboard over a fake window system.
#include "Kesh/input/inputFixture.h"

#include <cstring>

#include "Tamb/base/tbTime.h"

namespace {

using namespace Plat;
using namespace Tamb::Terminal;
using kesh_test::FakeWindowSystem;
using kesh_test::InputTest;
using kesh_test::RecordingTarget;

class Window : public InputTest
{
protected:
    void SetUp() override
    {
        InputTest::SetUp();
        Tamb::SetTitleAppName("Ostra Test");
        // Bit 0 of these flags means the feature is switched on. Toggle keys (0x0D) are therefore
        // on, while sticky keys (0x0C) and filter keys (0x08) are off and carry hot-key bits
        // alone.
        ws.systemKeys = AccessibilityKeys{0x0C, 0x0D, 0x08};
        OpenWindow();
        AddTarget(&rec);
    }
    void TearDown() override
    {
        // The application name outlives the window, so it is cleared here to keep it from titling
        // windows in later tests.
        Tamb::SetTitleAppName("");
        InputTest::TearDown();
    }
    // The pump handles posted messages and the work that is due by time, such as the delayed size
    // event; the dispatch then hands the resulting events to rec. In the other order the new
    // events would wait for the next call.
    void PumpAndDrain()
    {
        Tamb::PumpMessages();
        DispatchEvents();
    }
    RecordingTarget rec;
};

TEST_F(Window, CreationTitleStyleAndAccessibilityKeys)
{
    EXPECT_EQ(Tamb::GetMainWindow(), ws.hWindow);
    EXPECT_EQ(ws.sTitle, "Ostra Test");
    EXPECT_EQ(ws.client.Width(), 1024);
    EXPECT_EQ(ws.uCreateStyle & WS_VISIBLE, 0u);
    EXPECT_TRUE(ws.uCreateStyle & WS_CAPTION);
    // The fixture's window is still open, and a second main window is refused.
    EXPECT_FALSE(Tamb::CreateMainWindow(0));
    // Off features lose their hot keys; the one that is on stays as it is.
    ASSERT_FALSE(ws.setKeys.empty());
    // Sticky keys go from 0x0C to 0 because their on bit is clear. Toggle keys have it set, so
    // 0x0D is written back unchanged.
    EXPECT_EQ(ws.setKeys.back().uStickyKeys, 0u);
    EXPECT_EQ(ws.setKeys.back().uToggleKeys, 0x0Du);
    EXPECT_EQ(ws.setKeys.back().uFilterKeys, 0u);
    // Allowing the shortcuts again brings back the user's own flags, so those must have been kept
    // from before the first change.
    Tamb::AllowAccessibilityShortcutKeys(true);
    EXPECT_EQ(ws.setKeys.back().uStickyKeys, 0x0Cu);
    Tamb::AllowAccessibilityShortcutKeys(false);
    // Quitting restores the system-wide flags although the shortcuts were just disallowed, and it
    // also makes the next pump return false.
    Tamb::RequestQuit();
    EXPECT_EQ(ws.setKeys.back().uFilterKeys, 0x08u);
    EXPECT_FALSE(Tamb::PumpMessages());
}

TEST_F(Window, CreationFailures)
{
    // The fixture's window has to go first; otherwise creation would be refused because a window
    // exists, and the failures below would never be reached.
    Tamb::DestroyMainWindow();
    EXPECT_EQ(Tamb::GetMainWindow(), nullptr);
    EXPECT_FALSE(Tamb::CreateMainWindow(1)); // one monitor only
    ws.bCanRegister = false;
    EXPECT_FALSE(Tamb::CreateMainWindow(0));
    ws.bCanRegister = true;
    // Registration works this time and the next step fails, so the class registered a moment
    // earlier has to be undone.
    ws.bCanCreate = false;
    EXPECT_FALSE(Tamb::CreateMainWindow(0));
    EXPECT_EQ(ws.pfnProc, nullptr); // the class was unregistered again
    EXPECT_EQ(Tamb::GetMainWindow(), nullptr);
}

TEST_F(Window, KeyMessages)
{
    ws.Send(WM_KEYDOWN, 'A', 1);
    // Bit 30 of lParam says the key was already down, which makes this an auto-repeat: the same
    // event type with repeat 1.
    ws.Send(WM_KEYDOWN, 'A', 1 | 1ll << 30);
    // Bit 29 is the Alt flag. A system key gives the same kKeyDown as a plain one.
    ws.Send(WM_SYSKEYDOWN, 'B', 1 | 1ll << 29);
    ws.Send(WM_KEYDOWN, 229, 1); // the input method's key: dropped
    // A key-up has bits 30 and 31 set. Bit 30 must not be taken for a repeat here, so the expected
    // repeat is 0.
    ws.Send(WM_KEYUP, 'A', 1 | 3ll << 30);
    // Virtual key 115 is F4. It is also the ASCII code of 's', so the expected character 0 shows
    // that key codes are not simply copied into the character.
    ws.Send(WM_SYSKEYUP, 115, 1);
    ws.Send(WM_CHAR, 'x', 1);
    ws.Send(WM_CHAR, 0xE9, 1);
    ws.Send(WM_CHAR, 13, 1);
    DispatchEvents();
    struct Expect
    {
        int32_t type, key;
        uint16_t ch;
        uint8_t repeat;
    };
    // Character messages name no key, so they carry key -1, and control characters such as 13 pass
    // through like the others.
    const Expect expected[] = {
        {kKeyDown, 'A', 'A', 0}, {kKeyDown, 'A', 'A', 1}, {kKeyDown, 'B', 'B', 0}, {kKeyUp, 'A', 'A', 0},
        {kKeyUp, 115, 0, 0},     {kKeyChar, -1, 'x', 0},  {kKeyChar, -1, 0xE9, 0}, {kKeyChar, -1, 13, 0},
    };
    // Nine messages give eight events, as the one with key 229 is dropped.
    ASSERT_EQ(rec.keys.size(), std::size(expected));
    for (size_t i = 0; i < rec.keys.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(rec.keys[i].type, expected[i].type);
        EXPECT_EQ(rec.keys[i].key, expected[i].key);
        EXPECT_EQ(rec.keys[i].character, expected[i].ch);
        EXPECT_EQ(rec.keys[i].repeat, expected[i].repeat);
        EXPECT_EQ(rec.keys[i].language, nullptr);
    }
}

TEST_F(Window, EventTimeIsTheMessageTimeOnThePreciseClock)
{
    ws.uTicks = 5000;
    Message m;
    m.hWnd = ws.hWindow;
    m.uMsg = WM_KEYDOWN;
    m.wParam = 'T';
    // The message is stamped 4750 while the tick clock reads 5000. Its age of 250 ms is taken off
    // the precise clock, which has a different zero point.
    m.uTime = 5000 - 250; // sent 250 ms ago
    const uint32_t uBefore = Tamb::GetPreciseTicks(1000);
    ws.DispatchMessage(m);
    const uint32_t uAfter = Tamb::GetPreciseTicks(1000);
    DispatchEvents();
    ASSERT_EQ(rec.keys.size(), 1u);
    // The moment of handling is known only to lie between uBefore and uAfter, so the event time is
    // checked against both, less 250. Casting the unsigned difference to int32_t keeps the
    // comparison right if the counter wraps.
    EXPECT_GE(int32_t(uint32_t(rec.keys[0].time) - (uBefore - 250)), 0);
    EXPECT_LE(int32_t(uint32_t(rec.keys[0].time) - (uAfter - 250)), 0);
}

TEST_F(Window, ImeResultBecomesKeyDownsAndCharsAndTheEchoedCharsAreDropped)
{
    // 0x11 is the primary language id of Japanese and 0x12 that of Korean. Changing it in
    // mid-composition shows that the start and end events each take the language current at their
    // own time.
    ws.uKeyboardLanguage = 0x11;
    ws.Send(WM_IME_STARTCOMPOSITION, 0, 0);
    EXPECT_TRUE(Kesh::Vars::vell_ImeCompositionStarted.m_bValue);
    EXPECT_TRUE(Kesh::Vars::vell_WindowsImePosChanged.m_bValue);
    ws.sResult = u"\u65E5\u672C\u8A9E";
    ws.Send(WM_IME_COMPOSITION, 0, GCS_RESULTSTR);
    ws.uKeyboardLanguage = 0x12;
    ws.Send(WM_IME_ENDCOMPOSITION, 0, 0);
    EXPECT_FALSE(Kesh::Vars::vell_ImeCompositionStarted.m_bValue);
    // The system repeats the result as ordinary characters. Those three are swallowed because the
    // composition already delivered them, and 'z', the fourth, must get through.
    for (char16_t c : ws.sResult)
        ws.Send(WM_CHAR, c, 1);
    ws.Send(WM_CHAR, 'z', 1);
    DispatchEvents();
    // One start, three pairs of key-down and character, one end and the 'z' make 1 + 6 + 1 + 1 =
    // 9.
    ASSERT_EQ(rec.keys.size(), 9u);
    EXPECT_EQ(rec.keys[0].type, kKeyIMEStartComposition);
    EXPECT_STREQ(rec.keys[0].language, "ja");
    for (int i = 0; i < 3; ++i)
    {
        // Pair i sits at 1 + 2i and 2 + 2i, so the last pair fills 5 and 6 and the end event
        // follows at 7.
        EXPECT_EQ(rec.keys[1 + 2 * i].type, kKeyDown);
        EXPECT_EQ(rec.keys[1 + 2 * i].key, 229);
        EXPECT_EQ(rec.keys[1 + 2 * i].character, 0);
        EXPECT_EQ(rec.keys[2 + 2 * i].type, kKeyChar);
        EXPECT_EQ(rec.keys[2 + 2 * i].key, 0);
        EXPECT_EQ(rec.keys[2 + 2 * i].character, ws.sResult[size_t(i)]);
    }
    EXPECT_EQ(rec.keys[7].type, kKeyIMEEndComposition);
    EXPECT_STREQ(rec.keys[7].language, "ko");
    EXPECT_EQ(rec.keys[8].character, 'z');
    ws.uKeyboardLanguage = 0x09;
    EXPECT_STREQ(Tamb::GetImeLanguage(), "unsupported");
}

TEST_F(Window, CompositionTextIsCutAt127Units)
{
    char16_t buf[Tamb::nImeBufferUnits];
    int32_t n = -1;
    // 200 units are more than the buffer takes: 127 are kept and index 127 holds the terminating
    // zero. The returned length does not count that zero.
    ws.sComposition.assign(200, u'x');
    Tamb::GetImeCompositionText(ws.hWindow, buf, n, GCS_COMPSTR);
    EXPECT_EQ(n, 127);
    EXPECT_EQ(buf[127], 0);
    // The buffer still holds the long text, so the zero at index 2 must be written anew to end the
    // short one.
    ws.sComposition = u"ab";
    Tamb::GetImeCompositionText(ws.hWindow, buf, n, GCS_COMPSTR);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(buf[2], 0);
}

TEST_F(Window, MouseButtonsCaptureAndRelease)
{
    // Mouse positions are signed 16-bit halves of lParam; the negative y, above the client area,
    // must not come back as 65516.
    const int64_t at = FakeWindowSystem::Pack(10, -20);
    ws.Send(WM_LBUTTONDOWN, MK_LBUTTON, at);
    ws.Send(WM_RBUTTONDOWN, MK_LBUTTON | MK_RBUTTON, at);
    // The low word of wParam tells which buttons are still held. The capture is released when none
    // is left, not at the first button-up.
    ws.Send(WM_LBUTTONUP, MK_RBUTTON, at);
    EXPECT_EQ(ws.nReleases, 0); // the right button is still down
    ws.Send(WM_RBUTTONUP, 0, at);
    EXPECT_EQ(ws.nReleases, 1);
    EXPECT_EQ(ws.nCaptures, 2);
    ws.Send(WM_MBUTTONDBLCLK, MK_MBUTTON, at);
    // The high word of wParam names the extra button, 1 for X1 and 2 for X2, while the low word
    // lists the held buttons.
    ws.Send(WM_XBUTTONDOWN, MK_XBUTTON1 | 1 << 16, at);
    ws.Send(WM_XBUTTONDBLCLK, MK_XBUTTON2 | 2 << 16, at);
    ws.Send(WM_XBUTTONUP, 2 << 16, at);
    ws.Send(WM_LBUTTONDBLCLK, MK_LBUTTON, at);
    ws.Send(WM_RBUTTONDBLCLK, MK_RBUTTON, at);
    DispatchEvents();
    const int32_t expected[] = {kMouseLButtonDown, kMouseRButtonDown, kMouseLButtonUp, kMouseRButtonUp,
                                kMouseMButtonDoubleClick, kMouseX1ButtonDown, kMouseX2ButtonDoubleClick,
                                kMouseX2ButtonUp, kMouseLButtonDoubleClick, kMouseRButtonDoubleClick};
    ASSERT_EQ(rec.mice.size(), std::size(expected));
    for (size_t i = 0; i < rec.mice.size(); ++i)
    {
        EXPECT_EQ(rec.mice[i].type, expected[i]) << i;
        EXPECT_EQ(rec.mice[i].x, 10);
        EXPECT_EQ(rec.mice[i].y, -20);
    }
}

TEST_F(Window, DroppedButtonPressStillCaptures)
{
    // Fills the pending queue to its limit, so the button press below finds no room and its event
    // is lost.
    for (int i = 0; i < nMaxPendingInput; ++i)
        PostKeyboardEvent(kKeyChar, -1, 'a', 0, 0, nullptr);
    ws.Send(WM_LBUTTONDOWN, MK_LBUTTON, 0);
    EXPECT_EQ(ws.nCaptures, 1);
    // The button state goes with the event: a press that was dropped does not count as held, even
    // though the mouse was captured.
    EXPECT_FALSE(IsLButtonDown());
    DispatchEvents();
    EXPECT_TRUE(rec.mice.empty());
}

TEST_F(Window, WheelTakesScreenPositionsAndSignedDeltas)
{
    ws.outer.left = 100;
    ws.outer.top = 50;
    // The delta is the signed high word of wParam. -120 travels as 0xFF88 and would read as 65416
    // if taken as unsigned.
    ws.Send(WM_MOUSEWHEEL, uint64_t(uint16_t(int16_t(-120))) << 16, FakeWindowSystem::Pack(130, 90));
    ws.Send(WM_MOUSEWHEEL, uint64_t(240) << 16, FakeWindowSystem::Pack(100, 50));
    DispatchEvents();
    ASSERT_EQ(rec.mice.size(), 2u);
    EXPECT_EQ(rec.mice[0].type, kMouseWheel);
    EXPECT_EQ(rec.mice[0].wheel, -120);
    // Wheel messages carry screen coordinates, so the window's corner is taken off: 130 - 100 = 30
    // and 90 - 50 = 40.
    EXPECT_EQ(rec.mice[0].x, 30);
    EXPECT_EQ(rec.mice[0].y, 40);
    EXPECT_EQ(rec.mice[1].wheel, 240);
    EXPECT_EQ(rec.mice[1].x, 0);
}

TEST_F(Window, MovesInOnePumpPassGiveOneMoveEvent)
{
    ws.uTicks = 2000;
    ws.Post(WM_MOUSEMOVE, 0, FakeWindowSystem::Pack(1, 1));
    ws.Post(WM_MOUSEMOVE, 0, FakeWindowSystem::Pack(5, 6));
    ws.uTicks = 2010;
    ws.Post(WM_MOUSEMOVE, 0, FakeWindowSystem::Pack(7, 8));
    PumpAndDrain();
    ASSERT_EQ(rec.mice.size(), 1u);
    EXPECT_EQ(rec.mice[0].type, kMouseMove);
    EXPECT_EQ(rec.mice[0].x, 7);
    EXPECT_EQ(rec.mice[0].y, 8);
    EXPECT_EQ(rec.mice[0].wheel, 0);
    // A pass without a new move gives no event, so the held move was used up by the first pass.
    PumpAndDrain();
    EXPECT_EQ(rec.mice.size(), 1u);
}

TEST_F(Window, PointerOutsideTheWindowReadsTheSystemCursor)
{
    ws.nCursorX = 300;
    ws.nCursorY = 200;
    ws.outer.left = 100;
    ws.outer.top = 100;
    // Before the first move the mouse counts as outside.
    EXPECT_EQ(Tamb::GetMousePos(), Tamb::Point(200, 100));
    CursorHandle hApp = ws.CreateCursor(0, 0, 1, 1, std::vector<uint32_t>(1).data());
    Tamb::SetAppCursor(hApp);
    // Cleared so that the check after the move proves the move itself set the cursor.
    ws.hCursor = nullptr;
    ws.Send(WM_MOUSEMOVE, 0, FakeWindowSystem::Pack(40, 50));
    EXPECT_EQ(Tamb::GetMousePos(), Tamb::Point(40, 50));
    EXPECT_EQ(ws.hCursor, hApp); // coming back in mode 0 shows the application cursor
    ws.Send(WM_MOUSELEAVE, 0, 0);
    // After leaving, the answer comes from the system cursor again and not from the last move at
    // (40, 50).
    EXPECT_EQ(Tamb::GetMousePos(), Tamb::Point(200, 100));
}

TEST_F(Window, SizeEventFollows200MsAfterTheLastSizeMessage)
{
    // The size messages below have a zero lParam, so the 1280 x 800 in the event must come from
    // the client rectangle.
    ws.client = Rect{0, 0, 1280, 800};
    ws.uTicks = 10000;
    ws.Send(WM_SIZE, SIZE_RESTORED, 0);
    ws.uTicks = 10150;
    ws.Send(WM_SIZE, SIZE_RESTORED, 0);
    // 300 ms after the first message but 150 ms after the second: the later message restarted the
    // wait.
    ws.uTicks = 10300;
    PumpAndDrain();
    EXPECT_TRUE(rec.systems.empty());
    ws.uTicks = 10350;
    PumpAndDrain();
    EXPECT_TRUE(rec.systems.empty()); // exactly 200 ms is not "more than"
    ws.uTicks = 10351;
    PumpAndDrain();
    ASSERT_EQ(rec.systems.size(), 1u);
    EXPECT_EQ(rec.systems[0].type, kSysSize);
    EXPECT_EQ(rec.systems[0].value1, 1280);
    EXPECT_EQ(rec.systems[0].value2, 800);
    ws.uTicks = 20000;
    PumpAndDrain();
    EXPECT_EQ(rec.systems.size(), 1u);
}

TEST_F(Window, SizeWaitsForAPendingVideoModeChange)
{
    // A lambda used as a plain function pointer cannot capture, so the flag it returns has to be
    // static.
    static bool s_bPending = true;
    static const Tamb::RenderDeviceHooks s_Hooks{[] { return int32_t(1); }, nullptr, nullptr, [] { return s_bPending; }};
    Tamb::SetRenderDeviceHooks(&s_Hooks);
    ws.uTicks = 100;
    ws.Send(WM_SIZE, SIZE_MAXIMIZED, 0);
    ws.uTicks = 1000;
    PumpAndDrain();
    EXPECT_TRUE(rec.systems.empty());
    s_bPending = false;
    // The clock has not moved since the last pump; the pending mode change alone was holding the
    // event back.
    PumpAndDrain();
    EXPECT_EQ(rec.systems.size(), 1u);
}

TEST_F(Window, MinimizeGivesMinimizeAndNoSize)
{
    ws.uTicks = 100;
    ws.Send(WM_SIZE, SIZE_MINIMIZED, 0);
    ws.uTicks = 5000;
    PumpAndDrain();
    ASSERT_EQ(rec.systems.size(), 1u);
    EXPECT_EQ(rec.systems[0].type, kSysMinimize);
    ws.bIconic = true;
    EXPECT_FALSE(Tamb::IsWindowNotMinimized());
    // Restoring: a Size 200 ms later.
    ws.bIconic = false;
    // Sent at tick 5000, so at 5201 the wait of more than 200 ms is just over.
    ws.Send(WM_SIZE, SIZE_RESTORED, 0);
    ws.uTicks = 5201;
    PumpAndDrain();
    ASSERT_EQ(rec.systems.size(), 2u);
    EXPECT_EQ(rec.systems[1].type, kSysSize);
}

TEST_F(Window, CloseAndQuitRequestsEndThePump)
{
    ws.Post(WM_CLOSE, 0, 0);
    EXPECT_FALSE(Tamb::PumpMessages());
    // The quit request is used up by the pump that reports it, so the next call returns true
    // again.
    EXPECT_TRUE(Tamb::PumpMessages());
    Tamb::SetQuitRequest();
    EXPECT_FALSE(Tamb::PumpMessages());
    EXPECT_TRUE(Tamb::PumpMessages());
}

TEST_F(Window, MinimumTrackingSizeInModes0And1)
{
    struct Case
    {
        int32_t nMode, nWidth, nHeight;
    };
    for (const Case c : {Case{0, 1024, 720}, Case{1, 1024, 720}, Case{2, 7, 9}})
    {
        // Stores the mode directly, so the message handler is tested without the display and style
        // changes of a real mode switch.
        Tamb::Internal::Window().nMode.store(c.nMode);
        MinMaxInfo info;
        // 7 and 9 are marker values. Modes 0 and 1 overwrite them with 1024 x 720, and mode 2
        // leaves them as they came.
        info.nMinTrackWidth = 7;
        info.nMinTrackHeight = 9;
        ws.Send(WM_GETMINMAXINFO, 0, int64_t(reinterpret_cast<intptr_t>(&info)));
        EXPECT_EQ(info.nMinTrackWidth, c.nWidth) << c.nMode;
        EXPECT_EQ(info.nMinTrackHeight, c.nHeight) << c.nMode;
    }
}

TEST_F(Window, ActivationWithoutRenderDevice)
{
    // Turned on beforehand so that the deactivation below can be seen to turn it off.
    Tamb::SetRelativeMouseMode(true);
    ws.Send(WM_ACTIVATEAPP, 0, 0);
    EXPECT_FALSE(ws.bClipped);
    EXPECT_EQ(Tamb::GetRelativeMouseMode(), 0);
    EXPECT_FALSE(IsActive());
    const int nRaised = ws.nRaised;
    ws.Send(WM_ACTIVATEAPP, 1, 0);
    EXPECT_EQ(ws.nRaised, nRaised + 1);
    // With the input method enabled, neither losing nor gaining activation touches its attachment;
    // once it is disabled, the next activation message detaches it.
    EXPECT_TRUE(ws.imeAttach.empty());
    Kesh::Vars::config_EnableIme.Set(false);
    ws.Send(WM_ACTIVATEAPP, 0, 0);
    ASSERT_EQ(ws.imeAttach.size(), 1u);
    EXPECT_FALSE(ws.imeAttach[0]);
    DispatchEvents();
    ASSERT_EQ(rec.systems.size(), 3u);
    EXPECT_EQ(rec.systems[0].type, kSysInactivate);
    EXPECT_EQ(rec.systems[1].type, kSysActivate);
    EXPECT_EQ(rec.systems[2].type, kSysInactivate);
}

// The hooks are plain function pointers without a context argument, so their answer and their log
// live in static members. These keep their contents between tests, so a test sets the type, and
// clears the log if it reads it.
struct DeviceLog
{
    static inline int32_t s_nType = 1;
    static inline std::vector<std::vector<int32_t>> s_Calls;
};
const Tamb::RenderDeviceHooks s_DeviceHooks{
    [] { return DeviceLog::s_nType; },
    [](bool bOn, int32_t w, int32_t h, int32_t r) { DeviceLog::s_Calls.push_back({bOn, w, h, r}); },
    nullptr,
    nullptr,
};

TEST_F(Window, WindowedModeIsClampedAndCentredInTheWorkArea)
{
    struct Case
    {
        int32_t w, h;
        bool bUnclamped;
        Rect expected;
    };
    // The work area is 1920 x 1040 (a 40-pixel taskbar at the bottom).
    const Case cases[] = {
        {4000, 3000, false, {0, 0, 1920, 1040}},
        {800, 600, false, {560, 220, 1360, 820}},
        {4000, 3000, true, {-1040, -980, 2960, 2020}},
        {1921, 1041, false, {0, 0, 1920, 1040}},
        {801, 601, false, {559, 219, 1360, 820}},
        // Any size a script gives: at least one pixel, at most a side a window system draws.
        {INT32_MAX, INT32_MAX, false, {0, 0, 1920, 1040}},
        {INT32_MIN, 0, false, {959, 519, 960, 520}},
        {INT32_MIN, INT32_MAX, true, {959, -15863, 960, 16904}},
        {INT32_MAX, INT32_MAX, true, {-15423, -15863, 17344, 16904}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        // Set before the call to show that going windowed frees the cursor.
        ws.bClipped = true;
        EXPECT_TRUE(Tamb::SetWindowMode(c.w, c.h, 0, 0, c.bUnclamped));
        EXPECT_EQ(ws.outer.left, c.expected.left);
        EXPECT_EQ(ws.outer.top, c.expected.top);
        EXPECT_EQ(ws.outer.right, c.expected.right);
        EXPECT_EQ(ws.outer.bottom, c.expected.bottom);
        EXPECT_TRUE(ws.styles.back() & WS_CAPTION);
        EXPECT_FALSE(ws.bClipped);
        EXPECT_EQ(Tamb::GetWindowMode(), 0);
        EXPECT_EQ(Tamb::GetFullscreenRefreshRate(), 0);
    }
}

TEST_F(Window, FullscreenModesChangeTheDisplayAndClipAsAsked)
{
    struct Case
    {
        int32_t nMode, nClipCursor, nDeviceType;
        bool bClipped, bDeviceFullscreen;
    };
    // Clip setting 0 leaves the cursor free, 1 confines it in both fullscreen modes, and 2
    // confines it in mode 2 but not in mode 1. The device itself goes fullscreen just for mode 2
    // with device type 0.
    const Case cases[] = {
        {1, 1, 1, true, false}, {1, 2, 1, false, false}, {2, 2, 1, true, false},
        {2, 0, 1, false, false}, {2, 1, 0, true, true},   {1, 1, 0, true, false},
    };
    Tamb::SetRenderDeviceHooks(&s_DeviceHooks);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.nMode << " clip " << c.nClipCursor << " device " << c.nDeviceType);
        Tamb::SetWindowMode(0, 0, 0, 0, false); // back to windowed, desktop mode
        // The logs are cleared after the return to windowed mode, so whatever that step recorded
        // is not counted for the case under test.
        ws.changes.clear();
        DeviceLog::s_Calls.clear();
        DeviceLog::s_nType = c.nDeviceType;
        Kesh::Vars::config_ClipCursor.Set(c.nClipCursor);
        EXPECT_TRUE(Tamb::SetWindowMode(1280, 720, c.nMode, 60, false));
        EXPECT_EQ(ws.bClipped, c.bClipped);
        EXPECT_FALSE(ws.styles.back() & WS_CAPTION);
        EXPECT_EQ(ws.outer.left, 0);
        EXPECT_EQ(ws.outer.right, 1920); // covers the monitor
        EXPECT_EQ(Tamb::GetWindowMode(), c.nMode);
        EXPECT_EQ(Tamb::GetFullscreenRefreshRate(), 60);
        ASSERT_EQ(DeviceLog::s_Calls.size(), 1u);
        EXPECT_EQ(DeviceLog::s_Calls[0][0], c.bDeviceFullscreen ? 1 : 0);
        // A device that goes fullscreen by itself sets the display mode too, so the window system
        // must see no change; otherwise it sees exactly one, with the requested size and rate.
        if (c.bDeviceFullscreen)
            EXPECT_TRUE(ws.changes.empty());
        else
        {
            ASSERT_EQ(ws.changes.size(), 1u);
            EXPECT_EQ(ws.changes[0].uWidth, 1280u);
            EXPECT_EQ(ws.changes[0].uFrequency, 60u);
        }
    }
}

TEST_F(Window, FullscreenActivationReappliesTheModeAndAsksForASize)
{
    Tamb::SetRenderDeviceHooks(&s_DeviceHooks);
    DeviceLog::s_nType = 1;
    Tamb::SetWindowMode(1280, 720, 1, 60, false);
    ws.Send(WM_ACTIVATEAPP, 0, 0);
    EXPECT_FALSE(ws.bClipped);
    ws.changes.clear();
    Tamb::ChangeDisplayMode(0, 0, 0); // the system took the desktop back meanwhile
    // Drops the record of the desktop switch just made, so the single change counted below is the
    // one made by the activation.
    ws.changes.clear();
    ws.uTicks = 1000;
    ws.Send(WM_ACTIVATEAPP, 1, 0);
    ASSERT_EQ(ws.changes.size(), 1u);
    EXPECT_EQ(ws.changes[0].uWidth, 1920u); // the fullscreen size is the monitor's
    EXPECT_TRUE(ws.bClipped);
    // 201 ms after the activation at 1000: its size event waits out the same delay as one from a
    // size message.
    ws.uTicks = 1201;
    PumpAndDrain();
    ASSERT_FALSE(rec.systems.empty());
    EXPECT_EQ(rec.systems.back().type, kSysSize);
}

TEST_F(Window, ImeStateFollowsTheVariables)
{
    Kesh::Vars::vell_HideIme.Set(true);
    Tamb::UpdateImeState();
    // The second call finds the state unchanged and must not detach again, hence a single entry in
    // the list.
    Tamb::UpdateImeState();
    EXPECT_EQ(ws.imeAttach, (std::vector<bool>{false}));
    Kesh::Vars::vell_HideIme.Set(false);
    Tamb::UpdateImeState();
    EXPECT_EQ(ws.imeAttach, (std::vector<bool>{false, true}));
    // Still the untouched value: a position is passed on only when the changed flag is set, and
    // passing it on clears the flag.
    EXPECT_EQ(ws.nImeX, -1);
    Kesh::Vars::vell_WindowsImePositionX.Set(33);
    Kesh::Vars::vell_WindowsImePositionY.Set(44);
    Kesh::Vars::vell_WindowsImePosChanged.Set(true);
    Tamb::UpdateImeState();
    EXPECT_EQ(ws.nImeX, 33);
    EXPECT_EQ(ws.nImeY, 44);
    EXPECT_FALSE(Kesh::Vars::vell_WindowsImePosChanged.m_bValue);
    // These variables are global, so the position is put back for the tests that follow.
    Kesh::Vars::vell_WindowsImePositionX.Set(0);
    Kesh::Vars::vell_WindowsImePositionY.Set(0);
    // With the input method off, nothing is touched.
    Kesh::Vars::config_EnableIme.Set(false);
    Kesh::Vars::vell_HideIme.Set(true);
    Tamb::UpdateImeState();
    EXPECT_EQ(ws.imeAttach.size(), 2u);
}

TEST_F(Window, ClipboardTextIsCutInUtf16Units)
{
    struct Case
    {
        const char* szClip;
        int32_t nMax;
        const char* szExpected; // null: no text
    };
    // The limit counts UTF-16 units, not bytes. The four-byte character takes two units, so after
    // "ab" it needs a limit of 4, and at 3 it is left out whole. The two- and three-byte
    // characters take one unit each, so both fit in 2 and the 'x' is cut. A limit of 0 gives an
    // empty string, while null means the clipboard has no text.
    const Case cases[] = {
        {"abcdefgh", 5, "abcde"},
        {"abcdefgh", 1024, "abcdefgh"},
        {"abcdefgh", 0, ""},
        {"ab\xF0\x9F\x98\x80" "cd", 3, "ab"},            // a pair is not split
        {"ab\xF0\x9F\x98\x80" "cd", 4, "ab\xF0\x9F\x98\x80"},
        {"\xC3\xA9\xE2\x82\xAC" "x", 2, "\xC3\xA9\xE2\x82\xAC"},
        {nullptr, 5, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szClip ? c.szClip : "(none)");
        ws.bClipboard = c.szClip != nullptr;
        ws.sClipboard = c.szClip ? c.szClip : "";
        char* sz = Tamb::GetClipboardText(c.nMax);
        if (!c.szExpected)
            EXPECT_EQ(sz, nullptr);
        else
        {
            ASSERT_NE(sz, nullptr);
            EXPECT_STREQ(sz, c.szExpected);
        }
        // The caller gives the text back after use; the last case passes the null it received.
        Tamb::FreeClipboardText(sz);
    }
    Tamb::SetClipboardText("new");
    EXPECT_EQ(ws.sClipboard, "new");
    // Null empties the clipboard instead of storing an empty text.
    Tamb::SetClipboardText(nullptr);
    EXPECT_FALSE(ws.bClipboard);
}

TEST_F(Window, TitleNeedsAWindow)
{
    EXPECT_TRUE(Tamb::SetWindowTitle("T"));
    EXPECT_EQ(ws.sTitle, "T");
    Tamb::DestroyMainWindow();
    EXPECT_FALSE(Tamb::SetWindowTitle("U"));
}

} // namespace
