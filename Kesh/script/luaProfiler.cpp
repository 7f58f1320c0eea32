#include "script/luaProfiler.h"

#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "platform/time/plClock.h"
#include "script/luaRegister.h"

namespace Kesh {

namespace {

struct ProfilerFrame
{
    ProfilerFunctionRecord* m_pRecord;
    int64_t m_nInclusive;
    int64_t m_nSelf;
};

struct ProfilerCoroutineRecord
{
    ProfilerCoroutineRecord() { m_Frames.reserve(32); }
    std::vector<ProfilerFrame> m_Frames; // outermost first
    // Frames of each record on this coroutine's stack: inclusive time counts the outermost.
    std::unordered_map<ProfilerFunctionRecord*, int32_t> m_Active;
};

int64_t PlatformCounter()
{
    return int64_t(Plat::QueryCounter());
}

bool s_bRunning = false;
int64_t s_nLast = 0;
ProfilerFunctionTable s_Functions;
// By state identity. Every state here is anchored in the registry table under s_AnchorKey
// while the run lasts, so none is freed before stop touches it.
std::map<lua_State*, ProfilerCoroutineRecord> s_Coroutines;
char s_AnchorKey;
ProfilerCounterFn s_pfnCounter = &PlatformCounter;
int64_t s_nFrequency = int64_t(Plat::uCounterFrequency);
std::string s_sLookup;

int64_t Now()
{
    return s_pfnCounter();
}

ProfilerFunctionRecord* FunctionRecord(const char* szSource, const char* szName, int nLineDefined)
{
    if (!szSource)
        szSource = "=?";
    std::string_view key = szSource;
    // Native functions and main chunks share their source: their name tells them apart.
    if (nLineDefined <= 0)
    {
        s_sLookup.assign(szSource);
        s_sLookup += szName ? szName : "?";
        key = s_sLookup;
    }
    auto it = s_Functions.find(key);
    if (it == s_Functions.end())
        it = s_Functions.emplace(std::string(key), std::map<int32_t, ProfilerFunctionRecord>()).first;
    auto [jt, bNew] = it->second.try_emplace(nLineDefined);
    ProfilerFunctionRecord& r = jt->second;
    if (bNew)
    {
        r.m_sSource = szSource;
        r.m_sName = szName ? szName : "unknown name";
        r.m_nLineDefined = nLineDefined;
    }
    return &r;
}

void PushFrame(ProfilerCoroutineRecord& c, ProfilerFunctionRecord* r)
{
    c.m_Frames.push_back({r, 0, 0});
    ++c.m_Active[r];
}

// [-0, +0, m] Keeps the thread of S alive until the run ends (pushed through L).
void Anchor(lua_State* L, lua_State* S)
{
    lua_checkstack(L, 4);
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &s_AnchorKey) != LUA_TTABLE)
    {
        lua_pop(L, 1);
        return;
    }
    if (S == L)
        lua_pushthread(L);
    else
    {
        lua_checkstack(S, 1);
        lua_pushthread(S);
        lua_xmove(S, L, 1);
    }
    lua_pushboolean(L, 1);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

constexpr int nNoMirror = -1;

// The record of S, made when missing with S's live call stack from the level outward
// (outermost first; mirrored frames add no calls), or empty for nNoMirror. L is the state that
// runs the profiler code.
ProfilerCoroutineRecord& CoroutineRecord(lua_State* L, lua_State* S, int nLevel)
{
    auto it = s_Coroutines.find(S);
    if (it != s_Coroutines.end())
        return it->second;
    Anchor(L, S);
    ProfilerCoroutineRecord& c = s_Coroutines[S];
    struct Level
    {
        const char* szSource;
        const char* szName;
        int nLine;
    };
    std::vector<Level> levels;
    lua_Debug ar;
    for (int n = nLevel; n >= 0 && lua_getstack(S, n, &ar); ++n)
        if (lua_getinfo(S, "nS", &ar))
            levels.push_back({ar.source, ar.name, ar.linedefined});
    for (auto l = levels.rbegin(); l != levels.rend(); ++l)
        PushFrame(c, FunctionRecord(l->szSource, l->szName, l->nLine));
    return c;
}

void Enter(lua_State* S, int64_t nInterval, const char* szSource, const char* szName, int nLineDefined)
{
    ProfilerCoroutineRecord& c = CoroutineRecord(S, S, 1);
    ProfilerFunctionRecord* r = FunctionRecord(szSource, szName, nLineDefined);
    PushFrame(c, r);
    if (c.m_Frames.size() >= 2)
    {
        ProfilerFrame& caller = c.m_Frames[c.m_Frames.size() - 2];
        caller.m_nInclusive += nInterval;
        caller.m_nSelf += nInterval;
    }
    ++r->m_nCalls;
}

void Leave(ProfilerCoroutineRecord& c, int64_t nInterval)
{
    // The frames can fall out of step with the real stack (a coroutine ran unhooked): a return
    // with nothing open records nothing.
    if (c.m_Frames.empty())
        return;
    ProfilerFrame f = c.m_Frames.back();
    f.m_nInclusive += nInterval;
    f.m_nSelf += nInterval;
    ProfilerFunctionRecord* r = f.m_pRecord;
    if (f.m_nSelf > r->m_nMaxSelf)
        r->m_nMaxSelf = f.m_nSelf;
    r->m_nSelfTotal += f.m_nSelf;
    int32_t& nActive = c.m_Active[r];
    if (nActive <= 1)
    {
        if (f.m_nInclusive > r->m_nMaxInclusive)
            r->m_nMaxInclusive = f.m_nInclusive;
        r->m_nInclusiveTotal += f.m_nInclusive;
    }
    --nActive;
    c.m_Frames.pop_back();
    if (!c.m_Frames.empty())
        c.m_Frames.back().m_nInclusive += f.m_nInclusive;
}

// Charges the interval to the top frame of S (the frame of resume or yield).
void ChargeTop(ProfilerCoroutineRecord& c, int64_t nInterval)
{
    if (c.m_Frames.empty())
        return;
    c.m_Frames.back().m_nInclusive += nInterval;
    c.m_Frames.back().m_nSelf += nInterval;
}

// Closes every open frame (the state L first, so the time since the last event goes to the
// frames of the caller), removes the hooks and forgets the coroutines.
void CloseRun(lua_State* L)
{
    const int64_t nNow = Now();
    auto close = [nNow](lua_State* S, ProfilerCoroutineRecord& c) {
        while (!c.m_Frames.empty())
        {
            Leave(c, nNow - s_nLast);
            s_nLast = nNow;
        }
        if (lua_gethook(S) == &profiler_hook)
            lua_sethook(S, nullptr, 0, 0);
    };
    auto it = s_Coroutines.find(L);
    if (it != s_Coroutines.end())
        close(L, it->second);
    for (auto& [S, c] : s_Coroutines)
        if (S != L)
            close(S, c);
    s_Coroutines.clear();
    lua_pushnil(L);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &s_AnchorKey);
}

