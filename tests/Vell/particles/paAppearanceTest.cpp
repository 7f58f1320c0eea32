// Appearance behaviours: atlas frames over the age (with and without frame counts), spin rates,
// the fade's alphas, dissolve thresholds, linear colours and sizes over age or distance.
#include "paFamilyUtil.h"

#include <cmath>

#include "Kesh/vars/varCatalogue.h"
#include "Vell/particles/paAppearance.h"

using namespace Vell;
using namespace Vell::Particles;
using particle_test::FamilyTest;

namespace {

using AppearanceTest = FamilyTest;

TEST_F(AppearanceTest, TextureFramesOverTheAge)
{
    // At fps = 10 a frame lasts 100 ms, so age / 100 is a running number n, shown at x = n %
    // columns, y = n / columns. On the 4 by 2 grid, age 400 is frame 4 at (0, 1) and 800 wraps to
    // (0, 0), while Cycle Once stays on the last frame, (3, 1). Ping-Pong over three frames runs
    // 0, 1, 2, 2, 1, 0: both ends show twice, so a round takes six frames.
    struct Case
    {
        const char* szType;
        const char* szFrames;
        int32_t nAge;
        int x, y;
    } aCases[] = {
        {"Cycle", "frames = point(4, 2)", 0, 0, 0},       {"Cycle", "frames = point(4, 2)", 99, 0, 0},
        {"Cycle", "frames = point(4, 2)", 100, 1, 0},     {"Cycle", "frames = point(4, 2)", 400, 0, 1},
        {"Cycle", "frames = point(4, 2)", 800, 0, 0},     {"Cycle Once", "frames = point(4, 2)", 700, 3, 1},
        {"Cycle Once", "frames = point(4, 2)", 5000, 3, 1}, {"Ping-Pong", "frames = point(3, 1)", 0, 0, 0},
        {"Ping-Pong", "frames = point(3, 1)", 100, 1, 0}, {"Ping-Pong", "frames = point(3, 1)", 200, 2, 0},
        {"Ping-Pong", "frames = point(3, 1)", 300, 2, 0}, {"Ping-Pong", "frames = point(3, 1)", 400, 1, 0},
        {"Ping-Pong", "frames = point(3, 1)", 500, 0, 0}, {"Ping-Pong", "frames = point(3, 1)", 600, 0, 0},
        {"Ping-Pong", "frames = point(3, 1)", 700, 1, 0},
        // Without "frames" the counts are 0: one frame, no division by zero.
        {"Cycle", "size_min = 1", 700, 0, 0},             {"Random", "size_min = 1", 700, 0, 0},
        {"Ping-Pong", "size_min = 1", 700, 0, 0},
    };
    for (const Case& c : aCases)
    {
        auto* a = Make<TextureAnimate>(std::string("class = 'ParticleBehaviorAnimate', fps = 10, anim_type = '") + c.szType + "'",
                                       "simul_fps = 10", c.szFrames);
        ASSERT_NE(a, nullptr);
        auto r = Live();
        auto* live = LiveBehavior<TextureAnimate>(*r);
        Particle p = Selected(*live, 10000);
        p.m_nAge = c.nAge;
        // The frame must follow m_nAge alone. Taken from the 1234 passed here it would be number
        // 12, which is (0, 1) on the 4 by 2 grid, and the age 0 case would fail.
        live->UpdateParticles(&p, 1, 1234, r.get());
        EXPECT_EQ(int(p.m_nFrameX), c.x) << c.szType << " " << c.szFrames << " at " << c.nAge;
        EXPECT_EQ(int(p.m_nFrameY), c.y) << c.szType << " " << c.szFrames << " at " << c.nAge;
    }
    // Picked at birth in turn, across particles of the behaviour.
    auto* k = Make<TexturePickFrame>("class = 'ParticleBehaviorPickFrame', anim_type = 'Cycle'", "simul_fps = 10",
                                     "frames = point(2, 2)");
    ASSERT_NE(k, nullptr);
    auto r = Live();
    auto* live = LiveBehavior<TexturePickFrame>(*r);
    // Each pass births a fresh particle, so the turn has to be kept outside the particle. Births 0
    // to 3 walk the grid row by row and the fifth is back at (0, 0).
    for (int i = 0; i < 5; ++i)
    {
        Particle p = Selected(*live);
        live->BirthParticles(&p, 1, 0, r.get(), 1);
        EXPECT_EQ(int(p.m_nFrameX), i % 2) << i;
        EXPECT_EQ(int(p.m_nFrameY), (i / 2) % 2) << i;
    }
}

TEST_F(AppearanceTest, SpinRatesAndFadeAlphas)
{
    struct RotateCase
    {
        const char* szKeys;
        int32_t nLifetime;
        float fStart, fStep;
    } aRotate[] = {
        {"start_rpm_min = 6000, start_rpm_max = 6000", 1000, 360.0f, 36.0f},
        {"use_ms_per_rotation = true, start_rpm_min = 500, start_rpm_max = 500, end_rpm_min = 500, end_rpm_max = 500", 1000,
         720.0f, 0.0f},
        // Unlimited: the step's divisor needs 64 bits.
        {"start_rpm_min = 6000, start_rpm_max = 6000", 0x7fffffff, 360.0f, 360.0f * 1000.0f / (10.0f * 2147483647.0f)},
    };
    // The expected step is start * 1000 / (10 * lifetime): 360 * 1000 / 10000 = 36. For the
    // unlimited lifetime the product is 21474836470; wrapped to 32 bits it would be -10 and the
    // step -36000 instead of about 0.00002.
    for (const RotateCase& c : aRotate)
    {
        auto* rot = Make<Rotate>(std::string("class = 'ParticleBehaviorRotate', ") + c.szKeys);
        ASSERT_NE(rot, nullptr);
        auto r = Live();
        auto* live = LiveBehavior<Rotate>(*r);
        Particle p = Selected(*live, c.nLifetime);
        live->BirthParticles(&p, 1, 0, r.get(), 1);
        EXPECT_FLOAT_EQ(p.m_fAngVel, c.fStart) << c.szKeys;
        live->UpdateParticles(&p, 1, 0, r.get());
        EXPECT_FLOAT_EQ(p.m_fAngVel, c.fStart + c.fStep) << c.szKeys;
    }
    auto* f = Make<FadeInOut>("class = 'ParticleBehaviorFadeInOut', fade_in_time = 100, fade_in_alpha = 255,"
                              " fade_out_time = 200, fade_out_alpha = 255");
    ASSERT_NE(f, nullptr);
    // The fade in rises over the first 100 ms and the fade out covers the last 200 ms of a 1000 ms
    // life. Alphas are cut to whole bytes before scaling: age 50 gives 255 * 50 / 100 = 127, and
    // age 999 has 1 ms left, 255 / 200 = 1. At 1000 no time is left and full alpha is expected
    // again.
    const std::pair<int32_t, int> aFade[] = {{0, 0}, {50, 127}, {100, 255}, {800, 255}, {900, 127}, {999, 1}, {1000, 255}};
    for (const auto& [nAge, nAlpha] : aFade)
    {
        Particle p = Selected(*f);
        p.m_nAge = nAge;
        f->UpdateParticles(&p, 1, 0, nullptr);
        EXPECT_FLOAT_EQ(p.m_vColor[3], float(nAlpha) * 0.003921569f) << nAge;
    }
    // The variable is global and outlives this test, so it has to go back to 0 at the end. Only
    // EXPECT checks stand in between, since a failing ASSERT would return before the reset.
    Kesh::Vars::vell_ParticlesShowOverdraw.Set(1);
    Particle p = Selected(*f);
    f->UpdateParticles(&p, 1, 0, nullptr);
    EXPECT_FLOAT_EQ(p.m_vColor[3], 255.0f * 0.003921569f) << "full alpha in the overdraw view";
    Kesh::Vars::vell_ParticlesShowOverdraw.Set(0);
}

TEST_F(AppearanceTest, DissolveThresholdsAndColours)
{
    auto* d = Make<Dissolve>("class = 'ParticleBehaviorDissolve', start_alpha_test_min = 20, start_alpha_test_max = 20,"
                             " mid_alpha_test = 60, end_alpha_test = 100, middle_pos = 500, type = 'Interpolate through mid'");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->m_StartMin.m_uValue, 51u) << "percent to 0..255";
    // In bytes the 20, 60 and 100 percent are 51, 153 and 255. Age 250 is halfway to the middle at
    // 500, so 51 + 102 / 2 = 102. An unlimited lifetime has no fraction to measure, so the
    // threshold stays at the start value.
    struct Case
    {
        int32_t nAge, nLifetime, nThreshold;
    } aCases[] = {{0, 1000, 51}, {250, 1000, 51 + (153 - 51) / 2}, {500, 1000, 153}, {1000, 1000, 255},
                  {900, nUnlimitedLifetime, 51}};
    for (const Case& c : aCases)
    {
        Particle p = Selected(*d, c.nLifetime);
        d->BirthParticles(&p, 1, 0, nullptr, 1);
        EXPECT_EQ(p.m_nAlphaTest, 51);
        p.m_nAge = c.nAge;
        d->UpdateParticles(&p, 1, 0, nullptr);
        EXPECT_EQ(p.m_nAlphaTest, c.nThreshold) << c.nAge;
    }
    auto* four = Make<Dissolve>("class = 'ParticleBehaviorDissolve', start_alpha_test_min = 0, start_alpha_test_max = 20,"
                                " mid_alpha_test = 40, end_alpha_test = 100, type = 'One of four'");
    ASSERT_NE(four, nullptr);
    for (uint32_t k = 0; k < 4; ++k)
    {
        Particle p = Selected(*four);
        // The shift gives 0, 64, 128 and 192, so only bits 6 and 7 differ. They choose between
        // start min, start max, mid and end, in that order.
        p.m_uRandom = k << 6;
        four->BirthParticles(&p, 1, 0, nullptr, 1);
        EXPECT_EQ(p.m_nBaseAlphaTest, int32_t((const uint32_t[]){0, 51, 102, 255}[k])) << k;
    }

