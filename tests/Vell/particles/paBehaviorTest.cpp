// The behaviour base and the class registry: the active window and its periods, bins, dynamic
// parameter references, the probability bits of the first 31 behaviours, and the registry's
// names.
#include "paTestUtil.h"

#include <memory>

using namespace Vell;
using namespace Vell::Particles;
using particle_test::ParticleTest;
using particle_test::TestBehavior;

TEST(ParticleRegistry, CreatesByNameAndKnowsTheEmitter)
{
    // Registration has to come first, or the lookup of "TestBehavior" below finds nothing.
    particle_test::RegisterTestBehavior();
    // Each created behaviour belongs to the caller, so the unique_ptr has to take it at once.
    std::unique_ptr<Behavior> e(CreateParticleBehavior("ParticleEmitter"));
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->GetTypeName(), "ParticleEmitter");
    EXPECT_EQ(e->m_uKindFlags, uint32_t(bkEmitter));
    std::unique_ptr<Behavior> t(CreateParticleBehavior("TestBehavior"));
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->GetTypeName(), "TestBehavior");
    EXPECT_EQ(CreateParticleBehavior("NoSuchClass"), nullptr);
    EXPECT_EQ(CreateParticleBehavior("particleemitter"), nullptr) << "names compare byte by byte";
    // Every name the registry lists creates a behaviour reporting that name.
    for (int32_t i = 0; i < GetParticleClassCount(); ++i)
    {
        std::unique_ptr<Behavior> b(CreateParticleBehavior(GetParticleClassName(i)));
        ASSERT_NE(b, nullptr) << GetParticleClassName(i);
        EXPECT_STREQ(b->GetTypeName(), GetParticleClassName(i));
    }
}

TEST(ParticleBehavior, PeriodWindowAndTimeJumps)
{
    TestBehavior b;
    b.m_TimePeriod.m_nValue = 1000;
    b.m_TimeStart.m_nValue = 200;
    // Active from 200 ms into each 1000 ms period; with no stop for the rest of it.
    const struct
    {
        int32_t nNow;
        bool bActive;
        int32_t nPeriodStart;
    } aSteps[] = {{0, false, 0},       {199, false, 0},     {200, true, 0},      {999, true, 0},
                  {1000, false, 1000}, {1199, false, 1000}, {1200, true, 1000},  {1999, true, 1000},
                  // A jump of several periods moves the start one period per call.
                  {5100, true, 2000},  {5100, true, 3000},  {5100, true, 4000},  {5100, false, 5000},
                  {5300, true, 5000}};
    // The order of the steps matters, because IsActiveAt itself moves m_nPeriodStart and each call
    // builds on the last. At 5100 the first call moves the start from 1000 to 2000 and sees 3100
    // ms elapsed, which is past 200 and so active. Only the fourth call reaches 5000, where 100 ms
    // is too early.
    for (const auto& s : aSteps)
    {
        EXPECT_EQ(b.IsActiveAt(s.nNow), s.bActive) << s.nNow;
        EXPECT_EQ(b.m_nPeriodStart, s.nPeriodStart) << s.nNow;
    }
    // A stop ends each period's window.
    TestBehavior c;
    c.m_TimePeriod.m_nValue = 1000;
    c.m_TimeStop.m_nValue = 300;
    EXPECT_TRUE(c.IsActiveAt(100));
    // The stop is exclusive: 299 ms into a period is still active, 300 is not.
    EXPECT_FALSE(c.IsActiveAt(300));
    EXPECT_TRUE(c.IsActiveAt(1299));
    EXPECT_FALSE(c.IsActiveAt(1300));
    // No period: one window from start to stop.
    TestBehavior d;
    d.m_TimeStart.m_nValue = 100;
    d.m_TimeStop.m_nValue = 400;
    EXPECT_FALSE(d.IsActiveAt(99));
    EXPECT_TRUE(d.IsActiveAt(399));
    // A period of 1000 would put this time 100 ms into a second window and make it active.
    EXPECT_FALSE(d.IsActiveAt(1100));
}

