/*
 * Decides at each hook event whether a script thread must stop, and lets scripts steer that
 * decision. The registered functions only change shared state: the step mode, the break request,
 * the breakpoint maps and the condition table in the registry. DebuggerHook reads that state on
 * line events and calls the script's break function when a step, a request or a breakpoint
 * matches. Conditions run inside the hook and find the stopped function's variables through
 * DebuggerIndex. Nothing fires on a thread until DebuggerSetHook has installed the hook there or
 * the thread has inherited it.
 */
#include "script/luaDebugger.h"

#include <strings.h>

#include <vector>

#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbString.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "script/luaArgs.h"
#include "script/luaError.h"
#include "script/luaRegister.h"
#include "script/luaState.h"

namespace Kesh {

bool g_bDebuggerHookEnabled = true;
bool g_bDebuggerBreakRequested = false;
int32_t g_nDebuggerStepMode = 0;
lua_State* g_pDebuggerStepThread = nullptr;
int32_t g_nDebuggerStepDepth = 0;
// True while the next too-deep call may be reported; shared by all hooked threads.
bool g_bDeepStackArmed = true;
int32_t g_nDebuggerNextCondition = 0;
DebuggerBreakpoint* g_pDebuggerCurrentBreakpoint = nullptr;

namespace {

// h = h * 5 + c over the bytes, each taken as a signed char.
struct SourceNameHash
{
    size_t operator()(const std::string& s) const
    {
        // Unsigned arithmetic lets long names wrap. "ab" gives 97, then 97 * 5 + 98 = 583.
        uint32_t h = 0;
        for (char c : s)
            h = h * 5 + uint32_t(int32_t(static_cast<signed char>(c)));
        return h;
    }
};

using LineBreakpoints = std::unordered_map<std::string, DebuggerBreakpoint, SourceNameHash>;

const char szConditions[] = "__dbgcond";

enum StepMode : int32_t
{
    stepNone = 0,
    stepInto = 1,
    stepOver = 2,
    stepOut = 3,
};

} // namespace

// Line number -> lower-case short source -> breakpoint.
std::unordered_map<int32_t, LineBreakpoints> g_Breakpoints(8);
// Per-thread trace entries; nothing records any in this engine.
std::unordered_map<lua_State*, std::vector<std::string>> g_ThreadHistory;

namespace {

// Destroys every breakpoint, possibly while one of their conditions is running, so the current
// pointer is dropped first and DebuggerIndex then answers from the globals. Condition numbers
// start again at 0.
void ResetBreakpoints()
{
    g_pDebuggerCurrentBreakpoint = nullptr;
    g_Breakpoints.clear();
    g_Breakpoints.rehash(8);
    g_Breakpoints.max_load_factor(1.0f);
    g_nDebuggerNextCondition = 0;
}

// [-0, +1, m] The registry table of the conditions, made on first use.
void PushConditions(lua_State* L)
{
    if (lua_getfield(L, LUA_REGISTRYINDEX, szConditions) == LUA_TTABLE)
        return;
    lua_pop(L, 1);
    lua_createtable(L, 0, 32);
    // lua_setfield pops the value it stores, so a copy is stored and the table itself stays as the
    // result.
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, szConditions);
}

// Reports once per descent: a recursion reports at the first call that reaches the limit and stays
// silent while it goes deeper. Only a later call at a smaller depth arms the report again, since
// returns are not checked.
void CheckDepth(lua_State* L)
{
    lua_Debug ar;
    // Level 256 exists when more than 256 calls lie above the base.
    if (lua_getstack(L, nDebuggerMaxDepth, &ar))
    {
        if (g_bDeepStackArmed)
        {
            g_bDeepStackArmed = false;
            LuaReportStackOverflow(L);
        }
    }
    else
        g_bDeepStackArmed = true;
}

// A text argument: a string or a pstr.
bool TextArg(lua_State* L, int nIndex, std::string& sOut)
{
    size_t nLength = 0;
    const char* p = LuaToStringOrPStr(L, nIndex, nLength);
    if (!p)
        return false;
    sOut.assign(p, nLength);
    return true;
}

int l_DebuggerSetHook(lua_State* L)
{
    // A hook belongs to one Lua thread. Without exactly one argument the main state is hooked; a
    // coroutine that already exists needs a call naming it.
    lua_State* pTarget = g_pLuaState ? g_pLuaState : L;
    if (lua_gettop(L) == 1)
    {
        pTarget = lua_tothread(L, 1);
        if (!pTarget)
        {
            LuaReportMessage(L, "Invalid parameter (thread expected)", 1);
            return 0;
        }
    }
    lua_sethook(pTarget, &DebuggerHook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE | LUA_MASKCOUNT, nDebuggerTickCount);
    return 0;
}

// Arms a step for the calling thread, so it has to be called on the thread that is to be stepped.
// An unknown mode leaves an earlier step as it was.
int l_DebuggerStep(lua_State* L)
{
    std::string sMode;
    if (lua_gettop(L) != 1 || !TextArg(L, 1, sMode))
    {
        LuaReportError(L, "Kesh::lua_DebuggerStep", "", 1);
        lua_pushboolean(L, 0);
        return 1;
    }
    const char* sz = sMode.c_str();
    if (strcasecmp(sz, "step over") == 0)
    {
        g_nDebuggerStepMode = stepOver;
        // Depth counts from the place where the step was asked for; step into ignores it.
        g_nDebuggerStepDepth = 0;
    }
    else if (strcasecmp(sz, "step into") == 0)
        g_nDebuggerStepMode = stepInto;
    else if (strcasecmp(sz, "step out") == 0)
    {
        g_nDebuggerStepMode = stepOut;
        g_nDebuggerStepDepth = 0;
    }
    else
        return 0;
    g_pDebuggerStepThread = L;
    return 0;
}

int l_DebuggerAddBreakpoint(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    if (nArgs != 2 && nArgs != 3)
        return 0;
    std::string sSource;
    if (!TextArg(L, 1, sSource) || lua_type(L, 2) != LUA_TNUMBER)
    {
        LuaReportError(L, "Kesh::lua_AddBreakpoint", "", 1);
        lua_pushboolean(L, 0);
        return 1;
    }
    const int32_t nLine = int32_t(lua_tointeger(L, 2));
    int32_t nCondition = -1;
    if (nArgs == 3)
    {
        // Numbers run from 0 upwards, which keeps -1 free to mean unconditional.
        nCondition = g_nDebuggerNextCondition++;
        PushConditions(L);
        lua_pushvalue(L, 3);
        lua_rawseti(L, -2, nCondition);
        lua_pop(L, 1);
    }
    LineBreakpoints& line = g_Breakpoints[nLine];
    if (line.empty())
    {
        line.rehash(8);
        line.max_load_factor(1.0f);
    }
    // An existing breakpoint stays as it is, condition included.
    auto [it, bNew] = line.try_emplace(Tamb::StrToLower(sSource));
    if (bNew)
        it->second.m_nCondition = nCondition;
    return 0;
}

// Replacing the condition table goes together with restarting the numbers: the old functions are
// released and number 0 can be handed out again.
int l_DebuggerClearBreakpoints(lua_State* L)
{
    ResetBreakpoints();
    lua_createtable(L, 0, 32);
    lua_setfield(L, LUA_REGISTRYINDEX, szConditions);
    return 0;
}

int l_DebuggerBreakExecution(lua_State*)
{
    // The next line event on any hooked thread takes the request, provided the hook is enabled.
    g_bDebuggerBreakRequested = true;
    return 0;
}

int l_DebuggerEnableHook(lua_State* L)
{
    if (lua_gettop(L) != 1 || !lua_isboolean(L, 1))
    {
        LuaReportError(L, "Kesh::lua_EnableHook", "", 1);
        lua_pushboolean(L, 0);
        return 1;
    }
    // The hook stays installed; while disabled it returns before counting calls, so step depth
    // does not follow calls made meanwhile.
    g_bDebuggerHookEnabled = lua_toboolean(L, 1);
    return 0;
}

// The __index handler of a condition's environment: the locals and upvalues of the function
// that hit the breakpoint (two calls out: the condition, then that function), else globals.
int l_DebuggerIndex(lua_State* L)
{
    const int t = lua_type(L, 2);
    DebuggerBreakpoint* bp = g_pDebuggerCurrentBreakpoint;
    if (bp && (t == LUA_TSTRING || t == LUA_TNUMBER))
    {
        auto it = bp->m_Names.find(lua_tostring(L, 2));
        lua_Debug ar;
        if (it != bp->m_Names.end() && lua_getstack(L, 2, &ar))
        {
            const int32_t n = it->second;
            // The sign tells the kind: 3 reads local 3, -2 reads upvalue 2. A name found here
            // never falls through to the globals, so a local holding nil hides a global of the
            // same name.
            if (n > 0)
            {
                // lua_getlocal pushes nothing when the slot is not active at this point, so a nil
                // takes its place as the result.
                if (!lua_getlocal(L, &ar, n))
                    lua_pushnil(L);
            }
            else if (lua_getinfo(L, "f", &ar))
            {
                if (!lua_getupvalue(L, -1, -n))
                    lua_pushnil(L);
                // The function pushed by lua_getinfo lies under the value and is removed.
                lua_remove(L, -2);
            }
            else
                lua_pushnil(L);
            return 1;
        }
    }
    lua_pushglobaltable(L);
    lua_pushvalue(L, 2);
    lua_gettable(L, -2);
    return 1;
}

int l_DebuggerInit(lua_State*)
{
    return 0;
}

// Unhooks the main state, or the caller when there is none; hooks set on other threads remain.
int l_DebuggerDone(lua_State* L)
{
    lua_sethook(g_pLuaState ? g_pLuaState : L, nullptr, 0, 0);
    return 0;
}

int l_DebuggerPreThreadResume(lua_State*)
{
    return 0;
}

int l_DebuggerPostThreadYield(lua_State* L)
{
    lua_pushinteger(L, 0);
    return 1;
}

int l_DebuggerClearThreadHistory(lua_State* L)
{
    g_ThreadHistory.erase(lua_tothread(L, lua_gettop(L)));
    return 0;
}

int l_DebuggerTracingEnabled(lua_State* L)
{
    lua_pushboolean(L, 0);
    return 1;
}

int l_DebuggerGetTrace(lua_State* L)
{
    std::string s;
    // The thread is taken from the last argument. A thread without entries gives an empty string.
    auto it = g_ThreadHistory.find(lua_tothread(L, lua_gettop(L)));
    if (it != g_ThreadHistory.end())
        for (const std::string& sEntry : it->second)
            s += sEntry;
    lua_pushlstring(L, s.data(), s.size());
    return 1;
}

} // namespace

