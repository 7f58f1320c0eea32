// Reports of failed checks and errors, and protected calls into scripts by name.
#include "luaStateFixture.h"

#include "Kesh/script/luaGameLock.h"
#include "Kesh/collision/luaCollide.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "Kesh/script/luaState.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crAssert.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace {

int l_GetWalkableObject(lua_State* L)
{
    int32_t n;
    // LuaGetInt returns null on success and otherwise a text for the report, so n is read only
    // after this check. The report starts at stack level 1: level 0 would be this C function, and
    // the first line shown is its caller.
    if (const char* szErr = Kesh::LuaGetInt(L, 1, n))
        return Kesh::LuaReportError(L, "Kesh::l_GetWalkableObject", szErr, 1);
    lua_pushinteger(L, n);
    return 1;
}

class LuaErrors : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        lua_register(L, "GetWalkableObject", &l_GetWalkableObject);
    }
    // Runs a chunk named like a file of the packs.
    std::string RunFile(const char* szCode) { return kesh_test::RunChunk(L, szCode, "@Lua/test.lua"); }
};

TEST_F(LuaErrors, AReportNamesTheFunctionAndShowsTheScriptStack)
{
    // A failed check returns no values (the report's false as the result count).
    EXPECT_EQ(RunFile("local function caller()\n"
                      "  local r = GetWalkableObject('x') return r\n"
                      "end\n"
                      "local r = caller() return r"),
              "nil");
    const std::vector<std::string> errors = TakeLuaErrors();
    ASSERT_EQ(errors.size(), 1u);
    // The check's condition is empty (the reader's text): the line names what was refused.
    EXPECT_EQ(errors[0], "[LUA ERROR] Kesh::l_GetWalkableObject: refused its arguments (string)\n"
                         "Lua/test.lua(2): local caller\n"
                         "Lua/test.lua(4):  <>\n"
                         "        --- end of stack");
}

TEST_F(LuaErrors, AnEmptyConditionNamesTheRefusedArguments)
{
    // A binding without a condition of its own, called under another script name: the report
    // carries the C name and what the call gave it.
    Kesh::RegisterPassabilityLua(L);
    // With an empty condition the report lists the argument types; Check below passes a text, and
    // that is shown instead. The list stops after eight types: Refuse gets nine arguments, and the
    // ninth becomes three dots.
    lua_register(L, "Refuse", [](lua_State* S) { return int(Kesh::LuaReportError(S, "Kesh::l_Refuse", "", 1)); });
    lua_register(L, "Check", [](lua_State* S) { return int(Kesh::LuaReportError(S, "Kesh::l_Check", "n > 0", 1)); });
    const struct
    {
        const char* szCall;
        const char* szLine;
    } aCases[] = {
        {"C_SlideMovePassability()", "Kesh::l_SlideMovePassability: refused its arguments (none)"},
        {"C_SlideMovePassability(false, point(1, 2), 'east')",
         "Kesh::l_SlideMovePassability: refused its arguments (boolean, Kesh.Point, string)"},
        {"Refuse(nil, 1, 2.5, {}, print, 'x', true, coroutine.create(print), 9)",
         "Kesh::l_Refuse: refused its arguments (nil, number, number, table, function, string, boolean, thread, ...)"},
        {"Check('x')", "Kesh::l_Check: n > 0"},
    };
    for (const auto& c : aCases)
    {
        EXPECT_EQ(RunFile(c.szCall), "") << c.szCall;
        const std::vector<std::string> errors = TakeLuaErrors();
        ASSERT_EQ(errors.size(), 1u) << c.szCall;
        EXPECT_EQ(errors[0], std::string("[LUA ERROR] ") + c.szLine + "\nLua/test.lua(1):  <>\n        --- end of stack")
            << c.szCall;
    }
}

TEST_F(LuaErrors, CallStackText)
{
    // No frame at the level: only the end line, after the prefix.
    EXPECT_EQ(Kesh::LuaGetCallStack(L, 5, false, ">"), ">        --- end of stack");
    // Level 0 is the C function itself, which has no script line and shows as [C] with -1.
    lua_register(L, "Stack", [](lua_State* S) {
        lua_pushstring(S, Kesh::LuaGetCallStack(S, 0, false, "  ").c_str());
        return 1;
    });
    EXPECT_EQ(RunFile("function named() return Stack() end\nreturn (named())"),
              "  [C](-1): global Stack\n"
              "  Lua/test.lua(1): global named\n"
              "  Lua/test.lua(2):  <>\n"
              "          --- end of stack");
}

