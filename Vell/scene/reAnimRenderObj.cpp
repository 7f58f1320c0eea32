/*
 * Plays an object's clips on a skeleton and turns the result into object-space bone matrices and
 * skinning matrices. SetStateData sizes the buffers and binds the skeleton; until it has succeeded
 * m_nBones is 0 and UpdatePose returns early. Update starts changed animations through
 * RefreshAnimations and PlayAnimation, then UpdatePose ticks the channels, blends local bone
 * transforms in m_Top, resolves them into m_aPose and writes m_aSkinning. The order matters:
 * look-ats change local rotations before the resolve, ground fitting changes resolved matrices
 * after it.
 */
#include "Vell/scene/reAnimRenderObj.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "Kesh/collision/colWalkable.h"
#include "Kesh/entities/entEntity.h"
#include "Kesh/objects/objEntityLink.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objLookat.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/tbStrID.h"
#include "Tamb/base/tbString.h"
#include "Vell/assets/vaAnim.h"
#include "Vell/assets/vaMesh.h"
#include "Vell/device/reEngineState.h"
#include "Vell/scene/reStateRenderData.h"
#include "Vell/scene/reObjectReads.h"

namespace Vell {

std::atomic<int32_t> VellAnimRenderObj::s_nLive{0};
std::atomic<int32_t> VellAnimRenderObj::s_nPoseUpdates{0};
std::atomic<int32_t> VellAnimRenderObj::s_nDoubleUpdates{0};
std::atomic<AnimDoubleUpdateReport> VellAnimRenderObj::s_pfnDoubleUpdate{nullptr};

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

// One bone's look-at: the blend between the clip's rotation and the aim.
struct BoneLookAtState
{
    // -1 until the first blended frame, when ApplyLookAts takes the target's blend time and starts
    // from the clip's rotation; -1 again once the bone has returned to the clip.
    int32_t nDuration = -1;
    // -1 marks an idle bone, which ApplyLookAts skips; otherwise the time at which the running
    // blend began.
    int32_t nStart = -1;
    float afFrom[4] = {0, 0, 0, 1};
    float afTo[4] = {0, 0, 0, 1};
    // The rotation last shown. A new or stopped look-at blends on from it, so a change in
    // mid-blend does not make the bone jump.
    float afCurrent[4] = {0, 0, 0, 1};
    std::unique_ptr<Kesh::LookatTarget> pTarget;
};

VellAnimRenderObj::VellAnimRenderObj(Kesh::GameObject* pObject, VellAnim* pClip)
    : VellRenderObj(pObject), m_pStateClip(pClip)
{
    s_nLive.fetch_add(1, std::memory_order_relaxed);
}

VellAnimRenderObj::~VellAnimRenderObj()
{
    s_nLive.fetch_sub(1, std::memory_order_relaxed);
}

bool VellAnimRenderObj::SetStateData(VellMesh* pMesh)
{
    if (!pMesh || !pMesh->m_pSkeleton || m_nBones != 0 || m_Top.GetPose()->pSkeleton)
        return true;
    if (VellRenderObj::SetStateData(pMesh))
        return true;
    const size_t n = pMesh->m_pSkeleton->m_aBones.size();
    try
    {
        m_aPose.assign(n, Identity());
        m_aResolved.assign(n, 0);
        // Two halves of 12 floats per bone: 50 bones take 2 x 50 x 12 = 1200 floats.
        m_aSkinning.assign(2 * n * 12, 0.0f);
        // Bind allocates too, so it belongs inside the try; m_nBones is set last and stays 0 after
        // any failure.
        m_Top.Bind(pMesh->m_pSkeleton);
    }
    catch (const std::bad_alloc&)
    {
        return true;
    }
    // Elements 0, 5 and 10 of each 3 x 4 block are its diagonal, so both halves hold identity
    // matrices until a pose is written.
    for (size_t b = 0; b < 2 * n; ++b)
        for (int r = 0; r < 3; ++r)
            m_aSkinning[b * 12 + size_t(r) * 5] = 1.0f;
    m_nBones = int32_t(n);
    return false;
}

// The object's animation speed scaled by the state's own (both per mille).
int32_t VellAnimRenderObj::SpeedModifier(int32_t nState) const
{
    Kesh::GameObject* o = m_pObject.load(std::memory_order_acquire);
    if (!o)
        return 1000;
    // 1000 is normal speed: an object at 1500 in a state at 500 plays at 1500 x 500 / 1000 = 750.
    // The product is formed in 64 bits and clamped before it is narrowed.
    int64_t m = o->GetAnimSpeedModifier();
    if (o->m_pEntity && nState >= 0)
        m = m * o->m_pEntity->GetStateSpeedModifier(nState) / 1000;
    return int32_t(std::clamp<int64_t>(m, -1000000, 1000000));
}

AnimChannelPlayer* VellAnimRenderObj::GetChannel(int32_t nChannel)
{
    if (nChannel == 0)
        return &m_Channel0;
    return nChannel >= 1 && nChannel <= 3 && m_pExtra ? &m_pExtra[nChannel - 1] : nullptr;
}

int32_t VellAnimRenderObj::PlayAnimation(int32_t nChannel, const Kesh::AnimChannel& record, int32_t nState,
                                         const VellAnim* pClip, int32_t nTime, int32_t nCrossfade, bool bRestart)
{
    if (nChannel < 0 || nChannel > 3 || !m_pMesh || !m_pMesh->m_pSkeleton)
        return 1;
    const MeshSkeleton& s = *m_pMesh->m_pSkeleton;
    if (pClip)
    {
        if (s.m_uSkeletonId && pClip->m_uSkeletonId && s.m_uSkeletonId != pClip->m_uSkeletonId)
            return 1;
        // A clip carries three tracks per bone, so a 40-bone skeleton accepts exactly 120 tracks.
        if (uint64_t(pClip->m_uTrackCount) != 3 * uint64_t(s.m_aBones.size()))
            return 1;
    }
    // A null clip is stored as well, and UpdatePose then leaves the pose alone. It also reads the
    // root transform and loop length from this clip.
    if (nChannel == 0)
        m_pCurrentClip = pClip;
    // Attach adds another source to m_Top each time it runs, so it is done once, on first use. The
    // channel keeps the index it gets, which depends on the order in which channels were first
    // played.
    if (nChannel == 0 && m_Channel0.m_nTopIndex == -1)
        m_Channel0.Attach(m_Top, 0);
    if (nChannel > 0 && !m_pExtra)
    {
        m_pExtra.reset(new (std::nothrow) AnimChannelPlayer[3]);
        if (!m_pExtra)
            return 1;
        for (int32_t i = 0; i < 3; ++i)
            m_pExtra[i].Attach(m_Top, i + 1);
    }
    AnimChannelPlayer& p = *GetChannel(nChannel);
    // The record's mask as per-bone percentages of this skeleton; bones it does not name get 0.
    const void* pRecordMask = record.GetMask();
    AnimBoneMask mask;
    if (pRecordMask)
    {
        const auto& m = *static_cast<const Kesh::Entity::AnimMask*>(pRecordMask);
        const bool bInverse = record.m_nFlags & Kesh::eMaskInverse;
        // With eMaskInverse the percentages turn round: bones the record does not name get 100,
        // and one named with weight 30 gets 70.
        mask.aPercent.assign(s.m_aBones.size(), bInverse ? 100 : 0);
        for (const auto& w : m.m_Bones)
        {
            const int32_t b = s.FindBone(StrID(Tamb::StrToLower(w.m_bone.c_str()).c_str()));
            if (b >= 0)
                mask.aPercent[size_t(b)] = bInverse ? int32_t(std::clamp<int64_t>(100 - int64_t(w.m_nWeight), INT32_MIN, INT32_MAX))
                                                    : w.m_nWeight;
        }
    }
    Kesh::AnimChannel r = record;
    r.m_nState = int16_t(nState);
    Kesh::GameObject* o = m_pObject.load(std::memory_order_acquire);
    // pRecordMask only identifies the mask, to detect a change; the percentages are copied by the
    // channel, so the local mask may go out of scope.
    if (!p.SetAnimation(m_Top, r, pRecordMask, pRecordMask ? &mask : nullptr, pClip, nTime, nCrossfade, bRestart,
                        SpeedModifier(nState)))
    {
        s_nDoubleUpdates.fetch_add(1, std::memory_order_relaxed);
        AnimDoubleUpdateReport pfn = s_pfnDoubleUpdate.load(std::memory_order_acquire);
        if (pfn && o)
            pfn(o, pClip ? pClip->m_sName.c_str() : "", -1, p.m_nCurrent, p.m_nPrevious);
        return -1;
    }
    if (pClip && p.m_nCurrent != -1)
        m_pSetupMesh = m_pMesh;
    return 0;
}

void VellAnimRenderObj::RefreshAnimations(int32_t nTime)
{
    Kesh::GameObject* o = m_pObject.load(std::memory_order_acquire);
    if (!o || !o->m_pEntity)
        return;
    // Without the animation component the object's state plays on the main channel with the
    // record's defaults.
    Kesh::ExData* x = o->GetExData();
    // Reading and clearing in one exchange loses no bit that another thread sets in between. Bits
    // 0 to 3 mark changed channels, bits 16 to 19 ask for a restart of the same channels.
    uint32_t uBits = x ? std::atomic_ref<uint32_t>(x->m_uAnimDirtyMask).exchange(0, std::memory_order_acq_rel) : 0;
    const int16_t nState = std::atomic_ref<int16_t>(o->m_nState).load(std::memory_order_relaxed);
    // A state other than the playing one forces a change and restart of channel 0. If no clip is
    // found below, the channel keeps its old state, so the next refresh tries again.
    if (nState != m_Channel0.m_nState)
        uBits |= 0x10001u;
    const uint32_t uChanged = uBits | (uBits >> 16);
    if (!(uChanged & 0xF))
        return;
    const int32_t nCrossfade = std::max(0, Kesh::Vars::vell_ObjAnimDefaultCrossfadeTime.m_nValue);
    auto ClipOf = [&](int32_t nOfState) -> const VellAnim* {
        if (nOfState < 0)
            return nullptr;
        if (nOfState == m_nBoundState && m_pStateClip)
            return m_pStateClip;
        StateRenderData* d = GetStateRenderData(o->m_pEntity, nOfState, true);
        return d ? d->m_pAnim : nullptr;
    };
    // Without a clip the main channel is left as it is and the old animation plays on. The extra
    // channels below do pass a null clip on, which stops them.
    if ((uChanged & 1) && nState != -1)
        if (const VellAnim* pClip = ClipOf(nState))
        {
            Kesh::AnimChannel r;
            if (x)
                r = x->m_Channel0;
            else
                r.Init(nState);
            PlayAnimation(0, r, nState, pClip, nTime, nCrossfade, (uBits & 0x10000) != 0);
        }
    for (int32_t i = 1; i <= 3; ++i)
        if ((uChanged & (1u << i)) && x && x->m_pChannels)
        {
            const Kesh::AnimChannel& c = x->m_pChannels[i - 1];
            PlayAnimation(i, c, c.m_nState, ClipOf(c.m_nState), nTime, nCrossfade, (uBits & (0x10000u << i)) != 0);
        }
}

bool VellAnimRenderObj::Update(int32_t nTime, uint32_t uUpdateFlags)
{
    if (VellRenderObj::Update(nTime, uUpdateFlags))
        return true;
    // Flag 2 holds back newly requested animations; their change bits stay set for a later update,
    // while the pose still advances.
    if (!(uUpdateFlags & 2))
        RefreshAnimations(nTime);
    UpdatePose(nTime);
    return false;
}

Matrix4x4 VellAnimRenderObj::WorldMatrix() const
{
    Matrix4x4 m = Identity();
    const Transform& t = m_aTransforms[g_nBuildParity.load(std::memory_order_relaxed) & 1];
    if (!t.HasPosition())
        return m;
    t.GetMatrix(&m, false);
    return m;
}

// Fills m_aPose for one bone, parents first. The resolved flags limit the work to one computation
// per bone and pass, however many children ask, and a used bone pulls in parents that no submesh
// uses.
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
    BoneTransform& local = m_Top.GetPose()->pBones[nBone];
    // Vectors are rows, so the local matrix stands on the left and the parent, or the root, is
    // applied after it.
    MatrixMultiply(&m_aPose[size_t(nBone)], ToMatrix(local.GetMatrix()), bParent ? m_aPose[size_t(p)] : mRoot);
    m_aResolved[size_t(nBone)] = 1;
}

