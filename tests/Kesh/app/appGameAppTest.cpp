#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Tamb/base/tbOS.h"
#include "Tamb/base/tbTask.h"
#include "Tamb/base/tbTime.h"
#include "Tamb/base/tbXXHash.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsMount.h"
#include "Tamb/sound/sndSoundLib.h"
#include "app/appGameApp.h"
#include "session/sesRenderer.h"
#include "app/appTestRenderer.h"
#include "script/luaGameLock.h"
#include "input/inTerminal.h"
#include "luaStateFixture.h"
#include "script/luaAsync.h"
#include "vars/varCallbacks.h"
#include "vars/varCatalogue.h"
#include "lua/lua.h"

namespace {

using namespace Kesh;

// ---- the quit loop -------------------------------------------------------------------------------

struct QuitCase
{
    const char* szName;
    const char* szScript;
    int nCalls;       // calls of OnApplicationQuit expected
    int nAdvances;    // calls of AdvanceRealTime between them
    bool bFailure;    // the call fails (reported, logged)
};

class QuitLoopTest : public LuaStateTest, public ::testing::WithParamInterface<QuitCase>
{
};

TEST_P(QuitLoopTest, EndsAndCountsAFailedCallAsDone)
{
    const QuitCase& c = GetParam();
    ASSERT_EQ(Run("calls, advances = 0, 0\n"
                  "function AdvanceRealTime() advances = advances + 1 end"),
              "");
    ASSERT_EQ(Run(c.szScript), "");
    auto result = std::async(std::launch::async, [this] {
        Tamb::CritSecLock lock(g_GameLock);
        RunApplicationQuit(L);
    });
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the quit loop did not end";
    EXPECT_EQ(Run("return calls, advances"), std::to_string(c.nCalls) + "," + std::to_string(c.nAdvances));
    bool bLogged = false;
    for (const std::string& s : TakeLog())
        bLogged |= s.find("OnApplicationQuit failed") != std::string::npos;
    EXPECT_EQ(bLogged, c.bFailure);
    TakeLuaErrors();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuitLoopTest,
    ::testing::Values(QuitCase{"Missing", "OnApplicationQuit = nil", 0, 0, true},
                      QuitCase{"Raising", "function OnApplicationQuit() calls = calls + 1 raise('no') end", 1, 0, true},
                      QuitCase{"AnswersNothing", "function OnApplicationQuit() calls = calls + 1 end", 1, 0, true},
                      QuitCase{"FalseTwiceThenTrue",
                               "function OnApplicationQuit() calls = calls + 1 return calls == 3 end", 3, 2, false},
                      QuitCase{"TrueAtOnce", "function OnApplicationQuit() calls = calls + 1 return true end", 1, 0,
                               false}),
    [](const auto& info) { return std::string(info.param.szName); });

// A script that keeps answering false is asked again after a pause, not in a tight loop.
class QuitLoopPause : public LuaStateTest
{
};

TEST_F(QuitLoopPause, PausesBetweenCalls)
{
    ASSERT_EQ(Run("calls = 0 function OnApplicationQuit() calls = calls + 1 return calls == 30 end"), "");
    const auto start = std::chrono::steady_clock::now();
    {
        Tamb::CritSecLock lock(g_GameLock);
        RunApplicationQuit(L);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(Run("return calls"), "30");
    EXPECT_GE(elapsed, std::chrono::milliseconds(29));
}

// ---- the map hand-over ---------------------------------------------------------------------------

// The game thread binds realms while holding the game lock; the main loop's UI build takes the
// game lock before the loop reaches the hand-over, as the "st ui" mode does.
TEST(AppHandOver, RepeatedBindsWhileTheLoopNeedsTheGameLock)
{
    std::atomic<bool> bStop{false};
    g_bMainLoopRunning = true;
    std::thread mainLoop([&] {
        while (!bStop)
        {
            {
                Tamb::CritSecLock lock(g_GameLock);
            }
            ApplyPendingRendererMap();
            usleep(200);
        }
    });
    auto game = std::async(std::launch::async, [] {
        Tamb::CritSecLock outer(g_GameLock);
        Tamb::CritSecLock inner(g_GameLock); // held twice, as nested callers do
        for (int i = 0; i < 50; ++i)
            SetRendererRealm(nullptr);
        return g_GameLock.IsHeldByMe();
    });
    const bool bReady = game.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    bStop = true;
    if (!bReady)
    {
        // Nothing can end the deadlock: leave without joining.
        ADD_FAILURE() << "the hand-over deadlocked";
        std::_Exit(1);
    }
    mainLoop.join();
    g_bMainLoopRunning = false;
    EXPECT_TRUE(game.get()) << "the game lock was not taken back";
}

TEST(AppHandOver, BeforeTheLoopRunsItIsTakenAtOnce)
{
    g_bMainLoopRunning = false;
    auto bind = std::async(std::launch::async, [] {
        Tamb::CritSecLock lock(g_GameLock);
        SetRendererRealm(nullptr);
    });
    EXPECT_EQ(bind.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// A renderer whose SetScene holds until the test lets it go, as the real one does while it waits
// for a build still reading the old map.
class HeldSceneRenderer final : public IRenderer
{
public:
    bool Start(const char*) override { return true; }
    bool IsStarted() override { return true; }
    const char* GetStartFailure() override { return ""; }
    bool WasStartAsked() override { return true; }
    void Release() override {}
    void SetViews(ViewsLayout*) override {}
    void InitSceneObjects() override {}
    void InitShadersAndMaterials() override {}
    bool IsInitDone() override { return true; }
    void InitTextures(const char*) override {}
    bool AreTexturesLoaded() override { return true; }
    void ApplyRenderSettings() override {}
    void SetScene(IRealmObjectMap*, IRealmTerrain*) override
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_bInside = true;
        m_Changed.notify_all();
        m_Changed.wait(lock, [this] { return m_bRelease; });
        m_bInside = false;
        m_bReturned = true;
    }
    bool IsRenderingFrame() override { return false; }
    bool PollTextureReads() override { return nPendingPolls == 0 || --nPendingPolls == 0; }
    void FlushPending(bool) override {}
    void SetPaused(bool) override {}
    void ApplyVideoModeChange() override {}
    void Frame() override {}
    void BeginUIFrame() override {}
    void RenderUIFrame() override {}
    void Present() override {}
    int32_t GetFrameCount() override { return 0; }
    Tamb::CursorCache* GetCursorCache() override { return nullptr; }
    bool CanTakeScreenshot() override { return false; }
    void RequestScreenshot(const char*, int32_t, int32_t, const Tamb::Box*, int32_t, bool) override {}

    void WaitUntilInside()
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Changed.wait(lock, [this] { return m_bInside; });
    }
    void LetGo()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_bRelease = true;
        m_Changed.notify_all();
    }
    bool Returned()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_bReturned;
    }