TEST_F(LuaErrors, LongMessagesAreCut)
{
    const std::string sLong(3000, 'm');
    // Of the 3000 characters 1023 remain. The mark in front is not counted, and the stack text
    // follows the cut message, so a long message cannot push it out.
    Kesh::LuaReportMessage(L, sLong.c_str(), 0);
    const std::vector<std::string> errors = TakeLuaErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "[LUA ERROR] " + std::string(1023, 'm') + "\n        --- end of stack");
    EXPECT_EQ(Kesh::LuaArgError(L, "%s %d", "never", 1), std::string());
}

// The handler writes a report, and the caller still gets the error value itself: nil stays nil
// although the report speaks of an unknown error. raise adds no position, so 'text' arrives bare,
// while an error of the VM opens with "f:1:", taken from the chunk name "=f".
TEST_F(LuaErrors, TheMessageHandlerReportsAndPassesTheErrorOn)
{
    struct Case
    {
        const char* code;
        const char* report;   // first line of the report
        const char* error;    // the error value the caller gets
    };
    const Case cases[] = {
        {"raise()", "[LUA ERROR] unknown lua procall error", "nil"},
        {"raise(nil)", "[LUA ERROR] unknown lua procall error", "nil"},
        {"raise(42)", "[LUA ERROR] 42", "42"},
        {"local n = nil; return n + 1", "[LUA ERROR] f:1: attempt to perform arithmetic on a nil value (local 'n')",
         "f:1: attempt to perform arithmetic on a nil value (local 'n')"}, // the VM's position prefix
        {"raise('text')", "[LUA ERROR] text", "text"},
        {"local t = nil; return t.x", "[LUA ERROR] f:1: attempt to index a nil value (local 't')",
         "f:1: attempt to index a nil value (local 't')"},
    };
    for (const Case& c : cases)
    {
        ASSERT_EQ(luaL_loadbufferx(L, c.code, strlen(c.code), "=f", nullptr), LUA_OK);
        lua_setglobal(L, "f");
        const int nTop = lua_gettop(L);
        Kesh::LuaPushFunction(L, nullptr, "f");
        EXPECT_NE(Kesh::LuaPCall(L, "f", 0, 1), LUA_OK) << c.code;
        // The type is asked first because lua_tostring gives null for nil, and a std::string must
        // not be built from null.
        EXPECT_EQ(lua_type(L, -1) == LUA_TNIL ? std::string("nil") : std::string(lua_tostring(L, -1)), c.error) << c.code;
        lua_settop(L, nTop);
        const std::vector<std::string> errors = TakeLuaErrors();
        ASSERT_EQ(errors.size(), 1u) << c.code;
        EXPECT_EQ(errors[0].substr(0, errors[0].find('\n')), c.report) << c.code;
    }

    // A table has no text: the handler's own error is reported in turn and becomes the result.
    Run("function f() raise({}) end");
    Kesh::LuaPushFunction(L, nullptr, "f");
    // No results are asked for, but a failed call still leaves its error value on top, which the
    // next line reads.
    EXPECT_EQ(Kesh::LuaPCall(L, "f", 0, 0), LUA_ERRRUN);
    EXPECT_NE(std::string(lua_tostring(L, -1)).find("string expected, got table"), std::string::npos);
    lua_settop(L, 0);
    const std::vector<std::string> errors = TakeLuaErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("string expected, got table"), std::string::npos);
}

