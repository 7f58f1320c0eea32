// Force behaviours: speed limits along the acceleration and the collision mark, the well's
// birth speed, wind on world-space particles only, the tornado's turn per step and life stages,
// friction's clamp, and the spray cone's polar limits.
#include "paFamilyUtil.h"

#include <cmath>

#include "Vell/particles/paForces.h"

using namespace Vell;
using namespace Vell::Particles;
using particle_test::FamilyTest;

namespace {

using ForceTest = FamilyTest;

constexpr float fPi = 3.14159265f;

// Drives Gravity on a single particle from rest and compares the downward speed. The sign of the
// acceleration and that of the direction cancel, so the last three cases fall alike, and the limit
// counts by its size: -20000 acts as 20000.
TEST_F(ForceTest, GravityReachesItsSpeedLimitInEitherSign)
{
    struct Case
    {
        const char* szKeys;
        // With a limit of 0 the particle never starts, because its speed of 0 is already not below
        // the limit.
        float fFinalDown; // downward speed after 40 steps from rest
    } aCases[] = {
        {"acceleration = 9800, direction = point(0, 0, -100), max_vel = 0", 0.0f},
        {"acceleration = 9800, direction = point(0, 0, -100), max_vel = 20000", 20.58f},
        {"acceleration = -9800, direction = point(0, 0, 100), max_vel = 20000", 20.58f},
        {"acceleration = -9800, direction = point(0, 0, 100), max_vel = -20000", 20.58f},
    };
    for (const Case& c : aCases)
    {
        auto* g = Make<Gravity>(std::string("class = 'ParticleBehaviorGravityWind', ") + c.szKeys);
        ASSERT_NE(g, nullptr) << c.szKeys;
        auto r = Live();
        ASSERT_TRUE(r);
        // The expected speeds hold only for this step, which comes from Make's default of 10 steps
        // a second.
        ASSERT_FLOAT_EQ(r->m_fStepTime, 0.1f);
        auto* live = LiveBehavior<Gravity>(*r);
        Particle p = Selected(*live);
        // Without a limit, 40 steps would reach 39.2. The speed is compared before a step is added
        // and is not cut back afterwards: 19.6 after 20 steps is still below 20, so one more step
        // goes through.
        for (int i = 0; i < 40; ++i)
            live->UpdateParticles(&p, 1, 0, r.get());
        // 9.8 x 0.1 a step until the speed is no longer below 20: 21 steps, 20.58.
        EXPECT_NEAR(-p.m_vVel[2], c.fFinalDown, 1e-4f) << c.szKeys;
        EXPECT_EQ(p.m_vVel[0], 0.0f);
    }
    // Rising at 0.5: the step that turns it downward marks the collision planes stale.
    auto* g = Make<Gravity>("class = 'ParticleBehaviorGravityWind', acceleration = 9800, direction = point(0, 0, -100),"
                            " max_vel = 20000, start_vel = 1000");
    ASSERT_NE(g, nullptr);
    auto r = Live();
    auto* live = LiveBehavior<Gravity>(*r);
    Particle p = Selected(*live);
    live->BirthParticles(&p, 1, 0, r.get(), 1);
    EXPECT_FLOAT_EQ(p.m_vVel[2], -1.0f) << "start_vel along the direction";
    p.m_vVel[2] = 0.5f;
    // Any height will do that is not the stale mark, so that the change can be seen. The step
    // below takes the speed from 0.5 to -0.48 and so reverses the movement.
    p.m_fCollHeight = -2.0f;
    live->UpdateParticles(&p, 1, 0, r.get());
    EXPECT_FLOAT_EQ(p.m_vVel[2], 0.5f - 0.98f);
    EXPECT_EQ(p.m_fCollHeight, fCollHeightStale);
}

// The particle sits at the origin and the well 10 units away on x, so both the birth speed and the
// pull point along +x.
TEST_F(ForceTest, WellReplacesBirthVelocityAndPullsUpToItsLimit)
{
    for (const int nStart : {0, 5000})
    {
        auto* w = Make<GravityWell>("class = 'ParticleBehaviorGravityWell', position = point(1000, 0, 0), acceleration = 2000,"
                                    " max_vel = 3000, start_vel = " + std::to_string(nStart));
        ASSERT_NE(w, nullptr);
        auto r = Live();
        auto* live = LiveBehavior<GravityWell>(*r);
        Particle p = Selected(*live);
        p.m_vVel[1] = 3.0f;
        live->BirthParticles(&p, 1, 0, r.get(), 1);
        // A start_vel of 0 means no birth speed at all, and the particle keeps what it had. Any
        // other value replaces the velocity instead of adding to it, which is why y drops from 3
        // to 0.
        if (nStart == 0)
            EXPECT_FLOAT_EQ(p.m_vVel[1], 3.0f) << "untouched";
        else
        {
            EXPECT_FLOAT_EQ(p.m_vVel[0], 5.0f);
            EXPECT_FLOAT_EQ(p.m_vVel[1], 0.0f);
        }
        // Both cases restart from rest, since the birth speed of 5 is already above the limit of
        // 3. At 0.2 a step the limit takes 15 steps, half of those run.
        p.m_vVel[0] = p.m_vVel[1] = 0.0f;
        for (int i = 0; i < 30; ++i)
            live->UpdateParticles(&p, 1, 0, r.get());
        EXPECT_NEAR(p.m_vVel[0], 3.0f, 1e-4f) << "0.2 a step up to 3";
    }
}

TEST_F(ForceTest, WindMovesOnlyWorldSpaceParticles)
{
    struct Case
    {
        // In thousandths: 500 is a factor of 0.5, and 1500 is held at 1.
        int nFrictionKey;
        float fFactor;
    } aCases[] = {{1500, 1.0f}, {1000, 1.0f}, {500, 0.5f}, {0, 0.0f}};
    Matrix4x4 M;
    MatrixTranslation(&M, 300.0f, 700.0f, 0.0f);
    // The gust is expected at the object's translation, although the particles stay at the origin.
    // As the value comes from ComputeWindGust itself, the test covers how the gust is applied, not
    // how it is computed.
    const Vec3 gust = ComputeWindGust(300.0f, 700.0f, 0);
    // With no gust the moved and the unmoved particle could not be told apart.
    ASSERT_GT(std::fabs(gust.x) + std::fabs(gust.y), 0.0f);
    for (const Case& c : aCases)
    {
        auto* w = Make<Wind>("class = 'ParticleBehaviorWind', friction = " + std::to_string(c.nFrictionKey));
        ASSERT_NE(w, nullptr);
        EXPECT_FLOAT_EQ(w->m_fFriction, c.fFactor);
        w->SetTransform(nullptr, M, M, M, 1);
        Particle world = Selected(*w), local = Selected(*w);
        world.m_uFlags = pfWorldSpace;
        w->UpdateParticles(&world, 1, 0, nullptr);
        w->UpdateParticles(&local, 1, 0, nullptr);
        EXPECT_FLOAT_EQ(world.m_vVel[0], gust.x * c.fFactor) << c.nFrictionKey;
        EXPECT_FLOAT_EQ(world.m_vVel[1], gust.y * c.fFactor) << c.nFrictionKey;
        EXPECT_EQ(local.m_vVel[0], 0.0f);
        EXPECT_EQ(local.m_vVel[1], 0.0f);
    }
}

// The keys are hundredths of a revolution per minute, so 6000 is 60 rpm or one turn a second, and
// mid_point 500 is half of the lifetime.
TEST_F(ForceTest, TornadoTurnsByItsStageRate)
{
    auto* t = Make<Tornado>("class = 'ParticleBehaviorTornado', position = point(0, 0, 0), direction = point(0, 0, 500),"
                            " start_rpm = 6000, mid_rpm = 12000, end_rpm = 6000, mid_point = 500, centrifugal = 0");
    ASSERT_NE(t, nullptr);
    auto r = Live();
    auto* live = LiveBehavior<Tornado>(*r);
    struct Case
    {
        int32_t nAge, nLifetime;
        float fTurnsPerSecond;
    };
    // Stage 0 at birth and for an unlimited lifetime, 10 at half life (mid_rpm); at age 999 the
    // stage is 19: e = 0.95, rpm = 120 + (0.45 / 0.5) x (60 - 120) = 66.
    const Case aCases[] = {{0, 1000, 1.0f}, {500, 1000, 2.0f}, {999, 1000, 66.0f / 60.0f}, {5000, nUnlimitedLifetime, 1.0f}};
    for (const Case& c : aCases)
    {
        Particle p = Selected(*live, c.nLifetime);
        p.m_nAge = c.nAge;
        p.m_vPos[0] = 2.0f;
        p.m_vVel[2] = 3.0f;
        live->UpdateParticles(&p, 1, 0, r.get());
        // The behaviour changes only the velocity, so the test takes the 0.1 s step itself. The
        // velocity must lead along the chord to the turned point, not along the tangent, or the
        // radius would grow. At one turn a second the angle is 36 degrees and the particle goes
        // from (2, 0) to about (1.618, 1.176).
        const float x = 2.0f + p.m_vVel[0] * 0.1f, y = p.m_vVel[1] * 0.1f;
        EXPECT_NEAR(std::atan2(y, x), 2.0f * fPi * c.fTurnsPerSecond * 0.1f, 1e-4f) << c.nAge;
        EXPECT_NEAR(std::hypot(x, y), 2.0f, 1e-4f) << "no widening";
        EXPECT_FLOAT_EQ(p.m_vVel[2], 3.0f) << "the speed along the axis stays";
    }
}

TEST_F(ForceTest, FrictionFactorsAndSprayCones)
{
    struct FrictionCase
    {
        const char* szKey;
        // The factor is the key in thousandths, 1 without a key, and a negative key is held at 0
        // so that friction cannot reverse the movement.
        float fFactor;
    } aFriction[] = {{"", 1.0f}, {", friction = 1000", 1.0f}, {", friction = 250", 0.25f}, {", friction = -500", 0.0f}};
    for (const FrictionCase& c : aFriction)
    {
        auto* f = Make<Friction>(std::string("class = 'ParticleBehaviorFriction'") + c.szKey);
        ASSERT_NE(f, nullptr);
        Particle p = Selected(*f);
        p.m_vVel[0] = 4.0f;
        f->UpdateParticles(&p, 1, 0, nullptr);
        EXPECT_FLOAT_EQ(p.m_vVel[0], 4.0f * c.fFactor) << c.szKey;
    }
    struct SprayCase
    {
        const char* szAngles;
        // The polar angle is half the spread: 36000 and 18000 hundredths of a degree give 180 and
        // 90 degrees, cosines -1 and 0. The two keys may come in either order.
        float fMinDot, fMaxDot; // the cosine of the polar angle from the axis
        // Sixty to the degree, so 180 degrees is 10800. A spread of 150 is 0.75 degrees to a side,
        // which comes out as 0 and leaves a straight jet.
        int32_t nPolarMax;
    } aSpray[] = {
        {"spread_angle = 0", 1.0f, 1.0f, 0},
        {"spread_angle = 36000, spread_angle_min = 18000", -1.0f, 0.0f, 10800},
        {"spread_angle = 18000, spread_angle_min = 36000", -1.0f, 0.0f, 10800},
        {"spread_angle = 150", 1.0f, 1.0f, 0},
    };
    for (const SprayCase& c : aSpray)
    {
        auto* s = Make<RandomSpeedSpray>(std::string("class = 'ParticleBehaviorRandomSpeedSpray', vel_min = 2000,"
                                                     " vel_max = 2000, direction = point(100, 0, 0), ") + c.szAngles);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->m_nPolarMax, c.nPolarMax) << c.szAngles;
        // Both start outside the range of a cosine, so the first particle replaces them.
        float lo = 2.0f, hi = -2.0f;
        for (int i = 0; i < 500; ++i)
        {
            Particle p = Selected(*s);
            s->BirthParticles(&p, 1, 0, nullptr, 1);
            const float l = std::sqrt(p.m_vVel[0] * p.m_vVel[0] + p.m_vVel[1] * p.m_vVel[1] + p.m_vVel[2] * p.m_vVel[2]);
            ASSERT_NEAR(l, 2.0f, 1e-4f);
            // The axis is +x, so x over the length is the cosine of the angle from it.
            lo = std::min(lo, p.m_vVel[0] / l);
            hi = std::max(hi, p.m_vVel[0] / l);
        }
        EXPECT_GE(lo, c.fMinDot - 1e-4f) << c.szAngles;
        EXPECT_LE(hi, c.fMaxDot + 1e-4f) << c.szAngles;
        // A jet with a single direction has no spread to check. For the others the bounds alone
        // would also pass if every particle left at 90 degrees, so at least one of the 500 must
        // come close to the reverse.
        if (c.fMinDot < c.fMaxDot)
        {
            EXPECT_LT(lo, -0.9f) << "reaches toward the reverse";
        }
    }
    // The sphere's kick has its drawn speed in some direction.
    auto* k = Make<RandomSpeed>("class = 'ParticleBehaviorRandomSpeedSphere', vel_min = 3000, vel_max = 3000");
    ASSERT_NE(k, nullptr);
    for (int i = 0; i < 200; ++i)
    {
        Particle p = Selected(*k);
        k->BirthParticles(&p, 1, 0, nullptr, 1);
        // Equal speed limits leave only the direction to chance, so the length must be 3 for every
        // draw.
        ASSERT_NEAR(std::sqrt(p.m_vVel[0] * p.m_vVel[0] + p.m_vVel[1] * p.m_vVel[1] + p.m_vVel[2] * p.m_vVel[2]), 3.0f, 1e-4f);
    }
}

} // namespace
