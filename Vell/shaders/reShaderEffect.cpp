/*
 * Turns the parameter names of an effect's program into handles and writes frame, material and
 * object values through them. A program comes in through SetProgram or ShareProgramOf;
 * EnsureLoaded asks the cache for a pending one, builds it if it is still unbuilt, then resolves
 * the standard handles and after them the attached shader data. The setters do not load: without a
 * program they do nothing, so EnsureLoaded has to come first. Handle 0 means the program lacks the
 * parameter. Frame-wide values come from the shared g_EffectInputs, which must be filled before
 * the setters run.
 */
#include "Vell/shaders/reShaderEffect.h"

#include <cmath>
#include <cstring>
#include <unordered_map>

#include "Kesh/vars/varCatalogue.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderData.h"
#include "Vell/shaders/reShaderProgram.h"

namespace Vell {

TEffectInputs g_EffectInputs;
// Counts programs dropped through ReleaseProgram, including those SetProgram replaces; the
// destructor releases its program directly and is not counted.
uint32_t g_uShaderProgramReleases = 0;

namespace {

// Indexed by EStandardParameter, so both lists must keep the same order. The array size is fixed
// by the enum: a name left out would still compile and leave a null pointer at the end.
constexpr const char* s_aStandardNames[nStandardParameters] = {
    "World", "WorldView", "WorldViewProjection", "BaseColorMap", "RMMap", "NormalMap", "AOMap", "SIMap",
    "ColorizationMap", "DustMap", "RefractionMap", "SkyRaySum", "SkyMieSum", "Brdf", "EnvSpecular",
    "MarkedEnvSpecular", "HeatMap", "GBuffer0", "GBuffer1", "GBuffer2", "GBufferNormalCopy", "DepthMap",
    "DepthLinearization", "Whitebuffer", "RenderTargetParams", "DitherTex", "DissolveGlobalTex", "TerrainHeightMap",
    "CloudsMap", "WindPhase", "Time", "DissolveParams", "Skeleton", "UnpackCoef", "ColorModifier", "ZClip",
    "DustParams", "CatenaryAndHeatParams", "DepositionParams3", "TerrainBaseColorMaps", "TerrainRMMaps",
    "TerrainNormalMaps", "HeatValue", "ConstructionData", "MiscInstancedParams", "ColorizationPalette",
    "DepthSmoothRange", "AnimatedTextureParams", "TransparentDecalParams1", "TransparentDecalParams2",
    "TransparentDecalParams3", "TransparentDecalParams4", "DecalBaseColorMap", "DecalNormalMap", "DecalRMMap",
    "PickId",
};

// Key features the bindings look at.
constexpr uint32_t uFeatureDeposition = 0x400;
constexpr uint32_t uFeatureDissolve = 0x800;
constexpr uint32_t uFeatureUnderConstruction = 0x1000;
constexpr uint32_t uFeatureAnimatedTexture = 0x100;
constexpr uint32_t uFeatureTransparentDecal = 0x20000;

// The device texture of a texture id; the generic error texture when it has none.
int32_t TextureOf(int32_t nTextureId)
{
    const TEffectInputs& in = g_EffectInputs;
    if (!in.pfnGetTextureHandle)
        return -1;
    // A negative id skips the callback and falls through to the generic error texture, which is
    // how TextureOf(-1) asks for that texture directly.
    const int32_t h = nTextureId >= 0 ? in.pfnGetTextureHandle(nTextureId) : -1;
    if (h >= 0)
        return h;
    return in.nGenericErrorTextureId >= 0 ? in.pfnGetTextureHandle(in.nGenericErrorTextureId) : -1;
}

// The pointers are borrowed from the cache, so the map has to be cleared before those effects are
// deleted, or GetUIEffect would hand out dangling pointers.
std::unordered_map<StrID, ShaderEffect*> s_UIEffects;

} // namespace

const char* GetStandardParameterName(int32_t nParameter, const ShaderKey& key)
{
    if (nParameter < 0 || nParameter >= nStandardParameters)
        return nullptr;
    // Deposition variants reuse two slots under other names. This keeps the three deposition
    // parameters in consecutive slots, which SetDepositionParams relies on.
    if (key.m_uFeatureFlags & uFeatureDeposition)
    {
        if (nParameter == stpDustParams)
            return "DepositionParams1";
        if (nParameter == stpCatenaryAndHeatParams)
            return "DepositionParams2";
    }
    return s_aStandardNames[nParameter];
}

ShaderEffect::ShaderEffect(IShaderCache* pCache, StrID name, const ShaderKey& key, int32_t nNumber)
    : m_nNumber(nNumber), m_Name(name), m_Key(key), m_pCache(pCache)
{
}

ShaderEffect::~ShaderEffect()
{
    // Data the effect does not own is still asked here whether it is owned, so it must outlive the
    // effect or be detached first with SetShaderData(nullptr).
    if (m_pShaderData && m_pShaderData->IsOwnedByEffect())
        delete m_pShaderData;
    m_pShaderData = nullptr;
    if (m_pProgram)
        m_pProgram->Release();
    m_pProgram = nullptr;
}

bool ShaderEffect::EnsureLoaded()
{
    Load();
    // Handles are resolved only on the call that builds the program. Resolving shader data leads
    // back here through GetHandle, so IsBuilt has to be true after a successful Build, or the two
    // would recurse.
    if (m_pProgram && !m_pProgram->IsBuilt())
    {
        // A failed build drops the program, so the result is false and the setters turn into
        // no-ops.
        if (!m_pProgram->Build())
            ReleaseProgram();
        else
        {
            ResolveStandardHandles();
            ResolveShaderData();
        }
    }
    return m_pProgram != nullptr;
}

void ShaderEffect::Load()
{
    // Nothing here clears m_bPending; as long as it stays set, each call asks the cache again.
    if (m_bPending && m_pCache)
        m_pCache->LoadEffect(this);
}

uint32_t ShaderEffect::GetHandle(const char* szName, int32_t* pCount)
{
    // On this early return pCount is left unwritten, so a caller should initialise its count.
    if (!EnsureLoaded())
        return 0;
    return m_pProgram->GetParameterHandle(StrID(szName), pCount);
}

uint32_t ShaderEffect::GetWorldHandle()
{
    // Unlike GetStandardHandle, which reads the array as it stands, this getter and the two below
    // load and build first.
    return EnsureLoaded() ? m_aHandles[stpWorld] : 0;
}

uint32_t ShaderEffect::GetSkeletonHandle()
{
    return EnsureLoaded() ? m_aHandles[stpSkeleton] : 0;
}

uint32_t ShaderEffect::GetColorizationPaletteHandle()
{
    return EnsureLoaded() ? m_aHandles[stpColorizationPalette] : 0;
}

void ShaderEffect::ResolveStandardHandles()
{
    // Reset first, so a program without a skeleton does not keep the capacity of the previous one.
    m_nSkeletonCapacity = 0;
    for (int32_t i = 0; i < nStandardParameters; ++i)
    {
        int32_t nCount = 0;
        m_aHandles[i] =
            m_pProgram ? m_pProgram->GetParameterHandle(StrID(GetStandardParameterName(i, m_Key)), &nCount) : 0;
        // A bone takes three rows, so a reported count of 180 gives room for 60 bones.
        if (i == stpSkeleton && m_aHandles[i])
            m_nSkeletonCapacity = nCount / 3;
    }
}

void ShaderEffect::SetShaderData(IShaderData* pData)
{
    // Loads as any use does; a program still to be built resolves the data when it is.
    Load();
    // The pointer comparison lets the same data be attached again without being deleted before it
    // is stored.
    if (m_pShaderData && m_pShaderData != pData && m_pShaderData->IsOwnedByEffect())
        delete m_pShaderData;
    m_pShaderData = pData;
    // EnsureLoaded will not resolve again for a program that is already built, so data attached
    // late resolves here.
    if (m_pProgram && m_pProgram->IsBuilt() && pData)
        pData->ResolveParameters(*this);
}

void ShaderEffect::ResolveShaderData()
{
    if (m_pShaderData)
        m_pShaderData->ResolveParameters(*this);
}

void ShaderEffect::ApplyRenderState(ShaderEffect* pEffect)
{
    // Only bit 2 is touched and other bits survive: 5 becomes 7 without a program and returns to 5
    // with one. Set is called only when the bit really changes.
    Kesh::LuaInt& disable = Kesh::Vars::vell_DisableDrawCalls;
    if (pEffect && pEffect->m_pProgram)
    {
        if (disable.m_nValue & 2)
            disable.Set(disable.m_nValue & ~2);
        ShaderProgram::ApplyRenderStates(pEffect->m_pProgram);
    }
    else if (!(disable.m_nValue & 2))
        disable.Set(disable.m_nValue | 2);
}

void ShaderEffect::SetFrameParameters()
{
    ShaderProgram* p = m_pProgram;
    if (!p)
        return;
    const TEffectInputs& in = g_EffectInputs;
    auto Texture = [&](int32_t nParameter, int32_t hTexture) {
        if (m_aHandles[nParameter])
            p->SetTexture(m_aHandles[nParameter], hTexture);
    };
    auto Vector = [&](int32_t nParameter, const float* pVector) {
        if (m_aHandles[nParameter])
            p->SetParameterData(m_aHandles[nParameter], pVector, 1);
    };

    const uint32_t t = in.uRealTimeMs;
    // Four sawtooth phases from 0 up to 1 with periods of 1.024, 8.192, 30 and 240 seconds. At
    // 31000 ms the first is 280/1024 and the third 1000/30000. The remainder is taken on integers,
    // so precision does not fade as the clock grows.
    const float aTime[4] = {float(t % 1024) / 1024.0f, float(t % 8192) / 8192.0f, float(t % 30000) / 30000.0f,
                            float(t % 240000) / 240000.0f};
    Vector(stpTime, aTime);
    Texture(stpTerrainHeightMap, in.hTerrainHeightMap);
    // The handle is tested here as well as in the lambda to spare the texture id lookup when the
    // program has no such parameter.
    if (m_aHandles[stpCloudsMap])
        Texture(stpCloudsMap, TextureOf(in.nCloudsTextureId));
    Texture(stpRefractionMap, in.hRefractionTarget);
    Texture(stpSkyMieSum, in.hSkyMieSum);
    Texture(stpSkyRaySum, in.hSkyRaySum);
    if (m_aHandles[stpBrdf])
        Texture(stpBrdf, TextureOf(in.nBrdfTextureId));
    // Each view has a pair of cubes: index 2 reads entries 4 and 5 and so needs at least 6
    // entries. With an incomplete pair neither cube is bound.
    const int32_t nEnv = 2 * in.nEnvIndex;
    if (in.pEnvCubes && nEnv >= 0 && nEnv + 1 < in.nEnvCubes)
    {
        Texture(stpEnvSpecular, in.pEnvCubes[nEnv]);
        Texture(stpMarkedEnvSpecular, in.pEnvCubes[nEnv + 1]);
    }
    if (Kesh::Vars::vell_RenderIce.m_nValue != 0)
        Texture(stpHeatMap, in.hHeatMap);
    for (int32_t i = 0; i < 3; ++i)
        Texture(stpGBuffer0 + i, in.ahGBuffers[i]);
    Texture(stpGBufferNormalCopy, in.hGBufferNormalCopy);
    Texture(stpDepthMap, in.hDepthMap);
    Texture(stpWhitebuffer, in.hWhiteTexture);
    Texture(stpDitherTex, in.hDitherTexture);
    if (m_aHandles[stpDissolveGlobalTex])
        Texture(stpDissolveGlobalTex, TextureOf(in.nDissolveTextureId));
    if (m_aHandles[stpDepthLinearization])
    {
        float a[4];
        GetDepthLinearization(in.fViewNear, in.fViewFar, a);
        Vector(stpDepthLinearization, a);
    }
    if (m_aHandles[stpRenderTargetParams])
    {
        int32_t w = in.nTargetWidth, h = in.nTargetHeight;
        if ((w <= 0 || h <= 0) && g_pRenderDevice)
        {
            // Cleared before the query so that a cached size with one bad side is not half reused;
            // the test below then guards the divisions.
            w = h = 0;
            g_pRenderDevice->GetRenderTargetSize(g_pRenderDevice->GetRenderTarget(0), w, h);
        }
        if (w > 0 && h > 0)
        {
            // Texel size, then half a texel: a 1000 by 500 target gives 0.001, 0.002, 0.0005,
            // 0.001.
            const float a[4] = {1.0f / float(w), 1.0f / float(h), 0.5f / float(w), 0.5f / float(h)};
            Vector(stpRenderTargetParams, a);
        }
    }
}

void ShaderEffect::BindMaterialTexture(int32_t nTextureId, uint32_t hParameter, int32_t nMapKind)
{
    const TEffectInputs& in = g_EffectInputs;
    int32_t hTexture = in.pfnGetTextureHandle && nTextureId >= 0 ? in.pfnGetTextureHandle(nTextureId) : -1;
    // ahErrorTextures ends before mkDust, so dust and kinds out of range take the generic error
    // texture.
    if (hTexture < 0)
        hTexture = nMapKind >= 0 && nMapKind < mkDust ? in.ahErrorTextures[nMapKind] : TextureOf(-1);
    if (hParameter && m_pProgram)
        m_pProgram->SetTexture(hParameter, hTexture);
}

void ShaderEffect::SetMaterialParameters(const TMaterialRenderData* pMaterial, bool bTerrainArrays,
                                         uint32_t uOptions)
{
    ShaderProgram* p = m_pProgram;
    if (!p)
        return;
    const TEffectInputs& in = g_EffectInputs;
    if (pMaterial)
    {
        // EMapKind and the seven standard parameters from stpBaseColorMap run in the same order,
        // so one index serves both; reordering either would bind maps to the wrong slots.
        for (int32_t i = 0; i < nMapKinds; ++i)
            if (m_aHandles[stpBaseColorMap + i])
                BindMaterialTexture(pMaterial->anTextures[i], m_aHandles[stpBaseColorMap + i], i);
        // Has to follow the loop, because it replaces the base colour map just bound there.
        if (uOptions & 0x20)
            BindMaterialTexture(in.nCyanTextureId, m_aHandles[stpBaseColorMap], mkBaseColor);
        if (pMaterial->nWindKind == 1 || pMaterial->nWindKind == 2)
            SetWindPhase(pMaterial->nWindKind);
        const float aRange[4] = {pMaterial->fDepthSmoothRange, 0, 0, 0};
        p->SetParameterData(m_aHandles[stpDepthSmoothRange], aRange, 1);
    }
    // Independent of the material, so terrain can pass a null material and still get its arrays.
    if (bTerrainArrays)
        for (int32_t i = 0; i < 3; ++i)
            if (m_aHandles[stpTerrainBaseColorMaps + i])
                p->SetTexture(m_aHandles[stpTerrainBaseColorMaps + i], in.ahTerrainArrays[i]);
}

void ShaderEffect::SetObjectParameters(const Matrix4x4& mWorld, const TMaterialRenderData* pMaterial,
                                       bool bTerrainArrays, uint32_t uOptions, const TEffectObjectData* pObject,
                                       uint32_t uColorModifier)
{
    ShaderProgram* p = m_pProgram;
    if (!p)
        return;
    const TEffectInputs& in = g_EffectInputs;
    Matrix4x4 mWorldView, mWorldViewProjection;
    // World is applied first, then view, then projection; the second product reuses the first.
    MatrixMultiply(&mWorldView, mWorld, in.mView);
    MatrixMultiply(&mWorldViewProjection, mWorldView, in.mProjection);
    p->SetMatrix(m_aHandles[stpWorld], &mWorld.m[0][0]);
    p->SetMatrix(m_aHandles[stpWorldView], &mWorldView.m[0][0]);
    p->SetMatrix(m_aHandles[stpWorldViewProjection], &mWorldViewProjection.m[0][0]);
    SetMaterialParameters(pMaterial, bTerrainArrays, uOptions);
    if (!pObject)
        return;
    // Runs before the feature values below, so those win if both write the same parameter. The
    // colour modifier is used only by this callback.
    if (pObject->pfnBindOwnParameters)
        pObject->pfnBindOwnParameters(*this, *pObject, uColorModifier);

    const uint32_t uFeatures = m_Key.m_uFeatureFlags;
    if (uFeatures & uFeatureUnderConstruction)
        p->SetVector(m_aHandles[stpConstructionData], pObject->aConstructionData);
    if (uFeatures & uFeatureAnimatedTexture)
        p->SetVector(m_aHandles[stpAnimatedTextureParams], pObject->aAnimatedTextureParams);
    // The first decal parameter stands for the whole set: without it neither the textures are
    // requested nor the other decal values written.
    if ((uFeatures & uFeatureTransparentDecal) && m_aHandles[stpTransparentDecalParams1])
    {
        if (in.pfnRequestMaterialTextures && pObject->pDecalMaterial)
            in.pfnRequestMaterialTextures(pObject->pDecalMaterial, pObject->nProjectedSize);
        for (int32_t i = 0; i < 4; ++i)
            p->SetVector(m_aHandles[stpTransparentDecalParams1 + i], pObject->aDecalParams[i]);
        for (int32_t i = 0; i < 3; ++i)
            if (m_aHandles[stpDecalBaseColorMap + i])
                p->SetTexture(m_aHandles[stpDecalBaseColorMap + i], TextureOf(pObject->anDecalTextures[i]));
    }
    if (!pObject->bGameObject)
        return;
    // Hundredths to units: a clip height of 250 becomes 2.5.
    p->SetFloat(m_aHandles[stpZClip], pObject->bClip ? float(pObject->nClipHeight) * 0.01f : 0.0f);

    float fDissolve = 0.0f;
    const bool bRenderDissolve = Kesh::Vars::vell_RenderDissolve.m_nValue != 0;
    if (uFeatures & uFeatureDissolve)
        fDissolve = bRenderDissolve ? pObject->fDissolve : 100.0f;
    else if (bRenderDissolve)
    {
        // Widened to 64 bits so the unsigned clock compares correctly with signed times and
        // negating the duration cannot overflow. With start 1000 and time 1200, a duration of 500
        // gives 0.4 and later holds at 1, while -500 gives 0.6 and reaches 0 at 1500.
        const int64_t s = pObject->nAppearStart, d = pObject->nAppearDuration, u = int64_t(in.uGameTimeMs);
        if (d != 0 && s < u)
        {
            if (d > 0)
                fDissolve = std::min(float(u - s) / float(d), 1.0f);
            else if (u - s < -d)
                fDissolve = 1.0f - float(u - s) / float(-d);
        }
    }
    p->SetFloat(m_aHandles[stpDissolveParams], fDissolve);
}

void ConvertColorModifier(uint32_t uColor, float fFade, float aOut[4])
{
    // A channel of 100 (0x64) is neutral at 1.0; the largest, 255, gives 2.55, so a modifier can
    // brighten too.
    aOut[0] = float((uColor >> 16) & 0xFF) * 0.01f;
    aOut[1] = float((uColor >> 8) & 0xFF) * 0.01f;
    aOut[2] = float(uColor & 0xFF) * 0.01f;
    aOut[3] = fFade;
    // Only the colour channels are converted, not the fade: 0.5 becomes about 0.218.
    if (Kesh::Vars::vell_RenderDeferred.m_nValue == 0)
        for (int i = 0; i < 3; ++i)
            aOut[i] = std::pow(aOut[i], 2.2f);
}

void ShaderEffect::SetColorModifier(uint32_t uColor, float fAlpha)
{
    if (!m_pProgram || !m_aHandles[stpColorModifier])
        return;
    float a[4];
    ConvertColorModifier(uColor, fAlpha, a);
    m_pProgram->SetParameterData(m_aHandles[stpColorModifier], a, 1);
}

void ShaderEffect::SetRows(int32_t nParameter, const float* pRows, int32_t nRows)
{
    if (m_pProgram && m_aHandles[nParameter])
        m_pProgram->SetParameterData(m_aHandles[nParameter], pRows, nRows);
}

void ShaderEffect::SetSkeleton(const float* pBones, int32_t nBones)
{
    // The bone count is passed on unclamped; callers must keep it within m_nSkeletonCapacity.
    SetRows(stpSkeleton, pBones, nBones * 3);
}

void ShaderEffect::SetUnpackCoef(const float* pVector)
{
    SetRows(stpUnpackCoef, pVector, 1);
}

void ShaderEffect::SetMiscInstancedParams(const float* pRows, int32_t nRows)
{
    SetRows(stpMiscInstancedParams, pRows, nRows);
}

void ShaderEffect::SetDustParams(const float* pVector)
{
    SetRows(stpDustParams, pVector, 1);
}

void ShaderEffect::SetCatenaryAndHeatParams(const float* pVector)
{
    SetRows(stpCatenaryAndHeatParams, pVector, 1);
}

void ShaderEffect::SetColorizationPalette(const float* pRows, int32_t nRows)
{
    // The palette goes through SetParameterRows instead of SetParameterData, so it cannot share
    // SetRows and repeats its guard.
    if (m_pProgram && m_aHandles[stpColorizationPalette])
        m_pProgram->SetParameterRows(m_aHandles[stpColorizationPalette], pRows, nRows);
}

void ShaderEffect::SetDepositionParams(const float* p1, const float* p2, const float* p3)
{
    const float* a[3] = {p1, p2, p3};
    // Relies on the dust, catenary and third deposition slots being consecutive in the enum.
    for (int32_t i = 0; i < 3; ++i)
        SetRows(stpDustParams + i, a[i], 1);
}

void ShaderEffect::SetWindPhase(int32_t nWindKind)
{
    // Kinds 1 and 2 read rows 0 and 1; any other kind leaves the parameter untouched.
    if (nWindKind == 1 || nWindKind == 2)
        SetRows(stpWindPhase, g_EffectInputs.aWindPhase[nWindKind - 1], 1);
}

void ShaderEffect::SetProgram(ShaderProgram* pProgram)
{
    // The new reference is taken before the old one is dropped, so setting the program already
    // held cannot destroy it. Handles are not refreshed here and still belong to the previous
    // program until they are resolved or copied.
    if (pProgram)
        pProgram->AddRef();
    ReleaseProgram();
    m_pProgram = pProgram;
}

void ShaderEffect::ReleaseProgram()
{
    if (!m_pProgram)
        return;
    m_pProgram->Release();
    m_pProgram = nullptr;
    ++g_uShaderProgramReleases;
}

void ShaderEffect::ShareProgramOf(const ShaderEffect& other)
{
    // Sharing with itself would otherwise delete the effect's own shader data further down.
    if (&other == this)
        return;
    SetProgram(other.m_pProgram);
    // m_Key is not copied, so feature-dependent bindings keep following this effect's own key.
    m_Name = other.m_Name;
    std::memcpy(m_aHandles, other.m_aHandles, sizeof(m_aHandles));
    m_nSkeletonCapacity = other.m_nSkeletonCapacity;
    // The caller sets the shader data anew.
    if (m_pShaderData && m_pShaderData->IsOwnedByEffect())
        delete m_pShaderData;
    m_pShaderData = nullptr;
}

void GetDepthLinearization(float fNear, float fFar, float aOut[4])
{
    // Equals 1/near - 1/far, so x * aOut[0] + aOut[1] runs from 1/far at x = 0 to 1/near at x = 1.
    // For 1 and 7000 the values are about 0.99986 and 0.000143. Neither distance may be zero.
    aOut[0] = (fFar - fNear) / (fFar * fNear);
    aOut[1] = 1.0f / fFar;
    aOut[2] = 0.0f;
    aOut[3] = 0.0f;
}

ShaderEffect* GetUIEffect(StrID defines)
{
    const auto it = s_UIEffects.find(defines);
    if (it != s_UIEffects.end())
        return it->second;
    IShaderCache* pCache = g_pRenderDevice ? g_pRenderDevice->GetShaderCache() : nullptr;
    ShaderEffect* p = pCache ? pCache->GetEffectWithDefines(StrID("UIL.fx"), defines) : nullptr;
    // Only a found effect is remembered, so a failed lookup, or one made before the device exists,
    // is tried again on the next call.
    if (p)
        s_UIEffects.emplace(defines, p);
    return p;
}

void ResetUIEffects()
{
    // Forgets the pointers without deleting the effects, which belong to the cache.
    s_UIEffects.clear();
}

} // namespace Vell
