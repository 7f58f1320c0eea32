// The deferred lighting driver of the main view: fills the G-buffer from the render queue and
// the terrain, runs the ambient obscurance, completes the clustered lights and the sun shadows,
// then shades the scene colour target in full-screen passes of "DeferredShading.fx" (unmarked
// and marked pixels apart, per sample with multisampling) and draws the distant lights.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Tamb/math/mathFloat.h"
#include "Tamb/math/mathPoint.h"

namespace Vell {

class Camera;
class RenderQueue;
class ShaderEffect;

// What the driver asks of the renderer around it; each step does nothing by default.
class IDeferredHost
{
public:
    virtual void DrawTerrain() {}
    virtual void ServePixelRequest() {}
    virtual void RenderPreciseSelection(int32_t hGBuffer0, const Tamb::Box& box) { (void)hGBuffer0, (void)box; }
    // May replace the depth target the later steps use.
    virtual void ReduceDepth(int32_t& hDepth, const Tamb::Box& box) { (void)hDepth, (void)box; }
    virtual void RenderShadowCascades() {}
    // The next frame's build may start now (unless the renderer holds it back).
    virtual void StartNextBuild() {}

protected:
    ~IDeferredHost() = default;
};

// The main view as the render parity sees it, and the renderer state the driver uses.
struct TDeferredFrame
{
    RenderQueue* pQueue = nullptr;
    Tamb::Box box;                // viewport in pixels, maximum exclusive
    int32_t nViewKindFlags = 0;   // 0x10: deferred lighting on
    uint8_t uViewFlags = 0;       // bit 0: marked pixels take the base shading
    uint32_t uClearColor = 0;     // ARGB
    float fNear = 1.0f;
    float fFar = 7000.0f;
    Matrix4x4 mProjection = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    float fSunShadowRange = 0.0f;
    int32_t nPreciseSelectionMode = 0;
    int32_t nShadowCascades = 0;
    // Filled with the depth target's size while the shading passes run, 0 afterwards.
    int32_t anDepthTargetSize[2] = {};

    int32_t hSceneColor = -1;
    // The renderer's scene depth target: "msaa_depth_buffer" during the call with multisampling.
    int32_t* phSceneDepth = nullptr;
    int32_t nMsaaMode = 0;
    bool bShadowsEnabled = false;
    float fHeatGridScale = 0.0f;
    float fHeatGridOffset = 0.0f;
    IDeferredHost* pHost = nullptr;
    // The view's camera of the render parity (the light clusters' wireframe).
    const Camera* pCamera = nullptr;
};

// Set by the particles when they queued particles that read the normal copy this frame.
extern bool g_bParticlesNeedNormalCopy;
// Set by the particles when decal prisms were uploaded this frame: the decal pass then reads
// the G-buffer's depth copy and normal copy.
extern bool g_bParticleDecals;

void RenderDeferredLighting(TDeferredFrame& frame);

void BindGBuffer(int32_t hDepth, const Tamb::Box& box, bool bWireframe);
void RefreshDepthCopy(int32_t hDepth, const Tamb::Box& box, IDeferredHost* pHost);
void CopyGBufferNormals(const Tamb::Box& box, int32_t nMsaaMode);

// The option defines of the shading variants from the engine variables and the obscurance
// target ("|PLANET|NORMAL_OCT24", "|ICE", "|MIRAGE", "|SAO", "|BUILD_GRID n").
void BuildShadingDefines(char* pOut, size_t uRoom);
// Looks the four variants up again when an input changed (null frame: no view, no cascades).
void SelectDeferredShadingVariants(const TDeferredFrame* pFrame);
void ForgetDeferredShadingVariants();
// 0 base, 1 marked, 2 resolve, 3 resolve marked; null before a selection.
ShaderEffect* GetDeferredShadingVariant(int32_t nIndex);

void RenderDeferredShading(TDeferredFrame& frame, bool bMsaaPass, bool bMarked, bool bViewFlag);
// The panorama of vell.HDRPanoPath the shading binds as "PanoEnvMap": registered on first use,
// read in the background; the error texture while it has no handle. -1 without a path.
int32_t PanoramaHandle();

} // namespace Vell
