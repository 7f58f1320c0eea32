// Shader effects: one variant of one effect source as the renderer uses it. The cache owns the
// effects and gives each its program (loaded on first use); an effect resolves the handles of
// the engine's 55 standard parameters once per program, may carry one feature's shader data,
// and binds frame, object and material values through its program before its render states go
// to the device.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "Tamb/math/mathFloat.h"
#include "Vell/shaders/reShaderKey.h"

namespace Vell {

class IShaderCache;
class IShaderData;
class ShaderProgram;
class ShaderEffect;

// The standard parameters in the order they are resolved.
enum EStandardParameter : int32_t
{
    stpWorld,
    stpWorldView,
    stpWorldViewProjection,
    stpBaseColorMap,
    stpRMMap,
    stpNormalMap,
    stpAOMap,
    stpSIMap,
    stpColorizationMap,
    stpDustMap,
    stpRefractionMap,
    stpSkyRaySum,
    stpSkyMieSum,
    stpBrdf,
    stpEnvSpecular,
    stpMarkedEnvSpecular,
    stpHeatMap,
    stpGBuffer0,
    stpGBuffer1,
    stpGBuffer2,
    stpGBufferNormalCopy,
    stpDepthMap,
    stpDepthLinearization,
    stpWhitebuffer,
    stpRenderTargetParams,
    stpDitherTex,
    stpDissolveGlobalTex,
    stpTerrainHeightMap,
    stpCloudsMap,
    stpWindPhase,
    stpTime,
    stpDissolveParams,
    stpSkeleton,
    stpUnpackCoef,
    stpColorModifier,
    stpZClip,
    stpDustParams,             // "DepositionParams1" with the key feature DEPOSITION
    stpCatenaryAndHeatParams,  // "DepositionParams2" with the key feature DEPOSITION
    stpDepositionParams3,
    stpTerrainBaseColorMaps,
    stpTerrainRMMaps,
    stpTerrainNormalMaps,
    stpHeatValue,
    stpConstructionData,
    stpMiscInstancedParams,
    stpColorizationPalette,
    stpDepthSmoothRange,
    stpAnimatedTextureParams,
    stpTransparentDecalParams1,
    stpTransparentDecalParams2,
    stpTransparentDecalParams3,
    stpTransparentDecalParams4,
    stpDecalBaseColorMap,
    stpDecalNormalMap,
    stpDecalRMMap,
    stpPickId,
    nStandardParameters,
};
static_assert(nStandardParameters == 56);

// The name a standard parameter has in an effect of that key.
const char* GetStandardParameterName(int32_t nParameter, const ShaderKey& key);

// Material map kinds, in the order of a material's texture ids.
enum EMapKind : int32_t
{
    mkBaseColor,
    mkRM,
    mkNormal,
    mkAO,
    mkSI,
    mkColorization,
    mkDust,
    nMapKinds,
};

// What the material binding reads of a material.
struct TMaterialRenderData
{
    int32_t anTextures[nMapKinds] = {-1, -1, -1, -1, -1, -1, -1};
    int32_t nWindKind = 0; // 0 none, 1 or 2: one of the frame's wind phases
    float fDepthSmoothRange = 0.0f;
};

// What the bindings read of the renderer, the render effects and the texture manager. Each owner
// fills its part; textures of parts whose owner is not running stay -1 (none).
struct TEffectInputs
{
    // The frame (the renderer).
    uint32_t uRealTimeMs = 0;
    uint32_t uGameTimeMs = 0;
    Matrix4x4 mView = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    Matrix4x4 mProjection = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    float fViewNear = 1.0f;
    float fViewFar = 7000.0f;
    // The cached size of render target 0; 0 asks the device.
    int32_t nTargetWidth = 0;
    int32_t nTargetHeight = 0;
    float aWindPhase[2][4] = {};
    int32_t hRefractionTarget = -1;
    int32_t ahGBuffers[3] = {-1, -1, -1};
    int32_t hGBufferNormalCopy = -1;
    int32_t hDepthMap = -1;
    int32_t hWhiteTexture = -1;
    int32_t hDitherTexture = -1;
    int32_t nBrdfTextureId = -1;
    // Environment cubes: entries 2i and 2i + 1 are view i's normal and marked cube.
    const int32_t* pEnvCubes = nullptr;
    int32_t nEnvCubes = 0;
    int32_t nEnvIndex = 0;
    // The render effects.
    int32_t hTerrainHeightMap = -1;
    int32_t hSkyMieSum = -1;
    int32_t hSkyRaySum = -1;
    int32_t hHeatMap = -1;
    int32_t ahTerrainArrays[3] = {-1, -1, -1}; // base colour, RM and normal maps
    // The texture manager: the device texture of a texture id (-1 without one), the request of
    // a material's textures at a size, and the error textures.
    int32_t (*pfnGetTextureHandle)(int32_t nTextureId) = nullptr;
    void (*pfnRequestMaterialTextures)(const void* pMaterial, int32_t nSize) = nullptr;
    int32_t ahErrorTextures[mkDust] = {-1, -1, -1, -1, -1, -1}; // device textures of kinds 0 to 5
    int32_t nGenericErrorTextureId = -1;
    // Texture ids the renderer registers at its start.
    int32_t nCyanTextureId = -1;
    int32_t nDissolveTextureId = -1;
    int32_t nCloudsTextureId = -1;
};

extern TEffectInputs g_EffectInputs;

// What the object binding reads of a render object.
struct TEffectObjectData
{
    // Binds the object's own parameters (colour modifier, colorization palette, instanced,
    // dust or deposition values).
    void (*pfnBindOwnParameters)(ShaderEffect& effect, const TEffectObjectData& object, uint32_t uColorModifier) =
        nullptr;
    const void* pObject = nullptr;
    float aConstructionData[4] = {};
    float aAnimatedTextureParams[4] = {};
    float aDecalParams[4][4] = {};
    const void* pDecalMaterial = nullptr;
    int32_t anDecalTextures[3] = {-1, -1, -1}; // base colour, normal, RM texture ids
    int32_t nProjectedSize = 0;
    bool bGameObject = false;
    bool bClip = false;
    int32_t nClipHeight = 0; // game units
    float fDissolve = 0.0f;
    int32_t nAppearStart = 0;    // ms of game time
    int32_t nAppearDuration = 0; // signed ms: negative disappears
};

class ShaderEffect
{
public:
    ShaderEffect(IShaderCache* pCache, StrID name, const ShaderKey& key, int32_t nNumber);
    ~ShaderEffect();
    ShaderEffect(const ShaderEffect&) = delete;
    ShaderEffect& operator=(const ShaderEffect&) = delete;

