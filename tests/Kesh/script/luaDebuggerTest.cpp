// The native half of the script debugger: breakpoints, conditions and their free names,
// stepping, the too-deep report and the argument checks.
#include "luaStateFixture.h"

#include <string>
#include <vector>

#include "Kesh/script/luaDebugger.h"
#include "Kesh/script/luaError.h"
#include "Kesh/script/luaPStr.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crAssert.h"
#include "lua/lua.h"

namespace {

// The script half: records where it stopped as "source:line" and hands out the next step.
const char s_szScriptHalf[] = R"(
hits = {}
steps = {}
ticks = 0
function hookBreakLuaDebugger()
    local info = debug.getinfo(2, "Sl")
    hits[#hits + 1] = info.short_src .. ":" .. info.currentline
    local step = table.remove(steps, 1)
    if step then DebuggerStep(step) end
end
function hookTickLuaDebugger() ticks = ticks + 1 end
function Hits() local s = table.concat(hits, ",") hits = {} return s end
)";

// Line numbers matter here: the breakpoints below name them.
const char s_szProgram[] = "local function f()\n"   // 1
                           "  local a = 1\n"         // 2
                           "  return a\n"            // 3
                           "end\n"                   // 4
                           "local function g()\n"    // 5
                           "  local x = f()\n"       // 6
                           "  local y = 2\n"         // 7
                           "  return x + y\n"        // 8
                           "end\n"                   // 9
                           "return g()\n";           // 10

// Every test starts from a state that holds the script half and the program's text in the global
// "program". A chunk loads that text under a name of its choice: load(program, '@Test.lua') gives
// frames with the short source Test.lua, which is what breakpoints are compared with.
class LuaDebugger : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        ASSERT_EQ(Run(s_szScriptHalf), "");
        lua_pushstring(L, s_szProgram);
        lua_setglobal(L, "program");
    }
    void TearDown() override
    {
        // Some tests end with the hook still set, such as the one on single threads. The call
        // needs a live state, so it comes before the base class's TearDown.
        Run("DebuggerDone()");
        LuaStateTest::TearDown();
    }
};

TEST_F(LuaDebugger, ABreakpointMatchesTheShortSourceWithoutRegardToCase)
{
    EXPECT_EQ(Run("DebuggerClearBreakpoints()\n"
                  "DebuggerAddBreakpoint('test.lua', 7)\n"
                  "DebuggerAddBreakpoint('other.lua', 2)\n"
                  "DebuggerSetHook()\n"
                  "local r = load(program, '@Test.lua')()\n"
                  "DebuggerDone()\n"
                  "return r, Hits()"),
              "3,Test.lua:7");
    // Without the hook nothing stops.
    EXPECT_EQ(Run("load(program, '@Test.lua')() return Hits()"), "");
}

TEST_F(LuaDebugger, StepOverIntoAndOut)
{
    const struct
    {
        const char* szSteps;
        const char* szHits;
    } cases[] = {
        // Over a line that calls f: the next line of g, nothing inside f.
        {"{'step over'}", "T.lua:6,T.lua:7"},
        // g is tail-called: after it the caller's next line (the test chunk's line 6).
        {"{'step over', 'step over', 'step over'}", "T.lua:6,T.lua:7,T.lua:8,test:6"},
        {"{'step into'}", "T.lua:6,T.lua:2"},
        {"{'STEP INTO', 'step into', 'step into'}", "T.lua:6,T.lua:2,T.lua:3,T.lua:7"},
        // Out of f: the first line run after it returned.
        {"{'step into', 'step out'}", "T.lua:6,T.lua:2,T.lua:7"},
        // "step" alone is no step.
        {"{'step'}", "T.lua:6"},
    };
    for (const auto& c : cases)
    {
        const std::string sCode = std::string("steps = ") + c.szSteps +
                                  "\nDebuggerClearBreakpoints()\n"
                                  "DebuggerAddBreakpoint('t.lua', 6)\n"
                                  "DebuggerSetHook()\n"
                                  "load(program, '@T.lua')()\n"
                                  "DebuggerDone()\n"
                                  "return Hits()";
        EXPECT_EQ(Run(sCode.c_str()), c.szHits) << c.szSteps;
        // The step mode and its thread are C++ globals, not part of the Lua state. Clearing them
        // by hand lets the next case begin with no step pending.
        Kesh::g_nDebuggerStepMode = 0;
        Kesh::g_pDebuggerStepThread = nullptr;
    }
}

