// The window on a real X server: ctest runs this program under its own Xvfb (1920 x 1080) and
// the tests drive real input with xdotool. What needs a window manager (minimising) is pushed
// as an SDL event. Waits poll generously; the only timing rule checked is the Size event's
// "more than 200 ms after the last size message".
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "Kesh/script/luaGameLock.h"
#include "Kesh/input/inCursor.h"
#include "Kesh/input/inGameKeyboard.h"
#include "Kesh/input/inMonitor.h"
#include "Kesh/input/inTerminal.h"
#include "Kesh/input/inWindow.h"
#include "Kesh/input/inWindowState.h"
#include "Kesh/input/luaTerminal.h"
#include "Kesh/luaStateFixture.h"
#include "Kesh/script/luaRegister.h"
#include "Kesh/script/luaState.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/tbThread.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "Tamb/fs/fsTestUtil.h"
#include "Vell/assets/cursorImageFiles.h"
#include "Vell/assets/vaImage.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace {

using namespace Tamb::Terminal;
using Clock = std::chrono::steady_clock;

// An upper limit only: a wait ends as soon as its condition holds, so a generous value costs time
// just when a test fails.
constexpr auto kPatience = std::chrono::seconds(15);

// Records what reaches it, in order.
class Recorder : public Target
{
public:
    int32_t OnKey(const KeyboardEvent* p) override
    {
        keys.push_back(*p);
        return 1;
    }
    int32_t OnMouse(const MouseEvent* p) override
    {
        // Moves are left out so that tests can count and index button and wheel events, however
        // many moves the server reports on the way.
        if (p->type != kMouseMove)
            mice.push_back(*p);
        return 1;
    }
    int32_t OnSystem(const SystemEvent* p) override
    {
        systems.push_back(*p);
        return 1;
    }
    std::vector<KeyboardEvent> keys;
    std::vector<MouseEvent> mice;
    std::vector<SystemEvent> systems;
};

// Blocks the calling thread until xdotool ends; 0 means success. The arguments pass through the
// shell.
int Xdo(const std::string& sArgs)
{
    const std::string s = "xdotool " + sArgs;
    return std::system(s.c_str());
}

// Runs xdotool on a helper thread while the main thread keeps pumping.
class XdoRun
{
public:
    explicit XdoRun(std::string sArgs) : m_Thread([this, s = std::move(sArgs)] { m_nResult = Xdo(s); m_bDone = true; }) {}
    ~XdoRun()
    {
        // Covers a test that leaves early on a failed assertion: destroying a thread that is still
        // joinable would end the program.
        if (m_Thread.joinable())
            m_Thread.join();
    }
    bool Done() const { return m_bDone; }
    // Waits for xdotool to end. To be called once, since a thread cannot be joined twice.
    int Result()
    {
        m_Thread.join();
        return m_nResult;
    }

private:
    std::atomic<bool> m_bDone{false};
    int m_nResult = -1;
    // Declared last, so the flag and the result are initialised before the thread that writes them
    // starts.
    std::thread m_Thread;
};