int l_start(lua_State* L)
{
    // A run in progress ends without a report: its frames point at the records dropped below.
    if (s_bRunning)
        CloseRun(L);
    s_bRunning = true;
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    if (lua_getfield(L, -1, "coroutine") == LUA_TTABLE)
    {
        lua_pushcfunction(L, &profiler_cocreate);
        lua_setfield(L, -2, "create");
        lua_pushcfunction(L, &profiler_coresume);
        lua_setfield(L, -2, "resume");
        lua_pushcfunction(L, &profiler_coyield);
        lua_setfield(L, -2, "yield");
    }
    lua_pop(L, 2);
    s_Functions.clear();
    lua_newtable(L);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &s_AnchorKey);
    s_nLast = Now();
    lua_sethook(L, &profiler_hook, LUA_MASKCALL | LUA_MASKRET, 0);
    // The call of start itself, whose return event follows.
    Enter(L, Now() - s_nLast, "=[C]", "start", -1);
    s_nLast = Now();
    lua_pushboolean(L, 1);
    return 1;
}

int l_stop(lua_State* L)
{
    if (!s_bRunning)
    {
        lua_pushnil(L);
        lua_pushstring(L, "the profiler is stopped already");
        return 2;
    }
    s_bRunning = false;
    CloseRun(L);
    profiler_write_report(s_Functions);
    return 0;
}

} // namespace

