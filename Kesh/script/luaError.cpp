#include "script/luaError.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Tamb/base/crAssert.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/fs/fsFileSystem.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "script/luaArgs.h"
#include "script/luaGameLock.h"
#include "script/luaState.h"
#include "vars/varCatalogue.h"

namespace Kesh {

void SetInDebugger(bool bOn)
{
    Vars::config_InDebugger.Set(bOn);
}

namespace {

// Set while a file is loaded again after a syntax error that was handed to the debugger.
int32_t s_nSyntaxErrorRetry = 0;

// The full operating-system path of an existing file; the path itself otherwise.
std::string ResolvePath(const char* szPath)
{
    std::string sFull;
    if (*szPath != ':' && FS::g_pRoot && FS::Exists(szPath) && !FS::GetFullPath(szPath, sFull))
        return sFull;
    return szPath;
}

} // namespace

std::string LuaGetCallStack(lua_State* L, int nLevel, bool bResolvePaths, const char* szPrefix)
{
    std::string s;
    lua_Debug ar;
    char szLine[64];
    for (int nLvl = nLevel; nLvl >= 0 && lua_getstack(L, nLvl, &ar); ++nLvl)
    {
        lua_getinfo(L, "Sln", &ar);
        s += szPrefix;
        s += bResolvePaths ? ResolvePath(ar.short_src) : std::string(ar.short_src);
        std::snprintf(szLine, sizeof(szLine), "(%d): ", ar.currentline);
        s += szLine;
        s += ar.namewhat ? ar.namewhat : "";
        s += ' ';
        s += ar.name ? ar.name : "<>";
        s += '\n';
    }
    s += szPrefix;
    s += "        --- end of stack";
    return s;
}

bool LuaReportMessage(lua_State* L, const char* szMessage, int nLevel)
{
    // Nothing is written while the channel is off: the stack walk is not worth making then.
    if (!g_LogDebug.m_bEnabled)
        return false;
    char szMsg[nLuaReportMessageChars + 1];
    std::snprintf(szMsg, sizeof(szMsg), "%s", szMessage ? szMessage : "");
    const std::string sStack = LuaGetCallStack(L, nLevel, true, "");
    Debug::Log(g_LogDebug, "[LUA ERROR] %s\n%s", szMsg, sStack.c_str());
    return false;
}

namespace {

// What a native function was given: the types of the values in its frame ("none" for none),
// userdata by their type's name. A report without a condition comes from a check of the
// arguments (their count, types, or what they name), so the line shows them instead.
std::string DescribeArguments(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    if (nArgs <= 0)
        return "refused its arguments (none)";
    constexpr int nShown = 8;
    std::string s = "refused its arguments (";
    for (int i = 1; i <= nArgs && i <= nShown; ++i)
    {
        if (i > 1)
            s += ", ";
        const char* szName = nullptr;
        if (lua_type(L, i) == LUA_TUSERDATA && lua_getmetatable(L, i))
        {
            lua_pushliteral(L, "__name");
            if (lua_rawget(L, -2) == LUA_TSTRING)
                s += lua_tostring(L, -1), szName = "";
            lua_pop(L, 2);
        }
        if (!szName)
            s += luaL_typename(L, i);
    }
    if (nArgs > nShown)
        s += ", ...";
    s += ')';
    return s;
}

} // namespace

bool LuaReportError(lua_State* L, const char* szFunction, const char* szCondition, int nLevel)
{
    if (!g_LogDebug.m_bEnabled)
        return false;
    const std::string sArgs = szCondition && *szCondition ? std::string() : DescribeArguments(L);
    char szMsg[nLuaReportMessageChars + 1];
    std::snprintf(szMsg, sizeof(szMsg), "%s: %s", szFunction ? szFunction : "",
                  sArgs.empty() ? (szCondition ? szCondition : "") : sArgs.c_str());
    return LuaReportMessage(L, szMsg, nLevel);
}

int LuaReportNil(lua_State* L, const char* szFunction, const char* szCondition)
{
    LuaReportError(L, szFunction, szCondition, 1);
    lua_pushnil(L);
    return 1;
}

int LuaReportFalse(lua_State* L, const char* szFunction, const char* szCondition)
{
    LuaReportError(L, szFunction, szCondition, 1);
    lua_pushboolean(L, 0);
    return 1;
}

const char* LuaArgError(lua_State*, const char*, ...)
{
    return g_szLuaReadFailed;
}

int __procall_errorhandler(lua_State* L)
{
    const char* szMessage = "unknown lua procall error";
    const int t = lua_type(L, 1);
    if (t == LUA_TSTRING || t == LUA_TNUMBER)
    {
        // Convert a copy: the caller gets the error value unchanged.
        lua_pushvalue(L, 1);
        szMessage = lua_tostring(L, -1);
    }
    else if (t != LUA_TNIL && t != LUA_TNONE)
    {
        // Raises; the handler then runs once more on that message.
        szMessage = luaL_checklstring(L, 1, nullptr);
    }
    LuaReportMessage(L, szMessage, 2);
    lua_settop(L, 1);
    return 1;
}

void LuaPushFunction(lua_State* L, const char* szTable, const char* szFunction)
{
    if (!szTable)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, g_nLuaErrorHandlerRef);
        lua_getglobal(L, szFunction);
        return;
    }
    const bool bTable = lua_getglobal(L, szTable) == LUA_TTABLE;
    lua_rawgeti(L, LUA_REGISTRYINDEX, g_nLuaErrorHandlerRef);
    // Only a table is indexed here: indexing anything else could raise outside the protected
    // call, so it gives a nil function, whose call the handler reports.
    if (bTable)
        lua_getfield(L, -2, szFunction);
    else
        lua_pushnil(L);
}

