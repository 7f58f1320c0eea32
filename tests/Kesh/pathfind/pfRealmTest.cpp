#include <gtest/gtest.h>

#include "Kesh/pathfind/pfPathFinder.h"
#include "collision/colTestRealm.h"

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

} // namespace
