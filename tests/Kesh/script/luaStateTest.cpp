// The engine's script state: libraries in their order, the heap and its fallbacks, the panic
// report and the start-up script.
#include "luaStateFixture.h"

#include <cstring>
#include <thread>

#include "Kesh/script/luaGameLock.h"
#include "Kesh/app/appLuaState.h"
#include "Kesh/app/appUtility.h"
#include "Kesh/script/luaState.h"
#include "Kesh/vars/varCallbacks.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/base/memTLSF.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "Tamb/fs/fsTestUtil.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace {

TEST_F(LuaStateTest, OpensTheEngineLibrariesAndLeavesTheOthersClosed)
{
    EXPECT_EQ(Run("return lpeg.match(lpeg.C(lpeg.R('az')^1), 'ab1')"), "ab");
    EXPECT_EQ(Run("return type(lfs.currentdir()), #lfs.currentdir() > 0"), "string,true");
    // The VM's own math, io, os and utf8 stay unopened (the engine brings its own io, os and
    // utf8 tables; its utf8 table has no charpattern).
    EXPECT_EQ(Run("return math, io.popen == nil, os.tmpname == nil, utf8.charpattern, type(utf8.len)"),
              "nil,false,false,nil,function");
    EXPECT_EQ(Run("return pcall(io.popen, 'ls')"), "false,`popen' not supported");
    EXPECT_EQ(Run("return type(string.format), type(table.concat), type(coroutine.wrap), "
                  "type(package.loaded), type(debug.traceback)"),
              "function,function,function,table,function");
    EXPECT_EQ(Run("return package.loaded.lpeg == lpeg, package.loaded.lfs == lfs"), "true,true");
    EXPECT_EQ(Run("return GetAllocationsCount()"), "0");
    EXPECT_EQ(Run("return select('#', LuaDebugAllocator())"), "0");
    EXPECT_EQ(Run("return const.BacktraceDisable, type(LuaCallbackProcess)"), "1,function");
}

TEST_F(LuaStateTest, PlatformTableIsBuiltOnceAtCreation)
{
    EXPECT_EQ(Run("return Platform.pc, Platform.goldmaster, Platform.desktop, Platform.steam, "
                  "Platform.kite, Platform.developer, Platform.editor"),
              "true,true,true,true,true,false,true");
    Kesh::g_bDeveloper = true;
    EXPECT_EQ(Run("return Platform.developer"), "false");
    Kesh::g_bDeveloper = false;
}

TEST_F(LuaStateTest, RegistrationLeavesTheStackEmptyAndKeepsRoomForScripts)
{
    EXPECT_EQ(lua_gettop(L), 0);
    EXPECT_TRUE(lua_checkstack(L, 200));
}

TEST(LuaStateHeap, ScriptObjectsLiveInTheStandardPool)
{
    lua_State* L = kesh_test::CreateEngineState(0);
    ASSERT_NE(L, nullptr);
    lua_newtable(L);
    const void* p = lua_topointer(L, -1);
    lua_pop(L, 1);
    EXPECT_TRUE(Kesh::g_pLuaHeap->Contains(p));
    EXPECT_EQ(Kesh::g_nLuaHeapSize, Kesh::nLuaHeapSize);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Kesh::g_pLuaHeap) % 16, 0u);
    kesh_test::CloseEngineState();
}

// ---- heap ----

uint32_t s_uNow = 0;
uint32_t TestClock() { return s_uNow; }

bool InPool(const void* p)
{
    auto b = static_cast<const uint8_t*>(p);
    return b >= Kesh::g_pLuaHeapBlock && b < Kesh::g_pLuaHeapBlock + Kesh::g_nLuaHeapSize;
}

class LuaHeapTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        s_uNow = 100000;
        Kesh::SetLuaHeapClock(&TestClock);
        Kesh::g_nLastEmergencyGC = 0;
    }
    void TearDown() override
    {
        for (void* p : m_Fillers)
            Kesh::g_pLuaHeap->Free(p);
        kesh_test::CloseEngineState();
        Kesh::SetLuaHeapClock(nullptr);
    }
    // Takes every free byte of the pool but a little, returning the first filler block: the
    // largest free block each time, until none is left that a small allocation could take (what
    // the state's creation left may lie in more than one piece).
    void* FillPool()
    {
        void* pFirst = nullptr;
        for (;;)
        {
            size_t n = Kesh::g_pLuaHeap->FreeBytes();
            void* p = nullptr;
            while (!p && n > 64)
            {
                p = Kesh::g_pLuaHeap->Malloc(n);
                n -= 64;
            }
            if (!p)
                return pFirst;
            if (pFirst)
                m_Fillers.push_back(p);
            else
                pFirst = p;
        }
    }
    kesh_test::LogCapture m_Log;
    std::vector<void*> m_Fillers; // filler blocks past the first
};

TEST_F(LuaHeapTest, APoolTooSmallForTheStateStillCreatesIt)
{
    // The state outgrows a 64 KiB pool while it is being created, before it is the main state.
    Kesh::SetLuaHeapSize(64 * 1024);
    Kesh::g_pLuaState = Kesh::CreateLuaState();
    Kesh::SetLuaHeapSize(0);
    lua_State* L = Kesh::g_pLuaState;
    ASSERT_NE(L, nullptr);
    for (const std::string& s : m_Log.Take())
        EXPECT_EQ(s.find("Emergency Lua GC"), std::string::npos);
    // The engine's registrations come after creation, on the main state, which may collect to
    // make room like any main state.
    Kesh::RegisterAppLuaFunctions(L);
    RegisterUtilityFunctions();
    // Once it is the main state, a full pool collects and then overflows.
    EXPECT_EQ(kesh_test::RunChunk(L, "local t = {} for i = 1, 1000 do t[i] = ('x'):rep(i) end return #t"), "1000");
}

TEST_F(LuaHeapTest, OneEmergencyCollectionPerTenSecondsThenTheGlobalAllocator)
{
    ASSERT_NE(kesh_test::CreateEngineState(8 << 20), nullptr);
    m_Log.Take();
    void* pFill = FillPool();
    ASSERT_NE(pFill, nullptr);

    void* a = Kesh::LuaHeapAlloc(nullptr, nullptr, 0, 4096);
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(InPool(a));
    std::vector<std::string> log = m_Log.Take();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "Emergency Lua GC");
    EXPECT_EQ(Kesh::g_nLastEmergencyGC, int32_t(s_uNow));

    s_uNow += 9999; // still within 10 s: no collection
    void* b = Kesh::LuaHeapAlloc(nullptr, nullptr, 0, 4096);
    EXPECT_FALSE(InPool(b));
    EXPECT_TRUE(m_Log.Take().empty());

    s_uNow += 1; // 10 s later the pool gets another chance
    void* c = Kesh::LuaHeapAlloc(nullptr, nullptr, 0, 4096);
    EXPECT_EQ(m_Log.Take().size(), 1u);

    for (void* p : {a, b, c})
        Kesh::LuaHeapAlloc(nullptr, p, 4096, 0);
    Kesh::g_pLuaHeap->Free(pFill);
}

TEST_F(LuaHeapTest, ResizingInAFullPoolMovesTheBlockOut)
{
    ASSERT_NE(kesh_test::CreateEngineState(8 << 20), nullptr);
    char* p = static_cast<char*>(Kesh::LuaHeapAlloc(nullptr, nullptr, 0, 100));
    ASSERT_TRUE(InPool(p));
    for (int i = 0; i < 100; ++i)
        p[i] = char(i);
    void* pFill = FillPool();
    ASSERT_NE(pFill, nullptr);

    s_uNow = uint32_t(Kesh::g_nLastEmergencyGC) + 5000; // no collection allowed
    char* q = static_cast<char*>(Kesh::LuaHeapAlloc(nullptr, p, 100, 1 << 20));
    ASSERT_NE(q, nullptr);
    EXPECT_FALSE(InPool(q));
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(q[i], char(i));
    // A block outside the pool stays outside, even when the pool has room again.
    Kesh::g_pLuaHeap->Free(pFill);
    char* r = static_cast<char*>(Kesh::LuaHeapAlloc(nullptr, q, 1 << 20, 200));
    EXPECT_FALSE(InPool(r));
    EXPECT_EQ(r[99], char(99));
    Kesh::LuaHeapAlloc(nullptr, r, 200, 0);
    EXPECT_EQ(Kesh::LuaHeapAlloc(nullptr, nullptr, 0, 0), nullptr); // freeing null: nothing
}