namespace {

// Stands in for a missing script function: the VM's own message cannot name a function called
// from C ("attempt to call a nil value"), so the log would not say which one is missing.
int RaiseMissingFunction(lua_State* L)
{
    return luaL_error(L, "attempt to call a nil value (script function '%s')", lua_tostring(L, lua_upvalueindex(1)));
}

} // namespace

void LuaNameMissingFunction(lua_State* L, int nIndex, const char* szName)
{
    if (!szName || lua_type(L, nIndex) != LUA_TNIL)
        return;
    const int nAt = lua_absindex(L, nIndex);
    lua_pushstring(L, szName);
    lua_pushcclosure(L, &RaiseMissingFunction, 1);
    lua_replace(L, nAt);
}

int LuaPCall(lua_State* L, const char* szName, int nArgs, int nResults, int nHandler)
{
    if (nHandler == 0)
        nHandler = -(nArgs + 2);
    LuaNameMissingFunction(L, -(nArgs + 1), szName);
    return lua_pcallk(L, nArgs, nResults, nHandler, 0, nullptr);
}

namespace {

// Calls table.function (global when table is null) with the arguments the pusher pushes and
// one result, hands the result to the reader and restores the stack.
template <class PushArgs, class ReadResult>
bool CallByName(lua_State* L, const char* szTable, const char* szFunction, PushArgs pushArgs, ReadResult readResult)
{
    if (!L)
        return false;
    const int nTop = lua_gettop(L);
    LuaPushFunction(L, szTable, szFunction);
    const int nArgs = pushArgs(L);
    const bool bOk = LuaPCall(L, szFunction, nArgs, 1) == 0;
    if (bOk)
        readResult(L);
    lua_settop(L, nTop);
    return bOk;
}

int NoArgs(lua_State*) { return 0; }
void NoResult(lua_State*) {}

} // namespace

bool CallLuaTableFunction(lua_State* L, const char* szTable, const char* szFunction)
{
    return CallByName(L, szTable, szFunction, NoArgs, NoResult);
}

