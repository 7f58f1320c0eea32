// Displacers: the radial distribution, rings and ellipses, swapped radii, the regular circle's
// and line's order of points, the line cursor's spreads and the sphere's shell.
#include "paTestUtil.h"

#include <cmath>
#include <cstring>

#include "Kesh/objects/objWorld.h"
#include "Vell/particles/paDisplacers.h"

using namespace Vell;
using namespace Vell::Particles;
using particle_test::ParticleTest;

namespace {

class DisplacerTest : public ParticleTest
{
protected:
    // The displacer (behaviour 1) of a definition with an emitter and it.
    template <class T>
    T* Displacer(const std::string& sKeys)
    {
        Define("{ name = 'd', { class = 'ParticleEmitter', bins = {'A'} }, { bins = {'A'}, " + sKeys + " } }");
        ParticleSystemDef* d = Def("d");
        if (!d || d->m_aBehaviors.size() < 2)
            return nullptr;
        auto* b = dynamic_cast<T*>(d->m_aBehaviors[1]);
        if (b)
            b->Prepare();
        return b;
    }
    // Where a particle born at the origin lands.
    static std::array<float, 3> Place(Behavior& b)
    {
        Particle p = {};
        p.m_uBins = b.m_uBins;
        p.m_uBehaviorBits = b.m_uBit;
        b.BirthParticles(&p, 1, 0, nullptr, 0);
        return {p.m_vPos[0], p.m_vPos[1], p.m_vPos[2]};
    }
    static float Length(const std::array<float, 3>& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
};

} // namespace

TEST_F(DisplacerTest, CircleRadiiDistributionAndEllipse)
{
    // Distribution 50: radii as the square root of a uniform fraction, so 3/4 of them beyond 0.5.
    auto* c = Displacer<DisplacerCircle>("class = 'DisplacerCircle', inner_radius = 0, outer_radius = 1000, distribution = 50");
    ASSERT_NE(c, nullptr);
    int nOuter = 0;
    for (int i = 0; i < 4000; ++i)
    {
        const auto v = Place(*c);
        EXPECT_NEAR(v[2], 0.0f, 1e-6f) << "in the plane of the normal (0, 0, 1)";
        ASSERT_LE(Length(v), 1.0001f);
        nOuter += Length(v) > 0.5f ? 1 : 0;
    }
    EXPECT_NEAR(nOuter / 4000.0, 0.75, 0.03);

    // Equal radii: the circle; "secondary_radius" squeezes it along the second axis.
    c = Displacer<DisplacerCircle>("class = 'DisplacerCircle', inner_radius = 1000, outer_radius = 1000");
    ASSERT_NE(c, nullptr);
    for (int i = 0; i < 100; ++i)
        EXPECT_NEAR(Length(Place(*c)), 1.0f, 1e-4f);
    c = Displacer<DisplacerCircle>("class = 'DisplacerCircle', inner_radius = 1000, outer_radius = 1000, secondary_radius = 500");
    ASSERT_NE(c, nullptr);
    for (int i = 0; i < 100; ++i)
    {
        const auto v = Place(*c);
        float a = 0, b = 0;
        for (int k = 0; k < 3; ++k)
            a += v[k] * c->m_vAxisU[k], b += v[k] * c->m_vAxisV[k];
        EXPECT_NEAR(a * a + (b / 0.5f) * (b / 0.5f), 1.0f, 1e-3f);
    }
    // Swapped radii are read in order.
    c = Displacer<DisplacerCircle>("class = 'DisplacerCircle', inner_radius = 800, outer_radius = 200");
    ASSERT_NE(c, nullptr);
    EXPECT_FLOAT_EQ(c->m_InnerRadius.m_fValue, 0.2f);
    EXPECT_FLOAT_EQ(c->m_OuterRadius.m_fValue, 0.8f);
}

TEST_F(DisplacerTest, RegularCircleAndLineTakeTheirPointsInTurn)
{
    auto* c = Displacer<DisplacerCircleRegular>(
        "class = 'DisplacerCircleRegular', segments = 4, normal_rotation = 450, radius = 1000");
    ASSERT_NE(c, nullptr);
    for (float deg : {45.0f, 135.0f, 225.0f, 315.0f, 45.0f})
    {
        const auto v = Place(*c);
        const float a = deg * 0.017453292f;
        EXPECT_NEAR(v[0], std::cos(a), 1e-4f) << deg;
        EXPECT_NEAR(v[1], std::sin(a), 1e-4f) << deg;
    }
    auto* l = Displacer<DisplacerLineRegular>(
        "class = 'DisplacerLineRegular', segments = 3, length = 2000, direction = point(100, 0, 0)");
    ASSERT_NE(l, nullptr);
    for (float x : {0.0f, 1.0f, -1.0f, 0.0f, 1.0f})
        EXPECT_NEAR(Place(*l)[0], x, 1e-5f);
}

TEST_F(DisplacerTest, LineCursorSpreads)
{
    // "speed" 500 over a segment of length 1: half the segment a second, steps of 1 s.
    for (const char* sz : {"Ping-pong", "Ping-Pong"})
    {
        auto* l = Displacer<DisplacerLine>(std::string("class = 'DisplacerLine', position1 = point(0, 0, 0),"
                                                       " position2 = point(100, 0, 0), speed = 500, spread = '") +
                                           sz + "'");
        ASSERT_NE(l, nullptr);
        std::vector<float> cursors;
        for (int i = 0; i < 4; ++i)
        {
            l->MoveCursor(1.0f);
            cursors.push_back(l->m_fCursor);
        }
        if (std::strcmp(sz, "Ping-pong") == 0)
            EXPECT_EQ(cursors, (std::vector<float>{0.5f, 1.0f, 0.5f, 0.0f})) << "reverses at 1";
        else
            EXPECT_EQ(cursors, (std::vector<float>{0.5f, 0.0f, 0.5f, 0.0f})) << "another text jumps back";
        // Births lie on the stretch the cursor covered in the last frame.
        const auto v = Place(*l);
        EXPECT_GE(v[0], std::min(l->m_fPrevCursor, l->m_fCursor) - 1e-6f);
        EXPECT_LE(v[0], std::max(l->m_fPrevCursor, l->m_fCursor) + 1e-6f);
    }
    auto* l = Displacer<DisplacerLine>("class = 'DisplacerLine', position1 = point(100, 0, 0), position2 = point(300, 0, 0)");
    ASSERT_NE(l, nullptr);
    l->MoveCursor(1.0f);
    EXPECT_FLOAT_EQ(Place(*l)[0], 1.0f) << "no speed and no spread: the first end";
}

TEST_F(DisplacerTest, SphereShellAndSwappedRadii)
{
    auto* s = Displacer<DisplacerSphere>("class = 'DisplacerSphere', inner_radius = 1500, outer_radius = 1500,"
                                         " position = point(0, 0, 100)");
    ASSERT_NE(s, nullptr);
    for (int i = 0; i < 100; ++i)
    {
        auto v = Place(*s);
        v[2] -= 1.0f;
        EXPECT_NEAR(Length(v), 1.5f, 1e-4f);
    }
    s = Displacer<DisplacerSphere>("class = 'DisplacerSphere', inner_radius = 1500, outer_radius = 500");
    ASSERT_NE(s, nullptr);
    EXPECT_FLOAT_EQ(s->m_fInnerRadius, 0.5f);
    EXPECT_FLOAT_EQ(s->m_fOuterRadius, 1.5f);
}

namespace {

// The ground: a pit (negative heights) around the origin, a 3-unit cliff from x = 5 on.
class PitAndCliff final : public Kesh::IObjectServices
{
public:
    int32_t InterpolateHeightMap(const Tamb::Point& p) override
    {
        return std::abs(p.x) < 50 && std::abs(p.y) < 50 ? -100 : (p.x >= 500 ? 300 : 0);
    }
};

} // namespace

TEST_F(DisplacerTest, GroundDisplacersRangeCliffAndPit)
{
    PitAndCliff ground;
    Kesh::SetObjectServices(&ground);
    auto* d = Displacer<DisplacerTerrain>("class = 'DisplacerTerrain', range_min = 500, range_max = 1500,"
                                          " kill_far = true, kill_distance = 1000, kill_time = 200");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->m_uKindFlags & (bkBirth | bkEveryFrame), uint32_t(bkBirth | bkEveryFrame));
    ParRenderObj* pSim = nullptr;
    std::unique_ptr<ParRenderObj> sim(particle_test::LiveSystem("d"));
    ASSERT_TRUE(sim);
    pSim = sim.get();
    pSim->m_fStepTime = 0.1f;
    // Born at heights 0.5 to 1.5 and kept at them while moving on the flat.
    Particle p = {};
    p.m_uBins = d->m_uBins;
    p.m_uBehaviorBits = d->m_uBit;
    p.m_nLifetime = 5000;
    p.m_vPos[0] = 2.0f;
    d->BirthParticles(&p, 1, 0, pSim, 0);
    EXPECT_GE(p.m_vPos[2], 0.5f);
    EXPECT_LE(p.m_vPos[2], 1.5f);
    const float z = p.m_vPos[2];
    p.m_nAge = 1000;
    p.m_vPos[0] = 4.0f;
    p.m_vPos[2] = z + 0.5f;
    d->UpdateParticles(&p, 1, 0, pSim);
    EXPECT_FLOAT_EQ(p.m_vPos[2], z) << "its own height";
    // Over the cliff with "kill_far": not snapped, its remaining life cut to "kill_time".
    p.m_vPos[0] = 6.0f;
    d->UpdateParticles(&p, 1, 0, pSim);
    EXPECT_FLOAT_EQ(p.m_vPos[2], z);
    EXPECT_EQ(p.m_nAge, 5000 - 2);
    // Over the pit: freed, and its emitter counts it out.
    auto* e = dynamic_cast<PlainEmitter*>(pSim->m_aBehaviors[0]);
    ASSERT_NE(e, nullptr);
    e->m_nLiveCount = 1;
    p.m_nEmitter = 0;
    p.m_vPos[0] = 0.0f;
    d->UpdateParticles(&p, 1, 0, pSim);
    EXPECT_EQ(p.m_uBins, 0u);
    EXPECT_EQ(e->m_nLiveCount, 0);
    Kesh::SetObjectServices(nullptr);
}