bool VellAnimRenderObj::ResolvePose(const Matrix4x4& mRoot)
{
    if (!m_pMesh || !m_pMesh->m_pSkeleton || m_nBones == 0 || !m_Top.GetPose()->pBones)
        return true;
    const MeshSkeleton& s = *m_pMesh->m_pSkeleton;
    // The flags belong to one pass; left set, they would keep last frame's matrices.
    std::fill(m_aResolved.begin(), m_aResolved.end(), uint8_t(0));
    // Bones no submesh uses keep their previous matrices.
    for (int32_t b = 0; b < m_nBones; ++b)
        if (s.m_aBones[size_t(b)].m_bUsed)
            Resolve(b, mRoot, 0);
    return true;
}

void VellAnimRenderObj::UpdatePose(int32_t nTime)
{
    s_nPoseUpdates.fetch_add(1, std::memory_order_relaxed);
    if (!m_pMesh || !m_pMesh->m_pSkeleton || m_nBones == 0)
        return;
    SyncLookAts(nTime);
    const Matrix4x4 mWorld = WorldMatrix();
    int32_t t = nTime;
    // Looped clips land on their first frame exactly at a whole number of loops; the switch
    // moves such instants one ms on.
    if (Kesh::Vars::vell_LoopedAnimsOffByOneAtEnd.m_nValue && m_pCurrentClip && m_pCurrentClip->m_nDuration > 0)
    {
        // With a duration of 1000, a start at 5000 and a time of 7000, e is 2000 and t becomes
        // 7001. The end of the first loop, where e equals d, is not moved.
        const int64_t d = m_pCurrentClip->m_nDuration;
        const int64_t e = int64_t(nTime) - m_Channel0.GetRecord().m_nStartTime;
        if (e > d && e % d == 0)
            t = nTime + 1;
    }
    // Ticks come before the blend: they set this frame's speeds and weights, which SetTime and
    // Update then use.
    m_Channel0.Tick(m_Top, t, SpeedModifier(m_Channel0.m_nState));
    if (m_pExtra)
        for (int32_t i = 0; i < 3; ++i)
            if (m_pExtra[i].m_nState != -1)
                m_pExtra[i].Tick(m_Top, t, SpeedModifier(m_pExtra[i].m_nState));
    if (!m_pCurrentClip)
        return;
    BoneTransform root = m_pMesh->m_bIdentityRoot ? BoneTransform() : m_pCurrentClip->m_RootTransform;
    root.bDirty = true;
    const Matrix4x4 mRoot = ToMatrix(root.GetMatrix());
    // SetTime goes first so that the clips are sampled at t. Update rewrites the local bone
    // transforms, so look-at rotations have to be applied again in each frame.
    m_Top.SetTime(t);
    m_Top.Update();
    if (m_nActiveLookAts > 0)
        ApplyLookAts(mRoot, mWorld, t);
    else
        ResolvePose(mRoot);
    // Works on resolved matrices, so each bone is fitted by itself and nothing is passed on to its
    // children.
    FitToGround(mWorld, m_Channel0.m_uFlags);
    const MeshSkeleton& s = *m_pMesh->m_pSkeleton;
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
        // Columns are stored as rows: the translation from row 3 of P ends up in elements 3, 7 and
        // 11, and the fourth column is dropped.
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 4; ++r)
                pOut[c * 4 + r] = P.m[r][c];
    }
}

