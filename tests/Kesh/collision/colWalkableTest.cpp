#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Kesh/collision/colWalkable.h"
#include "Kesh/entities/entRegistry.h"
#include "Kesh/objects/objRealmMap.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesRealm.h"
#include "Kesh/vars/varCatalogue.h"
#include "entities/entTestUtil.h"
#include "luaStateFixture.h"
#include "objects/objTestWorld.h"
#include "terrain/terrainTestUtil.h"

using namespace Kesh;
using Tamb::Box;
using Tamb::Point;

namespace {

// Walk surfaces in model units: a 600 square, a 3200 square, a wall, and a square given without
// heights (at the model's ground).
const char* const kEntities[][2] = {
    {"Platform", "-300,-300,0;300,-300,0;300,300,0|300,300,0;-300,300,0;-300,-300,0"},
    {"Deck", "-1600,-1600,0;1600,-1600,0;1600,1600,0|1600,1600,0;-1600,1600,0;-1600,-1600,0"},
    {"Wall", "0,-300,0;0,300,0;0,300,500"},
    {"Mat", "-300,-300;300,-300;300,300|300,300;-300,300;-300,-300"},
};

// A realm of 6400 x 6400 units (2 x 2 blocks) on flat ground at 1000, with real objects.
class WalkableGridTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EntityLoadList list;
        for (const auto& e : kEntities)
        {
            std::string text = "<entity><state id=\"idle\">";
            std::string pts = e[1];
            for (size_t n; (n = pts.find('|')) != std::string::npos || !pts.empty();)
            {
                text += "<surf type=\"walk\" points=\"" + pts.substr(0, n) + "\"/>";
                pts = n == std::string::npos ? "" : pts.substr(n + 1);
            }
            text += "</state></entity>";
            fstest::WriteFileText(m_Root / (std::string(e[0]) + ".ent"), text);
            list[e[0]] = std::string(e[0]) + ".ent";
        }
        LoadEntities(list);
        Entity::ResolveInheritedStatesAll();

        InstallEngineRealmWorld();
        TMapParams params;
        params.nWidth = params.nHeight = 65;
        Tamb::ErrorText err = nullptr;
        Realm* pRealm = CreateRealm("Maps/Walk", &params, err);
        ASSERT_NE(pRealm, nullptr) << err;
        m_Lines.Take(); // no grid files here: the heights come below
        m_pTerrain = pRealm->GetTerrain()->AsTerrain();
        std::fill_n(m_pTerrain->GetHeightMap(), 65 * 65, uint16_t(1000));
        m_pOldSession = g_pGameSession;
        g_pGameSession = &m_Session;
        m_Session.SetRealm(pRealm);
        SetCurrentMap(GetObjectMap(pRealm->GetMap()), 6400, 6400);
        m_World.AddClass("Walker", 0, efVisible | efWalkable);
        m_World.AddClass("Prop", 0, efVisible);
    }
    void TearDown() override
    {
        SetCurrentMap(nullptr, 0, 0);
        m_Session.Done();
        g_pGameSession = m_pOldSession;
        SetRealmWorld(nullptr);
        enttest::ResetEntityWorld();
        Vars::const_MaxWalkableHeightDiff.m_nValue = 60;
    }

    GameObject* Put(const char* szEntity, Point p, const char* szClass = "Walker")
    {
        GameObject* o = m_World.Place(szClass, p);
        EXPECT_NE(o, nullptr);
        o->ChangeEntity(FindEntity(StrID(szEntity)));
        o->m_nState = int16_t(GetStateIndex(StrID("idle")));
        return o;
    }
    void Rebuild()
    {
        MarkWalkableBlocksDirty(Box(Point(0, 0), Point(6400, 6400)));
        UpdateDirtyWalkableBlocks();
    }
    static int32_t Z(int32_t x, int32_t y, GameObject** ppOwner = nullptr, bool bSkip = false)
    {
        Point p(x, y);
        return GetWalkableZ(p, ppOwner, bSkip);
    }

    terrain_test::ScratchRoot m_Root;
    terrain_test::ErrorLines m_Lines;
    kesh_test::TestWorld m_World{8 << 20, 2048, Point(0, 0, 0)};
    GameSession m_Session;
    GameSession* m_pOldSession = nullptr;
    Terrain* m_pTerrain = nullptr;
};

