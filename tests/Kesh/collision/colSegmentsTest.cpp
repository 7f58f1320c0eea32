/*
 * Checks how segments meet the ground, object surfaces and scaffold rectangles, from C++ and from
 * scripts. Most tests place walls or plates of known size, send segments through CollideSegments
 * in one of its modes, and compare the answer, the object count, the hit points and the objects.
 * The later tests drive the surface and scaffold enumerators directly over the map. The camera
 * switch is a global shared by all tests, so it is put back after each one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Kesh/collision/colEnumerators.h"
#include "Kesh/collision/colSegments.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/vars/varCatalogue.h"
#include "collision/colQueryFixture.h"

using namespace Kesh;
using Tamb::Box;
using Tamb::Point;

namespace {

class SegmentsTest : public col_test::CollisionWorldTest
{
protected:
    void TearDown() override
    {
        // The switch outlives the test, and the last camera row leaves it off. Left that way,
        // later tests would also collide with invisible objects.
        Vars::const_CameraRepulse.m_bValue = true;
        CollisionWorldTest::TearDown();
    }

    struct Result
    {
        bool b;
        // Counts objects hit, not segments: one segment through two walls gives 2, although a
        // single hit point is kept. Ground hits add nothing.
        int32_t nCount;
        // One entry per segment in the all, objs and nearest modes, with the invalid position for
        // a miss; the any and passing modes give a single entry.
        std::vector<Point> hits;
        std::vector<GameObject*> objs;
        // The segments as the call left them: the passing mode drops the blocked ones from its
        // input.
        std::vector<Point> segs;
    };
    // The segments are taken by value, since the call may shorten the list and the case tables
    // must keep theirs.
    static Result Collide(std::vector<Point> segs, ESegmentCollisionMode mode, uint64_t uExcluded = 0)
    {
        Result r;
        r.b = CollideSegments(segs, mode, r.nCount, r.hits, r.objs, uExcluded);
        r.segs = segs;
        return r;
    }
};

// Marks a segment without a hit in the expected results.
const Point X = ptInvalidPos;
// Horizontal segments 300 over the ground; the wall below stands at x = 3000, y 2500..3500.
const Point kWallA(2500, 3000, 1300), kWallB(3600, 3000, 1300);
// Still inside the wall's 2500..3500 in y, so it hits the same wall at another point.
const Point kWall2A(2500, 3200, 1300), kWall2B(3600, 3200, 1300);
// At y 4500 the segment passes 1000 beyond the wall's end.
const Point kFreeA(2500, 4500, 1300), kFreeB(3600, 4500, 1300);
// A vertical segment that crosses the realm's ground at 1000.
const Point kGroundA(1000, 1000, 1500), kGroundB(1000, 1000, 500);

} // namespace

// The modes answer differently for the same segments. The all mode is true when a segment meets
// the ground, as in the row with count 0, or when every segment meets an object; one free segment
// beside a blocked one makes it false. The passing mode is true while at least one unblocked
// segment is left.
TEST_F(SegmentsTest, ModesRecordAndAnswer)
{
    GameObject* wall = Put("Wall", Point(3000, 3000, 1000));
    const Point hitA(3000, 3000, 1300), hitA2(3000, 3200, 1300), ground(1000, 1000, 1000);
    struct Case
    {
        const char* name;
        ESegmentCollisionMode mode;
        std::vector<Point> segs;
        bool b;
        int32_t nCount;
        std::vector<Point> hits;
        std::vector<GameObject*> objs;
        std::vector<Point> left;
    } cases[] = {
        // A ground hit ends the search before any object.
        {"any ground", scmAny, {kGroundA, kGroundB, kWallA, kWallB}, true, 0, {ground}, {}, {}},
        {"any object", scmAny, {kFreeA, kFreeB, kWallA, kWallB}, true, 1, {hitA}, {}, {}},
        {"any none", scmAny, {kFreeA, kFreeB}, false, 0, {X}, {}, {}},
        {"passing keeps the free one", scmAnyPassing, {kWallA, kWallB, kFreeA, kFreeB, kWall2A, kWall2B}, true, 2, {X},
         {}, {kFreeA, kFreeB}},
        {"passing all blocked", scmAnyPassing, {kWallA, kWallB, kGroundA, kGroundB, kWall2A, kWall2B}, false, 2, {X},
         {}, {}},
        {"all ground counts", scmAll, {kGroundA, kGroundB, kFreeA, kFreeB}, true, 0, {ground, X}, {}, {}},
        {"all objects needed", scmAll, {kWallA, kWallB, kFreeA, kFreeB}, false, 1, {hitA, X}, {}, {}},
        {"all objects", scmAll, {kWallA, kWallB, kWall2A, kWall2B}, true, 2, {hitA, hitA2}, {}, {}},
        {"objs", scmObjs, {kFreeA, kFreeB, kWallA, kWallB, kGroundA, kGroundB}, true, 1, {X, hitA, ground},
         {nullptr, wall, nullptr}, {}},
        {"nearest", scmNearest, {kWallA, kWallB, kFreeA, kFreeB}, true, 1, {hitA, X}, {}, {}},
    };
    for (const Case& c : cases)
    {
        const Result r = Collide(c.segs, c.mode);
        EXPECT_EQ(r.b, c.b) << c.name;
        EXPECT_EQ(r.nCount, c.nCount) << c.name;
        EXPECT_EQ(r.hits, c.hits) << c.name;
        // The other rows leave the expected objects empty without making a claim about them, so
        // they are compared in this mode alone.
        if (c.mode == scmObjs)
        {
            EXPECT_EQ(r.objs, c.objs) << c.name;
        }
        if (c.mode == scmAnyPassing)
        {
            EXPECT_EQ(r.segs, c.left) << c.name;
        }
    }
}

TEST_F(SegmentsTest, NearestHitWinsAndTheFirstOfEqualOnesStays)
{
    // Nearness is measured from the segment's first point. From 2500 the wall at 3000 wins; with
    // the ends swapped, from 3600, the one at 3300 is 300 away against 600. Both walls are counted
    // either way.
    GameObject* near = Put("Wall", Point(3000, 3000, 1000));
    GameObject* far = Put("Wall", Point(3300, 3000, 1000));
    Result r = Collide({kWallA, kWallB}, scmObjs);
    EXPECT_EQ(r.hits, std::vector<Point>{Point(3000, 3000, 1300)});
    EXPECT_EQ(r.objs, std::vector<GameObject*>{near});
    EXPECT_EQ(r.nCount, 2);
    r = Collide({kWallB, kWallA}, scmObjs);
    EXPECT_EQ(r.objs, std::vector<GameObject*>{far});

    // A twin at the same place: the object visited first keeps the hit.
    GameObject* twin = Put("Wall", Point(3000, 3000, 1000));
    std::vector<GameObject*> order;
    // The visiting order belongs to the map and need not match the order of placing, so it is
    // asked for here rather than assumed. The wall at 3300 is left out because it does not compete
    // for the hit.
    GetCurrentMap()->EnumBoxFn(Box(Point(-30000, -30000), Point(40000, 40000)),
                               [&](GameObject* o) {
                                   if (o == near || o == twin)
                                       order.push_back(o);
                                   return esContinue;
                               },
                               1, 0xFFFFFFFFu);
    ASSERT_EQ(order.size(), 2u);
    r = Collide({kWallA, kWallB}, scmObjs);
    EXPECT_EQ(r.objs, std::vector<GameObject*>{order[0]});
}

// The side walls of a walk triangle reach 3000 down from its edge.
TEST_F(SegmentsTest, WalkSurfacesHaveSideWalls)
{
    Put("Tower", Point(3000, 3000, 1000), "Walker"); // walk square at 5000, x 2700..3300
    const struct
    {
        int32_t z;
        bool bHit;
    } cases[] = {{4000, true}, {2100, true}, {1900, false}, {1300, false}};
    for (const auto& c : cases)
    {
        // The segment starts outside at 2400 and ends under the middle of the square, so it
        // crosses just the edge at 2700. The side wall there reaches from 5000 down to 2000: a
        // segment at 2100 hits it and one at 1900 passes below.
        const Result r = Collide({Point(2400, 3000, c.z), Point(3000, 3000, c.z)}, scmNearest);
        EXPECT_EQ(r.nCount != 0, c.bHit) << c.z;
    }
}

TEST_F(SegmentsTest, CameraModeAndVisibility)
{
    // Three walls in a line, each differing in its class flags: the first repels the camera but
    // has no collision flag, the second is visible and collides, the third collides but is
    // invisible. Hence the nearest mode skips the one at 3000, and its count rises from 1 to 2
    // when the switch is off and the third joins in.
    Put("Wall", Point(3000, 3000, 1000), "CamWall");
    Put("Wall", Point(3200, 3000, 1000), "Solid");
    Put("Wall", Point(3400, 3000, 1000), "Hidden");
    const std::vector<Point> seg{kWallA, kWallB};
    struct Case
    {
        bool bRepulse;
        ESegmentCollisionMode mode;
        int32_t nCount;
        Point hit;
    } cases[] = {
        // Camera mode: only visible camera-repulsing objects, whatever their collision flag.
        {true, scmCamera, 1, Point(3000, 3000, 1300)},
        {false, scmCamera, 0, X},
        // Other modes: collision objects, visible ones unless the switch is off.
        {true, scmNearest, 1, Point(3200, 3000, 1300)},
        {false, scmNearest, 2, Point(3200, 3000, 1300)},
    };
    for (const Case& c : cases)
    {
        Vars::const_CameraRepulse.m_bValue = c.bRepulse;
        const Result r = Collide(seg, c.mode);
        EXPECT_EQ(r.nCount, c.nCount) << c.bRepulse << c.mode;
        EXPECT_EQ(r.hits, std::vector<Point>{c.hit}) << c.bRepulse << c.mode;
    }
}

// A vertical segment meets the object's box in world orientation; whole turns leave it unturned.
TEST_F(SegmentsTest, VerticalSegmentsAndTurns)
{
    GameObject* plate = Put("Plate", Point(3000, 3000, 1000)); // along x, 500 up
    const struct
    {
        // A whole turn is 21600 and a quarter is 5400. The plate reaches 1000 along its length but
        // 100 across, so an offset of 700 hits along x when unturned and along y after a quarter
        // turn.
        int32_t nAngle;
        Point offset;
        bool bHit;
    } cases[] = {
        {0, Point(700, 0), true},       {0, Point(0, 700), false},     {5400, Point(700, 0), false},
        {5400, Point(0, 700), true},    {21600, Point(700, 0), true},  {21600, Point(0, 700), false},
    };
    for (const auto& c : cases)
    {
        // The field is written directly so that the full 21600 reaches the query; it still fits
        // into int16_t, which ends at 32767.
        plate->m_nAngle = int16_t(c.nAngle);
        // The lower end stays 200 above the ground, so the plate at 1500 is the only surface in
        // the way.
        const Point top(3000 + c.offset.x, 3000 + c.offset.y, 2500), bottom(top.x, top.y, 1200);
        const Result r = Collide({top, bottom}, scmNearest);
        EXPECT_EQ(r.nCount != 0, c.bHit) << c.nAngle << " " << c.offset.x;
        if (c.bHit)
        {
            EXPECT_EQ(r.hits[0], Point(top.x, top.y, 1500)) << c.nAngle;
        }
    }
}

TEST_F(SegmentsTest, NearestSurfaceAndItsNormal)
{
    Put("Floor", Point(3000, 3000, 2000));
    Point hit;
    Vec3 n{};
    // The step of -10 is a direction with a longer reach than its own length: it finds the square
    // 50 below, but not from 150 above.
    ASSERT_TRUE(CollideSegmentNearestSurface(Point(3100, 3050, 2050), Point(0, 0, -10), hit, n));
    EXPECT_EQ(hit, Point(3100, 3050, 2000));
    EXPECT_NEAR(std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z), 1.0f, 1e-6f);
    // The normal has unit length here, unlike the 4096 of the script functions. Its sign is left
    // open, so either side of the square is accepted.
    EXPECT_NEAR(std::fabs(n.z), 1.0f, 1e-6f);
    // Stopping short of the surface: no hit and no normal.
    EXPECT_FALSE(CollideSegmentNearestSurface(Point(3100, 3050, 2150), Point(0, 0, -10), hit, n));
    // Both outputs still hold the values of the successful call, so this shows that a miss
    // overwrites them.
    EXPECT_EQ(hit, ptInvalidPos);
    EXPECT_EQ(n.x == 0.0f && n.y == 0.0f && n.z == 0.0f, true);
}

// The seven script functions: argument forms and their results.
TEST_F(SegmentsTest, ScriptForms)
{
    Put("Wall", Point(3000, 3000, 1000));
    // The end points are globals because each Run is a chunk of its own, and locals would be gone
    // by the next one.
    ASSERT_EQ(Run("wa, wb = point(2500, 3000, 1300), point(3600, 3000, 1300) "
                  "fa, fb = point(2500, 4500, 1300), point(3600, 4500, 1300)"),
              "");
    // Points may come as plain arguments or in one table, and a value that is no point, such as
    // the 5, is skipped between them. Three points make no whole number of segments, so that row
    // reports the failed condition. The objects table is keyed by segment number: the wall met by
    // the second segment sits at key 2. Without a hit, CollideSegmentsObj returns one value, not a
    // row of nils.
    const struct
    {
        const char* code;
        const char* want;
        // An empty string still expects one report, but leaves its condition text unchecked.
        const char* error; // the condition reported, null for none
    } cases[] = {
        {"local a, p, n = CollideSegmentsNearest(wa, wb) local b, q, m = CollideSegmentsNearest({wa, wb}) "
         "return a == b, p[1] == q[1], n == m, n",
         "true,true,true,1", nullptr},
        {"local b, p = CollideSegmentsAll(wa, wb, 5, fa, fb) return b, #p", "true,1", nullptr},
        {"return CollideSegmentsAny({wa, wb, fa})", "0", "segments.size() >= 2 && segments.size() % 2 == 0"},
        {"return CollideSegmentsAny(wa)", "0", ""},
        {"return CollideSegmentsAny('x', 'y')", "0", ""},
        {"local b, p = CollideSegmentsAny(fa, fb, fa, fb, wa, wb) return b, #p, p[1]:x()", "true,1,3000", nullptr},
        {"local b, p, o = CollideSegmentsObjs(fa, fb, wa, wb, fa, fb) local keys = {} "
         "for k in pairs(o) do keys[#keys + 1] = k end return b, #p, p[1] == InvalidPos() and p[3] == InvalidPos(), #keys, keys[1]",
         "true,3,true,1,2", nullptr},
        {"local b, p, o = CollideSegmentsObj(fa, fb, wa, wb) return b, p == InvalidPos(), o",
         "true,true,nil", nullptr},
        {"return select('#', CollideSegmentsObj(fa, fb))", "1", nullptr},
        {"return CollideSegmentsAnyPassing(wa, wb)", "false", nullptr},
        {"return CollideSegmentsAnyPassing(fa, fb)", "true", nullptr},
        {"local b, p, n = CollideSegmentsCamera(wa, wb) return b, n", "false,0", nullptr},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Run(c.code), c.want) << c.code;
        const std::vector<std::string> errors = TakeLuaErrors();
        if (!c.error)
        {
            EXPECT_TRUE(errors.empty()) << c.code;
            continue;
        }
        ASSERT_EQ(errors.size(), 1u) << c.code;
        // The report names the shared helper, whichever of the script functions was called.
        EXPECT_NE(errors[0].find("Kesh::LuaCollideSegmentsHelper"), std::string::npos) << errors[0];
        if (*c.error)
        {
            EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
        }
    }
}

TEST_F(SegmentsTest, SurfaceEnumerators)
{
    GameObject* wall = Put("Wall", Point(3000, 3000, 1000));
    Put("Wall", Point(5000, 5000, 1000));
    // Through the diagonal both triangles are crossed; the object is listed once.
    std::vector<GameObject*> hits;
    // At height 1500 and y 3000 the segment goes through the wall's centre, which lies on the edge
    // both triangles share.
    const Point a(2500, 3000, 1500), b(3600, 3000, 1500);
    EnumIntersectSurfaces e(a, b, Box(Point(1400, 1900), Point(4700, 4100)), stCollision, 0, &hits);
    GetCurrentMap()->EnumBox(Box(Point(0, 0), Point(6400, 6400)), &e);
    EXPECT_EQ(hits, std::vector<GameObject*>{wall});
    // An object whose surface box misses the query box is not tested.
    hits.clear();
    // The segment would cross the first wall, but that wall lies outside this query box. The
    // second wall is inside the box, and there the segment misses it.
    EnumIntersectSurfaces far(a, b, Box(Point(4000, 4000), Point(6000, 6000)), stCollision, 0, &hits);
    GetCurrentMap()->EnumBox(Box(Point(0, 0), Point(6400, 6400)), &far);
    EXPECT_TRUE(hits.empty());

    // The result fits the rounded middle of the first two corners, doubled, minus the third: 101 /
    // 2 is 50, and 2 * 50 - 101 gives -1, where exact arithmetic would give 0.
    EXPECT_EQ(ScaffoldFourthCorner(Point(0, 0, 0), Point(101, 100, 0), Point(101, 0, 0)), Point(-1, 100, 0));
    // One corner without a height is enough to leave the result without one.
    EXPECT_EQ(ScaffoldFourthCorner(Point(0, 0), Point(101, 100, 0), Point(101, 0, 0)).z, Tamb::nInvalidZ);

    // Two objects of two surfaces: keys 1 to 4, each a table of three points.
    lua_newtable(L);
    // The enumerator fills the table on top of the stack, so the table must be pushed first and
    // stay there until lua_setglobal takes it off.
    EnumAddSurfacesToTable add(L, stCollision, Box(Point(0, 0), Point(6400, 6400)));
    GetCurrentMap()->EnumBox(Box(Point(0, 0), Point(6400, 6400)), &add);
    lua_setglobal(L, "surfaces");
    // Four keys with the sum 10 are 1, 2, 3 and 4, so the numbering runs on from the first object
    // to the second instead of starting again.
    EXPECT_EQ(Run("local n, keys = 0, 0 for k, v in pairs(surfaces) do n = n + 1 keys = keys + k "
                  "assert(#v == 3) end return n, keys"),
              "4,10");
}

TEST_F(SegmentsTest, ScaffoldHeightsOfALoadedEntity)
{
    // The loaded rectangle is one entry: the shared diagonal (the first triangle's edge from its
    // third corner to its first) and the corner below it.
    std::vector<Point> boxes;
    // Three points are enough for the rectangle, as the fourth corner follows from them: the
    // diagonal's ends add up to (0, 0, 1000), and taking away (0, 500, 0) leaves (0, -500, 1000).
    Kesh::FindEntity(StrID("Scaffold"))->GetSurfacesAsBoxes(Kesh::GetStateIndex(StrID("idle")), stScafHeight, boxes);
    EXPECT_EQ(boxes, (std::vector<Point>{Point(0, 500, 1000), Point(0, -500, 0), Point(0, 500, 0)}));

    GameObject* b = Put("Scaffold", Point(3000, 3000, 1000), "Building");
    Put("Scaffold", Point(5000, 3000, 1000), "Solid"); // no building: never asked
    const struct
    {
        const char* szName;
        // Relative to the object, the diagonal rises from y -500 at the bottom to y 500 at height
        // 1000. The point (400, 100) lies below it, in the stored triangle, and (-400, 900) lies
        // above it, in the half that has to be completed.
        int32_t y, z;   // of a segment along x from 2500 to 5600
        bool bHit;
    } cases[] = {
        {"the stored half", 3400, 1100, true},
        {"the completed half", 2600, 1900, true},
        {"beside the rectangle", 3800, 1500, false},
        {"above it", 3000, 2100, false},
    };
    for (const auto& c : cases)
    {
        // A new enumerator per row, so that a hit of one row cannot show up in the next.
        EnumIntersectBuildingScafHeight e(Point(2500, c.y, c.z), Point(5600, c.y, c.z), 0);
        GetCurrentMap()->EnumSegment(e.start, e.end, 9000, &e);
        EXPECT_EQ(e.hitObject, c.bHit ? b : nullptr) << c.szName;
        if (c.bHit)
        {
            // The hit point is held in floats, so it is compared within 1 unit. The wanted x is
            // that of the building, not of the equal scaffold at 5000, which the segment also
            // crosses.
            EXPECT_NEAR(e.hitPoint.x, 3000.0f, 1.0f) << c.szName;
            EXPECT_NEAR(e.hitPoint.y, float(c.y), 1.0f) << c.szName;
            EXPECT_NEAR(e.hitPoint.z, float(c.z), 1.0f) << c.szName;
        }
    }
}