bool LuaCallWithString(lua_State* L, const char* szFunction, const char* szText)
{
    return CallByName(L ? L : g_pLuaState, nullptr, szFunction,
                      [szText](lua_State* S) { lua_pushstring(S, szText); return 1; }, NoResult);
}

bool LuaCallWithInt(const char* szTable, const char* szFunction, int64_t nValue)
{
    return CallByName(g_pLuaState, szTable, szFunction,
                      [nValue](lua_State* S) { lua_pushinteger(S, nValue); return 1; }, NoResult);
}

bool LuaCallGetBool(lua_State* L, const char* szFunction, bool& bOut)
{
    return CallByName(L, nullptr, szFunction, NoArgs, [&bOut](lua_State* S) { LuaGetBool(S, -1, bOut); });
}

bool LuaPrint(lua_State* L, const char* szText)
{
    return CallByName(L, nullptr, "print",
                      [szText](lua_State* S) { lua_pushstring(S, szText ? szText : ""); return 1; }, NoResult);
}

bool LuaOpenInDebugger(lua_State* L, const char* szFile, int nLine, const char* szMessage)
{
    return CallByName(L, nullptr, "openindebugger",
                      [=](lua_State* S) {
                          lua_pushstring(S, szFile);
                          lua_pushinteger(S, nLine);
                          lua_pushstring(S, szMessage); // nil when null
                          return 3;
                      },
                      NoResult);
}

bool LuaStartDebuggerFor(lua_State* L)
{
    return CallByName(g_pLuaState, nullptr, "startdebugger",
                      [L](lua_State* S) { return LuaPush(S, L); }, NoResult);
}

void LuaReportSyntaxError(lua_State* L, const char* szText, const char* szFile, int nLine, const char* szMessage)
{
    if (szFile && FS::g_pRoot && FS::Exists(szFile))
        Debug::Log(g_LogDebug, "%s(%d): %s", ResolvePath(szFile).c_str(), nLine, szMessage ? szMessage : "");
    else
        Debug::Log(g_LogDebug, "%s", szText ? szText : "");

    Tamb::CritSecLock lock(g_GameLock);
    if (s_nSyntaxErrorRetry)
    {
        LuaOpenInDebugger(L, szFile, nLine, szMessage);
        LuaCallWithString(L, "dofile", szFile);
        return;
    }
    if (Vars::config_InDebugger.m_bValue || !szFile || !Vars::config_LuaDebugger.m_bValue)
        return;

    SetInDebugger(true);
    char szTitle[1024];
    char szLocation[1024];
    std::snprintf(szTitle, sizeof(szTitle), "Syntax error: %s", szMessage ? szMessage : (szText ? szText : ""));
    std::snprintf(szLocation, sizeof(szLocation), "%s(%d)", szFile, nLine);
    if (Debug::ReportAssert(szTitle, szLocation))
    {
        LuaOpenInDebugger(L, szFile, nLine, szMessage);
        s_nSyntaxErrorRetry = 1;
        LuaCallWithString(L, "dofile", szFile);
        s_nSyntaxErrorRetry = 0;
    }
    if (Vars::config_InDebugger.m_bValue)
        SetInDebugger(false);
}

void LuaReportStackOverflow(lua_State* L)
{
    static const char szTitle[] = "Call stack too big, possible overflow";
    Debug::Log(g_LogDebug, "%s\n%s", szTitle, LuaGetCallStack(L, 0, true, "").c_str());
    const std::string sStack = LuaGetCallStack(L, 0, false, "");
    if (!Vars::config_LuaDebugger.m_bValue)
        return;
    if (!Vars::config_InDebugger.m_bValue)
        SetInDebugger(true);
    if (Debug::ReportAssert(szTitle, sStack.c_str()))
    {
        if (L == g_pLuaState)
            CallLuaTableFunction(L, nullptr, "startdebugger");
        else
            LuaStartDebuggerFor(L);
    }
    if (Vars::config_InDebugger.m_bValue)
        SetInDebugger(false);
}

} // namespace Kesh