TEST_F(WalkableGridTest, HeightsOwnersAndClamping)
{
    GameObject* high = Put("Platform", Point(1000, 1000, 1500));
    GameObject* low = Put("Platform", Point(4000, 4000, 500)); // under the ground
    ASSERT_TRUE(IsWalkableGridReady());
    EXPECT_FALSE(HasWalkableBlocksInBox(Box(Point(0, 0), Point(6400, 6400))));
    UpdateDirtyWalkableBlocks();
    EXPECT_TRUE(HasWalkableBlocksInBox(Box(Point(100, 100), Point(200, 200))));

    GameObject* owner = nullptr;
    EXPECT_EQ(Z(1000, 1000), 1500);
    EXPECT_EQ(Z(1000, 1000, &owner), 1500);
    EXPECT_EQ(owner, high);
    EXPECT_EQ(Z(1299, 701, &owner), 1500); // on the edge
    EXPECT_EQ(Z(2000, 2000, &owner), 1000);
    EXPECT_EQ(owner, nullptr);
    EXPECT_EQ(Z(4000, 4000, &owner), 1000); // the terrain wins over a lower surface
    EXPECT_EQ(owner, nullptr);
    EXPECT_EQ(GetWalkableZAt(Point(1000, 1000), &owner), 1500);
    EXPECT_EQ(owner, high);

    Point p(-5, 999999);
    EXPECT_EQ(GetWalkableZ(p), 1000);
    EXPECT_EQ(p, Point(0, 6399));

    // The top plane is found in cells that keep their list; flat cells hold a ready height.
    Point q(750, 1000);
    ASSERT_NE(FindTopWalkablePlane(q), nullptr);
    EXPECT_EQ(FindTopWalkablePlane(q)->owner, high);
    Point r(2000, 2000), s(1000, 1000);
    EXPECT_EQ(FindTopWalkablePlane(r), nullptr);
    EXPECT_EQ(FindTopWalkablePlane(s), nullptr);
    const Vec3 n = GetWalkableNormal(Point(1000, 1000));
    EXPECT_FLOAT_EQ(n.z, 1.0f);

    // An object that moves to a new allocation keeps its surfaces.
    GameObject* other = Put("Platform", Point(6000, 6000, 100), "Prop");
    ReplaceWalkableOwner(high, other);
    EXPECT_EQ(Z(1000, 1000, &owner), 1500);
    EXPECT_EQ(owner, other);

    // Gone: the blocks are empty after their rebuild.
    for (GameObject* o : {high, low, other})
        o->ClearEnumFlags(efWalkable);
    Rebuild();
    EXPECT_EQ(Z(1000, 1000), 1000);
    EXPECT_FALSE(HasWalkableBlocksInBox(Box(Point(0, 0), Point(6400, 6400))));
}

// A ready height of 0xBF00 or more would read as a list code; such cells answer through their
// lists, with and without an owner asked for.
TEST_F(WalkableGridTest, ReadyHeightsAboveTheListCodes)
{
    // Four decks make the block's lists longer than the offset 50000 would code.
    for (int32_t z : {2000, 2100, 2200, 2300})
        Put("Deck", Point(1600, 1600, z));
    GameObject* top = Put("Platform", Point(400, 400, 50000));
    UpdateDirtyWalkableBlocks();
    GameObject* owner = nullptr;
    EXPECT_EQ(Z(500, 500), 50000);
    EXPECT_EQ(Z(500, 500, &owner), 50000);
    EXPECT_EQ(owner, top);
    EXPECT_EQ(Z(2500, 2500), 2300);
}