    auto* c = Make<Colorize>("class = 'ParticleBehaviorColorize', start_color_min = 0xFF808080, end_color = 0xFFFFFFFF,"
                             " type = 'Interpolate to end'");
    ASSERT_NE(c, nullptr);
    c->Prepare();
    Particle p = Selected(*c);
    c->BirthParticles(&p, 1, 0, nullptr, 1);
    const float g = std::pow(128.0f / 255.0f, 2.2f);
    EXPECT_NEAR(g, 0.2195f, 1e-4f);
    for (int k = 0; k < 3; ++k)
        EXPECT_FLOAT_EQ(p.m_vColor[k], g);
    EXPECT_FLOAT_EQ(p.m_vColor[3], 1.0f) << "alpha is never written";
    p.m_nAge = 500;
    c->UpdateParticles(&p, 1, 0, nullptr);
    // The blend runs on linear values: 0.2195 + 0.7805 * 0.5 is about 0.61. Blending the bytes
    // first and converting afterwards would give about 0.53.
    EXPECT_FLOAT_EQ(p.m_vColor[0], g + (1.0f - g) * 0.5f);
    Kesh::Vars::vell_ParticlesShowOverdraw.Set(1);
    Particle q = Selected(*c);
    c->BirthParticles(&q, 1, 0, nullptr, 1);
    EXPECT_EQ(q.m_vColor[0], 0.0f) << "nothing in the overdraw view";
    Kesh::Vars::vell_ParticlesShowOverdraw.Set(0);
}