// Gives each test a fresh focused 1024 x 768 window with a recorder attached. The test's own
// thread pumps the window messages and, unless told otherwise, dispatches the events too.
class XvfbWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
        Tamb::ResetMonitorTable();
        Kesh::Vars::config_Width.Set(1024);
        Kesh::Vars::config_Height.Set(768);
        Tamb::SetTitleAppName("Kesh window test");
        ASSERT_TRUE(Tamb::CreateMainWindow(0));
        m_pWindow = static_cast<SDL_Window*>(Tamb::GetMainWindow());
        SDL_SysWMinfo info;
        // SDL reads the version to learn which layout of the structure the caller has, so it must
        // be filled in before the call.
        SDL_VERSION(&info.version);
        ASSERT_TRUE(SDL_GetWindowWMInfo(m_pWindow, &info));
        // xdotool takes the window id as a decimal number.
        m_sXid = std::to_string(static_cast<unsigned long>(info.info.x11.window));
        SetGameThreadId(Tamb::GetCurrentThreadId());
        ASSERT_EQ(Xdo("windowfocus --sync " + m_sXid), 0);
        // Keys sent by xdotool go to the focused window, so no test may start before SDL has seen
        // the focus arrive.
        ASSERT_TRUE(PumpUntil([&] { return SDL_GetKeyboardFocus() == m_pWindow; }));
        ASSERT_EQ(Xdo("mousemove --sync --window " + m_sXid + " 100 100"), 0);
        // Lets the events of the focusing and the mouse move drain before the recorder is added,
        // so that a test starts with empty lists.
        PumpFor(std::chrono::milliseconds(100));
        AddTarget(&rec);
    }
    void TearDown() override
    {
        Tamb::ResetCursorState();
        Tamb::DestroyMainWindow();
        // What is still queued goes out here, before the key states are cleared, and does not
        // reach the next test.
        DispatchEvents();
        ClearKeyStates();
        SetGameThreadId(0);
        Kesh::Vars::config_Width.Set(0);
        Kesh::Vars::config_Height.Set(0);
        Tamb::SetTitleAppName("");
    }

    // One pass of the main loop and one of the game loop.
    bool Pass()
    {
        // Pumping comes first, so input collected in this pass can be dispatched in the same pass.
        const bool bGoOn = Tamb::PumpMessages();
        if (m_bDispatchHere)
            DispatchEvents();
        return bGoOn;
    }
    // Repeats passes until done() holds or the limit is over, and tells which. A request to quit
    // is only noted in m_bQuit and does not end the loop, so a test can wait for it as a
    // condition.
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kPatience)
    {
        // At least one pass, however late this thread runs.
        const auto end = Clock::now() + limit;
        do
        {
            if (!Pass())
                m_bQuit = true;
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (Clock::now() < end);
        return false;
    }
    void PumpFor(std::chrono::milliseconds d)
    {
        // A condition that never holds uses up the whole time.
        PumpUntil([] { return false; }, d);
    }
    // Runs xdotool while pumping, then pumps until the condition holds.
    void Drive(const std::string& sArgs, const std::function<bool()>& done)
    {
        // A failed assertion here leaves only Drive and the test body goes on, so check the number
        // of recorded events before indexing them.
        XdoRun run(sArgs);
        ASSERT_TRUE(PumpUntil([&] { return run.Done(); })) << sArgs;
        ASSERT_EQ(run.Result(), 0) << sArgs;
        ASSERT_TRUE(PumpUntil(done)) << sArgs;
    }
    // Picks the recorded key events of the given types and keeps their order of arrival.
    std::vector<KeyboardEvent> KeysOfTypes(std::initializer_list<int32_t> types) const
    {
        std::vector<KeyboardEvent> out;
        for (const KeyboardEvent& e : rec.keys)
            if (std::find(types.begin(), types.end(), e.type) != types.end())
                out.push_back(e);
        return out;
    }
    // Serves as the end mark of a key sequence: waiting for the release of the last key means that
    // the earlier events have been recorded as well.
    bool HasKeyUp(int32_t nKey) const
    {
        return std::any_of(rec.keys.begin(), rec.keys.end(), [&](const KeyboardEvent& e) { return e.type == kKeyUp && e.key == nKey; });
    }

    SDL_Window* m_pWindow = nullptr;
    std::string m_sXid;
    Recorder rec;
    bool m_bQuit = false;
    bool m_bDispatchHere = true; // false while another thread plays the game thread
};

TEST_F(XvfbWindow, KeyHeldOneSecondRepeatsAndReleasesOnce)
{
    Drive("keydown a sleep 1 keyup a", [&] { return HasKeyUp(65); });
    const std::vector<KeyboardEvent> keys = KeysOfTypes({kKeyDown, kKeyUp});
    // The least that shows a repeat: the first press, one repeated press and the release.
    ASSERT_GE(keys.size(), 3u);
    EXPECT_EQ(keys.front().type, kKeyDown);
    EXPECT_EQ(keys.front().key, 65);
    EXPECT_EQ(keys.front().character, 'A');
    EXPECT_EQ(keys.front().repeat, 0);
    // The first and the last event are checked on their own, so the loop covers just the repeated
    // presses between them.
    for (size_t i = 1; i + 1 < keys.size(); ++i)
    {
        EXPECT_EQ(keys[i].type, kKeyDown);
        EXPECT_EQ(keys[i].key, 65);
        EXPECT_EQ(keys[i].repeat, 1);
    }
    EXPECT_EQ(keys.back().type, kKeyUp);
    EXPECT_EQ(keys.back().key, 65);
    // Every press, repeated or not, typed an 'a'.
    const std::vector<KeyboardEvent> chars = KeysOfTypes({kKeyChar});
    // One character for each press; the one event left out of the count is the release.
    EXPECT_EQ(chars.size(), keys.size() - 1);
    for (const KeyboardEvent& c : chars)
        EXPECT_EQ(c.character, 'a');
}

