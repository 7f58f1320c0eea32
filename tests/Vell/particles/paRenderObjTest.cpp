// The particle render object: fixed steps with restarts, presimulation, catch-up after pauses and
// time scales, ageing and deaths, the behaviour lists, bounds, dynamic values from the object,
// the submission's thread check, and the object functions' view of live systems.
#include "paTestUtil.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>

#include "Kesh/objects/objParticles.h"
#include "Kesh/session/sesGameSession.h"
#include "Vell/core/reEngine.h"
#include "objects/objTestWorld.h"

using namespace Vell;
using namespace Vell::Particles;
using particle_test::ParticleTest;
using particle_test::TestBehavior;

namespace {

// A system with a mover that records its step times.
class SimulationTest : public ParticleTest
{
protected:
    std::unique_ptr<ParRenderObj> Live(const std::string& sSystemKeys, const std::string& sBehaviors = "")
    {
        Define("{ name = 's', " + sSystemKeys + ", { class = 'TestBehavior', kind = 0x80, bins = {'A'} }" +
               (sBehaviors.empty() ? "" : ", " + sBehaviors) + " }");
        return std::unique_ptr<ParRenderObj>(particle_test::LiveSystem("s"));
    }
    static std::vector<int32_t> TakeSteps(ParRenderObj& r)
    {
        auto* t = static_cast<TestBehavior*>(r.m_aBehaviors[0]);
        std::vector<int32_t> v;
        v.swap(t->m_aStepTimes);
        return v;
    }
};

// An emitter of one particle a step for the first 200 ms, living 300 ms.
constexpr const char* szEmitter =
    "{ class = 'ParticleEmitter', bins = {'A'}, parts_per_sec = 1000, max_live_count = 2, lifetime_min = 300,"
    "  lifetime_max = 300, time_stop = 200, emit_fade = { from = 0, to = 100 }, size_min = 1000, size_max = 1000 }";

} // namespace

TEST_F(SimulationTest, RestartsStepAndCatchUp)
{
    auto r = Live("simul_fps = 10");
    ASSERT_NE(r, nullptr);
    // A restart with no presimulation runs one step at the elapsed time.
    r->Simulate(5000, 1);
    EXPECT_EQ(TakeSteps(*r), (std::vector<int32_t>{5000}));
    EXPECT_EQ(r->m_nSimTime, 5000);
    r->Simulate(5250, 0);
    EXPECT_EQ(TakeSteps(*r), (std::vector<int32_t>{5100, 5200}));
    r->Simulate(5250, 0);
    EXPECT_TRUE(TakeSteps(*r).empty()) << "no step is due";
    // A long pause without presimulation skips the gap.
    r->Simulate(20000, 0);
    EXPECT_TRUE(TakeSteps(*r).empty());
    EXPECT_EQ(r->m_nSimTime, 20000);
    r->Simulate(20100, 0);
    EXPECT_EQ(TakeSteps(*r), (std::vector<int32_t>{20100}));

    // With presimulation the system runs that far ahead, and a pause keeps only that much.
    auto p = Live("simul_fps = 10, presim_time = 1000");
    p->Simulate(0, 1);
    EXPECT_EQ(TakeSteps(*p).size(), 11u) << "0 to 1000";
    p->Simulate(1500, 0);
    EXPECT_EQ(TakeSteps(*p).size(), 15u) << "1100 to 2500";
    p->Simulate(60000, 0);
    const std::vector<int32_t> v = TakeSteps(*p);
    ASSERT_EQ(v.size(), 10u);
    EXPECT_EQ(v.front(), 60100);
    EXPECT_EQ(v.back(), 61000);
}

