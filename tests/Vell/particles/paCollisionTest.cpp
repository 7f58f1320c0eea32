// Collision behaviours: bounces off the floor and object planes with friction and bin toggles,
// the plane cache's keys, generations, cell size and reset request, object-space particles
// queried at their world position, and the surface tests that kill and toggle.
#include "paFamilyUtil.h"

#include <cmath>

#include "Kesh/objects/objWorld.h"
#include "Kesh/vars/varCatalogue.h"
#include "Vell/particles/paCollision.h"

using namespace Vell;
using namespace Vell::Particles;
using particle_test::FamilyTest;

namespace {

// Walkable ground at 2 units, 12 units around (50, 50); the terrain at 1 unit; a wall facing -x
// at x = 2000 for segments that start beyond x = 100, else a wall facing +y at y = -5.
class Ground final : public Kesh::IObjectServices
{
public:
    bool HasWalkableGrid() override { return true; }
    int32_t GetWalkableZ(const Tamb::Point& p) override
    {
        return std::abs(p.x - 5000) < 500 && std::abs(p.y - 5000) < 500 ? 1200 : 200;
    }
    int32_t InterpolateHeightMap(const Tamb::Point&) override { return 100; }
    bool FindSegmentHit(const Tamb::Point& start, const Tamb::Point&, Tamb::Point& hit, float* n) override
    {
        ++m_nSegments;
        if (start.x > 10000)
        {
            hit = Tamb::Point(200000, start.y, start.z);
            n[0] = -1.0f, n[1] = 0.0f, n[2] = 0.0f;
        }
        else
        {
            hit = Tamb::Point(start.x, -500, start.z);
            n[0] = 0.0f, n[1] = 1.0f, n[2] = 0.0f;
        }
        return true;
    }
    int m_nSegments = 0;
};

class CollisionTest : public FamilyTest
{
protected:
    void SetUp() override
    {
        FamilyTest::SetUp();
        Kesh::SetObjectServices(&m_Ground);
        Kesh::Vars::vell_ParticleCollisionGridCell.Set(100);
        Kesh::Vars::vell_ParticleCollisionCacheEntries.Set(2048);
        Kesh::Vars::vell_ParticleCollisionEnable.Set(1);
        Kesh::Vars::vell_ParticleCollisionCacheReset.Set(1);
    }
    void TearDown() override
    {
        Kesh::Vars::vell_ParticleCollisionGridCell.Set(100);
        Kesh::Vars::vell_ParticleCollisionCacheEntries.Set(2048);
        Kesh::Vars::vell_ParticleCollisionEnable.Set(1);
        Kesh::Vars::vell_ParticleCollisionCacheReset.Set(1);
        Kesh::SetObjectServices(nullptr);
        FamilyTest::TearDown();
    }
    static Particle At(const Behavior& b, float x, float y, float z, float vx, float vy, float vz)
    {
        Particle p = Selected(b);
        p.m_uFlags = pfWorldSpace;
        p.m_vPos[0] = x, p.m_vPos[1] = y, p.m_vPos[2] = z;
        p.m_vVel[0] = vx, p.m_vVel[1] = vy, p.m_vVel[2] = vz;
        return p;
    }
    Ground m_Ground;
};

TEST_F(CollisionTest, FloorBouncesWithFrictionAndToggles)
{
    auto* c = Make<Collision>("class = 'ParticleBehaviorCollision', friction = 500, xorbins = {'B'}");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->m_uKindFlags & (bkBirth | bkEveryStep), uint32_t(bkBirth | bkEveryStep));
    auto r = Live();
    auto* live = LiveBehavior<Collision>(*r);
    struct Case
    {
        float z, vz;
        float fAfterVz; // after one update
    } aCases[] = {
        {2.3f, -5.0f, 2.5f},  // the next step would pass below 2: up at half speed
        {2.6f, -5.0f, -5.0f}, // the next step stays above
        {1.5f, -5.0f, -5.0f}, // already under its floor: never bounced
        {2.0f, -5.0f, -5.0f}, // on the plane counts as behind
    };
    for (const Case& k : aCases)
    {
        Particle p = At(*live, 1.0f, 1.0f, k.z, 0.0f, 0.0f, k.vz);
        live->BirthParticles(&p, 1, 0, r.get(), 1);
        EXPECT_FLOAT_EQ(p.m_fCollHeight, -2.0f);
        p.m_uBins |= 2u;
        live->UpdateParticles(&p, 1, 0, r.get());
        EXPECT_FLOAT_EQ(p.m_vVel[2], k.fAfterVz) << k.z;
        EXPECT_EQ(p.m_uBins, k.fAfterVz > 0.0f ? 1u : 3u) << "B toggled at the bounce";
    }
    // A toggle that leaves no bins frees the particle and tells its emitter.
    auto* e = dynamic_cast<PlainEmitter*>(r->m_aBehaviors[0]);
    ASSERT_NE(e, nullptr);
    live->m_uXorBins = 1u;
    e->m_nLiveCount = 1;
    Particle p = At(*live, 1.0f, 1.0f, 2.3f, 0.0f, 0.0f, -5.0f);
    live->BirthParticles(&p, 1, 0, r.get(), 1);
    live->UpdateParticles(&p, 1, 0, r.get());
    EXPECT_EQ(p.m_uBins, 0u);
    EXPECT_EQ(e->m_nLiveCount, 0);
    live->UpdateParticles(&p, 1, 0, r.get());
    EXPECT_EQ(e->m_nLiveCount, 0) << "told once";
    // Switched off: no bounce, but births still fetch planes.
    Kesh::Vars::vell_ParticleCollisionEnable.Set(0);
    p = At(*live, 1.0f, 1.0f, 2.3f, 0.0f, 0.0f, -5.0f);
    p.m_fCollHeight = 0.0f;
    live->BirthParticles(&p, 1, 0, r.get(), 1);
    EXPECT_FLOAT_EQ(p.m_fCollHeight, -2.0f);
    live->UpdateParticles(&p, 1, 0, r.get());
    EXPECT_FLOAT_EQ(p.m_vVel[2], -5.0f);
}