    // Polls that still find texture reads pending; the last of them finds none left.
    int nPendingPolls = 0;

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_bInside = false;
    bool m_bRelease = false;
    bool m_bReturned = false;
};

// The poster frees the old map as soon as the hand-over returns, so it must not return while the
// main loop is still inside SetScene with it.
TEST(AppHandOver, ReturnsOnlyAfterTheRendererLetGoOfTheOldMap)
{
    HeldSceneRenderer renderer;
    IRenderer* pBefore = GetRenderer();
    SetRenderer(&renderer);
    g_bMainLoopRunning = true;
    std::atomic<bool> bStop{false};
    std::thread mainLoop([&] {
        while (!bStop)
        {
            ApplyPendingRendererMap();
            usleep(200);
        }
    });
    auto game = std::async(std::launch::async, [&] {
        Tamb::CritSecLock lock(g_GameLock);
        SetRendererRealm(nullptr);
        // What the caller does next: the old map goes.
        return renderer.Returned();
    });
    renderer.WaitUntilInside();
    // The hand-over was taken and SetScene is running: the poster keeps waiting (a poster that
    // returned early would be seen here well within the time given).
    EXPECT_EQ(game.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    renderer.LetGo();
    EXPECT_TRUE(game.get()) << "the hand-over returned while SetScene still ran";
    bStop = true;
    mainLoop.join();
    g_bMainLoopRunning = false;
    SetRenderer(pBefore);
}

// Once the main loop has ended (a script called quit() and goes on), the game thread's hand-overs
// are taken by the main thread's wait for it, never on the game thread itself, and each returns
// only once taken.
TEST(AppHandOver, AfterTheLoopEndedTheMainThreadTakesItWhileWaitingForTheGameThread)
{
    kesh_test::SceneCountingRenderer renderer;
    g_bMainLoopRunning = false;
    g_bMainLoopEnded = true;
    SetGameThreadEnded(false);
    auto game = std::async(std::launch::async, [&] {
        std::vector<kesh_test::SceneCountingRenderer::Scene> seen;
        {
            Tamb::CritSecLock lock(g_GameLock);
            for (int i = 0; i < 3; ++i)
            {
                SetRendererRealm(nullptr);
                for (const auto& scene : renderer.TakeScenes())
                    seen.push_back(scene);
            }
        }
        SetGameThreadEnded(true);
        return seen;
    });
    TakeRendererHandOversUntilGameThreadEnds();
    const auto seen = game.get();
    g_bMainLoopEnded = false;
    ASSERT_EQ(seen.size(), 3u);
    for (const auto& scene : seen)
        EXPECT_EQ(scene.thread, std::this_thread::get_id()) << "the renderer was called on the game thread";
    EXPECT_TRUE(renderer.TakeScenes().empty());
}

// ---- render modes --------------------------------------------------------------------------------

TEST(AppRenderMode, RequestsWaitForTheLoopAndRefuseWhilePending)
{
    ASSERT_STREQ(GetRenderModeName(), "st ui");
    EXPECT_FALSE(SetRenderMode("bogus"));
    EXPECT_TRUE(SetRenderMode("st UI"));    // the current mode: accepted, nothing pending
    EXPECT_FALSE(IsRenderModeChangePending());
    EXPECT_TRUE(SetRenderMode("SCENE"));
    EXPECT_TRUE(IsRenderModeChangePending());
    EXPECT_STREQ(GetRenderModeName(), "st ui");
    EXPECT_FALSE(SetRenderMode("ui"));      // another change is pending
    ApplyRenderModeChange();
    EXPECT_STREQ(GetRenderModeName(), "scene");
    EXPECT_FALSE(IsUIRenderMode());
    EXPECT_TRUE(SetRenderMode("st ui"));
    ApplyRenderModeChange();
    EXPECT_TRUE(IsUIRenderMode());
    EXPECT_STREQ(GetRenderModeName(), "st ui");
}

// The scene is entered only once the texture reads in flight are done; each pass polls them, and
// the other modes do not wait for them.
TEST(AppRenderMode, SceneWaitsForPendingTextureReads)
{
    HeldSceneRenderer renderer;
    IRenderer* pBefore = GetRenderer();
    SetRenderer(&renderer);
    ASSERT_STREQ(GetRenderModeName(), "st ui");
    renderer.nPendingPolls = 3;
    ASSERT_TRUE(SetRenderMode("scene"));
    for (int i = 0; i < 2; ++i)
    {
        ApplyRenderModeChange();
        EXPECT_STREQ(GetRenderModeName(), "st ui") << "pass " << i;
        EXPECT_TRUE(IsRenderModeChangePending());
    }
    ApplyRenderModeChange();
    EXPECT_STREQ(GetRenderModeName(), "scene");
    EXPECT_FALSE(IsRenderModeChangePending());
    renderer.nPendingPolls = 5;
    ASSERT_TRUE(SetRenderMode("st ui"));
    ApplyRenderModeChange();
    EXPECT_STREQ(GetRenderModeName(), "st ui");
    EXPECT_EQ(renderer.nPendingPolls, 5) << "leaving the scene polls nothing";
    SetRenderer(pBefore);
}

// ---- the game thread's pacing wait --------------------------------------------------------------

// Keys as the game thread is offered them.
class KeyWaiter : public Tamb::Terminal::Target
{
public:
    int32_t OnKey(const Tamb::Terminal::KeyboardEvent* p) override
    {
        std::lock_guard<std::mutex> lock(m);
        keys.push_back(p->key);
        threads.push_back(std::this_thread::get_id());
        bLockHeld.push_back(g_GameLock.IsHeldByMe());
        cv.notify_all();
        return 0;
    }
    void WaitForKeys(size_t n)
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return keys.size() >= n; });
    }
    std::mutex m;
    std::condition_variable cv;
    std::vector<int32_t> keys;
    std::vector<std::thread::id> threads;
    std::vector<bool> bLockHeld;
};

