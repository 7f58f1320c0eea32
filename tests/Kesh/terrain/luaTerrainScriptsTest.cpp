// Runs every script under tests/scripts/terrain/ on the realm of terrainScriptWorld.h. A script
// passes when it runs to its end without an error and without a report it did not take.
#include "objects/objScriptWorld.h"
#include "terrain/terrainScriptWorld.h"

namespace {

class TerrainScripts : public terrain_test::TerrainScriptWorld, public ::testing::WithParamInterface<std::string>
{
};

TEST_P(TerrainScripts, RunsClean)
{
    const std::string sName = "tests/scripts/terrain/" + GetParam() + ".lua";
    const std::string sCode = kesh_test::ReadSourceFile(sName);
    ASSERT_FALSE(sCode.empty()) << sName;
    EXPECT_EQ(kesh_test::RunChunk(L, sCode.c_str(), ("@" + sName).c_str()), "");
}

INSTANTIATE_TEST_SUITE_P(Terrain, TerrainScripts,
                         ::testing::ValuesIn(kesh_test::FindLuaScripts(std::string(KESH_SOURCE_DIR) +
                                                                       "/tests/scripts/terrain")),
                         kesh_test::ScriptTestName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(TerrainScripts);

} // namespace
