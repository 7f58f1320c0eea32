// The cross-thread call queue: posting from any thread, the drain on the game thread.
#include "luaStateFixture.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "Kesh/script/luaCallQueue.h"
#include "Kesh/script/luaPStr.h"
#include "Kesh/script/luaRegister.h"
#include "Tamb/math/mathPoint.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace {

using Kesh::g_LuaCallbackQueue;

const luaL_Reg s_EmptyCallQueueLib[] = {{nullptr, nullptr}};

// The queue is one global shared by all the tests, so SetUp drains it before the script log
// exists; a leftover call would otherwise run in the middle of a later test. Queued calls reach
// the script function Rec, which turns its arguments into one log entry that Log hands back.
class LuaCallQueue : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        Kesh::RunLuaCallbacks(L); // whatever an earlier test left
        Kesh::g_nPointMetaRef = Kesh::LuaNewMetatable(L, "Kesh.Point", s_EmptyCallQueueLib);
        // table.pack keeps the argument count, so nil arguments are not lost. Strings are quoted
        // with %q, which tells an empty string from nil, and userdata show their metatable's name.
        Run("log = {} function Rec(...) local t = table.pack(...) "
            "for i = 1, t.n do local v = t[i] "
            "t[i] = type(v) == 'string' and ('%q'):format(v) or type(v) == 'userdata' and getmetatable(v).__name "
            "or tostring(v) end "
            "log[#log + 1] = table.concat(t, ' ', 1, t.n) end");
    }
    // Reading the log also empties it, so a second call returns only what was added since.
    std::string Log() { return Run("local s = table.concat(log, '|') log = {} return s"); }
};

TEST_F(LuaCallQueue, CallsRunInOrderWithTheirArguments)
{
    {
        // The lock covers the call record and all its arguments, since another thread's record in
        // between would be taken for one of them.
        Tamb::CritSecLock lock(g_LuaCallbackQueue.m_Lock);
        uint8_t* p = g_LuaCallbackQueue.AppendCall();
        const char* szName = "Rec";
        // The record holds the name's address at offset 0, not its characters, so the text must
        // live until the drain; a literal does. The argument count follows at offset 8, which
        // presumes 8-byte pointers.
        std::memcpy(p, &szName, sizeof(szName));
        // The count must equal the number of Push calls that follow, because it tells the drain
        // which records belong to this call.
        const int32_t nArgs = 8;
        std::memcpy(p + 8, &nArgs, 4);
        g_LuaCallbackQueue.PushBool(true);
        g_LuaCallbackQueue.PushInt(-7);
        g_LuaCallbackQueue.PushString(nullptr);
        g_LuaCallbackQueue.PushString("");
        g_LuaCallbackQueue.PushString("a\0b", 3);
        g_LuaCallbackQueue.PushBool(false);
        g_LuaCallbackQueue.PushPoint(Tamb::Point(1, 2, 3));
        g_LuaCallbackQueue.PushPStr("ps", 2);
    }
    Kesh::PostLuaCall("Rec"); // the last record, without arguments
    const int nTop = lua_gettop(L);
    Kesh::RunLuaCallbacks(L);
    EXPECT_EQ(lua_gettop(L), nTop);
    const std::string sLog = Log();
    // A null string arrives as nil and an empty one as "". The bar at the end separates the second
    // entry, which is empty because that call had no arguments.
    EXPECT_EQ(sLog, "true -7 nil \"\" \"a\\0b\" false Kesh.Point LuaPStr|");
    EXPECT_EQ(g_LuaCallbackQueue.GetSize(), 0u);
}

