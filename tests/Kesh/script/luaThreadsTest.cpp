// The scheduler from the native side: records in the extra space, bucket contents and the
// invariant that every queued record sits in exactly one bucket of its own wheel.
#include "luaStateFixture.h"

#include <set>
#include <string>
#include <vector>

#include "Kesh/script/luaThreads.h"
#include "lua/lua.h"

namespace {

using Kesh::LuaThreadRecord;
using Kesh::LuaThreadWheel;

// Wake times of the records in one bucket, in list order.
std::vector<int32_t> BucketWakeTimes(const LuaThreadWheel& w, int nBucket)
{
    std::vector<int32_t> v;
    for (const LuaThreadRecord* p = w.m_Buckets[nBucket]; p; p = p->m_pNext)
        v.push_back(p->m_nWakeTime);
    return v;
}

// Every record of both wheels is queued, in the bucket of its wake time, on the wheel its
// flags name, listed once; each tail is its bucket's last record. Returns the records seen.
std::set<const LuaThreadRecord*> CheckWheels()
{
    std::set<const LuaThreadRecord*> seen;
    for (const LuaThreadWheel* w : {&Kesh::g_GameTimeWheel, &Kesh::g_RealTimeWheel})
        for (int b = 0; b < Kesh::nLuaThreadBuckets; ++b)
        {
            const LuaThreadRecord* pLast = nullptr;
            for (const LuaThreadRecord* p = w->m_Buckets[b]; p; p = p->m_pNext)
            {
                EXPECT_TRUE(seen.insert(p).second) << "record listed twice";
                EXPECT_TRUE(p->m_nFlags & Kesh::ltfQueued);
                EXPECT_EQ(p->m_nWakeTime & 0xFFF, b);
                const bool bGame = p->m_nFlags & Kesh::ltfGameTime;
                EXPECT_EQ(w == &Kesh::g_GameTimeWheel, bGame);
                pLast = p;
                if (seen.size() > 100000)
                    return seen; // a cycle
            }
            EXPECT_EQ(w->m_Tails[b], pLast);
        }
    return seen;
}

class LuaThreads : public LuaStateTest
{
};

TEST_F(LuaThreads, TheRecordIsTheExtraSpaceInFrontOfTheThread)
{
    lua_State* co = lua_newthread(L);
    LuaThreadRecord* p = Kesh::LuaGetThreadRecord(co);
    EXPECT_EQ(static_cast<void*>(p), lua_getextraspace(co));
    EXPECT_EQ(Kesh::LuaGetRecordThread(p), co);
    EXPECT_EQ(p->m_nFlags, 0);
    EXPECT_EQ(p->m_pNext, nullptr);
    lua_pop(L, 1);

    EXPECT_EQ(Run("th = CreateGameTimeThread(function() end) return 1"), "1");
    lua_getglobal(L, "th");
    p = Kesh::LuaGetThreadRecord(lua_tothread(L, -1));
    lua_pop(L, 1);
    EXPECT_EQ(p->m_nFlags, Kesh::ltfRegistered | Kesh::ltfQueued | 0x304000);
    EXPECT_EQ(Kesh::g_GameTimeWheel.m_Buckets[0], p);
    EXPECT_EQ(Kesh::g_GameTimeWheel.m_nKind, 0x304000);
    EXPECT_EQ(Kesh::g_RealTimeWheel.m_nKind, 0x2000);
}

TEST_F(LuaThreads, AThreadDueTurnsLaterSharesItsBucketAndWaits)
{
    ASSERT_EQ(Run("for _, d in ipairs({10000, 1808, 5904}) do\n"
                  "  CreateGameTimeThread(function() Sleep(d) end)\n"
                  "end\n"
                  "AdvanceGameTime(0) return GameTime()"),
              "0");
    EXPECT_EQ(BucketWakeTimes(Kesh::g_GameTimeWheel, 1808), (std::vector<int32_t>{10000, 1808, 5904}));
    Run("AdvanceGameTime(1808)");
    EXPECT_EQ(BucketWakeTimes(Kesh::g_GameTimeWheel, 1808), (std::vector<int32_t>{10000, 5904}));
    Run("AdvanceGameTime(9999)");
    EXPECT_EQ(BucketWakeTimes(Kesh::g_GameTimeWheel, 1808), (std::vector<int32_t>{10000}));
    EXPECT_EQ(Kesh::GetGameTime(), 9999);
    Run("AdvanceGameTime(10000)");
    EXPECT_TRUE(BucketWakeTimes(Kesh::g_GameTimeWheel, 1808).empty());
    EXPECT_EQ(Kesh::g_GameTimeWheel.m_Tails[1808], nullptr);
    CheckWheels();
}

TEST_F(LuaThreads, ClocksWrapAroundTheInt32Range)
{
    EXPECT_EQ(Run("ResetGameTime(2147483640)\n"
                  "local ran\n"
                  "CreateGameTimeThread(function() Sleep(20) ran = GameTime() end)\n"
                  "AdvanceGameTime(2147483640)\n"
                  "AdvanceGameTime(2147483640 + 20)\n"
                  "return ran, GameTime()"),
              "-2147483636,-2147483636");
    EXPECT_EQ(Kesh::GetGameTime(), -2147483636);
}

TEST_F(LuaThreads, SleepingInALoopKeepsEveryRecordInOneBucket)
{
    EXPECT_EQ(Run("n = 0\n"
                  "for i = 1, 50 do\n"
                  "  CreateGameTimeThread(function() while true do Sleep(i % 7 + 1) n = n + 1 end end)\n"
                  "  CreateRealTimeThread(function() while true do WaitWakeup(i % 5 + 1) n = n + 1 end end)\n"
                  "end\n"
                  "for t = 0, 300 do AdvanceGameTime(t) AdvanceRealTime(t) end\n"
                  "return n > 3000"),
              "true");
    EXPECT_EQ(CheckWheels().size(), 100u);
}

TEST_F(LuaThreads, LoadingAThreadStillQueuedOrListedTwiceLinksItOnce)
{
    // Before the fix the second append made the bucket's list a cycle.
    ASSERT_EQ(Run("local a = CreateGameTimeThread(function() Sleep(5) end)\n"
                  "local b = CreateRealTimeThread(function() Sleep(5) end)\n"
                  "AdvanceGameTime(0) AdvanceRealTime(0)\n"
                  "ThreadSetFlags(b, 0x100000)\n"
                  "local saved = ThreadsPersistSave()\n"
                  "ThreadsPersistLoad(saved)\n"
                  "ThreadsPersistLoad({a, 0x315000, 9, a, 0x315000, 9, b, 0x113000, 1, b, 0x113000, 4097})\n"
                  "return #saved"),
              "6");
    EXPECT_EQ(CheckWheels().size(), 2u);
    EXPECT_EQ(BucketWakeTimes(Kesh::g_GameTimeWheel, 9), (std::vector<int32_t>{9}));
    EXPECT_EQ(BucketWakeTimes(Kesh::g_RealTimeWheel, 1), (std::vector<int32_t>{4097}));
    EXPECT_EQ(Run("AdvanceGameTime(9) AdvanceRealTime(4097) return #ThreadsPersistSave()"), "0");
    CheckWheels();
}

TEST_F(LuaThreads, ANewStateStartsWithEmptyWheels)
{
    Run("CreateGameTimeThread(function() Sleep(100) end) AdvanceGameTime(0)");
    EXPECT_EQ(CheckWheels().size(), 1u);
    kesh_test::CloseEngineState();
    L = kesh_test::CreateEngineState();
    ASSERT_NE(L, nullptr);
    EXPECT_TRUE(CheckWheels().empty());
    EXPECT_EQ(Kesh::GetGameTime(), 0);
    EXPECT_EQ(Kesh::g_pCurrentLuaThread, nullptr);
}

TEST_F(LuaThreads, TheCurrentThreadIsSetOnlyWhileOneRuns)
{
    lua_register(L, "IsCurrent", [](lua_State* S) {
        lua_pushboolean(S, Kesh::g_pCurrentLuaThread == Kesh::LuaGetThreadRecord(S));
        return 1;
    });
    EXPECT_EQ(Run("local r = {}\n"
                  "CreateGameTimeThread(function() r[1] = IsCurrent() end)\n"
                  "LaunchRealTimeThread(function() r[2] = IsCurrent() end)\n"
                  "AdvanceGameTime(GameTime())\n"
                  "return r[1], r[2]"),
              "true,true");
    EXPECT_EQ(Kesh::g_pCurrentLuaThread, nullptr);
}

// A thread that caught an error goes on being scheduled: every kind of catch (pcall, xpcall,
// inside a nested call, raised by the VM or by a native function) followed by every kind of
// wait, on both wheels. Each thread writes its name once it got past its wait.
TEST_F(LuaThreads, AThreadThatCaughtAnErrorStillWakesFromItsWaits)
{
    const char* catches[] = {
        "pcall(nil)",                                    // the VM raises: call of nil
        "pcall(function() return nil + 1 end)",          // the VM raises: arithmetic
        "pcall(string.rep)",                             // a native function raises
        "pcall(raise, 'x')",
        "xpcall(nil, function(e) return e end)",
        "xpcall(string.rep, function(e) return e end)",
        "xpcall(function() raise({}) end, function(e) return e end)",
        "(function() pcall(nil) end)()",                 // caught in a nested call
        "(function() local function f() return pcall(raise, 1) end f() end)()",
        "pcall(pcall, raise, 1)",                         // caught twice over
        "pcall(nil) pcall(string.rep)",
    };
    const char* waits[] = {
        "Sleep(10)",
        "Sleep(0)",
        "WaitMsg('never', 10)",
        "WaitMsg('poke')",
        "WaitWakeup(10)",
        "Sleep(5) pcall(nil) Sleep(5)",
    };
    std::string sScript = "done = {}\n";
    std::string sExpected;
    int n = 0;
    for (const char* szWheel : {"CreateRealTimeThread", "CreateGameTimeThread"})
        for (const char* szCatch : catches)
            for (const char* szWait : waits)
            {
                const std::string sName = "t" + std::to_string(++n);
                sScript += std::string(szWheel) + "(function() " + szCatch + " " + szWait + " done[#done + 1] = '" +
                           sName + "' end)\n";
            }
    sScript += "for t = 0, 30 do\n"
               "  AdvanceRealTime(t) AdvanceGameTime(t)\n"
               "  if t == 2 then MsgThreads('poke') end\n"
               "end\n"
               "return #done";
    EXPECT_EQ(Run(sScript.c_str()), std::to_string(n));
    EXPECT_TRUE(CheckWheels().empty()) << "a thread is still queued";
    EXPECT_EQ(Run("return #ThreadsPersistSave()"), "0");
}

// The values a caught error leaves are the catch's own, and a launched thread that caught an
// error before it slept is resumed with the values its waker hands it.
TEST_F(LuaThreads, CaughtErrorsKeepTheirValuesAcrossTheWait)
{
    EXPECT_EQ(Run("local r = {}\n"
                  "local th = LaunchRealTimeThread(function()\n"
                  "  local ok, e = pcall(raise, 'boom')\n"
                  "  r[1] = tostring(ok) .. ' ' .. e\n"
                  "  r[2] = select('#', WaitWakeup())\n"
                  "  local ok2 = xpcall(nil, function() return 'handled' end)\n"
                  "  r[3] = tostring(ok2)\n"
                  "  Sleep(1)\n"
                  "  r[4] = 'after'\n"
                  "end)\n"
                  "Wakeup(th, 'a', 'b')\n"
                  "AdvanceRealTime(RealTime())\n"
                  "AdvanceRealTime(RealTime() + 1)\n"
                  "return r[1], r[2], r[3], r[4], IsValidThread(th) == true"),
              "false boom,3,false,after,false");
}

} // namespace
