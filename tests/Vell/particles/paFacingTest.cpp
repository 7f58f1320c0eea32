// Facing behaviours: normalised directions, the point seen across spaces, the movement, the
// walkable normal sampled at the world point, the movement marks and the constant direction in
// matching emitters' settings.
#include "paFamilyUtil.h"

#include "Kesh/objects/objWorld.h"
#include "Vell/particles/paEmitter.h"
#include "Vell/particles/paFacing.h"

using namespace Vell;
using namespace Vell::Particles;
using particle_test::FamilyTest;

namespace {

using FacingTest = FamilyTest;

// Most behaviours here are driven by hand: Make redefines 'f' and returns its behaviour, Selected
// gives a particle it accepts, and one call writes m_vDir and m_uFacing. FacePoint runs on a live
// clone, because its world-space centre has to be related to an object's matrix.
TEST_F(FacingTest, DirectionsPointsAndMovement)
{
    // The key is scaled to unit length: point(300, 400, 0) has length 500 and gives (0.6, 0.8, 0).
    struct Case
    {
        const char* szPoint;
        float x, y, z;
    } aCases[] = {{"point(0, 0, 250)", 0, 0, 1}, {"point(300, 400, 0)", 0.6f, 0.8f, 0}};
    for (const Case& c : aCases)
    {
        auto* f = Make<FaceDirection>(std::string("class = 'FaceDirection', direction = ") + c.szPoint);
        ASSERT_NE(f, nullptr);
        Particle p = Selected(*f);
        p.m_uFacing = pfcAlongMovement;
        f->UpdateParticles(&p, 1, 0, nullptr);
        EXPECT_FLOAT_EQ(p.m_vDir[0], c.x);
        EXPECT_FLOAT_EQ(p.m_vDir[1], c.y);
        EXPECT_FLOAT_EQ(p.m_vDir[2], c.z);
        EXPECT_EQ(p.m_uFacing, uint32_t(pfcAlongMovement | pfcExplicitDir)) << "flags are only added";
    }
    // A world-space point seen by a local particle of an object at (10, 0, 0).
    auto* fp = Make<FacePoint>("class = 'FacePoint', world_space = true, center = point(2000, 0, 0)");
    ASSERT_NE(fp, nullptr);
    auto r = Live();
    auto* live = LiveBehavior<FacePoint>(*r);
    MatrixTranslation(&r->m_mWorld, 10.0f, 0.0f, 0.0f);
    Particle p = Selected(*live);
    // Local (1, 0, 0) is world (11, 0, 0) and the centre key 2000 is 20 units, so the point lies
    // along +x.
    p.m_vPos[0] = 1.0f;
    p.m_vPos[1] = 0.0f;
    live->UpdateParticles(&p, 1, 0, r.get());
    EXPECT_FLOAT_EQ(p.m_vDir[0], 1.0f);
    EXPECT_FLOAT_EQ(p.m_vDir[1], 0.0f);
    p.m_vPos[0] = 9.0f;
    // The position now counts as world space and the matrix must not be applied to it: from (9,
    // 11, 0) to (20, 0, 0) is (11, -11, 0), of length sqrt(242).
    p.m_uFlags = pfWorldSpace;
    p.m_vPos[1] = 11.0f;
    live->UpdateParticles(&p, 1, 0, r.get());
    EXPECT_FLOAT_EQ(p.m_vDir[0], 11.0f / std::sqrt(242.0f));
    // At rest: a zero direction, still marked.
    auto* m = Make<FaceMovement>("class = 'FaceMovement'");
    ASSERT_NE(m, nullptr);
    Particle q = Selected(*m);
    m->UpdateParticles(&q, 1, 0, nullptr);
    // Selected starts m_vDir at (0, 0, 1), so zero here means the old direction was overwritten,
    // not kept.
    EXPECT_EQ(q.m_vDir[2], 0.0f);
    EXPECT_EQ(q.m_uFacing, uint32_t(pfcExplicitDir));
    q.m_vVel[1] = -4.0f;
    m->UpdateParticles(&q, 1, 0, nullptr);
    EXPECT_FLOAT_EQ(q.m_vDir[1], -1.0f);
    // Along the movement, turning with it.
    for (const bool bRotate : {false, true})
    {
        auto* a = Make<FaceAlongMovement>(std::string("class = 'FaceAlongMovement', rotate = ") + (bRotate ? "true" : "false"));
        ASSERT_NE(a, nullptr);
        Particle n = Selected(*a);
        // The marks are set at birth, with no update run; rotate adds 0x8 to the 0x2 of both
        // cases.
        a->BirthParticles(&n, 1, 0, nullptr, 1);
        EXPECT_EQ(n.m_uFacing, bRotate ? 0xAu : 0x2u);
    }
}

TEST_F(FacingTest, TerrainNormalAtTheWorldPointAndConstantDirections)
{
    struct Probe : Kesh::IObjectServices
    {
        void GetWalkableNormal(const Tamb::Point& p, float* n) override
        {
            m_Last = p;
            n[0] = 0.0f, n[1] = 0.6f, n[2] = 0.8f;
        }
        Tamb::Point m_Last;
    } probe;
    Kesh::SetObjectServices(&probe);
    auto* t = Make<FaceTerrain>("class = 'FaceTerrain'");
    ASSERT_NE(t, nullptr);
    Matrix4x4 M;
    MatrixTranslation(&M, 5.0f, 5.0f, 0.0f);
    // The update below gets no object, so the world position comes from this transform: (5 + 1, 5
    // + 2, 0) is queried as (600, 700, 0), a hundred to the unit.
    t->SetTransform(nullptr, M, M, M, 1);
    Particle p = Selected(*t);
    p.m_vPos[0] = 1.0f, p.m_vPos[1] = 2.0f;
    t->UpdateParticles(&p, 1, 0, nullptr);
    EXPECT_EQ(probe.m_Last, Tamb::Point(600, 700, 0));
    EXPECT_FLOAT_EQ(p.m_vDir[1], 0.6f);
    EXPECT_TRUE(p.m_uFacing & pfcExplicitDir);
    Kesh::SetObjectServices(nullptr);

    // The constant direction goes into the emitter's settings in the definition itself, with no
    // live copy or update. Bin B misses the emitter of bin A and leaves z at 0; bin A gives (0,
    // 300, 400) / 500, so z is 0.8.
    for (const char* szBins : {"A", "B"})
    {
        Define(std::string("{ name = 'c', { class = 'ParticleEmitter', bins = {'A'} },"
                           "  { class = 'FaceAlongConstDir', bins = {'") + szBins + "'}, direction = point(0, 300, 400) } }");
        ParticleSystemDef* d = Def("c");
        ASSERT_NE(d, nullptr);
        const EmitterSettings* s = d->m_aBehaviors[0]->GetEmitterSettings();
        ASSERT_NE(s, nullptr);
        const bool bMeets = szBins[0] == 'A';
        EXPECT_EQ((s->m_uRenderFlags & erfConstFacing) != 0, bMeets) << szBins;
        EXPECT_FLOAT_EQ(s->m_vConstFacing[2], bMeets ? 0.8f : 0.0f) << szBins;
    }
}

} // namespace
