/*
 * Draws a frame's scene into three G-buffer targets, prepares what the lighting reads (depth and
 * normal copies, ambient obscurance, clustered lights, shadow cascades), then lights the scene
 * colour with full-screen quads split by a stencil test. The shading effects come from a define
 * string built out of the settings and stay in a file-level table until one of those settings
 * changes. Steps pass results on through the global effect inputs and the deferred target table,
 * so their order matters. Only the lighting entry point and the effect lookup check the global
 * device for null; the other functions need it to exist.
 */
#include "Vell/effects/reDeferredLighting.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "Kesh/vars/varCatalogue.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/device/reUnitMeshes.h"
#include "Vell/effects/reClusteredLights.h"
#include "Vell/effects/reDeferredTargets.h"
#include "Vell/effects/reSAO.h"
#include "Vell/scene/reRenderQueue.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderData.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/shaders/reShaderProgram.h"


namespace Vell {

// Forces the normal copy even in a frame whose pass 3 is empty.
bool g_bParticlesNeedNormalCopy = false;
bool g_bParticleDecals = false;

namespace {

constexpr const char* szShadingShader = "DeferredShading.fx";
constexpr uint32_t uDescMsaaIgnore = 0x8000;
constexpr uint32_t uDescShadow = 0x2;

// The first two variants draw in every frame, the resolve pair only with MSAA. The values index
// the effect table, so the count must stay last.
enum : int32_t
{
    dsBase,
    dsMarked,
    dsResolve,
    dsResolveMarked,
    nShadingVariants,
};

ShaderEffect* s_apShading[nShadingVariants] = {};

// Everything that decides which effects are looked up. A new setting that changes the defines or
// flags needs a field here, or the cached variants stay stale when it changes.
struct ShadingInputs
{
    int32_t nPlanet = 0, nIce = 0, nMirage = 0, nBuildGrid = 0, nSao = 0, nCascades = 0, nMsaa = 0;
    bool operator==(const ShadingInputs&) const = default;
};
ShadingInputs s_Selected;

// The target must exist as well as the setting, so the SAO define is never chosen without a
// texture to read. The lighting tests the same two conditions before it renders the obscurance.
bool ObscuranceSelected()
{
    return Kesh::Vars::vell_EnableScreenSpaceAmbientObscurance.m_nValue >= 1 && g_ahDeferredTargets[dtOcclusion0] >= 0;
}

// Gives null when there is no device or no shader cache; callers store that null, and for the base
// and marked variants it makes the next selection try again.
ShaderEffect* LookUpShading(const char* szDefines, uint32_t uDescription)
{
    RenderDevice* d = g_pRenderDevice;
    IShaderCache* pCache = d ? d->GetShaderCache() : nullptr;
    if (!pCache)
        return nullptr;
    ShaderKey key;
    key.m_Defines = StrID(szDefines);
    key.m_uFeatureFlags = uDescription;
    return pCache->GetEffect(StrID(szShadingShader), key, true);
}

void ColorVector(int32_t nArgb, float aOut[4])
{
    // Shifting the unsigned value keeps the sign bit of an opaque colour from smearing. For
    // example, 0x80FF4000 gives red 1.0, green 64/255, blue 0 and alpha 128/255.
    const uint32_t u = uint32_t(nArgb);
    aOut[0] = float((u >> 16) & 0xFF) / 255.0f;
    aOut[1] = float((u >> 8) & 0xFF) / 255.0f;
    aOut[2] = float(u & 0xFF) / 255.0f;
    aOut[3] = float(u >> 24) / 255.0f;
}

int32_t BoxWidth(const Tamb::Box& b)
{
    // An inverted box counts as empty: min.x 10 and max.x 4 give 0, not -6.
    return std::max(0, b.max.x - b.min.x);
}
int32_t BoxHeight(const Tamb::Box& b)
{
    return std::max(0, b.max.y - b.min.y);
}

} // namespace

// Each define starts with a bar, so callers can append more to the result. Planet view and ice on,
// mirage off, obscurance selected and build grid 2 give "|PLANET|NORMAL_OCT24|ICE|SAO|BUILD_GRID
// 2". Mirage has an effect only together with ice.
void BuildShadingDefines(char* pOut, size_t uRoom)
{
    using namespace Kesh::Vars;
    std::string s;
    if (vell_RenderPlanetView.m_nValue != 0)
        s += "|PLANET|NORMAL_OCT24";
    if (vell_RenderIce.m_nValue != 0)
    {
        s += "|ICE";
        if (vell_RenderMirage.m_nValue != 0)
            s += "|MIRAGE";
    }
    if (ObscuranceSelected())
        s += "|SAO";
    if (vell_RenderBuildGrid.m_nValue != 0)
    {
        s += "|BUILD_GRID 1";
        // Overwrites the trailing 1 with the setting's own digit, which works for values 1 to 9.
        s.back() = char(48 + vell_RenderBuildGrid.m_nValue);
    }
    std::snprintf(pOut, uRoom, "%s", s.c_str());
}

void SelectDeferredShadingVariants(const TDeferredFrame* pFrame)
{
    using namespace Kesh::Vars;
    ShadingInputs in;
    in.nPlanet = vell_RenderPlanetView.m_nValue;
    in.nIce = vell_RenderIce.m_nValue;
    in.nMirage = vell_RenderMirage.m_nValue;
    in.nBuildGrid = vell_RenderBuildGrid.m_nValue;
    in.nSao = ObscuranceSelected() ? 1 : 0;
    in.nCascades = pFrame ? pFrame->nShadowCascades : 0;
    in.nMsaa = pFrame ? pFrame->nMsaaMode : 0;
    // Called for each shading draw, so the usual case is this cheap comparison. A missing base or
    // marked effect forces a new lookup even when the settings are unchanged.
    if (s_apShading[dsBase] && s_apShading[dsMarked] && in == s_Selected)
        return;
    s_Selected = in;

    char szDefines[1024];
    BuildShadingDefines(szDefines, sizeof szDefines);
    // Only zero or non-zero cascades matter for the flag, though going from 2 to 3 cascades still
    // repeats the lookup.
    const uint32_t uShadow = in.nCascades ? uDescShadow : 0;
    const uint32_t uBase = uShadow | (in.nMsaa ? uDescMsaaIgnore : 0);
    const std::string sDefines = szDefines;
    s_apShading[dsBase] = LookUpShading(sDefines.c_str(), uBase);
    s_apShading[dsMarked] = LookUpShading((sDefines + "|MARKED").c_str(), uBase);
    if (in.nMsaa)
    {
        s_apShading[dsResolve] = LookUpShading((sDefines + "|MSAA_RESOLVE").c_str(), uShadow);
        s_apShading[dsResolveMarked] = LookUpShading((sDefines + "|MSAA_RESOLVE|MARKED").c_str(), uShadow);
    }
}

// Drops the pointers without freeing the effects. The null entries make the next selection look
// everything up again, whatever the settings are.
void ForgetDeferredShadingVariants()
{
    std::fill(std::begin(s_apShading), std::end(s_apShading), nullptr);
    s_Selected = ShadingInputs();
    ForgetAmbientObscuranceEffects();
}

ShaderEffect* GetDeferredShadingVariant(int32_t nIndex)
{
    return nIndex >= 0 && nIndex < nShadingVariants ? s_apShading[nIndex] : nullptr;
}

void BindGBuffer(int32_t hDepth, const Tamb::Box& box, bool bWireframe)
{
    RenderDevice* d = g_pRenderDevice;
    for (int32_t i = 0; i < 3; ++i)
        d->SetRenderTarget(i, g_ahDeferredTargets[dtGBuffer0 + i], -1, 0);
    d->SetRenderTarget(-1, hDepth, -1, 0);
    d->SetWireframe(bWireframe);
    d->SetViewport(box);
}

// Sets no depth target itself, so code that wants to draw ordinary G-buffer geometry afterwards
// calls BindGBuffer again.
void RefreshDepthCopy(int32_t hDepth, const Tamb::Box& box, IDeferredHost* pHost)
{
    RenderDevice* d = g_pRenderDevice;
    for (int32_t i = 0; i < 3; ++i)
        d->SetRenderTarget(i, g_ahDeferredTargets[dtGBuffer0 + i], -1, 0);
    d->SetViewport(box);
    d->CopyResource(hDepth, nullptr);
    if (pHost)
        pHost->ServePixelRequest();
}

void CopyGBufferNormals(const Tamb::Box& box, int32_t nMsaaMode)
{
    RenderDevice* d = g_pRenderDevice;
    const int32_t hCopy = g_ahDeferredTargets[dtNormalCopy];
    const int32_t hNormals = g_ahDeferredTargets[dtGBuffer0];
    // Unlike the normals target, a copy target with handle 0 also counts as missing.
    if (hCopy <= 0 || hNormals < 0)
        return;
    // With MSAA the whole target is copied; otherwise only the view's box, to the same position in
    // the copy.
    if (nMsaaMode != 0)
    {
        int32_t w = 0, h = 0;
        d->GetRenderTargetSize(hNormals, w, h);
        d->Blit(hCopy, 0, 0, 0, 0, w, h, hNormals, 0, 0, 0, 0, w, h, 0);
        return;
    }
    const int32_t w = BoxWidth(box), h = BoxHeight(box);
    d->Blit(hCopy, 0, 0, box.min.x, box.min.y, w, h, hNormals, 0, 0, box.min.x, box.min.y, w, h, 0);
}

// Returns -1 for an empty path or a missing texture manager, and the shading then leaves its
// panorama parameter unset. The lock spans both the registration and the handle lookup.
int32_t PanoramaHandle()
{
    const std::string& sPath = Kesh::Vars::vell_HDRPanoPath.m_sValue;
    TextureManager* m = g_pTextureManager;
    if (sPath.empty() || !m)
        return -1;
    // Registering an already known path gives its id again; a path naming a folder gives none,
    // which draws the error texture.
    std::lock_guard<std::recursive_mutex> lock(m->GetLock());
    return m->GetTextureHandleOrError(m->RegisterTexture(sPath.c_str(), tlmAsync));
}

void RenderDeferredShading(TDeferredFrame& frame, bool bMsaaPass, bool bMarked, bool bViewFlag)
{
    using namespace Kesh::Vars;
    RenderDevice* d = g_pRenderDevice;
    SelectDeferredShadingVariants(&frame);
    ShaderEffect* p = bMarked ? s_apShading[bMsaaPass ? dsResolveMarked : dsMarked]
                              : s_apShading[bMsaaPass ? dsResolve : dsBase];
    // Marked and unmarked draws test opposite reference values, and the view flag swaps them. With
    // the flag clear, unmarked uses 0 and marked 1; with it set, unmarked uses 1 and marked 0.
    const int32_t nRef = (bMarked ? !bViewFlag : bViewFlag) ? 1 : 0;
    d->SetStencilState(1, cmpEqual, nRef, 1, 0, sopKeep, sopKeep, sopKeep, sfBoth);

    DSShaderData* pData = nullptr;
    if (p && p->EnsureLoaded())
    {
        p->SetFrameParameters();
        // The handle table is made on an effect's first use and found again on later draws. The
        // cast below relies on these effects carrying no other kind of shader data.
        if (!p->GetShaderData())
            p->SetShaderData(new DSShaderData);
        pData = static_cast<DSShaderData*>(p->GetShaderData());
    }
    if (pData)
    {
        ShaderProgram* pProgram = p->m_pProgram;
        auto vec = [&](int32_t n, const float* v) {
            // A zero handle means this variant lacks the parameter, so it is skipped.
            if (pData->m_aHandles[n])
                pProgram->SetVector(pData->m_aHandles[n], v);
        };
        if (pData->m_aHandles[DSShaderData::OcclusionBuffer])
            pProgram->SetTexture(pData->m_aHandles[DSShaderData::OcclusionBuffer], g_ahDeferredTargets[dtOcclusion0]);
        if (pData->m_aHandles[DSShaderData::SampleCount])
            pProgram->SetParameterInt(pData->m_aHandles[DSShaderData::SampleCount], GetMSAASampleCount(frame.nMsaaMode));
        const float aHeat[4] = {frame.fHeatGridScale, frame.fHeatGridOffset, 0.0f, 0.0f};
        vec(DSShaderData::HeatGridParams, aHeat);
        // The settings hold hundredths of a unit: 2500 becomes 25.0.
        const float aGrid[4] = {float(vell_NearestHexCenterX.m_nValue) * 0.01f, float(vell_NearestHexCenterY.m_nValue) * 0.01f,
                                float(vell_NearestHexCenterZ.m_nValue) * 0.01f, float(vell_BuildGridRadius.m_nValue) * 0.01f};
        vec(DSShaderData::BuildGridParams, aGrid);
        float aColor[4];
        ColorVector(ShadingConst_BuildGridGlowColor.m_nValue, aColor);
        vec(DSShaderData::BuildGridGlowColor, aColor);
        ColorVector(ShadingConst_BuildGridSolidColor.m_nValue, aColor);
        vec(DSShaderData::BuildGridSolidColor, aColor);
        const float aViewport[4] = {1.0f / float(BoxWidth(frame.box)), 1.0f / float(BoxHeight(frame.box)), 0.0f, 0.0f};
        vec(DSShaderData::ViewportParams, aViewport);
        const int32_t hPano = PanoramaHandle();
        if (hPano != -1 && pData->m_aHandles[DSShaderData::PanoEnvMap])
            pProgram->SetTexture(pData->m_aHandles[DSShaderData::PanoEnvMap], hPano);
        Clustered::BindClusterParameters(p, pData->m_aHandles[DSShaderData::LightsClusterParams],
                                         pData->m_aHandles[DSShaderData::LightsCluster],
                                         pData->m_aHandles[DSShaderData::LightsIndex]);
    }
    ShaderEffect::ApplyRenderState(pData ? p : nullptr);
    DrawUnitMesh(umQuad, 1, g_hUnitMeshFormat);
    d->SetConstantBuffers(5, -1, ssPixel);
}

void RenderDeferredLighting(TDeferredFrame& frame)
{
    using namespace Kesh::Vars;
    RenderDevice* d = g_pRenderDevice;
    if (!d || !(frame.nViewKindFlags & 0x10) || vell_RenderDeferred.m_nValue == 0)
        return;
    IDeferredHost* pHost = frame.pHost;
    const bool bMsaa = frame.nMsaaMode != 0;
    const int32_t C = frame.hSceneColor;
    // The caller's depth handle must be read before it is replaced below. During the frame it
    // names the multisampled depth, and the end of this function puts the original back.
    const int32_t D = frame.phSceneDepth ? *frame.phSceneDepth : -1;
    const int32_t D2 = bMsaa ? g_ahDeferredTargets[dtMsaaDepth] : D;
    if (bMsaa && frame.phSceneDepth)
        *frame.phSceneDepth = D2;
    const Tamb::Box box = frame.box;
    RenderQueue* q = frame.pQueue;
    // A missing queue counts as having nothing to draw.
    auto passHasOps = [&](int32_t nPass) { return q && !q->GetBucket(nPass, 0).m_aEntries.empty(); };

    // The G-buffer pass (the terrain above all) is the frame's largest.
    d->FinishQueuedPasses();
    BindGBuffer(D2, box, true);
    d->ClearColor(-1, 0);
    d->ClearDepth(0.0f, 0);
    const bool bTerrain = vell_RenderTerrain.m_nValue != 0;
    if (bTerrain && vell_RenderTerrainFirst.m_nValue != 0 && pHost)
        pHost->DrawTerrain();
    if (passHasOps(2))
        q->DrawPass(2);
    if (passHasOps(4))
    {
        // Pass 4 gets a depth copy holding pass 2 and, if drawn first, the terrain, but not pass
        // 0. The G-buffer is bound again afterwards for pass 0.
        RefreshDepthCopy(D2, box, pHost);
        q->DrawPass(4);
        BindGBuffer(D2, box, true);
    }
    if (q)
        q->DrawPass(0);
    if (bTerrain && vell_RenderTerrainFirst.m_nValue == 0 && pHost)
        pHost->DrawTerrain();
    RefreshDepthCopy(D2, box, pHost);
    // Taken before passes 3 and 6 draw, so the copy holds the normals from underneath them.
    if (passHasOps(3) || g_bParticlesNeedNormalCopy)
        CopyGBufferNormals(box, frame.nMsaaMode);
    // The full set of inputs is published only after the G-buffer passes, too late for decals
    // drawn in them.
    if (g_bParticleDecals)
    {
        // Particle decals find the scene under them from the depth just copied.
        g_EffectInputs.hDepthMap = D2;
        g_EffectInputs.fViewNear = frame.fNear;
        g_EffectInputs.fViewFar = frame.fFar;
        g_EffectInputs.hGBufferNormalCopy = g_ahDeferredTargets[dtNormalCopy];
    }
    if (q)
    {
        q->DrawPass(3);
        q->DrawPass(6);
    }
    for (int32_t i = 0; i < 3; ++i)
        d->CopyResource(g_ahDeferredTargets[dtGBuffer0 + i], nullptr);
    // After the copies: a multisampled target's samples reach its texture only there.
    const int32_t nSelectionBit = frame.nPreciseSelectionMode;
    // The mode is a bit index into the setting: 5 enables modes 0 and 2. The range test comes
    // first because shifting by a negative count or by 32 is undefined.
    if (nSelectionBit >= 0 && nSelectionBit < 32 &&
        (uint32_t(vell_EnablePreciseSelection.m_nValue) >> nSelectionBit) & 1u && pHost)
        pHost->RenderPreciseSelection(g_ahDeferredTargets[dtGBuffer0], box);
    // Slots 1 and 2 are emptied here and slot 0 takes the scene colour before the shading, so the
    // G-buffers are no longer bound as targets when it reads them.
    d->SetRenderTarget(1, -1, -1, 0);
    d->SetRenderTarget(2, -1, -1, 0);

    int32_t hDepth = D2;
    if (pHost)
        pHost->ReduceDepth(hDepth, box);
    // What the full-screen passes read through their frame parameters.
    TEffectInputs& inputs = g_EffectInputs;
    for (int32_t i = 0; i < 3; ++i)
        inputs.ahGBuffers[i] = g_ahDeferredTargets[dtGBuffer0 + i];
    inputs.hGBufferNormalCopy = g_ahDeferredTargets[dtNormalCopy];
    inputs.hDepthMap = hDepth;
    inputs.fViewNear = frame.fNear;
    inputs.fViewFar = frame.fFar;
    if (g_ahDeferredTargets[dtOcclusion0] >= 0 && vell_EnableScreenSpaceAmbientObscurance.m_nValue > 0)
        RenderAmbientObscurance(box, frame.fNear, frame.fFar, frame.mProjection);
    // The wireframe and the upload both use lists that tasks fill, so the wait has to come before
    // them.
    Clustered::WaitForLightData();
    if (frame.pCamera)
        Clustered::DrawClusterWireframe(*frame.pCamera);
    Clustered::UploadLightData();
    // Obscurance ran on the multisampled depth; from here on the inputs name the resolved one,
    // which is also the depth target of the shading.
    if (bMsaa)
    {
        d->ResolveRenderTarget(D, hDepth);
        inputs.hDepthMap = D;
    }
    if (vell_EnableDeferredShadow.m_nValue != 0 && frame.fSunShadowRange > 0.0f && frame.bShadowsEnabled && pHost)
        pHost->RenderShadowCascades();
    // Must follow the light upload: the next build rewrites the light lists that the upload copies
    // from.
    if (pHost)
        pHost->StartNextBuild();
    d->GetRenderTargetSize(hDepth, frame.anDepthTargetSize[0], frame.anDepthTargetSize[1]);

    d->SetRenderTarget(0, C, -1, 0);
    d->SetRenderTarget(-1, D, -1, 0);
    d->SetViewport(box);
    d->ClearColor(0, frame.uClearColor);
    if (bMsaa)
        d->ClearDepth(fKeep, 0);
    d->SetWireframe(true);
    d->SelectAlternateTargetViews(true);
    const bool f = (frame.uViewFlags & 1) != 0;
    // Two draws without MSAA, four with it. The unmarked and marked draws cover the two stencil
    // values between them.
    RenderDeferredShading(frame, false, false, f);
    if (bMsaa)
        RenderDeferredShading(frame, true, false, f);
    RenderDeferredShading(frame, false, true, f);
    if (bMsaa)
        RenderDeferredShading(frame, true, true, f);
    d->SelectAlternateTargetViews(false);
    // The shading's stencil test would otherwise hold for whatever draws next.
    d->SetStencilState(0, cmpAlways, 0, -1, -1, sopKeep, sopKeep, sopKeep, sfBoth);
    Clustered::RenderDistantLights();
    // The size is non-zero only while the shading and the distant lights draw.
    frame.anDepthTargetSize[0] = frame.anDepthTargetSize[1] = 0;
    // Leaves the single-sample depth bound and back in the caller's handle, so later passes do not
    // pick up the multisampled one.
    if (bMsaa)
    {
        d->SetRenderTarget(0, C, -1, 0);
        d->SetRenderTarget(-1, D, -1, 0);
        if (frame.phSceneDepth)
            *frame.phSceneDepth = D;
        d->SetViewport(box);
    }
}

} // namespace Vell
