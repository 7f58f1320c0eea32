// The engine table and its rule (counts, numbers, texts, reports, neutral results), the time and
// process-usage functions, and the application control functions.
#include "Kesh/luaStateFixture.h"

#include <strings.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Kesh/api/apiApp.h"
#include "Kesh/api/apiEngineTable.h"
#include "Kesh/api/apiRule.h"
#include "Kesh/app/appGameApp.h"
#include "Kesh/session/sesRenderer.h"
#include "Kesh/input/inWindowState.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesRealm.h"
#include "Tamb/base/tbOS.h"
#include "Tamb/base/tbThread.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "Kesh/objects/objFlags.h"
#include "session/realmSessionDoubles.h"

namespace {

using EngineTable = LuaStateTest;

// The rule's readers as a script sees them: ReadArgs(kind, ...) reads argument 2 on as the kind
// says and returns what it read, or the neutral nil.
int l_ReadArgs(lua_State* L)
{
    // This name heads the reports of a failed call, which is how the table below expects
    // "Kesh::l_ReadArgs: ".
    Kesh::LuaApiCall c(L, "Kesh::l_ReadArgs");
    const char* szKind = lua_tostring(L, 1);
    // lua_tostring gives null for a value that is neither text nor number, and std::string must
    // not be built from null.
    const std::string sKind = szKind ? szKind : "";
    int32_t n = 0;
    std::string s;
    Tamb::Point pt;
    // A reader that refuses its argument ends the && chain. The later branches compare other
    // kinds, so control falls through to Fail at the end.
    if (sKind == "int" && c.Exactly(2) && c.Int(2, n))
        return lua_pushinteger(L, n), 1;
    if (sKind == "text" && c.Exactly(2) && c.Text(2, s))
        return lua_pushlstring(L, s.data(), s.size()), 1;
    if (sKind == "point" && c.Exactly(2) && c.Point(2, pt))
        return lua_pushinteger(L, pt.x), 1;
    // Argument 3 is optional but not free in type: ('two', 4) returns 4, while ('two', 4, '6')
    // fails because a present argument must still read as a number. When both are read, the second
    // overwrites n.
    if (sKind == "two" && c.AtLeast(2) && c.Int(2, n) && (!c.Has(3) || c.Int(3, n)))
        return lua_pushinteger(L, n), 1;
    // The condition's text becomes the report, so 0 yields "Kesh::l_ReadArgs: scale > 0".
    if (sKind == "check" && c.Exactly(2) && c.Int(2, n) && c.Check(n > 0, "scale > 0"))
        return lua_pushinteger(L, n), 1;
    return c.Fail();
}

// Checks the table's order, then that the global under each row's name is that row's function, and
// last a few constants and function types a script sees.
TEST_F(EngineTable, RowsAreInTableOrderAndRegistered)
{
    const luaL_Reg* p = Kesh::GetEngineFunctions();
    std::set<std::string> names;
    std::string sPrev;
    for (size_t i = 0; i < Kesh::GetEngineFunctionCount(); ++i)
    {
        const std::string sName = p[i].name;
        // Case-insensitive order, the "__" names last; no name twice.
        const bool bLast = sName.rfind("__", 0) == 0, bPrevLast = sPrev.rfind("__", 0) == 0;
        // Neighbours are compared only within their group, since the step from the plain names to
        // the "__" names may go backwards in the alphabet.
        if (!sPrev.empty() && bLast == bPrevLast)
        {
            EXPECT_LT(strcasecmp(sPrev.c_str(), sName.c_str()), 0) << sPrev << " / " << sName;
        }
        // Once a "__" name has been seen, no plain name may follow it.
        EXPECT_FALSE(bPrevLast && !bLast) << sName;
        EXPECT_TRUE(names.insert(sName).second) << sName;
        lua_getglobal(L, sName.c_str());
        EXPECT_EQ(lua_tocfunction(L, -1), p[i].func) << sName;
        lua_pop(L, 1);
        sPrev = sName;
    }
    // The row after the counted ones is the null-named terminator that luaL_Reg lists end with, so
    // the count must exclude it.
    EXPECT_EQ(p[Kesh::GetEngineFunctionCount()].name, nullptr);
    EXPECT_EQ(Run("return const.ptTriList, const.ptTriStrip, const.ptLineList, const.ptLineStrip, "
                  "const.ptPointList, const.trmNormal, const.trmIce"),
              "0,1,2,3,4,0,1");
    EXPECT_EQ(Run("return type(GetPreciseTicks), type(IsShuttingDown), type(CurProcessCpuUsage), "
                  "type(CurProcessMemUsage)"),
              "function,function,function,function");
}

TEST_F(EngineTable, FailedChecksReportOnceAndReturnTheNeutralValue)
{
    lua_register(L, "ReadArgs", &l_ReadArgs);
    // The 'int' rows also pin the conversion of numbers: -2.5 becomes -3 and not -2, 2^32 + 7
    // keeps its low 32 bits and gives 7, and 0/0 gives 0, none of them with a report. The text '5'
    // is refused, not converted.
    struct Case
    {
        const char* szCall;
        const char* szResult;
        const char* szReport; // null: no report
    } cases[] = {
        {"EngineSaveGame('a', 'b')", "1,nil", "Kesh::l_SaveGame: "},
        {"EngineSaveGame()", "1,nil", "Kesh::l_SaveGame: "},
        {"EngineLoadGame(5)", "1,nil", "Kesh::l_LoadGame: "},
        {"SetRenderMode(1, 2)", "1,nil", "Kesh::l_SetRenderMode: "},
        {"LoadBinAssets()", "1,nil", "Kesh::l_LoadBinAssets: "},
        {"SetCameraOffset('5', 1)", "1,nil", "Kesh::l_SetCameraOffset: "},
        {"SetCameraOffset(1)", "1,nil", "Kesh::l_SetCameraOffset: "},
        {"ReadArgs('int', '5')", "1,nil", "Kesh::l_ReadArgs: "},
        {"ReadArgs('int', -2.5)", "1,-3", nullptr},
        {"ReadArgs('int', 2^32 + 7)", "1,7", nullptr},
        {"ReadArgs('int', 0.0/0.0)", "1,0", nullptr},
        {"ReadArgs('text', pstr('ab'))", "1,ab", nullptr},
        {"ReadArgs('text', 5)", "1,nil", "Kesh::l_ReadArgs: "},
        {"ReadArgs('point', point(3, 4))", "1,3", nullptr},
        {"ReadArgs('point', box(0, 0, 1, 1))", "1,nil", "Kesh::l_ReadArgs: "},
        {"ReadArgs('two', 4)", "1,4", nullptr},
        {"ReadArgs('two', 4, '6')", "1,nil", "Kesh::l_ReadArgs: "},
        {"ReadArgs('two')", "1,nil", "Kesh::l_ReadArgs: "},
        {"ReadArgs('check', 0)", "1,nil", "Kesh::l_ReadArgs: scale > 0"},
    };
    for (const Case& c : cases)
    {
        // The call is written twice: select('#') counts its results, and the parentheses cut the
        // second call to exactly one value. A failed call must thus show "1,nil", a real nil; a
        // call returning nothing would show "0,nil".
        const std::string sCode = std::string("local function f() return select('#', ") + c.szCall + "), (" + c.szCall +
                                  ") end return f()";
        EXPECT_EQ(Run(sCode.c_str()), c.szResult) << c.szCall;
        const std::vector<std::string> errors = TakeLuaErrors();
        if (!c.szReport)
        {
            EXPECT_TRUE(errors.empty()) << c.szCall;
            continue;
        }
        // Two calls: two reports, each the message line, then the script stack.
        ASSERT_EQ(errors.size(), 2u) << c.szCall;
        const std::string sHead = std::string("[LUA ERROR] ") + c.szReport;
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(errors[0].rfind(sHead, 0), 0u) << errors[0];
        EXPECT_NE(errors[0].find("\n"), std::string::npos) << errors[0];
        EXPECT_NE(errors[0].find("end of stack"), std::string::npos) << errors[0];
    }
}

// The argument is a unit that is cut down to whole tens, and leaving it out equals passing 1000.
TEST_F(EngineTable, PreciseTicksCountTheUnitInTens)
{
    // Each value lies between the two readings around it.
    EXPECT_EQ(Run("local a = GetPreciseTicks(1000) local b = GetPreciseTicks() local c = GetPreciseTicks(1000) "
                  "return a <= b and b <= c"),
              "true");
    // 19.9 holds one whole ten, so it must count like 10; taken as 19.9 it would give nearly twice
    // the value and land above c.
    EXPECT_EQ(Run("local a = GetPreciseTicks(10) local b = GetPreciseTicks(19.9) local c = GetPreciseTicks(10) "
                  "return a <= b and b <= c"),
              "true");
    // A unit ten times as fine gives ten times the count. The clock may step between the two
    // calls, hence the tolerance of one.
    EXPECT_EQ(Run("local a = GetPreciseTicks(10000) local b = GetPreciseTicks(1000) "
                  "return a // 10 - b <= 1 and b - a // 10 <= 1"),
              "true");
    // Units below ten hold no whole ten, so the result is 0.
    EXPECT_EQ(Run("return GetPreciseTicks(5), GetPreciseTicks(9.99), GetPreciseTicks(0)"), "0,0,0");
    // 32 bits, sign-extended.
    EXPECT_EQ(Run("local t = GetPreciseTicks(1000000000) return t >= -2^31 and t < 2^31"), "true");
}

// A missing, zero, negative or non-numeric divisor leaves the plain byte count, and so does 0.5,
// which has no whole part. 2.9 is compared with half the count, as if it were 2.
TEST_F(EngineTable, ProcessMemoryDividesOnlyByAPositiveNumber)
{
    // Plain counts from calls that give no divisor, compared with the one before (the process
    // may allocate between calls, so within 64 MiB).
    const char* szPlain = "local function abs(x) return x < 0 and -x or x end local a = CurProcessMemUsage() "
                          "for _, v in ipairs{CurProcessMemUsage(0), CurProcessMemUsage(-5), CurProcessMemUsage('x'), "
                          "  CurProcessMemUsage(nil), CurProcessMemUsage(0.5)} do "
                          "  if abs(v - a) > 64 << 20 then return a, v end "
                          "end "
                          "local m = CurProcessMemUsage(1048576) "
                          "if abs(m - a // 1048576) > 64 then return 'MiB', m end "
                          "local h = CurProcessMemUsage(2.9) "
                          "if abs(h - a // 2) > 32 << 20 then return 'half', h end "
                          "return a > 1048576";
    // When a bound is broken the script returns the numbers concerned instead of true, so the
    // failed comparison prints them.
    EXPECT_EQ(Run(szPlain), "true");
}

TEST_F(EngineTable, ShuttingDownOnlyDuringTheRealmTeardown)
{
    EXPECT_EQ(Run("return IsShuttingDown()"), "false");
    realm_test::FakeWorld world;
    ASSERT_NE(realm_test::StartSessionOnObjectMaps(world, "Maps/Test/"), nullptr);
    EXPECT_EQ(Run("return IsShuttingDown()"), "false");
    std::string sDuring;
    // The hook runs inside DestroyRealm and samples the flag in the middle of the teardown. If it
    // never ran, sDuring would stay empty and the comparison with "true" would fail.
    world.m_pfnOnWaitForPathTask = [&] { sDuring = Run("return IsShuttingDown()"); };
    Kesh::SetCurrentMap(nullptr, 0, 0);
    Kesh::g_pGameSession->DestroyRealm();
    EXPECT_EQ(sDuring, "true");
    EXPECT_EQ(Run("return IsShuttingDown()"), "false");
    // The session and the realm world are reached through globals while world is local, so both
    // are cleared here before world goes out of scope.
    delete Kesh::g_pGameSession;
    Kesh::g_pGameSession = nullptr;
    Kesh::SetRealmWorld(nullptr);
}

// ---- quit ------------------------------------------------------------------------------------

struct QuitLog
{
    int nEnds = 0;
    std::vector<std::string> starts;
};
// FakeStart and FakeEnd are free functions with no context argument, so they record into this
// global; SetUp and the case loop reset it.
QuitLog s_Quit;

// Records the program and its arguments joined by "|" and reports success without starting
// anything. The separator shows where arguments end: "-restart=a b|x" is two arguments, the first
// with a space in it.
bool FakeStart(const std::string& sProgram, const std::vector<std::string>& args)
{
    std::string s = sProgram;
    for (const std::string& a : args)
        s += "|" + a;
    s_Quit.starts.push_back(s);
    return true;
}

// Returns to the caller, so the test can go on after an immediate end and count it.
void FakeEnd()
{
    ++s_Quit.nEnds;
}

// Replaces the actions behind quit() with the recording ones and gives the process a known command
// line for the length of one test.
class Quit : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        s_Quit = QuitLog();
        m_pBefore = Kesh::SetQuitActions(&m_Actions);
        const char* argv[] = {"ostra", "-restart=a b", "x"};
        Tamb::SetAppCommandLine(3, argv);
    }
    void TearDown() override
    {
        Kesh::SetQuitActions(m_pBefore);
        // A test may call quit() and leave the request standing, which would otherwise reach the
        // next test.
        Tamb::Internal::Window().bQuitRequest.store(false);
        Tamb::SetAppCommandLine(0, nullptr);
        LuaStateTest::TearDown();
    }
    // Reads and clears in one step, so every case of a loop starts without a request.
    bool TakeQuitRequest() { return Tamb::Internal::Window().bQuitRequest.exchange(false); }
    // A member and not a local of SetUp, because its address stays installed until TearDown puts
    // the earlier actions back.
    const Kesh::QuitActions m_Actions = {&FakeStart, &FakeEnd};
    const Kesh::QuitActions* m_pBefore = nullptr;
};

