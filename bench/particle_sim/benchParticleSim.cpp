// 100,000 particles of the sample smoke for 10 s at 30 steps a second: the particle render
// object's simulation (ageing, motion, deaths, births into free slots through the plain emitter)
// beside a plain structure-of-arrays loop with GLM doing the same motion, ageing and births, in
// one run; then one step's bytes beside a memcpy of the particle array.
//
// The definition is "SampleSmoke" of the sample content (data/Lua/CommonLua/Core/
// sample_particles.lua: its steady emitter's lifetimes, sizes, angles and alphas) with the cap
// and the rate raised so that 100,000 stay alive: 40,000 a second against deaths of about
// 31,000 keep the cap reached. Both sides start from a system that ran 6 s.
// The space boxes (the bounds' input: the box and largest size of each space over every slot)
// are made for every engine update and counted in the engine's time: folded into the update's
// last ageing and completed over the slots the births took, or a pass of their own where the
// fold cannot tell (the count is printed). The peer keeps no boxes, so the engine's row carries
// that work on top of the shared work. The engine's slot array, once large, sits on huge pages
// (its own allocator); the peer's arrays are plain vectors (the same hint gains it nothing).
#include <glm/glm.hpp>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Kesh/vars/varCatalogue.h"
#include "Vell/particles/paEmitter.h"
#include "Vell/particles/paRenderObj.h"
#include "Vell/particles/paSystemDef.h"
#include "bench/common/benchCommon.h"

namespace {

constexpr int32_t nCap = 100000;
constexpr int32_t nFps = 30;
constexpr int32_t nStepMs = 1000 / nFps;
constexpr int32_t nSteps = 10 * nFps;
constexpr float fRate = 40000.0f;

std::unique_ptr<Vell::ParRenderObj> MakeEngineSystem()
{
    using namespace Vell;
    ParticleSystemDef def;
    def.m_nSimulFps = nFps;
    def.m_nSpeedUp = 1000;
    def.m_fStepTime = 1.0f / float(nFps);
    auto* e = new Particles::PlainEmitter;
    e->m_uBins = 1;
    e->m_nMaxLiveCount.m_nValue = nCap;
    e->m_fPartsPerSec.m_fValue = fRate;
    e->m_nLifetimeMin.m_nValue = 2500;
    e->m_nLifetimeMax.m_nValue = 4000;
    e->m_SizeMin.m_fValue = 0.3f;
    e->m_SizeMax.m_fValue = 0.9f;
    // The sizes births take, as reading the definition sets them.
    e->m_fSizeMin = 0.3f;
    e->m_fSizeMax = 0.9f;
    e->m_fAngleTo = 360.0f;
    e->m_nAlphaFrom = 120;
    e->m_nAlphaTo = 200;
    e->m_nFadeTo = 20000;
    e->m_vPosition.m_v[2] = 1.5f;
    e->SetSimulationRate(nFps);
    def.AddBehavior(e);
    e->Prepare();
    def.AssignGroups();
    std::unique_ptr<ParRenderObj> r(ParRenderObj::CreateFor(nullptr, def));
    // Steps due from the first update on: the emitter's distance fade is known at once.
    r->Simulate(0, 1);
    for (int32_t t = nStepMs; t <= 6000; t += nStepMs)
        r->Simulate(t, 0);
    return r;
}

// The same work on separate arrays: dead particles are swapped out, births appended.
struct SoaSystem
{
    std::vector<glm::vec3> pos, vel;
    std::vector<float> angle, angVel, size, alpha;
    std::vector<int32_t> birth, lifetime, age;
    uint32_t uRandom = 12345;
    int32_t nPerSecond = int32_t(fRate);

    uint32_t Next()
    {
        uRandom ^= uRandom << 13;
        uRandom ^= uRandom >> 17;
        uRandom ^= uRandom << 5;
        return uRandom;
    }
    float Fraction() { return float(Next() % 1048577u) * (1.0f / 1048576.0f); }

