/*
 * Computes screen-space ambient obscurance with full-screen passes over the deferred targets.
 * Depth is first made linear, then halved four times into the mips of a pyramid; the obscurance
 * pass reads that pyramid, and two bilateral passes blur the result along x and then y. The blur
 * alternates between the two occlusion targets, and the finished image ends in the first. The
 * effects are looked up once and kept in a static table, whose obscurance entry is replaced when
 * the quality setting changes. A pass whose effect is missing sets no parameters, but the sequence
 * still runs.
 */
#include "Vell/effects/reSAO.h"

#include <algorithm>

#include "Kesh/vars/varCatalogue.h"
#include "Tamb/math/mathFloat.h"
#include "Tamb/math/mathPoint.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/device/reUnitMeshes.h"
#include "Vell/effects/reDeferredTargets.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderData.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/shaders/reShaderProgram.h"

namespace Vell {

namespace {

// All four passes come from this one shader; the defines passed to the lookup select the pass.
constexpr const char* szObscuranceShader = "ScreenSpaceAmbientObscurance.fx";
enum : int32_t
{
    saoLinearize,
    saoDownsample,
    saoObscurance,
    saoBilateral,
    nObscuranceEffects,
};

// Pointers obtained from the shader cache; nothing here deletes them. s_nQuality is the quality
// the obscurance entry was looked up for, so the two must change together.
ShaderEffect* s_apEffects[nObscuranceEffects] = {};
int32_t s_nQuality = 1;

// Null without a device or a shader cache; the passes accept a null effect.
ShaderEffect* LookUp(const char* szDefines)
{
    RenderDevice* d = g_pRenderDevice;
    IShaderCache* pCache = d ? d->GetShaderCache() : nullptr;
    return pCache ? pCache->GetEffectWithDefines(StrID(szObscuranceShader), StrID(szDefines)) : nullptr;
}

// Loads the effect when pending and gives it its parameter table; null without a program.
SAOShaderData* Prepare(ShaderEffect* pEffect)
{
    if (!pEffect || !pEffect->EnsureLoaded())
        return nullptr;
    if (!pEffect->GetShaderData())
        pEffect->SetShaderData(new SAOShaderData);
    // The cast is unchecked, so effects of this shader must carry no other kind of shader data.
    return static_cast<SAOShaderData*>(pEffect->GetShaderData());
}

// A null pData turns every call into nothing. A table exists only for a loaded effect, so the
// program is touched only when there is one.
struct Setter
{
    ShaderEffect* pEffect;
    SAOShaderData* pData;
    void Vector(int32_t n, const float* p) const
    {
        if (pData && pData->m_aHandles[n])
            pEffect->m_pProgram->SetVector(pData->m_aHandles[n], p);
    }
    void Texture(int32_t n, int32_t h) const
    {
        if (pData && pData->m_aHandles[n])
            pEffect->m_pProgram->SetTexture(pData->m_aHandles[n], h);
    }
    void Int(int32_t n, int32_t v) const
    {
        if (pData && pData->m_aHandles[n])
            pEffect->m_pProgram->SetParameterInt(pData->m_aHandles[n], v);
    }
    void Ints(int32_t n, const int32_t* p) const
    {
        // The count is in vectors, so p must point to four integers, even when only two matter.
        if (pData && pData->m_aHandles[n])
            pEffect->m_pProgram->SetParameterData(pData->m_aHandles[n], p, 1);
    }
    void Frame() const
    {
        if (pData)
            pEffect->SetFrameParameters();
    }
};

// Leaves hTarget as the only bound target, so a texture written by the previous pass can be read
// by the next one.
void BindColor(int32_t hTarget, bool bClear, const Tamb::Box& viewport)
{
    RenderDevice* d = g_pRenderDevice;
    d->SetRenderTarget(0, hTarget, -1, 0);
    d->SetRenderTarget(1, -1, -1, 0);
    d->SetRenderTarget(2, -1, -1, 0);
    d->SetRenderTarget(-1, -1, -1, 0);
    d->SetViewport(viewport);
    if (bClear)
        d->ClearColor(0, 0);
}

Tamb::Box Rect(int32_t w, int32_t h)
{
    return Tamb::Box(Tamb::Point(0, 0), Tamb::Point(w, h));
}

} // namespace

const char* GetObscuranceDefines(int32_t nQuality)
{
    switch (nQuality)
    {
    case 2:
        return "|HIGH|PASS_SAO";
    case 3:
        return "|ULTRA|PASS_SAO";
    // Quality 1 lands here, as does any value outside 2 and 3.
    default:
        return "|PASS_SAO";
    }
}

void CreateAmbientObscuranceEffects()
{
    s_apEffects[saoLinearize] = LookUp("|PASS_LINEARIZE_DEPTH");
    s_apEffects[saoDownsample] = LookUp("|PASS_DOWNSAMPLE_DEPTH");
    s_apEffects[saoObscurance] = LookUp("|PASS_SAO");
    s_apEffects[saoBilateral] = LookUp("|PASS_BILATERAL");
    // Matches the plain "|PASS_SAO" looked up above; another setting is noticed at the next render
    // and replaces that entry.
    s_nQuality = 1;
}

void ForgetAmbientObscuranceEffects()
{
    // Clears the pointers without releasing the effects. Until they are created again the passes
    // find null entries.
    std::fill(std::begin(s_apEffects), std::end(s_apEffects), nullptr);
    s_nQuality = 1;
}

ShaderEffect* GetAmbientObscuranceEffect(int32_t nIndex)
{
    return nIndex >= 0 && nIndex < nObscuranceEffects ? s_apEffects[nIndex] : nullptr;
}

void ComputeObscuranceViewport(int32_t w, int32_t h, int32_t W, int32_t H, float aViewport[4], float aReciprocal[4])
{
    w = std::max(w, 0);
    h = std::max(h, 0);
    const float rx = W > 0 ? float(w) / float(W) : 0.0f;
    const float ry = H > 0 ? float(h) / float(H) : 0.0f;
    // For a 960 x 540 box in a 1920 x 1080 target this is 959, 539, 0.5, 0.5, and the reciprocals
    // are 1/960, 1/540, 2, 2. The first two are the last pixel's coordinates, not the size.
    const float v[4] = {float(w - 1), float(h - 1), rx, ry};
    const float r[4] = {1.0f / float(w), 1.0f / float(h), 1.0f / rx, 1.0f / ry};
    std::copy(v, v + 4, aViewport);
    std::copy(r, r + 4, aReciprocal);
}

void RenderAmbientObscurance(const Tamb::Box& box, float fNear, float fFar, const Matrix4x4& mProjection)
{
    RenderDevice* d = g_pRenderDevice;
    if (!d)
        return;
    const int32_t nQuality = Kesh::Vars::vell_SAOQuality.m_nValue;
    // The lookup is repeated only on a change, not every frame.
    if (nQuality != s_nQuality)
    {
        s_nQuality = nQuality;
        s_apEffects[saoObscurance] = LookUp(GetObscuranceDefines(nQuality));
    }
    d->SetWireframe(false);

    // The first two turn a depth d into a reciprocal distance, d * x + y: with near 1 and far 100
    // they are 0.99 and 0.01, giving 1 at d = 1 and 0.01 at d = 0. The last two undo the
    // projection's horizontal and vertical scale.
    const float aScreenToCamera[4] = {(fFar - fNear) / (fNear * fFar), 1.0f / fFar, 1.0f / mProjection.m[0][0],
                                      1.0f / mProjection.m[1][1]};
    const int32_t hLinear = g_ahDeferredTargets[dtLinearDepth];
    const int32_t hPyramid = g_hLinearDepthTexture;
    const int32_t nBoxWidth = std::max(0, box.max.x - box.min.x);
    const int32_t nBoxHeight = std::max(0, box.max.y - box.min.y);
    int32_t W = 0, H = 0;
    d->GetRenderTargetSize(hLinear, W, H);
    float aViewport[4], aReciprocal[4];
    ComputeObscuranceViewport(nBoxWidth, nBoxHeight, W, H, aViewport, aReciprocal);
    int32_t w = nBoxWidth, h = nBoxHeight;
    // An empty box falls back to the size of the target bound at slot -1. This has to be read
    // before BindColor, which unbinds that slot.
    if (w == 0 || h == 0)
        d->GetRenderTargetSize(d->GetRenderTarget(-1), w, h);

    // Linear depth into the top-left corner, then into mip 0 of the pyramid.
    BindColor(hLinear, true, Rect(w, h));
    {
        ShaderEffect* p = s_apEffects[saoLinearize];
        const Setter set{p, Prepare(p)};
        set.Vector(SAOShaderData::ScreenToCamera, aScreenToCamera);
        set.Frame();
        ShaderEffect::ApplyRenderState(set.pData ? p : nullptr);
        DrawUnitMesh(umQuad, 1);
    }
    // Without both textures the passes are still drawn, but nothing is copied between them.
    const bool bCopies = hLinear >= 0 && hPyramid >= 0;
    if (bCopies)
        d->Blit(hPyramid, 0, 0, 0, 0, w, h, hLinear, 0, 0, 0, 0, w, h, 0);

    // Each level is drawn in place from the level above and copied into its mip.
    {
        ShaderEffect* p = s_apEffects[saoDownsample];
        SAOShaderData* pData = Prepare(p);
        // Sizes halve with integer division: 1920 x 1080 goes 960 x 540, 480 x 270, 240 x 135, 120
        // x 67. The linear depth target stays bound from the pass above; each draw reads mip i - 1
        // of the pyramid instead, so no texture is read while it is written.
        for (int32_t i = 1; i <= 4; ++i)
        {
            w /= 2;
            h /= 2;
            const Setter set{p, p && p->EnsureLoaded() ? pData : nullptr};
            set.Texture(SAOShaderData::LinearDepthMap, hPyramid);
            set.Int(SAOShaderData::LodLevel, i - 1);
            ShaderEffect::ApplyRenderState(set.pData ? p : nullptr);
            d->SetViewport(Rect(w, h));
            DrawUnitMesh(umQuad, 1);
            if (bCopies)
                d->Blit(hPyramid, i, 0, 0, 0, w, h, hLinear, 0, 0, 0, 0, w, h, 0);
        }
    }

    const int32_t hOcclusion0 = g_ahDeferredTargets[dtOcclusion0];
    const int32_t hOcclusion1 = g_ahDeferredTargets[dtOcclusion1];
    {
        BindColor(hOcclusion0, true, box);
        ShaderEffect* p = s_apEffects[saoObscurance];
        const Setter set{p, Prepare(p)};
        set.Frame();
        set.Texture(SAOShaderData::LinearDepthMap, hPyramid);
        set.Vector(SAOShaderData::ScreenToCamera, aScreenToCamera);
        set.Vector(SAOShaderData::Viewport, aViewport);
        set.Vector(SAOShaderData::ViewportReciprocal, aReciprocal);
        ShaderEffect::ApplyRenderState(set.pData ? p : nullptr);
        d->SetViewport(box);
        DrawUnitMesh(umQuad, 1);
    }
    ShaderEffect* pBlur = s_apEffects[saoBilateral];
    const Setter blur{pBlur, Prepare(pBlur)};
    {
        BindColor(hOcclusion1, true, box);
        blur.Frame();
        // Blurs along x, from the first occlusion target into the second.
        const int32_t aAxis[4] = {1, 0, 0, 0};
        blur.Ints(SAOShaderData::Axis, aAxis);
        blur.Texture(SAOShaderData::OcclusionBuffer, hOcclusion0);
        blur.Vector(SAOShaderData::Viewport, aViewport);
        ShaderEffect::ApplyRenderState(blur.pData ? pBlur : nullptr);
        d->SetViewport(box);
        DrawUnitMesh(umQuad, 1);
    }
    {
        // The first occlusion target is still bound as the input and is about to be written, so it
        // is released first.
        blur.Texture(SAOShaderData::OcclusionBuffer, -1);
        BindColor(hOcclusion0, false, box);
        // Blurs along y and back into the first target, which is not cleared because the quad
        // covers the same box again.
        const int32_t aAxis[4] = {0, 1, 0, 0};
        blur.Ints(SAOShaderData::Axis, aAxis);
        blur.Texture(SAOShaderData::OcclusionBuffer, hOcclusion1);
        blur.Vector(SAOShaderData::Viewport, aViewport);
        ShaderEffect::ApplyRenderState(blur.pData ? pBlur : nullptr);
        d->SetViewport(box);
        DrawUnitMesh(umQuad, 1);
    }
    // Back on where the device's switch allows it.
    d->SetWireframe(true);
}

} // namespace Vell
