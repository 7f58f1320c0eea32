// Clips: the key search with extrapolation, quaternion blending without flips, bones past the
// tracks, root offsets in world units, file versions and byte orders, and damaged files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Vell/assets/meshTestFiles.h"
#include "Vell/assets/vaAnim.h"
#include "Vell/assets/vaMesh.h"

namespace Vell {
namespace {

using namespace mesh_test;

// A float track with the given key times and values (3 or 4 lanes by kind).
void SetKeys(VellAnim::Track& t, uint32_t uKind, const std::vector<float>& times,
             const std::vector<std::vector<float>>& values)
{
    // A failed ASSERT in a void helper leaves only the helper: the failure is recorded, but the
    // calling test runs on.
    ASSERT_TRUE(t.Allocate(uKind, 0, uint32_t(times.size())));
    // Tracks of no key or one key keep it in the inline fields instead of the arrays. Without keys
    // the time is 0 and the inline values stay as Allocate left them.
    if (times.size() < 2)
    {
        t.m_fInlineTime = times.empty() ? 0 : times[0];
        for (size_t c = 0; !values.empty() && c < values[0].size(); ++c)
            t.m_afInline[c] = values[0][c];
        return;
    }
    for (size_t k = 0; k < times.size(); ++k)
    {
        static_cast<float*>(t.m_pTimes)[k] = times[k];
        // The lanes of a key lie together: with three lanes, lane 2 of key 1 is at index 5.
        for (size_t c = 0; c < values[k].size(); ++c)
            static_cast<float*>(t.m_pValues)[k * values[k].size() + c] = values[k][c];
    }
}

TEST(AnimTrack, KeySearchAndExtrapolation)
{
    VellAnim::Track t;
    SetKeys(t, 3, {0, 1, 2}, {{0, 0, 0}, {10, 20, 30}, {40, 40, 40}});
    // Past the last key the value holds, but before the first key the first interval is extended
    // backwards. At -1 the blend factor is (-1 - 0) / (1 - 0) = -1, which turns 10, 20, 30 into
    // -10, -20, -30.
    const struct
    {
        float fTime;
        float afExpected[3];
    } aCases[] = {
        {0.5f, {5, 10, 15}},  {2, {40, 40, 40}},   {5, {40, 40, 40}}, {-1, {-10, -20, -30}},
        {1, {10, 20, 30}},    {1.5f, {25, 30, 35}}, {0, {0, 0, 0}},
    };
    for (const auto& c : aCases)
    {
        const Vec4 v = t.Sample(c.fTime);
        for (int i = 0; i < 3; ++i)
            EXPECT_FLOAT_EQ(GetLane(v, i), c.afExpected[i]) << "t " << c.fTime << " lane " << i;
    }
    // Many keys: the search lands on the right interval everywhere.
    VellAnim::Track many;
    std::vector<float> times;
    std::vector<std::vector<float>> values;
    // Squares make each interval's midpoint different, so landing on a neighbouring interval
    // shows. For k = 3 the midpoint is (9 + 16) / 2 = 12.5.
    for (int k = 0; k < 37; ++k)
    {
        times.push_back(float(k) * 0.5f);
        values.push_back({float(k * k), 0, 0});
    }
    SetKeys(many, 3, times, values);
    for (int k = 0; k < 36; ++k)
    {
        const float fMid = float(k) * 0.5f + 0.25f;
        EXPECT_FLOAT_EQ(many.Sample(fMid).x, (float(k * k) + float((k + 1) * (k + 1))) / 2) << k;
    }
}

TEST(AnimTrack, QuantizedKeys)
{
    VellAnim::Track t;
    ASSERT_TRUE(t.Allocate(3, 1, 2));
    // A stored value v means v * 0.5 - 1, and a stored time is multiplied by 0.25. The first key
    // is therefore 0, 1, 2 and the second 4, 5, 6, and one second is halfway between them.
    t.m_fValueBias = -1;
    t.m_fValueScale = 0.5f;
    t.m_fTimeScale = 0.25f;
    const uint16_t aTimes[2] = {0, 8}; // 0 s and 2 s
    const uint16_t aValues[6] = {2, 4, 6, 10, 12, 14};
    std::memcpy(t.m_pTimes, aTimes, 4);
    std::memcpy(t.m_pValues, aValues, 12);
    const Vec4 v = t.Sample(1);
    EXPECT_FLOAT_EQ(v.x, 2);   // (0 + 4) / 2
    EXPECT_FLOAT_EQ(v.y, 3);
    EXPECT_FLOAT_EQ(v.z, 4);
}

TEST(AnimTrack, RotationsBlendWithoutFlips)
{
    const float s = float(std::sqrt(0.5));
    // The last row ends half a turn about -z away. A quarter of that is 45°, and a quaternion
    // holds half the angle, hence the sine and cosine of pi / 8.
    const struct
    {
        std::vector<float> a, b;
        float fTime;
        std::vector<float> expected;
    } aCases[] = {
        {{0, 0, s, s}, {0, 0, -s, -s}, 0.5f, {0, 0, s, s}},                // q and -q
        {{0, 0, 0, 1}, {0, 0, 1, 0}, 0.5f, {0, 0, s, s}},                  // 90° apart: slerp
        {{0, 0, 0, 1}, {0, 0, 0.2f, 0.98f}, 0.5f, {0, 0, 0.1f, 0.99f}},   // close: normalized lerp
        {{0, 0, 0, 1}, {0, 0, -1, 0}, 0.25f, {0, 0, -float(std::sin(3.14159265358979 / 8)), float(std::cos(3.14159265358979 / 8))}},
    };
    for (const auto& c : aCases)
    {
        VellAnim::Track t;
        SetKeys(t, 1, {0, 1}, {c.a, c.b});
        const Vec4 q = t.Sample(c.fTime);
        float fLen = 0, fDot = 0;
        for (int i = 0; i < 4; ++i)
        {
            // Expected values need not have unit length, as 0.1 and 0.99 in the third row show.
            // The squared length is gathered here so that the comparison can divide by its root.
            fLen += c.expected[size_t(i)] * c.expected[size_t(i)];
            fDot += c.expected[size_t(i)] * GetLane(q, i);
        }
        // q and -q are one rotation: compare up to the sign.
        const float fSign = fDot < 0 ? -1.0f : 1.0f;
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(GetLane(q, i), fSign * c.expected[size_t(i)] / std::sqrt(fLen), 2e-6) << i;
    }
}

// The sampler's own blend gives the bits the kernels give when composed step by step: the key
// search on KeyTime, KeyValue, then Vec4Lerp, or for rotations the sign step, Vec4Lerp or
// Vec4Slerp by |d|, and Vec4Normalize. Float and quantized keys, vector and rotation tracks, with
// rotations on both sides of the lerp threshold.
TEST(AnimTrack, SamplingMatchesTheKernelsBitForBit)
{
    // The fixed seed repeats the same generator sequence on each run, so a failing track can be
    // reproduced.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> unit(-1, 1);
    // Written with the public kernels in a fixed order of float operations. Regrouping a formula
    // here may change the last bits and fail the comparison.
    const auto reference = [](const VellAnim::Track& tr, float t) {
        const uint32_t n = tr.m_uKeyCount;
        uint32_t lo = 0, hi = n - 1, i = hi / 2;
        // Narrows lo and hi to one index, which may be one past the wanted key. With times 0, 1, 2
        // and t = 1.5, i starts at 1, lo moves to 2 and the loop ends with i = 2.
        while (hi != lo)
        {
            if (t < tr.KeyTime(i))
                hi = i > lo ? i - 1 : lo;
            else
                lo = hi < i + 1 ? hi : i + 1;
            i = (hi + lo) / 2;
        }
        // Steps back when the search stopped on a key later than t, as from 2 to 1 in the case of
        // t = 1.5. Key 0 stays put for earlier times, which gives a negative factor and so the
        // extrapolation.
        if (i > 0 && t < tr.KeyTime(i))
            --i;
        // On the last key the factor is 0, so its value holds. The second operand then falls back
        // to key 0, which keeps the read inside the array.
        const float f = i + 1 < n ? (t - tr.KeyTime(i)) / (tr.KeyTime(i + 1) - tr.KeyTime(i)) : 0.0f;
        Vec4 a = tr.KeyValue(i);
        const Vec4 b = tr.KeyValue(i + 1 < n ? i + 1 : 0);
        if (tr.m_uKind != 1)
            return Vec4Lerp(a, b, f);
        // The dot product is taken before the sign change and keeps its sign, so the threshold
        // below looks at its absolute value. A d of -0.9 negates a and lerps, while 0.3 leaves a
        // alone and slerps.
        const float d = Vec4Dot(a, b).x;
        if (d < 0)
            a = Vec4Scale(a, -1.0f);
        return Vec4Normalize(std::fabs(d) > 0.7f ? Vec4Lerp(a, b, f) : Vec4Slerp(a, b, f));
    };
    size_t uSlerps = 0, uLerps = 0;
    for (uint32_t uQuantized : {0u, 1u})
        for (uint32_t uKind : {1u, 3u})
            for (int nTrack = 0; nTrack < 24; ++nTrack)
            {
                // Gives 2 to 10 keys, so these tracks always use the arrays and not the inline
                // key.
                const uint32_t n = 2 + uint32_t(nTrack) % 9;
                const uint32_t c = uKind == 1 ? 4 : 3;
                VellAnim::Track tr;
                ASSERT_TRUE(tr.Allocate(uKind, uQuantized, n));
                if (uQuantized)
                {
                    // Raw values up to 60000 map onto -1 to 1 with this bias and scale: 0 gives
                    // -1, 30000 gives 0 and 60000 gives 1.
                    tr.m_fValueBias = -1;
                    tr.m_fValueScale = 1.0f / 30000;
                    tr.m_fTimeScale = 1.0f / 600;
                }
                for (uint32_t k = 0; k < n; ++k)
                {
                    // The random part is smaller than the step, so times strictly increase and no
                    // interval has zero length. Quantized neighbours are at least 97 - 49 = 48
                    // apart, float ones about 0.07.
                    if (uQuantized)
                        static_cast<uint16_t*>(tr.m_pTimes)[k] = uint16_t(k * 97 + rng() % 50);
                    else
                        static_cast<float*>(tr.m_pTimes)[k] = float(k) * 0.17f + unit(rng) * 0.05f;
                    for (uint32_t l = 0; l < c; ++l)
                    {
                        if (uQuantized)
                            static_cast<uint16_t*>(tr.m_pValues)[k * c + l] = uint16_t(rng() % 60001);
                        else
                            static_cast<float*>(tr.m_pValues)[k * c + l] = unit(rng);
                    }
                }
                // Starts before the first key and ends after the last, which lies below 1.6 s even
                // with ten keys, so extrapolation and holding are compared too.
                for (float t = -0.4f; t < 2.0f; t += 0.0137f)
                {
                    const Vec4 got = tr.Sample(t), want = reference(tr, t);
                    // Compares all four lanes as bytes, so even 0 and -0 count as different.
                    EXPECT_EQ(0, std::memcmp(&got, &want, sizeof(Vec4)))
                        << "kind " << uKind << " quantized " << uQuantized << " track " << nTrack << " at " << t;
                }
                if (uKind == 1)
                    for (uint32_t k = 0; k + 1 < n; ++k)
                    {
                        // Counts which blend each pair of neighbouring keys calls for. Without the
                        // check on these counts, the random keys could miss one branch unnoticed.
                        const float d = Vec4Dot(tr.KeyValue(k), tr.KeyValue(k + 1)).x;
                        ++(std::fabs(d) > 0.7f ? uLerps : uSlerps);
                    }
            }
    // Both rotation blends ran.
    EXPECT_GT(uSlerps, 20u);
    EXPECT_GT(uLerps, 20u);
}

// A bone samples each of its tracks exactly as the track alone does, whether its tracks share
// their key times (searched once) or not.
TEST(AnimClip, BonesSampleAsTheirTracksWithSharedAndOwnKeyTimes)
{
    // Two keys share the time 0.25, which makes a zero-length interval and a jump in the values.
    const std::vector<float> times = {0, 0.25f, 0.25f, 0.5f, 1};
    std::vector<std::vector<float>> vecs, quats;
    for (size_t k = 0; k < times.size(); ++k)
    {
        const float a = 0.9f * float(k);
        vecs.push_back({float(k), 2.0f - float(k * k), 0.5f * float(k)});
        // The axis (0.6, 0, 0.8) has length 1, so these are unit quaternions. The sign of w
        // changes from key to key.
        quats.push_back({std::sin(a) * 0.6f, 0, std::sin(a) * 0.8f, (k % 2 ? -1.0f : 1.0f) * std::cos(a)});
    }
    std::vector<float> shifted = times;
    // Moves one key but keeps the order and the number of keys, so SameKeyTimes can tell the
    // tracks apart only by looking at the times.
    shifted[3] = 0.6f;
    VellAnim anim;
    ASSERT_TRUE(anim.SetTrackCount(9));
    for (int nBone = 0; nBone < 3; ++nBone)
    {
        // A bone owns three tracks in a row: translation, rotation, scale. Bone 0 shares its times
        // among all three, bone 1 has its own for rotation, and bone 2 has only two keys for
        // scale.
        SetKeys(anim.m_pTracks[3 * nBone], 3, times, vecs);
        SetKeys(anim.m_pTracks[3 * nBone + 1], 1, nBone == 1 ? shifted : times, quats);
        SetKeys(anim.m_pTracks[3 * nBone + 2], 3, nBone == 2 ? std::vector<float>{0, 1} : times,
                nBone == 2 ? std::vector<std::vector<float>>{vecs[0], vecs[1]} : vecs);
    }
    EXPECT_TRUE(anim.m_pTracks[0].SameKeyTimes(anim.m_pTracks[1]));
    EXPECT_FALSE(anim.m_pTracks[3].SameKeyTimes(anim.m_pTracks[4]));
    EXPECT_FALSE(anim.m_pTracks[6].SameKeyTimes(anim.m_pTracks[8]));
    for (int nBone = 0; nBone < 3; ++nBone)
        for (float t = -0.3f; t < 1.4f; t += 0.037f)
        {
            const BoneTransform b = anim.SampleBone(nBone, t);
            const Vec4 tr = anim.m_pTracks[3 * nBone].Sample(t), rot = anim.m_pTracks[3 * nBone + 1].Sample(t),
                       sc = anim.m_pTracks[3 * nBone + 2].Sample(t);
            // Translation and scale are three floats, 12 bytes, so the fourth lane of the sampled
            // vector is left out. Rotation uses all 16.
            EXPECT_EQ(0, std::memcmp(b.afTranslation, &tr, 12)) << nBone << " at " << t;
            EXPECT_EQ(0, std::memcmp(b.afRotation, &rot, 16)) << nBone << " at " << t;
            EXPECT_EQ(0, std::memcmp(b.afScale, &sc, 12)) << nBone << " at " << t;
        }
}

TEST(AnimClip, BonesRootOffsetAndCompatibility)
{
    VellAnim anim;
    // Six tracks make two bones. Only bone 1, tracks 3 to 5, gets keys here.
    ASSERT_TRUE(anim.SetTrackCount(6));
    SetKeys(anim.m_pTracks[3], 3, {0, 1}, {{1, 2, 3}, {3, 4, 5}});
    SetKeys(anim.m_pTracks[4], 1, {0}, {{0, 0, 1, 0}});
    SetKeys(anim.m_pTracks[5], 3, {0}, {{2, 2, 2}});
    const BoneTransform b1 = anim.SampleBone(1, 0.5f);
    EXPECT_FLOAT_EQ(b1.afTranslation[0], 2);
    EXPECT_FLOAT_EQ(b1.afRotation[2], 1);
    EXPECT_FLOAT_EQ(b1.afScale[1], 2);
    // Bones past the tracks, and a count that leaves a bone's scale track out, give the identity.
    for (int32_t nBone : {2, 7, -1})
    {
        const BoneTransform b = anim.SampleBone(nBone, 0.5f);
        EXPECT_FLOAT_EQ(b.afRotation[3], 1) << nBone;
        EXPECT_FLOAT_EQ(b.afScale[0], 1) << nBone;
        EXPECT_FLOAT_EQ(b.afTranslation[0], 0) << nBone;
    }
    VellAnim four;
    // Bone 1 needs tracks 3, 4 and 5, but only track 3 exists. Its key of 9 must not show, because
    // an incomplete bone gives the identity as a whole.
    ASSERT_TRUE(four.SetTrackCount(4));
    SetKeys(four.m_pTracks[3], 3, {0}, {{9, 9, 9}});
    EXPECT_FLOAT_EQ(four.SampleBone(1, 0).afTranslation[0], 0);
    EXPECT_FLOAT_EQ(four.SampleBone(1, 0).afScale[0], 1);

    int32_t a[3];
    anim.Sample(100, a);
    EXPECT_EQ(a[0], 0) << "no root keys";
    // Root offsets come out as whole numbers, 100 to the metre. The negative row rules out
    // rounding down, which would make -1.234 m into -124.
    const struct
    {
        float fMetres;
        int32_t nUnits;
    } aRoot[] = {{1.234f, 123}, {-1.234f, -123}, {0, 0}, {2.5f, 250}};
    for (const auto& c : aRoot)
    {
        // Both keys hold the same value, so the result depends on the conversion alone and not on
        // the sample time.
        SetKeys(anim.m_RootTrack, 3, {0, 1}, {{c.fMetres, 0, 0}, {c.fMetres, 0, 0}});
        anim.Sample(500, a);
        EXPECT_EQ(a[0], c.nUnits) << c.fMetres;
    }
    VellMesh mesh;
    EXPECT_TRUE(anim.IsCompatible(&mesh));
    EXPECT_FALSE(anim.IsCompatible(nullptr));
}

TEST(AnimClip, MatrixOfATransform)
{
    BoneTransform t;
    const float s = float(std::sqrt(0.5));
    // The quaternion is stored x, y, z, w. Half of 90° is 45°, whose sine and cosine are both the
    // root of 0.5.
    const float aRot[4] = {0, 0, s, s}; // 90° about z
    std::memcpy(t.afRotation, aRot, 16);
    t.afScale[0] = t.afScale[1] = t.afScale[2] = 2;
    t.afTranslation[0] = 5;
    const Mat4 m = t.GetMatrix();
    // x maps to y (row vectors), scaled by 2; translation in row 3.
    EXPECT_NEAR(m.r[0].y, 2, 1e-6);
    EXPECT_NEAR(m.r[0].x, 0, 1e-6);
    EXPECT_EQ(m.r[3].x, 5);
    BoneTransform back;
    back.SetFromMatrix(m);
    EXPECT_NEAR(back.afScale[2], 2, 1e-6);
    // Signs are dropped because a matrix cannot tell q from -q, so either may come back.
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(std::fabs(back.afRotation[i]), std::fabs(aRot[i]), 1e-6);
}

// Makes a clip with one bone that mixes the ways of storing keys: float vectors, float rotations,
// quantized scales and a root track. The caller owns the result. The damaged-file test computes
// offsets from its two names, so changing their lengths moves those offsets.
VellAnim* MakeClip()
{
    auto* anim = new VellAnim;
    anim->m_sName = "Walk";
    anim->m_nDuration = 1500;
    anim->m_sSecondName = "walk2";
    anim->m_nWordC = 9;
    anim->m_uSkeletonId = 42;
    anim->SetTrackCount(3);
    SetKeys(anim->m_pTracks[0], 3, {0, 0.5f, 1}, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    SetKeys(anim->m_pTracks[1], 1, {0, 1}, {{0, 0, 0, 1}, {0, 0, 1, 0}});
    anim->m_pTracks[2].Allocate(3, 1, 2);
    anim->m_pTracks[2].m_fValueScale = 0.5f;
    anim->m_pTracks[2].m_fTimeScale = 0.1f;
    // Two groups of four: a raw time, then three raw lanes. Scaled by 0.1 the times are 0 s and 1
    // s. Scaled by 0.5, before any bias, the lanes are 1, 1, 1 and 2, 3, 4.
    const uint16_t aKeys[8] = {0, 2, 2, 2, 10, 4, 6, 8};
    std::memcpy(anim->m_pTracks[2].m_pTimes, aKeys, 2); // unused: rewritten below
    for (int k = 0; k < 2; ++k)
    {
        static_cast<uint16_t*>(anim->m_pTracks[2].m_pTimes)[k] = aKeys[k * 4];
        for (int c = 0; c < 3; ++c)
            static_cast<uint16_t*>(anim->m_pTracks[2].m_pValues)[k * 3 + c] = aKeys[k * 4 + 1 + c];
    }
    anim->m_pTracks[2].m_uTrackByte = 3;
    SetKeys(anim->m_RootTrack, 3, {0, 1}, {{0, 0, 0}, {1, 0, 0}});
    return anim;
}

TEST(AnimFile, RoundTripVersionsAndByteOrders)
{
    std::unique_ptr<VellAnim> src(MakeClip());
    for (bool bSwapped : {false, true})
        for (uint32_t uVersion = 0; uVersion <= 3; ++uVersion)
        {
            SCOPED_TRACE(std::to_string(uVersion) + (bSwapped ? " swapped" : ""));
            VellAnim back;
            ASSERT_TRUE(back.Load(WriteAnim(*src, uVersion, bSwapped), "Animations/Walk.qxa"));
            EXPECT_EQ(back.m_sName, "Walk");
            EXPECT_EQ(back.m_sSecondName, "walk2");
            EXPECT_EQ(back.m_nDuration, 1500);
            EXPECT_EQ(back.m_nWordC, 9);
            // Older files lack some fields and read back with defaults: the skeleton id is 0
            // before version 3, and the track byte is 255 before version 1.
            EXPECT_EQ(back.m_uSkeletonId, uVersion >= 3 ? 42u : 0u);
            EXPECT_EQ(back.m_pTracks[2].m_uTrackByte, uVersion >= 1 ? 3 : 255);
            ASSERT_EQ(back.m_uTrackCount, 3u);
            for (float fTime : {-0.5f, 0.0f, 0.25f, 0.7f, 1.0f, 3.0f})
            {
                // Times before the first key and after the last are included. Equality is by
                // bytes, so keys must survive the file without any rounding, in either byte order.
                const BoneTransform a = src->SampleBone(0, fTime), b = back.SampleBone(0, fTime);
                EXPECT_EQ(0, std::memcmp(a.afTranslation, b.afTranslation, 12)) << fTime;
                EXPECT_EQ(0, std::memcmp(a.afRotation, b.afRotation, 16)) << fTime;
                EXPECT_EQ(0, std::memcmp(a.afScale, b.afScale, 12)) << fTime;
            }
            int32_t r[3];
            back.Sample(500, r);
            // Sample takes milliseconds: 500 is halfway along a root path of 1 m, so 0.5 m, or 50
            // units.
            EXPECT_EQ(r[0], 50);
        }
}

TEST(AnimFile, FloatTracksKeepUnitScale)
{
    VellAnim src;
    src.SetTrackCount(3);
    SetKeys(src.m_pTracks[0], 3, {0, 1}, {{1, 1, 1}, {3, 3, 3}});
    src.m_pTracks[0].m_fValueScale = 5; // stored, but a float track reads back with scale 1
    src.m_pTracks[0].m_fValueBias = 2;
    VellAnim back;
    ASSERT_TRUE(back.Load(WriteAnim(src, 3), "f.qxa"));
    // Halfway between 1 and 3 is 2. Had the scale of 5 and bias of 2 been applied, it would be 12.
    EXPECT_FLOAT_EQ(back.SampleBone(0, 0.5f).afTranslation[0], 2);
    EXPECT_FLOAT_EQ(back.m_pTracks[0].m_fValueScale, 1);
}

TEST(AnimFile, DamagedFilesFail)
{
    std::unique_ptr<VellAnim> src(MakeClip());
    const std::vector<uint8_t> good = BlockBytes(WriteAnim(*src, 3));
    // Head 12, name 4 + 4, duration 4, second name 4 + 5, wordC 4, root 40: then the track count.
    const size_t uTrackCountAt = 12 + 8 + 4 + 9 + 4 + 40;
    // With the names "Walk" and "walk2" the track count is at byte 77 and the first key count at
    // byte 93.
    const size_t uFirstKeyCountAt = uTrackCountAt + 8 + 8;
    const struct
    {
        const char* szWhat;
        size_t uAt;
        uint32_t uValue;
    } aCases[] = {
        {"a billion tracks", uTrackCountAt, 1000000000u},
        {"a billion keys", uFirstKeyCountAt, 1000000000u},
        {"all keys", uFirstKeyCountAt, 0xFFFFFFFFu},
    };
    for (const auto& c : aCases)
    {
        std::vector<uint8_t> bad = good;
        // The file was written in the machine's own byte order, so the value is copied in as it
        // is. Offset 77 is not aligned to four bytes, which memcpy allows.
        std::memcpy(bad.data() + c.uAt, &c.uValue, 4);
        VellAnim anim;
        EXPECT_FALSE(anim.Load(BlockOf(bad), "bad.qxa")) << c.szWhat;
    }
    // The cuts leave nothing, part of the 12-byte head, half the file, and all but the last byte.
    for (size_t n : {size_t(0), size_t(5), good.size() / 2, good.size() - 1})
    {
        VellAnim anim;
        EXPECT_FALSE(anim.Load(BlockOf(std::vector<uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(n))), "cut"))
            << n;
    }
}

} // namespace
} // namespace Vell
