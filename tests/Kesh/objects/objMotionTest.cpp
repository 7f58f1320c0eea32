// Object position, glides, orientation, transforms and the animation records they read.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Tamb/math/mathFloat.h"
#include "Tamb/math/mathRotation.h"
#include "objTestDoubles.h"
#include "objTestWorld.h"
#include "script/luaThreads.h"

using namespace Kesh;
using Tamb::nInvalidZ;
using Tamb::Point;

namespace {

// Moves the shared game clock by writing the wheel's field directly. Calls that are given a time
// ignore it; those that work from the current time, such as GetTimeToPosInterpolationEnd, follow
// it.
void SetNow(int32_t t)
{
    g_GameTimeWheel.m_nTime = t;
}

// The three classes are the three ways an object can move: Glider carries cfComponentEx, Walker
// has an entity with step animation as well, and Plain has neither. Tests that read GetExData use
// Glider.
class MotionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The clock is global and outlives the fixture, so it goes back to 0 here and in TearDown;
        // otherwise a time set by one test would leak into the next.
        SetNow(0);
        m_pEntity = m_Entities.Add("Walker");
        m_World.AddClass("Glider", cfComponentEx);
        m_World.AddClass("Plain");
        // Needs m_pEntity from the line two above, so the entity has to be added before this
        // class.
        m_World.AddClass("Walker", cfComponentEx)->m_pEntity = m_pEntity;
    }
    void TearDown() override { SetNow(0); }

    GameObject* Place(const char* szClass, Point p) { return m_World.Place(szClass, p); }

    kesh_test::TestWorld m_World;
    kesh_test::FakeEntities m_Entities;
    kesh_test::FakeHeightField m_Ground;
    Entity* m_pEntity = nullptr;
};

} // namespace

