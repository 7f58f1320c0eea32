#include <gtest/gtest.h>

#include <pthread.h>

#include <string>
#include <thread>
#include <vector>

#include "Kesh/api/apiMap.h"
#include "Kesh/collision/colSurfaces.h"
#include "Kesh/collision/colWalkable.h"
#include "Kesh/entities/entRegistry.h"
#include "Kesh/objects/objRealmMap.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesRealm.h"
#include "Kesh/terrain/geTerrainTypes.h"
#include "Kesh/vars/varCatalogue.h"
#include "collision/colTestRealm.h"
#include "luaStateFixture.h"

using namespace Kesh;
using Tamb::Box;
using Tamb::Point;

namespace {

using col_test::Surfs;

class SurfacesTest : public LuaStateTest, protected col_test::FlatRealm
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        ASSERT_EQ(Run(R"(TerrainTextures = { { name = "Sand", basecolor = "sand_bc" }, { name = "Rock" },
                                             { name = "Grass" } })"),
                  "");
        LoadTerrainTypes(L);
        RegisterSelectionShapeFunction(L);
        Open("Maps/Surf"); // the engine's services resolve the types the entities name
        col_test::LoadSurfaceEntities(
            m_Root,
            {
                // A walk square 600 up, a blockpass ramp beside it, Grass painted, a selection square.
                {"Building",
                 Surfs("walk", "-300,-300,600;300,-300,600;300,300,600|300,300,600;-300,300,600;-300,-300,600") +
                     Surfs("blockpass", "350,-200,0;700,-200,0;500,200,300") +
                     Surfs("terrain", "-400,-400;400,-400;400,400|400,400;-400,400;-400,-400", "Grass") +
                     Surfs("selection", "0,0,0;100,0,0;100,100,0|100,100,0;0,100,0;0,0,0")},
                {"Tri", Surfs("collision", "-3,10,5;20,-3,7;4,6,9|1,1,1;2,2,2;3,3,4|7,0,0;0,7,0;0,0,7")},
                // A collision wall in the plane x = 0; a deck at 300 with a blockpass wall under it.
                {"Wall", Surfs("collision", "0,-1000,0;0,1000,0;-1,0,1000")},
                {"Deck", Surfs("walk", "-300,-300,300;300,-300,300;300,300,300|300,300,300;-300,300,300;-300,-300,300") +
                             Surfs("blockpass", "0,-200,0;0,200,0;-1,0,600")},
                // A blockpass bar 1000 long along +x.
                {"Bar", Surfs("blockpass", "0,-50,0;1000,-50,0;1000,50,300|1000,50,300;0,50,300;0,-50,0")},
                {"Wide", Surfs("terrain", "-1000,-100;-900,-100;-900,100|-100,-100;100,-100;0,100|900,-100;1000,-100;1000,100",
                               "Rock")},
                // A ground decal: no surfaces at all.
                {"Splash", ""},
            });
        m_World.AddClass("Building", 0, efVisible | efWalkable | efBlockPass);
        m_World.AddClass("Prop", 0, efVisible);
        m_World.AddClass("Blocker", 0, efVisible | efBlockPass);
        m_World.AddClass("Decal", 0, efVisible | efBakedTerrainDecal);
    }
    void TearDown() override
    {
        Close();
        ResetTerrainTypes();
        LuaStateTest::TearDown();
    }

    GameObject* Put(const char* szEntity, Point p, const char* szClass = "Prop")
    {
        return FlatRealm::Put(szEntity, p, szClass);
    }
};

} // namespace

TEST_F(SurfacesTest, PlacementMirrorScaleAndAppend)
{
    GameObject* o = Put("Tri", Point(1000, 2000, 500));
    std::vector<WorldSurface> v(5);
    v[4].m_uValue = 9;
    o->GetWorldSurfaces(stCollision, v);
    ASSERT_EQ(v.size(), 8u);
    EXPECT_EQ(v[4].m_uValue, 9); // earlier records stay
    EXPECT_EQ(v[5].m_aCorners[0], Point(997, 2010, 505));

    struct Case
    {
        int32_t scale;
        bool bMirror;
        Point p0, p1, p2;
    } cases[] = {
        {100, false, Point(997, 2010, 505), Point(1020, 1997, 507), Point(1004, 2006, 509)},
        // -3 * 150 / 100 truncates to -4; 5 * 1.5 = 7.
        {150, false, Point(996, 2015, 507), Point(1030, 1996, 510), Point(1006, 2009, 513)},
        // Mirrored: y negated first, corners 1 and 2 swapped.
        {100, true, Point(997, 1990, 505), Point(1004, 1994, 509), Point(1020, 2003, 507)},
    };
    for (const Case& k : cases)
    {
        o->m_nScale = uint16_t(k.scale);
        if (k.bMirror)
            o->m_uGameFlags |= gofMirrored;
        std::vector<WorldSurface> w;
        o->GetWorldSurfaces(stCollision, w);
        ASSERT_EQ(w.size(), 3u);
        EXPECT_EQ(w[0].m_aCorners[0], k.p0) << k.scale << k.bMirror;
        EXPECT_EQ(w[0].m_aCorners[1], k.p1) << k.scale << k.bMirror;
        EXPECT_EQ(w[0].m_aCorners[2], k.p2) << k.scale << k.bMirror;
    }

    // No height: every corner without one. Roads have no surfaces.
    o->m_uGameFlags &= ~gofMirrored;
    o->m_nScale = 100;
    o->m_nPos[2] = Tamb::nInvalidZ;
    std::vector<WorldSurface> w;
    o->GetWorldSurfaces(stCollision, w);
    EXPECT_EQ(w[0].m_aCorners[2].z, Tamb::nInvalidZ);
    o->m_uEnumFlags |= efRoad;
    w.clear();
    o->GetWorldSurfaces(stCollision, w);
    EXPECT_TRUE(w.empty());
}