TEST_F(LuaCallQueue, ThePointAndPStrArgumentsAreRealValues)
{
    Run("function Check(pt, ps) checked = (pt ~= nil) and (ps ~= nil) end");
    // Script code gets at the pstr's bytes through this helper. The length is passed on
    // explicitly, so the text does not depend on a terminator.
    lua_register(L, "PStrText", [](lua_State* S) {
        Kesh::LuaPStr* p = lua_topstr(S, 1);
        lua_pushlstring(S, p ? p->m_pData : "", p ? size_t(p->m_nLength) : 0);
        return 1;
    });
    Run("function Check(pt, ps) checked = PStrText(ps) end");
    {
        Tamb::CritSecLock lock(g_LuaCallbackQueue.m_Lock);
        uint8_t* p = g_LuaCallbackQueue.AppendCall();
        const char* szName = "Check";
        std::memcpy(p, &szName, sizeof(szName));
        const int32_t nArgs = 2;
        std::memcpy(p + 8, &nArgs, 4);
        g_LuaCallbackQueue.PushPoint(Tamb::Point(4, 5));
        g_LuaCallbackQueue.PushPStr("bytes", 5);
    }
    Kesh::RunLuaCallbacks(L);
    EXPECT_EQ(Run("return checked"), "bytes");
}

TEST_F(LuaCallQueue, FailingCallsAreReportedAndTheDrainGoesOn)
{
    // Together with the name Missing this covers three failures: no such global, a global that
    // cannot be called, and an error raised inside the function.
    Run("NotAFunction = 5 function Boom() raise('boom') end");
    Kesh::PostLuaCall("Missing");
    Kesh::PostLuaCall("NotAFunction");
    Kesh::PostLuaCall("Boom");
    Kesh::PostLuaCallWithString("Rec", "after");
    Kesh::RunLuaCallbacks(L);
    EXPECT_EQ(Log(), "\"after\"");
    const std::vector<std::string> errors = TakeLuaErrors();
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_NE(errors[0].find("attempt to call a nil value (script function 'Missing')"), std::string::npos)
        << errors[0];
    EXPECT_NE(errors[1].find("attempt to call a number value"), std::string::npos) << errors[1];
    // Only the first line of the report is compared; whatever follows the line break may vary.
    EXPECT_EQ(errors[2].substr(0, errors[2].find('\n')), "[LUA ERROR] boom");
}

TEST_F(LuaCallQueue, APostFromAQueuedCallWaitsForTheNextDrain)
{
    // This posts while the drain is running. The drain handles only the calls it started with;
    // otherwise a function that posts itself again would keep it from ever ending.
    lua_register(L, "PostAgain", [](lua_State*) {
        Kesh::PostLuaCallWithString("Rec", "second");
        return 0;
    });
    Kesh::PostLuaCall("PostAgain");
    Kesh::RunLuaCallbacks(L);
    EXPECT_EQ(Log(), "");
    EXPECT_GT(g_LuaCallbackQueue.GetSize(), 0u);
    EXPECT_EQ(Run("LuaCallbackProcess()"), ""); // the script function drains too
    EXPECT_EQ(Log(), "\"second\"");
}

TEST_F(LuaCallQueue, TextsTooLongForARecordArriveCut)
{
    const std::string sLong(70000, 'x');
    Kesh::PostLuaCallWithString("Rec", sLong.c_str());
    Kesh::PostLuaCallWithString("Rec", "next");
    // Rec is replaced after the posts but before the drain, and the new version runs: the name is
    // looked up when the call is made, not when it is posted.
    Run("function Rec(s) log[#log + 1] = #s .. ':' .. s:sub(1, 4) end");
    Kesh::RunLuaCallbacks(L);
    // A record's size is a 16-bit field, at most 65535, and 65519 is 16 below that. The second
    // text arrives whole, so the cut record does not throw off the walk.
    EXPECT_EQ(Log(), "65519:xxxx|4:next");
}