TEST_F(AppearanceTest, SizesOverTheAgeAndTheDistance)
{
    // Size keys are thousandths, so 1000 is size 1. With a mid size, age 125 is halfway from 1 to
    // 5, and 625 is halfway from 250 to 1000, back from 5 to 3. With a distance of 10 units the
    // age no longer counts: 5 units away is halfway even at age 900, and 20 units is held at the
    // end size even at age 0.
    struct Case
    {
        const char* szKeys;
        int32_t nAge;
        float fDistance; // from the emitter at the origin
        float x, y;
    } aCases[] = {
        {"end_size = 3000", 500, 0.0f, 2.0f, 2.0f},
        {"end_size = 3000, mid_size = 5000, mid_point = 250", 125, 0.0f, 3.0f, 3.0f},
        {"end_size = 3000, mid_size = 5000, mid_point = 250", 625, 0.0f, 4.0f, 4.0f},
        {"end_size = 3000, distance = 10000", 900, 5.0f, 2.0f, 2.0f},
        {"end_size = 3000, distance = 10000", 0, 20.0f, 3.0f, 3.0f},
        {"end_size = 3000, non_square_size = true, start_size2_min = 2000, start_size2_max = 2000, end_size2 = 2000", 500,
         0.0f, 2.0f, 2.0f},
    };
    for (const Case& c : aCases)
    {
        auto* s = Make<Resize>(std::string("class = 'ParticleBehaviorResize', start_size_min = 1000, start_size_max = 1000, ") +
                               c.szKeys);
        ASSERT_NE(s, nullptr);
        auto r = Live();
        auto* live = LiveBehavior<Resize>(*r);
        Particle p = Selected(*live);
        p.m_vPos[0] = c.fDistance;
        // Birth has to come before the update because it sets the start size; equal minimum and
        // maximum make that size predictable.
        live->BirthParticles(&p, 1, 0, r.get(), 1);
        p.m_nAge = c.nAge;
        live->UpdateParticles(&p, 1, 0, r.get());
        EXPECT_FLOAT_EQ(p.m_fSizeX, c.x) << c.szKeys << " at " << c.nAge;
        EXPECT_FLOAT_EQ(p.m_fSizeY, c.y) << c.szKeys << " at " << c.nAge;
    }
}

} // namespace
