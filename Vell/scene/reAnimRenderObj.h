// The render object of a game object whose state has a skinned mesh: each update turns the clip
// of the object's main channel into a pose (bone matrices in object space) and the skinning
// matrices that skinned vertex formats index. The blending of channels, look-ats and the
// fitting of bones to the ground are not part of it yet.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "Tamb/math/mathFloat.h"
#include "Vell/scene/reMeshRenderObj.h"

namespace Vell {

class VellAnim;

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

    // The clip at a time in ms into it: every used bone's local transform under its parent
    // (the clip's root transform for a root bone), then bind x pose per bone. Without a clip the
    // pose stays as it was.
    void UpdatePose(int32_t nClipTime);
    // Three rows of four floats per bone: the first three columns of bind x pose. Kept once per
    // frame parity: updates write the build's half while the render thread draws from its own.
    const float* GetSkinningMatrices(int32_t nParity) const
    {
        return m_aSkinning.data() + size_t(nParity & 1) * size_t(m_nBones) * 12;
    }
    int32_t GetBoneCount() const { return m_nBones; }
    VellAnim* GetClip() const { return m_pClip; }

    static std::atomic<int32_t> s_nLive;
    static std::atomic<int32_t> s_nPoseUpdates;

private:
    // The bone's matrix from its parent's (resolved first), or from the root for a root bone.
    void Resolve(int32_t nBone, const Matrix4x4& mRoot, int32_t nDepth);

    VellAnim* m_pClip = nullptr;
    int32_t m_nBones = 0;
    std::vector<Matrix4x4> m_aPose;
    std::vector<Matrix4x4> m_aLocal;
    std::vector<uint8_t> m_aResolved;
    std::vector<float> m_aSkinning;
};

} // namespace Vell
