// The native half of the script debugger: a call, return, line and count hook on chosen
// threads, breakpoints by line and lower-case short source (optionally with a condition
// function), step over / into / out, and the too-deep call stack report. Whenever execution is
// to stop, the hook calls the script function "hookBreakLuaDebugger" on the stopped thread;
// every 150,000 instructions it calls "hookTickLuaDebugger". Game thread only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

struct lua_State;
struct lua_Debug;

namespace Kesh {

struct DebuggerBreakpoint
{
    bool m_bNamesCollected = false;
    int32_t m_nCondition = -1;   // key in the registry table "__dbgcond"; -1 unconditional
    // Free names of the condition: n > 0 local n of the function that hit the breakpoint,
    // -n its upvalue n (an upvalue wins over a local of the same name).
    std::unordered_map<std::string, int32_t> m_Names;

    // Whether execution stops here: always without a condition; otherwise by the condition's
    // truth, and on its error (logged as "Condition error: %s").
    bool Evaluate(lua_State* L, lua_Debug* ar);
};

extern bool g_bDebuggerHookEnabled;
extern bool g_bDebuggerBreakRequested;
extern int32_t g_nDebuggerStepMode;       // 0 none, 1 into, 2 over, 3 out
extern lua_State* g_pDebuggerStepThread;
extern int32_t g_nDebuggerStepDepth;      // calls minus returns of the step thread
extern bool g_bDeepStackArmed;
extern int32_t g_nDebuggerNextCondition;
// The breakpoint whose condition is running; null at any other time.
extern DebuggerBreakpoint* g_pDebuggerCurrentBreakpoint;

// Call levels above a thread's base beyond which the too-deep report fires.
inline constexpr int nDebuggerMaxDepth = 256;
inline constexpr int nDebuggerTickCount = 150000;

void DebuggerHook(lua_State* L, lua_Debug* ar);
bool DebuggerCheckBreakpoint(lua_State* L, lua_Debug* ar);

// [-0, +0, m] The nine debugger functions into the globals table; the debugger state starts
// afresh (the conditions of an earlier state are gone).
void RegisterDebugger(lua_State* L);
// [-0, +0, m] The five trace functions into the globals table.
void RegisterDebuggerTrace(lua_State* L);

} // namespace Kesh