TEST_F(ParticleTest, RandomizedPeriodsAreLengthenedWithinTheirPercent)
{
    TestBehavior b;
    b.m_TimePeriod.m_nValue = 1000;
    b.m_RandomizePeriod.m_nValue = 50;
    int32_t nLast = 0;
    // Steps of 10 ms are far shorter than a period, so moving one period per call cannot fall
    // behind. The bounds are checked only when the start moves, which leaves out the period
    // beginning at 0. An extra of at most 50 percent of 1000 is 500.
    for (int32_t t = 0; t < 100000; t += 10)
    {
        b.IsActiveAt(t);
        if (b.m_nPeriodStart != nLast)
        {
            EXPECT_GE(b.m_nPeriodExtra, 0);
            EXPECT_LE(b.m_nPeriodExtra, 500);
            nLast = b.m_nPeriodStart;
        }
    }
    EXPECT_GT(nLast, 60000) << "periods of 1000 to 1500 ms";
}

TEST_F(ParticleTest, BinsFromLists)
{
    // Each character sets bit (c - 'A') & 31, whichever string of the list it stands in, and
    // repeats set the same bit again. The number 1 is read as the text "1": 49 - 65 = -16, which
    // the mask turns into bit 16.
    const struct
    {
        const char* szBins;
        uint32_t uMask;
    } aCases[] = {
        {"{'AB', 'C'}", 0b111},
        {"{'a'}", 1},              // 'a' - 'A' = 32
        {"{'B', 'B'}", 2},
        {"{1}", 1u << ((uint32_t('1') - 'A') & 31)},
        {"'A'", 0},                 // not a list
        {"{}", 0},
        {"{string.rep('A', 1024) .. 'B'}", 1}, // 1024 characters at most
    };
    for (const auto& c : aCases)
    {
        // Each pass defines 'b' again, so Def has to return the newest definition.
        Define(std::string("{ name = 'b', { class = 'TestBehavior', bins = ") + c.szBins + " } }");
        ParticleSystemDef* d = Def("b");
        ASSERT_TRUE(d && d->m_aBehaviors.size() == 1) << c.szBins;
        EXPECT_EQ(d->m_aBehaviors[0]->m_uBins, c.uMask) << c.szBins;
    }
}

TEST_F(ParticleTest, BehaviorsWithoutBinsAreLeftOutOfLiveSystems)
{
    Define("{ name = 's', { class = 'TestBehavior', bins = {'A'} }, { class = 'TestBehavior' },"
           "  { class = 'TestBehavior', bins = {'B'} } }");
    ParticleSystemDef* d = Def("s");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->m_aBehaviors.size(), 3u);
    std::unique_ptr<ParRenderObj> r(particle_test::LiveSystem("s"));
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->m_aBehaviors.size(), 2u);
    EXPECT_EQ(r->m_aBehaviors[1]->m_uBins, 2u);
    EXPECT_EQ(r->m_aBehaviors[1]->m_nIndex, 1) << "indices are the copy's";
    // This 2 is 1 << m_nIndex, not the bin letter: 'B' stood third in the definition, but with the
    // binless one dropped it is at index 1. The bit has to follow the live index, since particles
    // are tested against it.
    EXPECT_EQ(r->m_aBehaviors[1]->m_uBit, 2u);
}