class AppPacing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Tamb::Terminal::Reset();
        Tamb::Terminal::DispatchEvents();
        Tamb::Terminal::AddTarget(&target);
        g_bQuit = false;
    }
    void TearDown() override
    {
        g_bQuit = false;
        Tamb::Terminal::RemoveTarget(&target);
    }
    // The game thread's wait for a pass that is days away; the answer once it returned.
    std::future<bool> PaceForDays()
    {
        return std::async(std::launch::async, [this] {
            Tamb::CritSecLock lock(g_GameLock);
            waiter = std::this_thread::get_id();
            const bool b = PaceGameThread(Tamb::GetPreciseTicks(1000) + 1000000000u);
            bReturned = true;
            bHeldOnReturn = g_GameLock.IsHeldByMe();
            return b;
        });
    }
    void Quit()
    {
        g_bQuit = true;
        Tamb::WakeHelpingThreads();
    }
    KeyWaiter target;
    std::thread::id waiter;
    std::atomic<bool> bReturned{false};
    std::atomic<bool> bHeldOnReturn{false};
};

// A key posted while the game thread waits for its next pass reaches the targets at once, on the
// game thread and under the game lock, and the wait goes on for the pass (a pass of input only).
// Without the wake the first key would wait for the pass, days away.
TEST_F(AppPacing, InputWakesTheWaitingGameThread)
{
    std::future<bool> paced = PaceForDays();
    Tamb::Terminal::PostKeyboardEvent(Tamb::Terminal::kKeyDown, 65, 'a', 0, 0, nullptr);
    target.WaitForKeys(1);
    EXPECT_FALSE(bReturned) << "the pass itself ran early";
    // Again once the thread went back to its wait.
    Tamb::Terminal::PostKeyboardEvent(Tamb::Terminal::kKeyUp, 65, 'a', 0, 0, nullptr);
    target.WaitForKeys(2);
    EXPECT_FALSE(bReturned);
    Quit();
    EXPECT_FALSE(paced.get()) << "no pass runs after the quit flag";
    EXPECT_TRUE(bHeldOnReturn);
    std::lock_guard<std::mutex> lock(target.m);
    EXPECT_EQ(target.keys, (std::vector<int32_t>{65, 65}));
    EXPECT_EQ(target.threads, (std::vector<std::thread::id>{waiter, waiter}));
    EXPECT_EQ(target.bLockHeld, (std::vector<bool>{true, true}));
}

