// Screen-space ambient obscurance: the depth buffer becomes linear view depth with a five-level
// pyramid, the obscurance of every pixel goes to "occlusion_buffer_0", and a two-step bilateral
// blur smooths it. The deferred shading reads the result.
#pragma once

#include <cstdint>

struct Matrix4x4;

namespace Tamb {
struct Box;
}

namespace Vell {

class ShaderEffect;

// The defines of the obscurance variant of a "vell.SAOQuality" value.
const char* GetObscuranceDefines(int32_t nQuality);

// Render thread: looks the four effects up (the start of the renderer).
void CreateAmbientObscuranceEffects();
void ForgetAmbientObscuranceEffects();
// The current effects: 0 linearize, 1 downsample, 2 obscurance, 3 bilateral.
ShaderEffect* GetAmbientObscuranceEffect(int32_t nIndex);

// "Viewport" and "ViewportReciprocal" of a view of w x h pixels in a target of W x H.
void ComputeObscuranceViewport(int32_t w, int32_t h, int32_t W, int32_t H, float aViewport[4],
                               float aReciprocal[4]);

// The pass, with the main view's box and camera (near, far, projection).
void RenderAmbientObscurance(const Tamb::Box& box, float fNear, float fFar, const Matrix4x4& mProjection);

} // namespace Vell
