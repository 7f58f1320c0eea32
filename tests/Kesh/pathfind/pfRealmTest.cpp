#include <gtest/gtest.h>

#include "Kesh/pathfind/luaPathfind.h"
#include "Kesh/pathfind/pfPathFinder.h"
#include "collision/colTestRealm.h"
#include "luaStateFixture.h"

namespace {

// The engine's realm makes its settings and a path finder over its terrain; the finder is the
// current one until the realm goes.
TEST(PathRealm, RealmMakesItsFinder)
{
    col_test::FlatRealm realm;
    realm.Open("Maps/Flat");
    Kesh::Realm* r = Kesh::GameSession::GetRealm();
    auto* f = dynamic_cast<Kesh::AStarPathfinder*>(r->GetPathFinder());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->GetClassID(), 0x70746672u);
    EXPECT_EQ(f->GetRealm(), r);
    EXPECT_EQ(f->GetSettings(), r->GetPathData());
    EXPECT_EQ(f->GetTerrain(), r->GetTerrain()->AsTerrain());
    EXPECT_EQ(f->GetSettings()->m_pTerrain, f->GetTerrain());
    EXPECT_EQ(Kesh::GetCurrentPathFinder(), f);
    realm.Close();
    EXPECT_EQ(Kesh::GetCurrentPathFinder(), nullptr);
}

// The map queries read the current realm: its map name, its box and its path finder; without a
// realm the name is empty and the others give nil.
class MapQueriesOnARealm : public LuaStateTest, protected col_test::FlatRealm
{
};

TEST_F(MapQueriesOnARealm, NameBoxAndFinder)
{
    Kesh::RegisterMapQueryLua(L);
    Open("Maps/Flat");
    EXPECT_EQ(Run("local b = GetMapBox() return GetMap(), b:minx(), b:miny(), b:maxx(), b:maxy()"),
              "Maps/Flat,0,0,6400,6400");
    EXPECT_EQ(Run("return GetPassablePointNearby(510, 530)"), "525,525");
    Close();
    EXPECT_EQ(Run("return GetMap(), GetMapBox()"), ",nil");
    EXPECT_EQ(Run("return GetPassablePointNearby(510, 530)"), "nil");
}

} // namespace
