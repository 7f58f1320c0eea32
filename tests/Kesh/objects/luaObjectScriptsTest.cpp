// Runs every script under tests/scripts/objects/ in a fresh engine state with a realm of the
// session doubles (the engine's own object map), the class tree of objScriptWorld.h and ground
// doubles. As in the other script runners, a script passes when it runs to its end without an
// error and without a "[LUA ERROR]" report it did not take with TakeLuaErrors(). Extra globals:
// SetGameTime(t), MapCheck(), SetGround{walkable =, terrain =, normal = {x, y, z}, paths =} and
// PathStart() (the start of the last path search).

#include "lua/lauxlib.h"
#include "objScriptWorld.h"
#include "script/luaArgs.h"

namespace {

kesh_test::ObjectScriptWorld* s_pWorld = nullptr;

std::vector<std::string> FindObjectScripts()
{
    return kesh_test::FindLuaScripts((std::string(KESH_SOURCE_DIR) + "/tests/scripts/objects"));
}

int l_SetScriptsGameTime(lua_State* L)
{
    Kesh::g_GameTimeWheel.m_nTime = int32_t(luaL_checkinteger(L, 1));
    return 0;
}

int l_MapCheck(lua_State* L)
{
    lua_pushboolean(L, s_pWorld->Map() && s_pWorld->Map()->Check());
    return 1;
}

int l_SetGround(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    kesh_test::FakeHeightField& g = s_pWorld->m_Ground;
    for (auto [name, flag] : {std::pair{"walkable", &g.bWalkable}, {"terrain", &g.bTerrain}, {"paths", &g.bPaths}})
        if (lua_getfield(L, 1, name) == LUA_TBOOLEAN)
            *flag = lua_toboolean(L, -1);
    if (lua_getfield(L, 1, "normal") == LUA_TTABLE)
        for (int i = 0; i < 3; ++i) {
            lua_rawgeti(L, -1, i + 1);
            g.normal[i] = float(lua_tonumber(L, -1));
            lua_pop(L, 1);
        }
    lua_settop(L, 0);
    return 0;
}

int l_PathStart(lua_State* L)
{
    return Kesh::LuaPushPoint(L, s_pWorld->m_Ground.pathStart);
}

class ObjectScripts : public LuaStateTest, public ::testing::WithParamInterface<std::string>
{
};

TEST_P(ObjectScripts, RunsClean)
{
    const std::string sName = "tests/scripts/objects/" + GetParam() + ".lua";
    const std::string sCode = kesh_test::ReadSourceFile(sName);
    ASSERT_FALSE(sCode.empty()) << sName;
    kesh_test::ObjectScriptWorld world;
    ASSERT_TRUE(world.Map());
    s_pWorld = &world;
    kesh_test::RegisterTakeLuaErrors(L, m_Log);
    lua_register(L, "SetGameTime", &l_SetScriptsGameTime);
    lua_register(L, "MapCheck", &l_MapCheck);
    lua_register(L, "SetGround", &l_SetGround);
    lua_register(L, "PathStart", &l_PathStart);
    ASSERT_EQ(Run(kesh_test::ObjectScriptPrelude().c_str()), "");
    EXPECT_EQ(kesh_test::RunChunk(L, sCode.c_str(), ("@" + sName).c_str()), "");
    EXPECT_TRUE(world.Map()->Check());
    s_pWorld = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Objects, ObjectScripts, ::testing::ValuesIn(FindObjectScripts()),
                         kesh_test::ScriptTestName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ObjectScripts);

} // namespace