// A thread op that finishes while the game thread waits for its next pass is reported at once,
// on the game thread and under the game lock, and the wait goes on for the pass. Without the wake
// the report would wait for the pass, days away.
TEST_F(AppPacing, AFinishedThreadOpWakesTheWaitingGameThread)
{
    struct Reports
    {
        std::mutex m;
        std::condition_variable cv;
        std::vector<std::string> results;
        std::vector<std::thread::id> threads;
        std::vector<bool> bLockHeld;
    };
    static Reports* s_pReports = nullptr;
    struct GatedOp : Kesh::AsyncThreadOp
    {
        const char* GetName() const override { return "GatedOp"; }
        void Main() override { gate.wait(); }
        int PushResults(lua_State* L) override
        {
            lua_pushliteral(L, "finished");
            return 1;
        }
        std::shared_future<void> gate;
    };
    Reports reports;
    s_pReports = &reports;
    lua_State* L = kesh_test::CreateEngineState();
    ASSERT_NE(L, nullptr);
    lua_register(L, "AsyncOpDone", [](lua_State* LS) {
        std::lock_guard<std::mutex> lock(s_pReports->m);
        s_pReports->results.push_back(lua_tostring(LS, 2));
        s_pReports->threads.push_back(std::this_thread::get_id());
        s_pReports->bLockHeld.push_back(g_GameLock.IsHeldByMe());
        s_pReports->cv.notify_all();
        return 0;
    });
    auto waitForReports = [&](size_t n) {
        std::unique_lock<std::mutex> lock(reports.m);
        reports.cv.wait(lock, [&] { return reports.results.size() >= n; });
    };

    std::future<bool> paced = PaceForDays();
    for (size_t n = 1; n <= 2; ++n)
    {
        std::promise<void> gate;
        auto* pOp = new GatedOp;
        pOp->gate = gate.get_future().share();
        {
            Tamb::CritSecLock lock(g_GameLock);
            ASSERT_TRUE(Kesh::StartAsyncOp(pOp));
        }
        gate.set_value();
        waitForReports(n);
        EXPECT_FALSE(bReturned) << "the pass itself ran early";
    }
    Quit();
    EXPECT_FALSE(paced.get());
    kesh_test::CloseEngineState();
    s_pReports = nullptr;
    EXPECT_EQ(reports.results, (std::vector<std::string>{"finished", "finished"}));
    EXPECT_EQ(reports.threads, (std::vector<std::thread::id>{waiter, waiter}));
    EXPECT_EQ(reports.bLockHeld, (std::vector<bool>{true, true}));
}

