// The particle render operation: set up from its group's emitter settings, it hands the render
// queue its range of the frame's particle vertices and sets the shader data of "Particle.fx".
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "Kesh/vars/varCatalogue.h"
#include "Tamb/math/mathTransform.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/device/reEngineState.h"
#include "Vell/device/reUpdateQueues.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/particles/paBehavior.h"
#include "Vell/particles/paEmitter.h"
#include "Vell/particles/paGeometry.h"
#include "Vell/particles/paRenderObj.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderData.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/shaders/reShaderProgram.h"

namespace Vell {

// The names table below expands from this list and the shader data declaration takes the same one,
// so a parameter is added here once. Draw uses the entries as indexes into m_aHandles.
#define KESH_PA_PARAMETERS(X)                                                                      \
    X(DecalDepth) X(AlphaTest) X(LightSoftness) X(SelfIllum) X(DiffuseMap) X(NormalMap) X(RefractionMap) \
    X(WorldTranspose) X(MaxParticleSize) X(ColorModifier) X(Softness) X(ViewDependence) X(DistortionScale) \
    X(MaterialParams) X(DepthOffset) X(ParticleFade)
KESH_SHADER_DATA_KIND(PaShaderData, KESH_PA_PARAMETERS)

const char* const* PaShaderData::GetNames() const
{
    static const char* const s_aNames[] = {KESH_PA_PARAMETERS(KESH_SD_NAME)};
    return s_aNames;
}

namespace {

// What one shader kind means for an operation: the bits it adds to the material flags and its
// source and destination blend factors. Init finds the row by comparing nShader, so the order of
// the rows does not matter.
struct BlendRow
{
    int32_t nShader;
    uint64_t uMaterial;
    int32_t nSrc, nDst;
};
constexpr BlendRow aBlend[] = {
    {Particles::epsSolid, 0, bfOne, bfZero},
    {Particles::epsBlend, 0x8000000, bfSrcAlpha, bfInvSrcAlpha},
    {Particles::epsAdd, 0x10000000, bfOne, bfOne},
    {Particles::epsAddLight, 0x18000000, bfInvDstColor, bfOne},
    {Particles::epsBlendAdd, 0x20000000, bfOne, bfInvSrcAlpha},
    {Particles::epsOverlay, 0, bfInvDstColor, bfDstColor},
    {Particles::epsDistortion, 0x4000000, bfSrcAlpha, bfInvSrcAlpha},
    {Particles::epsBlendExposed, 0x38000000, bfSrcAlpha, bfInvSrcAlpha},
};

// Gives the texture's id, or -1 when there is no manager, no name, or a name ending in a slash,
// which has no file part. It takes the manager's lock itself; the caller need not hold it.
int32_t AddTextureLocked(const StrID& name)
{
    const char* sz = name.c_str();
    const size_t n = sz ? std::strlen(sz) : 0;
    TextureManager* m = g_pTextureManager;
    // The empty test has to come before the look at the last character, which would otherwise
    // index in front of the string.
    if (!m || n == 0 || sz[n - 1] == '/')
        return -1;
    std::lock_guard<std::recursive_mutex> lock(m->GetLock());
    return m->GetTable().AddTexture(sz, m->IsDtmEnabled() ? 2 : 1);
}

// -2 means not registered yet, kept apart from the -1 that stands for no texture. Draw registers
// the texture the first time the overdraw display needs it, and all operations share the id.
int32_t s_nOverdrawTexture = -2;

} // namespace

ParRenderObj::ParRenderOp::ParRenderOp()
{
    m_uOpFlags &= ~0x8u;
}

ParRenderObj::ParRenderOp::~ParRenderOp()
{
    delete[] m_pTextures;
}

// Goes through the owner's behaviours for those of this group that have emitter settings, then
// derives defines, flags and blending from what they left. The order matters: the decal tests
// further down read bits set earlier here.
void ParRenderObj::ParRenderOp::Init(ParRenderObj* pOwner, int32_t nGroup, int32_t nFaceNormal)
{
    m_pObj = pOwner;
    m_pOwner = pOwner;
    m_nGroup = nGroup;
    m_nFaceNormal = nFaceNormal;
    const auto& behaviors = pOwner->m_aBehaviors;
    // A repeated call frees the array of the previous one; on the first call the pointer is null
    // and the delete does nothing.
    delete[] m_pTextures;
    m_nTextures = int32_t(behaviors.size());
    m_pTextures = m_nTextures ? new int32_t[size_t(m_nTextures)] : nullptr;
    // Entries run parallel to the owner's behaviours, so those of other groups or without emitter
    // settings keep -1 instead of being left out.
    for (int32_t i = 0; i < m_nTextures; ++i)
        m_pTextures[i] = -1;
    for (int32_t i = 0; i < m_nTextures; ++i)
    {
        Particles::Behavior* b = behaviors[size_t(i)];
        Particles::EmitterSettings* s = b->m_nRenderGroup == nGroup ? b->GetEmitterSettings() : nullptr;
        if (!s)
            continue;
        const int32_t id = AddTextureLocked(s->m_Texture);
        m_pTextures[i] = id;
        // Stays open while lookups give -1, so a later emitter of the group can still supply the
        // diffuse texture. Once an id is found, later emitters change neither it nor the normal
        // map.
        if (m_nDiffuse == -1)
        {
            m_nDiffuse = id;
            if (!s->m_NormalMap.IsEmpty() && g_pTextureManager)
                m_nNormalMap = g_pTextureManager->RegisterTexture(s->m_NormalMap.c_str(), 2);
        }
        // Unlike the diffuse texture, these are overwritten by each matching emitter, so the last
        // one in the list decides them. A drawing order of 3 becomes a bias of 0.75.
        m_pSettings = s;
        m_fDrawingOrderBias = float(s->m_nDrawingOrder) * 0.25f;
        m_uFlags = s->m_uRenderFlags;
    }
    const Particles::EmitterSettings* s = m_pSettings;
    // A group without emitter settings ends here with m_pSettings null; GetBlendKind and Draw test
    // for that.
    if (!s)
        return;
    std::string sDefines;
    if (m_nDiffuse != -1 && g_pTextureManager && g_pTextureManager->GetTextureFormat(m_nDiffuse) == 41)
        sDefines += "|ALPHA_TEX";
    if (nFaceNormal)
    {
        sDefines += "|FACE_NORMAL";
        // IsDeferredDecal needs this bit together with the decal bit 0x1000, so it must be set
        // before the first call of that test below.
        m_uFlags |= 0x80;
    }
    // The variable is read only during Init: switching it later leaves this operation's define and
    // flag as they are until Init runs again.
    if (Kesh::Vars::vell_SoftParticles.m_nValue != 0 && s->m_nSoftness > 0)
    {
        sDefines += "|SOFT";
        m_uFlags |= 0x100;
    }
    if (s->m_fMatRoughness < 1.0f)
    {
        sDefines += "|SPECULAR";
        m_uFlags |= 0x400;
    }
    if (m_uFlags & Particles::erfNormalToDistortion)
        sDefines += "|NORMAL_TO_DISTORTION";
    if (m_uFlags & Particles::erfDecal)
        sDefines += "|DECAL";
    if (s->m_nViewDependentOpacity > 0)
        m_uMaterialFlags |= 0x8000;
    if (m_nNormalMap != -1)
    {
        m_uMaterialFlags |= 0x2;
        m_uFlags |= 0x200;
    }
    // The shader kind goes above the low 16 bits; kind 3, for example, adds 0x30000.
    m_uFlags |= uint32_t(s->m_nShader) << 16;
    // The deferred lighting's decal pass (pass 3 of a deferred queue) draws the prisms.
    if (IsDeferredDecal())
        m_uOpFlags |= 0x30000000u;
    // All six defines together take 63 characters, so nothing is cut now. Another define, or a
    // longer name, could lose its end here and select a different effect.
    if (sDefines.size() > 64)
        sDefines.resize(64);
    if (!sDefines.empty())
        m_Defines = StrID(sDefines.c_str());
    // One and zero overwrite the target; they remain for a shader kind that has no row in the
    // table.
    m_nSrcBlend = bfOne;
    m_nDstBlend = bfZero;
    for (const BlendRow& r : aBlend)
        if (r.nShader == s->m_nShader)
        {
            m_uMaterialFlags |= r.uMaterial;
            m_nSrcBlend = r.nSrc;
            m_nDstBlend = r.nDst;
        }
    // The queue keeps the blend switch and depth writes of its drawing state in step with Draw's.
    m_uMainState = (s->m_nShader != Particles::epsSolid ? 0x4000u : 0u) | ((m_uFlags & 8) ? 0x1000u : 0u);
    // Decals blend into the base colour target alone (the alpha channels stay open: alpha 0
    // keeps the others' values), without depth writes.
    if (IsDeferredDecal())
        m_uMainState = 0x4000u | 0xA00000u;
}

// Only the additive and distortion kinds are reported as themselves. The others, and an operation
// without settings, share the value 1.
int32_t ParRenderObj::ParRenderOp::GetBlendKind()
{
    const int32_t n = m_pSettings ? m_pSettings->m_nShader : Particles::epsBlend;
    return n == Particles::epsAdd || n == Particles::epsDistortion ? n : 1;
}

void ParRenderObj::ParRenderOp::GetDrawParams(DrawParams& out)
{
    out = DrawParams();
    // The render thread reads the frame being drawn and other threads the one being built, so each
    // gets the ranges and buffers of its own frame.
    const int32_t p = (IsRenderThread() ? g_nRenderParity.load() : g_nBuildParity.load()) & 1;
    const ParticleStoreInfo s = GetParticleStoreInfo();
    const bool bDecal = IsDecal();
    out.hVertexBuffer = bDecal ? s.ahDecalBuffers[p] : s.ahParticleBuffers[p];
    out.hVertexFormat = bDecal ? s.hDecalFormat : s.hParticleFormat;
    out.nVertexStride = bDecal ? 52 : 40;
    out.hIndexBuffer = s.hIndexBuffer;
    // With nothing to draw, the counts keep the values of the fresh DrawParams set above.
    if (m_anFirstQuad[p] == -1)
        return;
    // A quad has 4 vertices and 6 indices: 3 quads starting at quad 10 give 12 vertices, first
    // index 60 and 18 indices.
    out.nVertexCount = m_anQuads[p] * 4;
    out.nFirstIndex = m_anFirstQuad[p] * 6;
    out.nIndexCount = m_anQuads[p] * 6;
}

void ParRenderObj::ParRenderOp::SelectEffect(int32_t nIndex, uint32_t uRenderFlags)
{
    (void)uRenderFlags;
    if (nIndex < 0 || nIndex >= nEffectIndexes)
        return;
    IShaderCache* pCache = g_pRenderDevice ? g_pRenderDevice->GetShaderCache() : nullptr;
    ShaderEffect* pEffect = pCache ? pCache->GetEffectWithDefines(StrID("Particle.fx"), m_Defines) : nullptr;
    // Without an effect the slot and its key stay unchanged. Off the render thread the selection
    // is queued; on the render thread it is simply dropped for this call.
    if (!pEffect)
    {
        if (!IsRenderThread())
            QueueOpEffectSelection(this, nIndex);
        return;
    }
    if (pEffect == m_apEffects[nIndex])
        return;
    // Only the low 15 bits hold the effect's sort id. The mask clears the old id first, since OR
    // alone would mix the two.
    m_auStateKeys[nIndex] = (m_auStateKeys[nIndex] & ~0x7FFFu) | GetEffectSortId(pEffect);
    m_apEffects[nIndex] = pEffect;
}

void ParRenderObj::ParRenderOp::UpdatePassEffects(uint32_t uRenderFlags, uint32_t uForce)
{
    (void)uForce;
    m_uSeenFlags = uRenderFlags;
    // Decals have no forward effect: a queue that is not deferred leaves them out.
    const int32_t nIndex = IsDeferredDecal() ? int32_t(eiDeferred) : int32_t(eiForward);
    if (!m_apEffects[nIndex])
        SelectEffect(nIndex, uRenderFlags);
}

// Builds a scale on the diagonal and a translation in row 3. With centre 20 and half size 5, a
// stored 32767 lands on 25 and -32767 on 15.
void ParRenderObj::ParRenderOp::GetBoxMatrix(int32_t p, Matrix4x4& out) const
{
    std::memset(&out, 0, sizeof out);
    for (int c = 0; c < 3; ++c)
    {
        out.m[c][c] = m_avBoxHalf[p][c] / 32767.0f;
        out.m[3][c] = m_avBoxCenter[p][c];
    }
    out.m[3][3] = 1.0f;
    // World-space particles already have their box in world space; applying the object's transform
    // would move them twice.
    if (!(m_uFlags & Particles::erfWorldSpace) && m_pObj)
    {
        Matrix4x4 W, R;
        m_pObj->m_aTransforms[p].GetMatrix(&W, !(m_pObj->m_uFlags & pdfScaleWithObject));
        MatrixMultiply(&R, out, W);
        out = R;
    }
}

void ParRenderObj::ParRenderOp::Draw(ShaderEffect* pEffect, float fFade)
{
    RenderDevice* d = g_pRenderDevice;
    if (!pEffect || !d)
        return;
    const int32_t p = g_nRenderParity.load() & 1;
    // The data hangs on the effect, so operations with the same effect share it. The cast below is
    // unchecked: an effect drawn here must carry no other kind of shader data.
    if (!pEffect->GetShaderData())
        pEffect->SetShaderData(new PaShaderData());
    auto* sd = static_cast<PaShaderData*>(pEffect->GetShaderData());
    ShaderProgram* prog = pEffect->m_pProgram;
    const Particles::EmitterSettings* s = m_pSettings;
    if (prog && s && sd)
    {
        const uint32_t* h = sd->m_aHandles;
        // Pads the value to four floats and skips a parameter whose handle is 0, so the calls
        // below need no test of their own.
        auto vec = [&](int32_t n, float a, float b = 0, float c = 0, float e = 0) {
            if (h[n])
            {
                const float v[4] = {a, b, c, e};
                prog->SetParameterData(h[n], v, 1);
            }
        };
        TextureManager* tm = g_pTextureManager;
        vec(PaShaderData::MaxParticleSize, m_afMaxParticleSize[p]);
        if (tm)
        {
            if (m_nDiffuse != -1)
                tm->RequestTexture(m_nDiffuse, m_fTexturePriority, 0);
            if (m_nNormalMap != -1)
                tm->RequestTexture(m_nNormalMap, m_fTexturePriority, 2);
        }
        if (h[PaShaderData::DiffuseMap] && tm)
        {
            int32_t id = m_nDiffuse;
            if (Kesh::Vars::vell_ParticlesShowOverdraw.m_nValue)
            {
                if (s_nOverdrawTexture == -2)
                    s_nOverdrawTexture = tm->RegisterTexture("Textures/Misc/particles_overdraw.dds", 0);
                id = s_nOverdrawTexture;
            }
            prog->SetTexture(h[PaShaderData::DiffuseMap], tm->GetTextureHandleOrError(id));
        }
        vec(PaShaderData::DistortionScale, s->m_fDistortionScale);
        float fScale = 1.0f;
        if (m_pObj && (m_pObj->m_uFlags & pdfScaleWithObject))
            fScale = m_pObj->m_aTransforms[p].m_fScale;
        // Half the scale divided by the depth: scale 2 and depth 4 give 0.25. Depth 0 sends 0
        // instead of dividing by zero.
        vec(PaShaderData::DecalDepth, s->m_fDecalDepth != 0.0f ? fScale / s->m_fDecalDepth * 0.5f : 0.0f);
        // The setting is inverted, so 50 sends 2 and 200 sends 0.5; 0 again avoids the division.
        vec(PaShaderData::Softness, s->m_nSoftness != 0 ? 100.0f / float(s->m_nSoftness) : 0.0f);
        vec(PaShaderData::ViewDependence, float(s->m_nViewDependentOpacity) * 0.01f);
        vec(PaShaderData::MaterialParams, s->m_fMatRoughness, s->m_fMatMetallic, m_fIceFactor, 0.0f);
        vec(PaShaderData::LightSoftness, s->m_fLightSoftness * 0.001f);
        if (h[PaShaderData::NormalMap])
        {
            vec(PaShaderData::SelfIllum, s->m_fSelfIllum * 0.01f);
            if (tm)
                prog->SetTexture(h[PaShaderData::NormalMap], tm->GetTextureHandleOrError(m_nNormalMap));
        }
        if (h[PaShaderData::WorldTranspose])
        {
            Matrix4x4 M, T;
            GetBoxMatrix(p, M);
            // Transposing moves the translation from row 3 into the last column, so each of the
            // four vectors sent holds all the terms of one output coordinate.
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    T.m[r][c] = M.m[c][r];
            prog->SetParameterData(h[PaShaderData::WorldTranspose], &T, 4);
        }
        vec(PaShaderData::AlphaTest, float(s->m_nAlphaTest) / 255.0f);
        vec(PaShaderData::DepthOffset, s->m_fDepthOffset);
        // The queue's fade, times the owner's visible share while it dissolves.
        if (m_pObj && (m_pObj->m_uRenderFlags & rfDissolving))
            fFade *= m_pObj->m_fDissolve;
        vec(PaShaderData::ParticleFade, fFade);
    }
    if (IsDeferredDecal())
    {
        // Into the G-buffer over what is there: the colour target takes the decal by its alpha,
        // the normal and material targets get alpha 0 and keep theirs. No depth writes.
        d->SetBlendState(-1, 1, bfSrcAlpha, bfInvSrcAlpha, -1, -1);
        d->SetDepthState(-1, -1, 0);
        d->SetSamplerFilter(0, (m_uFlags & Particles::erfFilteringNearest) ? sfiPoint : sfiLinear);
        // Leaving here keeps the emitter's own blend and depth settings below from replacing the
        // decal state.
        return;
    }
    // Render state: the blend of the shader kind, depth writes on request, the filter.
    const bool bBlend = !s || s->m_nShader != Particles::epsSolid;
    d->SetBlendState(-1, bBlend ? 1 : 0, m_nSrcBlend, m_nDstBlend, -1, -1);
    d->SetDepthState(-1, -1, (m_uFlags & Particles::erfDepthWrite) ? 1 : 0);
    d->SetSamplerFilter(0, (m_uFlags & Particles::erfFilteringNearest) ? sfiPoint : sfiLinear);
}

} // namespace Vell
