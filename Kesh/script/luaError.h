// Error reports of native functions and calls from native code into scripts.
//
// A binding that finds a bad argument reports it with LuaReportError and returns its neutral
// result; it never raises a script error for it. Native code calls scripts only by name, in
// protected calls whose message handler (__procall_errorhandler) logs the error with the
// script call stack. Reports go to the log channel "Debug" as "[LUA ERROR] message\nstack".
// Stack effects as in luaRegister.h.
#pragma once

#include <cstdint>
#include <string>

struct lua_State;

namespace Kesh {

struct LuaFunction;
struct LuaFilterResult;

// Longest message a report keeps (longer ones are cut).
inline constexpr size_t nLuaReportMessageChars = 1023;

// [-0, +0, m] Logs "%s: %s" (function name, condition) with the call stack from the level,
// source paths resolved. An empty condition (the argument readers' failure text) is replaced by
// the types of the values in the caller's frame: "refused its arguments (string, nil)".
// Returns false.
bool LuaReportError(lua_State* L, const char* szFunction, const char* szCondition, int nLevel);
// [-0, +1, m] The report from level 1, then the neutral result nil or false; return 1, the
// result count, for a binding to return.
int LuaReportNil(lua_State* L, const char* szFunction, const char* szCondition = "");
int LuaReportFalse(lua_State* L, const char* szFunction, const char* szCondition = "");
// [-0, +0, m] The same with a ready message.
bool LuaReportMessage(lua_State* L, const char* szMessage, int nLevel);
// [-0, +0, m] One line "prefix source(line): namewhat name" per frame from the level outward,
// then the prefix and "        --- end of stack" (no final line break).
std::string LuaGetCallStack(lua_State* L, int nLevel, bool bResolvePaths, const char* szPrefix);
// Returns the empty failure text; the format and values are neither formatted nor shown.
const char* LuaArgError(lua_State* L, const char* szFormat, ...);

// The shared message handler: reports its argument from level 2 and returns it unchanged.
int __procall_errorhandler(lua_State* L);

// Hand-overs to an attached script debugger.
void LuaReportSyntaxError(lua_State* L, const char* szText, const char* szFile, int nLine, const char* szMessage);
void LuaReportStackOverflow(lua_State* L);

// [-0, +2 or +3, e] Prepares a call by name. Null table: pushes the message handler and the
// global function (two values). Otherwise pushes globals[table]; when it is not nil, the
// handler and table[function] (three values: table, handler, function); when it is nil, the
// handler and a nil in the function's place (three values). A global that is neither table nor
// nil gives nil as the function too (its fields are not read outside the protected call).
void LuaPushFunction(lua_State* L, const char* szTable, const char* szFunction);
// A nil at nIndex (a missing script function about to be called by name) becomes a function
// that raises an error naming szName; anything else is left alone.
void LuaNameMissingFunction(lua_State* L, int nIndex, const char* szName);
// [-(nArgs + 1), +nResults or +1, -] lua_pcallk with the handler at nHandler; 0 means the value
// just below the function, where LuaPushFunction put it. szName names the function in the
// error when it is missing (nil).
int LuaPCall(lua_State* L, const char* szName, int nArgs, int nResults, int nHandler = 0);

// Protected calls by name; each leaves the stack as it found it and returns true on success.
// [-0, +0, -]
bool CallLuaTableFunction(lua_State* L, const char* szTable, const char* szFunction);
// Null L: the main state.
bool LuaCallWithString(lua_State* L, const char* szFunction, const char* szText);
// On the main state.
bool LuaCallWithInt(const char* szTable, const char* szFunction, int64_t nValue);
// bOut is set only when the function returned a boolean.
bool LuaCallGetBool(lua_State* L, const char* szFunction, bool& bOut);
bool LuaPrint(lua_State* L, const char* szText);
bool LuaOpenInDebugger(lua_State* L, const char* szFile, int nLine, const char* szMessage);
// Calls "startdebugger" on the main state with the thread of L.
bool LuaStartDebuggerFor(lua_State* L);

// Sets "config.InDebugger" through the change rule (changed flag and callback on a change).
// The dialogs below read it and "config.LuaDebugger" (Kesh::Vars, vars/varCatalogue.h).
void SetInDebugger(bool bOn);

} // namespace Kesh