// Collects the names visible at the first hit, then runs the condition in a protected call,
// leaving the stack as it was. The name map holds slot numbers, not values, so later hits read
// current values through DebuggerIndex.
bool DebuggerBreakpoint::Evaluate(lua_State* L, lua_Debug* ar)
{
    if (m_nCondition == -1)
        return true;
    if (!m_bNamesCollected)
    {
        for (int n = 1;; ++n)
        {
            const char* szName = lua_getlocal(L, ar, n);
            if (!szName)
                break;
            // Later slots overwrite earlier ones, so the innermost local wins: locals x, y, x give
            // x = 3 and y = 2. An upvalue x at 1 would then make it -1.
            m_Names[szName] = n;
            lua_pop(L, 1);
        }
        if (lua_getinfo(L, "f", ar))
        {
            for (int n = 1;; ++n)
            {
                const char* szName = lua_getupvalue(L, -1, n);
                if (!szName)
                    break;
                m_Names[szName] = -n;
                lua_pop(L, 1);
            }
            lua_pop(L, 1);
        }
        m_bNamesCollected = true;
    }
    const int32_t nCondition = m_nCondition;
    g_pDebuggerCurrentBreakpoint = this;
    lua_checkstack(L, 4);
    if (lua_getfield(L, LUA_REGISTRYINDEX, szConditions) == LUA_TTABLE)
        lua_rawgeti(L, -1, nCondition);
    else
        lua_pushnil(L);
    // Removes what lua_getfield pushed, leaving just the function for lua_pcall.
    lua_remove(L, -2);
    const int nStatus = lua_pcall(L, 0, 1, 0);
    // The condition may have cleared the breakpoints: this object is not touched again.
    g_pDebuggerCurrentBreakpoint = nullptr;
    if (nStatus != LUA_OK)
    {
        const int t = lua_type(L, -1);
        // Other error values are not converted, since they have no plain text; they are logged as
        // "(null)".
        const char* szError = (t == LUA_TSTRING || t == LUA_TNUMBER) ? lua_tostring(L, -1) : nullptr;
        Debug::Log(g_LogDebug, "Condition error: %s", szError ? szError : "(null)");
        lua_pop(L, 1);
        return true;
    }
    const bool bStop = lua_toboolean(L, -1);
    lua_pop(L, 1);
    return bStop;
}