// No argument, nil and false file a request only; the exact text 'restart' also starts the program
// again; every other value tried here, even an empty table, also ends at once. 'restart\0x' is
// among those, so the comparison must not stop at an embedded zero.
TEST_F(Quit, ArgumentChoosesQuitRestartOrImmediateEnd)
{
    struct Case
    {
        const char* szCall;
        int nEnds;
        bool bRestart;
    } cases[] = {
        {"quit()", 0, false},          {"quit(nil)", 0, false},        {"quit(false)", 0, false},
        {"quit(true)", 1, false},      {"quit(1)", 1, false},          {"quit('Restart')", 1, false},
        {"quit('restarts')", 1, false}, {"quit('restart\\0x')", 1, false}, {"quit({})", 1, false},
        {"quit('restart')", 0, true},
    };
    for (const Case& c : cases)
    {
        s_Quit = QuitLog();
        EXPECT_EQ(Run((std::string("return select('#', ") + c.szCall + ")").c_str()), "0") << c.szCall;
        // The request is set in all cases, also where the end or the restart action ran.
        EXPECT_TRUE(TakeQuitRequest()) << c.szCall;
        EXPECT_EQ(s_Quit.nEnds, c.nEnds) << c.szCall;
        ASSERT_EQ(s_Quit.starts.size(), c.bRestart ? 1u : 0u) << c.szCall;
        if (c.bRestart)
        {
            // The restarted program is named by its full path, followed by the arguments after
            // argv[0].
            EXPECT_EQ(s_Quit.starts[0], std::string(Tamb::GetExecDir()) + Tamb::GetExecName() + "|-restart=a b|x");
        }
    }
    EXPECT_TRUE(TakeLuaErrors().empty());
    const std::vector<std::string> log = TakeLog();
    bool bRestartLine = false;
    // The log line puts quotes around the whole argument that contains a space and leaves x bare.
    for (const std::string& s : log)
        bRestartLine = bRestartLine || s.find("with params '\"-restart=a b\" x'") != std::string::npos;
    EXPECT_TRUE(bRestartLine);
}

