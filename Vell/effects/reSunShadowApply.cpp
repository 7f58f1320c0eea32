/*
 * Draws one cascade's shadow by running its three passes in order, with the stencil buffer
 * carrying what the two mask passes found to the last one. ApplyShadowCascade sets targets,
 * viewport and stencil reference once; for each pass it then gets a variant from GetShadowEffect,
 * has Prepare load it and fills in the parameters that variant has handles for. The Compute
 * functions and ShadowTextureMatrix are plain maths that turn a cascade and its view into shader
 * values. The variant cache is one static object without a lock, so calls that touch it must not
 * overlap.
 */
#include "Vell/effects/reSunShadowApply.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "Kesh/vars/varCatalogue.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/device/reUnitMeshes.h"
#include "Vell/effects/reSunShadow.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/shaders/reShaderProgram.h"

namespace Vell {

const char* const* ShadowShaderData::GetNames() const
{
    static const char* const s_aNames[] = {KESH_SHADOW_PARAMETERS(KESH_SD_NAME)};
    static_assert(sizeof(s_aNames) / sizeof(s_aNames[0]) == nParameters);
    return s_aNames;
}

namespace {

constexpr const char* szShadowShader = "DL_Shadow.fx";

// Keyed by GetShadowVariantCode, which leaves out the multisample mode; that is why one mode is
// recorded for the whole map and a change of mode has to empty it.
struct ShadowEffectCache
{
    std::unordered_map<uint32_t, ShaderEffect*> map;
    int32_t nMsaaMode = 0;
    bool bModeRecorded = false;
};
ShadowEffectCache s_Cache;

// Skips a parameter whose handle is 0, so the same sequence of calls serves variants that lack
// some of the parameters.
struct Setter
{
    ShaderEffect* pEffect;
    ShadowShaderData* pData;
    void Vector(int32_t n, const float* p) const
    {
        if (pData->m_aHandles[n])
            pEffect->m_pProgram->SetVector(pData->m_aHandles[n], p);
    }
    void Texture(int32_t n, int32_t h) const
    {
        if (pData->m_aHandles[n])
            pEffect->m_pProgram->SetTexture(pData->m_aHandles[n], h);
    }
};

// Loads the pass's variant and gives it its parameter table; null without a program.
ShadowShaderData* Prepare(ShaderEffect* p)
{
    if (!p || !p->EnsureLoaded())
        return nullptr;
    if (!p->GetShaderData())
        p->SetShaderData(new ShadowShaderData);
    return static_cast<ShadowShaderData*>(p->GetShaderData());
}

} // namespace

// Packs the filter size into bits 0 to 2, the noise switch into bit 3 and the pass from bit 4 up.
// Size 3 with noise in pass 2 gives 3 + 8 + 32 = 43. A setting that changes the defines must also
// change this code, or the cache returns the variant built for the old value.
uint32_t GetShadowVariantCode(int32_t nPass)
{
    using namespace Kesh::Vars;
    const uint32_t uNoise = vell_ShadowCSMNoise.m_nValue >= 1 ? 1u : 0u;
    return (uint32_t(vell_ShadowPCFSize.m_nValue) & 7u) | (uNoise << 3) | (uint32_t(nPass) << 4);
}

void BuildShadowDefines(const char* szPass, char* pOut, uint32_t uRoom)
{
    using namespace Kesh::Vars;
    // A negative noise value is off, as in the variant code.
    std::snprintf(pOut, uRoom, "|PCF_SIZE %d%s%s", vell_ShadowPCFSize.m_nValue,
                  vell_ShadowCSMNoise.m_nValue >= 1 ? "|SINCOSNOISE" : "", szPass ? szPass : "");
}

ShaderEffect* GetShadowEffect(const char* szPass, int32_t nPass, int32_t nMsaaMode)
{
    const uint32_t uCode = GetShadowVariantCode(nPass);
    if (!s_Cache.bModeRecorded || s_Cache.nMsaaMode != nMsaaMode)
    {
        // On the first call there is no earlier mode to differ from, so the mode is just recorded.
        if (s_Cache.bModeRecorded)
            s_Cache.map.clear();
        s_Cache.nMsaaMode = nMsaaMode;
        s_Cache.bModeRecorded = true;
    }
    if (auto it = s_Cache.map.find(uCode); it != s_Cache.map.end())
        return it->second;
    RenderDevice* d = g_pRenderDevice;
    IShaderCache* pShaders = d ? d->GetShaderCache() : nullptr;
    if (!pShaders)
        return nullptr;
    char szDefines[128];
    BuildShadowDefines(szPass, szDefines, sizeof szDefines);
    ShaderKey key;
    key.m_Defines = StrID(szDefines);
    key.m_uFeatureFlags = nMsaaMode != 0 ? uShadowMsaaDescription : 0;
    ShaderEffect* p = pShaders->GetEffect(StrID(szShadowShader), key, true);
    if (p && !p->GetShaderData())
        p->SetShaderData(new ShadowShaderData);
    // A null result is stored as well, so a failed lookup is not repeated until the cache is
    // emptied.
    s_Cache.map[uCode] = p;
    return p;
}

void ClearShadowEffectCache()
{
    s_Cache.map.clear();
}

int32_t GetShadowEffectCacheSize()
{
    return int32_t(s_Cache.map.size());
}

// For row vectors, T maps x from -1..1 to 0..1, y from 1..-1 to 0..1 (texture rows run downwards)
// and z to 1 - z, which reverses the depth. The point (-1, 1, 0) becomes (0, 0, 1).
Matrix4x4 ShadowTextureMatrix(const Matrix4x4& lightView, const Matrix4x4& lightProjection)
{
    const Matrix4x4 T = {{{0.5f, 0, 0, 0}, {0, -0.5f, 0, 0}, {0, 0, -1, 0}, {0.5f, 0.5f, 1, 1}}};
    Matrix4x4 vp, out;
    MatrixMultiply(&vp, lightView, lightProjection);
    MatrixMultiply(&out, vp, T);
    return out;
}

void ComputeShadowParams(const ShadowCascade& c, int32_t nCascade, float aOut[4])
{
    if (c.fFade == 0.0f)
    {
        aOut[0] = 0.0f;
        aOut[1] = 1.0f;
    }
    else
    {
        // As factor and offset of a distance these give (far - distance) / fade. With far 100 and
        // fade 20 they are -0.05 and 5: distance 80 yields 1 and distance 100 yields 0. The branch
        // for fade 0 avoids the division and yields a constant 1.
        aOut[0] = -1.0f / c.fFade;
        aOut[1] = c.fFar / c.fFade;
    }
    aOut[2] = float(nCascade);
    aOut[3] = 0.0f;
}

void ComputeShadowViewport(const ShadowCascade& c, float aOut[4])
{
    // A rectangle from x -1 to 0 gives half extent 0.5 and centre -0.5, so a quad spanning -1..1
    // lands on it after scale and offset.
    const float hw = (c.ndc.x1 - c.ndc.x0) * 0.5f, hh = (c.ndc.y1 - c.ndc.y0) * 0.5f;
    aOut[0] = hw;
    aOut[1] = hh;
    aOut[2] = c.ndc.x0 + hw;
    aOut[3] = c.ndc.y0 + hh;
}

void ComputeDepthLinearization(float n, float f, const Matrix4x4& P, float d, float aOut[4])
{
    // The distance of a stored depth s is 1 / (s * aOut[0] + aOut[1]). Near 1 and far 100 give
    // 0.99 and 0.01, so s = 1 returns 1 and s = 0 returns 100.
    aOut[0] = (f - n) / (n * f);
    aOut[1] = 1.0f / f;
    aOut[2] = 0.0f;
    // The camera's projection keeps 0 near and 1 far; the depth buffer holds the reverse.
    const float z = d * P.m[2][2] + P.m[3][2];
    const float w = d * P.m[2][3] + P.m[3][3];
    // The clamp keeps distances outside the camera's near and far on the ends of the stored range,
    // and w = 0 is given 0, the far end, instead of a division by zero.
    const float fStored = w != 0.0f ? 1.0f - z / w : 0.0f;
    aOut[3] = std::clamp(fStored, 0.0f, 1.0f);
}

void ApplyShadowCascade(const ShadowApplyInput& in, const CascadeView& v, const ShadowCascade& c, int32_t hMap,
                        int32_t s)
{
    RenderDevice* d = g_pRenderDevice;
    if (!d)
        return;
    const int32_t p = in.nParity & 1;
    const Matrix4x4 mLight = ShadowTextureMatrix(v.aLightView[p], v.aLightProjection[p]);
    d->SetRenderTarget(0, in.hWhitebuffer, -1, 0);
    d->SetRenderTarget(-1, in.hSceneDepth, -1, 0);
    d->SetViewport(in.viewport);

    float aViewport[4], aParams[4];
    ComputeShadowViewport(c, aViewport);
    ComputeShadowParams(c, v.nCascade, aParams);
    const float n = v.camera.fNear, f = v.camera.fFar;
    // Set once for the three passes, so the last one tests against the reference the masks used.
    // Counter 3 gives reference 12; the two low bits stay 0.
    d->SetStencilState(-1, -1, s * 4, -1, -1, -1, -1, -1, sfBoth);

    for (int32_t nPass = spMaskStencil; nPass <= spApplyShadow; ++nPass)
    {
        ShaderEffect* pEffect = GetShadowEffect(aShadowPassNames[nPass], nPass, in.nMsaaMode);
        ShadowShaderData* pData = Prepare(pEffect);
        if (!pData)
        {
            // Marks the missing program and draws nothing.
            ShaderEffect::ApplyRenderState(nullptr);
            continue;
        }
        const Setter set{pEffect, pData};
        float aLinear[4];
        // The first mask pass works with the cascade's far distance, the second with its near
        // distance; together they bound the depth slice. The last pass gets the near distance too.
        ComputeDepthLinearization(n, f, v.camera.projection, nPass == spMaskStencil ? c.fFar : c.fNear, aLinear);
        pEffect->SetFrameParameters();
        set.Vector(ShadowShaderData::Viewport, aViewport);
        set.Vector(ShadowShaderData::DepthLinearization, aLinear);
        if (nPass == spApplyShadow)
        {
            // The render camera's rays through the rectangle's corners, in the order the
            // effect blends them.
            const float aCorners[8] = {c.ndc.x0, c.ndc.y0, c.ndc.x0, c.ndc.y1, c.ndc.x1, c.ndc.y0, c.ndc.x1, c.ndc.y1};
            ShaderEffect::SetViewParameters(pEffect, aCorners);
            if (pData->m_aHandles[ShadowShaderData::LightViewProjectionPersp])
                pEffect->m_pProgram->SetMatrix(pData->m_aHandles[ShadowShaderData::LightViewProjectionPersp],
                                               &mLight.m[0][0]);
            set.Texture(ShadowShaderData::DepthMap, in.hSceneDepth);
            set.Texture(ShadowShaderData::ShadowMaps, hMap);
            set.Vector(ShadowShaderData::ShadowParams, aParams);
            // Stays 0 for a variant without the noise map.
            float fNoise = 0.0f;
            if (pData->m_aHandles[ShadowShaderData::SinCosNoiseMap])
            {
                set.Texture(ShadowShaderData::SinCosNoiseMap, in.hNoiseTexture);
                fNoise = 1.0f / 3.0f;
            }
            const float fEdge = float(Kesh::Vars::vell_ShadowmapSize.m_nValue);
            const float aParams1[4] = {fNoise, fNoise, fEdge != 0.0f ? 1.0f / fEdge : 0.0f, fEdge};
            set.Vector(ShadowShaderData::ShadowParams1, aParams1);
        }
        ShaderEffect::ApplyRenderState(pEffect);
        DrawUnitMesh(umQuad, 1, g_hUnitMeshFormat);
    }
}

} // namespace Vell
