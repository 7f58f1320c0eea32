// Native cores of the hex shapes and the geometry helpers: footprints from entity surfaces
// (hashed as libxxhash hashes them), lines of sight over a terrain and cable test lines.
#include <gtest/gtest.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <vector>

#include "Kesh/entities/entBuild.h"
#include "Kesh/objects/objFlags.h"
#include "Kesh/terrain/geTerrain.h"
#include "collision/colTestRealm.h"
#include "entities/entTestUtil.h"
#include "geometry/gameGeometry.h"
#include "hex/hexShapes.h"

namespace {

struct EntityWorld
{
    EntityWorld() { enttest::ResetEntityWorld(); }
    ~EntityWorld() { enttest::ResetEntityWorld(); }
};

std::vector<Kesh::Hex> Hexes(std::initializer_list<Kesh::Hex> l)
{
    return std::vector<Kesh::Hex>(l);
}

TEST(HexSurfaceShapes, SixCoveredHexesEncloseTheCentre)
{
    EntityWorld world;
    Kesh::Entity* e = enttest::Register(enttest::MakeEntity("Ring", {"idle"}));
    std::vector<Kesh::TSurfDescr> surfaces;
    for (const auto& d : Kesh::HexDirections)
    {
        const Tamb::Point c = Kesh::HexToWorld(d[0], d[1]);
        Kesh::TSurfDescr s;
        s.type = Kesh::stBlockpass;
        s.points = {Tamb::Point(c.x - 100, c.y - 100, 0), Tamb::Point(c.x + 100, c.y - 100, 0),
                    Tamb::Point(c.x, c.y + 100, 0)};
        surfaces.push_back(s);
    }
    Kesh::BuildSurfaces(*e, e->m_pStates[0], surfaces);
    const int32_t nState = Kesh::GetStateIndex(StrID("idle"));
    std::vector<Kesh::Hex> covered, enclosed;
    uint64_t uHash = 0;
    ASSERT_TRUE(Kesh::ComputeSurfaceHexShapes(e, nState, 5, covered, enclosed, uHash));
    EXPECT_EQ(covered, Hexes({{-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}}));
    EXPECT_EQ(enclosed, Hexes({{0, 0}}));
    std::vector<int32_t> records;
    for (const Kesh::Hex& h : covered)
        records.insert(records.end(), {h.q, h.r, Tamb::nInvalidZ});
    EXPECT_EQ(uHash, XXH64(records.data(), records.size() * 4, 0x12345678));

    // Another surface type (mask 32: the hex-shape surfaces) has none: empty lists, the hash
    // of no bytes.
    ASSERT_TRUE(Kesh::ComputeSurfaceHexShapes(e, nState, 32, covered, enclosed, uHash));
    EXPECT_TRUE(covered.empty() && enclosed.empty());
    EXPECT_EQ(uHash, XXH64(nullptr, 0, 0x12345678));
}

TEST(GeometryLineOfSight, TerrainSamplesBlockTheLine)
{
    Kesh::Terrain t;
    ASSERT_EQ(t.Init(65, 65, 0), nullptr);
    const int32_t w = t.GetHMapWidth();
    for (int32_t y = 0; y < t.GetHMapHeight(); ++y)
        for (int32_t x = 0; x < w; ++x)
            t.GetHeightMap()[y * w + x] = (x >= 30 && x <= 34) ? 4000 : 100;
    const int32_t nPlain = t.GetHeight(Tamb::Point(500, 500));
    const int32_t nSpacing = t.GetMapWidth() / (w - 1);
    const Tamb::Point hill(32 * nSpacing, 20 * nSpacing);
    const int32_t nHill = t.GetHeight(hill);
    ASSERT_GT(nHill, nPlain + 100);
    const int32_t z = (nPlain + nHill) / 2;
    // Over the hill: blocked; along the plain: free.
    EXPECT_EQ(Kesh::CheckLineOfSight(&t, Tamb::Point(10 * nSpacing, hill.y, z), Tamb::Point(50 * nSpacing, hill.y, z),
                                     0x100008, 5), 0);
    EXPECT_EQ(Kesh::CheckLineOfSight(&t, Tamb::Point(2 * nSpacing, 2 * nSpacing, z),
                                     Tamb::Point(20 * nSpacing, 60 * nSpacing, z), 0x100008, 5), 1);
    // A start below the ground; 2D ends never meet the terrain.
    EXPECT_EQ(Kesh::CheckLineOfSight(&t, Tamb::Point(500, 500, nPlain - 1), Tamb::Point(600, 600, z), 0x100008, 5), 0);
    EXPECT_EQ(Kesh::CheckLineOfSight(&t, Tamb::Point(10 * nSpacing, hill.y), Tamb::Point(50 * nSpacing, hill.y), 0, 5),
              1);
    // Under 100 units one sample, at the end point: an end inside the hill blocks.
    EXPECT_EQ(Kesh::CheckLineOfSight(&t, Tamb::Point(hill.x - 90, hill.y, nHill + 10), Tamb::Point(hill.x, hill.y, nHill - 10),
                                     0, 5), 0);
    EXPECT_EQ(Kesh::CheckLineOfSight(&t, Tamb::Point(hill.x - 90, hill.y, nHill + 10), Tamb::Point(hill.x, hill.y, nHill + 5),
                                     0, 5), 1);
}

// A wall on the ground of a realm between the ends: the terrain lets the line pass, the wall's
// collision surface stops it; moved aside or passed over it stops nothing. A line with an end
// without height runs on the map: the wall stops it at any height.
TEST(GeometryLineOfSight, ObjectSurfacesBlockTheLine)
{
    col_test::FlatRealm realm;
    realm.Open("Maps/Sight");
    // Upright in the plane x = 0, 2000 wide at the ground, 1000 high.
    col_test::LoadSurfaceEntities(realm.m_Root, {{"Wall", col_test::Surfs("collision", "0,-1000,0;0,1000,0;0,0,1000")}});
    realm.m_World.AddClass("Rock", 0, Kesh::efVisible | Kesh::efCollision);
    realm.m_World.AddClass("Ghost", 0, Kesh::efVisible);
    Kesh::Terrain* t = realm.m_pTerrain;
    const int32_t ground = t->GetHeight(Tamb::Point(3000, 3000));
    Kesh::GameObject* wall = realm.Put("Wall", Tamb::Point(3000, 3000, ground), "Rock");
    const Tamb::Point F(1000, 3000, ground + 500), G(5000, 3000, ground + 500);
    const Tamb::Point high(5000, 3000, ground + 1100);
    struct Case
    {
        Tamb::Point from, to;
        uint32_t uSurfaces;
        int32_t nFree;
    } cases[] = {
        {F, G, 5, 0},
        {G, F, 5, 0},
        {F, G, 2, 1},                                       // occluders only: the wall has none
        {Tamb::Point(1000, 3000, ground + 1100), high, 5, 1}, // over the top
        {Tamb::Point(1000, 3000), high, 5, 0},               // 2D start
        {F, Tamb::Point(5000, 3000), 5, 0},                  // 2D end
        {Tamb::Point(1000, 3000), Tamb::Point(5000, 3000), 5, 0},
        {Tamb::Point(1000, 3000), Tamb::Point(2900, 3000), 5, 1}, // stops short of the wall
    };
    for (const Case& c : cases)
        EXPECT_EQ(Kesh::CheckLineOfSight(t, c.from, c.to, 0x100008, c.uSurfaces), c.nFree)
            << c.from.x << "," << c.from.z << " " << c.to.x << "," << c.to.z << " mask " << c.uSurfaces;

    // Moved aside (its triangle ends 1000 from the line), every line passes.
    wall->SetPosNow(Tamb::Point(3000, 5000, ground));
    for (const Case& c : cases)
        EXPECT_EQ(Kesh::CheckLineOfSight(t, c.from, c.to, 0x100008, c.uSurfaces), 1) << c.from.x << " " << c.to.x;

    // Back in the way, but without the collision flag the default mask does not ask for it.
    wall->SetPosNow(Tamb::Point(3000, 3000, ground));
    EXPECT_EQ(Kesh::CheckLineOfSight(t, F, G, 0x100008, 5), 0);
    realm.Put("Wall", Tamb::Point(4000, 3000, ground), "Ghost");
    wall->SetPosNow(Tamb::Point(3000, 5000, ground));
    EXPECT_EQ(Kesh::CheckLineOfSight(t, F, G, 0x100008, 5), 1);
    EXPECT_EQ(Kesh::CheckLineOfSight(t, F, G, 0x8, 5), 0);
    realm.Close();
}

TEST(GeometryCable, LinesFollowTheSpanAndEndAtTheTarget)
{
    EXPECT_EQ(Kesh::CableLinesCount(1000, 300), 4);
    EXPECT_EQ(Kesh::CableLinesCount(0, 300), 0);
    EXPECT_EQ(Kesh::CableLinesCount(1000, 0), 0);
    std::vector<Kesh::CableLine> lines;
    const Tamb::Point F(0, 0, 1000), G(10000, 0, 1500);
    Kesh::CalculateCableLines(F, G, 500, 1000, 4, 600.0f, lines);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].a.x, 0);
    EXPECT_EQ(lines[3].b.x, 10000);
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].a.x, lines[i - 1].b.x);
    // Each line is a chord of the curve moved by one offset, so the rises add up to the height
    // difference (up to rounding), whatever G's own height; the middle sags below both ends.
    int32_t nRise = 0;
    for (const Kesh::CableLine& l : lines)
        nRise += l.b.z - l.a.z;
    EXPECT_NEAR(nRise, 500, 5);
    EXPECT_LT(lines[1].b.z, F.z);
}

} // namespace