    // Loads a pending effect through its cache and builds a program that waits for its first
    // use; whether it has a program.
    bool EnsureLoaded();
    // Loads a pending effect through its cache; a link-when-drawn effect's program is left
    // unbuilt.
    void Load();
    // The handle of a parameter of the program (loading first); 0 without program or parameter.
    uint32_t GetHandle(const char* szName, int32_t* pCount = nullptr);
    uint32_t GetWorldHandle();
    uint32_t GetSkeletonHandle();
    uint32_t GetColorizationPaletteHandle();
    uint32_t GetStandardHandle(int32_t nParameter) const { return m_aHandles[nParameter]; }
    void ResolveStandardHandles();
    // Takes the feature's data (deleting owned data it replaces) and lets it resolve.
    void SetShaderData(IShaderData* pData);
    void ResolveShaderData();
    IShaderData* GetShaderData() const { return m_pShaderData; }

    // With a program its render states go to the device and "vell.DisableDrawCalls" loses the
    // value 2; without one that value is set and nothing is applied.
    static void ApplyRenderState(ShaderEffect* pEffect);

    void SetFrameParameters();
    // "ScreenToWorld" of the render camera for a screen rectangle given by four corners (x, y
    // pairs in -1..1, used in the order given); nothing when the effect lacks the parameter.
    static void SetViewParameters(ShaderEffect* pEffect, const float aCorners[8]);
    // The whole screen: (-1, -1), (-1, 1), (1, -1), (1, 1).
    static void SetFullViewParameters(ShaderEffect* pEffect);
    void SetMaterialParameters(const TMaterialRenderData* pMaterial, bool bTerrainArrays, uint32_t uOptions);
    void SetObjectParameters(const Matrix4x4& mWorld, const TMaterialRenderData* pMaterial, bool bTerrainArrays,
                             uint32_t uOptions, const TEffectObjectData* pObject, uint32_t uColorModifier);
    // Packed 0x..RRGGBB in hundredths, and alpha.
    void SetColorModifier(uint32_t uColor, float fAlpha);
    // Three rows per bone.
    void SetSkeleton(const float* pBones, int32_t nBones);
    void SetUnpackCoef(const float* pVector);
    void SetMiscInstancedParams(const float* pRows, int32_t nRows);
    void SetDustParams(const float* pVector);
    void SetCatenaryAndHeatParams(const float* pVector);
    void SetColorizationPalette(const float* pRows, int32_t nRows);
    void SetDepositionParams(const float* p1, const float* p2, const float* p3);
    void SetWindPhase(int32_t nWindKind);
    // A material texture of a map kind, or that kind's error texture when it has none.
    void BindMaterialTexture(int32_t nTextureId, uint32_t hParameter, int32_t nMapKind);

    // The cache's side.
    void SetProgram(ShaderProgram* pProgram);
    void ReleaseProgram();
    // Takes another effect's program, shader file name and resolved handles (same record).
    void ShareProgramOf(const ShaderEffect& other);

    ShaderProgram* m_pProgram = nullptr;
    bool m_bPending = true;
    // Loading only checks and keeps the record; the program is built (linked, its handles
    // resolved) by the first EnsureLoaded, as drawing calls it. For variants that may never be
    // drawn.
    bool m_bLinkWhenDrawn = false;
    std::string m_sRecordFile; // OpenGL: the record under "ShaderCache/"; empty: preprocess
    uint32_t m_aHandles[nStandardParameters] = {};
    int32_t m_nNumber = 0;
    StrID m_Name;
    ShaderKey m_Key;
    IShaderData* m_pShaderData = nullptr;
    int32_t m_nSkeletonCapacity = 0;
    IShaderCache* m_pCache = nullptr;

private:
    // Rows of one standard parameter; nothing without a program or without the parameter.
    void SetRows(int32_t nParameter, const float* pRows, int32_t nRows);
};

// A packed colour modifier (0x..RRGGBB in hundredths) and a fade as shader values; outside
// deferred rendering the channels go to linear space.
void ConvertColorModifier(uint32_t uColor, float fFade, float aOut[4]);

// Programs released by effects (the renderer's statistics).
extern uint32_t g_uShaderProgramReleases;

// ((f - n) / (f n), 1 / f, 0, 0) of a view's near and far distances.
void GetDepthLinearization(float fNear, float fFar, float aOut[4]);

// The effect of "UIL.fx" with a define list, kept once found (through the device's cache).
ShaderEffect* GetUIEffect(StrID defines);
void ResetUIEffects();

} // namespace Vell