// The cases run in order and build on each other: called is 1 after the first, still 1 after the
// missing table, and 2 after the int in a table. A null table name means a global function. The
// script's print is replaced so that LuaPrint can be observed.
TEST_F(LuaErrors, CallsByNameKeepTheStackAndReportFailures)
{
    Run("Tab = {} function Tab.f() called = (called or 0) + 1 end "
        "function Echo(s) echoed = s end function Twice(n) doubled = n * 2 end "
        "function Yes() return true end function Number() return 1 end Num = 5 "
        "function print(s) printed = s end "
        "function openindebugger(f, l, m) opened = f .. ':' .. l .. ':' .. tostring(m) end "
        "function startdebugger(th) started = type(th) end");
    // This value lies below every call. A height of 1 after each case, the failed ones included,
    // shows that the calls remove what they push and leave the caller's value alone.
    lua_pushinteger(L, 99); // a value of the caller's
    struct Case
    {
        const char* name;
        std::function<bool()> call;
        bool ok;
        const char* check; // expression that must give "true" afterwards
    };
    bool b = false;
    const Case cases[] = {
        {"table function", [&] { return Kesh::CallLuaTableFunction(L, "Tab", "f"); }, true, "called == 1"},
        {"missing table", [&] { return Kesh::CallLuaTableFunction(L, "Nope", "f"); }, false, "called == 1"},
        {"non-table", [&] { return Kesh::CallLuaTableFunction(L, "Num", "f"); }, false, "true"},
        {"nil global", [&] { return Kesh::CallLuaTableFunction(L, nullptr, "Missing"); }, false, "true"},
        {"string", [&] { return Kesh::LuaCallWithString(nullptr, "Echo", "hi"); }, true, "echoed == 'hi'"},
        {"int", [&] { return Kesh::LuaCallWithInt(nullptr, "Twice", 21); }, true, "doubled == 42"},
        {"int in table", [&] { return Kesh::LuaCallWithInt("Tab", "f", 1); }, true, "called == 2"},
        {"bool", [&] { return Kesh::LuaCallGetBool(L, "Yes", b) && b; }, true, "true"},
        {"print", [&] { return Kesh::LuaPrint(L, "out"); }, true, "printed == 'out'"},
        {"open in debugger", [&] { return Kesh::LuaOpenInDebugger(L, "a.lua", 3, nullptr); }, true,
         "opened == 'a.lua:3:nil'"},
        {"start debugger", [&] { return Kesh::LuaStartDebuggerFor(L); }, true, "started == 'thread'"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.call(), c.ok) << c.name;
        EXPECT_EQ(lua_gettop(L), 1) << c.name;
        EXPECT_EQ(TakeLuaErrors().size(), c.ok ? 0u : 1u) << c.name;
        EXPECT_EQ(Run((std::string("return ") + c.check).c_str()), "true") << c.name;
    }
    // A result that is not a boolean leaves the output alone.
    b = true;
    // The return value says that the call went through, not what it gave. Number returns 1, which
    // Lua counts as true; trying b as true and then as false shows that the result is neither
    // converted nor used to clear b.
    EXPECT_TRUE(Kesh::LuaCallGetBool(L, "Number", b));
    EXPECT_TRUE(b);
    b = false;
    EXPECT_TRUE(Kesh::LuaCallGetBool(L, "Number", b));
    EXPECT_FALSE(b);
    lua_settop(L, 0);
}

// Three cases call something that is nil: a global, a field of Tab, and a global with an argument,
// which must not hide the missing function. Num exists but holds 5, so its message speaks of a
// number value.
TEST_F(LuaErrors, AMissingFunctionIsNamedInTheReport)
{
    // Called from C, a missing function gets no name from the VM: the report gives it.
    Run("Tab = {} Num = 5");
    struct Case
    {
        const char* name;
        std::function<bool()> call;
        const char* report;
    };
    const Case cases[] = {
        {"global", [&] { return Kesh::CallLuaTableFunction(L, nullptr, "DrawSplashScreen"); },
         "attempt to call a nil value (script function 'DrawSplashScreen')"},
        {"in a table", [&] { return Kesh::CallLuaTableFunction(L, "Tab", "Missing"); },
         "attempt to call a nil value (script function 'Missing')"},
        {"with an argument", [&] { return Kesh::LuaCallWithInt(nullptr, "OnApplicationQuit", 1); },
         "attempt to call a nil value (script function 'OnApplicationQuit')"},
        {"not a function", [&] { return Kesh::CallLuaTableFunction(L, nullptr, "Num"); },
         "attempt to call a number value"},
    };
    for (const Case& c : cases)
    {
        EXPECT_FALSE(c.call()) << c.name;
        EXPECT_EQ(lua_gettop(L), 0) << c.name;
        const std::vector<std::string> errors = TakeLuaErrors();
        ASSERT_EQ(errors.size(), 1u) << c.name;
        EXPECT_NE(errors[0].find(c.report), std::string::npos) << c.name << ": " << errors[0];
    }
}

// ---- hand-overs to the debugger ----

int s_nDialogs = 0;
// The answer CountDialog gives. SetUp resets the count but not this, so a test that relies on an
// answer sets it first.
Debug::AssertAnswer s_Answer = Debug::AssertAnswer::Ignore;
std::string s_sDialogText;

Debug::AssertAnswer CountDialog(const char* szText)
{
    ++s_nDialogs;
    s_sDialogText = szText;
    return s_Answer;
}