// A result is judged as Lua judges truth: nil and false let the program run on, 0 and 'yes' stop
// it. A condition that fails stops it too and leaves a line in the log.
TEST_F(LuaDebugger, ConditionsStopOnTruthAndOnErrors)
{
    const struct
    {
        const char* szCondition;
        bool bStops;
    } cases[] = {
        {"function() return 0 end", true},  // 0 is true
        {"function() return nil end", false},
        {"function() return false end", false},
        {"function() return 'yes' end", true},
        {"function() raise('broken') end", true},
        {"function() raise({}) end", true},
        {"42", true},                       // not callable: an error
    };
    for (const auto& c : cases)
    {
        const std::string sCode = std::string("DebuggerClearBreakpoints()\n"
                                              "DebuggerAddBreakpoint('c.lua', 7, ") +
                                  c.szCondition +
                                  ")\n"
                                  "DebuggerSetHook()\n"
                                  "load(program, '@c.lua')()\n"
                                  "DebuggerDone()\n"
                                  "return Hits()";
        EXPECT_EQ(Run(sCode.c_str()), c.bStops ? "c.lua:7" : "") << c.szCondition;
    }
    std::vector<std::string> conditionErrors;
    // The loop above never empties the log, so the lines of all seven cases are gathered here in
    // case order. Three of the cases fail: the raised text, the raised table and 42.
    for (const std::string& s : TakeLog())
        if (s.rfind("Condition error: ", 0) == 0)
            conditionErrors.push_back(s);
    ASSERT_EQ(conditionErrors.size(), 3u);
    EXPECT_NE(conditionErrors[0].find("broken"), std::string::npos);
    EXPECT_EQ(conditionErrors[1], "Condition error: (null)");
}

TEST_F(LuaDebugger, ConditionsSeeLocalsAndUpvaluesAndAnUpvalueWins)
{
    // v is an upvalue of h and, later, also a local of it.
    const char* szCode = "local v = 'up'\n"              // 1
                         "local z = 5\n"                 // 2
                         "local function h()\n"          // 3
                         "  local w = v .. z\n"          // 4
                         "  local v = 'local'\n"         // 5
                         "  local count = 3\n"           // 6
                         "  return w\n"                  // 7
                         "end\n"                         // 8
                         "return h()\n";                 // 9
    lua_pushstring(L, szCode);
    lua_setglobal(L, "shadow");
    const struct
    {
        const char* szExpr;
        bool bStops;
    } cases[] = {
        {"v == 'up'", true},
        {"v == 'local'", false},
        {"count == 3 and w == 'up5'", true},
        {"z == 5", true},
        {"missing == nil and print ~= nil", true}, // not a local: the globals
        {"count == 4", false},
    };
    for (const auto& c : cases)
    {
        // The condition is loaded with env as its environment. As env is empty, each free name
        // falls through to __index, that is to DebuggerIndex, which looks it up in the stopped
        // frame.
        const std::string sCode =
            std::string("DebuggerClearBreakpoints()\n"
                        "local env = setmetatable({}, {__index = DebuggerIndex})\n"
                        "DebuggerAddBreakpoint('s.lua', 7, load([[return ") +
            c.szExpr +
            "]], '=cond', 't', env))\n"
            "DebuggerSetHook()\n"
            "local r = load(shadow, '@s.lua')()\n"
            "DebuggerDone()\n"
            "return r, Hits()";
        // Without a stop Hits gives an empty text, so the result ends at the comma: "up5,".
        EXPECT_EQ(Run(sCode.c_str()), std::string("up5,") + (c.bStops ? "s.lua:7" : "")) << c.szExpr;
    }
}