TEST_F(DisplacerTest, CappedEmitterOverAPitKeepsEmitting)
{
    PitAndCliff ground;
    Kesh::SetObjectServices(&ground);
    // The same emitter beside a displacer of other bins fills its cap of 10 and stops; over the
    // pit every newborn particle is freed and counted out, so the emitter never reaches the cap.
    for (const char* szBins : {"B", "A"})
    {
        Define(std::string("{ name = 'pit', simul_fps = 10, presim_time = 100, { class = 'ParticleEmitter', bins = {'A'}, parts_per_sec = 4000000,"
                           "  max_live_count = 10, lifetime_min = 50000, lifetime_max = 50000,"
                           "  emit_fade = { from = 0, to = 100000 }, size_min = 1000, size_max = 1000 },"
                           "  { class = 'DisplacerTerrainBirth', bins = {'") + szBins + "'} } }");
        std::unique_ptr<ParRenderObj> r(particle_test::LiveSystem("pit"));
        ASSERT_TRUE(r);
        r->Simulate(0, 1);
        for (int i = 1; i <= 5; ++i)
            r->Simulate(i * 100, 0);
        auto* e = static_cast<PlainEmitter*>(r->m_aEmitters[0]);
        EXPECT_EQ(e->m_nLiveCount, szBins[0] == 'B' ? 10 : 0) << szBins;
        EXPECT_EQ(r->m_nLiveCount, e->m_nLiveCount) << szBins;
    }
    Kesh::SetObjectServices(nullptr);
}