TEST_F(CollisionTest, ObjectPlanesAndTheStaleMark)
{
    auto* c = Make<Collision>("class = 'ParticleBehaviorCollision'");
    ASSERT_NE(c, nullptr);
    EXPECT_FLOAT_EQ(c->m_fFriction, 1.0f) << "keeps the speed without a key";
    auto r = Live();
    auto* live = LiveBehavior<Collision>(*r);
    // Moving -y toward the wall at y = -5: its plane is (0, 1, 0, 5).
    Particle p = At(*live, 1.0f, -4.7f, 5.0f, 0.0f, -4.0f, 0.0f);
    live->BirthParticles(&p, 1, 0, r.get(), 1);
    EXPECT_FLOAT_EQ(p.m_vCollPlane[1], 1.0f);
    EXPECT_FLOAT_EQ(p.m_vCollPlane[3], 5.0f);
    live->UpdateParticles(&p, 1, 0, r.get());
    EXPECT_FLOAT_EQ(p.m_vVel[1], 4.0f) << "reflected at full speed";
    // The stale mark makes the next update fetch the planes first.
    p.m_fCollHeight = fCollHeightStale;
    live->UpdateParticles(&p, 1, 0, r.get());
    EXPECT_FLOAT_EQ(p.m_fCollHeight, -2.0f);
}

TEST_F(CollisionTest, CacheKeysGenerationsCellsAndReset)
{
    CollisionCache& cache = CollisionCache::Get();
    auto* c = Make<Collision>("class = 'ParticleBehaviorCollision'");
    ASSERT_NE(c, nullptr);
    // Same cell and direction class share one entry; the other way along x computes its own.
    Particle a = At(*c, 3.2f, 1.5f, 4.0f, 1.0f, 0.2f, 0.0f), b = At(*c, 3.7f, 1.1f, 4.9f, 2.0f, -1.0f, 0.5f),
             d = At(*c, 3.5f, 1.5f, 4.5f, -1.0f, 0.0f, 0.0f);
    const int n0 = m_Ground.m_nSegments;
    for (Particle* p : {&a, &b, &d})
        cache.Query(*p, nullptr, nullptr);
    EXPECT_EQ(m_Ground.m_nSegments - n0, 2);
    EXPECT_EQ(cache.GenerationSize(cache.CurrentGeneration()), 2u);
    // Cells (1024, 0, 0) and (0, 1, 0) share a key but not their planes.
    ASSERT_EQ(CollisionCache::Key(1024, 0, 0, 0), CollisionCache::Key(0, 1, 0, 0));
    Particle far = At(*c, 1024.5f, 0.5f, 0.5f, 1.0f, 0.0f, 0.0f), near = At(*c, 0.5f, 1.5f, 0.5f, 1.0f, 0.0f, 0.0f);
    cache.Query(far, nullptr, nullptr);
    cache.Query(near, nullptr, nullptr);
    EXPECT_FLOAT_EQ(far.m_vCollPlane[0], -1.0f);
    EXPECT_FLOAT_EQ(far.m_vCollPlane[3], 2000.0f);
    EXPECT_FLOAT_EQ(near.m_vCollPlane[1], 1.0f);
    cache.Query(far, nullptr, nullptr);
    EXPECT_FLOAT_EQ(far.m_vCollPlane[0], -1.0f) << "a mismatch is a miss, never another cell's plane";
    // Four entries: two a generation; the third distinct key switches generations.
    Kesh::Vars::vell_ParticleCollisionCacheEntries.Set(4);
    Kesh::Vars::vell_ParticleCollisionCacheReset.Set(1);
    const int32_t g0 = [&] {
        Particle q = At(*c, 10.5f, 0.5f, 0.5f, 1.0f, 0.0f, 0.0f);
        cache.Query(q, nullptr, nullptr);
        return cache.CurrentGeneration();
    }();
    Particle q2 = At(*c, 11.5f, 0.5f, 0.5f, 1.0f, 0.0f, 0.0f), q3 = At(*c, 12.5f, 0.5f, 0.5f, 1.0f, 0.0f, 0.0f);
    cache.Query(q2, nullptr, nullptr);
    EXPECT_EQ(cache.CurrentGeneration(), g0);
    cache.Query(q3, nullptr, nullptr);
    EXPECT_NE(cache.CurrentGeneration(), g0);
    EXPECT_EQ(cache.GenerationSize(cache.CurrentGeneration()), 1u);
    EXPECT_EQ(cache.GenerationSize(g0), 2u);
    // The older generation still answers.
    const int n1 = m_Ground.m_nSegments;
    cache.Query(q2, nullptr, nullptr);
    EXPECT_EQ(m_Ground.m_nSegments, n1);
    // The cell size waits for a reset; only the value 1 requests one.
    Kesh::Vars::vell_ParticleCollisionGridCell.Set(50);
    cache.Query(q2, nullptr, nullptr);
    EXPECT_FLOAT_EQ(cache.CellFactor(), 1.0f);
    Kesh::Vars::vell_ParticleCollisionCacheReset.Set(2);
    cache.Query(q2, nullptr, nullptr);
    EXPECT_EQ(cache.GenerationSize(g0), 2u);
    EXPECT_EQ(Kesh::Vars::vell_ParticleCollisionCacheReset.m_nValue, 2);
    Kesh::Vars::vell_ParticleCollisionCacheReset.Set(1);
    cache.Query(q2, nullptr, nullptr);
    EXPECT_FLOAT_EQ(cache.CellFactor(), 2.0f);
    EXPECT_EQ(Kesh::Vars::vell_ParticleCollisionCacheReset.m_nValue, 0);
    EXPECT_EQ(cache.GenerationSize(0) + cache.GenerationSize(1), 1u);
}

