// Pose sources of the animated render object: clip slots that sample one clip at their timing's
// time, weighted blenders of up to four sources with optional per-bone masks, and the channel
// player that crossfades between two clip slots when a channel changes its animation.
#pragma once

#include <cstdint>
#include <vector>

#include "Vell/assets/vaAnim.h"

namespace Kesh {
struct AnimChannel;
}

namespace Vell {

class MeshSkeleton;

// The bone transforms a source computed in Update and the skeleton they belong to.
struct AnimPose
{
    BoneTransform* pBones = nullptr;
    const MeshSkeleton* pSkeleton = nullptr;
};

class VellAnimSource
{
public:
    virtual ~VellAnimSource() = default;
    virtual void Dump(int32_t /*nLevel*/) {}
    virtual void EvaluateBone(BoneTransform& out, int32_t nBone) = 0;
    virtual bool Update() { return false; }
    virtual void SetTime(int32_t /*nTime*/) {}
    virtual void SetTimeSource(const float* /*pSeconds*/) {}
    virtual const AnimPose* GetPose() { return nullptr; }
};

// Per-bone percentages of a channel (100 plays the bone fully).
struct AnimBoneMask
{
    std::vector<int32_t> aPercent;
    float Factor(int32_t nBone) const
    {
        return nBone >= 0 && size_t(nBone) < aPercent.size() ? float(aPercent[size_t(nBone)]) * 0.01f : 0.0f;
    }
};

class VellAnimBlender : public VellAnimSource
{
public:
    static constexpr uint32_t uMaxSources = 4;

    void Dump(int32_t nLevel) override;
    void EvaluateBone(BoneTransform& out, int32_t nBone) override;
    // Normalizes the weights, then evaluates every bone of the skeleton into the pose buffer.
    bool Update() override;
    void SetTime(int32_t nTime) override;
    void SetTimeSource(const float* pSeconds) override { m_pTimeSource = pSeconds; }
    const AnimPose* GetPose() override { return &m_Pose; }

    virtual int32_t AddSource(VellAnimSource* pSource, float fWeight);
    virtual bool SetSource(uint32_t uIndex, VellAnimSource* pSource, float fWeight);
    virtual float SetWeight(uint32_t uIndex, float fWeight);
    virtual float GetWeight(uint32_t uIndex) const;
    virtual bool SetMask(uint32_t uIndex, const AnimBoneMask* pMask);

    // A pose buffer of identity transforms, one per bone of the skeleton; false when it already
    // has a skeleton.
    bool Bind(const MeshSkeleton* pSkeleton);
    uint32_t GetSourceCount() const { return m_uSources; }
    int32_t GetBoneCount() const { return int32_t(m_aBones.size()); }

private:
    struct Entry
    {
        VellAnimSource* pSource = nullptr;
        const AnimBoneMask* pMask = nullptr;
        float fWeight = 0;
    };
    std::vector<BoneTransform> m_aBones;
    AnimPose m_Pose;
    const float* m_pTimeSource = nullptr;
    Entry m_aEntries[uMaxSources];
    uint32_t m_uSources = 0;
};

// Where a clip slot stands in its clip: ms in, seconds out.
struct AnimClipTiming
{
    float fTime = 0;      // seconds, the output
    int32_t nOffset = 0;  // ms into the clip at nStart
    int32_t nDuration = 0;
    int32_t nStart = 0;
    int32_t nSpeed = 1000; // per mille
    bool bClamp = false;   // plays once

    void Init(int32_t nStartTime, int32_t nOffsetMs, int32_t nDurationMs, bool bClampEnd);
    int32_t LocalTime(int32_t t);
    void SetSpeed(int32_t nNewSpeed, int32_t t);
};

// One clip slot of a channel: samples its clip at the time its time source holds.
class AnimClipSlot : public VellAnimSource
{
public:
    void EvaluateBone(BoneTransform& out, int32_t nBone) override;
    void SetTime(int32_t nTime) override { m_Timing.LocalTime(nTime); }
    void SetTimeSource(const float* pSeconds) override { m_pTimeSource = pSeconds; }

    AnimClipTiming m_Timing;
    const VellAnim* m_pClip = nullptr;
    const float* m_pTimeSource = nullptr;
};

// One animation channel of an animated object: two clip slots, the blender that mixes them
// (the crossfade) and the copy of the object's channel record it last played.
class AnimChannelPlayer
{
public:
    AnimChannelPlayer();
    AnimChannelPlayer(const AnimChannelPlayer&) = delete;
    AnimChannelPlayer& operator=(const AnimChannelPlayer&) = delete;

    // Joins the top blender: weight 1 for the main channel, 0 for the others.
    void Attach(VellAnimBlender& top, int32_t nChannel);
    // A new animation from the channel record: a restart crossfades from the playing slot into
    // a free one over nCrossfade ms. pMask: the record's mask turned into per-bone percentages
    // (null for none); nSpeedModifier scales the record's phase (per mille). Returns false when
    // both slots are busy (a double update).
    bool SetAnimation(VellAnimBlender& top, const Kesh::AnimChannel& record, const void* pRecordMask,
                      const AnimBoneMask* pMask, const VellAnim* pClip, int32_t t, int32_t nCrossfade, bool bRestart,
                      int32_t nSpeedModifier);
    // This frame's speed (nSpeedModifier per mille), channel weight and crossfade weights.
    void Tick(VellAnimBlender& top, int32_t t, int32_t nSpeedModifier);

    bool IsPlaying() const { return m_nCurrent != -1 || m_nPrevious != -1; }
    float GetSlotWeight(int32_t nSlot) const { return m_Blender.GetWeight(uint32_t(nSlot)); }
    const Kesh::AnimChannel& GetRecord() const { return *reinterpret_cast<const Kesh::AnimChannel*>(m_Record); }

    AnimClipSlot m_aSlots[2];
    int32_t m_nPrevious = -1;
    int32_t m_nCurrent = -1;
    AnimBoneMask m_Mask;
    bool m_bHasMask = false;
    VellAnimBlender m_Blender;
    int32_t m_nTopIndex = -1;
    // The record as last played (a Kesh::AnimChannel), its mask pointer kept apart.
    alignas(4) unsigned char m_Record[44] = {};
    const void* m_pRecordMask = nullptr;
    int16_t m_nState = -1;
    uint16_t m_uFlags = 0;
    int32_t m_nCrossfadeStart = 0;
    int32_t m_nCrossfadeDuration = 0;
};

// The blended quaternion of two look-at rotations at x in [0, 1]: a logistic ease, or a plain
// lerp with "vell.LookatLerpLinear"; normalized either way.
void BlendLookatRotation(const float from[4], const float to[4], float x, float out[4]);

} // namespace Vell
