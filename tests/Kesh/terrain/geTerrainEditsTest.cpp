/*
 * Edits small generated terrains and checks the results in the height and type maps, then casts
 * rays at the ground. Positions are in world units, 100 to a cell. A map of 17 x 17 height samples
 * has 16 x 16 type cells, so the two maps are indexed with different row lengths. Each test makes
 * its own terrain, and the undo tests compare against a copy taken, or a value known, before the
 * edit.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Kesh/terrain/geIntersect.h"
#include "Kesh/vars/varCatalogue.h"
#include "terrain/terrainTestUtil.h"

using namespace Kesh;
using Tamb::Box;
using Tamb::Point;

namespace {

// Reads the stored sample without interpolation: on a map 17 samples wide, (200, 200) is index 2 *
// 17 + 2 = 36.
uint16_t H(const Terrain& t, int32_t x, int32_t y)
{
    return t.GetHeightMap()[int64_t(y / 100) * t.GetHMapWidth() + x / 100];
}

std::vector<uint16_t> Heights(const Terrain& t)
{
    return std::vector<uint16_t>(t.GetHeightMap(), t.GetHeightMap() + int64_t(t.GetHMapWidth()) * t.GetHMapHeight());
}

// Covers only samples 0 to 10 on each axis, so a height or type checked after a triangle edit has
// to lie inside it.
const Box kAll(Point(0, 0), Point(1000, 1000));

} // namespace

TEST(TerrainEdits, FlattenAndUndo)
{
    // The ramp ends at 100 + 224 + 96 = 420, below the triangle's corner heights of 700 to 1200,
    // so flattening has to change something.
    auto t = terrain_test::MakeTerrain(33, 33, 0, [](int32_t i, int32_t j) { return 100 + 7 * i + 3 * j; });
    const std::vector<uint16_t> before = Heights(*t);
    const Point tri[3] = {Point(300, 300, 900), Point(2500, 400, 1200), Point(900, 2800, 700)};
    t->FlattenToTriangle(kAll, tri, Terrain::emTemporary);
    EXPECT_NE(Heights(*t), before);
    t->UndoHeightChanges(Box(Point(0, 0), Point(3200, 3200)));
    EXPECT_EQ(Heights(*t), before);

    // Permanent: the undo finds nothing to take back.
    t->FlattenToTriangle(kAll, tri, Terrain::emPermanent);
    const std::vector<uint16_t> flat = Heights(*t);
    EXPECT_NE(flat, before);
    t->UndoHeightChanges(Box(Point(0, 0), Point(3200, 3200)));
    EXPECT_EQ(Heights(*t), flat);
}

TEST(TerrainEdits, HeightsClampInsteadOfWrapping)
{
    auto t = terrain_test::MakeTerrain(17, 17, 0, [](int32_t, int32_t) { return 30000; });
    // Cut to 16 bits, 70000 would become 4464; only clamping gives 65535.
    const Point high[3] = {Point(0, 0, 70000), Point(1600, 0, 70000), Point(0, 1600, 70000)};
    t->FlattenToTriangle(kAll, high, Terrain::emPermanent);
    EXPECT_EQ(H(*t, 200, 200), 65535);
    // A plane below 0 and a vertical plane give 0.
    const Point low[3] = {Point(0, 0, -500), Point(1600, 0, -500), Point(0, 1600, -500)};
    t->FlattenToTriangle(kAll, low, Terrain::emPermanent);
    EXPECT_EQ(H(*t, 200, 200), 0);
    // All three points have y = 0, so the plane stands upright and no height follows from x and y.
    const Point wall[3] = {Point(0, 0, 0), Point(1600, 0, 0), Point(0, 0, 500)};
    EXPECT_EQ(PlaneHeight(500, 500, HeightPlaneFromTriangle(wall)), 0);

    std::fill_n(t->GetHeightMap(), 17 * 17, uint16_t(30000));
    // 30000 * 3 = 90000 does not fit in 16 bits either.
    t->ScaleHeight(3, 1);
    EXPECT_EQ(H(*t, 500, 500), 65535);
    // Filling the buffer directly leaves no edit record. The temporary flatten below does leave
    // one, and the undo would alter the sample again if the scaling had kept it.
    std::fill_n(t->GetHeightMap(), 17 * 17, uint16_t(301));
    t->FlattenToTriangle(kAll, high, Terrain::emTemporary);
    t->ScaleHeight(1, 2);
    EXPECT_EQ(H(*t, 0, 0), 32767); // halved, rounded down
    t->UndoHeightChanges(Box(Point(0, 0), Point(1600, 1600)));
    EXPECT_EQ(H(*t, 0, 0), 32767); // the edit records went with the scaling
}

TEST(TerrainEdits, HeightCircle)
{
    auto t = terrain_test::MakeTerrain(33, 33, 0, [](int32_t, int32_t) { return 200; });
    // The height runs in a straight line from 1000 at the centre to the existing ground at radius
    // 500. At distance 300 over ground of 200 that is 1000 - 800 * 300 / 500 = 520, and at 400 it
    // is 360.
    t->SetHeightCircle(Point(1000, 1000), 0, 500, 1000, 0);
    struct
    {
        int32_t x, y, h;
    } cases[] = {{1000, 1000, 1000}, {1300, 1000, 520}, {1000, 1400, 360}, {1500, 1000, 200}, {1000, 500, 200}};
    for (const auto& k : cases)
        EXPECT_EQ(H(*t, k.x, k.y), k.h) << k.x << ", " << k.y;

    // Mode 1 only lowers, mode 2 only raises.
    t->SetHeightCircle(Point(1000, 1000), 0, 500, 600, 1);
    EXPECT_EQ(H(*t, 1000, 1000), 600);
    // Here the blend lies between 520 and 600, which would raise the sample, so mode 1 leaves it
    // alone.
    EXPECT_EQ(H(*t, 1300, 1000), 520);
    t->SetHeightCircle(Point(1000, 1000), 0, 500, 100, 2);
    EXPECT_EQ(H(*t, 1000, 1000), 600);
    EXPECT_EQ(H(*t, 1300, 1000), 520);

    // A huge radius squares in 64 bits (UBSan checks) and reaches everything.
    t->SetHeightCircle(Point(1000, 1000), 0, 50000, 700, 0);
    // 50000 squared is 2.5 billion, more than a signed 32-bit integer holds.
    EXPECT_GT(H(*t, 3100, 3100), 200);
}

TEST(TerrainEdits, TypePaintBySlopeAndRemap)
{
    auto t = terrain_test::MakeTerrain(17, 17, 0, [](int32_t, int32_t) { return 1000; });
    Vars::const_ApplyTypeMaxSlope.m_nValue = 30;
    struct
    {
        // How far one corner sample is raised above flat ground. The limit of 30 is inclusive: a
        // step of 30 is painted, 31 is not.
        int32_t step;
        uint8_t expect;
    } cases[] = {{30, 5}, {31, 0}};
    for (const auto& k : cases)
    {
        // Both maps are reset for each case, or the type painted by the first case would still be
        // there in the second.
        std::fill_n(t->GetTypeMap(), 16 * 16, uint8_t(0));
        std::fill_n(t->GetHeightMap(), 17 * 17, uint16_t(1000));
        t->GetHeightMap()[5 * 17 + 6] = uint16_t(1000 + k.step); // a neighbour of cell (5, 5)
        t->SetTypeSpanSlopeLimited(5, 5, 5, 5);
        EXPECT_EQ(t->GetTypeMap()[5 * 16 + 5], k.expect) << k.step;
    }

    // Flat ground paints only the gentle type.
    t->SetTypeCircleBySlope(Point(800, 800), 300, 3, 4);
    EXPECT_EQ(t->GetTypeMap()[8 * 16 + 8], 3);

    // A remap that matches nothing still queues its box.
    std::vector<Box> boxes;
    // Drains the boxes queued by the painting above, so that the remap's own box is the only one
    // counted.
    t->TakeTypeDirtyBoxes(boxes);
    t->RemapType({{200, 201}});
    boxes.clear();
    t->TakeTypeDirtyBoxes(boxes);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], Box(Point(0, 0), Point(100, 100)));
}

TEST(TerrainEdits, TypeTrianglesUndo)
{
    auto t = terrain_test::MakeTerrain(17, 17, 0, [](int32_t, int32_t) { return 0; });
    const Point tri[3] = {Point(0, 0), Point(1200, 0), Point(0, 1200)};
    t->SetTypeTriangle(kAll, tri, 2, false);
    // The middle of cell (2, 2) is (250, 250), well inside the triangle because 250 + 250 < 1200.
    EXPECT_EQ(t->GetTypeMap()[2 * 16 + 2], 2);
    t->UndoTypeChanges(Box(Point(0, 0), Point(1600, 1600)));
    EXPECT_EQ(t->GetTypeMap()[2 * 16 + 2], 0);
}

// ---------------------------------------------------------------- intersection

TEST(TerrainIntersect, GroundCases)
{
    auto t = terrain_test::MakeTerrain(33, 33, 0, [](int32_t i, int32_t) { return i >= 20 ? 400 : 300; });
    struct Case
    {
        const char* what;
        // With tiSegment the line ends at o + d; without it d gives the direction. From height
        // 400, -99 stops at 301, just above the ground of 300, and -101 at 299, just below it.
        Vec3 o, d;
        int32_t flags;
        bool bHit;
        Vec3 at;
    } cases[] = {
        {"vertical segment", {500, 500, 1000}, {0, 0, -2000}, tiSegment, true, {500, 500, 300}},
        {"short vertical segment", {500, 500, 1000}, {0, 0, -500}, tiSegment, false, {}},
        {"vertical ray", {500, 500, 1000}, {0, 0, -2000}, 0, true, {500, 500, 300}},
        {"tiny direction", {500, 500, 1000}, {0, 0, -0.05f}, 0, false, {}},
        {"ends 1 above", {500, 500, 400}, {0, 0, -99}, tiSegment, false, {}},
        {"ends 1 below", {500, 500, 400}, {0, 0, -101}, tiSegment, true, {500, 500, 300}},
        {"leaves the map", {500, 500, 1000}, {-2000, 0, 1}, 0, false, {}},
    };
    for (const Case& k : cases)
    {
        Vec3 hit{};
        ASSERT_EQ(t->Intersect(k.o, k.d, hit, k.flags), k.bHit) << k.what;
        if (k.bHit)
        {
            EXPECT_NEAR(hit.x, k.at.x, 0.05f) << k.what;
            EXPECT_NEAR(hit.y, k.at.y, 0.05f) << k.what;
            EXPECT_NEAR(hit.z, k.at.z, 0.05f) << k.what;
        }
    }

    // A horizontal ray at 350 meets the hill's flank between samples 19 and 20; the ground is
    // sampled at whole units, so it first rises above 350 at x = 1951.
    Vec3 hit{};
    ASSERT_TRUE(t->Intersect(Vec3{500, 1000, 350}, Vec3{3000, 0, 0}, hit, 0));
    EXPECT_NEAR(hit.x, 1951.0f, 0.05f);
    EXPECT_NEAR(hit.z, 350.0f, 0.05f);

    // Without a walkable grid the walkable variant sees ground at 0.
    ASSERT_TRUE(t->Intersect(Vec3{500, 500, 1000}, Vec3{0, 0, -2000}, hit, tiWalkable | tiSegment));
    // The same line without tiWalkable meets the ground at 300, as in the first case of the table.
    EXPECT_NEAR(hit.z, 0.0f, 0.05f);
}
