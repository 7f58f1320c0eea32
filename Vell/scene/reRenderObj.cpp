#include "Vell/scene/reRenderObj.h"

#include <cmath>
#include <cstring>

#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/vars/varCatalogue.h"
#include "Vell/core/reEngine.h"
#include "Vell/scene/reRenderQueue.h"

namespace Vell {

std::atomic<int32_t> RenderObj::s_nLive{0};

namespace {

constexpr uint64_t uUpdateClearedFlags = 0xC000140;
constexpr uint64_t uTransformFlags = 0x260200C0;
constexpr uint32_t uNoColorization = 0x84102040;
constexpr float fArcMinute = 0.0002908882086657216f;

// The game thread writes the flag word while builders read and clear bits of it.
uint64_t LoadFlags(Kesh::GameObject* o)
{
    return std::atomic_ref<uint64_t>(o->m_uGameFlags).load(std::memory_order_relaxed);
}

void ClearFlagBits(Kesh::GameObject* o, uint64_t f)
{
    std::atomic_ref<uint64_t>(o->m_uGameFlags).fetch_and(~f, std::memory_order_relaxed);
}

void OrFlagBits(Kesh::GameObject* o, uint64_t f)
{
    std::atomic_ref<uint64_t>(o->m_uGameFlags).fetch_or(f, std::memory_order_relaxed);
}

int32_t LoadInt(int32_t& v)
{
    return std::atomic_ref<int32_t>(v).load(std::memory_order_relaxed);
}

} // namespace

RenderObj::RenderObj(Kesh::GameObject* pObject) : m_pObject(pObject)
{
    for (uint32_t& u : m_auColorization)
        u = uNoColorization;
    for (Transform& t : m_aTransforms)
        t.Init();
    s_nLive.fetch_add(1, std::memory_order_relaxed);
    // The first Update rebuilds the parameters, selects the meshes and places the object.
    if (pObject)
        OrFlagBits(pObject, uUpdateClearedFlags);
}

RenderObj::~RenderObj()
{
    if (Kesh::GameObject* o = m_pObject.load())
    {
        void* pSelf = this;
        o->m_pRenderObject.compare_exchange_strong(pSelf, nullptr);
    }
    m_pObject.store(nullptr);
    s_nLive.fetch_sub(1, std::memory_order_relaxed);
}

int32_t RenderObj::SetOps(IRenderOp* pOps, int64_t nCount, int64_t nStride)
{
    m_pOps = pOps;
    m_nOps = nCount;
    m_nOpStride = nStride;
    for (int64_t i = 0; i < nCount; ++i)
        GetOp(i)->m_pOwner = this;
    return int32_t(nCount);
}

void RenderObj::SetMaterialFlags(const IMaterial* pMaterial)
{
    if (!pMaterial)
        return;
    m_uRenderFlags &= ~(rfKind1Material | rfKind2Material | rfCatenary);
    auto mark = [this](const IMaterial* m) {
        if (!m)
            return;
        switch (m->GetKind())
        {
        case 1: m_uRenderFlags |= rfKind1Material; break;
        case 2: m_uRenderFlags |= rfKind2Material; break;
        case 3: m_uRenderFlags |= rfCatenary; break;
        default: break;
        }
    };
    mark(pMaterial);
    for (int32_t i = 0; i < pMaterial->GetSubMaterialCount(); ++i)
        mark(pMaterial->GetSubMaterial(i));
}

void RenderObj::GetWorldBoundingSphere(int32_t nParity)
{
    float s[4];
    if (!GetLocalBoundingSphere(s))
        return;
    const Transform& t = m_aTransforms[nParity & 1];
    const Vec3 c = t.TransformPoint(Vec3{s[0], s[1], s[2]});
    m_aSphere[0] = c.x;
    m_aSphere[1] = c.y;
    m_aSphere[2] = c.z;
    m_aSphere[3] = HasScaledRadius() ? s[3] * t.m_fScale : s[3];
}

bool RenderObj::IsOutsideLODBand(float fRadius, float fDistance, int32_t nScalePercent, int32_t nModifier,
                                 int16_t nLow, int16_t nHigh)
{
    const int64_t k = nScalePercent;
    const int64_t nDivisor = k * nModifier;
    // A modifier scripts set to 0 (or below) switches nothing; nor do sizes that are no numbers.
    if (k <= 0 || nDivisor <= 0 || !(std::fabs(fRadius) < 1.0e9f) || !(std::fabs(fDistance) < 1.0e9f))
        return false;
    const int64_t e = int64_t(fRadius * 100.0f) / k;
    const int64_t d = int64_t(double(fDistance) * 10000.0) / nDivisor;
    return e + d < nLow || nHigh < d - e;
}

void RenderObj::ComputeCatenary(int32_t nSpans, int32_t nPiece, int32_t nHeightDiff, float T, float* pP1)
{
    pP1[0] = pP1[1] = pP1[2] = 0.0f;
    if (nSpans <= 0 || T == 0.0f)
        return;
    const double L = 10.0 * nSpans;
    const double H = nHeightDiff / 100.0;
    const double t = T;
    const double a0 = L / 2 - (L / std::sqrt(H * H + L * L)) * (t * H) * (1.4669231 / L);
    const double A = ((-1 / (2 * t)) * (0.681699 * a0 * a0) * (-L) + a0 * H) / (a0 * a0 * (-L) + L * L * a0);
    const double B = (H - L * L * A) / L;
    const double x = 10.0 * nPiece;
    if (!std::isfinite(A) || !std::isfinite(B))
        return;
    pP1[0] = float(A);
    pP1[1] = float(2 * A * x + B);
    pP1[2] = float((A * x + B) * x);
}

void RenderObj::UpdateOpStateWords(int32_t nShadowBiasIndex)
{
    const uint32_t F = m_uRenderFlags;
    const bool bMirrored = (F & rfMirrored) != 0;
    const ShadowBiasEntry& B = GetShadowBias(nShadowBiasIndex);
    for (int64_t i = m_nOps; i-- > 0;)
    {
        IRenderOp* op = GetOp(i);
        const IMaterial* m = op->m_pMaterial;
        uint32_t uMain = 0, uShadow = 0;
        if (!m || (F & rfUnderConstruction) || m->GetBlendMode() == 5)
            uMain = uShadow = 3u << 5;
        else
        {
            uMain = (bMirrored ? 1u : 2u) << 5;
            if (B.nCullMode != 0)
                uShadow = ((bMirrored != (B.nCullMode == 1)) ? 1u : 2u) << 5;
        }
        uMain |= 0x700000;
        uShadow |= 0x700000;
        if (F & rfNoDepthTest)
            uMain |= 0xC0000;
        if (m && (m->GetFlags() & 8))
        {
            uMain |= 0x1000;
            uShadow |= 0x1000;
        }
        if (m && m->GetBlendMode() != 0 && m->GetKind() != 1)
            uMain |= 0x4000;
        else
            uMain |= 0x800000;
        uShadow |= uint32_t(nShadowBiasIndex + 1) & 0x1F;
        if (m)
            uMain |= (uint32_t(m->GetKind()) & 0x1F) << 7;
        op->m_uShadowState = uShadow;
        op->m_uMainState = uMain;
    }
}

bool RenderObj::Update(int32_t nTime, uint32_t uUpdateFlags)
{
    Kesh::GameObject* o = m_pObject.load(std::memory_order_acquire);
    if (!o)
        return false;
    const uint64_t G = LoadFlags(o);
    ClearFlagBits(o, uUpdateClearedFlags);
    if (G & (Kesh::gofDirtyVisuals | Kesh::gofFrameAnimatedTexture | 0x10000000))
        UpdateShaderParams(o, nTime);
    if (G & Kesh::gofDirtyRenderObject)
    {
        SelectStateMeshes(o);
        uUpdateFlags |= 4;
    }
    const int32_t p = g_nBuildParity.load(std::memory_order_relaxed) & 1;
    const uint32_t uValid = rfValid0 << p;
    const uint32_t uOtherValid = rfValid0 << (p ^ 1);
    if ((m_uRenderFlags & uOtherValid) || (G & uTransformFlags))
    {
        m_uRenderFlags &= ~(rfValid0 | rfValid1);
        Transform& t = m_aTransforms[p];
        const float x = float(LoadInt(o->m_nPos[0])) / 100.0f;
        const float y = float(LoadInt(o->m_nPos[1])) / 100.0f;
        const float z = float(LoadInt(o->m_nPos[2])) / 100.0f;
        t.SetPosition(x, y, z);
        const int16_t nAngle = std::atomic_ref<int16_t>(o->m_nAngle).load(std::memory_order_relaxed);
        Vec3 axis{float(std::atomic_ref<int16_t>(o->m_nAxis[0]).load(std::memory_order_relaxed)),
                  float(std::atomic_ref<int16_t>(o->m_nAxis[1]).load(std::memory_order_relaxed)),
                  float(std::atomic_ref<int16_t>(o->m_nAxis[2]).load(std::memory_order_relaxed))};
        Matrix4x4 R;
        if (nAngle != 0 && (axis.x != 0.0f || axis.y != 0.0f || axis.z != 0.0f))
            MatrixRotationAxis(&R, axis, float(nAngle) * fArcMinute);
        else
            MatrixIdentity(&R);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                t.m_aRot[r][c] = R.m[r][c];
        const uint16_t nScale = std::atomic_ref<uint16_t>(o->m_nScale).load(std::memory_order_relaxed);
        t.m_fScale = float(nScale) / 100.0f;
        const bool bMirrored = (G & Kesh::gofMirrored) && !(m_uRenderFlags & rfKind2Material);
        if (bMirrored)
            for (float& v : t.m_aRot[1])
                v = -v;
        const uint32_t uOldMirror = m_uRenderFlags & rfMirrored;
        m_uRenderFlags = (m_uRenderFlags & ~rfMirrored) | ((G & Kesh::gofMirrored) ? uint32_t(rfMirrored) : 0u);
        if (G & uTransformFlags)
            m_uRenderFlags |= uValid;
        if (!(uUpdateFlags & 2))
            GetWorldBoundingSphere(p);
        if ((m_uRenderFlags & rfMirrored) != uOldMirror)
            uUpdateFlags |= 4;
    }
    if (!(uUpdateFlags & 2))
    {
        float cam[3] = {};
        if (Engine* e = g_pEngine)
            std::memcpy(cam, e->m_vCameraPos, sizeof cam);
        const float dx = m_aSphere[0] - cam[0], dy = m_aSphere[1] - cam[1], dz = m_aSphere[2] - cam[2];
        m_fCameraDistance = std::sqrt(dx * dx + dy * dy + dz * dz);
        if ((m_uRenderFlags & rfSwitchesLOD) &&
            IsOutsideLODBand(m_aSphere[3], m_fCameraDistance, std::atomic_ref<uint16_t>(o->m_nScale).load(),
                             Kesh::Vars::vell_LODDistanceModifier.m_nValue, m_nLODLow, m_nLODHigh))
        {
            OrFlagBits(o, 0x4000000);
            return true;
        }
    }
    if (uUpdateFlags & 4)
        UpdateOpStateWords(0);
    // After the state words: it rewrites the first operation's main word.
    if (m_uRenderFlags & rfKind2Material)
        UpdateCameraInsideState();
    return false;
}

} // namespace Vell
