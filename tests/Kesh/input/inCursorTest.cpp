// The application cursor, hiding, the cursor cache, relative mouse mode and pointer positions,
// over a fake window system.
#include "Kesh/input/inputFixture.h"

#include <map>

#include "Kesh/luaStateFixture.h"

namespace {

using namespace Plat;
using kesh_test::FakeCursor;
using kesh_test::FakeWindowSystem;
using kesh_test::InputTest;

// Drives the engine's cursor and pointer calls and reads back what reached the fake window system.
// Setting, hiding or showing a cursor takes effect on the screen at the next PumpMessages, so the
// tests pump before they look at ws.hCursor. Mouse moves go straight to the window procedure in
// client coordinates, while warps come back in screen coordinates. This map counts loader calls
// per path, which tells a cached cursor from a second read.
std::map<std::string, int> s_Loads;

// Cursors from "files": the name's length is the cursor's width; "bad" names fail.
CursorHandle LoadByName(const char* szPath)
{
    // Counted before the failure check, so failed loads show up as well.
    ++s_Loads[szPath];
    if (std::strstr(szPath, "bad"))
        return nullptr;
    const int32_t w = int32_t(std::strlen(szPath));
    std::vector<uint32_t> px(size_t(w), 0xFF00FF00u);
    // The pitch is in bytes: one row of w pixels of 4 bytes each.
    return Tamb::CreateCursorFromPixels(1, 0, w, 1, w * 4, px.data());
}

class Cursors : public InputTest
{
protected:
    void SetUp() override
    {
        InputTest::SetUp();
        // The map outlives a single test, so old counts would add to the new ones.
        s_Loads.clear();
        OpenWindow();
        ws.nCursorX = 20; // inside the client area
        ws.nCursorY = 20;
        // Installed anew for each test, since one of them takes the loader away.
        Tamb::SetCursorFileLoader(&LoadByName);
    }
    // A null handle gives -1, which no real width can equal.
    static int32_t WidthOf(CursorHandle h) { return h ? static_cast<FakeCursor*>(h)->nWidth : -1; }
    static bool IsBlank(CursorHandle h)
    {
        const FakeCursor* c = static_cast<const FakeCursor*>(h);
        // The engine's blank cursor is recognised by its size and first pixel; test cursors are
        // one row high and cannot be mistaken for it.
        return c && c->nWidth == 4 && c->nHeight == 4 && c->aPixels[0] == 0x01010101u;
    }
    kesh_test::LogCapture m_Log;
};

TEST_F(Cursors, HidingThenSettingThenShowingShowsTheNewCursorOnlyAtTheShow)
{
    Tamb::CursorCache* pCache = Tamb::InitCursors();
    ASSERT_NE(pCache, nullptr);
    EXPECT_EQ(Tamb::GetCursorCache(), pCache);
    Tamb::PumpMessages();
    // The width equals the length of the default path, which shows that InitCursors chose that
    // file.
    EXPECT_EQ(WidthOf(ws.hCursor), int32_t(std::strlen(Tamb::szDefaultCursorFile)));
    EXPECT_EQ(ws.hClassCursor, ws.hCursor);

    Tamb::HideCursor();
    EXPECT_TRUE(Tamb::IsCursorHidden());
    Tamb::PumpMessages();
    EXPECT_TRUE(IsBlank(ws.hCursor));
    Tamb::SetCursorFromFile(pCache, "UI/x.tga");
    Tamb::PumpMessages();
    EXPECT_TRUE(IsBlank(ws.hCursor));
    Tamb::ShowCursor();
    Tamb::PumpMessages();
    // "UI/x.tga" has 8 characters, so this is the cursor set while hidden.
    EXPECT_EQ(WidthOf(ws.hCursor), 8);
    // Showing twice or hiding twice changes nothing more.
    Tamb::ShowCursor();
    // Cleared by hand, so that any further cursor change by the pump would show; null afterwards
    // proves there was none.
    ws.hCursor = nullptr;
    Tamb::PumpMessages();
    EXPECT_EQ(ws.hCursor, nullptr);
}

TEST_F(Cursors, EachFileIsReadOnceAndAFailureKeepsThePreviousCursor)
{
    Tamb::CursorCache* pCache = Tamb::InitCursors();
    Tamb::SetCursorFromFile(pCache, "UI/abc.tga");
    Tamb::SetCursorFromFile(pCache, Tamb::szDefaultCursorFile);
    // Back to the first path, which has to come from the cache: its count stays at 1.
    Tamb::SetCursorFromFile(pCache, "UI/abc.tga");
    EXPECT_EQ(s_Loads["UI/abc.tga"], 1);
    EXPECT_EQ(s_Loads[Tamb::szDefaultCursorFile], 1);
    Tamb::PumpMessages();
    EXPECT_EQ(WidthOf(ws.hCursor), 10);

    // Drops earlier messages, so that only those of the two failing calls are counted.
    m_Log.Take();
    Tamb::SetCursorFromFile(pCache, "UI/bad.tga");
    Tamb::SetCursorFromFile(pCache, "UI/bad.tga");
    // The failure is cached too: the second call neither reads nor logs again.
    EXPECT_EQ(s_Loads["UI/bad.tga"], 1);
    int nMessages = 0;
    for (const std::string& s : m_Log.Take())
        nMessages += s.find("Could not create cursor from file: UI/bad.tga") != std::string::npos;
    EXPECT_EQ(nMessages, 1);
    Tamb::PumpMessages();
    EXPECT_EQ(WidthOf(ws.hCursor), 10);

    // The failure stands for the cursor that was current when it failed.
    Tamb::SetCursorFromFile(pCache, Tamb::szDefaultCursorFile);
    // The cached failure stands for "UI/abc.tga", current at the first attempt, and not for the
    // default cursor set just before. Hence width 10 again.
    Tamb::SetCursorFromFile(pCache, "UI/bad.tga");
    Tamb::PumpMessages();
    EXPECT_EQ(WidthOf(ws.hCursor), 10);

    // An empty path clears the application cursor and leaves the screen alone.
    Tamb::SetCursorFromFile(pCache, "");
    Tamb::PumpMessages();
    EXPECT_EQ(WidthOf(ws.hCursor), 10);
    EXPECT_EQ(Tamb::Internal::GetAppCursorHandle(), nullptr);
}

TEST_F(Cursors, WithoutALoaderEveryFileFails)
{
    // Has to come before InitCursors, which loads the default file.
    Tamb::SetCursorFileLoader(nullptr);
    m_Log.Take();
    Tamb::CursorCache* pCache = Tamb::InitCursors();
    ASSERT_NE(pCache, nullptr);
    Tamb::PumpMessages();
    EXPECT_EQ(ws.hCursor, nullptr);
    bool bLogged = false;
    for (const std::string& s : m_Log.Take())
        bLogged = bLogged || s.find(Tamb::szDefaultCursorFile) != std::string::npos;
    EXPECT_TRUE(bLogged);
}

TEST_F(Cursors, WaitingCursorOutsideTheClientAreaOnlyBecomesTheClassCursor)
{
    // Beyond the right edge of the 1024 pixel wide client area.
    ws.nCursorX = 2000;
    Tamb::SetCursorFromFile(Tamb::InitCursors(), "UI/y.tga");
    Tamb::PumpMessages();
    EXPECT_EQ(ws.hCursor, nullptr);
    EXPECT_EQ(WidthOf(ws.hClassCursor), 8);
}

TEST_F(Cursors, PixelsAreCopiedRowByRowAtThePitch)
{
    // Two rows of 2 pixels, 3 pixels apart in the source.
    const uint32_t src[] = {1, 2, 99, 3, 4, 99};
    // The pitch of 12 bytes covers 3 pixels, of which 2 are used; the 99s are padding and must not
    // appear in the copy.
    CursorHandle h = Tamb::CreateCursorFromPixels(1, 1, 2, 2, 12, src);
    ASSERT_NE(h, nullptr);
    const FakeCursor* c = static_cast<const FakeCursor*>(h);
    EXPECT_EQ(c->aPixels, (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(c->nHotX, 1);
    EXPECT_EQ(Tamb::CreateCursorFromPixels(0, 0, 0, 2, 0, src), nullptr);
    EXPECT_EQ(Tamb::CreateCursorFromPixels(0, 0, 2, 2, 8, nullptr), nullptr);
}

TEST_F(Cursors, RelativeModeAccumulatesAndRecentres)
{
    // Moves the window away from the screen's origin so that mixed-up coordinates show: the client
    // centre (512, 384) is (612, 484) on the screen.
    ws.outer.left = 100;
    ws.outer.top = 100;
    // The pointer was last seen at (40, 30).
    ws.Send(WM_MOUSEMOVE, 0, FakeWindowSystem::Pack(40, 30));
    Tamb::SetAppCursor(LoadByName("app"));
    Tamb::PumpMessages();

    Tamb::SetRelativeMouseMode(true);
    EXPECT_EQ(Tamb::GetRelativeMouseMode(), 1);
    ASSERT_EQ(ws.warps.size(), 1u);
    EXPECT_EQ(ws.warps[0], std::make_pair(612, 484)); // the centre, on the screen
    Tamb::PumpMessages();
    EXPECT_TRUE(IsBlank(ws.hCursor));
    // Asking for the mode it is already in does not warp again.
    Tamb::SetRelativeMouseMode(true);
    EXPECT_EQ(ws.warps.size(), 1u);

    // The warp's own move is no motion; 300 px right passes 256 from the centre.
    ws.Send(WM_MOUSEMOVE, 0, FakeWindowSystem::Pack(512, 384));
    // 812 - 512 is 300, more than 256, a quarter of the width, so the pointer is put back in the
    // centre.
    ws.Send(WM_MOUSEMOVE, 0, FakeWindowSystem::Pack(812, 384));
    ASSERT_EQ(ws.warps.size(), 2u);
    EXPECT_EQ(ws.warps[1], std::make_pair(612, 484));
    // Stands for the move caused by the second warp. Were it counted as motion, it would cancel
    // the 300 just gathered.
    ws.Send(WM_MOUSEMOVE, 0, FakeWindowSystem::Pack(512, 384));
    float fX = 0, fY = 0;
    Tamb::TakeRelativeMouseDelta(fX, fY);
    // Motion is scaled by half the client width, 512.
    EXPECT_FLOAT_EQ(fX, 300.0f / 512.0f);
    EXPECT_FLOAT_EQ(fY, 0.0f);
    // Taking the delta also resets it.
    Tamb::TakeRelativeMouseDelta(fX, fY);
    EXPECT_EQ(fX, 0.0f);

    // Small moves stay where they are.
    ws.Send(WM_MOUSEMOVE, 0, FakeWindowSystem::Pack(600, 400));
    ws.Send(WM_MOUSEMOVE, 0, FakeWindowSystem::Pack(700, 384));
    EXPECT_EQ(ws.warps.size(), 2u);
    ws.Send(WM_MOUSEMOVE, 0, FakeWindowSystem::Pack(512, 100)); // 284 up: more than a quarter of 768
    EXPECT_EQ(ws.warps.size(), 3u);
    // From the centre the moves are (88, 16), (100, -16) and (-188, -284), which add up to (0,
    // -284).
    EXPECT_EQ(Tamb::TakeRelativeMouseMotion(), Tamb::Point(0, -284));

    // Off: back where the pointer was, the application cursor again.
    Tamb::SetRelativeMouseMode(false);
    EXPECT_EQ(Tamb::GetRelativeMouseMode(), 0);
    // The saved client position (40, 30) plus the window corner (100, 100).
    EXPECT_EQ(ws.warps.back(), std::make_pair(140, 130));
    Tamb::PumpMessages();
    EXPECT_EQ(WidthOf(ws.hCursor), 3);
    EXPECT_EQ(Tamb::GetMousePos(), Tamb::Point(40, 30));
}

TEST_F(Cursors, HiddenCursorStaysHiddenThroughRelativeMode)
{
    Tamb::SetAppCursor(LoadByName("app"));
    Tamb::HideCursor();
    Tamb::PumpMessages();
    // Cleared so that a cursor set by entering or leaving the mode would be noticed.
    ws.hCursor = nullptr;
    Tamb::SetRelativeMouseMode(true);
    Tamb::SetRelativeMouseMode(false);
    Tamb::PumpMessages();
    EXPECT_EQ(ws.hCursor, nullptr);
    // A cursor set in relative mode waits for the mode to end.
    Tamb::ShowCursor();
    Tamb::PumpMessages();
    Tamb::SetRelativeMouseMode(true);
    Tamb::PumpMessages();
    Tamb::SetAppCursor(LoadByName("other"));
    Tamb::PumpMessages();
    EXPECT_TRUE(IsBlank(ws.hCursor));
    Tamb::SetRelativeMouseMode(false);
    Tamb::PumpMessages();
    // "other" has 5 characters: the cursor set during the mode appears once it ends.
    EXPECT_EQ(WidthOf(ws.hCursor), 5);
}

TEST_F(Cursors, NormalizedPositions)
{
    struct Case
    {
        int32_t w, h, x, y;
        float fx, fy;
    };
    // The result is (x - w / 2) / (w / 2.0), with an integer half in the subtraction only. For w =
    // 1023 and x = 0 that is -511 / 511.5, or -1022 / 1023.
    const Case cases[] = {
        {1024, 768, 0, 0, -1.0f, -1.0f},
        {1024, 768, 512, 384, 0.0f, 0.0f},
        {1024, 768, 1024, 768, 1.0f, 1.0f},
        {1023, 767, 0, 0, -1022.0f / 1023.0f, -766.0f / 767.0f}, // integer halves
        {0, 0, 256, 192, -0.5f, -0.5f},                          // no width: 1024 x 768
    };
    for (const Case& c : cases)
    {
        ws.client = Rect{0, 0, c.w, c.h};
        // 9 lies outside the expected range, so an output left unwritten fails the check.
        float fx = 9, fy = 9;
        Tamb::ClientToNormalized(c.x, c.y, fx, fy);
        EXPECT_FLOAT_EQ(fx, c.fx) << c.w;
        EXPECT_FLOAT_EQ(fy, c.fy) << c.w;
    }
    ws.client = Rect{0, 0, 0, 0};
    EXPECT_EQ(Tamb::GetClientSize(), Tamb::Point(1024, 768));
    ws.client = Rect{0, 0, 800, 600};
    EXPECT_EQ(Tamb::GetClientBox(), Tamb::Box(Tamb::Point(0, 0), Tamb::Point(800, 600)));
    EXPECT_FALSE(Tamb::GetClientSize().Is3D());
    ws.Send(WM_MOUSEMOVE, 0, FakeWindowSystem::Pack(400, 150));
    float fx = 0, fy = 0;
    Tamb::GetMousePosNormalized(fx, fy);
    EXPECT_FLOAT_EQ(fx, 0.0f);
    // 150 in a height of 600 is (150 - 300) / 300.
    EXPECT_FLOAT_EQ(fy, -0.5f);
}

} // namespace
