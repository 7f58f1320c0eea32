// Runs every script under tests/scripts/game/ in a fresh engine state with the game's script
// interface registered, on the object tests' world (objects/objScriptWorld.h). A script passes
// when it runs to its end without an error and without a "[LUA ERROR]" report it did not take
// with TakeLuaErrors(). Extra globals: SetGameTime(t), Building(id, x, y) (a placed object whose
// "requester_id" is id, filed in "TaskRequesters"), Reported(name, condition) (takes the reports
// and checks there was exactly one, of that function with that condition).

#include "gameRegister.h"
#include "hex/hexCoords.h"
#include "lua/lauxlib.h"
#include "objects/objScriptWorld.h"

namespace {

std::vector<std::string> FindGameScripts()
{
    return kesh_test::FindLuaScripts(std::string(KESH_SOURCE_DIR) + "/tests/scripts/game");
}

int l_SetGameTime(lua_State* L)
{
    Kesh::g_GameTimeWheel.m_nTime = int32_t(luaL_checkinteger(L, 1));
    return 0;
}

const char s_szGamePrelude[] = R"(
TaskRequesters = {}
TaskResourceIdx = {}
DroneResourceUnits = {}
function Building(id, x, y)
  local b = Place("Tree", x, y, 0)
  b.requester_id = id
  TaskRequesters[id] = b
  return b
end
function Reported(name, condition)
  local e = TakeLuaErrors()
  -- An empty condition: the reporter names the arguments it refused.
  local want = "[LUA ERROR] " .. name .. ": " .. (condition ~= "" and condition .. "\n" or "refused its arguments (")
  if #e ~= 1 or e[1]:sub(1, #want) ~= want then
    raise("line " .. debug.getinfo(2, "l").currentline .. ": expected one report '" .. name .. ": " .. condition ..
      "', got " .. #e .. ": " .. table.concat(e, " | "))
  end
end
)";

class GameScripts : public LuaStateTest, public ::testing::WithParamInterface<std::string>
{
};

TEST_P(GameScripts, RunsClean)
{
    const std::string sName = "tests/scripts/game/" + GetParam() + ".lua";
    const std::string sCode = kesh_test::ReadSourceFile(sName);
    ASSERT_FALSE(sCode.empty()) << sName;
    kesh_test::ObjectScriptWorld world;
    ASSERT_TRUE(world.Map());
    kesh_test::RegisterTakeLuaErrors(L, m_Log);
    Kesh::RegisterHexGridFunctions(L);
    RegisterGameFunctions(L);
    lua_register(L, "SetGameTime", &l_SetGameTime);
    ASSERT_EQ(Run(kesh_test::ObjectScriptPrelude().c_str()), "");
    ASSERT_EQ(Run(s_szGamePrelude), "");
    EXPECT_EQ(kesh_test::RunChunk(L, sCode.c_str(), ("@" + sName).c_str()), "");
}

INSTANTIATE_TEST_SUITE_P(Game, GameScripts, ::testing::ValuesIn(FindGameScripts()), kesh_test::ScriptTestName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(GameScripts);

} // namespace