// "CPU Task" work runs on the waiting game thread, and a pass whose time has come is not waited for.
TEST_F(AppPacing, RunsTasksWhileWaitingAndPassesOnceTheClockPassedTheTarget)
{
    struct QuitTask : Tamb::Task
    {
        void Run() override
        {
            ran = std::this_thread::get_id();
            g_bQuit = true;
        }
        std::thread::id ran;
    } task;
    // Without workers only the waiting thread can run it.
    const int nWorkers = Tamb::g_CPUTaskQueue.GetThreadCount();
    std::future<bool> paced = PaceForDays();
    Tamb::g_CPUTaskQueue.Push(&task);
    EXPECT_FALSE(paced.get());
    Tamb::WaitForTask(&task);
    if (nWorkers == 0)
    {
        EXPECT_EQ(task.ran, waiter);
    }
    g_bQuit = false;

    for (uint32_t uAhead : {0u, 2u})
    {
        Tamb::CritSecLock lock(g_GameLock);
        const uint32_t t = Tamb::GetPreciseTicks(1000) + uAhead;
        EXPECT_TRUE(PaceGameThread(t));
        EXPECT_GT(int32_t(Tamb::GetPreciseTicks(1000) - t), 0) << uAhead << " ms ahead";
        EXPECT_TRUE(g_GameLock.IsHeldByMe());
    }
}

// ---- the critical-error box ----------------------------------------------------------------------

std::string Code(const char* szFileName, uint32_t uOffset)
{
    char sz[32];
    snprintf(sz, sizeof sz, "%08X:%04X", Tamb::XXHash32(szFileName, strlen(szFileName)), uOffset);
    return sz;
}

TEST(AppCriticalError, TextTakesTheCodeAtItsFirstPlaceholderOnly)
{
    const std::string sDefault = Vars::config_CriticalErrorText.m_sValue;
    const std::string code = Code("ostra.exe", 0x1234);
    EXPECT_EQ(FormatCriticalErrorText("Crash", "C:\\Games\\Ostra\\OSTRA.EXE", 0x1234),
              "Unspecified error occurred (code " + code + "1). The game will now close.");
    struct
    {
        const char* szFormat;
        std::string sExpected;
    } cases[] = {
        {"%s %n %x %s", code + " %n %x %s"},
        {"100%% sure: %s", "100% sure: " + code},
        {"no code", "no code"},
        {"trailing %", "trailing %"},
    };
    for (const auto& c : cases)
    {
        Vars::config_CriticalErrorText.Set(std::string(c.szFormat));
        EXPECT_EQ(FormatCriticalErrorText("Crash", "C:\\Games\\Ostra\\OSTRA.EXE", 0x1234), c.sExpected) << c.szFormat;
    }
    Vars::config_CriticalErrorText.Set(sDefault);
    EXPECT_EQ(FormatCriticalErrorText("VideoModeError", "x", 0), Vars::config_VideoModeError.m_sValue);
    EXPECT_EQ(FormatCriticalErrorText("DirectXError", "x", 0), Vars::config_DirectXError.m_sValue);
    EXPECT_EQ(FormatCriticalErrorText("VideoDriverError", "x", 0), Vars::config_VideoDriverError.m_sValue);
    // Kinds compare case-sensitively; a module without a folder is its own file name.
    EXPECT_EQ(FormatCriticalErrorText("videomodeerror", "Game.dll", 7),
              "Unspecified error occurred (code " + Code("game.dll", 7) + "1). The game will now close.");
}

