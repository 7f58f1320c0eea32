// The plain emitter: its keys and clamps, birth counts from the rate, the count modifier, the cap,
// the distance fade, movement and the detail level, and what a newborn particle starts with.
#include "paTestUtil.h"

#include <memory>

#include "Kesh/vars/varCatalogue.h"

using namespace Vell;
using namespace Vell::Particles;
using particle_test::ParticleTest;

namespace {

// Matrices here take row vectors, so the offset goes into the fourth row, not the fourth column.
// The loop has already set m[3][3] to 1, and the result can be used as a world, inverse or view
// matrix alike.
Matrix4x4 Translation(float x, float y, float z)
{
    Matrix4x4 m = {};
    for (int i = 0; i < 4; ++i)
        m.m[i][i] = 1.0f;
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    return m;
}

class EmitterTest : public ParticleTest
{
protected:
    // A clone of the first behaviour of a one-emitter definition with the keys given.
    std::unique_ptr<PlainEmitter> Make(const std::string& sKeys, int32_t nFps = 10)
    {
        // Definition and clone are made in one go. The caller owns the clone and may change its
        // fields freely without touching the emitter held by the definition.
        Define("{ name = 'e', simul_fps = " + std::to_string(nFps) +
               ", { class = 'ParticleEmitter', bins = {'A'}, " + sKeys + " } }");
        PlainEmitter* e = Emitter(Def("e"));
        EXPECT_NE(e, nullptr);
        // EXPECT_NE does not leave the function, so a failed lookup still reaches this line and
        // has to yield an empty pointer instead of a call on null.
        return std::unique_ptr<PlainEmitter>(e ? static_cast<PlainEmitter*>(e->Clone()) : nullptr);
    }
    // The camera at the origin looking on, the emitter's object at (x, y, z).
    static void Place(PlainEmitter& e, float x, float y, float z, int32_t nSteps = 1)
    {
        // The inverse of a pure translation is the negated offset. The identity view keeps the
        // camera at the origin, so the emitter's distance is simply the length of (x, y, z).
        const Matrix4x4 w = Translation(x, y, z), inv = Translation(-x, -y, -z), view = Translation(0, 0, 0);
        e.SetTransform(nullptr, w, inv, view, nSteps);
    }
    // Holds a global setting for one scope. The destructor puts the old value back even when an
    // ASSERT returns early, so a failing case cannot leak its setting into later tests.
    struct VarScope
    {
        Kesh::LuaInt& var;
        int32_t nOld;
        VarScope(Kesh::LuaInt& v, int32_t n) : var(v), nOld(v.m_nValue) { var.Set(n); }
        ~VarScope() { var.Set(nOld); }
    };
};

} // namespace