TEST_F(Quit, QuitInProcessFollowsTheQuitFlag)
{
    // quit() files a request but does not set g_bQuit, which is the flag IsQuitInProcess reports.
    EXPECT_EQ(Run("quit() return IsQuitInProcess()"), "false");
    Kesh::g_bQuit = true;
    EXPECT_EQ(Run("return IsQuitInProcess()"), "true");
    Kesh::g_bQuit = false;
}

// ---- binary assets and RenderFrame ------------------------------------------------------------

TEST_F(EngineTable, BinAssetsLoadingUntilTheRequestIsServed)
{
    EXPECT_EQ(Run("return AreBinAssetsLoading()"), "false");
    // LoadBinAssets leaves the work pending; loading counts as finished once
    // ReloadBinAssetsIfChanged has served the request below.
    EXPECT_EQ(Run("LoadBinAssets(pstr('Mods/None')) return AreBinAssetsLoading()"), "true");
    // The quit flag lets the game thread's service skip its wait for the render thread.
    Kesh::g_bQuit = true;
    Kesh::ReloadBinAssetsIfChanged();
    Kesh::g_bQuit = false;
    EXPECT_EQ(Run("return AreBinAssetsLoading()"), "false");
    EXPECT_EQ(Kesh::GetBinAssetsFolder(), "BinAssets/");
}

