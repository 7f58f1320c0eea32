// Trajectory behaviours: the square path's corners and loop types, birth batches spread along
// the predicted move, poly-line blocks read only when registered, the oscillation's telescoping
// offset, the terrain slope, copies back along the source's last step, and bins renamed with
// capped emitters still emitting.
#include "paFamilyUtil.h"

#include <cmath>
#include <random>

#include "Kesh/objects/objWorld.h"
#include "Vell/particles/paTrajectory.h"

using namespace Vell;
using namespace Vell::Particles;
using particle_test::FamilyTest;

namespace {

using TrajectoryTest = FamilyTest;

// The units can be read from the results below: radius 1000 comes out as 1 unit and 4000 is the
// period in milliseconds. Each of the four sides therefore takes 1000 ms.
constexpr const char* szSquare = "class = 'AnimatedTrajectory', AnimsCount = 1, Anim1 = 2, AnimRadius1 = 1000,"
                                 " AnimRadiusEnd1 = 1000, AnimDuration1 = 4000, AnimScale1 = 100";

TEST_F(TrajectoryTest, SquarePathCornersAndLoopTypes)
{
    auto* a = Make<AnimatedTrajectory>(szSquare);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->m_aAnims.size(), 1u);
    // The corners lie at (1, 0), (0, 1), (-1, 0) and (0, -1), and the sides are straight, so 500
    // ms is the midpoint (0.5, 0.5). In ping-pong, 4500 ms is 500 into an odd period and reads as
    // 4000 - 500 = 3500, halfway from (0, -1) to (1, 0).
    struct Case
    {
        int32_t nLoop, t;
        float x, y;
    } aCases[] = {
        {0, 0, 1, 0},    {0, 1000, 0, 1},  {0, 2000, -1, 0},   {0, 3000, 0, -1}, {0, 500, 0.5f, 0.5f},
        {0, 4500, 0.5f, 0.5f}, // repeat
        {1, 500, 0.5f, 0.5f},  {1, 4500, 0.5f, -0.5f}, {1, 5000, 0, -1}, // ping-pong runs backwards in odd periods
        {2, 3999, 0, -1},      {2, 4000, 0, 0},        {2, 9000, 0, 0},  // once: nothing after the first period
    };
    for (const Case& c : aCases)
    {
        // Each case changes a copy, so a loop type set here does not carry over to the next case
        // or to the behaviour itself.
        TrajectoryAnim anim = a->m_aAnims[0];
        anim.m_nLoopType = c.nLoop;
        if (c.nLoop == 2 && c.t == 3999)
        {
            // The last millisecond is just short of the last corner.
            const Vec3f v = anim.Evaluate(c.t, false, nullptr);
            // The last side runs from (0, -1) back to (1, 0); 999 of its 1000 ms give (0.999,
            // -0.001). This branch checks those numbers instead of the pair in the table.
            EXPECT_NEAR(v[0], 0.999f, 1e-3f);
            EXPECT_NEAR(v[1], -0.001f, 1e-3f);
            continue;
        }
        const Vec3f v = anim.Evaluate(c.t, false, nullptr);
        EXPECT_NEAR(v[0], c.x, 1e-5f) << "loop " << c.nLoop << " at " << c.t;
        EXPECT_NEAR(v[1], c.y, 1e-5f) << "loop " << c.nLoop << " at " << c.t;
        EXPECT_EQ(v[2], 0.0f);
    }
    // Without a scale the phase stays at the offset.
    TrajectoryAnim still = a->m_aAnims[0];
    // With scale 0 the time drops out and only the offset counts: 1000 ms is the corner (0, 1), so
    // y is 1 at each of the three times.
    still.m_fScale = 0.0f;
    still.m_nOffset = 1000;
    for (int32_t t : {0, 700, 2900})
    {
        const Vec3f v = still.Evaluate(t, false, nullptr);
        EXPECT_NEAR(v[1], 1.0f, 1e-5f) << t;
    }
}