TEST_F(EmitterTest, KeysAndClamps)
{
    // Most keys are integers in fixed point: sizes and velocities in thousandths (1500 is 1.5),
    // positions and percentages in hundredths (250 is 2.5, 40 is 0.4). Lifetimes drop their
    // fraction, so 2500.9 becomes 2500.
    auto e = Make("max_live_count = -4, parts_per_sec = -100, lifetime_min = -1, lifetime_max = 2500.9,"
                  "drawing_order = 12, alpha = { from = -5, to = 300 }, angle = { from = 10, to = 'x' },"
                  "size_min = -500, size_max = 1500, emit_fade = { from = -40000, to = 700 }, position = point(100, 250, -300),"
                  "shader = 'Distortion', normalmap = 'n', normal_to_distortion = true, mat_roughness = 40,"
                  "velocity_min = 1500, geometry_building = 'Ribbon', distortion_mode = 'Ramp', sort = true, world_space = true");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_nMaxLiveCount.m_nValue, 0);
    EXPECT_EQ(e->m_fPartsPerSec.m_fValue, 0.0f);
    EXPECT_EQ(e->m_nLifetimeMin.m_nValue, 0);
    EXPECT_EQ(e->m_nLifetimeMax.m_nValue, 2500);
    EXPECT_EQ(e->m_Settings.m_nDrawingOrder, 10);
    EXPECT_EQ(e->m_nAlphaFrom, 0);
    EXPECT_EQ(e->m_nAlphaTo, 255);
    EXPECT_EQ(e->m_fAngleFrom, 10.0f);
    EXPECT_EQ(e->m_fAngleTo, 0.0f);
    EXPECT_EQ(e->m_fSizeMin, 0.0f) << "the clamped copy";
    EXPECT_FLOAT_EQ(e->m_SizeMin.m_fValue, -0.5f);
    EXPECT_FLOAT_EQ(e->m_fSizeMax, 1.5f);
    // -40000 lies below the 16-bit minimum of -32768 while 700 fits, so the two ends of the band
    // are accepted or refused separately.
    EXPECT_EQ(e->m_nFadeFrom, 0) << "outside 16 bits: left as it was";
    EXPECT_EQ(e->m_nFadeTo, 700);
    EXPECT_FLOAT_EQ(e->m_vPosition.m_v[1], 2.5f);
    EXPECT_FLOAT_EQ(e->m_vPosition.m_v[2], -3.0f);
    EXPECT_EQ(e->m_Settings.m_nShader, epsDistortion);
    EXPECT_EQ(e->m_Settings.m_uRenderFlags, uint32_t(erfSort | erfWorldSpace)) << "no normal-to-distortion with Distortion";
    EXPECT_FLOAT_EQ(e->m_Settings.m_fMatRoughness, 0.4f);
    EXPECT_FLOAT_EQ(e->m_fVelocityMin, 1.5f);
    EXPECT_EQ(e->m_Settings.m_nGeometryBuilding, egbRibbon);
    EXPECT_EQ(e->m_nDistortionMode, edmRamp);
    EXPECT_TRUE(e->m_uKindFlags & bkWorldSpace);
    EXPECT_EQ(e->m_Settings.m_anFrames[0], 0) << "no frames key";
    // Other texts change nothing; the flag is read with a normal map and another shader.
    auto f = Make("shader = 'Glow', geometry_building = 'Cube', normalmap = 'n', normal_to_distortion = true,"
                  "frames = point(4, 2), outlines = { { point(0, 0), 5, point(4096, 2048) }, 'x', {} }");
    EXPECT_EQ(f->m_Settings.m_nShader, epsBlend);
    EXPECT_EQ(f->m_Settings.m_nGeometryBuilding, egbParticle);
    EXPECT_EQ(f->m_Settings.m_uRenderFlags, uint32_t(erfNormalToDistortion));
    EXPECT_EQ(f->m_Settings.m_anFrames[0], 4);
    // The starts index floats, not points: the first outline's two points fill four floats, and
    // the stray number 5 between them adds none. Coordinates are divided by 4096, so (4096, 2048)
    // becomes (1, 0.5).
    EXPECT_EQ(f->m_Settings.m_aOutlineStarts, (std::vector<uint16_t>{0, 4, 4}));
    EXPECT_EQ(f->m_Settings.m_aOutlinePoints, (std::vector<float>{0.0f, 0.0f, 1.0f, 0.5f}));
}

TEST_F(EmitterTest, RateCountsSpreadOverTheSteps)
{
    // 2.5 a second at 10 steps: 3 and 2 by turns, the births falling on these steps.
    auto e = Make("parts_per_sec = 250, max_live_count = 100000, emit_fade = { from = 0, to = 100 }");
    e->SetSimulationRate(10);
    Place(*e, 0, 0, 0);
    std::vector<std::vector<int>> aSeconds(4);
    // Time is in milliseconds, one step being 100. The inner loop calls GetBirthCount once per
    // step, in its initialiser; calling it in the loop condition would count births again.
    for (int32_t t = 0; t < 4000; t += 100)
        for (int32_t n = e->GetBirthCount(t); n > 0; --n)
            aSeconds[size_t(t / 1000)].push_back(t % 1000 / 100);
    // With n births in a second, the expected steps i are those where n x (i + 1) / 10 reaches a
    // new whole number. For n = 3 that is 12/10, 21/10 and 30/10, so steps 3, 6 and 9; for n = 2
    // it is steps 4 and 9.
    EXPECT_EQ(aSeconds[0], (std::vector<int>{3, 6, 9}));
    EXPECT_EQ(aSeconds[1], (std::vector<int>{4, 9}));
    EXPECT_EQ(aSeconds[2], (std::vector<int>{3, 6, 9}));
    EXPECT_EQ(aSeconds[3], (std::vector<int>{4, 9}));
    // No particle was created here: GetBirthCount itself adds what it returns to the live count, 3
    // + 2 + 3 + 2. Whoever asks for births must therefore report each death through
    // OnParticleDied, or the cap stays used up.
    EXPECT_EQ(e->m_nLiveCount, 10);
    for (int i = 0; i < 10; ++i)
        e->OnParticleDied();
    EXPECT_EQ(e->m_nLiveCount, 0);
}