// A started renderer whose frame counter moves only when told.
class StalledRenderer : public Kesh::IRenderer
{
public:
    // Installs itself on construction and restores the earlier renderer on destruction, so a test
    // gets it for one scope. m_pBefore is read in the initialiser, before SetRenderer replaces the
    // value.
    StalledRenderer() : m_pBefore(Kesh::GetRenderer()) { Kesh::SetRenderer(this); }
    ~StalledRenderer() { Kesh::SetRenderer(m_pBefore); }
    bool Start(const char*) override { return m_bStarts; }
    bool IsStarted() override { return m_bStarted; }
    const char* GetStartFailure() override { return ""; }
    bool WasStartAsked() override { return true; }
    void Release() override {}
    void SetViews(Kesh::ViewsLayout*) override {}
    void InitSceneObjects() override {}
    void InitShadersAndMaterials() override {}
    bool IsInitDone() override { return true; }
    void InitTextures(const char*) override {}
    bool AreTexturesLoaded() override { return true; }
    void ApplyRenderSettings() override {}
    void SetScene(Kesh::IRealmObjectMap*, Kesh::IRealmTerrain*) override {}
    bool IsRenderingFrame() override { return false; }
    void FlushPending(bool) override {}
    void SetPaused(bool) override {}
    void ApplyVideoModeChange() override {}
    void Frame() override {}
    void BeginUIFrame() override {}
    void RenderUIFrame() override {}
    void Present() override {}
    int32_t GetFrameCount() override { return m_nFrames.load(); }
    Tamb::CursorCache* GetCursorCache() override { return nullptr; }
    bool CanTakeScreenshot() override { return false; }
    void RequestScreenshot(const char*, int32_t, int32_t, const Tamb::Box*, int32_t, bool) override {}