void VellAnimRenderObj::FitToGround(const Matrix4x4& mWorld, uint32_t uFlags)
{
    const bool bHeight = uFlags & uint16_t(Kesh::eOnGround), bTilt = uFlags & uint16_t(Kesh::eTiltByGround);
    if (!bHeight && !bTilt)
        return;
    Matrix4x4 mInverse;
    if (!MatrixInverse(&mInverse, nullptr, mWorld))
        return;
    // The inverse world rotation without the scale takes the ground's axis into object space.
    Matrix4x4 mInvRot = Identity();
    const Transform& tr = m_aTransforms[g_nBuildParity.load(std::memory_order_relaxed) & 1];
    tr.GetRotationMatrixTransposed(&mInvRot);
    const bool bGrid = Kesh::IsWalkableGridReady();
    const auto ToWorldUnits = [](float v) {
        // A value of 1.29 is held as 1.28999996 and gives 129.1, cut to 129, where plain
        // truncation would give 128. Non-finite values give 0, and the clamp keeps the cast within
        // int32.
        const double d = double(v) * 100.0 + 0.1;
        return std::isfinite(d) ? int32_t(std::clamp(d, -2.0e9, 2.0e9)) : 0;
    };
    for (int32_t b = 0; b < m_nBones; ++b)
    {
        Matrix4x4 W;
        MatrixMultiply(&W, m_aPose[size_t(b)], mWorld);
        Tamb::Point p(ToWorldUnits(W.m[3][0]), ToWorldUnits(W.m[3][1]), ToWorldUnits(W.m[3][2]));
        if (bHeight)
        {
            Tamb::Point q = p;
            // Replaces the bone's height rather than adding to it: a ground height of 250 gives z
            // = 2.5. Without a grid the ground is z = 0.
            W.m[3][2] = bGrid ? float(Kesh::GetWalkableZ(q)) * 0.01f : 0.0f;
            MatrixMultiply(&m_aPose[size_t(b)], W, mInverse);
        }
        if (bTilt && bGrid)
        {
            const Vec3 n = Kesh::GetWalkableNormal(p);
            // For a unit normal this leaves ground within about 1.8 degrees of level alone; on
            // level ground the axis below would have no length.
            if (n.x * n.x + n.y * n.y > 0.001f)
            {
                const Vec3 a{-n.y, n.x, 0.0f};
                const Vec3 axis{a.x * mInvRot.m[0][0] + a.y * mInvRot.m[1][0] + a.z * mInvRot.m[2][0],
                                a.x * mInvRot.m[0][1] + a.y * mInvRot.m[1][1] + a.z * mInvRot.m[2][1],
                                a.x * mInvRot.m[0][2] + a.y * mInvRot.m[1][2] + a.z * mInvRot.m[2][2]};
                Matrix4x4 R;
                MatrixRotationAxis(&R, axis, std::acos(std::clamp(n.z, -1.0f, 1.0f)));
                Matrix4x4& M = m_aPose[size_t(b)];
                const float tx = M.m[3][0], ty = M.m[3][1], tz = M.m[3][2];
                // The translation is taken out for the turn and put back, so the bone tilts about
                // its own origin and not about the object's.
                M.m[3][0] = M.m[3][1] = M.m[3][2] = 0.0f;
                Matrix4x4 out;
                MatrixMultiply(&out, M, R);
                M = out;
                M.m[3][0] = tx;
                M.m[3][1] = ty;
                M.m[3][2] = tz;
            }
        }
    }
}