TEST_F(TrajectoryTest, BatchesSpreadAlongThePredictedMove)
{
    auto* a = Make<AnimatedTrajectory>("class = 'AnimatedTrajectory', AnimsCount = 1, Anim1 = 7, AnimRadius1 = 1000,"
                                       " AnimRadiusEnd1 = 1000, AnimDuration1 = 1000, AnimScale1 = 100, AddToParticleVelo = 100");
    ASSERT_NE(a, nullptr);
    auto r = Live();
    auto* live = LiveBehavior<AnimatedTrajectory>(*r);
    live->Prepare();
    // A line along x of 1 unit a second: 0.1 a step of 100 ms; births at 200 ms.
    for (int i = 0; i < 4; ++i)
    {
        Particle p = Selected(*live);
        // One particle is born per call out of a batch of 4, and each p is new, so the place
        // within the batch has to be kept by the behaviour between calls. The four births land at
        // 0.2, 0.225, 0.25 and 0.275.
        live->BirthParticles(&p, 1, 200, r.get(), 4);
        EXPECT_NEAR(p.m_vPos[0], 0.2f + 0.1f * float(i) / 4.0f, 1e-5f) << i;
        EXPECT_NEAR(p.m_vVel[0], 0.1f, 1e-5f) << "the predicted move added";
        EXPECT_FLOAT_EQ(p.m_fAngle, 90.0f) << "facing along +x";
        EXPECT_TRUE(p.m_uFacing & pfcTurnWithMovement);
    }
}

TEST_F(TrajectoryTest, EmittersSharingTheBinsMoveWithTheAnimation)
{
    auto* a = Make<AnimatedTrajectory>("class = 'AnimatedTrajectory', AnimsCount = 1, Anim1 = 5, AnimRadius1 = 2000,"
                                       " AnimRadiusEnd1 = 2000, AnimDuration1 = 4000, AnimScale1 = 100, AddToEmitterVelo = 100");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->m_uKindFlags & bkEmitterMover, uint32_t(bkEmitterMover));
    auto r = Live();
    auto* live = LiveBehavior<AnimatedTrajectory>(*r);
    auto* e = static_cast<PlainEmitter*>(r->m_aEmitters[0]);
    const float zero[3] = {};
    // Starting from zero movement leaves only the animation's share to compare afterwards.
    e->SetMovement(zero);
    live->AdvanceEmitters(r.get(), 1000);
    // A quarter turn of radius 2 at 1000 ms, moving on by one 100 ms step of the circle.
    const Vec3f cur = live->GetDisplacement(1000), next = live->GetDisplacement(1100);
    // The circle has radius 2 and a 4000 ms period, so 1000 ms is 90 degrees, at (0, 2). The next
    // step ends at 99 degrees, about (-0.313, 1.975), which makes the expected movement roughly
    // (-0.313, -0.025).
    EXPECT_NEAR(cur[1], 2.0f, 1e-3f);
    EXPECT_NEAR(e->m_vMovement[0], next[0] - cur[0], 1e-5f);
    EXPECT_NEAR(e->m_vMovement[1], next[1] - cur[1], 1e-5f);
    EXPECT_LT(e->m_vMovement[0], -0.2f);
    // Births before any batch do not spread along the emitter's own movement.
    live->SetTransform(r.get(), r->m_mWorld, r->m_mInvWorld, r->m_mView, 1);
    EXPECT_FALSE(e->m_bSpreadAlongMovement);
}

TEST_F(TrajectoryTest, PolylineBlocksAreReadOnlyWhenRegistered)
{
    auto* a = Make<AnimatedTrajectory>("class = 'AnimatedTrajectory', AnimsCount = 1, Anim1 = 9, AnimRadius1 = 1000,"
                                       " AnimRadiusEnd1 = 1000, AnimDuration1 = 1000, AnimScale1 = 100");
    ASSERT_NE(a, nullptr);
    // Random references name nothing: nothing is read (the address checks watch), no copy made.
    std::mt19937 gen(90);
    uint32_t w[12] = {};
    for (int i = 0; i < 2000; ++i)
    {
        for (uint32_t& x : w)
            x = gen();
        // Words 1 and 11 together form the 64-bit block reference, as the registered case below
        // shows; here both are random along with the rest.
        a->ApplyDynamicParams(DynamicValues{w, 12});
        ASSERT_TRUE(a->m_aPolyline.empty());
    }
    // A registered block of two points, (0, 0) and (4, 0), 4 apart; its count claims 1000.
    int32_t block[7] = {1000, 0, 0, 0, 400, 0, 400};
    const uint64_t u = RegisterTrajectoryPolyline(block, 7);
    std::fill(std::begin(w), std::end(w), 0u);
    w[1] = uint32_t(u);
    w[11] = uint32_t(u >> 32);
    a->ApplyDynamicParams(DynamicValues{w, 12});
    // The block is unregistered before the displacement is asked for, so the result below has to
    // come from the copy.
    UnregisterTrajectoryPolyline(u);
    ASSERT_EQ(a->m_aPolyline.size(), 7u) << "held to the registered size";
    // A block is a count followed by three words a point: x, y and the distance along the line, in
    // hundredths. Seven words hold (7 - 1) / 3 = 2 points, so the copy's count becomes 2 in place
    // of the claimed 1000.
    EXPECT_EQ(a->m_aPolyline[0], 2);
    // A quarter of the 1000 ms period covers a quarter of the 4 unit line, which is x = 1.
    const Vec3f v = a->GetDisplacement(250);
    EXPECT_NEAR(v[0], 1.0f, 1e-5f);
    // An unregistered block is not read again; the copy stays.
    a->ApplyDynamicParams(DynamicValues{w, 12});
    EXPECT_EQ(a->m_aPolyline.size(), 7u);
}