    bool IsVsync() override { return true; }
    bool GetBackbufferSize(int32_t& w, int32_t& h) override
    {
        w = 1920;
        h = 1080;
        return true;
    }
    int32_t GetWindowMode() override { return 2; }
    int32_t GetRefreshRate() override { return 144; }
    uint32_t GetFrameMark() override { return 0x400u; }
    void SetProjectionOffset(float x, float y) override
    {
        m_fX = x;
        m_fY = y;
        ++m_nOffsets;
    }
    // The thread in RenderFrame raises this flag while a helper thread spins on it, so it is
    // atomic, like the frame counter.
    void SetForceDraw(bool b) override { m_bForce = b; }
    bool IsForceDraw() override { return m_bForce; }

    bool m_bStarts = true;
    bool m_bStarted = true;
    std::atomic<int32_t> m_nFrames{7};
    std::atomic<bool> m_bForce{false};
    float m_fX = 0.0f, m_fY = 0.0f;
    int m_nOffsets = 0;

private:
    Kesh::IRenderer* m_pBefore;
};

TEST_F(EngineTable, DisplayQueriesAreNeutralWithoutAStartedRenderer)
{
    // Seven values and a result count: SetCameraOffset returns nothing, so the last number is 0
    // whether or not the offset reached the renderer. m_nOffsets tells the two apart.
    const char* szQueries = "local d = GetWindowDim() return IsVsync(), d.width, d.height, GetRefreshRate(), "
                            "FullscreenMode(), GetFrameMark(), GetRenderFrame(), select('#', SetCameraOffset(512, -512))";
    {
        Kesh::IRenderer* pBefore = Kesh::GetRenderer();
        Kesh::SetRenderer(nullptr);
        EXPECT_EQ(Run("return InitRenderEngine('x')"), "true");
        EXPECT_EQ(Run(szQueries), "false,0,0,0,0,0,0,0");
        Kesh::SetRenderer(pBefore);
    }
    StalledRenderer r;
    // A renderer that exists but has not started must answer just like a missing one, and must
    // receive no offset.
    r.m_bStarts = r.m_bStarted = false;
    EXPECT_EQ(Run("return InitRenderEngine('x')"), "true");
    EXPECT_EQ(Run(szQueries), "false,0,0,0,0,0,0,0");
    EXPECT_EQ(r.m_nOffsets, 0);
    EXPECT_EQ(Run("return select('#', RenderFrame())"), "0");
    // RenderFrame returned without asking for a frame, as nothing would draw one.
    EXPECT_FALSE(r.m_bForce);

    r.m_bStarts = r.m_bStarted = true;
    EXPECT_EQ(Run("return InitRenderEngine('x')"), "false");
    EXPECT_EQ(Run(szQueries), "true,1920,1080,144,2,1024,7,0");
    EXPECT_EQ(r.m_nOffsets, 1);
    // An offset of 512 stands for one pixel: 512 / 512 / 1920 across, and -512 / 512 / 1080 down.
    EXPECT_FLOAT_EQ(r.m_fX, 1.0f / 1920.0f);
    EXPECT_FLOAT_EQ(r.m_fY, -1.0f / 1080.0f);
    // The fraction is dropped before scaling: 1024.7 counts as 1024, which is 2 / 1920.
    // RenderDocProfile returns no value, hence the empty text.
    EXPECT_EQ(Run("SetCameraOffset(1024.7, 0) return RenderDocProfile(1, 'x')"), "");
    EXPECT_FLOAT_EQ(r.m_fX, 2.0f / 1920.0f);
    EXPECT_EQ(Run("return SetCameraOffset(512)"), "nil");
    EXPECT_EQ(TakeLuaErrors().size(), 1u);
    // The refused call with one argument did not reach the renderer; the two valid ones did.
    EXPECT_EQ(r.m_nOffsets, 2);
}