// A gliding, turning object is walked where its clock sees it, not at its stored target.
TEST_F(SurfacesTest, PlacementAtTheObjectsClockTime)
{
    m_World.AddClass("Glider", cfComponentEx, efVisible);
    GameObject* o = Put("Tri", Point(1000, 2000, 500), "Glider");
    o->m_uGameFlags |= gofRealTimeAnim;
    m_Session.m_nAnimTime = 0;
    o->SetPos(Point(3000, 2000, 500), 0, 1000);
    o->SetAngle(5400, 0, 1000); // a quarter turn over the same second
    ASSERT_EQ(o->GetPos(), Point(3000, 2000, 500));

    // Corner (-3, 10, 5) at 0, 45 and 90 degrees.
    const struct
    {
        int32_t t;
        Point want;
        int32_t nSlack; // the integer rotation rounds at 45 degrees
    } cases[] = {{0, Point(997, 2010, 505), 0}, {500, Point(1991, 2005, 505), 1}, {1000, Point(2990, 1997, 505), 0}};
    for (const auto& c : cases)
    {
        m_Session.m_nAnimTime = c.t;
        std::vector<WorldSurface> w;
        o->GetWorldSurfaces(stCollision, w);
        ASSERT_EQ(w.size(), 3u);
        const Point& p = w[0].m_aCorners[0];
        EXPECT_NEAR(p.x, c.want.x, c.nSlack) << c.t;
        EXPECT_NEAR(p.y, c.want.y, c.nSlack) << c.t;
        EXPECT_EQ(p.z, c.want.z) << c.t;
    }
}

// An attached object's surfaces turn with its parent at the same clock time: a child on the
// parent's origin, both of one entity, lies exactly on the parent at every moment of a turn.
TEST_F(SurfacesTest, AttachedObjectFollowsItsTurningParentAtTheClockTime)
{
    m_World.AddClass("Turner", cfComponentEx | cfComponentAttach, efVisible);
    GameObject* pParent = Put("Tri", Point(1000, 2000, 500), "Turner");
    GameObject* pChild = Put("Tri", Point(1000, 2000, 500), "Turner");
    for (GameObject* o : {pParent, pChild})
        o->m_uGameFlags |= gofRealTimeAnim;
    m_Session.m_nAnimTime = 0;
    ASSERT_EQ(GameObject::Attach(pParent, pChild, -1), nullptr);
    pParent->SetAngle(5400, 0, 1000);
    for (int32_t t : {0, 250, 500, 1000})
    {
        m_Session.m_nAnimTime = t;
        std::vector<WorldSurface> aParent, aChild;
        pParent->GetWorldSurfaces(stCollision, aParent);
        pChild->GetWorldSurfaces(stCollision, aChild);
        ASSERT_EQ(aChild.size(), 3u);
        for (size_t i = 0; i < 3; ++i)
            for (int32_t c = 0; c < 3; ++c)
                EXPECT_EQ(aChild[i].m_aCorners[c], aParent[i].m_aCorners[c]) << t << " " << i << " " << c;
    }
}

