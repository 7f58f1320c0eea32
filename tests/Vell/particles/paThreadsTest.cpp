// Particle systems on several threads: births and creations draw random numbers on every worker,
// objects build systems while the game thread reloads the definitions they copy, and workers build
// geometry into the frame's shared arrays and claim trail slots while the render thread uploads.
#include "paTestUtil.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <thread>

#include "objects/objTestWorld.h"

#include "Kesh/script/luaGameLock.h"
#include "Kesh/collision/colSegments.h"
#include "Kesh/vars/varCatalogue.h"
#include "Vell/core/reEngine.h"
#include "Vell/device/reUpdateQueues.h"
#include "Vell/device/reRecordingDevice.h"
#include "Vell/particles/paCollision.h"
#include "Vell/particles/paGeometry.h"
#include "Vell/particles/paTrail.h"

using namespace Vell;
using namespace Vell::Particles;
using particle_test::ParticleTest;

namespace {

// Shared by three of the tests below; they look it up as 'smoke', so the name here and the names
// there must change together. The string is one script table, which Define puts into the
// ParticleSystem list and files under its name.
constexpr const char* szSmoke =
    "{ name = 'smoke', simul_fps = 30, presim_time = 200, rand_start_time = 500,"
    "  { class = 'ParticleEmitter', bins = {'A'}, parts_per_sec = 6000, max_live_count = 200, lifetime_min = 300,"
    "    lifetime_max = 900, emit_fade = { from = 0, to = 30000 }, size_min = 100, size_max = 900, angle = { from = 0, to = 90 } } }";

using ParticleThreads = ParticleTest;

} // namespace

// Births run on eight threads at once, each with systems of its own. What a worker finds goes into
// slots set aside for it and is checked after the join.
TEST_F(ParticleThreads, SixtyFourSystemsOnEightWorkers)
{
    Define(szSmoke);
    constexpr int nWorkers = 8, nSystems = 8;
    std::vector<std::vector<uint32_t>> aFirstRandoms(nWorkers);
    // Both result vectors get their full size before a thread starts, so nothing reallocates under
    // the workers and no lock is needed. Worker 2, for example, writes aLive entries 16 to 23 and
    // no others.
    std::vector<int32_t> aLive(nWorkers * nSystems, 0);
    std::vector<std::thread> workers;
    for (int w = 0; w < nWorkers; ++w)
        workers.emplace_back([&, w] {
            std::vector<std::unique_ptr<ParRenderObj>> systems;
            for (int i = 0; i < nSystems; ++i)
                systems.emplace_back(particle_test::LiveSystem("smoke"));
            // 91 steps, from t = 0 to 2970, with all eight systems advanced to one time before the
            // next. The second argument is 1 on the first step only. A system that could not be
            // made is null and skipped; its live count stays 0 and fails the check after the join.
            for (int32_t t = 0; t < 3000; t += 33)
                for (auto& s : systems)
                    if (s)
                        s->Simulate(t, t == 0 ? 1 : 0);
            for (int i = 0; i < nSystems; ++i)
                if (systems[size_t(i)])
                {
                    aLive[size_t(w * nSystems + i)] = systems[size_t(i)]->m_nLiveCount;
                    if (!systems[size_t(i)]->m_aParticles.empty())
                        aFirstRandoms[size_t(w)].push_back(systems[size_t(i)]->m_aParticles[0].m_uRandom);
                }
        });
    for (std::thread& t : workers)
        t.join();
    for (size_t i = 0; i < aLive.size(); ++i)
        EXPECT_GT(aLive[i], 0) << i;
    // Each thread draws its own sequence.
    std::set<uint32_t> firsts;
    // The set drops equal values, so eight entries mean that no two workers recorded the same
    // first number. A worker that recorded nothing adds no entry and fails the count as well.
    for (const auto& v : aFirstRandoms)
        if (!v.empty())
            firsts.insert(v.front());
    EXPECT_EQ(firsts.size(), size_t(nWorkers));
}