using RenderFrameThreads = LuaStateTest;

// Runs RenderFrame in four situations: on the main thread, with the quit already begun, with a
// thread that draws, and with a quit that begins during the wait.
TEST_F(RenderFrameThreads, WaitsForTheCounterOrTheQuit)
{
    StalledRenderer r;
    // This thread plays the game thread: the main thread draws and never waits for itself.
    const uint32_t uMain = Kesh::g_uMainThreadId.exchange(Tamb::GetCurrentThreadId());
    EXPECT_EQ(Run("return select('#', RenderFrame())"), "0");
    EXPECT_FALSE(r.m_bForce);
    // Any id other than this thread's will do; it makes RenderFrame treat the caller as the game
    // thread, which may wait.
    Kesh::g_uMainThreadId = Tamb::GetCurrentThreadId() + 1;
    // The quit already begun: at once, even with a counter that never moves.
    Kesh::g_bQuit = true;
    EXPECT_EQ(Run("return select('#', RenderFrame())"), "0");
    EXPECT_FALSE(r.m_bForce);
    Kesh::g_bQuit = false;

    // A "render thread" that draws once it sees the force-draw flag.
    std::thread drawer([&] {
        // Spinning on the flag makes sure the frame is counted after RenderFrame has begun to wait
        // for it, not before.
        while (!r.m_bForce)
            std::this_thread::yield();
        r.m_nFrames.fetch_add(1);
    });
    // The wait ends through the counter, which has moved by exactly one.
    EXPECT_EQ(Run("local a = GetRenderFrame() RenderFrame() return GetRenderFrame() - a"), "1");
    drawer.join();

    // Stalled: the quit that begins meanwhile ends the wait.
    r.m_bForce = false;
    // m_bForce was cleared just above; left set from the previous frame, it would let this thread
    // begin the quit before RenderFrame is called.
    std::thread quitter([&] {
        while (!r.m_bForce)
            std::this_thread::yield();
        Kesh::g_bQuit = true;
    });
    // The difference of 0 shows that the quit ended the wait and not a new frame.
    EXPECT_EQ(Run("local a = GetRenderFrame() RenderFrame() return GetRenderFrame() - a"), "0");
    quitter.join();
    Kesh::g_bQuit = false;
    // The main thread's id and the quit flag are global, so both are put back for the tests that
    // follow.
    Kesh::g_uMainThreadId = uMain;
}

} // namespace