// Terrain workers walk the same attached objects at once: a building hanging on a turning
// parent that hangs on a turning root, walked from four threads while the attachment caches are
// stale. Every walk sees the same triangles (ThreadSanitizer checks that nothing is written), and
// they are the ones the caching getters give once the caches are fresh.
TEST_F(SurfacesTest, AttachedObjectsWalkedOnSeveralThreads)
{
    m_World.AddClass("Turner", cfComponentEx | cfComponentAttach, efVisible);
    m_World.AddClass("HungBuilding", cfComponentEx | cfComponentAttach, efVisible | efWalkable | efBlockPass);
    GameObject* pRoot = Put("Tri", Point(3000, 3000, 1000), "Turner");
    GameObject* pMid = Put("Tri", Point(3000, 3000, 1000), "Turner");
    GameObject* pLeaf = Put("Building", Point(3000, 3000, 1000), "HungBuilding");
    for (GameObject* o : {pRoot, pMid, pLeaf})
        o->m_uGameFlags |= gofRealTimeAnim;
    m_Session.m_nAnimTime = 0;
    ASSERT_EQ(GameObject::Attach(pRoot, pMid, -1), nullptr);
    ASSERT_EQ(GameObject::Attach(pMid, pLeaf, -1), nullptr);
    pMid->SetAttachAngle(1800);
    pRoot->SetAngle(5400, 0, 1000);
    pMid->SetAngle(2700, 0, 1000);
    m_Session.m_nAnimTime = 400; // every cache still holds time 0

    auto Walk = [&](SurfaceApplyLists& lists) {
        Box u;
        int32_t nOrdinal = 0;
        return pRoot->CollectApplySurfaces(u, lists, 0xFFFFFFFFu, nOrdinal, true);
    };
    SurfaceApplyLists expected;
    const int32_t nTotal = Walk(expected);
    ASSERT_GT(expected.counts[stWalk], 0);
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            for (int n = 0; n < 50; ++n)
            {
                SurfaceApplyLists lists;
                if (Walk(lists) != nTotal || lists.points[stWalk] != expected.points[stWalk] ||
                    lists.points[stTerrain] != expected.points[stTerrain] ||
                    lists.points[stBlockpass] != expected.points[stBlockpass])
                    ++mismatches[size_t(i)];
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));

    for (GameObject* o : {pRoot, pMid, pLeaf})
        (void)o->GetVisualAngleAt(400); // refresh the caches the main thread's way
    SurfaceApplyLists fresh;
    EXPECT_EQ(Walk(fresh), nTotal);
    EXPECT_EQ(fresh.points[stWalk], expected.points[stWalk]);
    EXPECT_EQ(fresh.points[stBlockpass], expected.points[stBlockpass]);
}