TEST_F(SimulationTest, TimeScalesAndDegenerateRates)
{
    // Twice the speed: 200 ms of scaled time a step, still 10 steps a second.
    auto f = Live("simul_fps = 10, speed_up = 2000");
    f->Simulate(1000, 1);
    EXPECT_EQ(TakeSteps(*f), (std::vector<int32_t>{2000}));
    f->Simulate(2000, 0);
    const std::vector<int32_t> v = TakeSteps(*f);
    ASSERT_EQ(v.size(), 10u);
    EXPECT_EQ(v[1] - v[0], 200);
    EXPECT_EQ(v.back(), 4000);
    // A rate of 0 steps once a second; a time scale below the rate steps every millisecond.
    auto z = Live("simul_fps = 0");
    for (int32_t t = 0; t <= 3000; t += 1000)
        z->Simulate(t, t == 0 ? 1 : 0);
    EXPECT_EQ(TakeSteps(*z), (std::vector<int32_t>{0, 1000, 2000, 3000}));
    auto s = Live("simul_fps = 30, speed_up = 10");
    s->Simulate(0, 1);
    s->Simulate(1000, 0);
    EXPECT_EQ(TakeSteps(*s).size(), 11u) << "10 ms of scaled time in 1 ms steps";
    // A presimulation far longer than a frame runs a bounded number of steps.
    auto l = Live("simul_fps = 1000, presim_time = 100000000");
    l->Simulate(0, 1);
    EXPECT_EQ(TakeSteps(*l).size(), size_t(nMaxStepsPerUpdate));
    EXPECT_EQ(l->m_nSimTime, 100000000);
}

TEST_F(SimulationTest, ParticlesAgeMoveAndDie)
{
    auto r = Live("simul_fps = 10, presim_time = 100", std::string(szEmitter) + ", { class = 'TestBehavior', kind = 0x10, bins = {'A'} }");
    ASSERT_NE(r, nullptr);
    auto* e = static_cast<PlainEmitter*>(r->m_aEmitters.at(0));
    auto* each = static_cast<TestBehavior*>(r->m_aBehaviors[2]);
    r->Simulate(0, 1);
    ASSERT_EQ(r->m_aParticles.size(), 2u) << "born at 0 and 100";
    EXPECT_EQ(r->m_aParticles[0].m_nAge, 100);
    EXPECT_EQ(r->m_aParticles[1].m_nBirthTime, 100);
    EXPECT_EQ(each->m_aUpdateTimes, (std::vector<int32_t>{0, 100}));
    for (Particle& p : r->m_aParticles)
        p.m_vVel[0] = 10.0f;
    r->Simulate(200, 0);
    // The first one reached its lifetime at 300: moved once more, then freed.
    const Particle& a = r->m_aParticles[0];
    EXPECT_EQ(a.m_uBins, 0u);
    EXPECT_FLOAT_EQ(a.m_vPos[0], 2.0f);
    EXPECT_EQ(e->m_nLiveCount, 1);
    EXPECT_EQ(r->m_nLiveCount, 1);
    EXPECT_EQ(each->m_aUpdateTimes, (std::vector<int32_t>{0, 100, 200, 300})) << "the last step runs them once";
    // The free slot still counts for the bounds.
    EXPECT_FLOAT_EQ(r->m_aSpaceBox[0][0], 2.0f);
    EXPECT_FLOAT_EQ(r->m_fSpaceMaxSize[0], 1.0f);
    r->Simulate(400, 0);
    EXPECT_TRUE(r->m_aParticles.empty()) << "trailing free slots are trimmed";
    EXPECT_EQ(e->m_nLiveCount, 0);
    r->UpdateBounds();
    EXPECT_EQ(r->m_fSphereRadius, 0.0f) << "no particles: the zero box";
}

namespace {

// Pokes a few slots between updates with the values the bounds must get exactly right: signed
// zeros, NaNs, infinities, sizes that hold the box back, both spaces, freed and revived slots,
// birth times whose age overflows.
class SlotPoker
{
public:
    void Poke(Particles::SlotArray& a, int32_t nPokes)
    {
        static const float s_afValues[] = {0.0f, -0.0f, 1.0f, -1.0f, 2.5f, 1e30f, std::nanf(""),
                                           std::numeric_limits<float>::infinity(),
                                           -std::numeric_limits<float>::infinity()};
        for (int32_t k = 0; k < nPokes && !a.empty(); ++k)
        {
            Particle& p = a[Next() % a.size()];
            const float v = s_afValues[Next() % std::size(s_afValues)];
            switch (Next() % 8)
            {
            case 7: p.m_nBirthTime = Next() & 1 ? INT32_MIN : INT32_MAX; break;
            case 0: p.m_vPos[Next() % 3] = v; break;
            case 1: p.m_vVel[Next() % 3] = v; break;
            case 2: (Next() & 1 ? p.m_fSizeX : p.m_fSizeY) = v; break;
            case 3: p.m_uFlags ^= pfWorldSpace; break;
            case 4: p.m_uBins = p.m_uBins ? 0u : 1u; break;
            case 5: p.m_fAngVel = v; break;
            default: p.m_fAngle = v; break;
            }
        }
    }

private:
    uint32_t Next()
    {
        m_u ^= m_u << 13;
        m_u ^= m_u >> 17;
        m_u ^= m_u << 5;
        return m_u;
    }
    uint32_t m_u = 2463534242u;
};

constexpr const char* szBusyEmitter =
    "{ class = 'ParticleEmitter', bins = {'A'}, parts_per_sec = 30000, max_live_count = 120, lifetime_min = 200,"
    "  lifetime_max = 700, emit_fade = { from = 0, to = 100 }, size_min = 100, size_max = 900 }";

} // namespace

