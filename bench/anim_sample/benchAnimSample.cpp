// Bone sampling of a clip: VellAnim::SampleBone (key search, lerp of translation and scale,
// lerp-and-normalize or slerp of the rotation, then normalized) beside glm sampling the same float
// keys with the same key search, glm::mix, glm::slerp and glm::normalize. The clip has 64 bones, each with three tracks of 16
// keys over one second, and goes through the clip writer and loader first. Rotation keys are
// random, with neighbours up to 150 degrees apart and random signs, so both of the engine's
// rotation paths and the shortest-path flip run. Every round samples every bone at 97 times.
// Prints ns per bone for each side, their ratio, and what both computed (a sum of every
// sampled component, and the largest difference between the sides).
#include <benchmark/benchmark.h>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "Tamb/fs/fsBlock.h"
#include "Vell/assets/vaAnim.h"
#include "bench/benchBest.h"

namespace {

constexpr int kBones = 64, kKeys = 16, kTimes = 97;

// The keys of one bone, as both sides see them.
struct BoneKeys
{
    float afTimes[kKeys];
    glm::vec3 aTranslation[kKeys];
    glm::quat aRotation[kKeys];
    glm::vec3 aScale[kKeys];
};

struct Pose
{
    glm::vec3 translation;
    glm::quat rotation;
    glm::vec3 scale;
};

std::vector<BoneKeys> g_Keys;
std::vector<float> g_Times;
Vell::VellAnim g_Anim;

// The key at or before t (the first when t is earlier), and the fraction towards the next.
int FindKey(const float* pTimes, float t, float& f)
{
    const int i = std::max(0, int(std::upper_bound(pTimes, pTimes + kKeys, t) - pTimes) - 1);
    f = i + 1 < kKeys ? (t - pTimes[i]) / (pTimes[i + 1] - pTimes[i]) : 0.0f;
    return i;
}

Pose GlmSample(const BoneKeys& k, float t)
{
    float f;
    const int i = FindKey(k.afTimes, t, f);
    const int j = std::min(i + 1, kKeys - 1);
    // The engine normalizes every sampled rotation (its lerp steps and its slerp alike): so does
    // this side.
    return {glm::mix(k.aTranslation[i], k.aTranslation[j], f),
            glm::normalize(glm::slerp(k.aRotation[i], k.aRotation[j], f)), glm::mix(k.aScale[i], k.aScale[j], f)};
}

void MakeKeys()
{
    std::mt19937 rng(56);
    std::uniform_real_distribution<float> unit(-1, 1), step(0.2f, 2.6f);
    g_Keys.resize(kBones);
    for (BoneKeys& k : g_Keys)
    {
        glm::quat q(1, 0, 0, 0);
        for (int i = 0; i < kKeys; ++i)
        {
            k.afTimes[i] = float(i) / (kKeys - 1);
            k.aTranslation[i] = {unit(rng), unit(rng), unit(rng)};
            k.aScale[i] = glm::vec3(1) + glm::vec3(unit(rng), unit(rng), unit(rng)) * 0.2f;
            const glm::vec3 axis = glm::normalize(glm::vec3(unit(rng), unit(rng), unit(rng)) + glm::vec3(0, 0, 0.01f));
            q = glm::normalize(glm::angleAxis(step(rng), axis) * q);
            k.aRotation[i] = unit(rng) < 0 ? -q : q;
        }
    }
    for (int i = 0; i < kTimes; ++i)
        g_Times.push_back(float(i) / kTimes);
}

// The same keys in a clip, written and loaded back.
bool MakeClip()
{
    Vell::VellAnim a;
    a.m_sName = "bench";
    a.m_nDuration = 1000;
    a.SetTrackCount(kBones * 3);
    for (int b = 0; b < kBones; ++b)
    {
        const BoneKeys& k = g_Keys[size_t(b)];
        for (int c = 0; c < 3; ++c)
        {
            Vell::VellAnim::Track& tr = a.m_pTracks[b * 3 + c];
            if (!tr.Allocate(c == 1 ? 1 : 3, 0, kKeys))
                return false;
            std::memcpy(tr.m_pTimes, k.afTimes, sizeof(k.afTimes));
            auto* pValues = static_cast<float*>(tr.m_pValues);
            for (int i = 0; i < kKeys; ++i)
            {
                if (c == 1)
                {
                    const glm::quat& q = k.aRotation[i];
                    const float v[4] = {q.x, q.y, q.z, q.w};
                    std::memcpy(pValues + i * 4, v, sizeof(v));
                }
                else
                {
                    const glm::vec3& v = c == 0 ? k.aTranslation[i] : k.aScale[i];
                    std::memcpy(pValues + i * 3, &v[0], 12);
                }
            }
        }
    }
    Tamb::BlockPtr block;
    Tamb::CreateMemBlock(block, 65536);
    if (Vell::WriteAnimFile(a, block, 3))
        return false;
    return g_Anim.Load(block, "Animations/bench.qxa") && g_Anim.m_uTrackCount == kBones * 3;
}

// Translation, |rotation| lanes (q and -q are one rotation), scale.
double Sum(const float* p, int n)
{
    double d = 0;
    for (int i = 0; i < n; ++i)
        d += i >= 3 && i < 7 ? std::fabs(double(p[i])) : double(p[i]);
    return d;
}

// Samples every bone at every time per round; sample(bone, t) returns three of the lanes it
// computed, summed so that none of the work can be dropped.
template <class Sampler>
void SampleAll(benchmark::State& state, Sampler sample)
{
    for (auto _ : state)
    {
        double fSum = 0;
        for (float t : g_Times)
            for (int b = 0; b < kBones; ++b)
                fSum += sample(b, t);
        benchmark::DoNotOptimize(fSum);
    }
    state.SetItemsProcessed(state.iterations() * kBones * kTimes);
}

void BM_SampleBone(benchmark::State& state)
{
    SampleAll(state, [](int b, float t) {
        const Vell::BoneTransform x = g_Anim.SampleBone(b, t);
        return double(x.afTranslation[0]) + double(x.afRotation[3]) + double(x.afScale[2]);
    });
}

void BM_Glm(benchmark::State& state)
{
    SampleAll(state, [](int b, float t) {
        const Pose p = GlmSample(g_Keys[size_t(b)], t);
        return double(p.translation.x) + double(p.rotation.w) + double(p.scale.z);
    });
}

BENCHMARK(BM_SampleBone)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Glm)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Every component both sides give, summed; and the largest difference (rotations compared up
// to sign).
void CompareSides(double& fEngine, double& fGlm, double& fMaxDiff)
{
    fEngine = fGlm = fMaxDiff = 0;
    for (float t : g_Times)
        for (int b = 0; b < kBones; ++b)
        {
            const Vell::BoneTransform x = g_Anim.SampleBone(b, t);
            const Pose p = GlmSample(g_Keys[size_t(b)], t);
            float afGlm[10] = {p.translation.x, p.translation.y, p.translation.z, p.rotation.x, p.rotation.y,
                                     p.rotation.z,    p.rotation.w,    p.scale.x,       p.scale.y,    p.scale.z};
            float afEngine[10];
            std::memcpy(afEngine, x.afTranslation, 12);
            std::memcpy(afEngine + 3, x.afRotation, 16);
            std::memcpy(afEngine + 7, x.afScale, 12);
            fEngine += Sum(afEngine, 10);
            fGlm += Sum(afGlm, 10);
            const float fSign = afEngine[3] * afGlm[3] + afEngine[4] * afGlm[4] + afEngine[5] * afGlm[5] +
                                            afEngine[6] * afGlm[6] <
                                        0
                                    ? -1.0f
                                    : 1.0f;
            for (int i = 0; i < 10; ++i)
                fMaxDiff = std::max(fMaxDiff, double(std::fabs(afEngine[i] - (i >= 3 && i < 7 ? fSign : 1.0f) * afGlm[i])));
        }
}

} // namespace

int main(int argc, char** argv)
{
    const int nRounds = bench::TakeRounds(argc, argv, 5);
    MakeKeys();
    if (!MakeClip())
    {
        std::fprintf(stderr, "the clip did not write and load back\n");
        return 1;
    }
    bench::BestReporter reporter;
    bench::RunWithRepetitions(argc, argv, nRounds, reporter);

    double fEngine, fGlm, fMaxDiff;
    CompareSides(fEngine, fGlm, fMaxDiff);
    std::printf("\nwork per round: %d bones x %d times = %d bone samples on each side\n", kBones, kTimes, kBones * kTimes);
    std::printf("  sum of every sampled component: engine %.6f, glm %.6f; largest difference %.2e\n", fEngine, fGlm,
                fMaxDiff);
    const double fE = reporter.Get("BM_SampleBone/real_time") * 1000 / (kBones * kTimes);
    const double fG = reporter.Get("BM_Glm/real_time") * 1000 / (kBones * kTimes);
    if (fG > 0)
        std::printf("ns per bone: SampleBone %.2f, glm %.2f; ratio %.3f (below 1: the engine is faster)\n", fE, fG,
                    fE / fG);
    return reporter.Status();
}