// An object on a parent's spot that may follow a bone: without a render object that answers,
// it stands where a free object put on that spot would, turned by the spot, its attached scale
// times the spot's world scale.
TEST_F(SurfacesTest, BoneSpotObjectStandsOnTheParentsSpot)
{
    Entity* pPost = FindEntity(StrID("Building"));
    ASSERT_NE(pPost, nullptr);
    const int32_t nSpot = enttest::AddSpot(pPost, "Hand", "bone_hand");
    enttest::SetSpot(pPost, nSpot, Point(100, 40, 30), 150, 5400, Point(0, 0, 4096));
    m_World.AddClass("Holder", cfComponentAttach, efVisible);
    GameObject* pParent = Put("Building", Point(2000, 2000, 1000), "Holder");
    pParent->SetAngle(1800, 0, 0);
    GameObject* pChild = Put("Tri", Point(0, 0, 0), "Holder");
    pChild->m_uGameFlags |= gofBoneSpotAttach;
    ASSERT_EQ(GameObject::Attach(pParent, pChild, nSpot), nullptr);

    int32_t nAngle = 0;
    Point axis;
    pParent->GetSpotWorldOrientation(nSpot, nAngle, axis);
    GameObject* pFree = Put("Tri", pParent->GetSpotVisualPos(nSpot), "Prop");
    pFree->SetAxis(axis, 0, 0);
    pFree->SetAngle(nAngle, 0, 0);
    ASSERT_EQ(pParent->GetSpotWorldScale(nSpot), 150);
    pFree->m_nScale = 225; // attached 100 x 150 / 100, then times the spot's 150 / 100
    std::vector<WorldSurface> aChild, aFree;
    pChild->GetWorldSurfaces(stCollision, aChild);
    pFree->GetWorldSurfaces(stCollision, aFree);
    ASSERT_EQ(aChild.size(), 3u);
    ASSERT_EQ(aFree.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        for (int32_t c = 0; c < 3; ++c)
            EXPECT_EQ(aChild[i].m_aCorners[c], aFree[i].m_aCorners[c]) << i << " " << c;
    // Not on the parent's origin: the spot moved it and turned it a quarter more.
    EXPECT_NE(aChild[0].m_aCorners[0].x, 2000 - 3);
}

TEST_F(SurfacesTest, EdgeTrianglesDropped)
{
    SurfaceApplyLists lists;
    struct Case
    {
        int32_t x;
        int32_t nKept;
    } cases[] = {{3200, 3}, {500, 2}, {6000, 2}};
    for (const Case& k : cases)
    {
        GameObject* o = Put("Wide", Point(k.x, 3200, 1000));
        Box u;
        int32_t nOrdinal = 0;
        lists.Clear();
        EXPECT_EQ(o->CollectApplySurfaces(u, lists, 0xFFFFFFFFu, nOrdinal, false), k.nKept) << k.x;
        EXPECT_EQ(lists.counts[stTerrain], k.nKept);
        EXPECT_EQ(lists.bytes[stTerrain][0], 1); // Rock
        o->RemoveFromWorld(false, nullptr);
    }
}

TEST_F(SurfacesTest, OutlineOfASquare)
{
    const Entity* e = FindEntity(StrID("Building"));
    const int32_t nState = GetStateIndex(StrID("idle"));
    std::vector<Point> outline;
    uint64_t uHash = 0;
    e->GetSurfaceOutline(nState, stSelection, outline, uHash);
    ASSERT_EQ(outline.size(), 5u);
    EXPECT_EQ(outline.front(), outline.back());
    EXPECT_NE(uHash, 0u);
    std::vector<Point> again;
    uint64_t uAgain = 0;
    e->GetSurfaceOutline(nState, stSelection, again, uAgain);
    EXPECT_EQ(again, outline);
    EXPECT_EQ(uAgain, uHash);

    const std::string st = std::to_string(nState);
    EXPECT_EQ(Run(("local pts, h = GetSelectionShape('Building', " + st + ") return #pts, h ~= 0").c_str()), "5,true");
    EXPECT_EQ(Run(("return #GetSelectionShape('Tri', " + st + ")").c_str()), "0");
    EXPECT_EQ(Run("return GetSelectionShape('Building')"), "nil");
}

// A walkable building placed on flat ground at 1000: it carries walkers at 1600, blocks the
// cells under its blockpass surface, paints Grass, and leaves no trace once it has moved away.
TEST_F(SurfacesTest, BuildingStampsTheTerrainAndLeavesNoTrace)
{
    Realm* pRealm = GameSession::GetRealm();
    pRealm->SetDeferInvalidate(0);
    ASSERT_GT(m_pTerrain->GetPassRebuilds(), 0);
    const std::vector<uint8_t> types(m_pTerrain->GetTypeMap(), m_pTerrain->GetTypeMap() + 64 * 64);
    const uint32_t uPass = m_pTerrain->HashPassGrids();

    GameObject* b = Put("Building", Point(5000, 5000, 1000), "Building");
    b->InvalidateSurfaces(0xFFFFFFFFu, nullptr, true);
    GameObject* pOwner = nullptr;
    Point p(5100, 4900);
    EXPECT_EQ(GetWalkableZ(p, &pOwner), 1600);
    EXPECT_EQ(pOwner, b);
    EXPECT_FALSE(m_pTerrain->IsPassable(Point(5500, 5000), 1));
    EXPECT_FALSE(m_pTerrain->IsPassable(Point(5500, 5000), 2));
    EXPECT_TRUE(m_pTerrain->IsPassable(Point(5100, 4900), 1)); // under the walk square: a road
    EXPECT_TRUE(m_pTerrain->IsPassable(Point(2000, 2000), 1));
    EXPECT_EQ(m_pTerrain->GetTypeMap()[50 * 64 + 50], GetTerrainTypeIndexInList("Grass"));
    EXPECT_EQ(m_pTerrain->GetTypeMap()[40 * 64 + 40], 0);

    // Taken away while the realm defers: the refresh no longer finds it.
    pRealm->BeginDeferInvalidate();
    b->RemoveFromWorld(false, nullptr);
    pRealm->SetDeferInvalidate(0);
    EXPECT_EQ(std::vector<uint8_t>(m_pTerrain->GetTypeMap(), m_pTerrain->GetTypeMap() + 64 * 64), types);
    EXPECT_EQ(m_pTerrain->HashPassGrids(), uPass);
}

// Objects without a z stand on the ground the engine's services give: the terrain for baked and
// on-surface objects, the step height (the smoothed walkable height) for step-height objects,
// the highest walkable surface for the rest (the building's walk square 600 above the plain at
// 1000).
TEST_F(SurfacesTest, ObjectsWithoutAZStandOnTheGround)
{
    Realm* pRealm = GameSession::GetRealm();
    pRealm->SetDeferInvalidate(0);
    GameObject* b = Put("Building", Point(5000, 5000, 1000), "Building");
    b->InvalidateSurfaces(0xFFFFFFFFu, nullptr, true);
    m_World.AddClass("Baked", cfBakeInGrass, efVisible);
    m_World.AddClass("OnSurface", 0, efVisible, gofOnSurface);
    m_World.AddClass("StepHeight", 0, efVisible, gofGroundIsStepHeight);
    const Point onSquare(5100, 4900, Tamb::nInvalidZ), onPlain(2000, 2000, Tamb::nInvalidZ);
    struct Case
    {
        const char* szClass;
        Point p;
        int32_t nZ;
    } cases[] = {
        {"Prop", onPlain, 1000},        {"Prop", onSquare, 1600},         {"Baked", onSquare, 1000},
        {"OnSurface", onSquare, 1000},  {"StepHeight", onSquare, 1600},   {"StepHeight", onPlain, 1000},
    };
    for (const Case& c : cases)
    {
        GameObject* o = m_World.Place(c.szClass, c.p);
        ASSERT_NE(o, nullptr) << c.szClass;
        EXPECT_EQ(o->GetPos().z, Tamb::nInvalidZ) << c.szClass;
        EXPECT_EQ(o->GetGroundZ(c.p), c.nZ) << c.szClass << " at " << c.p.x;
        EXPECT_EQ(o->GetVisualPos(o->GetTime(), false).z, c.nZ) << c.szClass << " at " << c.p.x;
    }
    // Without the walkable grid the ground is 0; without a realm there is none.
    GameObject* o = m_World.Place("Prop", onPlain);
    ShutdownWalkableGrid();
    EXPECT_EQ(o->GetGroundZ(onPlain), 0);
    InitWalkableGrid(pRealm);
    SetCurrentMap(nullptr, 0, 0);
    EXPECT_EQ(o->GetGroundZ(onPlain), Tamb::nInvalidZ);
    SetCurrentMap(GetObjectMap(pRealm->GetMap()), 6400, 6400);
}

// Every step of one move of a walkable building is collected: the realm refreshes once, over
// the old and the new place together.
TEST_F(SurfacesTest, OneMoveRefreshesTheRealmOnce)
{
    Realm* pRealm = GameSession::GetRealm();
    pRealm->SetDeferInvalidate(0);
    GameObject* b = Put("Building", Point(5000, 5000, 1000), "Building");
    b->InvalidateSurfaces(0xFFFFFFFFu, nullptr, true);
    ASSERT_FALSE(m_pTerrain->IsPassable(Point(5500, 5000), 1));
    const int32_t n = m_pTerrain->GetPassRebuilds();
    b->SetPosNow(Point(2000, 2000, 1000));
    EXPECT_EQ(m_pTerrain->GetPassRebuilds(), n + 1);
    EXPECT_FALSE(pRealm->IsDeferringInvalidate());
    EXPECT_TRUE(m_pTerrain->IsPassable(Point(5500, 5000), 1));
    EXPECT_FALSE(m_pTerrain->IsPassable(Point(2500, 2000), 1));
    // Inside a deferral of the caller's the move only collects.
    pRealm->BeginDeferInvalidate();
    b->SetPosNow(Point(3000, 3000, 1000));
    EXPECT_EQ(m_pTerrain->GetPassRebuilds(), n + 1);
    EXPECT_TRUE(pRealm->IsDeferringInvalidate());
    pRealm->SetDeferInvalidate(0);
    EXPECT_EQ(m_pTerrain->GetPassRebuilds(), n + 2);
    EXPECT_FALSE(m_pTerrain->IsPassable(Point(3500, 3000), 1));
}

// Invalidating an object refreshes the realm when it or an attached object below it walks or
// blocks: a plain object does not, a plain parent does for its walkable child (unless the
// attached ones are left out).
TEST_F(SurfacesTest, InvalidationRefreshesForWalkableAndBlockingObjectsAndTheirParents)
{
    Realm* pRealm = GameSession::GetRealm();
    pRealm->SetDeferInvalidate(0);
    m_World.AddClass("Holder", cfComponentAttach, efVisible);
    m_World.AddClass("HeldBuilding", cfComponentAttach, efVisible | efWalkable | efBlockPass);
    m_World.AddClass("HeldProp", cfComponentAttach, efVisible);
    struct Case
    {
        const char* szClass;
        const char* szChildClass; // null: no child
        bool bIncludeAttached;
        int32_t nRefreshes;
    };
    const Case cases[] = {
        {"Prop", nullptr, true, 0},          {"Building", nullptr, true, 1},      {"Blocker", nullptr, false, 1},
        {"Holder", nullptr, true, 0},        {"Holder", "HeldProp", true, 0},     {"Holder", "HeldBuilding", true, 1},
        {"Holder", "HeldBuilding", false, 0}, {"HeldBuilding", "HeldProp", false, 1},
    };
    int32_t i = 0;
    for (const Case& c : cases)
    {
        const Point at(1000 + 1400 * (i % 4), 2000 + 3000 * (i / 4), 1000);
        ++i;
        GameObject* pParent = Put("Building", at, c.szClass);
        if (c.szChildClass)
        {
            GameObject* pChild = Put("Building", at, c.szChildClass);
            ASSERT_EQ(GameObject::Attach(pParent, pChild, -1), nullptr) << c.szClass << " " << c.szChildClass;
        }
        const int32_t n = m_pTerrain->GetPassRebuilds();
        pParent->InvalidateSurfaces(0xFFFFFFFFu, nullptr, c.bIncludeAttached);
        EXPECT_EQ(m_pTerrain->GetPassRebuilds() - n, c.nRefreshes)
            << c.szClass << " " << (c.szChildClass ? c.szChildClass : "-") << " " << c.bIncludeAttached;
    }
}

// Scripts batch passability refreshes: a whole-map suspension also stops object invalidation
// and its resume refreshes once; a plain one gathers the objects' boxes until the resume.
TEST_F(SurfacesTest, ScriptsSuspendPassEdits)
{
    RegisterMapFunctions(L);
    Realm* pRealm = GameSession::GetRealm();
    pRealm->SetDeferInvalidate(0);
    EXPECT_EQ(Run("return IsPassEditSuspended()"), "false");
    const Point under(5500, 5000), moved(3500, 3000);

    int32_t n = m_pTerrain->GetPassRebuilds();
    EXPECT_EQ(Run("SuspendPassEdits(true) return IsPassEditSuspended()"), "true");
    GameObject* b = Put("Building", Point(5000, 5000, 1000), "Building");
    b->InvalidateSurfaces(0xFFFFFFFFu, nullptr, true);
    EXPECT_EQ(pRealm->GetPendingFlags(), 0u);
    EXPECT_TRUE(m_pTerrain->IsPassable(under, 1));
    EXPECT_EQ(Run("ResumePassEdits() return IsPassEditSuspended()"), "false");
    EXPECT_EQ(m_pTerrain->GetPassRebuilds(), n + 1);
    EXPECT_FALSE(m_pTerrain->IsPassable(under, 1));

    n = m_pTerrain->GetPassRebuilds();
    EXPECT_EQ(Run("SuspendPassEdits()"), "");
    b->SetPosNow(Point(3000, 3000, 1000));
    EXPECT_NE(pRealm->GetPendingFlags(), 0u);
    EXPECT_EQ(m_pTerrain->GetPassRebuilds(), n);
    EXPECT_FALSE(m_pTerrain->IsPassable(under, 1));
    EXPECT_EQ(Run("ResumePassEdits()"), "");
    EXPECT_EQ(m_pTerrain->GetPassRebuilds(), n + 1);
    EXPECT_TRUE(m_pTerrain->IsPassable(under, 1));
    EXPECT_FALSE(m_pTerrain->IsPassable(moved, 1));

    // A box refreshes that box; nothing pending refreshes nothing.
    n = m_pTerrain->GetPassRebuilds();
    EXPECT_EQ(Run("ResumePassEdits(box(0, 0, 100, 100)) ResumePassEdits()"), "");
    EXPECT_EQ(m_pTerrain->GetPassRebuilds(), n + 1);
    m_Lines.Take();
    EXPECT_EQ(Run("return ResumePassEdits('box')"), "nil");
    EXPECT_EQ(m_Lines.Take().size(), 1u);

    // Without passability the realm stays deferred.
    Vars::config_NoPassability.m_nValue = 1;
    EXPECT_EQ(Run("SuspendPassEdits() ResumePassEdits() return IsPassEditSuspended()"), "true");
    Vars::config_NoPassability.m_nValue = 0;
    pRealm->SetDeferInvalidate(0);

    // No session: reported, nil.
    g_pGameSession = nullptr;
    EXPECT_EQ(Run("return SuspendPassEdits(), ResumePassEdits(), IsPassEditSuspended()"), "nil,nil,nil");
    std::string sErrors;
    for (const std::string& e : m_Lines.Take())
        sErrors += e;
    for (const char* sz : {"l_SuspendPassEdits: pRealm != 0", "l_ResumePassEdits: pRealm != 0",
                           "l_IsPassEditSuspended: pRealm != 0"})
        EXPECT_NE(sErrors.find(sz), std::string::npos) << sz << " in " << sErrors;
    g_pGameSession = &m_Session;
}

TEST_F(SurfacesTest, InvalidationFlags)
{
    GameObject* b = Put("Building", Point(5000, 5000, 1000), "Building");
    Box box;
    EXPECT_EQ(b->GetSurfacesBBox(box, 1u << stWalk, 0), 1u << stWalk);
    const int32_t got[] = {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z};
    const int32_t want[] = {4700, 4700, 1600, 5300, 5300, 1600};
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(got[i], want[i], 2) << i; // the integer rotation rounds
    EXPECT_EQ(b->GetSurfacesBBox(box, 1u << stHeight, 1u << stSelection), 1u << stSelection);
    EXPECT_TRUE(b->HasAllSurfaceKinds(1u << stWalk | 1u << stTerrain));
    EXPECT_FALSE(b->HasAllSurfaceKinds(1u << stHeight | 1u << stWalk));
    EXPECT_TRUE(b->HasAnySurfaceKinds(1u << stHeight | 1u << stWalk));
    EXPECT_EQ(b->GetSurfaceCount(stWalk), 2);
}

// The spheroids block a cell when the surface comes closer than half their width at the
// spheroid's centre height: 75 units for ordinary units, 300 for large ones; roads never block.
TEST_F(SurfacesTest, PassCellsBlockWithinTheSpheroids)
{
    const int32_t B = m_pTerrain->GetBorder(), col = 90, row = (5000 - B) / 50;
    const int32_t cx = B + 50 * col + 25;
    PassGrid* pOrdinary = m_pTerrain->GetPassGrid(1);
    PassGrid* pLarge = m_pTerrain->GetPassGrid(2);
    ASSERT_NE(pOrdinary, nullptr);
    ASSERT_NE(pLarge, nullptr);
    const Box all(Point(1, 1), Point(m_pTerrain->GetPassWidth() - 2, m_pTerrain->GetPassHeight() - 2));
    struct Case
    {
        int32_t offset;
        bool road, ordinary, large;
    };
    const Case cases[] = {{0, false, true, true},    {74, false, true, true},   {75, false, false, true},
                          {299, false, false, true}, {300, false, false, false}, {0, true, false, false}};
    for (const Case& c : cases)
    {
        // The wall stands on the cell's -x side and leans away from it.
        GameObject* o = Put("Wall", Point(cx - c.offset, 5000, 1000));
        std::vector<WorldSurface> tris;
        o->GetWorldSurfaces(stCollision, tris);
        ASSERT_EQ(tris.size(), 1u);
        if (c.road)
            o->m_uEnumFlags |= efRoad;
        pOrdinary->Set(col, row, 1);
        pLarge->Set(col, row, 1);
        BlockPassCellsBySurfaces(o, all, tris[0].m_aCorners, 1, 1);
        BlockLargePassCellsBySurfaces(o, all, tris[0].m_aCorners, 1, 1);
        EXPECT_EQ(!pOrdinary->Get(col, row), c.ordinary) << c.offset << (c.road ? " road" : "");
        EXPECT_EQ(!pLarge->Get(col, row), c.large) << c.offset << (c.road ? " road" : "");
        // No triangles: nothing changes.
        pOrdinary->Set(col, row, 1);
        BlockPassCellsBySurfaces(o, all, tris[0].m_aCorners, 0, 1);
        EXPECT_TRUE(pOrdinary->Get(col, row));
        o->RemoveFromWorld(false, nullptr);
    }
}

// Blockpass surfaces under the object's own walkable deck leave the cells above them open;
// the same surfaces of an object that is no walkable block them.
TEST_F(SurfacesTest, OwnWalkableDeckKeepsItsCellsOpen)
{
    Realm* pRealm = GameSession::GetRealm();
    pRealm->SetDeferInvalidate(0);
    for (const char* szClass : {"Building", "Blocker"})
    {
        GameObject* o = Put("Deck", Point(5000, 5000, 1000), szClass);
        o->InvalidateSurfaces(0xFFFFFFFFu, nullptr, true);
        const bool bOwnDeck = std::string(szClass) == "Building";
        EXPECT_EQ(m_pTerrain->IsPassable(Point(5000, 5000), 1), bOwnDeck) << szClass;
        pRealm->BeginDeferInvalidate();
        o->RemoveFromWorld(false, nullptr);
        pRealm->SetDeferInvalidate(0);
    }
}

namespace {

struct StackRun
{
    GameObject* o;
    const std::vector<Point>* tris;
    Box cells;
};

void* RunOrdinaryWriter(void* p)
{
    const StackRun& r = *static_cast<StackRun*>(p);
    BlockPassCellsBySurfaces(r.o, r.cells, r.tris->data(), int32_t(r.tris->size() / 3), 1);
    return nullptr;
}

} // namespace

// Patch tasks run the writers on workers: tens of thousands of triangles fit a small stack.
TEST_F(SurfacesTest, PassWriterRunsOnASmallStack)
{
    GameObject* o = Put("Wall", Point(4000, 4000, 1000));
    std::vector<WorldSurface> one;
    o->GetWorldSurfaces(stCollision, one);
    ASSERT_EQ(one.size(), 1u);
    std::vector<Point> tris;
    for (int i = 0; i < 20000; ++i)
        tris.insert(tris.end(), one[0].m_aCorners, one[0].m_aCorners + 3);
    StackRun run{o, &tris, Box(Point(1, 1), Point(m_pTerrain->GetPassWidth() - 2, m_pTerrain->GetPassHeight() - 2))};
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
    pthread_t th;
    ASSERT_EQ(pthread_create(&th, &attr, RunOrdinaryWriter, &run), 0);
    ASSERT_EQ(pthread_join(th, nullptr), 0);
    pthread_attr_destroy(&attr);
    EXPECT_FALSE(m_pTerrain->IsPassable(Point(4000, 4010), 1));
}

// A refresh of an area re-applies the objects whose turned and scaled surfaces reach into it,
// though their position and unturned box lie far away.
TEST_F(SurfacesTest, InvalidateAreaReappliesTurnedScaledObjectsByTheirWorldBoxes)
{
    Realm* pRealm = GameSession::GetRealm();
    pRealm->SetDeferInvalidate(0);
    GameObject* o = Put("Bar", Point(2000, 2000, 1000), "Blocker");
    o->SetAngleNow(5400); // the bar points along +y
    o->SetScale(300);     // and reaches 3000 from its position
    o->InvalidateSurfaces(0xFFFFFFFFu, nullptr, true);
    Box box;
    o->GetSurfacesBBox(box, 0xFFFFFFFFu, 0);
    EXPECT_GE(box.max.y, 4900);
    const Point far(2000, 4800), unturned(4800, 2000);
    ASSERT_FALSE(m_pTerrain->IsPassable(far, 1));
    ASSERT_TRUE(m_pTerrain->IsPassable(unturned, 1));

    // A stale cell near the far end: the refresh of its area blocks it again.
    PassGrid* pOrdinary = m_pTerrain->GetPassGrid(1);
    const Box cells = m_pTerrain->WorldBoxToPassCells(Box(far, far));
    pOrdinary->Set(cells.min.x, cells.min.y, 1);
    ASSERT_TRUE(m_pTerrain->IsPassable(far, 1));
    pRealm->InvalidateArea(Box(Point(1950, 4750), Point(2050, 4850)), riPassability);
    EXPECT_FALSE(m_pTerrain->IsPassable(far, 1));
    EXPECT_TRUE(m_pTerrain->IsPassable(unturned, 1));

    // Mirrored, the box of surfaces lying off-centre in y flips with them.
    GameObject* t = Put("Tri", Point(3000, 3000, 1000));
    t->GetSurfacesBBox(box, 0xFFFFFFFFu, 0);
    EXPECT_EQ(std::make_pair(box.min.y, box.max.y), std::make_pair(2997, 3011)); // the maximum is exclusive
    t->SetMirrored(true);
    t->GetSurfacesBBox(box, 0xFFFFFFFFu, 0);
    EXPECT_EQ(std::make_pair(box.min.y, box.max.y), std::make_pair(2990, 3004));

    // Moved away, the refresh leaves the area open.
    o->RemoveFromWorld(false, nullptr);
    pRealm->InvalidateArea(Box(Point(1950, 4750), Point(2050, 4850)), riPassability);
    EXPECT_TRUE(m_pTerrain->IsPassable(far, 1));
}

// A baked decal queues its whole picture for a rebake where it appears, moves and goes, though it
// has no surfaces.
TEST_F(SurfacesTest, BakedDecalsQueueTheirWholeBoxWhereverTheyChange)
{
    Entity* e = FindEntity(StrID("Splash"));
    ASSERT_NE(e, nullptr);
    const int32_t nIdle = GetStateIndex(StrID("idle"));
    for (int32_t i = 0; i < e->m_nStates; ++i)
        e->m_pStates[i].m_BBox = Box(Point(-400, -300, 0), Point(400, 300, 50));
    std::vector<Box> boxes;
    auto Covered = [&](const Box& want) {
        for (const Box& b : boxes)
            if (b.min.x <= want.min.x && b.min.y <= want.min.y && b.max.x >= want.max.x && b.max.y >= want.max.y)
                return true;
        return false;
    };
    GameObject* o = Put("Splash", Point(1000, 1000), "Decal");
    ASSERT_EQ(o->m_nState, nIdle);
    o->InvalidateSurfaces(0xFFFFFFFFu, nullptr, true);
    m_pTerrain->TakeTypeDirtyBoxes(boxes);
    EXPECT_TRUE(Covered(Box(Point(600, 700), Point(1400, 1300))));

    o->SetPosNow(Point(3000, 2000));
    m_pTerrain->TakeTypeDirtyBoxes(boxes);
    EXPECT_TRUE(Covered(Box(Point(600, 700), Point(1400, 1300)))) << "where it stood";
    EXPECT_TRUE(Covered(Box(Point(2600, 1700), Point(3400, 2300)))) << "where it stands";

    // A visual flag redraws it where it stands.
    o->SetGameFlags(gofZClip);
    m_pTerrain->TakeTypeDirtyBoxes(boxes);
    EXPECT_TRUE(Covered(Box(Point(2600, 1700), Point(3400, 2300)))) << "a visual change";

    o->ClearEnumFlags(efBakedTerrainDecal);
    m_pTerrain->TakeTypeDirtyBoxes(boxes);
    EXPECT_TRUE(Covered(Box(Point(2600, 1700), Point(3400, 2300)))) << "no longer baked";
}