TEST_F(SimulationTest, FoldedSpaceBoxesMatchTheFullPass)
{
    // Each update's boxes, largest sizes and live count against the full pass over the slots it
    // left (a space without slots keeps the box it had), bit for bit.
    auto r = Live("simul_fps = 30", szBusyEmitter);
    ASSERT_NE(r, nullptr);
    SlotPoker poker;
    int32_t nUpdates = 0, nFolded = 0;
    for (int32_t t = 0; t <= 8000; t += 33)
    {
        if (t > 1500)
            poker.Poke(r->m_aParticles, (t / 33) % 4);
        float aBox[2][6], aSize[2];
        std::memcpy(aBox, r->m_aSpaceBox, sizeof aBox);
        const uint32_t nFullBefore = r->m_nFullBoxPasses;
        r->Simulate(t, t == 0 ? 1 : 0);
        const int32_t nLive = Particles::BuildSpaceBoxes(r->m_aParticles.data(), r->m_aParticles.size(), aBox, aSize);
        EXPECT_EQ(std::memcmp(aBox, r->m_aSpaceBox, sizeof aBox), 0) << "at " << t;
        EXPECT_EQ(std::memcmp(aSize, r->m_fSpaceMaxSize, sizeof aSize), 0) << "at " << t;
        EXPECT_EQ(nLive, r->m_nLiveCount) << "at " << t;
        ++nUpdates;
        nFolded += r->m_nFullBoxPasses == nFullBefore;
    }
    EXPECT_GT(r->m_nLiveCount, 50);
    // The fold served most updates, and the poked values sent some to the full pass.
    EXPECT_GT(nFolded, nUpdates * 3 / 4);
    EXPECT_LT(nFolded, nUpdates);

    // A behaviour that runs after the last ageing may move anything: the full pass.
    auto f = Live("simul_fps = 30", std::string(szBusyEmitter) + ", { class = 'TestBehavior', kind = 0x20, bins = {'A'} }");
    for (int32_t t = 0; t <= 1000; t += 33)
        f->Simulate(t, t == 0 ? 1 : 0);
    EXPECT_EQ(f->m_nFullBoxPasses, 31u) << "every update";
}