TEST_F(LuaDebugger, FreeNamesReadTheGlobalsOutsideAConditionAndAfterAClear)
{
    // A condition that clears the breakpoints (freeing its own) and then reads a free name,
    // and DebuggerIndex called outside any condition: both read the globals. Before the fix
    // both read through a freed breakpoint (AddressSanitizer reports it).
    EXPECT_EQ(Run("a = 'global a'\n"
                  "seen = nil\n"
                  "DebuggerClearBreakpoints()\n"
                  "local env = setmetatable({}, {__index = DebuggerIndex})\n"
                  "DebuggerAddBreakpoint('p.lua', 2, load('DebuggerClearBreakpoints() seen = a return true', '=c', 't', env))\n"
                  "DebuggerSetHook()\n"
                  "load('local a = 1\\nlocal b = a\\nreturn b', '@p.lua')()\n"
                  "DebuggerDone()\n"
                  "return Hits(), rawget(env, 'seen'), DebuggerIndex(nil, 'a'), DebuggerIndex({}, 1)"),
              "p.lua:2,global a,global a,nil");
    // During a condition, a lookup from where no call lies two levels out (a coroutine of its
    // own) reads the globals.
    EXPECT_EQ(Run("DebuggerClearBreakpoints()\n"
                  "DebuggerAddBreakpoint('q.lua', 2, function()\n"
                  "  return coroutine.wrap(DebuggerIndex)(nil, 'a') == 'global a' end)\n"
                  "DebuggerSetHook()\n"
                  "load('local a = 1\\nlocal b = a\\nreturn b', '@q.lua')()\n"
                  "DebuggerDone()\n"
                  "return Hits()"),
              "q.lua:2");
}

// This must stay a test of its own: the other tests with conditions call DebuggerClearBreakpoints
// first, so only here is a condition stored in a state where no clear has run.
TEST_F(LuaDebugger, AConditionalBreakpointNeedsNoClearFirst)
{
    // A fresh state has no "__dbgcond" table yet.
    EXPECT_EQ(Run("DebuggerAddBreakpoint('n.lua', 7, function() return true end)\n"
                  "DebuggerSetHook()\n"
                  "load(program, '@n.lua')()\n"
                  "DebuggerDone()\n"
                  "return Hits()"),
              "n.lua:7");
}

// The two names differ only in case, so both breakpoints mean the same line. Had the second
// replaced the first, its condition would return false and no stop would be recorded.
TEST_F(LuaDebugger, TheFirstBreakpointOnALineStays)
{
    EXPECT_EQ(Run("DebuggerClearBreakpoints()\n"
                  "DebuggerAddBreakpoint('d.lua', 7)\n"
                  "DebuggerAddBreakpoint('D.lua', 7, function() return false end)\n"
                  "DebuggerSetHook()\n"
                  "load(program, '@d.lua')()\n"
                  "DebuggerDone()\n"
                  "return Hits()"),
              "d.lua:7");
}

TEST_F(LuaDebugger, BreakRequestsAndTheHookSwitch)
{
    EXPECT_EQ(Run("DebuggerClearBreakpoints()\n"
                  "DebuggerSetHook()\n"
                  "DebuggerBreakExecution()\n"
                  "local x = 1\n"
                  "local y = 2\n"
                  "DebuggerDone()\n"
                  "return Hits()"),
              "test:4");
    EXPECT_EQ(Run("DebuggerClearBreakpoints()\n"
                  "DebuggerAddBreakpoint('e.lua', 7)\n"
                  "DebuggerSetHook()\n"
                  "DebuggerEnableHook(false)\n"
                  "load(program, '@e.lua')()\n"
                  "DebuggerEnableHook(true)\n"
                  "load(program, '@e.lua')()\n"
                  "DebuggerDone()\n"
                  "return Hits()"),
              "e.lua:7");
}