TEST_F(TrajectoryTest, OscillationTerrainSlopeAndRenames)
{
    auto* o = Make<Oscillate>("class = 'Oscillate', x_strength = { from = 1000, to = 1000 }, x_period = 1000,"
                              " y_strength = 500, z_strength = { from = 0, to = 0 }");
    ASSERT_NE(o, nullptr);
    EXPECT_FLOAT_EQ(o->m_afFrom[1], 1.0f) << "a plain number leaves the default";
    auto r = Live();
    Particle p = Selected(*o, 5000);
    // The same particle goes through all the steps, so its position is the sum of the offsets
    // added so far. That sum matches the sine at the current age only if each step adds just the
    // change since the last one. Thirteen steps run past the 1000 ms period and cover the wrap as
    // well.
    for (int k = 1; k <= 13; ++k)
    {
        p.m_nAge = k * 100;
        o->UpdateParticles(&p, 1, 0, r.get());
        EXPECT_NEAR(p.m_vPos[0], std::sin(2.0 * 3.14159265358979 * k * 0.1), 1e-5) << k;
    }
    EXPECT_EQ(p.m_vPos[2], 0.0f) << "strength 0 does not move";

    struct Slope : Kesh::IObjectServices
    {
        bool GetTerrainNormal(const Tamb::Point& pt, float* n) override
        {
            // Both normals have unit length (0.36 + 0.64 = 1); the ground is flat for x up to 0
            // and tilted towards +x beyond it.
            n[0] = pt.x > 0 ? 0.6f : 0.0f, n[1] = 0.0f, n[2] = pt.x > 0 ? 0.8f : 1.0f;
            return true;
        }
    } slope;
    Kesh::SetObjectServices(&slope);
    auto* g = Make<TerrainGradientVelocity>("class = 'TerrainGradientVelocity', prev_speed = 500, grad_speed = 2000");
    ASSERT_NE(g, nullptr);
    for (const float x : {-1.0f, 1.0f})
    {
        Particle q = Selected(*g);
        q.m_uFlags = pfWorldSpace;
        q.m_vPos[0] = x;
        q.m_vVel[0] = 1.0f, q.m_vVel[2] = 2.0f;
        g->UpdateParticles(&q, 1, 0, nullptr);
        if (x < 0.0f)
        {
            EXPECT_FLOAT_EQ(q.m_vVel[0], 0.5f) << "flat: only scaled";
            EXPECT_FLOAT_EQ(q.m_vVel[2], 1.0f);
        }
        else
        {
            // The old velocity (1, 0, 2) is halved to (0.5, 0, 1), then the slope adds (1.2, 0,
            // -0.9). That addition is perpendicular to the normal: 1.2 x 0.6 - 0.9 x 0.8 = 0.
            EXPECT_FLOAT_EQ(q.m_vVel[0], 0.5f + 1.2f);
            EXPECT_NEAR(q.m_vVel[2], 1.0f - 0.9f, 1e-5f) << "downhill in the terrain plane";
        }
    }
    // The services object is a local of this test, so the global setting is cleared before it goes
    // out of scope.
    Kesh::SetObjectServices(nullptr);

    auto* n = Make<Rename>("class = 'Rename', life_time = 1000, remove_bins = {'A'}, add_bins = {'C'}, reset_new_flag = 1");
    ASSERT_NE(n, nullptr);
    Particle q = Selected(*n, 5000);
    q.m_nBirthTime = 100;
    q.m_nAge = 1000;
    n->UpdateParticles(&q, 1, 0, nullptr);
    // The comparison is strict: an age equal to life_time keeps the old bins, and one millisecond
    // more renames.
    EXPECT_EQ(q.m_uBins, 1u) << "not past its life time yet";
    q.m_nAge = 1001;
    n->UpdateParticles(&q, 1, 0, nullptr);
    // Bins are bits, A = 1, B = 2 and C = 4, so removing A and adding C turns 1 into 4.
    EXPECT_EQ(q.m_uBins, 4u);
    EXPECT_EQ(q.m_nAge, 0);
    // The age moves into the birth time, 100 + 1001 = 1101, so birth time plus age still gives the
    // same moment after the reset.
    EXPECT_EQ(q.m_nBirthTime, 1101);
}