TEST_F(XvfbWindow, ControlKeysGiveTheirCharacters)
{
    // 9 is Tab, the last key sent.
    Drive("key Return Escape ctrl+c BackSpace Tab", [&] { return HasKeyUp(9); });
    std::vector<uint16_t> chars;
    for (const KeyboardEvent& e : KeysOfTypes({kKeyChar}))
    {
        // A character event names no key; it has -1 there.
        EXPECT_EQ(e.key, -1);
        chars.push_back(e.character);
    }
    // Return, Escape, Ctrl+C, BackSpace and Tab in the order sent. Ctrl with a letter gives the
    // letter's place in the alphabet, so C gives 3.
    EXPECT_EQ(chars, (std::vector<uint16_t>{13, 27, 3, 8, 9}));
    const std::vector<KeyboardEvent> downs = KeysOfTypes({kKeyDown});
    ASSERT_FALSE(downs.empty());
    EXPECT_EQ(downs[0].key, 13);
    EXPECT_EQ(downs[0].character, 13);
}

TEST_F(XvfbWindow, ShiftedDigitAndPunctuation)
{
    Drive("key shift+1 semicolon", [&] { return HasKeyUp(186); });
    const std::vector<KeyboardEvent> k = KeysOfTypes({kKeyDown, kKeyChar});
    // Shift down, 1 down, '!', semicolon down, ';'. Shift types nothing, and releases are filtered
    // out.
    ASSERT_EQ(k.size(), 5u);
    EXPECT_EQ(k[0].type, kKeyDown);
    EXPECT_EQ(k[0].key, 16);
    EXPECT_EQ(k[1].type, kKeyDown);
    EXPECT_EQ(k[1].key, 49);
    // The press carries the key's unshifted character; what Shift makes of it shows only in the
    // character event that follows.
    EXPECT_EQ(k[1].character, '1');
    EXPECT_EQ(k[2].type, kKeyChar);
    EXPECT_EQ(k[2].character, '!');
    EXPECT_EQ(k[3].key, 186);
    EXPECT_EQ(k[3].character, ';');
    EXPECT_EQ(k[4].character, ';');
}

// Keys that share a virtual key carry the character of the key pressed when it has one, else
// the character of the virtual key's own key.
TEST_F(XvfbWindow, KeysSharingAVirtualKeyKeepTheirOwnCharacters)
{
    const struct
    {
        SDL_Scancode sc;
        int32_t nVk;
        uint16_t uChar;
    } cases[] = {
        {SDL_SCANCODE_APOSTROPHE, 222, '\''}, {SDL_SCANCODE_NONUSHASH, 222, '#'},
        {SDL_SCANCODE_RETURN, 13, 13},         {SDL_SCANCODE_KP_ENTER, 13, 13},
        {SDL_SCANCODE_LSHIFT, 16, 0},          {SDL_SCANCODE_RSHIFT, 16, 0},
        {SDL_SCANCODE_LCTRL, 17, 0},           {SDL_SCANCODE_RCTRL, 17, 0},
        {SDL_SCANCODE_LALT, 18, 0},            {SDL_SCANCODE_RALT, 18, 0},
    };
    for (const auto& c : cases)
    {
        // Needed for each case: neighbouring cases share a virtual key, so a release left from the
        // case before would satisfy the wait at once.
        rec.keys.clear();
        for (Uint32 uType : {SDL_KEYDOWN, SDL_KEYUP})
        {
            // Pushed straight into SDL's queue, so both keys of a pair can be tested whatever the
            // server's keyboard layout offers. No text event goes with them, so only presses and
            // releases are compared.
            SDL_Event e{};
            e.type = uType;
            e.key.windowID = SDL_GetWindowID(m_pWindow);
            e.key.state = uType == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
            e.key.keysym.scancode = c.sc;
            e.key.keysym.sym = SDL_GetKeyFromScancode(c.sc);
            ASSERT_EQ(SDL_PushEvent(&e), 1);
        }
        ASSERT_TRUE(PumpUntil([&] { return HasKeyUp(c.nVk); })) << SDL_GetScancodeName(c.sc);
        const std::vector<KeyboardEvent> keys = KeysOfTypes({kKeyDown, kKeyUp});
        // Exactly one press and one release, so the loop below cannot pass on an empty list.
        ASSERT_EQ(keys.size(), 2u) << SDL_GetScancodeName(c.sc);
        for (const KeyboardEvent& k : keys)
        {
            EXPECT_EQ(k.key, c.nVk) << SDL_GetScancodeName(c.sc);
            EXPECT_EQ(k.character, c.uChar) << SDL_GetScancodeName(c.sc);
        }
    }
    // The real key through the server as well.
    rec.keys.clear();
    // Unlike the pushed events, this press also passes through the server's keyboard mapping and
    // SDL's translation.
    Drive("key apostrophe", [&] { return HasKeyUp(222); });
    const std::vector<KeyboardEvent> keys = KeysOfTypes({kKeyDown});
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].character, '\'');
}