TEST_F(LuaDebugger, CountEventsCallTheTick)
{
    EXPECT_EQ(Run("DebuggerSetHook()\n"
                  "local n = 0 for i = 1, 200000 do n = n + i end\n"
                  "DebuggerDone()\n"
                  "return ticks > 0"),
              "true");
}

TEST_F(LuaDebugger, OneThreadIsHookedPerCall)
{
    EXPECT_EQ(Run("DebuggerClearBreakpoints()\n"
                  "DebuggerAddBreakpoint('co.lua', 7)\n"
                  "local f = load(program, '@co.lua')\n"
                  "local co = coroutine.create(f)\n"
                  "DebuggerSetHook(co)\n"
                  "f()\n"
                  "local before = Hits()\n"
                  "coroutine.resume(co)\n"
                  "return before, Hits()"),
              ",co.lua:7");
    // Scheduler threads can be hooked as they are made; a killed thread loses its hook.
    EXPECT_EQ(Run("ThreadDebugHook = DebuggerSetHook\n"
                  "ThreadsEnableDebugHook(true)\n"
                  "local th = CreateGameTimeThread(load(program, '@co.lua'))\n"
                  "ThreadsEnableDebugHook(false)\n"
                  "local hooked = debug.gethook(th) ~= nil\n"
                  "AdvanceGameTime(GameTime())\n"
                  "return hooked, debug.gethook(th) == nil, Hits()"),
              "true,true,co.lua:7");
}

// The recursive call is stored in r before it is returned. Written as return f(k - 1) it would be
// a tail call, which reuses the frame, and the depth would not grow. At the limit, f(255) gives
// 256 levels and no report, f(256) gives 257 and one.
TEST_F(LuaDebugger, TheDepthReportFiresBeyond256Levels)
{
    // The chunk is level 1; f(k) called from it reaches 1 + k levels.
    const char* szCode = "local function f(k) if k > 1 then local r = f(k - 1) return r end return 0 end\n"
                         "DebuggerSetHook()\n"
                         "f(%d)\n"
                         "DebuggerDone()\n";
    // Counts the reports since the last call, because TakeLog also empties the log. Without a call
    // after each run the counts of two runs would add up.
    auto reports = [this] {
        int n = 0;
        for (const std::string& s : TakeLog())
            if (s.rfind("Call stack too big, possible overflow", 0) == 0)
                ++n;
        return n;
    };
    char sz[512];
    std::snprintf(sz, sizeof(sz), szCode, 255);
    Run(sz);
    EXPECT_EQ(reports(), 0) << "256 levels";
    std::snprintf(sz, sizeof(sz), szCode, 256);
    Run(sz);
    EXPECT_EQ(reports(), 1) << "257 levels";
    // Once per excursion: a deeper run reports once, and again only after a shallow call.
    std::snprintf(sz, sizeof(sz), szCode, 300);
    Run(sz);
    EXPECT_EQ(reports(), 1);
    // Each deep(270) reaches 271 levels. Between the two the chunk is back at level 1, so the
    // second call makes a report of its own.
    Run("DebuggerSetHook() local function deep(k) if k > 1 then local r = deep(k - 1) return r end "
        "return 0 end deep(270) deep(270) DebuggerDone()");
    EXPECT_EQ(reports(), 2);
}

Debug::AssertAnswer AnswerDebug(const char*)
{
    return Debug::AssertAnswer::Debug;
}

TEST_F(LuaDebugger, WithADebuggerAttachedTheDepthReportStartsIt)
{
    // "config.LuaDebugger" on, and the assert dialog answered with Debug: the report hands the
    // hooked thread to the script debugger.
    Kesh::Vars::config_LuaDebugger.Set(true);
    Debug::ClearAssertIgnores();
    Debug::SetAssertDialog(&AnswerDebug);
    // f runs in a coroutine because startdebugger gets a thread value for one, while
    // StackOverflowReport in luaErrorTest.cpp expects nil for the main thread. f(300) is 300
    // levels deep there, yet a single hand-over is recorded.
    EXPECT_EQ(Run("started = {}\n"
                  "function startdebugger(th) started[#started + 1] = type(th) end\n"
                  "local function f(k) if k > 1 then local r = f(k - 1) return r end return 0 end\n"
                  "local co = coroutine.create(f)\n"
                  "DebuggerSetHook(co)\n"
                  "coroutine.resume(co, 300)\n"
                  "return table.concat(started, ',')"),
              "thread");
    // The dialog and the config variable live outside the Lua state, so they are put back by hand
    // for later tests.
    Debug::SetAssertDialog(nullptr);
    Kesh::Vars::config_LuaDebugger.Set(false);
    EXPECT_FALSE(Kesh::Vars::config_InDebugger.m_bValue);
    TakeLog();
}