TEST_F(ParticleThreads, BouncesBesideTheGameThreadMovingObjects)
{
    // The segment queries of a cache miss walk the map under the game lock, inside the cache's
    // lock, while the game thread moves the objects they meet.
    struct MapSegments final : Kesh::IObjectServices
    {
        bool FindSegmentHit(const Tamb::Point& a, const Tamb::Point& d, Tamb::Point& hit, float* n) override
        {
            Vec3 v{};
            if (!Kesh::CollideSegmentNearestSurface(a, d, hit, v))
                return false;
            // The normal is handed back through three floats; on a miss the function has already
            // returned and n is left untouched.
            n[0] = v.x, n[1] = v.y, n[2] = v.z;
            return true;
        }
    } services;
    kesh_test::TestWorld world;
    world.AddClass("Block", 0, Kesh::efVisible | Kesh::efCollision);
    std::vector<Kesh::GameObject*> blocks;
    // The blocks stand in a row along x from 500 to 1100 at y = 500; the emitter defined below
    // sits at x = 600 on the same y, 300 up, and gravity pulls its particles down.
    for (int i = 0; i < 16; ++i)
        blocks.push_back(world.Place("Block", Tamb::Point(500 + 40 * i, 500, 0)));
    Kesh::SetObjectServices(&services);
    Kesh::Vars::vell_ParticleCollisionCacheEntries.Set(16);
    Define("{ name = 'sparks', simul_fps = 30, { class = 'ParticleEmitter', bins = {'A'}, parts_per_sec = 30000,"
           "  max_live_count = 200, lifetime_min = 400, lifetime_max = 900, emit_fade = { from = 0, to = 30000 },"
           "  world_space = true, position = point(600, 500, 300) },"
           "  { class = 'ParticleBehaviorRandomSpeedSpray', bins = {'A'}, vel_min = 2000, vel_max = 6000,"
           "    direction = point(0, 0, 100), spread_angle = 12000 },"
           "  { class = 'ParticleBehaviorGravityWind', bins = {'A'}, acceleration = 9800, direction = point(0, 0, -100),"
           "    max_vel = 30000 },"
           "  { class = 'ParticleBehaviorCollision', bins = {'A'}, friction = 600 } }");
    // The reset request is taken before the workers read it.
    Particle probe = {};
    CollisionCache::Get().Query(probe, nullptr, nullptr);
    // The miss count is a running total, so the test compares against this starting value.
    const int64_t nMisses0 = CollisionCache::Get().MissCount();
    constexpr int nWorkers = 4;
    std::atomic<bool> bStop{false};
    std::atomic<int> nRounds{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < nWorkers; ++w)
        workers.emplace_back([&] {
            std::unique_ptr<ParRenderObj> r(particle_test::LiveSystem("sparks"));
            // A worker runs on past t = 2000 until it is told to stop, and reaches 2000 even if
            // the stop comes early. That keeps queries coming for as long as the blocks move.
            for (int32_t t = 0; r && (!bStop.load() || t < 2000); t += 33)
                r->Simulate(t, t == 0 ? 1 : 0);
        });
    // Goes on until both 200 rounds and 50 new misses are reached, however the threads are
    // scheduled.
    for (int round = 0; round < 200 || CollisionCache::Get().MissCount() < nMisses0 + 50; ++round)
    {
        // Held for one round only, so that workers waiting for the game lock inside a query get
        // their turn between rounds. It must also be free before the joins, or a waiting worker
        // could never finish.
        Tamb::CritSecLock lock(Kesh::g_GameLock);
        // The offsets shift by a few units and repeat every 45 rounds. In round 13 they are 4 and
        // 3, which puts block 2 at (584, 503).
        for (size_t i = 0; i < blocks.size(); ++i)
            blocks[i]->SetPosNow(Tamb::Point(500 + 40 * int32_t(i) + round % 9, 500 + round % 5, 0));
        nRounds.fetch_add(1);
    }
    bStop.store(true);
    for (std::thread& t : workers)
        t.join();
    // The services object is local to this test, so the global pointer to it is cleared before it
    // goes away, and only after the joins, since the workers' queries go through it.
    Kesh::SetObjectServices(nullptr);
    Kesh::Vars::vell_ParticleCollisionCacheEntries.Set(2048);
    Kesh::Vars::vell_ParticleCollisionCacheReset.Set(1);
    EXPECT_GE(nRounds.load(), 200);
    EXPECT_GE(CollisionCache::Get().MissCount(), nMisses0 + 50);
}

