// The render object of a game object whose state has a skinned mesh: each update turns the clip
// of the object's main channel into a pose (bone matrices in object space) and the skinning
// matrices that skinned vertex formats index. Up to four channels play at once, each crossfading
// between its clips; bones can turn towards look-at targets and be fitted to the ground.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Tamb/math/mathFloat.h"
#include "Vell/scene/reAnimRenderObjBlend.h"
#include "Vell/scene/reMeshRenderObj.h"

namespace Kesh {
class LookatTarget;
}

namespace Vell {

class VellAnim;
struct BoneLookAtState;

// Told when a channel gets a third animation while it still crossfades between two (object,
// clip name, result, current and previous clip slot).
using AnimDoubleUpdateReport = void (*)(Kesh::GameObject*, const char*, int32_t, int32_t, int32_t);

class VellAnimRenderObj final : public VellRenderObj
{
public:
    VellAnimRenderObj(Kesh::GameObject* pObject, VellAnim* pClip);
    ~VellAnimRenderObj() override;

    // The mesh's operations, then a pose of identity matrices per skeleton bone; true on
    // failure (no skeleton, or no memory).
    bool SetStateData(VellMesh* pMesh) override;
    bool Update(int32_t nTime, uint32_t uUpdateFlags) override;
    int32_t FindBone(const char* szName) override;
    const Matrix4x4* GetBoneMatrix(int32_t nBone) override;

    using Control = AnimClipSlot;

    // A channel's animation from its record: refused (1) when the clip does not fit the
    // skeleton, -1 when both clip slots of the channel are busy (reported), else 0. nState is
    // the state the channel plays (the object's state on channel 0).
    int32_t PlayAnimation(int32_t nChannel, const Kesh::AnimChannel& record, int32_t nState, const VellAnim* pClip,
                          int32_t nTime, int32_t nCrossfade, bool bRestart);
    // Reads and clears the object's animation change bits and starts what changed.
    void RefreshAnimations(int32_t nTime);
    // The pose at a time of the object's clock: channel ticks, blending, look-ats, ground fit,
    // skinning matrices. Without a clip on the main channel the pose stays as it was.
    void UpdatePose(int32_t nTime);
    // Every used bone's matrix from the blended local transforms and the root matrix.
    bool ResolvePose(const Matrix4x4& mRoot);

    // Look-ats (the object's records under the look-at lock).
    void SyncLookAts(int32_t nTime);
    void StartLookAt(Kesh::LookatTarget& target);
    void StopLookAt(int32_t nBone, int32_t nTime);
    void ApplyLookAts(const Matrix4x4& mRoot, const Matrix4x4& mWorld, int32_t nTime);
    int32_t GetActiveLookAts() const { return m_nActiveLookAts; }

    // Three rows of four floats per bone: the first three columns of bind x pose. Kept once per
    // frame parity: updates write the build's half while the render thread draws from its own.
    const float* GetSkinningMatrices(int32_t nParity) const
    {
        return m_aSkinning.data() + size_t(nParity & 1) * size_t(m_nBones) * 12;
    }
    int32_t GetBoneCount() const { return m_nBones; }
    // The clip playing on the main channel, else the clip of the state the object was made for.
    const VellAnim* GetClip() const { return m_pCurrentClip ? m_pCurrentClip : m_pStateClip; }
    const VellAnim* GetCurrentClip() const { return m_pCurrentClip; }
    AnimChannelPlayer* GetChannel(int32_t nChannel);
    VellAnimBlender& GetTopBlender() { return m_Top; }

    static std::atomic<int32_t> s_nLive;
    static std::atomic<int32_t> s_nPoseUpdates;
    static std::atomic<int32_t> s_nDoubleUpdates;
    static std::atomic<AnimDoubleUpdateReport> s_pfnDoubleUpdate;

private:
    // The bone's matrix from its parent's (resolved first), or from the root for a root bone.
    void Resolve(int32_t nBone, const Matrix4x4& mRoot, int32_t nDepth);
    void FitToGround(const Matrix4x4& mWorld, uint32_t uFlags);
    bool AimRotation(int32_t nBone, const Matrix4x4& mWorld, int32_t nTime, float q[4]);
    Matrix4x4 WorldMatrix() const;
    int32_t SpeedModifier(int32_t nState) const;

    VellAnim* m_pStateClip = nullptr;
    const VellAnim* m_pCurrentClip = nullptr;
    const VellMesh* m_pSetupMesh = nullptr;
    int32_t m_nBones = 0;
    AnimChannelPlayer m_Channel0;
    std::unique_ptr<AnimChannelPlayer[]> m_pExtra; // channels 1 to 3
    VellAnimBlender m_Top;
    std::vector<Matrix4x4> m_aPose;
    std::vector<uint8_t> m_aResolved;
    std::vector<float> m_aSkinning;
    int32_t m_nActiveLookAts = 0;
    std::unique_ptr<BoneLookAtState[]> m_pLookAts;
};

} // namespace Vell