TEST_F(DisplacerTest, PolyLineFromTheOwnersWordsAndRegisteredLists)
{
    auto* d = Displacer<DisplacerPolyLine>("class = 'DisplacerPolyLine', emit_start = 5000, emit_end = 10000");
    ASSERT_NE(d, nullptr);
    Matrix4x4 I = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    auto bornDies = [&] {
        Particle p = {};
        p.m_uBins = d->m_uBins;
        p.m_uBehaviorBits = d->m_uBit;
        p.m_nLifetime = 1000;
        d->BirthParticles(&p, 1, 0, nullptr, 0);
        return p.m_nLifetime == -1;
    };
    EXPECT_TRUE(bornDies()) << "no transform yet: newborn particles die";

    // The closed right triangle (0,0) (3,0) (3,4): perimeter 12; the second half runs from
    // (3, 3) up to (3, 4) and back along the hypotenuse to the start.
    uint32_t w[12] = {0, 3, 0, 0, 300, 0, 300, 400};
    d->ApplyDynamicParams(DynamicValues{w, 12});
    d->SetTransform(nullptr, I, I, I, 1);
    ASSERT_EQ(d->m_aPoints.size(), 4u);
    EXPECT_FLOAT_EQ(d->m_aPoints.back().fLength, 12.0f);
    EXPECT_FALSE(bornDies());
    for (int i = 0; i < 400; ++i)
    {
        const auto v = Place(*d);
        const bool bSide = std::fabs(v[0] - 3.0f) < 1e-4f && v[1] >= 3.0f - 1e-4f;
        const bool bHypotenuse = std::fabs(v[1] - v[0] * 4.0f / 3.0f) < 1e-3f;
        EXPECT_TRUE(bSide || bHypotenuse) << v[0] << ", " << v[1];
    }

    // A count past the block takes only the points the block holds: five from twelve words.
    uint32_t nine[12] = {0, 9, 100, 0, 200, 0, 300, 0, 400, 0, 500, 0};
    d->ApplyDynamicParams(DynamicValues{nine, 12});
    EXPECT_EQ(d->m_aPoints.size(), 6u) << "five points and the closing one";

    // Negative counts name registered lists; sizes scale by the percentages.
    const int32_t aPoints[] = {2, 0, 0, 0, 1000, 0, 0};
    const int32_t aValues[] = {0, 100, 300};
    const uint32_t uPoints = RegisterParticleList(aPoints, 7), uValues = RegisterParticleList(aValues, 3);
    ASSERT_NE(uPoints, 0u);
    uint32_t refs[12] = {0, uint32_t(-1), uPoints, uValues};
    d->ApplyDynamicParams(DynamicValues{refs, 12});
    d->SetTransform(nullptr, I, I, I, 1);
    ASSERT_EQ(d->m_aPoints.size(), 2u);
    ASSERT_EQ(d->m_aValues.size(), 2u);
    for (int i = 0; i < 50; ++i)
    {
        Particle p = {};
        p.m_uBins = d->m_uBins;
        p.m_uBehaviorBits = d->m_uBit;
        p.m_fSizeX = p.m_fSizeY = p.m_fStartSizeX = p.m_fStartSizeY = 1.0f;
        d->BirthParticles(&p, 1, 0, nullptr, 0);
        ASSERT_GE(p.m_vPos[0], 5.0f - 1e-4f) << "the second half";
        EXPECT_NEAR(p.m_fSizeX, 1.0f + 2.0f * p.m_vPos[0] / 10.0f, 1e-4f);
        EXPECT_EQ(p.m_fSizeX, p.m_fStartSizeY);
    }
    // A stale reference names nothing: the points stay as they were.
    UnregisterParticleList(uPoints);
    UnregisterParticleList(uValues);
    const int32_t aOther[] = {1, 7, 7, 7};
    const uint32_t uOther = RegisterParticleList(aOther, 4); // may reuse the slot
    EXPECT_NE(uOther, uPoints);
    d->ApplyDynamicParams(DynamicValues{refs, 12});
    EXPECT_EQ(d->m_aPoints.size(), 2u);
    EXPECT_FLOAT_EQ(d->m_aPoints[1].vObject[0], 10.0f);
    // A raw word that was never a reference reads nothing either.
    uint32_t raw[12] = {0, uint32_t(-3), 0x12345678u, 0x9u};
    d->ApplyDynamicParams(DynamicValues{raw, 12});
    EXPECT_EQ(d->m_aPoints.size(), 2u);
    UnregisterParticleList(uOther);
}