// ---- look-ats

namespace {

// Passes the object's look-at records on to the render object during RunBlenderPass: Copy starts
// or retargets a bone, Reset lets it go.
class LookAtController final : public Kesh::ILookatController
{
public:
    LookAtController(VellAnimRenderObj& ro, int32_t nTime, bool bHasStates) : m_ro(ro), m_nTime(nTime), m_bStates(bHasStates) {}
    void Reset(const Kesh::LookatTarget& t) override
    {
        if (m_bStates)
            m_ro.StopLookAt(m_ro.FindBone(t.m_Name.c_str()), m_nTime);
    }
    void Copy(Kesh::LookatTarget& t) override { m_ro.StartLookAt(t); }

private:
    VellAnimRenderObj& m_ro;
    int32_t m_nTime;
    bool m_bStates;
};

float Dot3(const float* a, const float* b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// atan(num / den) moved by ±π for a negative den; 0 for den 0.
float AimAngle(float fNum, float fDen)
{
    if (fDen == 0.0f)
        return 0.0f;
    const float a = std::atan(fNum / fDen);
    if (fDen > 0.0f)
        return a;
    return a >= 0.0f ? a - float(M_PI) : a + float(M_PI);
}

float Limit(float v, float fMin, float fMax)
{
    return v < fMin ? fMin : std::min(v, fMax);
}

} // namespace

void VellAnimRenderObj::SyncLookAts(int32_t nTime)
{
    Kesh::GameObject* o = m_pObject.load(std::memory_order_acquire);
    Kesh::LookatData* d = o ? Kesh::GetLookatData(o) : nullptr;
    if (!d)
        return;
    LookAtController c(*this, nTime, m_pLookAts != nullptr);
    d->RunBlenderPass(c);
}

void VellAnimRenderObj::StartLookAt(Kesh::LookatTarget& target)
{
    const int32_t b = FindBone(target.m_Name.c_str());
    if (b < 0)
        return;
    if (!m_pLookAts)
    {
        m_pLookAts.reset(new (std::nothrow) BoneLookAtState[size_t(m_nBones)]);
        if (!m_pLookAts)
            return;
    }
    BoneLookAtState& s = m_pLookAts[b];
    if (!s.pTarget)
    {
        s.pTarget.reset(new (std::nothrow) Kesh::LookatTarget);
        if (!s.pTarget)
            return;
        ++m_nActiveLookAts;
    }
    *s.pTarget = target;
    std::memcpy(s.afFrom, s.afCurrent, sizeof s.afFrom);
    s.nStart = target.m_nStartTime;
    // Cleared once the copy is taken; the early returns above leave the request marked as changed.
    target.m_bChanged = 0;
}

void VellAnimRenderObj::StopLookAt(int32_t nBone, int32_t nTime)
{
    if (!m_pLookAts || nBone < 0 || nBone >= m_nBones)
        return;
    BoneLookAtState& s = m_pLookAts[nBone];
    // The blend back begins now and keeps nDuration. The bone still counts in m_nActiveLookAts
    // until ApplyLookAts has brought it back to the clip.
    s.nStart = nTime;
    std::memcpy(s.afFrom, s.afCurrent, sizeof s.afFrom);
    s.pTarget.reset();
}

// Needs a target on the bone. Builds q from a turn about the up axis and a tilt out of the plane
// across it, each held to the target's limits. False means there is no aim, and ApplyLookAts then
// uses the clip's rotation.
bool VellAnimRenderObj::AimRotation(int32_t nBone, const Matrix4x4& mWorld, int32_t nTime, float q[4])
{
    const Kesh::LookatTarget& tg = *m_pLookAts[nBone].pTarget;
    float T[3] = {tg.m_Point[0], tg.m_Point[1], tg.m_Point[2]};
    if (Kesh::GameObject* pAim = tg.m_pTarget)
    {
        if (!pAim->IsAlive())
        {
            // Frees the target that tg refers to, so tg must not be used after this call. The
            // blend back starts in the same pass, from the rotation last shown.
            StopLookAt(nBone, nTime);
            return false;
        }
        RenderObj* pAimObj = RenderObjOf(pAim);
        if (!pAimObj)
            return false;
        // The first spot of the target's type as drawn this frame, else where the object is.
        Tamb::Point p;
        bool bSpot = false;
        if (tg.m_nTargetSpotType >= 0 && pAim->m_pEntity)
        {
            int32_t nFirst = -1, nEnd = -1;
            Kesh::GetEntityLink()->GetSpotRange(pAim->m_pEntity, pAim->m_nState, tg.m_nTargetSpotType, nFirst, nEnd);
            bSpot = nFirst >= 0 && nFirst < nEnd && pAimObj->GetSpotVisualPos(nFirst, p, pAim);
        }
        if (!bSpot)
            p = pAim->GetVisualPos(pAim->GetTime(), false);
        T[0] = float(p.x) * 0.01f;
        T[1] = float(p.y) * 0.01f;
        T[2] = float(p.z) * 0.01f;
    }
    Matrix4x4 mInverse;
    if (!MatrixInverse(&mInverse, nullptr, mWorld))
        return false;
    const float P0[3] = {T[0], T[1], T[2]};
    // From here on T is in object space, so the angles are taken from the object's origin and not
    // from the bone.
    for (int c = 0; c < 3; ++c)
        T[c] = P0[0] * mInverse.m[0][c] + P0[1] * mInverse.m[1][c] + P0[2] * mInverse.m[2][c] + mInverse.m[3][c];
    const float* F = tg.m_Up;
    const float* A = tg.m_Forward;
    // Side axis, up x forward: up (0,0,1) and forward (0,1,0) give (-1,0,0). Parallel axes leave
    // it at zero instead of dividing by zero.
    float S[3] = {F[1] * A[2] - F[2] * A[1], F[2] * A[0] - F[0] * A[2], F[0] * A[1] - F[1] * A[0]};
    const float l2 = Dot3(S, S);
    for (float& v : S)
        v = l2 > 1e-9f ? v / std::sqrt(l2) : 0.0f;
    // P is the target flattened onto the plane across the up axis. With the axes above, a target
    // at (-1,1,0) lies 1 to the side and 1 forward, a turn of 45 degrees.
    const float ft = Dot3(F, T);
    const float P[3] = {T[0] - F[0] * ft, T[1] - F[1] * ft, T[2] - F[2] * ft};
    const float turn = Limit(AimAngle(Dot3(S, P), Dot3(P, A)), tg.m_fYawMin, tg.m_fYawMax);
    const float st = std::sin(turn / 2), ct = std::cos(turn / 2);
    const float qTurn[4] = {F[0] * st, F[1] * st, F[2] * st, ct};
    // A' = A rotated by qTurn.
    QuaternionXYZW qt{qTurn[0], qTurn[1], qTurn[2], qTurn[3]};
    Matrix4x4 R;
    MatrixFromQuaternion(&R, qt);
    float A2[3];
    for (int c = 0; c < 3; ++c)
        A2[c] = A[0] * R.m[0][c] + A[1] * R.m[1][c] + A[2] * R.m[2][c];
    // Measured against the turned forward axis, so a turn held at its limit is taken into account.
    const float tilt = Limit(AimAngle(ft, Dot3(A2, T)), tg.m_fPitchMin, tg.m_fPitchMax);
    const float sl = std::sin(tilt / 2), cl = std::cos(tilt / 2);
    // A positive rotation about the side axis lowers the forward axis; the minus sign makes a
    // positive tilt raise it.
    const float qTilt[4] = {-S[0] * sl, -S[1] * sl, -S[2] * sl, cl};
    // Hamilton product qTurn ⊗ qTilt.
    const float *a = qTurn, *b = qTilt;
    // In this order the tilt about the unturned side axis acts first and the turn second.
    q[0] = a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1];
    q[1] = a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0];
    q[2] = a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3];
    q[3] = a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2];
    return true;
}

