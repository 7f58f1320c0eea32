// Applies one shadow cascade to the whitebuffer in three full-screen draws of "DL_Shadow.fx" over
// the cascade's screen rectangle: two mark the pixels of the cascade's depth range in the stencil
// buffer, the third samples the shadow map for them. Variants by filter size, noise and pass are
// cached until the multisample mode changes.
#pragma once

#include <cstdint>

#include "Tamb/math/mathFloat.h"
#include "Tamb/math/mathPoint.h"
#include "Vell/shaders/reShaderData.h"

#define KESH_SHADOW_PARAMETERS(X)                                                                   \
    X(LightViewProjectionPersp) X(DepthLinearization) X(DepthMap) X(ShadowMaps) X(SinCosNoiseMap)      \
    X(ShadowParams) X(ShadowParams1) X(Viewport)

namespace Vell {

KESH_SHADER_DATA_KIND(ShadowShaderData, KESH_SHADOW_PARAMETERS)

struct CascadeView;
struct ShadowCascade;
class ShaderEffect;

enum : int32_t
{
    spMaskStencil,
    spMaskStencil2,
    spApplyShadow,
};
inline constexpr const char* aShadowPassNames[] = {"|PASS_MASKSTENCIL", "|PASS_MASKSTENCIL2", "|PASS_APPLYSHADOW"};
inline constexpr uint32_t uShadowMsaaDescription = 0x2000;

// The variant code of a pass from "vell.ShadowPCFSize" and "vell.ShadowCSMNoise".
uint32_t GetShadowVariantCode(int32_t nPass);
// The defines of a pass's variant.
void BuildShadowDefines(const char* szPass, char* pOut, uint32_t uRoom);
// The cached variant (looked up on a miss); an MSAA mode other than the last one empties the cache.
ShaderEffect* GetShadowEffect(const char* szPass, int32_t nPass, int32_t nMsaaMode);
void ClearShadowEffectCache();
int32_t GetShadowEffectCacheSize();

// Light view x light projection x the texture-space matrix.
Matrix4x4 ShadowTextureMatrix(const Matrix4x4& lightView, const Matrix4x4& lightProjection);
// (-1 / fade, far / fade, cascade, 0); fade 0 gives (0, 1, cascade, 0).
void ComputeShadowParams(const ShadowCascade& c, int32_t nCascade, float aOut[4]);
// "Viewport": half extent and centre of the cascade's rectangle in normalised device coordinates.
void ComputeShadowViewport(const ShadowCascade& c, float aOut[4]);
// ((f - n) / (n f), 1 / f, 0, z) with z the stored (reversed) depth of distance d.
void ComputeDepthLinearization(float n, float f, const Matrix4x4& projection, float d, float aOut[4]);

struct ShadowApplyInput
{
    Tamb::Box viewport;       // the main view's box
    int32_t nParity = 0;
    int32_t hWhitebuffer = -1;
    int32_t hSceneDepth = -1;
    int32_t hNoiseTexture = -1;
    int32_t nMapEdge = 0;
    int32_t nMsaaMode = 0;
};

// Applies the cascade; s is the stencil counter (reference s x 4).
void ApplyShadowCascade(const ShadowApplyInput& in, const CascadeView& v, const ShadowCascade& c, int32_t hMap,
                        int32_t s);

} // namespace Vell