TEST_F(EmitterTest, CapsFadesAndTheDetailLevel)
{
    // The default cap of 0 never emits.
    auto a = Make("parts_per_sec = 100000, emit_fade = { from = 0, to = 100 }");
    a->SetSimulationRate(10);
    Place(*a, 0, 0, 0);
    int32_t nBorn = 0;
    for (int32_t t = 0; t < 3000; t += 100)
        nBorn += a->GetBirthCount(t);
    EXPECT_EQ(nBorn, 0);
    // A cap: never more alive than it.
    auto b = Make("parts_per_sec = 100000, max_live_count = 25, emit_fade = { from = 0, to = 100 }");
    b->SetSimulationRate(10);
    Place(*b, 0, 0, 0);
    // The rate is 1000 a second, so 100 are due in this step and the cap trims them to 25. The
    // next step finds no room, and one death frees exactly one place.
    EXPECT_EQ(b->GetBirthCount(0), 25);
    EXPECT_EQ(b->GetBirthCount(100), 0);
    b->OnParticleDied();
    EXPECT_EQ(b->GetBirthCount(200), 1);
    // No emit_fade: any distance above 0 fades the emitter out, rate and movement alike.
    auto c = Make("parts_per_sec = 100000, parts_per_meter = 10000, max_live_count = 100");
    c->SetSimulationRate(10);
    // Two placements are needed to give the emitter a movement of 1 unit, worth 100 births at this
    // parts_per_meter. Without it the zero below would not show that the fade stops movement
    // births too.
    Place(*c, 5, 0, 0);
    Place(*c, 6, 0, 0);
    EXPECT_EQ(c->m_fFade, 0.0f);
    EXPECT_EQ(c->GetBirthCount(0), 0);
    // The band's edges fade over a quarter of its width.
    auto d = Make("emit_fade = { from = 100, to = 500 }");
    const struct
    {
        float fDist, fFade;
    } aFades[] = {{300, 1.0f}, {100, 1.0f}, {500, 1.0f}, {550, 0.25f}, {600, 0.0f}, {50, 0.25f}, {0, 0.0f}};
    // The ramps lie outside the band, 400 / 4 = 100 units wide. At 550 and at 50 half of the ramp
    // is left, and the expected 0.25 is the square of that half, not the half itself.
    for (const auto& f : aFades)
    {
        Place(*d, f.fDist, 0, 0);
        EXPECT_FLOAT_EQ(d->m_fFade, f.fFade) << f.fDist;
    }
    // Detail: an emitter below the setting does not work.
    auto e = Make("emit_detail_level = 50");
    EXPECT_FALSE(e->IsActiveAt(0));
    {
        // Equality is enough: a setting of 50 activates an emitter of level 50.
        VarScope v(Kesh::Vars::vell_ParticleEmitDetail, 50);
        EXPECT_TRUE(e->IsActiveAt(0));
    }
    EXPECT_TRUE(Make("")->IsActiveAt(0));
}

