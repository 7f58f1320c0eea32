// Attachments, spots, custom data, collections and object lists. The scripts under
// tests/scripts/attach/ run in the object script world (objScriptWorld.h) with the sample
// content's "Unit" entity (spots "hand" and "Hand" on bones) and an entity "Rig" whose spots the
// examples need:
//   0 origin; 1 Arm at (100, 0, 0), scale 150; 2 Side at (0, 50, 0); 3 Down turned 5400 about
//   (0, 0, -4096); 4..9 Filler; 10..12 Pick; 13 Bone on bone "bone_x"; the type "Empty" exists
//   (on entity "Other") but Rig has no spot of it.
// Extra globals: SetGameTime(t), SetGround{walkable = }, RenderSpots(on, x, y, z) (a render object
// answers spot i at (x, y, z + i) for objects with gofBoneTransform), PoolObjects() (objects held
// by the object pool).
#include <cstring>

#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "entities/entRegistry.h"
#include "lua/lauxlib.h"
#include "objScriptWorld.h"
#include "objects/objPool.h"
#include "script/luaArgs.h"

namespace {

kesh_test::ObjectScriptWorld* s_pAttachWorld = nullptr;

// A mesh whose spots sit where their matrices say.
struct RigMesh : Kesh::Entity::StateRenderData
{
    bool HasMesh() override { return true; }
};

void BuildRig()
{
    Kesh::Entity* e = enttest::MakeEntity("Rig", {"idle"});
    enttest::AddSpot(e, "origin");
    enttest::AddSpot(e, "Arm");
    enttest::AddSpot(e, "Side");
    enttest::AddSpot(e, "Down");
    for (int i = 4; i < 10; ++i)
        enttest::AddSpot(e, "Filler");
    for (int i = 10; i < 13; ++i)
        enttest::AddSpot(e, "Pick");
    enttest::AddSpot(e, "Bone", "bone_x");
    enttest::SetSpot(e, 1, Tamb::Point(100, 0, 0), 150);
    enttest::SetSpot(e, 2, Tamb::Point(0, 50, 0));
    // A quarter turn about -z, in the matrix as well as in the record.
    const Kesh::SpotMatrix down{{{0, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    enttest::SetSpot(e, 3, Tamb::Point(0, 0, 0), 100, 5400, Tamb::Point(0, 0, -4096), &down);
    e->m_pStates[0].m_nFirstSpot = 0;
    e->m_pStates[0].m_nEndSpot = uint16_t(e->m_nSpots);
    enttest::Register(e);
    Kesh::Entity* other = enttest::MakeEntity("Other", {"idle"});
    enttest::AddSpot(other, "Empty");
    enttest::Register(other);
    e->LinkParents();
    other->LinkParents();
    e->SetStateRenderData(Kesh::GetStateIndex(StrID("idle")), true, new RigMesh);
}

int l_SetAttachGameTime(lua_State* L)
{
    Kesh::g_GameTimeWheel.m_nTime = int32_t(luaL_checkinteger(L, 1));
    return 0;
}

int l_SetAttachGround(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    if (lua_getfield(L, 1, "walkable") == LUA_TBOOLEAN)
        s_pAttachWorld->m_Ground.bWalkable = lua_toboolean(L, -1);
    lua_settop(L, 0);
    return 0;
}

int l_RenderSpots(lua_State* L)
{
    s_pAttachWorld->m_Ground.bRenderSpots = lua_toboolean(L, 1);
    s_pAttachWorld->m_Ground.renderSpotBase = Tamb::Point(int32_t(luaL_optinteger(L, 2, 0)), int32_t(luaL_optinteger(L, 3, 0)),
                                                    int32_t(luaL_optinteger(L, 4, 0)));
    return 0;
}

int l_PoolObjects(lua_State* L)
{
    lua_pushinteger(L, Kesh::ObjectPool::GetCount(Kesh::poolGameObject));
    return 1;
}

class AttachScripts : public LuaStateTest, public ::testing::WithParamInterface<std::string>
{
};

TEST_P(AttachScripts, RunsClean)
{
    const std::string sName = "tests/scripts/attach/" + GetParam() + ".lua";
    const std::string sCode = kesh_test::ReadSourceFile(sName);
    ASSERT_FALSE(sCode.empty()) << sName;
    kesh_test::ObjectScriptWorld world;
    ASSERT_TRUE(world.Map());
    s_pAttachWorld = &world;

    ASSERT_TRUE(kesh_test::LoadSampleEntities());
    BuildRig();

    kesh_test::RegisterTakeLuaErrors(L, m_Log);
    lua_register(L, "SetGameTime", &l_SetAttachGameTime);
    lua_register(L, "SetGround", &l_SetAttachGround);
    lua_register(L, "RenderSpots", &l_RenderSpots);
    lua_register(L, "PoolObjects", &l_PoolObjects);
    ASSERT_EQ(Run(kesh_test::ObjectScriptPrelude().c_str()), "");
    Kesh::BuildEntityStatesTable();
    Kesh::BuildEntitySpotsTable();
    EXPECT_EQ(kesh_test::RunChunk(L, sCode.c_str(), ("@" + sName).c_str()), "");
    EXPECT_TRUE(world.Map()->Check());
    s_pAttachWorld = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Attach, AttachScripts,
                         ::testing::ValuesIn(kesh_test::FindLuaScripts(std::string(KESH_SOURCE_DIR) +
                                                                       "/tests/scripts/attach")),
                         kesh_test::ScriptTestName);

} // namespace