TEST_F(XvfbWindow, AltF4EndsThePump)
{
    Kesh::GameKeyboard keyboard;
    // The recorder is taken out and added again behind the keyboard, so that it sees only what the
    // keyboard lets through.
    RemoveTarget(&rec);
    AddTarget(&keyboard);
    AddTarget(&rec);
    XdoRun run("key alt+F4");
    // m_bQuit is set when PumpMessages returns false, which is the result this test is after.
    EXPECT_TRUE(PumpUntil([&] { return m_bQuit; }));
    EXPECT_EQ(run.Result(), 0);
    // The F4 press was consumed by the keyboard target.
    EXPECT_TRUE(KeysOfTypes({kKeyDown}).size() == 1u && KeysOfTypes({kKeyDown})[0].key == 18);
}

TEST_F(XvfbWindow, DoubleClick)
{
    // The two clicks are 80 ms apart and at one place, close enough to count as a pair.
    Drive("mousemove --sync --window " + m_sXid + " 200 150 click --repeat 2 --delay 80 1",
          [&] { return rec.mice.size() >= 4; });
    ASSERT_EQ(rec.mice.size(), 4u);
    // The second press arrives as a double click in place of a plain button down, so two clicks
    // still make four events.
    const int32_t expected[] = {kMouseLButtonDown, kMouseLButtonUp, kMouseLButtonDoubleClick, kMouseLButtonUp};
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(rec.mice[i].type, expected[i]) << i;
        EXPECT_EQ(rec.mice[i].x, 200);
        EXPECT_EQ(rec.mice[i].y, 150);
    }
    EXPECT_FALSE(IsAnyMouseButtonDown());
}

TEST_F(XvfbWindow, WheelAndRightButton)
{
    // In X, buttons 4 and 5 are the wheel turned up and down, and 3 is the right button.
    Drive("mousemove --sync --window " + m_sXid + " 300 200 click 4 click 5 click 3",
          [&] { return rec.mice.size() >= 4; });
    // Each wheel step gives one event although X reports a press and a release for it; the right
    // button gives two.
    ASSERT_EQ(rec.mice.size(), 4u);
    EXPECT_EQ(rec.mice[0].type, kMouseWheel);
    // One step is 120, positive for up and negative for down.
    EXPECT_EQ(rec.mice[0].wheel, 120);
    EXPECT_EQ(rec.mice[0].x, 300);
    EXPECT_EQ(rec.mice[1].wheel, -120);
    EXPECT_EQ(rec.mice[2].type, kMouseRButtonDown);
    EXPECT_EQ(rec.mice[3].type, kMouseRButtonUp);
}

TEST_F(XvfbWindow, ResizesComingTogetherGiveOneSizeEvent)
{
    const std::string w = " windowsize " + m_sXid;
    uint32_t uLastStamp = 0;
    uint32_t uSizeAt = 0;
    // The three resizes are all queued before the first pump, however slowly xdotool runs.
    ASSERT_EQ(Xdo(w + " 1100 800" + w + " 1150 790" + w + " 1200 820"), 0);
    const bool bGot = PumpUntil([&] {
        // The stamp is read after each pass and only values other than 0 are kept, so the last
        // resize time survives if the stamp is cleared when the event goes out.
        if (const uint32_t u = Tamb::Internal::Window().uResizeStamp.load())
            uLastStamp = u;
        // Notes the time of the first pass that finds the event; the second test keeps it from
        // being overwritten.
        if (!rec.systems.empty() && !uSizeAt)
            uSizeAt = SDL_GetTicks();
        return !rec.systems.empty();
    });
    ASSERT_TRUE(bGot);
    // Goes on well past the 200 ms delay, so that a second Size event would be recorded and break
    // the count below.
    PumpFor(std::chrono::milliseconds(600));
    ASSERT_EQ(rec.systems.size(), 1u);
    EXPECT_EQ(rec.systems[0].type, kSysSize);
    // The size is that of the last resize; 1100 x 800 and 1150 x 790 leave no event of their own.
    EXPECT_EQ(rec.systems[0].value1, 1200);
    EXPECT_EQ(rec.systems[0].value2, 820);
    ASSERT_NE(uLastStamp, 0u);
    // Both times are SDL ticks in milliseconds. The event must come later than 200 ms after the
    // last resize, so exactly 200 would fail.
    EXPECT_GT(uSizeAt - uLastStamp, 200u);
}