TEST_F(ParticleTest, DynamicParameterReferences)
{
    // Only start and far are usable references. The others fail one by one: odd is not a number,
    // badnum has a default that is not one, huge lies past the kept range, zero has index 0, and
    // nope is not defined at all.
    Define("{ name = 'd', dynamic_params = {"
           "    start = { index = 3, type = 'number', default_value = 250 },"
           "    odd = { index = 5, type = 'vector', default_value = 1 },"
           "    badnum = { index = 6, type = 'number', default_value = 'x' },"
           "    far = { index = 40, type = 'number', default_value = 7 },"
           "    huge = { index = 100000, type = 'number', default_value = 7 },"
           "    zero = { index = 0, type = 'number', default_value = 7 } },"
           "  { class = 'TestBehavior', bins = {'A'}, time_start = 'start', time_stop = 'nope', probability = 'odd',"
           "    time_period = 'badnum', randomize_period = 'far', value = 'huge' },"
           "  { class = 'TestBehavior', bins = {'A'}, time_start = 'start', time_stop = 'zero' } }");
    ParticleSystemDef* d = Def("d");
    ASSERT_NE(d, nullptr);
    Behavior* b = d->m_aBehaviors[0];
    EXPECT_EQ(b->m_TimeStart.m_nIndex, 3);
    // Names the parameters do not define, or define badly, keep the defaults.
    EXPECT_EQ(b->m_TimeStop.m_nIndex, -1);
    // -1 means no stop, so a bad reference leaves the window open rather than closing it at 0.
    EXPECT_EQ(b->m_TimeStop.m_nValue, -1);
    EXPECT_EQ(b->m_Probability.m_nIndex, -1);
    EXPECT_EQ(b->m_Probability.m_nValue, 100);
    EXPECT_EQ(b->m_TimePeriod.m_nIndex, -1);
    EXPECT_EQ(static_cast<TestBehavior*>(b)->m_Value.m_nIndex, -1) << "indices past the kept range";
    EXPECT_EQ(d->m_aBehaviors[1]->m_TimeStop.m_nIndex, -1) << "index 0";
    // The parameter list: index 3 and 40, nulls between.
    ASSERT_EQ(d->m_aDynamicParams.size(), 40u);
    // Parameter indices count from 1, so the highest kept index, 40, makes a list of 40.
    ASSERT_NE(d->GetDynamicParam(3), nullptr);
    EXPECT_STREQ(d->GetDynamicParam(3)->GetTypeName(), "number");
    EXPECT_EQ(d->GetDynamicParam(1), nullptr);
    EXPECT_EQ(b->m_RandomizePeriod.m_nIndex, 40);

    // Values of a block of 11 words: an index the block does not hold keeps the fixed value.
    uint32_t aWords[12] = {};
    aWords[3] = 900;
    // 17 marks the fixed value. The reference to index 40 lies beyond the 12 words passed below,
    // so it must survive, while index 3 is read straight from aWords[3].
    b->m_RandomizePeriod.m_nValue = 17;
    b->ApplyDynamicParams(DynamicValues{aWords, 12});
    EXPECT_EQ(b->m_TimeStart.m_nValue, 900);
    EXPECT_EQ(b->m_RandomizePeriod.m_nValue, 17);
}