void VellAnimRenderObj::ApplyLookAts(const Matrix4x4& mRoot, const Matrix4x4& mWorld, int32_t nTime)
{
    BoneTransform* pBones = m_Top.GetPose()->pBones;
    if (m_pLookAts && pBones)
        for (int32_t b = 0; b < m_nBones; ++b)
        {
            BoneLookAtState& s = m_pLookAts[b];
            if (s.nStart == -1)
                continue;
            const float* a = pBones[b].afRotation;
            if (s.pTarget)
            {
                if (s.nDuration == -1)
                {
                    std::memcpy(s.afFrom, a, sizeof s.afFrom);
                    s.nDuration = s.pTarget->m_nBlendTime;
                }
                if (!AimRotation(b, mWorld, nTime, s.afTo))
                    std::memcpy(s.afTo, a, sizeof s.afTo);
            }
            else
                std::memcpy(s.afTo, a, sizeof s.afTo);
            // 100 ms into a 400 ms blend gives 0.25; from the end on, afTo is taken as it is.
            const int64_t e = int64_t(nTime) - s.nStart;
            float r[4];
            if (e < s.nDuration)
                BlendLookatRotation(s.afFrom, s.afTo, float(e) / float(s.nDuration), r);
            else
                std::memcpy(r, s.afTo, sizeof r);
            std::memcpy(s.afCurrent, r, sizeof r);
            std::memcpy(pBones[b].afRotation, r, sizeof r);
            pBones[b].bDirty = true;
            // The way back is over and the bone goes idle. With nDuration at -1 the next look-at
            // starts from the clip's rotation again.
            if (!s.pTarget && s.nDuration < e)
            {
                s.nDuration = -1;
                s.nStart = -1;
                m_nActiveLookAts = std::max(0, m_nActiveLookAts - 1);
            }
        }
    // Runs after the rotations are written, because each bone's matrix also depends on the final
    // rotations of its parents.
    ResolvePose(mRoot);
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
