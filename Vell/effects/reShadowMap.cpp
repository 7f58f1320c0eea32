/*
 * Owns the sun shadow's device textures and draws the cascades with them. UpdateTargets rebuilds
 * map, whitebuffer, reduction chain and readback slots when a setting or the main target changes.
 * ReduceDepth shrinks the depth buffer to one texel, copies it into a ring of slots and decodes
 * the oldest slot into the visible depth range. RenderCascades draws a cascade's casters into its
 * map layer and applies that layer to the whitebuffer before the next cascade. Both do nothing
 * until UpdateTargets has made their textures.
 */
#include "Vell/effects/reShadowMap.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/effects/reSunShadow.h"
#include "Vell/effects/reSunShadowApply.h"
#include "Vell/scene/reRenderQueue.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderData.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/shaders/reShaderProgram.h"

namespace Vell {

int32_t g_hWhitebuffer = -1;
float g_aReadbackDepthParams[nShadowReadbackSlots][2] = {};
int32_t g_nShadowViewsRendered = 0;

namespace {

SunShadow* s_pSunShadow = nullptr;

constexpr const char* szReductionShader = "DepthReduction.fx";
constexpr uint32_t uComputeWritable = 128;
constexpr uint32_t uCpuReadable = 8;
constexpr uint32_t uMapUsageCheck = 512;

// Rounds up, so that a partly filled tile at the right or bottom edge still counts: 1080 rows in
// tiles of 16 give 68, not 67. Expects v >= 0.
int32_t CeilDiv(int32_t v, int32_t d)
{
    return (v + d - 1) / d;
}

// Null without a device or shader cache. The effect gets its parameter table here, which
// RunReductionStep later casts back to ReductionShaderData.
ShaderEffect* LoadReductionEffect(const char* szDefines)
{
    RenderDevice* d = g_pRenderDevice;
    IShaderCache* pCache = d ? d->GetShaderCache() : nullptr;
    if (!pCache)
        return nullptr;
    static const StrID s_Name(szReductionShader);
    ShaderKey key;
    key.m_Defines = StrID(szDefines);
    ShaderEffect* p = pCache->GetEffect(s_Name, key, true);
    if (p)
        p->SetShaderData(new ReductionShaderData);
    return p;
}

// Binds the step's textures and input size, applies its state and dispatches over w x h.
void RunReductionStep(ShaderEffect* p, int32_t hOutput, int32_t hInput, bool bInitial, int32_t w, int32_t h)
{
    RenderDevice* d = g_pRenderDevice;
    ReductionShaderData* pData = p && p->EnsureLoaded() ? static_cast<ReductionShaderData*>(p->GetShaderData()) : nullptr;
    if (pData)
    {
        ShaderProgram* pProgram = p->m_pProgram;
        if (pData->m_aHandles[ReductionShaderData::OutputMap])
            pProgram->SetUAV(pData->m_aHandles[ReductionShaderData::OutputMap], hOutput, 0);
        // The first step reads the depth buffer and the later ones read the previous step's
        // output, through different shader parameters.
        const int32_t nInput = bInitial ? ReductionShaderData::DepthMap : ReductionShaderData::ReductionMap;
        if (pData->m_aHandles[nInput])
            pProgram->SetTexture(pData->m_aHandles[nInput], hInput);
        // The last valid texel coordinates, not the size: 1920 x 1080 passes 1919 and 1079.
        const int32_t aSize[4] = {w - 1, h - 1, 0, 0};
        if (pData->m_aHandles[ReductionShaderData::InputMapSize])
            pProgram->SetParameterData(pData->m_aHandles[ReductionShaderData::InputMapSize], aSize, 1);
    }
    ShaderEffect::ApplyRenderState(pData ? p : nullptr);
    // One thread group per 16 x 16 input tile: 1920 x 1080 dispatches 120 x 68 groups, which is
    // also the size of the step's output.
    const uint32_t x = uint32_t(CeilDiv(w, nReductionTile)), y = uint32_t(CeilDiv(h, nReductionTile)), z = 1;
    d->Dispatch(x, y, z);
}

float HalfBits(uint32_t uBits)
{
    return HalfToFloat(uint16_t(uBits));
}

} // namespace

SunShadow* GetSunShadow()
{
    return s_pSunShadow;
}

void SetSunShadow(SunShadow* p)
{
    s_pSunShadow = p;
}

// Latency n uses n + 1 slots, so the highest value allowed is one less than the slot count.
int32_t GetShadowReadbackLatency()
{
    return std::clamp(Kesh::Vars::vell_ShadowSDSMReadbackLatency.m_nValue, 0, nShadowReadbackSlots - 1);
}

// 1920 x 1080 gives 120 x 68, 8 x 5 and 1 x 1, so 3 is returned. A buffer that is already 1 x 1,
// or empty, gives no steps at all.
int32_t ComputeReductionChain(int32_t w, int32_t h, int32_t (*pSizes)[2], int32_t nMax)
{
    int32_t n = 0;
    w = std::max(w, 0);
    h = std::max(h, 0);
    while (!(w <= 1 && h < 2))
    {
        w = CeilDiv(w, nReductionTile);
        h = CeilDiv(h, nReductionTile);
        if (n < nMax)
        {
            pSizes[n][0] = w;
            pSizes[n][1] = h;
        }
        ++n;
    }
    return std::min(n, nMax);
}

// Inverts the depth mapping distance = 1 / (D * A + B). Depth is reversed, so the largest depth
// (high half) is the nearest point. With near 1 and far 1000, A is 0.999 and B is 0.001: D = 1
// gives 1 and D = 0 gives 1000.
void DecodeVisibleRange(uint32_t uTexel, float A, float B, float& fNearest, float& fFarthest)
{
    const uint32_t uLow = uTexel & 0xFFFFu, uHigh = uTexel >> 16;
    // One unit in the last place outward: the range may grow, never shrink.
    const float D1 = HalfBits(std::min(uHigh + 1, 0x7BFFu));
    fNearest = 1.0f / (D1 * A + B);
    // A low half of 0 cannot step down: subtracting 1 would wrap to 0xFFFF, which is a NaN. The
    // cap 0x7BFF above likewise keeps the high half from stepping up into infinity.
    const float D0 = uLow == 0 ? 0.0f : HalfBits(uLow - 1);
    fFarthest = 1.0f / (D0 * A + B);
}

// Overwrites the handles without releasing them, so the object must not own textures yet. When
// neither depth format is supported m_nMapFormat stays -1, and UpdateTargets then creates no
// textures.
void CreateSunShadow(SunShadow& s)
{
    s.m_hMap = -1;
    s.m_nMapEdge = 0;
    s.m_nMapLayers = 1;
    s.m_aChain.clear();
    std::fill(std::begin(s.m_ahReadback), std::end(s.m_ahReadback), -1);
    s.m_pInitialStep = s.m_pReduceStep = nullptr;
    RenderDevice* d = g_pRenderDevice;
    s.m_nMapFormat = -1;
    if (d && d->IsFormatSupported(nShadowMapFormat, uMapUsageCheck))
        s.m_nMapFormat = nShadowMapFormat;
    else if (d && d->IsFormatSupported(nShadowMapAltFormat, uMapUsageCheck))
        s.m_nMapFormat = nShadowMapAltFormat;
    else if (Debug::g_bVerbose)
        KESH_LOG(g_LogRender, "[Shadowmap] No compatible texture format found!\n");
}

void SunShadow::LoadReductionEffects()
{
    m_pInitialStep = LoadReductionEffect("|COMPUTE|STEP_INITIAL");
    m_pReduceStep = LoadReductionEffect("|COMPUTE|STEP_REDUCE");
}

// Runs in the settings pass and returns early when nothing relevant has changed. Otherwise it
// releases everything and builds it anew, because the sizes of map, whitebuffer and chain are
// fixed at creation.
void SunShadow::UpdateTargets(const ShadowTargetsInput& in)
{
    using namespace Kesh::Vars;
    RenderDevice* d = g_pRenderDevice;
    if (!d)
        return;
    if (vell_ShadowSDSMReadbackLatency.m_bChanged)
    {
        // Cleared before the call, since UpdateReadbackTargets returns at once while the flag is
        // set. A latency change alone adds or drops slots without rebuilding the map.
        vell_ShadowSDSMReadbackLatency.m_bChanged = 0;
        UpdateReadbackTargets();
    }
    TRenderTargetDesc main;
    d->GetRenderTargetDesc(in.hMainTarget, main);
    const bool bWanted = vell_EnableDeferredShadow.m_nValue != 0;
    bool bMismatch = bWanted != (g_hWhitebuffer >= 0);
    TRenderTargetDesc white;
    if (!bMismatch && g_hWhitebuffer >= 0)
    {
        d->GetRenderTargetDesc(g_hWhitebuffer, white);
        // The whitebuffer is made single-sampled whatever the main target's mode: comparing it
        // with the main target's mode would rebuild everything each frame under multisampling.
        bMismatch = white.width != main.width || white.height != main.height || white.msaa != 0;
    }
    const int32_t nCascades = GetShadowCascadeSetup().nCascades;
    // Switching the depth reduction on or off forces a rebuild even if the map still fits. The
    // flag has to be cleared first, because CreateReductionTargets makes no chain while it is set.
    if (vell_ShadowSDSMEnable.m_bChanged)
        vell_ShadowSDSMEnable.m_bChanged = 0;
    else if (m_hMap >= 0 && m_nMapEdge == vell_ShadowmapSize.m_nValue && m_nMapLayers == nCascades && !bMismatch)
        return;

    ReleaseTargets();
    // Recorded before the early return below, as the values the next call compares against. With
    // no map the comparison cannot succeed, so the next call tries again.
    m_nMapEdge = vell_ShadowmapSize.m_nValue;
    m_nMapLayers = nCascades;
    if (nCascades <= 0 || m_nMapEdge <= 0 || m_nMapFormat < 0)
        return;
    TRenderTargetDesc desc;
    desc.name = StrID("sun_shadowmap_cascades");
    desc.width = desc.height = m_nMapEdge;
    // Always an array, so that the shadow lookups read one kind of texture.
    desc.arraySize = nCascades;
    desc.flags = rtfDepthStencil | rtfReadable | rtfArray;
    desc.mips = 1;
    desc.msaa = 0;
    desc.format = m_nMapFormat;
    m_hMap = d->CreateRenderTarget(desc);
    CreateReductionTargets(in.hMainDepth);
    if (bWanted)
    {
        TRenderTargetDesc w;
        w.name = StrID("whitebuffer");
        w.width = main.width;
        w.height = main.height;
        w.arraySize = main.arraySize;
        w.flags = 2;
        w.mips = 1;
        w.msaa = 0;
        w.format = nWhitebufferFormat;
        g_hWhitebuffer = d->CreateRenderTarget(w);
    }
}

// The whitebuffer is a global but is released here with the members. Emptying the chain also makes
// ReduceDepth and UpdateReadbackTargets return early until a new chain exists.
void SunShadow::ReleaseTargets()
{
    DestroyDeviceResource(g_hWhitebuffer);
    DestroyDeviceResource(m_hMap);
    for (int32_t& h : m_ahReadback)
        DestroyDeviceResource(h);
    for (int32_t& h : m_aChain)
        DestroyDeviceResource(h);
    m_aChain.clear();
}

void SunShadow::CreateReductionTargets(int32_t hMainDepth)
{
    using namespace Kesh::Vars;
    if (!vell_ShadowSDSMEnable.m_bValue || vell_ShadowSDSMEnable.m_bChanged)
    {
        // Without a chain no readback will refresh the range any more, so it is reset instead of
        // keeping the last measurement.
        ResetVisibleDepthRange();
        return;
    }
    int32_t w = 0, h = 0;
    g_pRenderDevice->GetRenderTargetSize(hMainDepth, w, h);
    int32_t aSizes[16][2];
    const int32_t n = ComputeReductionChain(w, h, aSizes, 16);
    // Largest step first. ReduceDepth relies on this order: step k reads texture k - 1, and the
    // last texture is the single texel it copies out.
    for (int32_t i = 0; i < n; ++i)
        m_aChain.push_back(
            g_pRenderDevice->CreateTexture2D(aSizes[i][0], aSizes[i][1], 1, 1, nReductionFormat, uComputeWritable, "reduction"));
    UpdateReadbackTargets();
}

// Adjusts the ring to the latency: with latency 1, slots 0 and 1 exist and slot 2 is destroyed.
// Slots that stay keep their contents and constants.
void SunShadow::UpdateReadbackTargets()
{
    if (m_aChain.empty() || Kesh::Vars::vell_ShadowSDSMReadbackLatency.m_bChanged)
        return;
    const int32_t n = GetShadowReadbackLatency();
    for (int32_t i = 0; i < nShadowReadbackSlots; ++i)
    {
        if (i <= n && m_ahReadback[i] < 0)
        {
            m_ahReadback[i] = g_pRenderDevice->CreateTexture2D(1, 1, 1, 1, nReductionFormat, uCpuReadable, "readback");
            // Not filled yet: no constants, nothing to read.
            g_aReadbackDepthParams[i][0] = g_aReadbackDepthParams[i][1] = 0.0f;
        }
        else if (i > n)
            DestroyDeviceResource(m_ahReadback[i]);
    }
}

void SunShadow::ReduceDepth(float fNear, float fFar, int32_t hDepth, const Tamb::Box& rect, int32_t nFrameCounter)
{
    RenderDevice* d = g_pRenderDevice;
    if (!d || m_aChain.empty() || Kesh::Vars::vell_ShadowSDSMReadbackLatency.m_bChanged)
        return;
    const int32_t nSlots = GetShadowReadbackLatency() + 1;
    // The view's rectangle sets the dispatch sizes, while the textures were sized for the whole
    // depth buffer. A smaller view therefore fills just part of each step.
    int32_t w = std::max(0, rect.max.x - rect.min.x), h = std::max(0, rect.max.y - rect.min.y);
    RunReductionStep(m_pInitialStep, m_aChain[0], hDepth, true, w, h);
    w = CeilDiv(w, nReductionTile);
    h = CeilDiv(h, nReductionTile);
    for (size_t k = 1; k < m_aChain.size(); ++k)
    {
        RunReductionStep(m_pReduceStep, m_aChain[k], m_aChain[k - 1], false, w, h);
        w = CeilDiv(w, nReductionTile);
        h = CeilDiv(h, nReductionTile);
    }
    // Compute outputs must not stay bound while the chain is read as textures.
    d->SetUAVs(0, -1, 0);

    // The unsigned conversion keeps the index in range even for a negative frame counter.
    const int32_t e = int32_t(uint32_t(nFrameCounter) % uint32_t(nSlots));
    d->Blit(m_ahReadback[e], 0, 0, 0, 0, 1, 1, m_aChain.back(), 0, 0, 0, 0, 1, 1, 0);
    // Stored with the slot because the texel is decoded in a later frame, when the camera may have
    // other near and far planes.
    g_aReadbackDepthParams[e][0] = (fFar - fNear) / (fFar * fNear);
    g_aReadbackDepthParams[e][1] = 1.0f / fFar;

    // The slot after the one just written is the oldest. With three slots, frame 7 writes slot 1
    // and reads slot 2, filled in frame 5. With one slot both are the same and this frame's copy
    // is read.
    const int32_t r = (e + 1) % nSlots;
    // A slot no frame has filled since it was made holds no measurement: its texel would decode
    // with no camera (B = 0) into an infinite range.
    if (!(g_aReadbackDepthParams[r][1] > 0.0f))
        return;
    int32_t nPitch = 0;
    void* pData = nullptr;
    d->MapImage2D(m_ahReadback[r], 0, 0, 0, 0, 0, 0, mfRead, nPitch, pData);
    if (!pData)
        return;
    uint32_t uTexel = 0;
    std::memcpy(&uTexel, pData, sizeof uTexel);
    d->UnmapImage2D(m_ahReadback[r], 0, 0);
    VisibleDepthRange& range = GetVisibleDepthRange();
    DecodeVisibleRange(uTexel, g_aReadbackDepthParams[r][0], g_aReadbackDepthParams[r][1], range.fNearest,
                       range.fFarthest);
}

// Goes through the views from the last to the first. Each map layer is drawn and then applied to
// the whitebuffer at once, and the host's previous view is put back at the end.
void SunShadow::RenderCascades(const ShadowRenderInput& in)
{
    using namespace Kesh::Vars;
    RenderDevice* d = g_pRenderDevice;
    if (!d || m_hMap < 0)
        return;
    d->SetRenderTarget(0, g_hWhitebuffer, -1, 0);
    d->SetRenderTarget(-1, -1, -1, 0);
    d->SetRenderTarget(1, -1, -1, 0);
    d->SetRenderTarget(2, -1, -1, 0);
    d->SetViewport(in.viewport);
    // Cleared before the shadow test, so that a scene without shadows leaves a uniform whitebuffer
    // and not the previous frame's shadows.
    d->ClearColor(0, 0xFFFF0000u);
    ICascadeHost* pHost = in.pHost;
    if (pHost && !pHost->IsSceneShadowed())
        return;
    if (pHost)
        pHost->WaitForQueueBuild();

    ShadowApplyInput apply;
    apply.viewport = in.viewport;
    apply.nParity = in.nParity;
    apply.hWhitebuffer = g_hWhitebuffer;
    apply.hSceneDepth = in.hSceneDepth;
    apply.hNoiseTexture = in.hNoiseTexture;
    apply.nMapEdge = m_nMapEdge;
    apply.nMsaaMode = in.nMsaaMode;
    const ShadowCascade* pCascades = GetShadowCascades();
    int32_t s = 2;
    // s advances for skipped views as well, so a view's value does not depend on which others were
    // drawn: with four views, view 3 gets 2 and view 0 gets 5.
    for (int32_t i = std::min(m_nViews, nMaxShadowCascades) - 1; i >= 0; --i, ++s)
    {
        const CascadeView& v = m_aViews[i];
        if (v.nCascade < 0 || v.nCascade >= nMaxShadowCascades)
            continue;
        if (v.nKindFlags & 8)
        {
            RenderQueue* q = pHost ? pHost->WaitForCascade(v) : nullptr;
            const bool bEmpty = !q || q->m_nCount.load(std::memory_order_relaxed) == 0;
            // With an empty queue and no terrain shadows there are no casters, so the cascade is
            // neither drawn nor applied.
            if (bEmpty && vell_ShadowFromTerrain.m_nValue == 0)
                continue;
            if (pHost)
                pHost->SelectCascadeView(v);
            ++g_nShadowViewsRendered;
            if (pHost && vell_RenderTerrain.m_nValue && vell_ShadowFromTerrain.m_nValue && pHost->HasTerrain())
                pHost->QueueTerrainCasters(v);
            if (in.fSunShadowRange != 0.0f)
                RenderCascade(v, q);
        }
        ApplyShadowCascade(apply, v, pCascades[v.nCascade], m_hMap, s);
    }
    if (pHost)
        pHost->RestoreView();
}

void SunShadow::RenderCascade(const CascadeView& v, RenderQueue* q)
{
    RenderDevice* d = g_pRenderDevice;
    // Unbinds the colour targets, the whitebuffer among them, so that just depth is written.
    // ApplyShadowCascade receives the whitebuffer's handle in its input.
    for (int32_t i = 0; i < 3; ++i)
        d->SetRenderTarget(i, -1, -1, 0);
    d->SetRenderTarget(-1, m_hMap, v.nCascade, 0);
    d->SetViewport(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(m_nMapEdge, m_nMapEdge)));
    // Done before the scissor is set and also when q is null, so that no casters of an earlier
    // frame remain in the layer.
    d->ClearDepth(0.0f, 0);
    if (Kesh::Vars::vell_ShadowCSMScissor.m_nValue != 0 && v.scissor.left < v.scissor.right)
    {
        const Tamb::Box box(Tamb::Point(v.scissor.left, v.scissor.top), Tamb::Point(v.scissor.right, v.scissor.bottom));
        d->SetScissor(1, &box);
    }
    if (q)
    {
        // Opaque casters, then the parity's pass 7 and, when asked, the transparent ones.
        q->DrawPass(5);
        q->DrawPass(7);
        if (Kesh::Vars::vell_ShadowFromTransparent.m_nValue != 0)
            q->DrawPass(8);
    }
    // Switched off again so that the cascade's rectangle does not clip whatever is drawn next.
    d->SetScissor(0, nullptr);
}

void SunShadow::Destroy()
{
    ReleaseTargets();
    // Swapping with an empty vector also gives the memory back, which clear() in ReleaseTargets
    // does not.
    std::vector<int32_t>().swap(m_aChain);
}

int32_t GetShadowMaskTexture(const ShadowMaskInput& in)
{
    if (in.bShadowSwitch && Kesh::Vars::vell_EnableDeferredShadow.m_nValue != 0 && in.bHasView &&
        in.fSunShadowRange > 0.0f && in.fSceneShadow > 0.0f && g_hWhitebuffer >= 0)
        return g_hWhitebuffer;
    return in.hFallback >= 0 ? in.hFallback : in.hError;
}

} // namespace Vell