// ---- sound ---------------------------------------------------------------------------------------

TEST(AppSound, NoSoundTaskRunsAfterShutdown)
{
    const bool bStarted = Tamb::g_CPUTaskQueue.GetThreadCount() == 0;
    if (bStarted)
        StartTaskThreads();
    const int64_t nBefore = Tamb::GetSoundTaskRuns();
    Tamb::SetSoundLib(nullptr);
    // A busy machine may start the task late: wait on it, with ctest's time-out as the limit.
    while (Tamb::GetSoundTaskRuns() == nBefore)
        usleep(10 * 1000);
    Tamb::ShutdownSound();
    EXPECT_EQ(Tamb::g_SoundLib, nullptr);
    const int64_t nAfter = Tamb::GetSoundTaskRuns();
    usleep(300 * 1000);
    EXPECT_EQ(Tamb::GetSoundTaskRuns(), nAfter);
    // Later suites of this program expect the workers and their variables as they found them.
    if (bStarted)
    {
        Vars::config_IOTaskThreads.Set(0);
        Vars::config_AudioTaskThreads.Set(0);
        Vars::config_CPUTaskThreads.Set(0);
        for (Tamb::TaskQueue* q : {&Tamb::g_CPUTaskQueue, &Tamb::g_IOTaskQueue, &Tamb::g_AudioTaskQueue})
            q->JoinRetiredThreads();
    }
}

// ---- safe mode and the user folders --------------------------------------------------------------

class AppSafeModeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Root = std::filesystem::temp_directory_path() / ("kesh_safe_" + std::to_string(getpid()));
        std::filesystem::remove_all(m_Root);
        std::filesystem::create_directories(m_Root);
        // As at start: the native file system takes paths as they come.
        ASSERT_EQ(FS::BuildFileSystemTree(nullptr), nullptr);
        ASSERT_TRUE(MountUserFolder((m_Root.string() + "/appdata/").c_str(), "AppData"));
        m_bDeveloper = Vars::Platform_developer.m_bValue;
        Vars::Platform_developer.Set(false);
        Vars::config_IsSafeMode.Set(false);
    }
    void TearDown() override
    {
        Vars::Platform_developer.Set(m_bDeveloper != 0);
        Vars::config_IsSafeMode.Set(false);
        Tamb::SetAppCommandLineText("");
        Tamb::SplitCommandLine();
        FS::ReleaseMountTargets();
        FS::SetRoot(nullptr);
        std::filesystem::remove_all(m_Root);
    }
    void SetCommandLine(const char* sz)
    {
        Tamb::SetAppCommandLineText(sz);
        Tamb::SplitCommandLine();
    }
    bool MarkerExists() { return std::filesystem::exists(m_Root / "appdata" / "cvdata._cl"); }

    std::filesystem::path m_Root;
    uint8_t m_bDeveloper = 0;
};

TEST_F(AppSafeModeTest, SafeWordWithoutMarkerTurnsSafeModeOnAndLeavesTheMarker)
{
    SetCommandLine("-frames=5 -SAFE");
    CheckSafeMode();
    EXPECT_TRUE(Vars::config_IsSafeMode.m_bValue);
    ASSERT_TRUE(MarkerExists());
    EXPECT_EQ(std::filesystem::file_size(m_Root / "appdata" / "cvdata._cl"), 1024u);
    DeleteSafeModeMarker();
    EXPECT_FALSE(MarkerExists());
}

TEST_F(AppSafeModeTest, AMarkerFromAnEarlierRunIgnoresTheCommandLine)
{
    ASSERT_EQ(CreateSafeModeMarker(), nullptr);
    SetCommandLine("-safe");
    CheckSafeMode();
    EXPECT_FALSE(Vars::config_IsSafeMode.m_bValue);
    EXPECT_TRUE(MarkerExists());
}