// ---- panic ----

void WriteToStderr(const char* szText)
{
    std::fputs(szText, stderr);
}

TEST(LuaPanicDeathTest, ReportsTheErrorOnTopOfTheStack)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Debug::SetDebugOutput(&WriteToStderr);
            lua_State* L = kesh_test::CreateEngineState();
            lua_pushinteger(L, 7);
            lua_pushstring(L, "boom");
            lua_error(L);
        },
        "\\[LUA ERROR\\] boom\n");
}

// ---- start-up script ----

class AutorunTest : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        Tamb::FileSystemPtr fs;
        ASSERT_EQ(Tamb::CreateWinFS(fs, m_Dir.Root().c_str()), nullptr);
        FS::SetRoot(fs);
    }
    void TearDown() override
    {
        FS::SetRoot(nullptr);
        LuaStateTest::TearDown();
    }
    void WriteAutorun(const std::string& sText)
    {
        std::string sCmd = "mkdir -p '" + m_Dir.Path() + "/CommonLua/Core'";
        ASSERT_EQ(std::system(sCmd.c_str()), 0);
        fstest::WriteFileText(m_Dir / "CommonLua/Core/autorun.lua", sText);
    }
    fstest::TempDir m_Dir;
};

TEST_F(AutorunTest, RunsTheFileWithoutItsByteOrderMark)
{
    struct Case
    {
        std::string text;
        bool ok;
        const char* ran; // value of the global "ran" afterwards
    };
    const Case cases[] = {
        {"\xEF\xBB\xBF", true, "nil"},                      // only the mark: an empty chunk
        {"\xEF\xBB\xBFran = 'bom'", true, "bom"},
        {"--", true, "nil"},                                // two bytes load unchanged
        {"ran = 'plain' return 1, 2", true, "plain"},
        {"ran = (", false, "nil"},                          // syntax error
        {"ran = 'half' local n = nil; n()", false, "half"},  // runtime error
    };
    for (const Case& c : cases)
    {
        Run("ran = nil");
        WriteAutorun(c.text);
        const int nTop = lua_gettop(L);
        EXPECT_EQ(Kesh::RunAutorun(), c.ok) << c.text;
        EXPECT_EQ(Run("return ran"), c.ran) << c.text;
        // A successful chunk's results stay on the stack; a failure leaves it as it was.
        lua_settop(L, nTop);
    }
    EXPECT_TRUE(TakeLuaErrors().empty()); // run failures are not reported here
}

TEST_F(AutorunTest, AMissingFileIsLogged)
{
    EXPECT_FALSE(Kesh::RunAutorun());
    bool bFound = false;
    for (const std::string& s : TakeLog())
        bFound |= s.rfind("Error opening 'CommonLua/Core/autorun.lua': ", 0) == 0;
    EXPECT_TRUE(bFound);
}

// True when another thread cannot take the game lock now.
int l_GameLockHeld(lua_State* L)
{
    bool bTaken = false;
    std::thread t([&] {
        bTaken = Kesh::g_GameLock.TryEnter();
        if (bTaken)
            Kesh::g_GameLock.Leave();
    });
    t.join();
    lua_pushboolean(L, !bTaken);
    return 1;
}

TEST_F(AutorunTest, TheAutorunTaskSendsItsMessageUnderTheGameLock)
{
    lua_register(L, "GameLockHeld", &l_GameLockHeld);
    Run("function Msg(s) got, held = s, GameLockHeld() end");
    Kesh::LuaAutorunTask task;
    std::thread worker([&] { task.Run(); });
    worker.join();
    EXPECT_EQ(Run("return got, held"), "Autorun,true");
    EXPECT_EQ(Run("return GameLockHeld()"), "false");
}

} // namespace