// The script functions that a report may call are replaced by recorders writing to one list, so
// their order can be checked and dofile loads nothing. Calls joins the list without clearing it,
// so entries add up within a test.
class LuaDebuggerReports : public LuaErrors
{
protected:
    void SetUp() override
    {
        LuaErrors::SetUp();
        s_nDialogs = 0;
        Debug::ClearAssertIgnores();
        Debug::SetAssertDialog(&CountDialog);
        Run("calls = {} "
            "function openindebugger(f, l, m) calls[#calls + 1] = 'open ' .. f .. ' ' .. l end "
            "function dofile(f) calls[#calls + 1] = 'dofile ' .. f end "
            "function startdebugger(th) calls[#calls + 1] = 'start ' .. type(th) end");
    }
    void TearDown() override
    {
        // The dialog and both config variables outlive the Lua state. Left as they are, they would
        // change what later tests see.
        Debug::SetAssertDialog(nullptr);
        Kesh::Vars::config_LuaDebugger.Set(false);
        Kesh::Vars::config_InDebugger.Set(false);
        LuaErrors::TearDown();
    }
    std::string Calls() { return Run("return table.concat(calls, ', ')"); }
};

TEST_F(LuaDebuggerReports, WithoutADebuggerSyntaxErrorsAreOnlyLogged)
{
    Kesh::LuaReportSyntaxError(L, "text of the error", "missing.lua", 3, "unexpected symbol");
    EXPECT_EQ(s_nDialogs, 0);
    EXPECT_EQ(Calls(), "");
    const std::vector<std::string> log = TakeLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "text of the error"); // the file does not exist: the text is logged
}

TEST_F(LuaDebuggerReports, DebugHandsTheFileToTheDebuggerAndLoadsItAgain)
{
    Kesh::Vars::config_LuaDebugger.Set(true);
    s_Answer = Debug::AssertAnswer::Debug;
    // Traced: the dialog is asked once, with the message and the place a.lua(7). The answer Debug
    // leads to openindebugger with file and line, then to dofile with the file, and the InDebugger
    // flag is down again on return.
    Kesh::LuaReportSyntaxError(L, "text", "a.lua", 7, "unexpected symbol");
    EXPECT_EQ(s_nDialogs, 1);
    EXPECT_NE(s_sDialogText.find("Syntax error: unexpected symbol"), std::string::npos);
    EXPECT_NE(s_sDialogText.find("a.lua(7)"), std::string::npos);
    EXPECT_EQ(Calls(), "open a.lua 7, dofile a.lua");
    EXPECT_FALSE(Kesh::Vars::config_InDebugger.m_bValue);

    // While the debugger is in charge, no further dialog.
    Kesh::Vars::config_InDebugger.Set(true);
    // With the flag already set the report asks nothing and does not lower it either: it is still
    // up afterwards.
    Kesh::LuaReportSyntaxError(L, "text", "a.lua", 7, "again");
    EXPECT_EQ(s_nDialogs, 1);
    EXPECT_TRUE(Kesh::Vars::config_InDebugger.m_bValue);
}

TEST_F(LuaDebuggerReports, ASyntaxErrorDuringTheRetryOpensTheDebuggerAgain)
{
    Kesh::Vars::config_LuaDebugger.Set(true);
    s_Answer = Debug::AssertAnswer::Debug;
    // The reloaded file fails once more, reporting through syntax_error as the loader would.
    lua_register(L, "syntax_error", [](lua_State* S) {
        Kesh::LuaReportSyntaxError(S, "text", "b.lua", 2, "still wrong");
        return 0;
    });
    // This replaces the recorder from SetUp. It fails on its first run only, which lets the
    // exchange come to an end.
    Run("retries = 0 function dofile(f) calls[#calls + 1] = 'dofile ' .. f "
        "retries = retries + 1 if retries == 1 then syntax_error() end end");
    Kesh::LuaReportSyntaxError(L, "text", "b.lua", 1, "wrong");
    EXPECT_EQ(s_nDialogs, 1);
    EXPECT_EQ(Calls(), "open b.lua 1, dofile b.lua, open b.lua 2, dofile b.lua");
}

TEST_F(LuaDebuggerReports, StackOverflowReport)
{
    Kesh::LuaReportStackOverflow(L);
    EXPECT_EQ(s_nDialogs, 0);
    std::vector<std::string> log = TakeLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "Call stack too big, possible overflow\n        --- end of stack");

    Kesh::Vars::config_LuaDebugger.Set(true);
    s_Answer = Debug::AssertAnswer::Debug;
    Kesh::LuaReportStackOverflow(L);
    EXPECT_EQ(s_nDialogs, 1);
    // The new thread stays on the stack of L until the pop below, which keeps it from being
    // collected while its report is made.
    lua_State* pThread = lua_newthread(L);
    Kesh::LuaReportStackOverflow(pThread);
    lua_pop(L, 1);
    // The main thread is handed over as nil, a coroutine as a thread value.
    EXPECT_EQ(Calls(), "start nil, start thread");
    EXPECT_FALSE(Kesh::Vars::config_InDebugger.m_bValue);
}

} // namespace