TEST_F(SimulationTest, FoldedSpaceBoxesAtTiesAndTheBoxStart)
{
    // One update after the slots are set up; births take the freed slots at the emitter (the
    // origin, +0). Each case is one the fold cannot settle from the live slots alone.
    struct Case
    {
        const char* szName;
        void (*setUp)(ParRenderObj& r, Particles::SlotArray& a);
    };
    static const Case s_aCases[] = {
        {"-0 live after +0 born at the low end: the first of equal ends counts",
         [](ParRenderObj&, Particles::SlotArray& a) {
             for (size_t i = 0; i < a.size(); ++i)
             {
                 a[i].m_vPos[0] = i >= a.size() / 2 ? -0.0f : 1.0f;
                 a[i].m_vVel[0] = -0.0f;
             }
             for (size_t i = 1; i <= 3; ++i)
                 a[i].m_nLifetime = 1;
         }},
        {"the same at the high end",
         [](ParRenderObj&, Particles::SlotArray& a) {
             for (size_t i = 0; i < a.size(); ++i)
             {
                 a[i].m_vPos[1] = i >= a.size() / 2 ? -0.0f : -1.0f;
                 a[i].m_vVel[1] = -0.0f;
             }
             for (size_t i = 1; i <= 3; ++i)
                 a[i].m_nLifetime = 1;
         }},
        {"a reborn first slot starts the box",
         [](ParRenderObj&, Particles::SlotArray& a) {
             for (size_t i = 0; i < a.size(); ++i)
                 a[i].m_vPos[0] = 1.0f + 0.01f * float(i);
             a[0].m_nLifetime = 1;
         }},
        {"sizes of 0 hold the box back past a reborn slot",
         [](ParRenderObj&, Particles::SlotArray& a) {
             for (size_t i = 0; i < a.size(); ++i)
                 a[i].m_vPos[2] = 3.0f - 0.01f * float(i);
             for (size_t i = 0; i < 5; ++i)
                 a[i].m_fSizeX = a[i].m_fSizeY = 0.0f;
             a[2].m_nLifetime = 1;
         }},
        {"a world-space slot left free",
         [](ParRenderObj& r, Particles::SlotArray& a) {
             a[5].m_uFlags |= pfWorldSpace;
             a[5].m_vPos[1] = 7.0f;
             a[5].m_nLifetime = 1;
             r.m_uFlags &= ~uint32_t(pdfEmitting);
         }},
    };
    for (const Case& c : s_aCases)
    {
        SCOPED_TRACE(c.szName);
        auto r = Live("simul_fps = 30", szBusyEmitter);
        ASSERT_NE(r, nullptr);
        int32_t t = 0;
        for (; t <= 1000; t += 33)
            r->Simulate(t, t == 0 ? 1 : 0);
        // Only the set-up's deaths, into a full array.
        Particles::SlotArray& a = r->m_aParticles;
        ASSERT_GT(a.size(), 60u);
        for (Particle& p : a)
        {
            p.m_uBins = 1;
            p.m_nLifetime = nUnlimitedLifetime;
            p.m_vVel[0] = p.m_vVel[1] = p.m_vVel[2] = 0.0f;
            p.m_fSizeX = p.m_fSizeY = 0.5f;
        }
        c.setUp(*r, a);
        float aBox[2][6], aSize[2];
        std::memcpy(aBox, r->m_aSpaceBox, sizeof aBox);
        const uint32_t nFullBefore = r->m_nFullBoxPasses;
        r->Simulate(t, 0);
        const int32_t nLive = Particles::BuildSpaceBoxes(a.data(), a.size(), aBox, aSize);
        EXPECT_EQ(std::memcmp(aBox, r->m_aSpaceBox, sizeof aBox), 0);
        EXPECT_EQ(std::memcmp(aSize, r->m_fSpaceMaxSize, sizeof aSize), 0);
        EXPECT_EQ(nLive, r->m_nLiveCount);
        EXPECT_EQ(r->m_nFullBoxPasses, nFullBefore + 1) << "only the full pass tells";
    }
}

TEST_F(SimulationTest, AgeingThatFoldsTheBoxesAgesAsThePlainOne)
{
    // Without births an update's one step ages the slots; the plain ageing of a copy must leave
    // the same bytes, moved or resting, with poked velocities, angles and signed zeros.
    auto r = Live("simul_fps = 30", szBusyEmitter);
    ASSERT_NE(r, nullptr);
    r->Simulate(0, 1);
    for (int32_t t = 33; t <= 660; t += 33)
        r->Simulate(t, 0);
    r->m_uFlags &= ~uint32_t(pdfEmitting);
    ASSERT_GT(r->m_aParticles.size(), 60u);
    SlotPoker poker;
    for (int32_t t = 693; t <= 1500; t += 33)
    {
        poker.Poke(r->m_aParticles, 40);
        std::vector<Particle> plain(r->m_aParticles.begin(), r->m_aParticles.end());
        r->Simulate(t, 0);
        ASSERT_EQ(r->m_nSimTime, t) << "one step";
        ASSERT_EQ(plain.size(), r->m_aParticles.size());
        r->AgeParticles(plain.data(), int32_t(plain.size()), t, r->m_fStepTime);
        EXPECT_EQ(std::memcmp(plain.data(), r->m_aParticles.data(), plain.size() * sizeof(Particle)), 0) << "at " << t;
    }
}