TEST_F(XvfbWindow, MinimisingGivesMinimizeAndRestoringASize)
{
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = SDL_GetWindowID(m_pWindow);
    e.window.event = SDL_WINDOWEVENT_MINIMIZED;
    SDL_PushEvent(&e);
    ASSERT_TRUE(PumpUntil([&] { return !rec.systems.empty(); }));
    // Time for a wrong Size event to follow the minimising; the count must stay at one.
    PumpFor(std::chrono::milliseconds(500));
    ASSERT_EQ(rec.systems.size(), 1u);
    EXPECT_EQ(rec.systems[0].type, kSysMinimize);
    // The same event is pushed again with only its kind changed, so it still names this window.
    e.window.event = SDL_WINDOWEVENT_RESTORED;
    SDL_PushEvent(&e);
    ASSERT_TRUE(PumpUntil([&] { return rec.systems.size() == 2; }));
    EXPECT_EQ(rec.systems[1].type, kSysSize);
    // The restored width is the one SetUp configured, since minimising does not change the
    // window's size.
    EXPECT_EQ(rec.systems[1].value1, 1024);
}

TEST_F(XvfbWindow, OversizedWindowedModeFitsTheScreenCentred)
{
    EXPECT_TRUE(Tamb::SetWindowMode(4000, 3000, 0, 0, false));
    int w = 0, h = 0, x = -1, y = -1;
    // The server applies size and position in its own time, so both are read again after each pass
    // until they agree.
    EXPECT_TRUE(PumpUntil([&] {
        SDL_GetWindowSize(m_pWindow, &w, &h);
        SDL_GetWindowPosition(m_pWindow, &x, &y);
        // 4000 x 3000 is cut to the 1920 x 1080 screen, which leaves no margin, so the corner is
        // at (0, 0).
        return w == 1920 && h == 1080 && x == 0 && y == 0;
    })) << w << "x" << h << " at " << x << "," << y;
    EXPECT_TRUE(Tamb::SetWindowMode(800, 600, 0, 0, false));
    EXPECT_TRUE(PumpUntil([&] {
        SDL_GetWindowSize(m_pWindow, &w, &h);
        SDL_GetWindowPosition(m_pWindow, &x, &y);
        // Centred on the screen: (1920 - 800) / 2 = 560 and (1080 - 600) / 2 = 240.
        return w == 800 && h == 600 && x == 560 && y == 240;
    })) << w << "x" << h << " at " << x << "," << y;
}

TEST_F(XvfbWindow, TheServersOnlyModeIsTheOnlyOneTaken)
{
    // Must exist before the mode change, whose refusal is looked for in the log.
    kesh_test::LogCapture log;
    std::vector<Tamb::VideoMode> modes;
    Tamb::GetVideoModes(0, modes);
    ASSERT_EQ(modes.size(), 1u);
    EXPECT_EQ(modes[0].width, 1920);
    EXPECT_EQ(modes[0].height, 1080);
    Tamb::ChangeDisplayMode(1280, 720, 0);
    // A refused mode must not be recorded as the current one.
    EXPECT_EQ(Tamb::GetRecordedDisplayMode().width, 1920);
    bool bLogged = false;
    for (const std::string& s : log.Take())
        bLogged = bLogged || s.find("1280x720@0 refused") != std::string::npos;
    EXPECT_TRUE(bLogged);
    // Fullscreen at the refused size covers the monitor at the mode it has.
    EXPECT_TRUE(Tamb::SetWindowMode(1280, 720, 1, 0, false));
    EXPECT_EQ(Tamb::GetWindowMode(), 1);
    EXPECT_TRUE(PumpUntil([&] { return (SDL_GetWindowFlags(m_pWindow) & SDL_WINDOW_FULLSCREEN) != 0; }));
    // Back to a window, so that the change out of fullscreen is checked as well.
    EXPECT_TRUE(Tamb::SetWindowMode(1024, 768, 0, 0, false));
    EXPECT_TRUE(PumpUntil([&] { return (SDL_GetWindowFlags(m_pWindow) & SDL_WINDOW_FULLSCREEN) == 0; }));
    Tamb::AdapterInfo info;
    info.vendorId = 0xABCD;
    Tamb::GetMonitorAdapterInfo(0, info); // whatever the machine has; must not fail
    EXPECT_GE(Tamb::GetVideoMemory(0), 0);
}