TEST_F(EmitterTest, CountModifierThinsLongLivedEmitters)
{
    // Rates are in hundredths, so 10000 is 100 a second, and the modifier is a percentage. In the
    // second case 1% of 100 would be 1, but the integer floor 360 / 100 = 3 wins. The last case
    // expects about 10 particles alive per step of rate, below the threshold, and keeps its 3 a
    // second.
    const struct
    {
        int32_t nModifier, nLifetime, nRate;
        float fWant;
    } aCases[] = {
        {50, 2000, 10000, 50.0f}, // (30 x 12) / 2000 = 0 is the floor
        {1, 100, 10000, 3.0f},    // the floor (30 x 12) / 100
        {50, 0, 10000, 100.0f},   // unlimited lifetimes are not thinned
        {50, 100, 300, 3.0f},     // 100 x 3 / 30 is not above 12
    };
    for (const auto& c : aCases)
    {
        // The modifier has to be set before Make, because the rate is read straight from the new
        // emitter with no further call that could apply it.
        VarScope v(Kesh::Vars::vell_ParticleCountModifier, c.nModifier);
        auto e = Make("parts_per_sec = " + std::to_string(c.nRate) + ", lifetime_max = " + std::to_string(c.nLifetime), 30);
        EXPECT_FLOAT_EQ(e->m_fRate, c.fWant) << c.nModifier << " " << c.nLifetime;
    }
}

TEST_F(EmitterTest, MovementEmitsPerMetre)
{
    // 1.5 a unit at 2 units a step: 3 a step; the speed ramp halves it at 20 units a second.
    auto e = Make("parts_per_meter = 150, max_live_count = 1000, emit_fade = { from = 0, to = 30000 }");
    e->SetSimulationRate(10);
    Place(*e, 10, 0, 0);
    Place(*e, 12, 0, 0);
    EXPECT_FLOAT_EQ(e->m_vMovement[0], 2.0f);
    EXPECT_EQ(e->GetBirthCount(100), 3);
    auto f = Make("parts_per_meter = 150, max_live_count = 1000, emit_fade = { from = 0, to = 30000 },"
                  "velocity_min = 10000, velocity_max = 30000");
    f->SetSimulationRate(10);
    Place(*f, 10, 0, 0);
    Place(*f, 12, 0, 0);
    // 2 units a step at 10 steps a second is 20 units a second, halfway between 10 and 30. The 3
    // births are halved to 1.5 and the fraction is dropped.
    EXPECT_EQ(f->GetBirthCount(100), 1) << "trunc(3 x 0.5)";
    // The first transform (x still 0) moves nothing.
    auto g = Make("parts_per_meter = 150, max_live_count = 1000, emit_fade = { from = 0, to = 30000 }");
    Place(*g, 50, 0, 0, 4);
    EXPECT_EQ(g->m_vMovement[0], 0.0f);
    // The emitter moved 8 units with four steps due, which makes 2 units a step.
    Place(*g, 58, 0, 0, 4);
    EXPECT_FLOAT_EQ(g->m_vMovement[0], 2.0f) << "the movement per step due";
}

TEST_F(EmitterTest, NewbornParticles)
{
    auto e = Make("lifetime_min = 1000, lifetime_max = 5000, size_min = 500, size_max = 1500, angle = { from = 0, to = 90 },"
                  "alpha = { from = 100, to = 200 }, position = point(100, 200, 300), max_live_count = 100");
    // No system owns this clone, so the index and group that InitParticle copies into the particle
    // are set by hand.
    e->m_nIndex = 3;
    e->m_nRenderGroup = 2;
    int32_t nMin = INT32_MAX, nMax = 0;
    for (int i = 0; i < 2000; ++i)
    {
        Particle p;
        // The junk fill makes the zero checks below meaningful: a field that InitParticle forgot
        // to write would show 0xAB bytes instead of passing by luck.
        std::memset(&p, 0xAB, sizeof p);
        e->InitParticle(p, 700, 0.0f);
        ASSERT_GE(p.m_nLifetime, 1000);
        ASSERT_LE(p.m_nLifetime, 5000);
        nMin = std::min(nMin, p.m_nLifetime);
        nMax = std::max(nMax, p.m_nLifetime);
        ASSERT_GE(p.m_fSizeX, 0.5f);
        ASSERT_LE(p.m_fSizeX, 1.5f);
        ASSERT_EQ(p.m_fSizeX, p.m_fSizeY);
        ASSERT_GE(p.m_vColor[3], 100.0f / 255.0f - 1e-6f);
        ASSERT_LE(p.m_vColor[3], 200.0f / 255.0f + 1e-6f);
        if (i == 0)
        {
            EXPECT_EQ(p.m_nEmitter, 3);
            EXPECT_EQ(p.m_nGroup, 2);
            EXPECT_EQ(p.m_uBins, 1u);
            EXPECT_EQ(p.m_nBirthTime, 700);
            EXPECT_EQ(p.m_nAge, 0);
            EXPECT_FLOAT_EQ(p.m_vPos[2], 3.0f) << "object space";
            EXPECT_EQ(p.m_vDir[2], 1.0f);
            EXPECT_EQ(p.m_vVel[0], 0.0f);
            EXPECT_EQ(p.m_uFacing, 0u);
            EXPECT_EQ(p.m_fHeightOffset, 0.0f);
            EXPECT_EQ(p.m_nFrameX, 0);
            EXPECT_EQ(p.m_vBaseColor[3], p.m_vColor[3]);
        }
        // The first four of the emitter are important.
        EXPECT_EQ((p.m_uFlags & pfImportant) != 0, i < 4) << i;
        EXPECT_TRUE(p.m_uFlags & pfVisible);
    }
    // Checks that the draws span the whole range. If they are uniform, about one in forty falls
    // within 100 of either end, some fifty in 2000 births.
    EXPECT_LT(nMin, 1100);
    EXPECT_GT(nMax, 4900);
    // Twelve on an important object; both lifetimes 0 are unlimited.
    auto f = Make("");
    // The flag is set before the first birth, since the important particles are the earliest ones
    // of an emitter.
    f->m_uKindFlags |= bkImportant;
    int nImportant = 0;
    for (int i = 0; i < 30; ++i)
    {
        Particle p{};
        f->InitParticle(p, 0, 0.0f);
        nImportant += (p.m_uFlags & pfImportant) ? 1 : 0;
        EXPECT_EQ(p.m_nLifetime, nUnlimitedLifetime);
    }
    EXPECT_EQ(nImportant, 12);
}