TEST(ParticleSlotArray, GrowsPastTheHugePageSizeWithItsSlots)
{
    // Below the large size the plain heap, from it on blocks on 2 MiB boundaries (whose whole
    // pages are offered huge pages); the slots move across unchanged either way.
    Particles::SlotArray a;
    const size_t nLarge = Particles::SlotAllocator<Particle>::nLarge / sizeof(Particle) + 1;
    for (size_t i = 0; i < 2 * nLarge; ++i)
    {
        Particle p{};
        p.m_nBirthTime = int32_t(i);
        p.m_vPos[1] = float(i) * 0.5f;
        a.push_back(p);
        if (a.capacity() * sizeof(Particle) >= Particles::SlotAllocator<Particle>::nLarge)
        {
            ASSERT_EQ(reinterpret_cast<uintptr_t>(a.data()) % (uintptr_t(2) << 20), 0u) << "at " << i;
        }
    }
    for (size_t i = 0; i < a.size(); ++i)
    {
        ASSERT_EQ(a[i].m_nBirthTime, int32_t(i));
        ASSERT_EQ(a[i].m_vPos[1], float(i) * 0.5f);
    }
    a.resize(10);
    a.shrink_to_fit();
    EXPECT_EQ(a.back().m_nBirthTime, 9);
}

TEST_F(SimulationTest, StoppedEmittersAndTheEmittingFlag)
{
    InstallParticles();
    auto r = Live("simul_fps = 10, presim_time = 100", szEmitter);
    Kesh::IParticleLibrary& lib = Kesh::GetParticleLibrary();
    EXPECT_TRUE(lib.IsParticleRenderObj(static_cast<RenderObj*>(r.get())));
    EXPECT_TRUE(lib.HasEmitterInstances(static_cast<RenderObj*>(r.get())));
    lib.StopEmitters(static_cast<RenderObj*>(r.get()));
    r->Simulate(0, 1);
    EXPECT_TRUE(r->m_aParticles.empty());
    auto q = Live("simul_fps = 10");
    EXPECT_FALSE(lib.HasEmitterInstances(static_cast<RenderObj*>(q.get())));
    Kesh::SetParticleLibrary(nullptr);
    SetSpecialRenderObjFactory(sroParticles, nullptr);
}

TEST_F(SimulationTest, TimesNearTheEndOfTheClock)
{
    // 2^31 ms of scaled time: the step index of a second is taken in 64 bits.
    auto r = Live("simul_fps = 30, presim_time = 1000",
                  "{ class = 'ParticleEmitter', bins = {'A'}, parts_per_sec = 3000, max_live_count = 1000, emit_fade = { from = 0, to = 100 } }");
    r->Simulate(INT32_MAX - 5000, 1);
    r->Simulate(INT32_MAX - 2000, 0);
    EXPECT_GT(r->m_nLiveCount, 40);
    EXPECT_GT(r->m_nSimTime, INT32_MAX - 1100);
    r->Simulate(INT32_MAX, 0);
    r->Simulate(INT32_MAX, 0);
    EXPECT_GT(r->m_nSimTime, INT32_MAX - 40) << "the clock stops at its end";
}