TEST_F(WalkableGridTest, SurfacesThatGiveNoPlane)
{
    Put("Wall", Point(1000, 1000, 1500));          // vertical
    Put("Platform", Point(4000, 1000));             // the object has no height
    Put("Platform", Point(1000, 4000, 1500), "Prop"); // not walkable
    UpdateDirtyWalkableBlocks();
    EXPECT_FALSE(HasWalkableBlocksInBox(Box(Point(0, 0), Point(6400, 6400))));
    EXPECT_EQ(Z(4000, 1000), 1000);

    // A model square without heights lies at the object's height.
    Put("Mat", Point(4000, 4000, 1200));
    Rebuild();
    EXPECT_EQ(Z(4000, 4000), 1200);

    WalkablePlane pl;
    EXPECT_FALSE(MakeWalkablePlane(Point(0, 0, 5), Point(100, 0), Point(0, 100, 5), nullptr, pl));
    EXPECT_FALSE(MakeWalkablePlane(Point(0, 0, 5), Point(100, 0, 5), Point(200, 0, 5), nullptr, pl));
    // Either winding gives the same downward-wound plane.
    WalkablePlane a, b;
    ASSERT_TRUE(MakeWalkablePlane(Point(0, 0, 0), Point(1000, 0, 100), Point(0, 1000, 300), nullptr, a));
    ASSERT_TRUE(MakeWalkablePlane(Point(1000, 0, 100), Point(0, 0, 0), Point(0, 1000, 300), nullptr, b));
    EXPECT_EQ(a.HeightAt(500, 250), 124); // 125 less the fixed-point rounding
    EXPECT_EQ(b.HeightAt(500, 250), 124);
    EXPECT_TRUE(a.Contains(Point(100, 100)));
    EXPECT_TRUE(b.Contains(Point(100, 100)));
    EXPECT_TRUE(a.Contains(Point(500, 0)));
    EXPECT_FALSE(a.Contains(Point(600, 600)));
}

TEST_F(WalkableGridTest, EqualPlanesAndDissolvingOwners)
{
    GameObject* a = Put("Platform", Point(1000, 1000, 1500));
    GameObject* b = Put("Platform", Point(1000, 1000, 1500));
    UpdateDirtyWalkableBlocks();
    struct First : IRealmObjectVisitor
    {
        GameObject* p = nullptr;
        void Object(GameObject* o) override { p = p ? p : o; }
    } first;
    GameSession::GetRealm()->GetMap()->EnumBox(Box(Point(0, 0), Point(6400, 6400)), efVisible | efWalkable, 0, &first);
    GameObject* owner = nullptr;
    EXPECT_EQ(Z(1000, 1000, &owner), 1500);
    EXPECT_EQ(owner, first.p);

    a->SetGameFlags(gofDissolve);
    b->SetGameFlags(gofDissolve);
    EXPECT_EQ(Z(1000, 1000, nullptr, false), 1500);
    EXPECT_EQ(Z(1000, 1000, nullptr, true), 1000);
}

// Cells over walk surfaces follow the surface rule: roads under them, steps at their edges.
TEST_F(WalkableGridTest, PassabilityOverWalkSurfaces)
{
    Put("Platform", Point(2000, 2000, 1040)); // 40 above the ground
    Put("Deck", Point(4800, 4800, 1500));     // 500 above
    UpdateDirtyWalkableBlocks();
    const Box all(Point(0, 0), Point(6400, 6400));
    m_pTerrain->RebuildPassability(all, true);
    EXPECT_TRUE(m_pTerrain->IsPassableCell(40, 40, 3)); // on the low platform
    EXPECT_EQ(m_pTerrain->GetRoadGrid()->Get(40, 40), 1u);
    EXPECT_TRUE(m_pTerrain->IsPassableCell(33, 40, 3)); // beside it: a step of 40
    EXPECT_EQ(m_pTerrain->GetRoadGrid()->Get(33, 40), 0u);
    EXPECT_TRUE(m_pTerrain->IsPassableCell(90, 90, 3)); // on the deck
    EXPECT_FALSE(m_pTerrain->IsPassableCell(63, 90, 3)); // beside the deck: a step of 500
    EXPECT_TRUE(m_pTerrain->IsPassableCell(10, 10, 3));
    EXPECT_EQ(m_pTerrain->GetRoadGrid()->Get(10, 10), 0u);

    Vars::const_MaxWalkableHeightDiff.m_nValue = -1;
    m_pTerrain->RebuildPassability(all, true);
    EXPECT_FALSE(m_pTerrain->IsPassableCell(40, 40, 3));
    EXPECT_EQ(m_pTerrain->GetRoadGrid()->Get(40, 40), 1u);
    EXPECT_TRUE(m_pTerrain->IsPassableCell(10, 10, 3));
}