TEST_F(EmitterTest, WorldSpaceBirthsAreStrungBackAlongTheStep)
{
    auto e = Make("world_space = true, parts_per_sec = 300, max_live_count = 100, emit_fade = { from = 0, to = 30000 }", 1);
    e->SetSimulationRate(1);
    Place(*e, 10, 0, 0);
    Place(*e, 13, 0, 0);
    ASSERT_FLOAT_EQ(e->m_vMovement[0], 3.0f);
    ASSERT_EQ(e->GetBirthCount(1000), 3);
    for (int k = 0; k < 3; ++k)
    {
        Particle p{};
        e->InitParticle(p, 1000, float(k));
        ASSERT_TRUE(p.m_uFlags & pfWorldSpace);
        // The step ran from 10 to 13 with three births, leaving each a stretch of 1 unit. Birth k
        // lands somewhere between k and k + 1 units behind the new position, so the trail has no
        // clumps at the step's end.
        const float fBehind = 13.0f - p.m_vPos[0];
        EXPECT_GE(fBehind, float(k)) << k;
        EXPECT_LE(fBehind, float(k) + 1.0f) << k;
    }
}

TEST_F(EmitterTest, DistortionScaleRampsAndSwings)
{
    auto e = Make("distortion_scale = 1000, distortion_scale_max = 3000, distortion_start = 1000, distortion_end = 3000,"
                  "distortion_mode = 'Ramp'");
    const struct
    {
        int32_t t;
        float f;
    } aRamp[] = {{500, 1.0f}, {2000, 2.0f}, {3000, 3.0f}, {9000, 3.0f}};
    for (const auto& r : aRamp)
    {
        // GetBirthCount also updates the distortion scale, even though this emitter has a cap of 0
        // and was never placed. At 2000 the ramp is halfway from 1000 to 3000, giving 1 + 0.5 x 2
        // = 2.
        e->GetBirthCount(r.t);
        EXPECT_FLOAT_EQ(e->m_Settings.m_fDistortionScale, r.f) << r.t;
    }
    e->m_nDistortionMode = edmPingPong;
    // An increment of 37 samples the swing at many different phases. Just the limits are checked,
    // with a small tolerance for rounding.
    for (int32_t t = 1001; t < 20000; t += 37)
    {
        e->GetBirthCount(t);
        EXPECT_GE(e->m_Settings.m_fDistortionScale, 1.0f - 1e-5f);
        EXPECT_LE(e->m_Settings.m_fDistortionScale, 3.0f + 1e-5f);
    }
}