TEST_F(SimulationTest, SubmitNeedsTheUpdatesThread)
{
    kesh_test::TestWorld world;
    world.AddClass("Smoke", Kesh::cfParticles | Kesh::cfComponentCustomData);
    Define(std::string("{ name = 'smoke', simul_fps = 10, presim_time = 100,"
                       "  dynamic_params = { cap = { index = 1, type = 'number', default_value = 1 } },") +
           "{ class = 'ParticleEmitter', bins = {'A'}, parts_per_sec = 1000, max_live_count = 'cap', lifetime_min = 5000,"
           "  lifetime_max = 5000, emit_fade = { from = 0, to = 30000 }, size_min = 1000, size_max = 1000 } }");
    Kesh::GameObject* o = world.Place("Smoke", Tamb::Point(1000, 2000, 300));
    ASSERT_NE(o, nullptr);
    Kesh::CustomData* c = o->GetCustomData();
    ASSERT_NE(c, nullptr);
    // Unknown and empty names make nothing.
    c->m_Name = StrID("fog");
    EXPECT_EQ(ParRenderObj::Create(o), nullptr);
    c->m_Name = StrID();
    EXPECT_EQ(ParRenderObj::Create(o), nullptr);
    c->m_Name = StrID("smoke");
    c->m_Words[1] = 3;
    std::unique_ptr<RenderObj> ro(ParRenderObj::Create(o));
    auto* r = dynamic_cast<ParRenderObj*>(ro.get());
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(c->m_uFlags & 1) << "the values count as changed";
    EXPECT_EQ(r->m_nOps, 2);
    EXPECT_TRUE(std::isinf(r->m_vViewDir[0]));

    std::unique_ptr<RenderQueue, void (*)(RenderQueue*)> pQueue(RenderQueue::Create(), &RenderQueue::Destroy);
    RenderQueue* q = pQueue.get();
    auto staging = std::make_unique<StagingOps>();
    EXPECT_FALSE(r->SubmitOps(*q, *staging, 0, 1.0f)) << "no update on this thread";
    EXPECT_FALSE(r->Update(0, 1));
    EXPECT_FALSE(c->m_uFlags & 1);
    auto* e = static_cast<PlainEmitter*>(r->m_aEmitters[0]);
    EXPECT_EQ(e->m_nMaxLiveCount.m_nValue, 3) << "word 1 of the object";
    EXPECT_FALSE(std::isinf(r->m_vViewDir[0]));
    EXPECT_TRUE(r->SubmitOps(*q, *staging, 0, 1.0f));
    EXPECT_EQ(staging->nCount, 0) << "no geometry yet: nothing queued";
    EXPECT_FALSE(r->SubmitOps(*q, *staging, 0, 1.0f)) << "once per update";
    r->Update(1000, 0);
    std::thread([&] { EXPECT_FALSE(r->SubmitOps(*q, *staging, 0, 1.0f)); }).join();
    {
        Kesh::Vars::vell_RenderParticles.Set(0);
        r->Update(1100, 0);
        EXPECT_FALSE(r->SubmitOps(*q, *staging, 0, 1.0f));
        Kesh::Vars::vell_RenderParticles.Set(1);
    }
    // Three particles at the emitter, size 1: the box around them in object space.
    ASSERT_EQ(r->m_nLiveCount, 3);
    float s[4];
    ASSERT_TRUE(r->GetLocalBoundingSphere(s));
    EXPECT_NEAR(s[0], 0.0f, 1e-5f);
    EXPECT_NEAR(s[3], 0.75f * std::sqrt(3.0f), 1e-4f);
    ro.reset();
    EXPECT_EQ(o->m_pRenderObject.load(), nullptr);
}

TEST_F(SimulationTest, ReloadsAndLoadsDetachTheObjectsSystems)
{
    kesh_test::TestWorld world;
    world.AddClass("Smoke", Kesh::cfParticles | Kesh::cfComponentCustomData);
    Define("{ name = 'smoke', { class = 'ParticleEmitter', bins = {'A'} } }");
    Kesh::GameSession session;
    Kesh::GameSession* pSaved = Kesh::g_pGameSession;
    Kesh::g_pGameSession = &session;
    Kesh::GameObject* o = world.Place("Smoke", Tamb::Point(1000, 2000, 300));
    o->GetCustomData()->m_Name = StrID("smoke");
    std::unique_ptr<RenderObj> ro(ParRenderObj::Create(o));
    ASSERT_NE(ro, nullptr);
    o->m_pRenderObject.store(ro.get());
    EXPECT_EQ(Run("return #ParticlesReload('smoke')"), "0");
    EXPECT_EQ(o->m_pRenderObject.load(), nullptr) << "the object builds a new system when next drawn";
    EXPECT_EQ(ro->m_pObject.load(), nullptr);
    // The new definition makes the new system; the old one runs on its copy.
    std::unique_ptr<RenderObj> again(ParRenderObj::Create(o));
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(static_cast<ParRenderObj*>(ro.get())->m_aBehaviors.size(), 1u);
    Kesh::g_pGameSession = pSaved;
}
