#include "Vell/scene/reAnimRenderObj.h"

#include <cstring>
#include <new>

#include "Kesh/objects/objGameObject.h"
#include "Tamb/base/tbStrID.h"
#include "Vell/assets/vaAnim.h"
#include "Vell/assets/vaMesh.h"
#include "Vell/core/reEngine.h"
#include "Vell/scene/reObjectReads.h"

namespace Vell {

std::atomic<int32_t> VellAnimRenderObj::s_nLive{0};
std::atomic<int32_t> VellAnimRenderObj::s_nPoseUpdates{0};

namespace {

static_assert(sizeof(Mat4) == sizeof(Matrix4x4), "bone matrices are copied between the two forms");

Matrix4x4 Identity()
{
    Matrix4x4 m{};
    for (int i = 0; i < 4; ++i)
        m.m[i][i] = 1.0f;
    return m;
}

Matrix4x4 ToMatrix(const Mat4& a)
{
    Matrix4x4 m;
    std::memcpy(&m, &a, sizeof m);
    return m;
}

} // namespace

VellAnimRenderObj::VellAnimRenderObj(Kesh::GameObject* pObject, VellAnim* pClip)
    : VellRenderObj(pObject), m_pClip(pClip)
{
    s_nLive.fetch_add(1, std::memory_order_relaxed);
}

VellAnimRenderObj::~VellAnimRenderObj()
{
    s_nLive.fetch_sub(1, std::memory_order_relaxed);
}

bool VellAnimRenderObj::SetStateData(VellMesh* pMesh)
{
    if (!pMesh || !pMesh->m_pSkeleton || m_nBones != 0)
        return true;
    if (VellRenderObj::SetStateData(pMesh))
        return true;
    const size_t n = pMesh->m_pSkeleton->m_aBones.size();
    try
    {
        m_aPose.assign(n, Identity());
        m_aLocal.assign(n, Identity());
        m_aResolved.assign(n, 0);
        m_aSkinning.assign(2 * n * 12, 0.0f);
    }
    catch (const std::bad_alloc&)
    {
        return true;
    }
    for (size_t b = 0; b < 2 * n; ++b)
        for (int r = 0; r < 3; ++r)
            m_aSkinning[b * 12 + size_t(r) * 5] = 1.0f;
    m_nBones = int32_t(n);
    return false;
}

bool VellAnimRenderObj::Update(int32_t nTime, uint32_t uUpdateFlags)
{
    if (VellRenderObj::Update(nTime, uUpdateFlags))
        return true;
    Kesh::GameObject* o = m_pObject.load(std::memory_order_acquire);
    int32_t nClipTime = 0;
    if (o && m_pClip)
        if (Kesh::ExData* x = o->GetExData())
            nClipTime = x->m_Channel0.GetPhase(nTime, m_pClip->m_nDuration, o->GetAnimSpeedModifier());
    UpdatePose(nClipTime);
    return false;
}

void VellAnimRenderObj::Resolve(int32_t nBone, const Matrix4x4& mRoot, int32_t nDepth)
{
    if (m_aResolved[size_t(nBone)])
        return;
    const MeshSkeleton& s = *m_pMesh->m_pSkeleton;
    const int32_t p = s.m_aBones[size_t(nBone)].m_nParent;
    // A parent chain longer than the skeleton is a cycle: the bone hangs from the root then.
    const bool bParent = p >= 0 && p < m_nBones && p != nBone && nDepth < m_nBones;
    if (bParent)
        Resolve(p, mRoot, nDepth + 1);
    MatrixMultiply(&m_aPose[size_t(nBone)], m_aLocal[size_t(nBone)], bParent ? m_aPose[size_t(p)] : mRoot);
    m_aResolved[size_t(nBone)] = 1;
}

void VellAnimRenderObj::UpdatePose(int32_t nClipTime)
{
    s_nPoseUpdates.fetch_add(1, std::memory_order_relaxed);
    if (!m_pClip || !m_pMesh || !m_pMesh->m_pSkeleton || m_nBones == 0)
        return;
    const MeshSkeleton& s = *m_pMesh->m_pSkeleton;
    BoneTransform root = m_pClip->m_RootTransform;
    root.bDirty = true;
    const Matrix4x4 mRoot = ToMatrix(root.GetMatrix());
    const float fSeconds = float(nClipTime) * 0.001f;
    for (int32_t b = 0; b < m_nBones; ++b)
    {
        m_aResolved[size_t(b)] = 0;
        if (s.m_aBones[size_t(b)].m_bUsed)
        {
            BoneTransform t = m_pClip->SampleBone(b, fSeconds);
            m_aLocal[size_t(b)] = ToMatrix(t.GetMatrix());
        }
    }
    for (int32_t b = 0; b < m_nBones; ++b)
        if (s.m_aBones[size_t(b)].m_bUsed)
            Resolve(b, mRoot, 0);
    // Bones no submesh uses keep their previous matrices.
    const int32_t nParity = g_nBuildParity.load(std::memory_order_relaxed) & 1;
    for (int32_t b = 0; b < m_nBones; ++b)
    {
        Matrix4x4 P = m_aPose[size_t(b)];
        if (s.m_pBindMatrices)
        {
            Matrix4x4 bind;
            std::memcpy(&bind, s.m_pBindMatrices + size_t(b) * 16, sizeof bind);
            MatrixMultiply(&P, bind, m_aPose[size_t(b)]);
        }
        float* pOut = &m_aSkinning[(size_t(nParity) * size_t(m_nBones) + size_t(b)) * 12];
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 4; ++r)
                pOut[c * 4 + r] = P.m[r][c];
    }
}

int32_t VellAnimRenderObj::FindBone(const char* szName)
{
    if (!m_pMesh || !m_pMesh->m_pSkeleton || !szName)
        return -1;
    return m_pMesh->m_pSkeleton->FindBone(StrID(szName));
}

const Matrix4x4* VellAnimRenderObj::GetBoneMatrix(int32_t nBone)
{
    if (nBone < 0 || nBone >= m_nBones)
        return nullptr;
    return &m_aPose[size_t(nBone)];
}

} // namespace Vell