TEST_F(AppSafeModeTest, DeveloperModeNeitherChecksNorMarks)
{
    Vars::Platform_developer.Set(true);
    SetCommandLine("-safe");
    CheckSafeMode();
    EXPECT_FALSE(Vars::config_IsSafeMode.m_bValue);
    EXPECT_FALSE(MarkerExists());
    EXPECT_EQ(CreateSafeModeMarker(), nullptr);
    EXPECT_FALSE(MarkerExists());
}

TEST_F(AppSafeModeTest, UserFolderMountsResolveThroughTheRoot)
{
    std::filesystem::create_directories(m_Root / "appdata" / "saves");
    EXPECT_TRUE(FS::Exists("AppData/saves"));
    EXPECT_FALSE(FS::Exists("AppData/none"));
}

// ---- what the scripts ask of the shell -----------------------------------------------------------

TEST(AppServices, EffectiveCursorPrefersWaitThenUIThenDefault)
{
    CGameApp app; // never the running application: its destructor leaves the process alone
    EXPECT_EQ(app.GetEffectiveCursor(), "CommonAssets/UI/cursor.tga");
    app.m_sUICursor = "ui.tga";
    EXPECT_EQ(app.GetEffectiveCursor(), "ui.tga");
    app.m_bWaitCursorActive = true;
    EXPECT_EQ(app.GetEffectiveCursor(), "CommonAssets/UI/waitcursor.tga");
    app.m_bWaitCursorActive = false;
    EXPECT_EQ(app.GetEffectiveCursor(), "ui.tga");
    app.m_sUICursor.clear();
    EXPECT_EQ(app.GetEffectiveCursor(), "CommonAssets/UI/cursor.tga");
}

TEST(AppServices, SelectionSphereIgnoresXAlone)
{
    AppViewsLayout views;
    g_pViews = &views;
    float centre[3] = {};
    float fRadius = -1;
    views.m_SelectionSphere[0] = 5;
    EXPECT_FALSE(GetSelectionSphere(centre, fRadius));
    views.m_SelectionSphere[3] = 2;
    EXPECT_TRUE(GetSelectionSphere(centre, fRadius));
    EXPECT_EQ(centre[0], 5);
    EXPECT_EQ(fRadius, 2);
    UpdateSelectionBounds(&views);
    EXPECT_FALSE(GetSelectionSphere(centre, fRadius));
    g_pViews = nullptr;
}

TEST(AppServices, MapNamesKeepOneFinalSlash)
{
    SetMapNames("Maps/Island");
    EXPECT_EQ(GetMapFolder(), "Maps/Island/");
    EXPECT_EQ(GetMapName(), "Maps/Island");
    SetMapNames("Maps/Island/");
    EXPECT_EQ(GetMapFolder(), "Maps/Island/");
    SetMapNames("");
    EXPECT_EQ(GetMapFolder(), "");
}

// Each changed distance variable costs one pass; the derived radii truncate.
TEST(AppServices, DistanceSettingsFollowTheirVariablesOnePerPass)
{
    ApplyObjectDistanceVars(); // whatever earlier tests left marked
    ApplyObjectDistanceVars();
    ApplyObjectDistanceVars();
    ApplyObjectDistanceVars();
    ApplyObjectDistanceVars();
    const int32_t nOldModifier = Vars::vell_DistanceModifier.m_nValue;
    const int32_t nOldCull = Vars::vell_FadeCullRadius.m_nValue;
    Vars::vell_DistanceModifier.Set(150);
    Vars::vell_FadeCullRadius.Set(180);
    ApplyObjectDistanceVars();
    EXPECT_EQ(GetObjectDistances().nCullRadius, 270);
    EXPECT_FLOAT_EQ(GetObjectDistances().fCullRadiusSq, 270.0f * 270.0f);
    EXPECT_EQ(GetObjectDistances().nNeverFadeRadius, Vars::vell_FadeNeverRadius.m_nValue * 150 / 100);
    EXPECT_TRUE(Vars::vell_FadeCullRadius.m_bChanged != 0) << "the second change waits for the next pass";
    ApplyObjectDistanceVars();
    EXPECT_FALSE(Vars::vell_FadeCullRadius.m_bChanged != 0);
    Vars::vell_DistanceModifier.Set(nOldModifier);
    Vars::vell_FadeCullRadius.Set(nOldCull);
    ApplyObjectDistanceVars();
    ApplyObjectDistanceVars();
}