TEST_F(ParticleTest, ProbabilityBitsOfTheFirst31Behaviors)
{
    // An emitter, then 32 behaviours of probability 0: those at index 31 and 32 share bit 31,
    // which every particle carries.
    std::string s = "{ name = 'p', { class = 'ParticleEmitter', bins = {'A'}, parts_per_sec = 100000, max_live_count = 100000,"
                    "  lifetime_min = 100000, lifetime_max = 100000, emit_fade = { from = 0, to = 1000 } }";
    for (int i = 0; i < 32; ++i)
        s += ", { class = 'TestBehavior', kind = 4, bins = {'A'}, probability = 0 }";
    s += " }";
    Define(s);
    std::unique_ptr<ParRenderObj> r(particle_test::LiveSystem("p"));
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->m_aBehaviors.size(), 33u);
    r->Simulate(0, 1);
    // Ten seconds of simulation against a lifetime of 100 seconds: no particle reaches its end, so
    // the birth counts can be compared with the particle list below.
    for (int t = 1; t <= 10; ++t)
        r->Simulate(t * 1000, 0);
    ASSERT_GT(r->m_nLiveCount, 5000);
    int64_t nLowBits = 0;
    for (const Particle& p : r->m_aParticles)
    {
        ASSERT_TRUE(p.m_uBehaviorBits & 0x80000000u);
        EXPECT_TRUE(p.m_uBehaviorBits & 1u) << "probability 100 for the emitter";
        // The mask keeps bits 1 to 30, the behaviours with a bit of their own. Bit 0 is the
        // emitter's and bit 31 is set on every particle, so either would distort the rate.
        nLowBits += __builtin_popcount(p.m_uBehaviorBits & 0x7FFFFFFEu);
    }
    auto* b31 = static_cast<TestBehavior*>(r->m_aBehaviors[31]);
    auto* b32 = static_cast<TestBehavior*>(r->m_aBehaviors[32]);
    EXPECT_EQ(b31->m_nBirthsSelected, b31->m_nBirths);
    EXPECT_EQ(b32->m_nBirthsSelected, b32->m_nBirths);
    EXPECT_EQ(b31->m_nBirths, int64_t(r->m_aParticles.size()));
    // Probability 0 still passes when the draw is 0: about one in 101.
    const double fRate = double(nLowBits) / (30.0 * double(r->m_aParticles.size()));
    // The draw has 101 outcomes, 0 to 100. 5000 particles with 30 bits each make 150000 draws and
    // about 1485 hits, so limits at half and double that leave ample room for chance.
    EXPECT_GT(fRate, 0.5 / 101);
    EXPECT_LT(fRate, 2.0 / 101);
}

TEST_F(ParticleTest, PersistedBaseLayoutRoundTrips)
{
    Define("{ name = 'r', dynamic_params = { s = { index = 2, type = 'number', default_value = 1 } },"
           "  { class = 'TestBehavior', bins = {'A', 'D'}, time_start = 's', time_stop = 900, time_period = 2000,"
           "    randomize_period = 30, probability = 40, world_space = true, kind = 16, value = 5 } }");
    ParticleSystemDef* d = Def("r");
    ASSERT_NE(d, nullptr);
    const std::vector<uint8_t> a = particle_test::PersistBytes(*d);
    // Read back through a stream and written again.
    Tamb::BlockPtr mem;
    Tamb::CreateMemBlock(mem, 4096);
    // The block was created with 4096 bytes; its size is set to the written length so the stream
    // ends where the data does.
    mem->SetSize(a.size());
    mem->Write(0, a.data(), a.size());
    Tamb::PersistStreamPtr s(new Tamb::CStreamPSRead(mem));
    // The version is set by hand before Persist runs, because these bytes go straight into a
    // stream without a file being opened.
    s->version = uParticleFileVersion;
    ParticleSystemDef back;
    // Persist returns null on success, so anything else is an error.
    ASSERT_EQ(back.Persist(s.Get()), nullptr);
    ASSERT_EQ(back.m_aBehaviors.size(), 1u);
    const Behavior* b = back.m_aBehaviors[0];
    EXPECT_EQ(b->m_TimeStart.m_nIndex, 2);
    EXPECT_EQ(b->m_TimeStop.m_nValue, 900);
    EXPECT_EQ(b->m_TimePeriod.m_nValue, 2000);
    EXPECT_EQ(b->m_RandomizePeriod.m_nValue, 30);
    EXPECT_EQ(b->m_Probability.m_nValue, 40);
    // 'A' is bit 0 and 'D' is bit 3: 1 + 8 = 9.
    EXPECT_EQ(b->m_uBins, 9u);
    EXPECT_EQ(b->m_uKindFlags, uint32_t(bkWorldSpace | bkEveryStep));
    // Writing the copy again and comparing all bytes also covers written fields not checked above,
    // such as value = 5.
    EXPECT_EQ(particle_test::PersistBytes(back), a);
}