// Expects the record of a line event, where Lua has already filled currentline. The line is looked
// up first, so the source is fetched and lowered only for lines that have a breakpoint.
bool DebuggerCheckBreakpoint(lua_State* L, lua_Debug* ar)
{
    auto it = g_Breakpoints.find(ar->currentline);
    if (it == g_Breakpoints.end())
        return false;
    if (!lua_getinfo(L, "S", ar))
        return false;
    auto jt = it->second.find(Tamb::StrToLower(ar->short_src));
    if (jt == it->second.end())
        return false;
    return jt->second.Evaluate(L, ar);
}

void DebuggerHook(lua_State* L, lua_Debug* ar)
{
    if (!g_bDebuggerHookEnabled)
        return;
    switch (ar->event)
    {
    case LUA_HOOKCALL:
        if (L == g_pDebuggerStepThread)
            ++g_nDebuggerStepDepth;
        CheckDepth(L);
        break;
    // A tail call replaces its caller's frame and the pair ends with a single return, so counting
    // it would leave the step depth one too high.
    case LUA_HOOKTAILCALL:
        CheckDepth(L);
        break;
    case LUA_HOOKRET:
        if (L == g_pDebuggerStepThread)
            --g_nDebuggerStepDepth;
        break;
    case LUA_HOOKLINE:
    {
        bool bStop = false;
        if (g_bDebuggerBreakRequested)
        {
            // Cleared before the script runs, so one request stops one line and a request made
            // during the stop is kept.
            g_bDebuggerBreakRequested = false;
            bStop = true;
        }
        else
        {
            // Stepping over a line that calls f: the call makes the depth 1, lines in f pass, the
            // return makes it 0 and the next line stops. Stepping out waits for -1, reached when
            // the current function itself returns.
            if (L == g_pDebuggerStepThread)
                bStop = g_nDebuggerStepMode == stepInto || (g_nDebuggerStepMode == stepOver && g_nDebuggerStepDepth <= 0) ||
                        (g_nDebuggerStepMode == stepOut && g_nDebuggerStepDepth < 0);
            if (!bStop)
                bStop = DebuggerCheckBreakpoint(L, ar);
            if (bStop)
            {
                // The step must end before the break function is called, because that function may
                // arm the next one with DebuggerStep.
                g_nDebuggerStepMode = stepNone;
                g_pDebuggerStepThread = nullptr;
            }
        }
        if (bStop)
            CallLuaTableFunction(L, nullptr, "hookBreakLuaDebugger");
        break;
    }
    case LUA_HOOKCOUNT:
        CallLuaTableFunction(L, nullptr, "hookTickLuaDebugger");
        break;
    default:
        break;
    }
}