TEST_F(XvfbWindow, CursorFromFilesShowsOnlyWhenShown)
{
    fstest::TempDir dir;
    Tamb::FileSystemPtr fs;
    Tamb::CreateWinFS(fs, dir.Root().c_str());
    FS::SetRoot(fs);
    ::mkdir((dir / "UI").c_str(), 0755);
    fstest::WriteFileBytes(dir / "UI/a.tga", cursor_test::MakeTga(8, 8, cursor_test::CursorPixels()));
    fstest::WriteFileBytes(dir / "UI/a.hotspot", cursor_test::MakeTga(8, 8, cursor_test::HotSpotPixels()));
    // This image has no companion file for its hot spot, unlike the first.
    fstest::WriteFileBytes(dir / "UI/b.tga", cursor_test::MakeTga(4, 4, std::vector<uint32_t>(16, 0xFFFF0000)));
    Tamb::SetCursorFileLoader(&Vell::LoadCursorFromImageFile);
    Tamb::CursorCache* pCache = Tamb::InitCursors();
    Plat::IWindowSystem& ws = Plat::GetWindowSystem();

    Tamb::SetCursorFromFile(pCache, "UI/a.tga");
    PumpFor(std::chrono::milliseconds(50));
    Plat::CursorHandle hA = ws.GetCursor();
    ASSERT_NE(hA, nullptr);
    // Kept to compare with what SDL shows later, since the window system's handle and SDL's cursor
    // are checked separately.
    SDL_Cursor* pShownA = SDL_GetCursor();
    EXPECT_NE(pShownA, SDL_GetDefaultCursor());

    Tamb::HideCursor();
    PumpFor(std::chrono::milliseconds(50));
    Plat::CursorHandle hBlank = ws.GetCursor();
    EXPECT_NE(hBlank, hA);
    Tamb::SetCursorFromFile(pCache, "UI/b.tga");
    PumpFor(std::chrono::milliseconds(50));
    // Choosing another file while the cursor is hidden must not bring it back: the blank one stays
    // in place.
    EXPECT_EQ(ws.GetCursor(), hBlank);
    Tamb::ShowCursor();
    PumpFor(std::chrono::milliseconds(50));
    // Showing it again brings up the image chosen while hidden, so the handle is neither the blank
    // one nor that of the first image.
    EXPECT_NE(ws.GetCursor(), hBlank);
    EXPECT_NE(ws.GetCursor(), hA);
    EXPECT_NE(SDL_GetCursor(), pShownA);
    // The root is dropped before the temporary folder goes out of scope.
    FS::SetRoot(nullptr);
}

TEST_F(XvfbWindow, HotSpotPastTheImageStillGivesACursor)
{
    // A companion larger than its image can put the hot spot past the image's edge; the system
    // refuses such a cursor, so it is held at the nearest pixel and the cursor still shows.
    fstest::TempDir dir;
    Tamb::FileSystemPtr fs;
    Tamb::CreateWinFS(fs, dir.Root().c_str());
    FS::SetRoot(fs);
    ::mkdir((dir / "UI").c_str(), 0755);
    std::vector<uint32_t> companion(32 * 32, 0xFF000000u);
    // The one white pixel, at (30, 30), marks the hot spot; the image is only 8 x 8.
    companion[30 * 32 + 30] = 0xFFFFFFFFu;
    fstest::WriteFileBytes(dir / "UI/c.tga", cursor_test::MakeTga(8, 8, cursor_test::CursorPixels()));
    fstest::WriteFileBytes(dir / "UI/c.hotspot", cursor_test::MakeTga(32, 32, companion));
    Tamb::SetCursorFileLoader(&Vell::LoadCursorFromImageFile);
    Tamb::CursorCache* pCache = Tamb::InitCursors();
    SDL_Cursor* pBefore = SDL_GetCursor();
    Tamb::SetCursorFromFile(pCache, "UI/c.tga");
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_NE(Plat::GetWindowSystem().GetCursor(), nullptr);
    // The handle alone could be there while SDL still shows the old cursor, so both are checked.
    EXPECT_NE(SDL_GetCursor(), pBefore);
    FS::SetRoot(nullptr);
}

