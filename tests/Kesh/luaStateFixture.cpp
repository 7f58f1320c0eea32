/*
 * Keeps the log's lines in one list behind a mutex, and creates, drives and closes the engine's
 * script state for tests. Capture, set as the debug log's output by LogCapture, fills the list;
 * the Take functions empty it in part or whole, and LuaStateTest::TearDown turns the reports still
 * left into test failures. List and output hook belong to the program, not to one LogCapture, so a
 * second one alive would drop the first one's lines and, on its end, unhook it.
 */
#include "luaStateFixture.h"

#include "Kesh/api/apiEngineTable.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "Kesh/app/appLuaState.h"
#include "Kesh/app/appUtility.h"
#include "Kesh/script/luaState.h"
#include "Tamb/base/crDebug.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace kesh_test {

namespace {

std::mutex s_Mutex;
std::vector<std::string> s_Lines;

void Capture(const char* szText)
{
    std::string s(szText);
    // The end of line goes, so that tests compare plain text; newlines inside a report, such as
    // those of its call stack, stay.
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    std::lock_guard<std::mutex> lock(s_Mutex);
    s_Lines.push_back(std::move(s));
}

bool IsLuaError(const std::string& s)
{
    return s.rfind("[LUA ERROR]", 0) == 0;
}

} // namespace

LogCapture::LogCapture()
{
    // Lines of an earlier capture go first, or the next test would answer for them.
    Take();
    Debug::SetOutputDebugString(true);
    Debug::SetDebugOutput(&Capture);
}

LogCapture::~LogCapture()
{
    Debug::SetDebugOutput(nullptr);
}

std::vector<std::string> LogCapture::Take()
{
    std::lock_guard<std::mutex> lock(s_Mutex);
    std::vector<std::string> v;
    v.swap(s_Lines);
    return v;
}

std::vector<std::string> LogCapture::TakeLuaErrors()
{
    std::lock_guard<std::mutex> lock(s_Mutex);
    std::vector<std::string> errors, rest;
    for (std::string& s : s_Lines)
        (IsLuaError(s) ? errors : rest).push_back(std::move(s));
    // Reports were moved out of the old list, so it is replaced as a whole; the other lines keep
    // their order for a later Take.
    s_Lines.swap(rest);
    return errors;
}

std::vector<std::string> LogCapture::PeekLuaErrors() const
{
    std::lock_guard<std::mutex> lock(s_Mutex);
    std::vector<std::string> errors;
    for (const std::string& s : s_Lines)
        if (IsLuaError(s))
            errors.push_back(s);
    return errors;
}

std::string RunChunk(lua_State* L, const char* szCode, const char* szChunkName)
{
    const int nTop = lua_gettop(L);
    std::string s;
    if (luaL_loadbufferx(L, szCode, std::char_traits<char>::length(szCode), szChunkName, nullptr) != LUA_OK ||
        lua_pcallk(L, 0, LUA_MULTRET, 0, 0, nullptr) != LUA_OK)
    {
        // Null when the error value is neither string nor number: raise({}) gives "ERR: table".
        const char* szErr = lua_tostring(L, -1);
        s = std::string("ERR: ") + (szErr ? szErr : luaL_typename(L, -1));
        lua_settop(L, nTop);
        return s;
    }
    for (int i = nTop + 1; i <= lua_gettop(L); ++i)
    {
        // Decided by position, not by whether s is empty, so return '', 1 gives ",1".
        if (i > nTop + 1)
            s += ",";
        // Both kinds of number have type LUA_TNUMBER, so integers are told apart first; 3 and 3.0
        // both print as 3.
        if (lua_isinteger(L, i))
            s += std::to_string(lua_tointeger(L, i));
        else if (lua_type(L, i) == LUA_TNUMBER)
        {
            char sz[64];
            std::snprintf(sz, sizeof(sz), "%.14g", lua_tonumber(L, i));
            s += sz;
        }
        else if (lua_type(L, i) == LUA_TSTRING)
            s += lua_tostring(L, i);
        else if (lua_type(L, i) == LUA_TBOOLEAN)
            s += lua_toboolean(L, i) ? "true" : "false";
        else
            s += luaL_typename(L, i);
    }
    lua_settop(L, nTop);
    return s;
}

namespace {

LogCapture* s_pTakeLog = nullptr;

int l_TakeLuaErrors(lua_State* L)
{
    const std::vector<std::string> errors = s_pTakeLog ? s_pTakeLog->TakeLuaErrors() : std::vector<std::string>();
    lua_createtable(L, int(errors.size()), 0);
    for (size_t i = 0; i < errors.size(); ++i)
    {
        lua_pushlstring(L, errors[i].data(), errors[i].size());
        lua_rawseti(L, -2, lua_Integer(i + 1));
    }
    return 1;
}

} // namespace

void RegisterTakeLuaErrors(lua_State* L, LogCapture& log)
{
    s_pTakeLog = &log;
    lua_register(L, "TakeLuaErrors", &l_TakeLuaErrors);
}

lua_State* CreateEngineState(uint64_t nHeapSize)
{
    Kesh::SetLuaHeapSize(nHeapSize);
    Kesh::g_pLuaState = Kesh::CreateLuaState();
    // The size holds for this one creation; 0 puts the standard pool back.
    Kesh::SetLuaHeapSize(0);
    if (Kesh::g_pLuaState)
    {
        Kesh::RegisterAppLuaFunctions(Kesh::g_pLuaState);
        RegisterUtilityFunctions();
        Kesh::RegisterTimeFunctions(Kesh::g_pLuaState);
        Kesh::RegisterEngineFunctions(Kesh::g_pLuaState);
    }
    return Kesh::g_pLuaState;
}

void CloseEngineState()
{
    Kesh::CloseLuaState();
}

std::vector<std::string> FindLuaScripts(const std::string& sDir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(sDir, ec))
        if (e.path().extension() == ".lua")
            names.push_back(e.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string ScriptTestName(const ::testing::TestParamInfo<std::string>& info)
{
    std::string s = info.param;
    // isalnum is undefined for negative char values, hence the cast; a-b.2 becomes a_b_2.
    std::replace_if(s.begin(), s.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return s;
}

} // namespace kesh_test

namespace {

// raise(value): raises the value as a script error. The engine's own error() and assert() only
// report, so tests that need a failing call use this.
int l_raise(lua_State* L)
{
    // Leaves exactly one value to raise: nil when called without arguments, the first when called
    // with more.
    lua_settop(L, 1);
    return lua_error(L);
}

} // namespace

void LuaStateTest::SetUp()
{
    L = kesh_test::CreateEngineState();
    ASSERT_NE(L, nullptr);
    lua_register(L, "raise", &l_raise);
}

void LuaStateTest::TearDown()
{
    // Closed before the reports are taken, so that those made while closing count too.
    kesh_test::CloseEngineState();
    for (const std::string& s : m_Log.TakeLuaErrors())
        ADD_FAILURE() << "unexpected report: " << s;
}