// These globals outlive a script state, so thread pointers and condition numbers from an earlier
// one are dropped before the functions become callable.
void RegisterDebugger(lua_State* L)
{
    g_bDebuggerHookEnabled = true;
    g_bDebuggerBreakRequested = false;
    g_nDebuggerStepMode = stepNone;
    g_pDebuggerStepThread = nullptr;
    g_nDebuggerStepDepth = 0;
    g_bDeepStackArmed = true;
    ResetBreakpoints();
    g_ThreadHistory.clear();

    static const luaL_Reg s_Functions[] = {
        {"DebuggerSetHook", &l_DebuggerSetHook},
        {"DebuggerStep", &l_DebuggerStep},
        {"DebuggerAddBreakpoint", &l_DebuggerAddBreakpoint},
        {"DebuggerClearBreakpoints", &l_DebuggerClearBreakpoints},
        {"DebuggerBreakExecution", &l_DebuggerBreakExecution},
        {"DebuggerEnableHook", &l_DebuggerEnableHook},
        {"DebuggerIndex", &l_DebuggerIndex},
        {"DebuggerInit", &l_DebuggerInit},
        {"DebuggerDone", &l_DebuggerDone},
    };
    for (const luaL_Reg& f : s_Functions)
        lua_register(L, f.name, f.func);
}

void RegisterDebuggerTrace(lua_State* L)
{
    static const luaL_Reg s_Functions[] = {
        {"DebuggerPreThreadResume", &l_DebuggerPreThreadResume},
        {"DebuggerPostThreadYield", &l_DebuggerPostThreadYield},
        {"DebuggerClearThreadHistory", &l_DebuggerClearThreadHistory},
        {"DebuggerTracingEnabled", &l_DebuggerTracingEnabled},
        {"DebuggerGetTrace", &l_DebuggerGetTrace},
        {nullptr, nullptr},
    };
    LuaRegisterFunctions(L, "", s_Functions);
}

} // namespace Kesh