    void Birth(int32_t t)
    {
        pos.push_back(glm::vec3(0.0f, 0.0f, 1.5f));
        vel.push_back(glm::vec3(0.0f));
        angle.push_back(360.0f * Fraction());
        angVel.push_back(0.0f);
        size.push_back(0.3f + 0.6f * Fraction());
        alpha.push_back(float(120 + int32_t(Next() % 81)) * 0.003921569f);
        birth.push_back(t);
        lifetime.push_back(2500 + int32_t(Next() % 1501));
        age.push_back(0);
    }
    void Kill(size_t i)
    {
        const size_t last = pos.size() - 1;
        pos[i] = pos[last], vel[i] = vel[last], angle[i] = angle[last], angVel[i] = angVel[last];
        size[i] = size[last], alpha[i] = alpha[last], birth[i] = birth[last], lifetime[i] = lifetime[last];
        age[i] = age[last];
        for (auto* v : {&angle, &angVel, &size, &alpha})
            v->pop_back();
        for (auto* v : {&birth, &lifetime, &age})
            v->pop_back();
        pos.pop_back();
        vel.pop_back();
    }
    void Step(int32_t t)
    {
        const float dt = 1.0f / float(nFps);
        for (size_t i = 0; i < pos.size();)
        {
            age[i] = t - birth[i];
            pos[i] += vel[i] * dt;
            angle[i] += angVel[i] * dt;
            if (age[i] >= lifetime[i])
                Kill(i);
            else
                ++i;
        }
        // The emitter's spread of whole particles over the steps of a second.
        const int64_t nStep = (int64_t(nFps) * t / 1000) % nFps;
        int64_t n = (int64_t(nPerSecond) * (nStep + 1)) / nFps - (int64_t(nPerSecond) * nStep) / nFps;
        n = std::min<int64_t>(n, nCap - int64_t(pos.size()));
        for (int64_t k = 0; k < n; ++k)
            Birth(t);
    }
};

} // namespace

int main()
{
    std::unique_ptr<Vell::ParRenderObj> r = MakeEngineSystem();
    SoaSystem soa;
    for (int32_t t = 0; t <= 6000; t += nStepMs)
        soa.Step(t);
    int32_t tEngine = 6000, tSoa = 6000;
    int64_t nEngineParticleSteps = 0, nSoaParticleSteps = 0;
    double fEngine = 0, fSoa = 0;
    const uint32_t nFullPassesBefore = r->m_nFullBoxPasses;
    int64_t nEngineUpdates = 0;
    Bench::BestInTurn(
        5, &Bench::ThreadCpu,
        [&] {
            nEngineParticleSteps = 0;
            for (int32_t i = 0; i < nSteps; ++i)
            {
                tEngine += nStepMs;
                r->Simulate(tEngine, 0);
                ++nEngineUpdates;
                nEngineParticleSteps += r->m_nLiveCount;
            }
        },
        [&] {
            nSoaParticleSteps = 0;
            for (int32_t i = 0; i < nSteps; ++i)
            {
                tSoa += nStepMs;
                soa.Step(tSoa);
                nSoaParticleSteps += int64_t(soa.pos.size());
            }
        },
        fEngine, fSoa);
    Bench::Header("Particle simulation: 100,000 sample smoke particles, 10 s at 30 steps", "thread CPU");
    Bench::Timing a{fEngine, std::to_string(nEngineParticleSteps / nSteps) + " alive a step", ""};
    Bench::Timing b{fSoa, std::to_string(nSoaParticleSteps / nSteps) + " alive a step", ""};
    Bench::Row("10 s of steps", a, "SoA + GLM", b);
    std::printf("Space boxes: %u of the %lld timed engine updates took a pass of their own, the rest were folded\n",
                r->m_nFullBoxPasses - nFullPassesBefore, static_cast<long long>(nEngineUpdates));


    // One step's array against copying it.
    const size_t nBytes = r->m_aParticles.size() * sizeof(Vell::Particles::Particle);
    std::vector<uint8_t> copy(nBytes);
    double fStep = 0, fCopy = 0;
    Bench::BestInTurn(
        20, &Bench::ThreadCpu,
        [&] {
            tEngine += nStepMs;
            r->Simulate(tEngine, 0);
        },
        [&] { std::memcpy(copy.data(), r->m_aParticles.data(), nBytes); }, fStep, fCopy);
    std::printf("One step over %zu bytes (%zu slots of %zu bytes): %.3f ms, %.2f GB/s | memcpy of the array %.3f ms, "
                "%.2f GB/s | ratio %.2f\n",
                nBytes, r->m_aParticles.size(), sizeof(Vell::Particles::Particle), fStep * 1e3,
                double(nBytes) / fStep * 1e-9, fCopy * 1e3, double(nBytes) / fCopy * 1e-9, fStep / fCopy);
    return Bench::Status();
}