TEST_F(ParticleThreads, ReloadsBesideWorkersCreatingSystems)
{
    kesh_test::TestWorld world;
    world.AddClass("Smoke", Kesh::cfParticles | Kesh::cfComponentCustomData);
    Define(szSmoke);
    constexpr int nWorkers = 8;
    std::vector<Kesh::GameObject*> objects;
    for (int i = 0; i < nWorkers; ++i)
    {
        Kesh::GameObject* o = world.Place("Smoke", Tamb::Point(1000 + 100 * i, 1000, 0));
        ASSERT_TRUE(o && o->GetCustomData());
        // Set before the threads start; the workers create their systems from these objects.
        o->GetCustomData()->m_Name = StrID("smoke");
        objects.push_back(o);
    }
    std::atomic<bool> bStop{false};
    std::atomic<int> nStarted{0};
    std::vector<int> aMade(nWorkers, 0);
    std::vector<std::thread> workers;
    for (int w = 0; w < nWorkers; ++w)
        workers.emplace_back([&, w] {
            bool bCounted = false;
            while (!bStop.load())
            {
                // Owned for one pass of the loop, so systems are destroyed as well as created
                // beside the reloads. A null result fails the cast below and the pass makes
                // nothing.
                std::unique_ptr<RenderObj> ro(ParRenderObj::Create(objects[size_t(w)]));
                if (auto* r = dynamic_cast<ParRenderObj*>(ro.get()))
                {
                    ++aMade[size_t(w)];
                    for (int32_t t = 0; t < 300; t += 33)
                        r->Simulate(t, t == 0 ? 1 : 0);
                }
                // Counted once per worker, after its first pass and whether or not that made a
                // system. A failed creation therefore cannot hold up the wait below; it shows in
                // aMade instead.
                if (!bCounted)
                {
                    bCounted = true;
                    nStarted.fetch_add(1);
                }
            }
        });
    // Every worker is at work before the reloads start.
    while (nStarted.load() < nWorkers)
        std::this_thread::yield();
    // The script returns the length of the list ParticlesReload hands back, as text, and each
    // reload must give an empty one.
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(Run("local t = ParticlesReload() return #t"), "0");
    bStop.store(true);
    for (std::thread& t : workers)
        t.join();
    for (int w = 0; w < nWorkers; ++w)
        EXPECT_GT(aMade[size_t(w)], 0) << w;
    EXPECT_NE(ParticleSystemDef::Find(StrID("smoke")), nullptr);
}

