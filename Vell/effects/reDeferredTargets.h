// The deferred lighting's device resources: the G-buffer ("gb0" normals, "gb1" base colour,
// "gb2" roughness/metal/occlusion), the normal copy, the multisample targets and the ambient
// obscurance targets, all of the scene colour target's size and remade together when that size
// or the multisample mode changes; and the unit meshes with the effects the passes start with.
#pragma once

#include <cstdint>

namespace Vell {

enum EDeferredTarget : int32_t
{
    dtGBuffer0,
    dtGBuffer1,
    dtGBuffer2,
    dtNormalCopy,
    dtMsaaDepth,
    dtMsaaColor,
    dtOcclusion0,
    dtOcclusion1,
    dtLinearDepth,
    nDeferredTargets,
};

// Device handles by EDeferredTarget (-1: none), and the linear-depth pyramid texture.
extern int32_t g_ahDeferredTargets[nDeferredTargets];
extern int32_t g_hLinearDepthTexture;

const char* GetDeferredTargetName(int32_t nTarget);

// Whether the device can run the ambient obscurance: shader model 500, or an OpenGL device of
// 4.3 or later (which has what the obscurance needs though it reports 450).
bool DeviceRunsAmbientObscurance();
// Obscurance targets are made unless "vell.EnableScreenSpaceAmbientObscurance" is -1.
bool AmbientObscuranceTargetsAllowed();

// Render thread, once at start: unit meshes, then the shading variants and obscurance effects.
void CreateDeferredResources();
// Render thread, every settings pass: keeps the targets in step with the scene colour target
// and the multisample mode.
void CreateGBufferTargets(int32_t hSceneColor, int32_t nMsaaMode);
// Render thread, at shutdown. The multisample targets go with the device.
void ReleaseDeferredResources();

} // namespace Vell
