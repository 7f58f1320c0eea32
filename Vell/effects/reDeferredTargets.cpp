/*
 * Creates, replaces and frees the render targets of the deferred passes from one table indexed by
 * EDeferredTarget. CreateGBufferTargets compares the targets that exist with the scene colour
 * target's size and the multisample mode, drops the whole set on a mismatch, then fills the gaps,
 * so a repeated call with unchanged settings keeps what is there. The resulting handles sit in
 * g_ahDeferredTargets, where a negative entry means the target has yet to be made.
 */
#include "Vell/effects/reDeferredTargets.h"

#include "Kesh/vars/varCatalogue.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/device/reUnitMeshes.h"
#include "Vell/effects/reDeferredLighting.h"
#include "Vell/effects/reSAO.h"
#include "Vell/effects/reSunShadowApply.h"

namespace Vell {

int32_t g_ahDeferredTargets[nDeferredTargets] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
int32_t g_hLinearDepthTexture = -1;

namespace {

struct TargetSpec
{
    const char* szName;
    int32_t nFormat; // 0: the back buffer's
    int32_t nFlags;
    bool bMultisampled;
};

// Rows follow the order of EDeferredTarget, since one index picks the row, the handle and the
// name; a new target has to go in at the same place in both.
constexpr TargetSpec s_aTargets[nDeferredTargets] = {
    {"gb0", 3, 0x82, true},
    {"gb1", 3, 0x92, true}, // 0x10: an sRGB view while the shading passes read it
    {"gb2", 3, 0x82, true},
    {"gb_normal_copy", 3, 0x02, true},
    {"msaa_depth_buffer", 27, 0xAB, true},
    {"msaa_color_buffer", 0, 0x02, true},
    {"occlusion_buffer_0", 20, 0x02, false},
    {"occlusion_buffer_1", 20, 0x02, false},
    {"linear_depth_buffer", 22, 0x02, false},
};

constexpr int32_t nLinearDepthMips = 5;

void CreateTarget(int32_t nTarget, int32_t nWidth, int32_t nHeight, int32_t nMsaaMode)
{
    RenderDevice* d = g_pRenderDevice;
    const TargetSpec& s = s_aTargets[nTarget];
    TRenderTargetDesc desc;
    desc.name = StrID(s.szName);
    desc.width = nWidth;
    desc.height = nHeight;
    desc.arraySize = 1;
    desc.flags = s.nFlags;
    desc.mips = 1;
    // Targets without multisampling get mode 0 whatever the setting, which is why
    // CreateGBufferTargets compares the mode just for the flagged rows.
    desc.msaa = s.bMultisampled ? nMsaaMode : 0;
    desc.format = s.nFormat ? s.nFormat : d->GetRenderTargetFormat(d->GetBackbuffer());
    desc.tag = 0;
    g_ahDeferredTargets[nTarget] = d->CreateRenderTarget(desc);
}

} // namespace

const char* GetDeferredTargetName(int32_t nTarget)
{
    return nTarget >= 0 && nTarget < nDeferredTargets ? s_aTargets[nTarget].szName : "";
}

bool DeviceRunsAmbientObscurance()
{
    RenderDevice* d = g_pRenderDevice;
    if (!d)
        return false;
    const int32_t nModel = d->GetShaderModel();
    return nModel >= 500 || (d->GetDeviceType() == rdtOpenGL && nModel >= 430);
}

bool AmbientObscuranceTargetsAllowed()
{
    return Kesh::Vars::vell_EnableScreenSpaceAmbientObscurance.m_nValue != -1 && DeviceRunsAmbientObscurance();
}

void CreateDeferredResources()
{
    CreateUnitMeshes();
    SelectDeferredShadingVariants(nullptr);
    if (DeviceRunsAmbientObscurance())
        CreateAmbientObscuranceEffects();
}

void CreateGBufferTargets(int32_t hSceneColor, int32_t nMsaaMode)
{
    RenderDevice* d = g_pRenderDevice;
    if (!d)
        return;
    int32_t nWidth = 0, nHeight = 0;
    d->GetRenderTargetSize(hSceneColor, nWidth, nHeight);

    bool bStale = false;
    // Missing targets are skipped, so a first call with all handles at -1 finds nothing stale and
    // goes straight to creation.
    for (int32_t n = 0; n < nDeferredTargets && !bStale; ++n)
    {
        const int32_t h = g_ahDeferredTargets[n];
        if (h < 0)
            continue;
        TRenderTargetDesc desc;
        d->GetRenderTargetDesc(h, desc);
        bStale = desc.width != nWidth || desc.height != nHeight ||
                 (s_aTargets[n].bMultisampled && desc.msaa != nMsaaMode);
    }
    // One mismatch drops all targets, even those that still fit. When the mode returns to 0, the
    // two multisample targets go here too and are not made again below.
    if (bStale)
        for (int32_t& h : g_ahDeferredTargets)
            DestroyDeviceResource(h);

    auto make = [&](int32_t n) {
        if (g_ahDeferredTargets[n] < 0)
            CreateTarget(n, nWidth, nHeight, nMsaaMode);
    };
    if (nMsaaMode != 0)
    {
        make(dtMsaaDepth);
        make(dtMsaaColor);
    }
    make(dtNormalCopy);
    if (AmbientObscuranceTargetsAllowed())
    {
        if (g_ahDeferredTargets[dtOcclusion0] < 0)
        {
            make(dtOcclusion0);
            make(dtOcclusion1);
        }
        if (g_ahDeferredTargets[dtLinearDepth] < 0)
        {
            make(dtLinearDepth);
            // The texture has no size check of its own: it is replaced whenever its target is
            // made, so a resize, which drops the target, renews both.
            if (g_ahDeferredTargets[dtLinearDepth] >= 0)
            {
                DestroyDeviceResource(g_hLinearDepthTexture);
                g_hLinearDepthTexture =
                    d->CreateTexture2D(nWidth, nHeight, 1, nLinearDepthMips, 22, 0, "linear_depth_texture");
            }
        }
    }
    make(dtGBuffer0);
    make(dtGBuffer1);
    make(dtGBuffer2);
}

void ReleaseDeferredResources()
{
    ReleaseUnitMeshes();
    ForgetDeferredShadingVariants();
    ClearShadowEffectCache();
    for (int32_t n : {dtOcclusion0, dtOcclusion1, dtLinearDepth})
        DestroyDeviceResource(g_ahDeferredTargets[n]);
    DestroyDeviceResource(g_hLinearDepthTexture);
    for (int32_t n : {dtGBuffer0, dtGBuffer1, dtGBuffer2, dtNormalCopy})
        DestroyDeviceResource(g_ahDeferredTargets[n]);
    // The multisample targets stay: the device's own teardown takes them.
}

} // namespace Vell
