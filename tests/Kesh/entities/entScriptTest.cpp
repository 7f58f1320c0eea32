// The entity script functions and tables, and class records' default entities, in a real
// engine script state.
#include "luaStateFixture.h"

#include "Kesh/entities/entDatabase.h"
#include "Kesh/entities/entRegistry.h"
#include "Kesh/script/luaClasses.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "entTestUtil.h"
#include "lua/lua.h"
#include "../../Tamb/fs/fsTestUtil.h"

namespace {

class EntityScriptTest : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        enttest::ResetEntityWorld();
        Kesh::RegisterEntityLua(L);
        Tamb::FileSystemPtr fs;
        ASSERT_EQ(Tamb::CreateWinFS(fs, m_Dir.Root().c_str()), nullptr);
        FS::SetRoot(fs);
    }
    void TearDown() override
    {
        FS::SetRoot(nullptr);
        Kesh::ShutdownClasses();
        enttest::ResetEntityWorld();
        LuaStateTest::TearDown();
    }
    fstest::TempDir m_Dir;
};

// Four classes under CObject; Bush names its entity, the others go by their names.
const char kClassTree[] = R"(
    g_Classes = {}
    local function class(name, members)
        local c = members or {}
        c.__parents, c.__ancestors = {}, {}
        _G[name], g_Classes[name] = c, c
    end
    class("CObject")
    class("Tree")
    class("Bush", {entity = "Oak"})
    class("Rock")
    __enumflags, __classflags, __gameflags = {}, {}, {}
    function ClassDescendants() local t = {} for k in pairs(g_Classes) do t[k] = true end return t end
)";

} // namespace

TEST_F(EntityScriptTest, PersistEntitiesToFileReturnsItsError)
{
    EXPECT_EQ(Run("return type(EntityStates), type(EntitySpots)"), "table,table");
    enttest::Register(enttest::MakeEntity("rock", {"idle"}))->LinkParents();
    EXPECT_EQ(Run("return PersistEntitiesToFile('entities.dat')"), "");
    EXPECT_TRUE(FS::Exists("entities.dat"));
    // A folder that does not exist: the error text comes back to the script.
    EXPECT_EQ(Run("return type(PersistEntitiesToFile('no/such/folder/entities.dat'))"), "string");
    // Wrong arguments: reported, nothing returned.
    EXPECT_EQ(Run("return PersistEntitiesToFile()"), "");
    EXPECT_EQ(Run("return PersistEntitiesToFile(1, 2)"), "");
    const auto errors = TakeLuaErrors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("Kesh::l_PersistEntitiesToFile"), std::string::npos);
}

TEST_F(EntityScriptTest, LoadingFillsTheStateAndSpotTables)
{
    fstest::WriteFileText(m_Dir / "Gate.ent", R"(<entity><state id="idle"/><state id="Open"><attach name="hinge"/></state></entity>)");
    Kesh::LoadEntities({{"Gate", "Gate.ent"}});
    EXPECT_EQ(Run("return EntityStates.idle, EntityStates.open, EntitySpots.Hinge - 0x100000 >= 0, EntitySpots.Origin"),
              "0,1,true," + std::to_string(Kesh::GetOriginSpotType()));
    EXPECT_EQ(Kesh::GetSpotTypeName(Kesh::GetOriginSpotType()), StrID("Origin"));
    // A script that replaced the table with another value does not break the rebuild.
    EXPECT_EQ(Run("EntityStates = 5"), "");
    Kesh::BuildEntityStatesTable();
    EXPECT_EQ(Run("return EntityStates"), "5");
}

TEST_F(EntityScriptTest, ClassRecordsTakeTheirDefaultEntity)
{
    enttest::Register(enttest::MakeEntity("Tree", {"idle"}));
    enttest::Register(enttest::MakeEntity("Oak", {"idle"}));
    ASSERT_EQ(Run(kClassTree), "");
    Kesh::ReloadStaticClasses(&Kesh::ResolveClassEntity);
    EXPECT_EQ(Kesh::FindEntityClassEntity(StrID("Tree")), Kesh::FindEntity(StrID("Tree")));
    EXPECT_EQ(Kesh::FindEntityClassEntity(StrID("Bush")), Kesh::FindEntity(StrID("Oak")));
    EXPECT_EQ(Kesh::FindEntityClassEntity(StrID("Rock")), nullptr);
    // Clearing the entities leaves no record pointing at a deleted one.
    Kesh::ClearEntities();
    EXPECT_EQ(Kesh::FindEntityClassEntity(StrID("Tree")), nullptr);
}

// After the entities were reloaded, the class records point at the new ones again: the class
// table's "entity" string, else the class name; a class without a record gets none.
TEST_F(EntityScriptTest, ReloadClassEntitiesRepointsTheRecords)
{
    ASSERT_EQ(Run(kClassTree), "");
    Kesh::ReloadStaticClasses(&Kesh::ResolveClassEntity);
    ASSERT_EQ(Run(R"(
        local function class(name) _G[name] = {__parents = {}, __ancestors = {}} g_Classes[name] = _G[name] end
        class("Pine")
        Bush.entity = "Tree"
    )"), "");
    for (const char* sz : {"Tree", "Oak", "Pine"})
        enttest::Register(enttest::MakeEntity(sz, {"idle"}));
    EXPECT_EQ(Kesh::FindEntityClassEntity(StrID("Tree")), nullptr);
    Kesh::ReloadClassEntities(&Kesh::ResolveClassEntity);
    const struct
    {
        const char* cls;
        const char* entity;
    } rows[] = {{"Tree", "Tree"}, {"Bush", "Tree"}, {"Rock", nullptr}, {"CObject", nullptr}};
    for (const auto& row : rows)
        EXPECT_EQ(Kesh::FindEntityClassEntity(StrID(row.cls)), row.entity ? Kesh::FindEntity(StrID(row.entity)) : nullptr)
            << row.cls;
    EXPECT_EQ(Kesh::FindClassInfo(StrID("Pine")), nullptr);
    EXPECT_EQ(lua_gettop(L), 0);
}