TEST_F(ParticleThreads, GeometryFromEightWorkersBesideUploadsAndTrailClaims)
{
    // The workers build parity 0 into the frame's shared arrays while the render thread uploads
    // parity 1 over and over; then their ranges are disjoint and inside what the frame used.
    RecordingRenderDevice device;
    RenderDevice* pSaved = g_pRenderDevice;
    g_pRenderDevice = &device;
    g_nBuildParity = 0;
    g_nRenderParity = 1;
    InitParticleBuffers();
    // Three trail slots for eight claimants.
    const int32_t nTrailsWas = Kesh::Vars::vell_MaxTrails.m_nValue;
    // The limit is lowered only around InitTrailBuffers and put back at once; the slot count
    // checked after the joins shows that the buffers keep the 3.
    Kesh::Vars::vell_MaxTrails.Set(3);
    InitTrailBuffers();
    Kesh::Vars::vell_MaxTrails.Set(nTrailsWas);
    Define(szSmoke);
    constexpr int nWorkers = 8, nSystems = 4;
    // Declared outside the threads because the operations are inspected after the joins. Worker 3
    // fills entries 12 to 15 only.
    std::vector<std::unique_ptr<ParRenderObj>> systems(nWorkers * nSystems);
    std::atomic<int> nDone{0}, nClaimed{0};
    std::vector<std::unique_ptr<TrailRenderObj>> trails(nWorkers);
    std::vector<std::thread> workers;
    for (int w = 0; w < nWorkers; ++w)
        workers.emplace_back([&, w] {
            trails[size_t(w)] = std::make_unique<TrailRenderObj>(nullptr);
            const int32_t spots[2] = {0, 1};
            if (trails[size_t(w)]->ClaimSlot(spots, 2))
                nClaimed.fetch_add(1);
            for (int i = 0; i < nSystems; ++i)
            {
                auto& r = systems[size_t(w * nSystems + i)];
                r.reset(particle_test::LiveSystem("smoke"));
                if (!r)
                    continue;
                for (int32_t t = 0; t < 600; t += 33)
                    r->Simulate(t, t == 0 ? 1 : 0);
                Matrix4x4 v = {};
                for (int k = 0; k < 4; ++k)
                    v.m[k][k] = 1.0f;
                // An identity view with a shift of -10 along z, so the systems at the origin do
                // not lie at the eye.
                v.m[3][2] = -10.0f;
                r->m_mView = v;
                r->BuildGeometry();
            }
            nDone.fetch_add(1);
        });
    while (nDone.load() < nWorkers)
        UploadParticleVertices();
    for (std::thread& t : workers)
        t.join();
    EXPECT_EQ(GetTrailBufferInfo().nSlots, 3);
    EXPECT_EQ(nClaimed.load(), 3) << "each slot claimed once";
    EXPECT_EQ(GetTrailBufferInfo().nTaken, 3);
    const ParticleStoreInfo s = GetParticleStoreInfo();
    // One entry per quad of the store, -1 while nobody has claimed it.
    std::vector<int> aOwner(size_t(std::max(s.nCapacity, 0)), -1);
    int32_t nQuads = 0;
    for (size_t i = 0; i < systems.size(); ++i)
    {
        ASSERT_TRUE(systems[i]);
        for (int64_t k = 0; k < systems[i]->m_nOps; ++k)
        {
            const auto* op = static_cast<ParRenderObj::ParRenderOp*>(systems[i]->GetOp(k));
            // Operations without a range in the store, and decals, take no part in the count.
            if (op->m_anFirstQuad[0] < 0 || op->IsDecal())
                continue;
            // Stops the test before a range beyond the store could index past aOwner. A range
            // starting at 40 with 10 quads covers 40 to 49, so another may start at 50.
            ASSERT_LE(op->m_anFirstQuad[0] + op->m_anQuads[0], s.nCapacity);
            for (int32_t q = op->m_anFirstQuad[0]; q < op->m_anFirstQuad[0] + op->m_anQuads[0]; ++q)
            {
                EXPECT_EQ(aOwner[size_t(q)], -1) << "quad " << q << " written by two systems";
                aOwner[size_t(q)] = int(i);
            }
            nQuads += op->m_anQuads[0];
        }
    }
    EXPECT_GT(nQuads, 0);
    // Now that the builders are done, the render side turns to parity 0 and the upload below takes
    // what they wrote.
    g_nRenderParity = 0;
    EXPECT_EQ(GetParticleStoreInfo().anUsed[0], nQuads) << "the build parity's count is the sum of the ranges";
    UploadParticleVertices();
    ClearDeferredUpdates(); // the trails' effect selections queued off the render thread
    // Systems and trails go before the buffers they use are released; the count of 0 shows that
    // the destroyed trails gave their slots back.
    systems.clear();
    trails.clear();
    EXPECT_EQ(GetTrailBufferInfo().nTaken, 0);
    ReleaseTrailBuffers();
    ReleaseParticleStore();
    // Restored last, since the releases above still run with the recording device in place, and
    // that device ends with this test.
    g_pRenderDevice = pSaved;
}
