#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kesh/collision/colSurfaces.h"
#include "Kesh/collision/colWalkable.h"
#include "Kesh/entities/entRegistry.h"
#include "Kesh/objects/objRealmMap.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesRealm.h"
#include "Kesh/terrain/geTerrainTypes.h"
#include "entities/entTestUtil.h"
#include "luaStateFixture.h"
#include "objects/objTestWorld.h"
#include "terrain/terrainTestUtil.h"

using namespace Kesh;
using Tamb::Box;
using Tamb::Point;

namespace {

// Surfaces in model units, one entity each: "kind|points;points;...|name".
const char* const kEntities[][2] = {
    // A walk square 600 up, a blockpass ramp beside it, Grass painted, a selection square.
    {"Building", "walk:-300,-300,600;300,-300,600;300,300,600|300,300,600;-300,300,600;-300,-300,600"
                 "/blockpass:350,-200,0;700,-200,0;500,200,300"
                 "/terrain=Grass:-400,-400;400,-400;400,400|400,400;-400,400;-400,-400"
                 "/selection:0,0,0;100,0,0;100,100,0|100,100,0;0,100,0;0,0,0"},
    {"Tri", "collision:-3,10,5;20,-3,7;4,6,9|1,1,1;2,2,2;3,3,4|7,0,0;0,7,0;0,0,7"},
    {"Wide", "terrain=Rock:-1000,-100;-900,-100;-900,100|-100,-100;100,-100;0,100|900,-100;1000,-100;1000,100"},
};

class SurfacesTest : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        ASSERT_EQ(Run(R"(TerrainTextures = { { name = "Sand", basecolor = "sand_bc" }, { name = "Rock" },
                                             { name = "Grass" } })"),
                  "");
        LoadTerrainTypes(L);
        RegisterSelectionShapeLua(L);
        InstallEngineRealmWorld();

        EntityLoadList list;
        for (const auto& e : kEntities)
        {
            std::string text = "<entity><state id=\"idle\">";
            std::string kinds = e[1];
            for (size_t k = 0; k < kinds.size();)
            {
                const size_t end = std::min(kinds.find('/', k), kinds.size());
                const std::string one = kinds.substr(k, end - k);
                k = end + 1;
                const size_t colon = one.find(':');
                std::string kind = one.substr(0, colon), name;
                if (const size_t eq = kind.find('='); eq != std::string::npos)
                    name = kind.substr(eq + 1), kind = kind.substr(0, eq);
                std::string pts = one.substr(colon + 1);
                for (size_t n; !pts.empty();)
                {
                    n = pts.find('|');
                    text += "<surf type=\"" + kind + "\" name=\"" + name + "\" points=\"" + pts.substr(0, n) + "\"/>";
                    pts = n == std::string::npos ? "" : pts.substr(n + 1);
                }
            }
            text += "</state></entity>";
            fstest::WriteFileText(m_Root / (std::string(e[0]) + ".ent"), text);
            list[e[0]] = std::string(e[0]) + ".ent";
        }
        LoadEntities(list);
        Entity::ResolveInheritedStatesAll();

        TMapParams params;
        params.nWidth = params.nHeight = 65;
        Tamb::ErrorText err = nullptr;
        Realm* pRealm = CreateRealm("Maps/Surf", &params, err);
        ASSERT_NE(pRealm, nullptr) << err;
        m_Lines.Take();
        m_pTerrain = pRealm->GetTerrain()->AsTerrain();
        std::fill_n(m_pTerrain->GetHeightMap(), 65 * 65, uint16_t(1000));
        m_pOldSession = g_pGameSession;
        g_pGameSession = &m_Session;
        m_Session.SetRealm(pRealm);
        SetCurrentMap(GetObjectMap(pRealm->GetMap()), 6400, 6400);
        m_World.AddClass("Building", 0, efVisible | efWalkable | efBlockPass);
        m_World.AddClass("Prop", 0, efVisible);
    }
    void TearDown() override
    {
        SetCurrentMap(nullptr, 0, 0);
        m_Session.Done();
        g_pGameSession = m_pOldSession;
        SetRealmWorld(nullptr);
        SetObjectServices(nullptr);
        enttest::ResetEntityWorld();
        ResetTerrainTypes();
        LuaStateTest::TearDown();
    }

    GameObject* Put(const char* szEntity, Point p, const char* szClass = "Prop")
    {
        GameObject* o = m_World.Place(szClass, p);
        EXPECT_NE(o, nullptr);
        o->ChangeEntity(FindEntity(StrID(szEntity)));
        o->m_nState = int16_t(GetStateIndex(StrID("idle")));
        return o;
    }

    terrain_test::ScratchRoot m_Root;
    terrain_test::ErrorLines m_Lines;
    kesh_test::TestWorld m_World{8 << 20, 2048, Point(0, 0, 0)};
    GameSession m_Session;
    GameSession* m_pOldSession = nullptr;
    Terrain* m_pTerrain = nullptr;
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