TEST_F(XvfbWindow, RelativeModeCountsMotionAndRecentres)
{
    // This is the place the pointer must return to when relative mode ends.
    ASSERT_EQ(Xdo("mousemove --sync --window " + m_sXid + " 40 30"), 0);
    ASSERT_TRUE(PumpUntil([&] { return Tamb::GetMousePos() == Tamb::Point(40, 30); }));
    int wx = 0, wy = 0, mx = 0, my = 0;
    SDL_GetWindowPosition(m_pWindow, &wx, &wy);
    // The server's pointer, relative to the window.
    auto PointerAt = [&](int x, int y) {
        // Asks the server for the position and does not rely on motion events, which may still be
        // waiting in the queue.
        SDL_GetGlobalMouseState(&mx, &my);
        return mx - wx == x && my - wy == y;
    };
    Tamb::SetRelativeMouseMode(true);
    // The centre of the 1024 x 768 window.
    ASSERT_TRUE(PumpUntil([&] { return PointerAt(512, 384); }));
    PumpFor(std::chrono::milliseconds(200));
    float fX = 0, fY = 0;
    // Taking the delta also resets it, so the sums below start from nothing.
    Tamb::TakeRelativeMouseDelta(fX, fY); // nothing but the warp
    EXPECT_EQ(fX, 0.0f);

    // No --sync: xdotool would wait to see the pointer away from where it started, and the
    // recentring may already have put it back there, so it could wait for ever on a slow machine.
    XdoRun run("mousemove_relative 300 0");
    ASSERT_TRUE(PumpUntil([&] { return run.Done(); }));
    ASSERT_EQ(run.Result(), 0);
    // The move counts once, however many passes it takes to arrive, and the recentring puts the
    // pointer back without counting.
    float fSumX = 0, fSumY = 0;
    ASSERT_TRUE(PumpUntil([&] {
        Tamb::TakeRelativeMouseDelta(fX, fY);
        fSumX += fX;
        fSumY += fY;
        // Motion is counted in halves of the window's width: 300 pixels of 512 make about 0.586.
        // The pointer must be back at the centre too, or the recentring could still be under way.
        return fSumX >= 300.0f / 512.0f && PointerAt(512, 384);
    }));
    // Had the way back been counted, its share would turn up in these passes and spoil the exact
    // sums below.
    PumpFor(std::chrono::milliseconds(200));
    Tamb::TakeRelativeMouseDelta(fX, fY);
    EXPECT_FLOAT_EQ(fSumX + fX, 300.0f / 512.0f);
    EXPECT_FLOAT_EQ(fSumY + fY, 0.0f);

    Tamb::SetRelativeMouseMode(false);
    ASSERT_TRUE(PumpUntil([&] { return PointerAt(40, 30); }));
    float nx = 0, ny = 0;
    // The client area's top left corner maps to (-1, -1).
    Tamb::ClientToNormalized(0, 0, nx, ny);
    EXPECT_EQ(nx, -1.0f);
    EXPECT_EQ(ny, -1.0f);
}

TEST_F(XvfbWindow, ClipboardFromThisAndAnotherThread)
{
    Tamb::SetClipboardText("abcdefgh");
    // The argument limits the length, so five of the eight characters come back.
    char* sz = Tamb::GetClipboardText(5);
    ASSERT_NE(sz, nullptr);
    EXPECT_STREQ(sz, "abcde");
    // The text belongs to the caller, who hands it back through this function and not through free
    // or delete.
    Tamb::FreeClipboardText(sz);

    std::string sOther;
    std::atomic<bool> bDone{false};
    std::thread other([&] {
        Tamb::SetClipboardText("from the game thread");
        if (char* p = Tamb::GetClipboardText(8))
        {
            sOther = p;
            Tamb::FreeClipboardText(p);
        }
        bDone = true;
    });
    // Pumping goes on until the other thread is done; joining it first would stop the pump and
    // could leave a call that needs the main thread waiting for ever.
    EXPECT_TRUE(PumpUntil([&] { return bDone.load(); }));
    other.join();
    // The first eight characters, the space included.
    EXPECT_EQ(sOther, "from the");
}

// Adds a Lua state with the terminal functions to the window fixture. The state is made before the
// window and closed after it.
class XvfbScripts : public XvfbWindow
{
protected:
    void SetUp() override
    {
        L = kesh_test::CreateEngineState();
        ASSERT_NE(L, nullptr);
        ASSERT_NE(Kesh::g_nPointMetaRef, LUA_NOREF); // the engine state has its point type
        Kesh::RegisterTerminalLua(L);
        XvfbWindow::SetUp();
    }
    void TearDown() override
    {
        XvfbWindow::TearDown();
        kesh_test::CloseEngineState();
        // Each Lua error logged during the test becomes a failure, even when the test's own checks
        // passed.
        for (const std::string& s : m_Log.TakeLuaErrors())
            ADD_FAILURE() << "unexpected report: " << s;
    }
    std::string Run(const char* sz)
    {
        // Tests run chunks from more than one thread, and the Lua state can be used by only one at
        // a time.
        Tamb::CritSecLock lock(Kesh::g_GameLock);
        return kesh_test::RunChunk(L, sz);
    }