TEST_F(LuaDebugger, WrongArgumentsAreReported)
{
    // Seven calls get wrong arguments but six reports are expected, so reports and calls do not
    // match one to one: errors[3] is already that of DebuggerStep(5). Adding or removing a call
    // here can shift the fixed indexes below.
    EXPECT_EQ(Run("return DebuggerAddBreakpoint(1, 2)"), "false");
    EXPECT_EQ(Run("return DebuggerAddBreakpoint('x.lua', 'two')"), "false");
    EXPECT_EQ(Run("return select('#', DebuggerAddBreakpoint('x.lua'))"), "0");
    EXPECT_EQ(Run("return DebuggerStep()"), "false");
    EXPECT_EQ(Run("return DebuggerStep(5)"), "false");
    EXPECT_EQ(Run("return DebuggerEnableHook('yes')"), "false");
    EXPECT_EQ(Run("return select('#', DebuggerSetHook(5))"), "0");
    const std::vector<std::string> errors = TakeLuaErrors();
    ASSERT_EQ(errors.size(), 6u);
    EXPECT_EQ(errors[0].rfind("[LUA ERROR] Kesh::lua_AddBreakpoint: refused its arguments (number, number)\n", 0), 0u)
        << errors[0];
    EXPECT_EQ(errors[3].rfind("[LUA ERROR] Kesh::lua_DebuggerStep: refused its arguments (number)\n", 0), 0u) << errors[3];
    EXPECT_EQ(errors[4].rfind("[LUA ERROR] Kesh::lua_EnableHook: refused its arguments (string)\n", 0), 0u) << errors[4];
    EXPECT_EQ(errors[5].rfind("[LUA ERROR] Invalid parameter (thread expected)\n", 0), 0u) << errors[5];
    EXPECT_EQ(Run("return select('#', DebuggerInit())"), "0");
    // A pstr is a text as well.
    lua_register(L, "PStr", [](lua_State* S) {
        size_t n = 0;
        const char* p = lua_tolstring(S, 1, &n);
        Kesh::LuaPushNewPStr(S, p, int64_t(n));
        return 1;
    });
    EXPECT_EQ(Run("DebuggerClearBreakpoints()\n"
                  "DebuggerAddBreakpoint(PStr('PS.lua'), 7)\n"
                  "DebuggerSetHook()\n"
                  "load(program, '@ps.lua')()\n"
                  "DebuggerStep(PStr('step over'))\n"
                  "DebuggerDone()\n"
                  "return Hits()"),
              "ps.lua:7,test:6"); // the step stops at the chunk's next line
    Kesh::g_nDebuggerStepMode = 0;
    Kesh::g_pDebuggerStepThread = nullptr;
}

TEST_F(LuaDebugger, TraceFunctionsRecordNothing)
{
    Kesh::RegisterDebuggerTrace(L);
    lua_settop(L, 0);
    // DebuggerPostThreadYield stands in the middle of the list and so gives exactly one value, a
    // real 0. The last 0 is a count: DebuggerPreThreadResume returned nothing.
    EXPECT_EQ(Run("local co = coroutine.create(print)\n"
                  "DebuggerClearThreadHistory(co)\n"
                  "return DebuggerGetTrace(co), DebuggerTracingEnabled(), DebuggerPostThreadYield(), "
                  "select('#', DebuggerPreThreadResume())"),
              ",false,0,0");
}

} // namespace