// The realm drives the engine's terrain and walkable grid: its first refresh waits for the
// scripts, then rebuilds walk blocks and passability over the whole map.
TEST_F(WalkableGridTest, RealmRefreshRebuildsTheGround)
{
    Realm* pRealm = GameSession::GetRealm();
    Put("Deck", Point(4800, 4800, 1500));
    m_pTerrain->GetHeightMap()[65 * 10 + 10] = 1300; // a bump: its cells close at slope 0
    EXPECT_EQ(m_pTerrain->GetPassRebuilds(), 0);
    pRealm->SetDeferInvalidate(0);
    EXPECT_EQ(m_pTerrain->GetPassRebuilds(), 1);
    EXPECT_EQ(Z(4800, 4800), 1500);
    EXPECT_FALSE(m_pTerrain->IsPassableCell(20, 20, 1));
    EXPECT_TRUE(m_pTerrain->IsPassableCell(30, 30, 1));
    EXPECT_FALSE(m_pTerrain->IsPassableCell(63, 90, 1));
    EXPECT_EQ(m_pTerrain->GetPassDirtyBox(), Box(Point(0, 0), Point(6400, 6400)));

    // A walk refresh of one area.
    Put("Platform", Point(1000, 5000, 1200));
    pRealm->InvalidateArea(Box(Point(700, 4700), Point(1300, 5300)), riWalkable | 0x8);
    EXPECT_EQ(Z(1000, 5000), 1200);
    EXPECT_EQ(m_pTerrain->GetPassRebuilds(), 2);
}

// Readers on other threads see a rebuilt block's old or new heights, never a half-built one;
// the replaced block lives until the next update pass.
class WalkableThreads : public WalkableGridTest
{
};

TEST_F(WalkableThreads, ReadersSeeTheOldOrTheNewBlock)
{
    GameObject* deck = Put("Deck", Point(1600, 1600, 1500));
    UpdateDirtyWalkableBlocks();
    std::atomic<bool> bStop{false}, bSawNew{false}, bOdd{false};
    std::thread reader([&] {
        while (!bStop.load())
            for (int32_t x = 100; x < 3200; x += 150)
            {
                const int32_t z = Z(x, 1234);
                if (z == 1800)
                    bSawNew.store(true);
                else if (z != 1500)
                    bOdd.store(true);
            }
    });
    deck->m_nPos[2] = 1800;
    Rebuild();
    while (!bSawNew.load())
        std::this_thread::yield();
    bStop.store(true);
    reader.join();
    EXPECT_FALSE(bOdd.load());
    UpdateDirtyWalkableBlocks(); // frees the replaced block
    EXPECT_EQ(Z(1600, 1600), 1800);
}

// The point methods read the walkable height of the loaded map.
TEST_F(WalkableGridTest, PointMethodsStandOnTheGround)
{
    Put("Platform", Point(1000, 1000, 1500));
    UpdateDirtyWalkableBlocks();
    lua_State* L = kesh_test::CreateEngineState();
    ASSERT_NE(L, nullptr);
    EXPECT_EQ(kesh_test::RunChunk(L, "return tostring(point(1000, 1000):SetTerrainZ()),"
                                     " tostring(point(3000, 100):SetTerrainZ(5)), tostring(point(1000, 1000, 9):SetStepZ())"),
              "(1000, 1000, 1500),(3000, 100, 1005),(1000, 1000, 1500)");
    kesh_test::CloseEngineState();
}

} // namespace
