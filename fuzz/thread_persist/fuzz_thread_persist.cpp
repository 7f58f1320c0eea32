// The persisted-threads table of the scheduler, built from the input: thread slots that name
// threads in every state (queued, sleeping, waiting with and without timeouts, not started,
// plain coroutines, a dead one, the main state, the thread doing the load), flag words, source
// texts and delays, with non-thread values and cut-off entries in between. The table is
// loaded, the clocks are advanced a bounded number of steps with messages, wake-ups and
// collections on the way, and the result is saved and loaded again. After every stage every
// queued record must sit in exactly one bucket, the bucket of its wake time on the wheel its
// flags name, and its thread must be kept alive by ThreadsRegister.
#include "Kesh/app/appLuaState.h"
#include "Kesh/script/luaState.h"
#include "Kesh/script/luaThreads.h"
#include "Tamb/base/crDebug.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

namespace {

const char s_szSetup[] = R"(
function ThreadErrorHandler() end
-- Every body waits at least one unit between runs, so a bounded advance ends.
local function body(k)
    return function(...)
        local n = 0
        while true do
            n = n + 1
            local m = (k + n) % 6
            if m == 0 then Sleep(1 + (k * 7 + n) % 40)
            elseif m == 1 then WaitMsg("m" .. (k % 3), (k % 2 == 0) and (1 + n % 30) or nil)
            elseif m == 2 then WaitWakeup((k % 2 == 1) and (1 + n % 20) or nil)
            elseif m == 3 then Sleep(1 + n % 5)
            elseif m == 4 then if k % 5 == 0 then return end Sleep(2)
            else if k % 7 == 0 then error("planted") end Sleep(3) end
        end
    end
end
function MakePool()
    local pool = {}
    for k = 1, 6 do pool[#pool + 1] = CreateGameTimeThread(body(k), k) end
    for k = 7, 10 do pool[#pool + 1] = CreateRealTimeThread(body(k)) end
    ThreadSetFlags(pool[8], 0x100000)
    pool[#pool + 1] = LaunchRealTimeThread(body(11))
    AdvanceGameTime(GameTime())
    AdvanceRealTime(RealTime())
    for k = 12, 14 do pool[#pool + 1] = CreateGameTimeThread(body(k), k, k) end
    pool[#pool + 1] = coroutine.create(body(15))
    local y = coroutine.create(function() coroutine.yield() end)
    coroutine.resume(y)
    pool[#pool + 1] = y
    local d = coroutine.create(function() end)
    coroutine.resume(d)
    pool[#pool + 1] = d
    pool[#pool + 1] = coroutine.running()
    -- Loads from inside itself, so the table can name the running thread.
    pool[#pool + 1] = coroutine.create(function(t)
        while true do ThreadsPersistLoad(t) t = coroutine.yield() end
    end)
    return pool
end
function Load(pool, t, viaThread)
    if viaThread then
        assert(coroutine.resume(pool[#pool], t))
    else
        ThreadsPersistLoad(t)
    end
end
function Cleanup()
    for th in pairs(ThreadsRegister) do DeleteThread(th, true) end
    for th in pairs(ThreadsRegister) do ThreadsRegister[th] = nil end
    for k in pairs(ThreadsMessageToThreads) do ThreadsMessageToThreads[k] = nil end
    for k in pairs(ThreadsThreadToMessage) do ThreadsThreadToMessage[k] = nil end
end
)";

lua_State* State()
{
    static lua_State* s_L = [] {
        Debug::SetDebugOutput([](const char*) {});
        Kesh::SetLuaHeapSize(32 << 20);
        Kesh::g_pLuaState = Kesh::CreateLuaState();
        lua_State* L = Kesh::g_pLuaState;
        if (luaL_dostring(L, s_szSetup) != LUA_OK)
        {
            std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
            std::abort();
        }
        lua_settop(L, 0);
        return L;
    }();
    return s_L;
}

struct Input
{
    const uint8_t* p;
    size_t n;
    uint8_t Byte() { return n ? (--n, *p++) : 0; }
    uint32_t U32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 8 | Byte();
        return v;
    }
};

void Fail(const char* szWhat)
{
    std::fprintf(stderr, "%s\n", szWhat);
    std::abort();
}

// Calls the global with the top nArgs values; any error is a failure of the harness.
void Call(lua_State* L, const char* szName, int nArgs, int nResults = 0)
{
    lua_getglobal(L, szName);
    lua_insert(L, -(nArgs + 1));
    if (lua_pcall(L, nArgs, nResults, 0) != LUA_OK)
    {
        std::fprintf(stderr, "%s: %s\n", szName, lua_tostring(L, -1));
        std::abort();
    }
}

// Every queued record once, in the bucket of its wake time, on the wheel its flags name, its
// bucket's tail right, its thread a key of ThreadsRegister.
void CheckWheels(lua_State* L)
{
    std::set<const Kesh::LuaThreadRecord*> seen;
    lua_getglobal(L, "ThreadsRegister");
    for (Kesh::LuaThreadWheel* w : {&Kesh::g_GameTimeWheel, &Kesh::g_RealTimeWheel})
        for (int b = 0; b < Kesh::nLuaThreadBuckets; ++b)
        {
            Kesh::LuaThreadRecord* pLast = nullptr;
            for (Kesh::LuaThreadRecord* p = w->m_Buckets[b]; p; p = p->m_pNext)
            {
                if (!seen.insert(p).second)
                    Fail("a record is linked twice");
                if (!(p->m_nFlags & Kesh::ltfQueued) || (p->m_nWakeTime & 0xFFF) != b)
                    Fail("a record is in the wrong bucket");
                const bool bGame = p->m_nFlags & Kesh::ltfGameTime;
                const bool bReal = p->m_nFlags & Kesh::ltfRealTime;
                if (w == &Kesh::g_GameTimeWheel ? !bGame : (bGame || !bReal))
                    Fail("a record is on the wrong wheel");
                lua_State* co = Kesh::LuaGetRecordThread(p);
                lua_checkstack(co, 1);
                lua_pushthread(co);
                lua_xmove(co, L, 1);
                if (lua_rawget(L, -2) == LUA_TNIL)
                    Fail("a queued thread is not kept alive");
                lua_pop(L, 1);
                pLast = p;
            }
            if (w->m_Tails[b] != pLast)
                Fail("a bucket's tail is wrong");
        }
    lua_pop(L, 1);
    if (Kesh::g_pCurrentLuaThread)
        Fail("a current thread outside an advance");
}

// One value of the table: mostly what a save writes, sometimes anything.
void PushFlags(lua_State* L, Input& in, uint32_t& uFlags)
{
    static const uint32_t s_Bases[] = {0x315000, 0x305000, 0x335000, 0x345000, 0x395000, 0x113000, 0x103000,
                                       0x123000, 0x11000,  0x4000,   0x2000,   0x10000,  0};
    const uint8_t k = in.Byte();
    uFlags = s_Bases[k % (sizeof(s_Bases) / sizeof(s_Bases[0]))];
    if (k & 0x10)
        uFlags |= in.Byte() & 0xF;           // a count
    if (k & 0x20)
        uFlags |= uint32_t(in.Byte()) << 20; // script bits
    if ((k & 0xC0) == 0xC0)
        uFlags = in.U32();
    switch (in.Byte() % 8)
    {
    case 0: lua_pushnumber(L, double(int32_t(uFlags)) + 0.5); break;
    case 1: lua_pushstring(L, std::to_string(int32_t(uFlags)).c_str()); break;
    default: lua_pushinteger(L, int32_t(uFlags)); break;
    }
}

void PushDelay(lua_State* L, Input& in)
{
    const uint8_t k = in.Byte();
    switch (k % 8)
    {
    case 0: lua_pushinteger(L, int32_t(in.U32())); break;
    case 1: lua_pushinteger(L, -int32_t(in.Byte())); break;
    case 2: lua_pushnumber(L, 0.0 / 0.0); break;
    case 3: lua_pushstring(L, "12"); break;
    default: lua_pushinteger(L, in.Byte() % 200); break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    lua_State* L = State();
    Input in{data, size};

    Call(L, "MakePool", 0, 1);
    const int nPool = lua_gettop(L);
    const lua_Integer nThreads = lua_Integer(lua_rawlen(L, nPool));

    // The table.
    lua_createtable(L, 0, 0);
    const int t = lua_gettop(L);
    lua_Integer i = 0;
    const int nEntries = in.Byte() % 40;
    for (int e = 0; e < nEntries && in.n; ++e)
    {
        const uint8_t k = in.Byte();
        if (k % 8 == 0)
        {
            if (k & 0x10)
                lua_pushinteger(L, k);
            else
                lua_pushstring(L, "not a thread");
        }
        else
            lua_rawgeti(L, nPool, 1 + in.Byte() % nThreads);
        lua_rawseti(L, t, ++i);
        uint32_t uFlags = 0;
        PushFlags(L, in, uFlags);
        lua_rawseti(L, t, ++i);
        if ((uFlags & Kesh::ltfHasSource) && (k & 1))
        {
            std::string s(in.Byte() * 2, 'a');
            for (char& c : s)
                c = char(in.Byte());
            lua_pushlstring(L, s.data(), s.size());
            lua_rawseti(L, t, ++i);
        }
        if ((uFlags & Kesh::ltfQueued) && !(k & 2))
        {
            PushDelay(L, in);
            lua_rawseti(L, t, ++i);
        }
    }
    lua_pushvalue(L, nPool);
    lua_pushvalue(L, t);
    lua_pushboolean(L, in.Byte() & 1);
    Call(L, "Load", 3);
    CheckWheels(L);

    const int nSteps = in.Byte() % 8;
    for (int s = 0; s < nSteps; ++s)
    {
        const uint8_t op = in.Byte();
        switch (op % 6)
        {
        case 0:
            lua_pushinteger(L, Kesh::GetGameTime() + in.Byte() * 2);
            Call(L, "AdvanceGameTime", 1);
            break;
        case 1:
            lua_pushinteger(L, Kesh::GetRealTime() + in.Byte() * 2);
            Call(L, "AdvanceRealTime", 1);
            break;
        case 2:
        {
            const std::string sMsg = "m" + std::to_string(in.Byte() % 3);
            lua_pushstring(L, sMsg.c_str());
            const int nValues = in.Byte() % 4;
            for (int v = 0; v < nValues; ++v)
                lua_pushinteger(L, v);
            Call(L, "MsgThreads", 1 + nValues);
            break;
        }
        case 3:
            lua_rawgeti(L, nPool, 1 + in.Byte() % nThreads);
            lua_pushinteger(L, op);
            Call(L, "Wakeup", 2);
            break;
        case 4:
            lua_gc(L, LUA_GCCOLLECT, 0);
            break;
        case 5:
            Call(L, "ThreadsPersistSave", 0, 1);
            Call(L, "ThreadsPersistLoad", 1);
            break;
        }
        CheckWheels(L);
    }

    // Save and load again: the round trip keeps the wheels sound.
    Call(L, "ThreadsPersistSave", 0, 1);
    lua_pushvalue(L, -1);
    Call(L, "ThreadsPersistLoad", 1);
    CheckWheels(L);
    lua_pushinteger(L, Kesh::GetGameTime() + 50);
    Call(L, "AdvanceGameTime", 1);
    lua_gc(L, LUA_GCCOLLECT, 0);
    CheckWheels(L);

    // Start the next input from empty wheels; records of threads that are not registered
    // (loaded without the bit) cannot be deleted by scripts and are dropped with the wheels.
    lua_settop(L, 0);
    Call(L, "Cleanup", 0);
    Kesh::g_GameTimeWheel.Reset();
    Kesh::g_RealTimeWheel.Reset();
    lua_gc(L, LUA_GCCOLLECT, 0);
    if (lua_gettop(L) != 0)
        Fail("the stack is not empty");
    return 0;
}