TEST_F(TrajectoryTest, EmanatedCopiesStartBackAlongTheSourcesStep)
{
    auto* e = Make<Emanate>("class = 'Emanate', target_bins = {'B'}, copy_pos = true, copy_rot = false");
    ASSERT_NE(e, nullptr);
    auto r = Live();
    auto* live = LiveBehavior<Emanate>(*r);
    MatrixTranslation(&r->m_mWorld, 5.0f, 0.0f, 0.0f);
    MatrixTranslation(&r->m_mInvWorld, -5.0f, 0.0f, 0.0f);
    // Without a source the newborn particle dies at the next ageing.
    r->m_aParticles.assign(1, Selected(*live));
    live->BirthParticles(&r->m_aParticles[0], 1, 0, r.get(), 1);
    // A lifetime of -1 is already below the newborn's age of 0.
    EXPECT_EQ(r->m_aParticles[0].m_nLifetime, -1);
    // An object-space source at (1, 0, 0) moving at 10 along x with a random word of one half.
    Particle src = Selected(*live);
    // Bit 2 is bin B, the target bin, which makes this particle the source to copy from.
    src.m_uBins = 2u;
    src.m_vPos[0] = 1.0f;
    src.m_vVel[0] = 10.0f;
    src.m_uRandom = 0x80000000u;
    r->m_aParticles.assign({src, Selected(*live)});
    // The reference is taken after the assign, which would invalidate an earlier one.
    Particle& born = r->m_aParticles[1];
    born.m_uFlags = pfWorldSpace;
    live->BirthParticles(&born, 1, 0, r.get(), 1);
    // The source at x = 1 in object space is at 6 in the world. The copy goes back along the 100
    // ms step by the random half, 10 x 0.1 x 0.5 = 0.5, and starts at 5.5.
    EXPECT_NEAR(born.m_vPos[0], 6.0f - 10.0f * 0.1f * 0.5f, 1e-5f);
    EXPECT_EQ(born.m_vVel[0], 0.0f) << "the velocity is not copied";
}

TEST_F(TrajectoryTest, CappedEmitterWithABinRemovingRenameKeepsEmitting)
{
    // A life_time of -1 is passed even at age 0, so the rename takes particles out of their only
    // bin at once, long before their 50 s lifetime. Unless they also leave the emitter's live
    // count, the cap of 10 stays full and emission stops.
    Define("{ name = 'cap', simul_fps = 10, { class = 'ParticleEmitter', bins = {'A'}, parts_per_sec = 100000,"
           "  max_live_count = 10, lifetime_min = 50000, lifetime_max = 50000, emit_fade = { from = 0, to = 100000 } },"
           "  { class = 'Rename', bins = {'A'}, life_time = -1, remove_bins = {'A'} } }");
    std::unique_ptr<ParRenderObj> r(particle_test::LiveSystem("cap"));
    ASSERT_TRUE(r);
    auto* e = static_cast<PlainEmitter*>(r->m_aEmitters[0]);
    r->Simulate(0, 1);
    int64_t nBornAt59 = 0;
    for (int32_t t = 100; t <= 60000; t += 100)
    {
        r->Simulate(t, 0);
        if (t == 59000)
            nBornAt59 = e->m_nBornCount;
    }
    EXPECT_EQ(e->m_nLiveCount, 0);
    EXPECT_EQ(r->m_nLiveCount, 0);
    // The last second has ten steps of at most 10 births each. More than 50 births therefore need
    // the cap to be freed again and again within that second.
    EXPECT_GT(e->m_nBornCount, nBornAt59 + 50) << "still emitting after a minute";
}

} // namespace