    kesh_test::LogCapture m_Log;
    lua_State* L = nullptr;
};

TEST_F(XvfbScripts, WindowTitleFromAScript)
{
    // The number is accepted and shown as its text.
    EXPECT_EQ(Run("return terminal.SetOSWindowTitle(42)"), "true");
    EXPECT_STREQ(SDL_GetWindowTitle(m_pWindow), "42");
    // From another thread the title is set by the next pump.
    std::thread([&] { EXPECT_EQ(Run("return terminal.SetOSWindowTitle('later')"), "true"); }).join();
    // The thread was joined without a pump in between, so the call must return without waiting for
    // the main thread; SDL's copy of the title follows here.
    EXPECT_TRUE(PumpUntil([&] { return std::string(SDL_GetWindowTitle(m_pWindow)) == "later"; }));
}

// The window's name as the X server has it.
std::string ServerTitle(const std::string& sXid)
{
    // Stays empty when xdotool cannot be started or prints nothing, which a waiting caller takes
    // as not there yet.
    std::string s;
    if (FILE* f = popen(("xdotool getwindowname " + sXid).c_str(), "r"))
    {
        char buf[256];
        while (std::fgets(buf, sizeof buf, f))
            s += buf;
        pclose(f);
    }
    // xdotool ends its output with a line break that is not part of the title.
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

TEST_F(XvfbScripts, TitleFromAnotherThreadReachesTheServerWithoutAPumpAndKeepsItsOrder)
{
    std::thread([&] { EXPECT_EQ(Run("return terminal.SetOSWindowTitle('direct')"), "true"); }).join();
    // Nothing pumps here: the server has the title from the calling thread.
    const auto end = Clock::now() + kPatience;
    // Each round starts xdotool anew, because SDL's own copy of the title would not show what the
    // server has.
    while (ServerTitle(m_sXid) != "direct" && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(ServerTitle(m_sXid), "direct");
    // A later title from the main thread is not undone by the older one the pump still holds.
    EXPECT_EQ(Run("return terminal.SetOSWindowTitle('main')"), "true");
    // Gives the pump the chance to apply the older title, which must not replace the newer one.
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(ServerTitle(m_sXid), "main");
    EXPECT_STREQ(SDL_GetWindowTitle(m_pWindow), "main");
}

TEST_F(XvfbScripts, KeyReachesTheScriptsThroughARingDrainedOnAGameThread)
{
    // Each call is stored as name:character:key, so the order and the values can be compared as
    // one string.
    Run("seen = {} terminal.KeyboardEvent = function(name, ch, key) seen[#seen + 1] = name .. ':' .. ch .. ':' .. key end");
    Kesh::CLuaTerminalTarget target;
    RemoveTarget(&rec);
    // Takes the recorder's place, so the events go to the script handler.
    AddTarget(&target);
    std::atomic<bool> bStop{false};
    std::thread game([&] {
        // The role moves to this thread before its first dispatch.
        SetGameThreadId(Tamb::GetCurrentThreadId());
        while (!bStop.load())
        {
            {
                // Dispatching calls into the Lua state, so the lock is held as in Run. It is
                // released before the sleep, or the main thread's polling would hardly get a turn.
                Tamb::CritSecLock lock(Kesh::g_GameLock);
                DispatchEvents();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    XdoRun run("key x");
    // Set before the first pass, so that only the game thread takes events out of the ring.
    m_bDispatchHere = false; // the main thread only pumps
    // Three entries are expected: press, character and release.
    const bool bSeen = PumpUntil([&] { return Run("return #seen") == "3"; });
    // The stop flag must come before the join, as the thread's loop has no other end.
    bStop = true;
    game.join();
    EXPECT_EQ(run.Result(), 0);
    ASSERT_TRUE(bSeen);
    // The press and the release carry the key's capital and its code, 88; the character event
    // carries the typed letter and -1.
    EXPECT_EQ(Run("return table.concat(seen, ' ')"), "OnKbdKeyDown:X:88 OnKbdChar:x:-1 OnKbdKeyUp:X:88");
    // The role returns to the main thread, which dispatches once more in TearDown.
    SetGameThreadId(Tamb::GetCurrentThreadId());
}

} // namespace
