// Channels of the animated render object: weight normalization and per-bone blending, clip
// timing, crossfades between a channel's clips, clips that do not fit, masks on extra channels,
// the loop-end switch, look-at blending and fitting to the ground without a map.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Kesh/entities/entEntity.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objLookat.h"
#include "Kesh/vars/varCatalogue.h"
#include "Vell/assets/vaAnim.h"
#include "Vell/assets/vaMesh.h"
#include "Vell/scene/reAnimRenderObj.h"
#include "Vell/scene/reAnimRenderObjBlend.h"

namespace Vell {
namespace {

// A source that gives every bone one fixed transform.
class FixedPoseSource final : public VellAnimSource
{
public:
    // Sets only x and the rotation; the other fields keep BoneTransform's defaults. The scale
    // expectations further down count on a default scale of 1.
    FixedPoseSource(float x, const float q[4])
    {
        t.afTranslation[0] = x;
        for (int c = 0; c < 4; ++c)
            t.afRotation[c] = q[c];
    }
    // The bone index is ignored and the stored transform is copied whole, so one source can fill
    // several blender slots or answer for any bone.
    void EvaluateBone(BoneTransform& out, int32_t) override { out = t; }
    BoneTransform t;
};

// Quaternions are stored x, y, z, w, so the identity has its 1 last.
const float kNoTurn[4] = {0, 0, 0, 1};

// Two bones, "root" and its child "hand", both used; no bind offsets.
std::unique_ptr<VellMesh> MakeArmMesh(uint32_t uSkeletonId = 0)
{
    auto m = std::make_unique<VellMesh>();
    m->m_sName = "Meshes/Arm.qxm";
    m->m_nSubMeshes = 1;
    m->m_pSubMeshes = new SubMeshDev[1];
    m->m_pSkeleton = new MeshSkeleton;
    m->m_pSkeleton->m_uSkeletonId = uSkeletonId;
    // Each bone gives its name, the index of its parent (-1 for none) and whether a submesh uses
    // it. The hand's parent 0 is the root's place in this list.
    m->m_pSkeleton->m_aBones = {MeshBone{StrID("root"), -1, true}, MeshBone{StrID("hand"), 0, true}};
    return m;
}

// The root moves along x from x0 at 0 s to x1 at 1 s (1000 ms); the hand sits still at
// (0, 1, 0) from it.
std::unique_ptr<VellAnim> MakeArmClip(float x0, float x1, uint32_t uTracks = 6, uint32_t uSkeletonId = 0)
{
    // A bone takes three tracks in a row: translation at b * 3, rotation at b * 3 + 1, scale at b
    // * 3 + 2. The default of 6 therefore fits the two bones of MakeArmMesh; 3 or 9 make a clip
    // for one or three bones.
    auto a = std::make_unique<VellAnim>();
    a->m_sName = "Arm_move";
    a->m_nDuration = 1000;
    a->m_uSkeletonId = uSkeletonId;
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be
    // used in a function that returns one.
    EXPECT_TRUE(a->SetTrackCount(uTracks));
    VellAnim::Track& t = a->m_pTracks[0];
    EXPECT_TRUE(t.Allocate(3, 0, 2));
    // Key times are in seconds although the duration above is in milliseconds. The values lie key
    // after key, three floats to a key.
    const float times[2] = {0, 1}, values[6] = {x0, 0, 0, x1, 0, 0};
    std::memcpy(t.m_pTimes, times, sizeof times);
    std::memcpy(t.m_pValues, values, sizeof values);
    // With 3 tracks there is no hand, and index 3 would lie past the end of the array.
    if (uTracks > 3)
    {
        // A track with a single key keeps its value inline and needs no time, unlike the two-key
        // track above.
        a->m_pTracks[3].Allocate(3, 0, 1);
        a->m_pTracks[3].m_afInline[1] = 1.0f;
    }
    // Gives every whole bone an identity rotation and a scale of 1. With 6 tracks b runs over 0
    // and 1 and fills tracks 1, 2, 4 and 5; with 9 it also reaches 7 and 8.
    for (uint32_t b = 0; b * 3 + 2 < uTracks; ++b)
    {
        a->m_pTracks[b * 3 + 1].Allocate(1, 0, 1);
        a->m_pTracks[b * 3 + 1].m_afInline[3] = 1.0f;
        a->m_pTracks[b * 3 + 2].Allocate(3, 0, 1);
        for (int c = 0; c < 3; ++c)
            a->m_pTracks[b * 3 + 2].m_afInline[c] = 1.0f;
    }
    return a;
}

// The start time and flags are written after Init, so they hold whatever Init puts there.
Kesh::AnimChannel ChannelRecord(int16_t nState, int32_t nStart = 0, int16_t nFlags = 0)
{
    Kesh::AnimChannel c;
    c.Init(nState);
    c.m_nSpeedStart = nStart;
    c.m_nFlags = nFlags;
    return c;
}

// Matrices keep the translation in row 3. GetBoneMatrix gives null for an index outside the
// skeleton and this does not check, so the object needs its state data first.
float ArmRootX(VellAnimRenderObj& ro)
{
    return ro.GetBoneMatrix(0)->m[3][0];
}

// Sets an engine variable for one scope. The destructor puts the old value back even when a
// failing ASSERT leaves the test early, so later tests do not inherit it.
struct AnimVarScope
{
    Kesh::LuaInt& v;
    int32_t nOld;
    // nOld is read in the initializer list, before the body overwrites the variable.
    AnimVarScope(Kesh::LuaInt& var, int32_t n) : v(var), nOld(var.m_nValue) { v.m_nValue = n; }
    ~AnimVarScope() { v.m_nValue = nOld; }
};

} // namespace

TEST(AnimBlender, WeightsAreNormalizedOnUpdate)
{
    struct Case
    {
        // The weights are divided by their sum: 3 and 1 become 0.75 and 0.25. Two zeros have no
        // sum to divide by and stay zero.
        float a, b;
    } cases[] = {{0.5f, 0.25f}, {1.0f, 0.0f}, {0.0f, 0.0f}, {3.0f, 1.0f}};
    FixedPoseSource s0(0, kNoTurn), s1(0, kNoTurn);
    for (const Case& c : cases)
    {
        // A new blender for each case, since AddSource takes the next free slot and the indices
        // must start at 0 again.
        VellAnimBlender b;
        ASSERT_EQ(b.AddSource(&s0, c.a), 0);
        ASSERT_EQ(b.AddSource(&s1, c.b), 1);
        EXPECT_TRUE(b.Update()) << "no skeleton: nothing to evaluate, still true";
        const float s = c.a + c.b;
        const float ea = s == 0.0f ? c.a : c.a / s, eb = s == 0.0f ? c.b : c.b / s;
        EXPECT_FLOAT_EQ(b.GetWeight(0), ea) << c.a << " " << c.b;
        EXPECT_FLOAT_EQ(b.GetWeight(1), eb) << c.a << " " << c.b;
    }
}

TEST(AnimBlender, FourSourcesAtMostAndIndicesChecked)
{
    FixedPoseSource s(0, kNoTurn);
    VellAnimBlender b;
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(b.AddSource(&s, 1.0f), i);
    EXPECT_EQ(b.AddSource(&s, 1.0f), -1);
    // SetWeight returns the weight it replaces, here the 1.0 given to AddSource. Index 4 is the
    // first one out of range: the float calls answer it with -1, the others with false.
    EXPECT_FLOAT_EQ(b.SetWeight(2, 0.5f), 1.0f);
    EXPECT_FLOAT_EQ(b.GetWeight(2), 0.5f);
    EXPECT_FLOAT_EQ(b.SetWeight(4, 0.5f), -1.0f);
    EXPECT_FLOAT_EQ(b.GetWeight(4), -1.0f);
    EXPECT_FALSE(b.SetSource(4, &s, 1.0f));
    EXPECT_FALSE(b.SetMask(4, nullptr));
}

TEST(AnimBlender, BonesAreWeightedSumsWithShortestRotationsAndMasks)
{
    // A quarter turn about z, and the same rotation as its negated quaternion.
    const float h = std::sqrt(0.5f);
    const float q[4] = {0, 0, h, h}, qNeg[4] = {0, 0, -h, -h};
    FixedPoseSource a(4.0f, kNoTurn), b(8.0f, q), c(8.0f, qNeg);
    struct Case
    {
        VellAnimSource* pSecond;
        float wa, wb;
        int32_t nMaskPercent; // for the second source, bone 0; -1 no mask
    } cases[] = {{&b, 0.75f, 0.25f, -1}, {&c, 0.75f, 0.25f, -1}, {&b, 0.5f, 0.5f, 0}, {&b, 0.5f, 0.5f, 50}};
    for (const Case& k : cases)
    {
        // Update is not called here, so EvaluateBone works on the weights as given. They already
        // add up to 1 before a mask cuts one down.
        VellAnimBlender bl;
        bl.AddSource(&a, k.wa);
        bl.AddSource(k.pSecond, k.wb);
        // One entry per bone, in percent. The mask is handed over by address, so it has to stay in
        // scope until EvaluateBone has run.
        AnimBoneMask m{{k.nMaskPercent, 100}};
        if (k.nMaskPercent >= 0)
            bl.SetMask(1, &m);
        BoneTransform out;
        bl.EvaluateBone(out, 0);
        // With a mask of 50 the second weight is 0.5 * 0.5 = 0.25, so x is 4 * 0.5 + 8 * 0.25 = 4
        // and the scale is 0.75.
        const float w2 = k.wb * (k.nMaskPercent >= 0 ? float(k.nMaskPercent) * 0.01f : 1.0f);
        EXPECT_FLOAT_EQ(out.afTranslation[0], 4.0f * k.wa + 8.0f * w2);
        EXPECT_FLOAT_EQ(out.afScale[0], k.wa + w2) << "scales add up, not renormalized";
        if (w2 == 0.0f)
        {
            // A single contributor keeps its rotation scaled by its weight.
            EXPECT_FLOAT_EQ(out.afRotation[3], k.wa);
            continue;
        }
        // Both rotations end on the same side: the result lies between identity and q.
        const float ex[4] = {0, 0, w2 * h, k.wa + w2 * h};
        // The summed quaternion is brought back to unit length. For weights 0.75 and 0.25, z
        // 0.1768 and w 0.9268 have length 0.9435 and give 0.1874 and 0.9823. The negated source
        // must give the same, which needs its sign flipped before adding; otherwise the two would
        // partly cancel.
        const float l = std::sqrt(ex[2] * ex[2] + ex[3] * ex[3]);
        EXPECT_NEAR(out.afRotation[2], ex[2] / l, 1e-6f);
        EXPECT_NEAR(out.afRotation[3], ex[3] / l, 1e-6f);
        EXPECT_TRUE(out.bDirty);
    }
}

TEST(AnimClipTiming, LocalTimes)
{
    struct Case
    {
        // Speed is in thousandths: 600 ms at 2000 are 1200 ms of clip, which wrap to 200 when
        // looping and stop at 1000 when clamped. Going backwards, 100 - 300 = -200 clamps to 0 or
        // wraps to 800.
        int32_t nOffset, nSpeed;
        bool bClamp;
        int32_t t, nLocal;
    } cases[] = {
        {0, 2000, false, 600, 200},  {0, 2000, true, 600, 1000}, {0, 1000, false, 2500, 500},
        {100, -1000, true, 300, 0},  // backwards past the start of a clip played once: its first frame
        {100, -1000, false, 300, 800}, // backwards and looping: wraps like forwards
        {0, 500, false, -400, 800},
    };
    for (const Case& c : cases)
    {
        AnimClipTiming t;
        t.Init(0, c.nOffset, 1000, c.bClamp);
        t.nSpeed = c.nSpeed;
        EXPECT_EQ(t.LocalTime(c.t), c.nLocal) << c.nOffset << " " << c.nSpeed << " " << c.t;
        EXPECT_FLOAT_EQ(t.fTime, float(c.nLocal) * 0.001f);
    }
    AnimClipTiming none;
    none.fTime = 0.25f;
    EXPECT_EQ(none.LocalTime(500), 0);
    EXPECT_FLOAT_EQ(none.fTime, 0.25f) << "no duration: the time stays";
    // A speed change keeps the clip where it was at that instant.
    AnimClipTiming s;
    s.Init(0, 0, 1000, true);
    // The arguments are the new speed, then the time of the change. At 600 the clip is at 400 +
    // 200 * 0.5 = 500; applying the new speed from the start would make it jump back to 300.
    s.SetSpeed(500, 400);
    EXPECT_EQ(s.LocalTime(400), 400);
    EXPECT_EQ(s.LocalTime(600), 500);
}

TEST(AnimRenderObjChannels, ACrossfadeMovesFromTheOldClipToTheNew)
{
    auto mesh = MakeArmMesh();
    // Both keys of each clip are equal, so the root's x depends on the blend weights alone and not
    // on the clip time.
    auto still = MakeArmClip(0, 0), moved = MakeArmClip(4, 4);
    auto* ro = new VellAnimRenderObj(nullptr, nullptr);
    // SetStateData returns true on failure, whereas PlayAnimation returns 0 on success.
    ASSERT_FALSE(ro->SetStateData(mesh.get()));
    ASSERT_EQ(ro->PlayAnimation(0, ChannelRecord(1), 1, still.get(), 0, 200, true), 0);
    ASSERT_EQ(ro->PlayAnimation(0, ChannelRecord(2, 1000), 2, moved.get(), 1000, 200, true), 0);
    // The new clip is the current one from the moment it is played, even while its weight is still
    // 0.
    EXPECT_EQ(ro->GetCurrentClip(), moved.get());
    AnimChannelPlayer& p = *ro->GetChannel(0);
    struct Step
    {
        // The fade starts at 1000 and lasts 200 ms, so 1050 gives 50 / 200 = 0.25. At 1200 the old
        // clip is dropped and m_nPrevious goes back to -1.
        int32_t t;
        float fCurrent; // weight of the new clip; the old one has the rest
        bool bFading;
    } steps[] = {{1000, 0.0f, true}, {1050, 0.25f, true}, {1150, 0.75f, true}, {1200, 1.0f, false}, {1300, 1.0f, false}};
    for (const Step& s : steps)
    {
        ro->UpdatePose(s.t);
        EXPECT_FLOAT_EQ(p.GetSlotWeight(p.m_nCurrent), s.fCurrent) << s.t;
        EXPECT_EQ(p.m_nPrevious != -1, s.bFading) << s.t;
        if (s.bFading)
        {
            EXPECT_FLOAT_EQ(p.GetSlotWeight(p.m_nPrevious), 1.0f - s.fCurrent) << s.t;
        }
        EXPECT_FLOAT_EQ(ArmRootX(*ro), 4.0f * s.fCurrent) << s.t;
        EXPECT_FLOAT_EQ(ro->GetBoneMatrix(1)->m[3][0], 4.0f * s.fCurrent) << "the hand follows, " << s.t;
    }
    // A change without crossfade (flag on the record) switches at once.
    ASSERT_EQ(ro->PlayAnimation(0, ChannelRecord(1, 1400, Kesh::eDontCrossfade), 1, still.get(), 1400, 200, true), 0);
    // Only 50 ms after the change: a 200 ms crossfade would still show the root at 4 * 0.75 = 3.
    ro->UpdatePose(1450);
    EXPECT_EQ(p.m_nPrevious, -1);
    EXPECT_FLOAT_EQ(ArmRootX(*ro), 0.0f);
    ro->Release();
}

TEST(AnimRenderObjChannels, ClipsThatDoNotFitTheSkeletonAreRefused)
{
    struct Case
    {
        // A clip without a skeleton id (0) is accepted by a mesh that has one; two different ids
        // are refused. Whatever the ids, the track count must be three per bone, so 9 and 3 fail
        // on two bones.
        uint32_t uMeshId, uClipId, uTracks;
        int32_t nResult;
    } cases[] = {{0, 0, 6, 0}, {7, 7, 6, 0}, {7, 0, 6, 0}, {7, 8, 6, 1}, {0, 0, 9, 1}, {0, 0, 3, 1}};
    for (const Case& c : cases)
    {
        auto mesh = MakeArmMesh(c.uMeshId);
        auto clip = MakeArmClip(1, 1, c.uTracks, c.uClipId);
        auto* ro = new VellAnimRenderObj(nullptr, nullptr);
        ASSERT_FALSE(ro->SetStateData(mesh.get()));
        EXPECT_EQ(ro->PlayAnimation(0, ChannelRecord(1), 1, clip.get(), 0, 0, true), c.nResult) << c.uTracks;
        EXPECT_EQ(ro->GetCurrentClip(), c.nResult == 0 ? clip.get() : nullptr);
        ro->UpdatePose(0);
        EXPECT_FLOAT_EQ(ArmRootX(*ro), c.nResult == 0 ? 1.0f : 0.0f) << "a refused clip leaves the pose";
        ro->Release();
    }
}

TEST(AnimRenderObjChannels, AnExtraChannelWithAMaskMovesOnlyItsBones)
{
    auto mesh = MakeArmMesh();
    auto base = MakeArmClip(0, 0), wave = MakeArmClip(6, 6);
    Kesh::Entity::AnimMask mask;
    mask.m_name = StrID("Arm");
    mask.m_Bones = {{StrID("Hand"), 100}};
    // A mask file's weight at the bottom of its range, taken the other way round.
    Kesh::Entity::AnimMask extreme;
    // 100 minus INT32_MIN does not fit in an int32_t, so inverting this weight must not be done in
    // plain 32-bit arithmetic. The root is not listed, so the inverted mask gives it full weight.
    extreme.m_Bones = {{StrID("hand"), INT32_MIN}};
    struct Case
    {
        const Kesh::Entity::AnimMask* pMask;
        bool bInverse;
        // Where the wave reaches the root, x is 0 * 0.5 + 6 * 0.5 = 3.
        float fRoot;
    } cases[] = {{nullptr, false, 3.0f}, {&mask, false, 0.0f}, {&mask, true, 3.0f}, {&extreme, true, 3.0f}};
    for (const Case& c : cases)
    {
        auto* ro = new VellAnimRenderObj(nullptr, nullptr);
        ASSERT_FALSE(ro->SetStateData(mesh.get()));
        ASSERT_EQ(ro->PlayAnimation(0, ChannelRecord(1), 1, base.get(), 0, 0, true), 0);
        Kesh::AnimChannel r = ChannelRecord(5, 0, c.bInverse ? Kesh::eMaskInverse : 0);
        r.SetMask(c.pMask);
        ASSERT_EQ(ro->PlayAnimation(1, r, 5, wave.get(), 0, 0, true), 0);
        // Playing on channel 1 has created channel 3 as well.
        ASSERT_NE(ro->GetChannel(3), nullptr) << "the extra channels come together";
        ro->UpdatePose(100);
        // Both channels weigh 1, normalized to halves; a masked-out bone keeps the main channel.
        EXPECT_FLOAT_EQ(ArmRootX(*ro), c.fRoot) << (c.pMask != nullptr) << c.bInverse;
        ro->Release();
    }
}

TEST(AnimRenderObjChannels, AnotherMaskOnTheChannelTakesEffect)
{
    auto mesh = MakeArmMesh();
    auto base = MakeArmClip(0, 0), wave = MakeArmClip(6, 6);
    Kesh::Entity::AnimMask hand, root;
    hand.m_Bones = {{StrID("hand"), 100}};
    root.m_Bones = {{StrID("root"), 100}};
    auto* ro = new VellAnimRenderObj(nullptr, nullptr);
    ASSERT_FALSE(ro->SetStateData(mesh.get()));
    ASSERT_EQ(ro->PlayAnimation(0, ChannelRecord(1), 1, base.get(), 0, 0, true), 0);
    struct Step
    {
        // State and clip stay the same from step to step and only the mask differs, so a channel
        // that compared just those two would miss the change. Both sides of each fade are the same
        // wave, and the new mask already counts in full 50 ms into it.
        const Kesh::Entity::AnimMask* pMask;
        int32_t t;
        float fRoot;
    } steps[] = {{&hand, 0, 0.0f}, {&root, 200, 3.0f}, {&hand, 400, 0.0f}};
    for (const Step& s : steps)
    {
        Kesh::AnimChannel r = ChannelRecord(5, s.t);
        r.SetMask(s.pMask);
        ASSERT_EQ(ro->PlayAnimation(1, r, 5, wave.get(), s.t, 200, true), 0);
        ro->UpdatePose(s.t + 50);
        EXPECT_FLOAT_EQ(ArmRootX(*ro), s.fRoot) << s.t;
    }
    ro->Release();
}

TEST(AnimRenderObjChannels, AClearedExtraChannelLeavesTheMainOneAlone)
{
    auto mesh = MakeArmMesh();
    auto base = MakeArmClip(2, 2), wave = MakeArmClip(6, 6);
    auto* ro = new VellAnimRenderObj(nullptr, nullptr);
    ASSERT_FALSE(ro->SetStateData(mesh.get()));
    ASSERT_EQ(ro->PlayAnimation(0, ChannelRecord(1), 1, base.get(), 0, 0, true), 0);
    ASSERT_EQ(ro->PlayAnimation(1, ChannelRecord(5), 5, wave.get(), 0, 0, true), 0);
    ro->UpdatePose(100);
    EXPECT_FLOAT_EQ(ArmRootX(*ro), 4.0f) << "two channels of weight 1 share the bone";
    // State -1 with a null clip empties the channel and counts as success. At 300, half of the 200
    // ms passed here, the wave no longer adds anything: x is 2 and not a mix with 6.
    ASSERT_EQ(ro->PlayAnimation(1, ChannelRecord(-1, 200), -1, nullptr, 200, 200, true), 0);
    ro->UpdatePose(300);
    EXPECT_FLOAT_EQ(ArmRootX(*ro), 2.0f);
    EXPECT_FLOAT_EQ(ro->GetBoneMatrix(1)->m[3][1], 1.0f);
    ro->Release();
}

TEST(AnimRenderObjChannels, LoopEndSwitchMovesWholeLoopsOneMsOn)
{
    auto mesh = MakeArmMesh();
    auto clip = MakeArmClip(0, 1);
    struct Case
    {
        // x equals the local time in seconds, so the shift is visible: 2000 is evaluated as 2001
        // and gives 0.001 instead of 0. The end of the first loop, 1000, is not moved, nor is
        // 1999, which is no whole loop.
        int32_t nSwitch, t, nEvaluated;
    } cases[] = {{1, 2000, 2001}, {1, 1999, 1999}, {1, 1000, 1000}, {0, 2000, 2000}, {1, 3000, 3001}};
    for (const Case& c : cases)
    {
        AnimVarScope v(Kesh::Vars::vell_LoopedAnimsOffByOneAtEnd, c.nSwitch);
        auto* ro = new VellAnimRenderObj(nullptr, nullptr);
        ASSERT_FALSE(ro->SetStateData(mesh.get()));
        ASSERT_EQ(ro->PlayAnimation(0, ChannelRecord(1), 1, clip.get(), 0, 0, true), 0);
        ro->UpdatePose(c.t);
        EXPECT_NEAR(ArmRootX(*ro), float(c.nEvaluated % 1000) * 0.001f, 1e-6f) << c.nSwitch << " " << c.t;
        ro->Release();
    }
}

TEST(AnimLookAt, LogisticBlendIsHalfWayAtHalfTime)
{
    const float h = std::sqrt(0.5f);
    const float to[4] = {0, 0, h, h};
    struct Case
    {
        int32_t nLinear;
        float x;
    } cases[] = {{0, 0.5f}, {0, 0.0f}, {0, 1.0f}, {1, 0.25f}};
    for (const Case& c : cases)
    {
        AnimVarScope v(Kesh::Vars::vell_LookatLerpLinear, c.nLinear);
        float q[4];
        BlendLookatRotation(kNoTurn, to, c.x, q);
        // The logistic curve does not quite reach its ends: x = 0 gives 1 / (e^6 + 1), about
        // 0.0025, and x = 1 about 0.9975. The linear setting uses x itself.
        const float w = c.nLinear ? c.x : 1.0f / (1.0f / std::exp(12.0f * (c.x - 0.5f)) + 1.0f);
        // Component-wise mix of the identity and the quarter turn, normalized below. At w = 0.5, z
        // is 0.3536 and s 0.8536, which normalize to 0.3827 and 0.9239, exactly an eighth of a
        // turn.
        const float z = w * h, s = 1.0f - w + w * h;
        const float l = std::sqrt(z * z + s * s);
        EXPECT_NEAR(q[2], z / l, 1e-6f) << c.x;
        EXPECT_NEAR(q[3], s / l, 1e-6f) << c.x;
    }
}

TEST(AnimLookAt, ABoneTurnsToItsTargetAndBlendsBackWhenRemoved)
{
    auto mesh = MakeArmMesh();
    auto clip = MakeArmClip(0, 0);
    auto* ro = new VellAnimRenderObj(nullptr, nullptr);
    ASSERT_FALSE(ro->SetStateData(mesh.get()));
    ASSERT_EQ(ro->PlayAnimation(0, ChannelRecord(1), 1, clip.get(), 0, 0, true), 0);
    // The root aims its x axis, turning about z, at a point 45 degrees round from it.
    Kesh::LookatTarget t;
    t.m_Name = StrID("root");
    t.m_Point[0] = 10.0f;
    t.m_Point[1] = 10.0f;
    t.m_nStartTime = 0;
    t.m_nBlendTime = 500;
    t.m_bChanged = 1;
    // StartLookAt takes the target by reference and clears its changed mark once it has taken it
    // up.
    ro->StartLookAt(t);
    EXPECT_EQ(t.m_bChanged, 0);
    EXPECT_EQ(ro->GetActiveLookAts(), 1);
    const double kPi = 3.14159265358979;
    struct Step
    {
        // Blending in runs from 0 to 500, so 250 is half of 45 degrees. At 600 the full angle is
        // expected, not the 0.9975 at which the logistic curve ends.
        int32_t t;
        double fAngle; // of the root about z
        int32_t nActive;
    } steps[] = {{250, kPi / 8, 1}, {600, kPi / 4, 1}, {1250, kPi / 8, 1}, {1501, 0.0, 0}};
    for (const Step& s : steps)
    {
        // The stop is dated 1000, before the frame that first sees it. With the 500 ms blend time,
        // 1250 is half way back, and at 1501 the look-at is over and no longer counted.
        if (s.t == 1250)
            ro->StopLookAt(0, 1000);
        ro->UpdatePose(s.t);
        // Halfway through a blend the logistic weight is 0.5: half the angle.
        const float* q = ro->GetTopBlender().GetPose()->pBones[0].afRotation;
        // A quaternion holds the sine and cosine of half the angle, while the hand's position
        // below uses the full angle: (0, 1, 0) turned by a lands at (-sin a, cos a).
        EXPECT_NEAR(q[2], std::sin(s.fAngle / 2), 1e-5) << s.t;
        EXPECT_NEAR(q[3], std::cos(s.fAngle / 2), 1e-5) << s.t;
        // The hand, one along y from the root, swings round with it.
        EXPECT_NEAR(ro->GetBoneMatrix(1)->m[3][0], -std::sin(s.fAngle), 1e-5) << s.t;
        EXPECT_NEAR(ro->GetBoneMatrix(1)->m[3][1], std::cos(s.fAngle), 1e-5) << s.t;
        EXPECT_EQ(ro->GetActiveLookAts(), s.nActive) << s.t;
    }
    ro->Release();
}

TEST(AnimLookAt, ATargetObjectThatIsGoneEndsTheLookAt)
{
    auto mesh = MakeArmMesh();
    auto clip = MakeArmClip(0, 0);
    auto* ro = new VellAnimRenderObj(nullptr, nullptr);
    ASSERT_FALSE(ro->SetStateData(mesh.get()));
    ASSERT_EQ(ro->PlayAnimation(0, ChannelRecord(1), 1, clip.get(), 0, 0, true), 0);
    // Zeroed bytes aligned for a GameObject, with no constructor run: no flag is set, so the
    // object does not count as alive.
    alignas(Kesh::GameObject) unsigned char mem[sizeof(Kesh::GameObject)] = {};
    auto& gone = *reinterpret_cast<Kesh::GameObject*>(mem); // not alive
    Kesh::LookatTarget t;
    t.m_Name = StrID("root");
    t.m_pTarget = &gone;
    // The point is set too, 45 degrees off the bone's axis, so falling back to it when the object
    // is gone would show up as a turn.
    t.m_Point[0] = 10.0f;
    t.m_Point[1] = 10.0f;
    t.m_nStartTime = 0;
    t.m_nBlendTime = 100;
    ro->StartLookAt(t);
    ASSERT_EQ(ro->GetActiveLookAts(), 1);
    for (int32_t nTime : {50, 120, 300})
    {
        ro->UpdatePose(nTime);
        // The bone keeps the clip's rotation all along.
        EXPECT_NEAR(ro->GetTopBlender().GetPose()->pBones[0].afRotation[3], 1.0f, 1e-6f) << nTime;
    }
    EXPECT_EQ(ro->GetActiveLookAts(), 0);
    ro->Release();
}

TEST(AnimRenderObjChannels, OnGroundWithoutAMapPutsBonesAtHeightZero)
{
    auto mesh = MakeArmMesh();
    auto clip = MakeArmClip(2, 2);
    // Lifts the whole clip by 5 through its root transform, which gives the ground fitting a
    // height to remove.
    clip->m_RootTransform.afTranslation[2] = 5.0f;
    // The cast gives the list a single element type, which a braced list in a range-for needs.
    for (int16_t nFlags : {int16_t(0), Kesh::eOnGround, Kesh::eTiltByGround})
    {
        auto* ro = new VellAnimRenderObj(nullptr, nullptr);
        ASSERT_FALSE(ro->SetStateData(mesh.get()));
        ASSERT_EQ(ro->PlayAnimation(0, ChannelRecord(1, 0, nFlags), 1, clip.get(), 0, 0, true), 0);
        ro->UpdatePose(0);
        // Only eOnGround brings the bones down to 0; eTiltByGround by itself leaves the height of
        // 5.
        const bool bGround = nFlags == Kesh::eOnGround;
        EXPECT_FLOAT_EQ(ro->GetBoneMatrix(0)->m[3][2], bGround ? 0.0f : 5.0f) << nFlags;
        EXPECT_FLOAT_EQ(ro->GetBoneMatrix(1)->m[3][2], bGround ? 0.0f : 5.0f) << nFlags;
        EXPECT_FLOAT_EQ(ro->GetBoneMatrix(1)->m[3][0], 2.0f) << "x stays, " << nFlags;
        // m[2][2] is the z part of the bone's z axis; it drops below 1 as soon as the bone tilts.
        EXPECT_FLOAT_EQ(ro->GetBoneMatrix(0)->m[2][2], 1.0f) << "no tilt without a map, " << nFlags;
        ro->Release();
    }
}

} // namespace Vell
