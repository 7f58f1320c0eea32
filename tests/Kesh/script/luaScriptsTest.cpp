// Runs every script under tests/scripts/ in a fresh engine state. A script passes when it runs
// to its end without an error and without a "[LUA ERROR]" report it did not take itself with
// TakeLuaErrors() (which returns the reports logged so far, as an array of their texts). The
// engine's assert and error report without raising, so a failed assertion fails the script
// through its report; raise(value) (from the fixture) raises a script error where a test needs one.
#include "luaStateFixture.h"

#include <fstream>
#include <sstream>

#include "Kesh/math/luaSpline.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace {

std::vector<std::string> FindScriptTests()
{
    return kesh_test::FindLuaScripts((std::string(KESH_SOURCE_DIR) + "/tests/scripts"));
}

class LuaScripts : public LuaStateTest, public ::testing::WithParamInterface<std::string>
{
};

TEST_P(LuaScripts, RunsClean)
{
    const std::string sPath = std::string(KESH_SOURCE_DIR) + "/tests/scripts/" + GetParam() + ".lua";
    std::ifstream f(sPath, std::ios::binary);
    ASSERT_TRUE(f) << sPath;
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string sCode = ss.str();

    kesh_test::RegisterTakeLuaErrors(L, m_Log);
    // The renderer registers the spline functions at start-up; scripts see them there.
    Kesh::RegisterSplineLua(L);
    const std::string sChunk = "@tests/scripts/" + GetParam() + ".lua";
    ASSERT_EQ(luaL_loadbufferx(L, sCode.data(), sCode.size(), sChunk.c_str(), nullptr), LUA_OK) << lua_tostring(L, -1);
    // The traceback of a failed assertion tells where it failed.
    lua_getglobal(L, "debug");
    lua_getfield(L, -1, "traceback");
    lua_remove(L, -2);
    lua_insert(L, -2);
    const int nStatus = lua_pcall(L, 0, 0, -2);
    EXPECT_EQ(nStatus, LUA_OK) << (lua_tostring(L, -1) ? lua_tostring(L, -1) : "(error without text)");
    lua_settop(L, 0);
}

INSTANTIATE_TEST_SUITE_P(Scripts, LuaScripts, ::testing::ValuesIn(FindScriptTests()),
                         kesh_test::ScriptTestName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(LuaScripts);

} // namespace