TEST_F(LuaCallQueue, BigDrainedBuffersAreFreedSmallOnesKept)
{
    Kesh::PostLuaCallWithString("Rec", "x"); // reserves 16 KiB
    EXPECT_GE(g_LuaCallbackQueue.GetCapacity(), Kesh::LuaCallbackQueue::nReserve);
    const size_t nSmall = g_LuaCallbackQueue.GetCapacity();
    Kesh::RunLuaCallbacks(L);
    EXPECT_EQ(g_LuaCallbackQueue.GetCapacity(), nSmall); // little data: the buffer comes back

    const std::string sText(20000, 'y');
    // The 20000 bytes exceed 16 KiB (16384), so this drain gives the buffer up instead of keeping
    // it for the next posts.
    Kesh::PostLuaCallWithString("Rec", sText.c_str());
    Kesh::RunLuaCallbacks(L);
    EXPECT_EQ(g_LuaCallbackQueue.GetCapacity(), 1024u); // 16 KiB or more drained: freed
    Log();
}

TEST_F(LuaCallQueue, AnEmptyQueueDrainsWithoutTheLock)
{
    std::atomic<bool> bHeld{false}, bRelease{false};
    std::thread holder([&] {
        Tamb::CritSecLock lock(g_LuaCallbackQueue.m_Lock);
        bHeld = true;
        while (!bRelease)
            std::this_thread::yield();
    });
    // Without this wait the drain could run before the holder has the lock, and the test would
    // pass without showing anything. If the drain did take the lock, the test would hang rather
    // than fail.
    while (!bHeld)
        std::this_thread::yield();
    const int nTop = lua_gettop(L);
    Kesh::RunLuaCallbacks(L); // would block on the held lock if it took it
    EXPECT_EQ(lua_gettop(L), nTop);
    bRelease = true;
    holder.join();
}

TEST_F(LuaCallQueue, PostsFromManyThreadsKeepEachThreadsOrder)
{
    // The queue keeps the address of the name, so the names are static. The number texts are
    // temporaries that die right after each post, so those must be copied.
    static const char* const s_Names[] = {"T0", "T1", "T2", "T3"};
    // Each function expects its thread's last number plus one, so a lost, repeated or swapped call
    // raises bad. The order between threads is left open.
    Run("seen = {} for i = 0, 3 do _G['T' .. i] = function(n) "
        "local last = seen[i] or 0 if tonumber(n) ~= last + 1 then bad = (bad or 0) + 1 end seen[i] = tonumber(n) end end");
    std::vector<std::thread> threads;
    constexpr int nPosts = 2000;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 1; i <= nPosts; ++i)
                Kesh::PostLuaCallWithString(s_Names[t], std::to_string(i).c_str());
        });
    // Drain while they post.
    for (int i = 0; i < 50; ++i)
        Kesh::RunLuaCallbacks(L);
    for (std::thread& th : threads)
        th.join();
    // The posting threads are finished, so this drain collects everything the earlier ones missed.
    // All drains stay on this thread because a Lua state must not be used by two threads at once.
    Kesh::RunLuaCallbacks(L);
    EXPECT_EQ(Run("return bad, seen[0], seen[1], seen[2], seen[3]"), "nil,2000,2000,2000,2000");
}

TEST_F(LuaCallQueue, ADamagedBufferEndsTheWalk)
{
    {
        Tamb::CritSecLock lock(g_LuaCallbackQueue.m_Lock);
        // A call announcing three arguments followed by a record whose size runs past the end.
        uint8_t* p = g_LuaCallbackQueue.AppendCall();
        const char* szName = "Rec";
        std::memcpy(p, &szName, sizeof(szName));
        const int32_t nArgs = 3;
        std::memcpy(p + 8, &nArgs, 4);
        g_LuaCallbackQueue.PushInt(1);
        // The returned pointer is the start of the text, and the record's 16-bit size sits in the
        // two bytes before it. Writing 60000 there makes the record claim far more than was
        // queued.
        uint8_t* q = g_LuaCallbackQueue.AppendStringRecord(16);
        const uint16_t uBadSize = 60000;
        std::memcpy(q - 2, &uBadSize, 2);
    }
    Kesh::RunLuaCallbacks(L);
    // The call still runs with the one argument read before the damage; the other two announced
    // are dropped.
    EXPECT_EQ(Log(), "1");
}

} // namespace