// The glide rules at points of the move: linear, accelerated, thrown, extrapolated, over ground.
TEST_F(MotionTest, GlidesAtTimes)
{
    struct Case
    {
        const char* what;
        Point start, target;
        int32_t d, accel, gravity;
        uint64_t flags;
        // Time since the start of the glide, which the loop adds to 10000; it may be negative or
        // beyond d.
        int32_t e;
        bool bExtrapolate;
        Point expected;
    };
    const Point o(0, 0, 0);
    // Fractions are cut towards zero. "negative move" goes -1000 * 333 / 1000 = -333 on x and y,
    // giving -343 and -328. "gravity extrapolated" has 980 * (1000 - 1500) * 1500 / 2000000 =
    // -367.5, read as -367. "accelerated 3D" has length 1000, so the -125 splits into -75 and -100
    // and is taken off the linear (0, 300, 400). "flat thrown" adds the arc of 122 to the terrain
    // height of 50 at x = 500.
    const Case cases[] = {
        {"linear", o, Point(1000, 2000, 100), 1000, 0, 0, 0, 250, false, Point(250, 500, 25)},
        {"before the start", o, Point(1000, 2000, 100), 1000, 0, 0, 0, -50, false, o},
        {"past the end", o, Point(1000, 2000, 100), 1000, 0, 0, 0, 1700, false, Point(1000, 2000, 100)},
        {"extrapolated", o, Point(1000, 2000, 100), 1000, 0, 0, 0, 1500, true, Point(1500, 3000, 150)},
        {"negative move", Point(-10, 5, 0), Point(-1010, -995, 0), 1000, 0, 0, 0, 333, false, Point(-343, -328, 0)},
        // 980 * 500 * 500 / 2000000 = 122.5 above the straight line.
        {"gravity 980", o, Point(1000, 0, 0), 1000, 0, 980, 0, 500, false, Point(500, 0, 122)},
        {"gravity extrapolated", o, Point(1000, 0, 0), 1000, 0, 980, 0, 1500, true, Point(1500, 0, -367)},
        // (d - e) * g leaves 32 bits; the arc itself fits.
        {"gravity 1e7", o, Point(1000, 0, 0), 1000, 0, 10000000, 0, 500, false, Point(500, 0, 1250000)},
        // a/2 * t * (t - d) = 500 * 0.5 * -0.5 = -125 along the move.
        {"accelerated", o, Point(1000, 0, 0), 1000, 1000, 0, 0, 500, false, Point(375, 0, 0)},
        {"accelerated 3D", o, Point(0, 600, 800), 1000, 1000, 0, 0, 500, false, Point(0, 225, 300)},
        {"flat over ground 0", Point(0, 0, nInvalidZ), Point(1000, 0, nInvalidZ), 1000, 0, 0, 0, 500, false,
         Point(500, 0, 0)},
        {"flat on the terrain", Point(0, 0, nInvalidZ), Point(1000, 0, nInvalidZ), 1000, 0, 0, gofOnSurface, 500,
         false, Point(500, 0, 50)},
        {"flat thrown", Point(0, 0, nInvalidZ), Point(1000, 0, nInvalidZ), 1000, 0, 980, gofOnSurface, 500, false,
         Point(500, 0, 172)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GameObject* p = Place("Glider", c.start);
        ASSERT_TRUE(p);
        p->SetGameFlags(c.flags);
        p->SetAcceleration(c.accel);
        p->SetGravity(c.gravity);
        // The start is not 0, so a query that mistook absolute time for elapsed time would miss
        // every expected point inside the glide.
        SetNow(10000);
        p->SetPos(c.target, 10000, c.d);
        EXPECT_EQ(p->GetVisualPos(10000 + c.e, c.bExtrapolate), c.expected);
        // The stored position is the target from the moment SetPos returns; only the visual
        // position lags behind.
        EXPECT_EQ(p->GetPos(), c.target);
        p->RemoveFromWorld(false, nullptr);
    }
}

TEST_F(MotionTest, SetPosSideEffects)
{
    GameObject* p = Place("Glider", Point(100, 100, 0));
    // Cleared so that a flag found set later can only come from the SetPos calls below; the
    // invalidation count is read as a baseline for the same reason.
    p->ClearGameFlags(gofDirtyPlacement);
    const int n0 = m_Ground.nInvalidations;
    // To the same place without a glide: nothing at all.
    p->SetPos(Point(100, 100, 0), 0, 0);
    EXPECT_EQ(m_Ground.nInvalidations, n0);
    EXPECT_FALSE(p->m_uGameFlags & gofDirtyPlacement);

    // A chain of glides restarts from where the object is seen.
    p->SetPos(Point(1100, 100, 0), 0, 1000);
    EXPECT_EQ(m_Ground.nInvalidations, n0 + 2);
    EXPECT_TRUE(p->m_uGameFlags & gofInterpolating);
    EXPECT_TRUE(p->m_uGameFlags & gofDirtyPlacement);
    SetNow(500);
    // The remaining time is counted from the clock, 1000 - 500, while the end time on the next
    // line is absolute.
    EXPECT_EQ(p->GetTimeToPosInterpolationEnd(), 500);
    EXPECT_EQ(p->GetInterpolationEndTime(), 1000);
    p->SetPos(Point(600, 1100, 0), 500, 1000);
    // Halfway from (100, 100) to (1100, 100) the object is seen at x = 600, and that becomes the
    // new start, not the old target. 500 ms into the second glide y is 100 + 1000 / 2 = 600.
    EXPECT_EQ(p->GetExData()->m_PosStart, Point(600, 100, 0));
    EXPECT_EQ(p->GetVisualPos(1000), Point(600, 600, 0));
    // The same place again while gliding stops the glide there.
    p->SetPos(Point(600, 1100, 0), 1000, 0);
    EXPECT_EQ(p->GetVisualPos(1000), Point(600, 1100, 0));
    EXPECT_EQ(p->GetInterpolationEndTime(), 0);
    EXPECT_FALSE(p->m_uGameFlags & gofInterpolating);

    // A 2D target glides over the ground from a 2D start.
    p->SetPos(Point(2000, 1100, nInvalidZ), 1000, 1000);
    // The start loses its height of 0 along with the target, so both ends are flat and the height
    // comes from the ground.
    EXPECT_EQ(p->GetExData()->m_PosStart, Point(600, 1100, nInvalidZ));
    EXPECT_EQ(p->GetVisualPos(1500).z, 0);

    // The unplaced object is seen where it is stored and never glides.
    p->SetPos(ptInvalidPos, 1500, 1000);
    // The requested 1000 ms are dropped: there is no path to or from an invalid position.
    EXPECT_EQ(p->GetExData()->m_nDurations[0], 0);
    EXPECT_EQ(p->GetVisualPos(1600), ptInvalidPos);
    EXPECT_TRUE(m_World.Map()->Check());
}

TEST_F(MotionTest, GroundHeights)
{
    struct Case
    {
        uint32_t uClassFlags;
        uint64_t uGameFlags;
        bool bWalkable;
        int32_t z;
    };
    m_World.AddClass("Grass", cfBakeInGrass);
    // The terrain is 500 high at x = 5000. A walkable surface reads 530 there, but gofOnSurface or
    // a class with cfBakeInGrass keeps the object on the bare 500, and gofGroundIsStepHeight takes
    // the step height of 540 instead.
    const Case cases[] = {
        {0, 0, false, 0},
        {0, 0, true, 530},
        {0, gofOnSurface, true, 500},
        {cfBakeInGrass, 0, true, 500},
        {0, gofGroundIsStepHeight, true, 540},
    };
    for (const Case& c : cases) {
        m_Ground.bWalkable = c.bWalkable;
        GameObject* p = Place(c.uClassFlags ? "Grass" : "Plain", Point(5000, 0, nInvalidZ));
        p->SetGameFlags(c.uGameFlags);
        // The ground height is cached in the object, and the flags that decide it change after
        // placing. Without this a height worked out under the old flags could be returned. The
        // GetVisualPos call then fills the cache, which is why m_nCachedGroundZ is checked after
        // it.
        p->ClearCachedZ();
        EXPECT_EQ(p->GetVisualPos(0).z, c.z) << c.uGameFlags;
        EXPECT_EQ(p->m_nCachedGroundZ, c.z);
        p->RemoveFromWorld(false, nullptr);
    }
    EXPECT_EQ(m_Ground.lastStep, (std::pair<int32_t, int32_t>(0, 50)));

    // Without a realm a 2D object has no height at all.
    SetCurrentMapForTests(nullptr);
    GameObject* p = Place("Plain", Point(5000, 0, nInvalidZ));
    EXPECT_EQ(p->GetVisualPos(0).z, nInvalidZ);
    p->RemoveFromWorld(false, nullptr);
    // The current map is shared state, so it has to be put back once the check without a realm is
    // done.
    SetCurrentMapForTests(m_World.Map());
}

TEST_F(MotionTest, VelocityOfAGlide)
{
    // Glides start at time 0, so t is also the elapsed time. Velocities are per second: 1000 units
    // in 2000 ms give 500.
    struct Case
    {
        Point target;
        int32_t d, t, accel, gravity;
        bool bForce;
        Point v;
    };
    // The end time itself still belongs to the glide: 2000 reads 500 and 2001 reads 0, unless
    // bForce asks for the velocity regardless. With acceleration the end speed is 1000 + 1000 *
    // 0.5 = 1500; under gravity the start rises at 980 * 0.5 = 490.
    const Case cases[] = {
        {Point(1000, 0, 0), 2000, 1000, 0, 0, false, Point(500, 0, 0)},
        {Point(1000, 0, 0), 2000, 2000, 0, 0, false, Point(500, 0, 0)},
        {Point(1000, 0, 0), 2000, 2001, 0, 0, false, Point(0, 0, 0)},
        {Point(1000, 0, 0), 2000, 2500, 0, 0, true, Point(500, 0, 0)},
        // dx * 1000 leaves 32 bits.
        {Point(3000000, 0, 0), 1000, 500, 0, 0, false, Point(3000000, 0, 0)},
        // a * (t - d/2) along the move, -g * (t - d/2) vertically.
        {Point(1000, 0, 0), 1000, 1000, 1000, 0, false, Point(1500, 0, 0)},
        {Point(1000, 0, 0), 1000, 0, 0, 980, false, Point(1000, 0, 490)},
        // Over the ground the height of a flat move is known.
        {Point(1000, 0, nInvalidZ), 1000, 500, 0, 0, false, Point(1000, 0, 0)},
    };
    for (const Case& c : cases) {
        // A flat target gets a flat start, so that row has no height at either end.
        GameObject* p = Place("Glider", Point(0, 0, c.target.z == nInvalidZ ? nInvalidZ : 0));
        p->SetAcceleration(c.accel);
        p->SetGravity(c.gravity);
        p->SetPos(c.target, 0, c.d);
        EXPECT_EQ(p->GetVelocity(c.t, c.bForce), c.v) << c.t;
        p->RemoveFromWorld(false, nullptr);
    }
    // An object that has never glided has no velocity to report, even when forced.
    EXPECT_EQ(Place("Plain", Point(0, 0, 0))->GetVelocity(0, true), Point(0, 0, 0));
}

TEST_F(MotionTest, PreciseVisualPosition)
{
    GameObject* p = Place("Glider", Point(0, 0, 0));
    p->SetPos(Point(1000, 2000, 100), 0, 1000);
    float x, y, z;
    // The floats are in hundredths of the integer units: a quarter of 1000 is 250, read as 2.5.
    // Past the end the result stays at the target.
    p->GetVisualPosPrecise(250, x, y, z);
    EXPECT_NEAR(x, 2.5f, 1e-5f);
    EXPECT_NEAR(y, 5.0f, 1e-5f);
    EXPECT_NEAR(z, 0.25f, 1e-5f);
    p->GetVisualPosPrecise(1001, x, y, z);
    EXPECT_NEAR(x, 10.0f, 1e-5f);
    EXPECT_NEAR(z, 1.0f, 1e-5f);
}

// The animation-step path: the root motion over the window, stretched and turned onto the move.
TEST_F(MotionTest, StepDrivenGlide)
{
    kesh_test::FakeEntity* e = m_Entities.Get(m_pEntity);
    e->stepTypes[0] = 2;
    e->durations[0] = 1000;
    // The height of 24 below, against 25 on the linear path, shows that the animation drives the
    // move: a quarter of 50 is cut to 12 before it is scaled to the climb of 100.
    e->step = Point(100, 0, 50);
    GameObject* p = Place("Walker", Point(0, 0, 0));
    p->SetPos(Point(0, 2000, 100), 0, 1000);
    // part = (25, 0, 12) of full (100, 0, 50); stretched by 2000 / 100 and turned by 5400; the
    // height follows the animation's share: 12 * 100 / 50.
    EXPECT_EQ(p->GetVisualPos(250), Point(0, 500, 24));
    EXPECT_EQ(p->GetVisualPos(1000), Point(0, 2000, 100));
    // A step too short to steer by: x and y as on the linear path.
    e->step = Point(5, 0, 0);
    EXPECT_EQ(p->GetVisualPos(250), Point(0, 500, 25));
}

TEST_F(MotionTest, AnglesAndAxes)
{
    GameObject* p = Place("Glider", Point(0, 0, 0));
    // A full circle is 21600. Inputs more than one turn away, such as 43205 and -21601, must be
    // reduced as well.
    for (auto [in, stored] : {std::pair{-1, 21599}, {21600, 0}, {43205, 5}, {-21601, 21599}}) {
        p->SetAngle(in, 0, 0);
        EXPECT_EQ(p->m_nAngle, stored) << in;
    }
    struct Turn
    {
        int32_t from, to, e, at;
    };
    // Turns take the shorter way. From 100 to 21500 that is -200, so at 995 the angle is 100 - 199
    // = -99: values on the way may be negative, hence the ReduceAngle at the end. From 21000 to
    // 600 it is +1200 through 0. Exact half turns go up from 0 and down from 10800.
    for (Turn c : {Turn{100, 21500, 500, 0}, {100, 21500, 995, -99}, {0, 10800, 250, 2700}, {10800, 0, 250, 8100},
                   {21000, 600, 500, 0}, {5000, 5000, 500, 5000}}) {
        p->SetAngle(c.from, 0, 0);
        p->SetAngle(c.to, 0, 1000);
        EXPECT_EQ(p->GetLocalAngleAt(c.e), c.at) << c.from << "->" << c.to;
        EXPECT_EQ(Tamb::ReduceAngle(p->GetLocalAngleAt(1000)), c.to);
    }
    // Axes are scaled to length 4096: (0, 3, 4) has length 5, so 3 * 4096 / 5 = 2457.6 is cut to
    // 2457. A zero vector falls back to straight up. SetAxis also writes the result into its
    // argument, so it needs a modifiable copy.
    for (auto [in, out] : {std::pair{Point(0, 0, 0), Point(0, 0, 4096)}, {Point(0, 0, 10), Point(0, 0, 4096)},
                          {Point(0, 3, 4), Point(0, 2457, 3276)}}) {
        Point u = in;
        p->SetAxis(u, 0, 0);
        EXPECT_EQ(p->GetAxis(), out);
        EXPECT_EQ(u, out);
    }
    // An opposite axis with a duration: the same rotation, negated axis and angle.
    Point up(0, 0, 4096);
    p->SetAxis(up, 0, 0);
    Point down(0, 0, -4096);
    // A turn of 5400 about down equals -5400 about up, stored as 21600 - 5400 = 16200. Blending
    // between opposite axes would pass through a zero vector; after the flip the axis does not
    // move at all.
    p->SetAxisAngle(down, 5400, 0, 1000);
    EXPECT_EQ(p->GetAxis(), Point(0, 0, 4096));
    EXPECT_EQ(p->m_nAngle, 16200);
    EXPECT_EQ(down, Point(0, 0, 4096));
}

TEST_F(MotionTest, NormalOrientationAndFacing)
{
    GameObject* p = Place("Glider", Point(0, 0, 0));
    p->SetNormalOrientation(Point(0, 0, 100), 300, 0);
    EXPECT_EQ(p->GetAxis(), Point(0, 0, 4096));
    EXPECT_EQ(p->m_nAngle, 300);
    // Straight down is parallel to up, so the two define no tilt axis; the x axis with a half turn
    // is used.
    p->SetNormalOrientation(Point(0, 0, -100), 0, 0);
    EXPECT_EQ(p->GetAxis(), Point(4096, 0, 0));
    EXPECT_EQ(p->m_nAngle, 10800);
    // Upside down the object's up points down.
    EXPECT_LT(RotateAroundAxisByAngle(Point(0, 0, 4096), p->GetAxis(), p->m_nAngle).z, -4090);
    // A zero normal gives no direction, so the axis from the call before is kept. This check
    // depends on that order.
    p->SetNormalOrientation(Point(0, 0, 0), 0, 0);
    EXPECT_EQ(p->GetAxis(), Point(4096, 0, 0));

    // A point straight above: pitch 5400, the nose points up.
    p->FacePoint3D(Point(0, 0, 1000), 0);
    // The nose is the local x axis. The tolerance of 4 allows for rounding in the integer
    // rotation.
    const Point nose = RotateAroundAxisByAngle(Point(4096, 0, 0), p->GetAxis(), p->m_nAngle);
    EXPECT_NEAR(nose.z, 4096, 4);
    EXPECT_NEAR(nose.x, 0, 4);
    // A point ahead on the right: yaw 5400, no pitch.
    p->FacePoint3D(Point(0, 500, 0), 0);
    EXPECT_EQ(p->GetAxis(), Point(0, 0, 4096));
    EXPECT_EQ(p->m_nAngle, 5400);
}

TEST_F(MotionTest, LocalToWorld)
{
    struct Case
    {
        const char* szClass;
        int32_t angle, scale;
        bool bMirror;
        Point local, world;
    };
    // Scale is in percent and applies before the turn: 100 at 200 is 200, and a turn of 5400 puts
    // it on y, giving 1200. Mirroring negates local y, so the third row lands where the fourth
    // does. A local point without height gets the object's own.
    const Case cases[] = {
        {"Plain", 5400, 200, false, Point(100, 0, 0), Point(1000, 1200, 0)},
        {"Glider", 5400, 200, false, Point(100, 0, 0), Point(1000, 1200, 0)},
        {"Plain", 0, 100, true, Point(0, 100, 0), Point(1000, 900, 0)},
        {"Plain", 0, 100, false, Point(0, -100, 0), Point(1000, 900, 0)},
        {"Plain", 0, 50, false, Point(10, 20, nInvalidZ), Point(1005, 1010, 0)},
    };
    for (const Case& c : cases) {
        GameObject* p = Place(c.szClass, Point(1000, 1000, 0));
        p->SetAngle(c.angle, 0, 0);
        p->SetScale(c.scale);
        if (c.bMirror)
            p->SetGameFlags(gofMirrored);
        EXPECT_EQ(p->LocalToWorld(c.local, 0), c.world) << c.szClass << c.angle;
        p->RemoveFromWorld(false, nullptr);
    }
    GameObject* p = Place("Plain", Point(1000, 1000, 0));
    p->SetAngle(5400, 0, 0);
    // A quarter turn swaps the sides: 200 by 100 becomes 100 by 200.
    const Tamb::Box b = p->TransformBoxToWorld(Tamb::Box(Point(-100, -50, 0), Point(100, 50, 10)));
    EXPECT_EQ(b.max.x - b.min.x, 100);
    EXPECT_EQ(b.max.y - b.min.y, 200);
    // An object that is not placed has no model frame in the world.
    GameObject* q = Place("Plain", ptInvalidPos);
    EXPECT_EQ(q->LocalToWorld(Point(-100, -100, -100), 0), ptInvalidPos);
    EXPECT_EQ(q->TransformBoxToWorld(Tamb::Box(Point(-5, -5, -5), Point(5, 5, 5))).min, ptInvalidPos);
}

TEST_F(MotionTest, ScaleChangesOnlyWhenDifferent)
{
    GameObject* p = Place("Plain", Point(10, 10, 0));
    p->ClearGameFlags(gofDirtyPlacement);
    const int n = m_Ground.nInvalidations;
    p->SetScale(100);
    EXPECT_EQ(m_Ground.nInvalidations, n);
    EXPECT_FALSE(p->m_uGameFlags & gofDirtyPlacement);
    // 65636 is 65536 + 100, which is 100 again in 16 bits. The stored scale looks unchanged, yet
    // the call counts as a change, since the full value differs from 100.
    p->SetScale(65636);
    EXPECT_EQ(p->m_nScale, 100);
    EXPECT_EQ(m_Ground.nInvalidations, n + 2);
    EXPECT_TRUE(p->m_uGameFlags & gofDirtyPlacement);
}

TEST_F(MotionTest, CloneCarriesOrientationScaleAndGlides)
{
    GameObject* p = Place("Glider", Point(0, 0, 0));
    p->SetScale(150);
    p->SetPos(Point(1000, 0, 0), 0, 1000);
    p->SetAngle(5400, 0, 1000);
    // The clone is made in the middle of the glide: one that restarted its glide would have 1000
    // ms left instead of 600.
    SetNow(400);
    GameObject* c = p->Clone(StrID());
    ASSERT_TRUE(c && c != p);
    EXPECT_EQ(c->m_nScale, 150);
    EXPECT_EQ(c->m_nAngle, 5400);
    EXPECT_EQ(c->GetVisualPos(400), p->GetVisualPos(400));
    EXPECT_EQ(c->GetLocalAngleAt(400), p->GetLocalAngleAt(400));
    EXPECT_EQ(c->GetTimeToPosInterpolationEnd(), 600);
}

TEST(AnimChannelRecord, SpeedRampAndPhaseAtTimes)
{
    AnimChannel c;
    c.Init(0);
    c.m_nSpeed = 1000;
    c.m_nSpeedDelta = 1000;
    c.m_nSpeedStart = 0;
    c.m_nSpeedDuration = 1000;
    struct Case
    {
        int32_t t, speed, phase;
    };
    // The phase is the area under the speed. At 500 the average speed is (1000 + 1500) / 2 = 1250,
    // so 625; at 1500 the finished ramp gives 1500 and half a second at 2000 adds 1000. Before the
    // start the base speed applies, and the phase is negative.
    for (Case k : {Case{500, 1500, 625}, {1000, 2000, 1500}, {1500, 2000, 2500}, {-100, 1000, -100}}) {
        EXPECT_EQ(c.GetSpeedAt(k.t), k.speed) << k.t;
        EXPECT_EQ(c.GetPhaseAt(k.t, 100000, 1000), k.phase) << k.t;
    }
    // The last argument scales the phase in thousandths: 625 * 2000 / 1000.
    EXPECT_EQ(c.GetPhaseAt(500, 100000, 2000), 1250);
    EXPECT_EQ(c.GetPhaseAt(500, 0, 1000), 0);
    // A negative ramp duration is over: start + delta from the start on.
    c.m_nSpeedDuration = -5;
    EXPECT_EQ(c.GetSpeedAt(0), 2000);
    // Speed 0 keeps the offset; a looping phase wraps, a reversed looping one reads 1..d.
    c.m_nSpeed = 0, c.m_nSpeedDelta = 0, c.m_nSpeedDuration = 0, c.m_nPhaseOffset = 250;
    EXPECT_EQ(c.GetPhaseAt(9999, 1000, 1000), 250);
    c.m_nPhaseOffset = 0;
    c.m_nFlags = eReverse;
    EXPECT_EQ(c.GetPhase(9999, 1000, 1000), 1000);
    c.m_nSpeed = 1000;
    // Without looping the phase stops at d - 1 = 999, and reversed it stops at 0, unlike the
    // looping reversed range.
    c.m_nFlags = eNonLooping;
    EXPECT_EQ(c.GetPhase(5000, 1000, 1000), 999);
    c.m_nFlags = eNonLooping | eReverse;
    EXPECT_EQ(c.GetPhase(5000, 1000, 1000), 0);
    c.m_nWeight = 100, c.m_nWeightDelta = -100, c.m_nWeightStart = 0, c.m_nWeightDuration = 200;
    // The weight ramps like the speed: 100 - 100 * 50 / 200 = 75.
    EXPECT_EQ(c.GetWeightAt(50), 75);
}