class AppScriptTest : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        RegisterAppServiceFunctions(L);
    }
};

TEST_F(AppScriptTest, PathFunctions)
{
    EXPECT_EQ(Run("return SplitPath('Data/Level1/terrain.map')"), "Data/Level1/,terrain,.map");
    EXPECT_EQ(Run("return SplitPath('readme')"), ",readme,");
    EXPECT_EQ(Run("return SplitPath('a\\\\b.txt')"), "a/,b,.txt");
    EXPECT_EQ(Run("return CheckPathExt('a.png', 'png'), CheckPathExt('a.PNG', 'png'),"
                  " CheckPathExt('png', 'png'), CheckPathExt('a.xpng', 'png')"),
              "true,false,false,false");
    EXPECT_EQ(Run("return SplitPath(1, 2)"), "");
    EXPECT_EQ(TakeLuaErrors().size(), 1u);
}

TEST_F(AppScriptTest, LanguagesAndDebugPrint)
{
    const std::string sOld = Tamb::GetLanguage();
    EXPECT_EQ(Run("SetLanguage('French') return GetLanguage()"), "French");
    EXPECT_EQ(Run("SetLanguage({}) return GetLanguage()"), "French");
    EXPECT_EQ(Run("SetVoiceLanguage(42) return GetVoiceLanguage()"), "42");
    Tamb::SetLanguage("auto");
    ApplyStartupLanguage();
    EXPECT_STREQ(Tamb::GetLanguage(), "auto");
    Tamb::SetLanguage("Auto");
    ApplyStartupLanguage();
    EXPECT_STREQ(Tamb::GetLanguage(), "English");
    Tamb::SetLanguage(sOld.c_str());
    Tamb::SetVoiceLanguage("");

    TakeLog();
    EXPECT_EQ(Run("DebugPrint('hello log') DebugPrint('') DebugPrint()"), "");
    int nLines = 0;
    for (const std::string& s : TakeLog())
        nLines += s.find("hello log") != std::string::npos;
    EXPECT_EQ(nLines, 1);
    EXPECT_EQ(Run("DebugPrint(12)"), "");
    EXPECT_EQ(TakeLuaErrors().size(), 1u);
}

} // namespace

namespace {

TEST(AppSelection, SpheresMergeAsContainedReplacedOrGrown)
{
    struct
    {
        float acc[4];
        float next[4];
        float expected[4];
    } cases[] = {
        {{0, 0, 0, 10}, {1, 0, 0, 2}, {0, 0, 0, 10}},   // inside: unchanged
        {{0, 0, 0, 1}, {1, 0, 0, 5}, {1, 0, 0, 5}},     // holds the old: replaces it
        {{0, 0, 0, 1}, {10, 0, 0, 1}, {5, 0, 0, 6}},    // apart: the smallest sphere holding both
        {{0, 0, 0, 2}, {0, 6, 0, 1}, {0, 2.5f, 0, 4.5f}},
    };
    for (const auto& c : cases)
    {
        float acc[4] = {c.acc[0], c.acc[1], c.acc[2], c.acc[3]};
        Kesh::MergeSphere(acc, c.next);
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(acc[i], c.expected[i]) << i;
    }
}

TEST_F(LuaStateTest, SelectionWithoutObjectsGivesAZeroSphere)
{
    Kesh::AppViewsLayout views;
    views.m_SelectionSphere[3] = 7;
    Kesh::UpdateSelectionBounds(&views);
    EXPECT_EQ(views.m_SelectionSphere[3], 0.0f);
    ASSERT_EQ(Run("Selection = {}"), "");
    views.m_SelectionSphere[0] = 3;
    Kesh::UpdateSelectionBounds(&views);
    for (float f : views.m_SelectionSphere)
        EXPECT_EQ(f, 0.0f);
}

} // namespace