TEST_F(CollisionTest, LocalParticlesBounceOnTheGroundUnderTheirObject)
{
    auto* c = Make<Collision>("class = 'ParticleBehaviorCollision', friction = 1000");
    ASSERT_NE(c, nullptr);
    auto r = Live();
    auto* live = LiveBehavior<Collision>(*r);
    MatrixTranslation(&r->m_mWorld, 50.0f, 50.0f, 10.0f);
    MatrixTranslation(&r->m_mInvWorld, -50.0f, -50.0f, -10.0f);
    // The walkable ground under (50, 50) lies at 12: 2 units above the object.
    Particle p = Selected(*live);
    p.m_vPos[2] = 2.3f;
    p.m_vVel[2] = -5.0f;
    live->BirthParticles(&p, 1, 0, r.get(), 1);
    EXPECT_FLOAT_EQ(p.m_fCollHeight, -2.0f);
    live->UpdateParticles(&p, 1, 0, r.get());
    EXPECT_FLOAT_EQ(p.m_vVel[2], 5.0f);
}

TEST_F(CollisionTest, SurfacesKillAndToggleBelowThemselves)
{
    struct Case
    {
        const char* szKeys;
        float z;
        bool bKilled;
        uint32_t uBinsAfter; // from A | B
    } aCases[] = {
        {"terrain_surface = true, kill = true, offset = 1", 1.9f, true, 3u},
        {"terrain_surface = true, kill = true, offset = 1", 2.1f, false, 3u},
        {"walkable_surface = true, kill = true", 1.9f, true, 3u},
        {"walkable_surface = true, kill = true", 2.1f, false, 3u},
        {"terrain_surface = true, xorbins = {'A'}", 0.5f, false, 2u},
        {"kill = true, xorbins = {'A'}", -10.0f, false, 3u},
    };
    for (const Case& k : aCases)
    {
        auto* s = Make<SurfaceCollision>(std::string("class = 'ParticleBehaviorSurfaceCollision', bins = {'A', 'B'}, ") + k.szKeys);
        ASSERT_NE(s, nullptr) << k.szKeys;
        Particle p = Selected(*s, 5000);
        p.m_uFlags = pfWorldSpace;
        p.m_uBins = 3u;
        p.m_nAge = 300;
        p.m_vPos[2] = k.z;
        s->UpdateParticles(&p, 1, 0, nullptr);
        EXPECT_EQ(p.m_nLifetime == 1 && p.m_nAge == 1, k.bKilled) << k.szKeys << " at " << k.z;
        EXPECT_EQ(p.m_uBins, k.uBinsAfter) << k.szKeys << " at " << k.z;
        if (k.uBinsAfter == 2u)
        {
            s->UpdateParticles(&p, 1, 0, nullptr);
            EXPECT_EQ(p.m_uBins, 3u) << "toggled again while below";
        }
    }
}

} // namespace
