/*
 * Loads terrain types from a Lua table named TerrainTextures and checks the list that results, its
 * lookups and its remaps. The list, the remaps and the config variable are global, so the fixture
 * resets the types around each test. Type remaps redirect an index within the list, while surface
 * remaps are named sets of which one can be active.
 */
#include <gtest/gtest.h>

#include "Kesh/terrain/geTerrainTypes.h"
#include "Kesh/vars/varCatalogue.h"
#include "luaStateFixture.h"

using namespace Kesh;

namespace {

class TerrainTypesTest : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        ResetTerrainTypes();
    }
    void TearDown() override
    {
        ResetTerrainTypes();
        Vars::config_NoTerrainTypes.m_nValue = 0;
        LuaStateTest::TearDown();
    }
    void Load(const char* szTable)
    {
        // A failed ASSERT leaves only Load, not the test that called it.
        ASSERT_EQ(Run((std::string("TerrainTextures = ") + szTable).c_str()), "");
        LoadTerrainTypes(L);
    }
};

const char* const kSample = R"({
    [1] = { name = "Sand", basecolor = "sand_bc" },
    [2] = { name = "Rock", z_order = 5 },
    [3] = { name = "Grass", z_order = -1 },
})";

} // namespace

TEST_F(TerrainTypesTest, ListRanksAndLookups)
{
    Load(kSample);
    ASSERT_EQ(GetTerrainTypeCount(), 3);
    const char* names[] = {"Sand", "Rock", "Grass"};
    // Loading turns z_order into a rank: Grass -1, Sand without one counting as 0, and Rock 5
    // become 0, 1 and 2.
    const int32_t ranks[] = {1, 2, 0};
    for (int32_t i = 0; i < 3; ++i)
    {
        const TerrainType* t = GetTerrainType(i);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->m_sName, names[i]);
        EXPECT_EQ(t->m_nZOrder, ranks[i]) << names[i];
        EXPECT_EQ(t->m_fTiles, 4.0f);
    }
    EXPECT_EQ(GetTerrainType(0)->m_sEditorPreview, "UI/Editor/sand_bc");
    EXPECT_EQ(GetTerrainType(3), nullptr);
    EXPECT_EQ(GetTerrainType(-1), nullptr);
    // Lookups ignore case, and an unknown or empty name gives 0, the same answer as for Sand.
    struct
    {
        const char* name;
        int32_t index;
    } lookups[] = {{"ROCK", 1}, {"grass", 2}, {"Snow", 0}, {"Sand", 0}, {"", 0}};
    for (const auto& k : lookups)
        EXPECT_EQ(GetTerrainTypeIndexInList(k.name), k.index) << k.name;
}

TEST_F(TerrainTypesTest, TypeRemapRedirectsRecordsAndNames)
{
    Load(kSample);
    SetTerrainTypeRemap(0, 2);
    EXPECT_EQ(GetTerrainType(0)->m_sName, "Grass");
    // Indices 0 and 2 both lead to Grass now, and the lookup returns the first.
    EXPECT_EQ(GetTerrainTypeIndexInList("Grass"), 0);
    SetTerrainTypeRemap(1, 3); // beyond the list: ignored
    EXPECT_EQ(GetTerrainType(1)->m_sName, "Rock");
    ResetTerrainTypeRemap();
    EXPECT_EQ(GetTerrainType(0)->m_sName, "Sand");
}

TEST_F(TerrainTypesTest, NamelessEntriesAndTheOneTypeSetting)
{
    // Entries with a missing or empty name are skipped and the rest close up, so B moves from the
    // fourth place to index 1.
    Load(R"({ { name = "A" }, { tiles = 2 }, { name = "" }, { name = "B", tiles = 2.5, vertical = true } })");
    ASSERT_EQ(GetTerrainTypeCount(), 2);
    EXPECT_EQ(GetTerrainType(1)->m_sName, "B");
    EXPECT_EQ(GetTerrainType(1)->m_fTiles, 2.5f);
    EXPECT_TRUE(GetTerrainType(1)->m_bVertical);

    Vars::config_NoTerrainTypes.m_nValue = 1;
    Load(kSample);
    EXPECT_EQ(GetTerrainTypeCount(), 1);
}

TEST_F(TerrainTypesTest, SurfaceRemaps)
{
    EXPECT_EQ(GetSurfaceTerrainRemap(7), 7);
    AddSurfacesTerrainRemap("winter", {{7, 2}});
    EXPECT_EQ(GetSurfaceTerrainRemap(7), 7); // added, not active
    SetSurfacesTerrainRemap("winter");
    EXPECT_EQ(GetSurfaceTerrainRemap(7), 2);
    EXPECT_EQ(GetSurfaceTerrainRemap(8), 8);
    // An unknown name switches the active set off, so 7 maps to itself again.
    SetSurfacesTerrainRemap("none such");
    EXPECT_EQ(GetSurfaceTerrainRemap(7), 7);
}