int luaopen_profiler(lua_State* L)
{
    // The records of an earlier state name states that are gone.
    s_bRunning = false;
    s_Coroutines.clear();
    s_Functions.clear();
    LuaGetNamespace(L, "profiler");
    lua_pushcfunction(L, &l_start);
    lua_setfield(L, -2, "start");
    lua_pushcfunction(L, &l_stop);
    lua_setfield(L, -2, "stop");
    lua_pop(L, 1);
    return 0;
}

void profiler_hook(lua_State* L, lua_Debug* ar)
{
    if (!s_bRunning)
    {
        lua_sethook(L, nullptr, 0, 0);
        return;
    }
    const int64_t nNow = Now();
    if (ar->event == LUA_HOOKCALL)
    {
        lua_getinfo(L, "nS", ar);
        Enter(L, nNow - s_nLast, ar->source, ar->name, ar->linedefined);
    }
    else if (ar->event == LUA_HOOKRET)
        Leave(CoroutineRecord(L, L, nNoMirror), nNow - s_nLast);
    else
        return; // a tail call: its time stays with the frame that made it
    s_nLast = Now();
}

int profiler_cocreate(lua_State* L)
{
    lua_State* co = lua_newthread(L);
    if (lua_type(L, 1) != LUA_TFUNCTION || lua_iscfunction(L, 1))
        return luaL_argerror(L, 1, "Lua function expected");
    lua_pushvalue(L, 1);
    lua_xmove(L, co, 1);
    lua_sethook(co, &profiler_hook, LUA_MASKCALL | LUA_MASKRET, 0);
    return 1;
}

int profiler_coresume(lua_State* L)
{
    lua_State* co = lua_tothread(L, 1);
    if (!co)
        return luaL_argerror(L, 1, "coroutine expected");
    lua_sethook(co, &profiler_hook, LUA_MASKCALL | LUA_MASKRET, 0);
    const int nArgs = lua_gettop(L) - 1;
    if (!lua_checkstack(co, nArgs))
        return luaL_error(L, "too many arguments to resume");
    if (lua_status(co) == LUA_OK && lua_gettop(co) == 0)
    {
        lua_pushboolean(L, 0);
        lua_pushstring(L, "cannot resume dead coroutine");
        return 2;
    }
    if (co != L)
        lua_xmove(L, co, nArgs);
    if (s_bRunning)
    {
        const int64_t nNow = Now();
        ProfilerCoroutineRecord& c = CoroutineRecord(L, L, 0);
        CoroutineRecord(L, co, 0);
        ChargeTop(c, nNow - s_nLast);
        s_nLast = Now();
    }
    const int nStatus = lua_resume(co, L, nArgs);
    if (nStatus == LUA_OK || nStatus == LUA_YIELD)
    {
        const int nResults = lua_gettop(co);
        if (!lua_checkstack(L, nResults + 1))
            return luaL_error(L, "too many results to resume");
        lua_pushboolean(L, 1);
        lua_xmove(co, L, nResults);
        return nResults + 1;
    }
    lua_xmove(co, L, 1); // the error object (nothing to move when co is L)
    lua_pushboolean(L, 0);
    lua_insert(L, -2);
    return 2;
}

int profiler_coyield(lua_State* L)
{
    if (s_bRunning)
    {
        const int64_t nNow = Now();
        ChargeTop(CoroutineRecord(L, L, 0), nNow - s_nLast);
        s_nLast = Now();
    }
    return lua_yield(L, lua_gettop(L));
}

const ProfilerFunctionTable& GetProfilerFunctions()
{
    return s_Functions;
}

void SetProfilerCounter(ProfilerCounterFn pfn, int64_t nFrequency)
{
    s_pfnCounter = pfn ? pfn : &PlatformCounter;
    s_nFrequency = pfn ? nFrequency : int64_t(Plat::uCounterFrequency);
}

int64_t GetProfilerFrequency()
{
    return s_nFrequency;
}

} // namespace Kesh
