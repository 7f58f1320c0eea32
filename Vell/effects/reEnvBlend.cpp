/*
 * Cross-fades a view's environment lighting from one set of cubemaps and harmonics to the next.
 * SetCubemap stores names, coefficients and timing in the view's SceneParams under its lock and
 * clears a flag; the next UpdateEnvironmentBlend for that view sees the flag, loads the textures
 * and converts the coefficients. From then on each update mixes the constants and draws a cube
 * face per slot, until all six faces have been drawn after the fade's end. The cube handles and
 * constants then reach the effects through g_EffectInputs and the frame constant block.
 */
#include "Vell/effects/reEnvBlend.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesSceneParams.h"
#include "Kesh/session/sesViewsLayout.h"
#include "Kesh/vars/varCatalogue.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/device/reEngineState.h"
#include "Vell/scene/reFrameDescr.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/device/reUnitMeshes.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderData.h"
#include "Vell/shaders/reShaderEffect.h"
#include "lua/lua.h"

namespace Vell {

namespace {

EnvironmentBlendState s_State;

// Mip counts whose largest edge (2^(M-1)) a device can hold; others render nothing.
constexpr int32_t nMaxEnvMips = 14;

bool IsDrawableMipCount(int32_t nMips)
{
    return nMips >= 1 && nMips <= nMaxEnvMips;
}

int32_t HandleOf(int32_t nTexture)
{
    return g_pTextureManager ? g_pTextureManager->GetTextureHandleOrError(nTexture) : -1;
}

// The handle becomes -1 even without a device, so later code treats the resource as not made.
void DestroyEnvResource(int32_t& h)
{
    if (h != -1 && g_pRenderDevice)
        g_pRenderDevice->DestroyResource(h);
    h = -1;
}

// g_EffectInputs points at this flat copy, so it has to be refreshed after any change to a slot's
// hCube. View 1, slot 0 lands at index 2.
void SyncCubeList()
{
    for (int32_t v = 0; v < nEnvViews; ++v)
        for (int32_t s = 0; s < nEnvSlots; ++s)
            s_State.ahCubes[v * nEnvSlots + s] = s_State.aSlots[v][s].hCube;
}

} // namespace

EnvironmentBlendState& GetEnvironmentBlendState()
{
    return s_State;
}

void ResetEnvironmentBlend(int32_t nMips)
{
    // Overwrites the old handles without destroying them, so ReleaseEnvironmentBlend has to come
    // first if cubes exist.
    s_State = EnvironmentBlendState();
    s_State.nMips = nMips;
}

void ReleaseEnvironmentBlend()
{
    for (auto& aView : s_State.aSlots)
        for (EnvSlotBlend& slot : aView)
            DestroyEnvResource(slot.hCube);
    DestroyEnvResource(s_State.hFaceTarget);
    SyncCubeList();
    // The shared pointer is cleared only if it still refers to this state's array; a list set by
    // other code stays.
    if (g_EffectInputs.pEnvCubes == s_State.ahCubes)
    {
        g_EffectInputs.pEnvCubes = nullptr;
        g_EffectInputs.nEnvCubes = 0;
    }
}

// Input holds nine RGB triples in the usual harmonic order (band 0, then bands 1 and 2 from the
// lowest order up). Multiplying the basis constants in here lets a shader evaluate a plain
// polynomial of the normal. The z² harmonic is 0.315392 (3z² − 1), so C(6) feeds both the z² term
// (0.946175) and, negatively, the constant term. Terms of odd order carry a minus sign.
void ConvertSHToIrradianceConstants(float* pOut, const float* c)
{
    // The x² − y² factor is √15 / (4√π); x y takes twice it.
    const float fXY2 = float(std::sqrt(15.0) * 0.14104739588693907);
    for (int k = 0; k < 3; ++k)
    {
        auto C = [&](int i) { return c[3 * i + k]; };
        pOut[0 + k] = fXY2 * C(8);
        pOut[3 + k] = 0.946175f * C(6);
        pOut[6 + k] = 0.282095f * C(0) - 0.315392f * C(6);
        pOut[9 + k] = 2.0f * fXY2 * C(4);
        pOut[12 + k] = -1.092548f * C(7);
        pOut[15 + k] = -1.092548f * C(5);
        pOut[18 + k] = -0.488603f * C(3);
        pOut[21 + k] = -0.488603f * C(1);
        pOut[24 + k] = 0.488603f * C(2);
    }
}

void LerpSHConstants(const float* pPrevious, const float* pTarget, float* pOut, float fFactor)
{
    for (int i = 0; i < nEnvConstants; ++i)
        pOut[i] = pPrevious[i] + fFactor * (pTarget[i] - pPrevious[i]);
}

float GetEnvironmentBlendFactor(int64_t nElapsed, int64_t nDuration)
{
    if (nDuration == 0)
        return 1.0f;
    // Elapsed time is negative while a delayed fade waits, which clamps to 0. With a duration of
    // 1000, -200 gives 0, 250 gives 0.25 and 1500 gives 1.
    const float q = float(nElapsed) / float(nDuration);
    return q < 0.0f ? 0.0f : std::min(q, 1.0f);
}

int32_t GetEnvironmentCube(int32_t nView, int32_t nSlot)
{
    if (nView < 0 || nView >= nEnvViews || nSlot < 0 || nSlot >= nEnvSlots)
        return -1;
    return s_State.aSlots[nView][nSlot].hCube;
}

int32_t GetBrdfTexture()
{
    return GetEngineState() ? HandleOf(GetEngineState()->m_nBrdfTexture) : -1;
}

void LoadEnvironmentSpecular(int32_t nView, const char* szBaseName, int32_t nSlot)
{
    if (nView < 0 || nView >= nEnvViews || nSlot < 0 || nSlot >= nEnvSlots)
        return;
    // The suffix is joined directly, so "sky_" loads "sky_Specular.dds".
    const std::string sName = std::string(szBaseName ? szBaseName : "") + "Specular.dds";
    TextureManager* m = g_pTextureManager;
    const int32_t k = m ? m->RegisterTexture(sName.c_str(), tlmAsync) : -1;
    EnvSlotBlend* aSlots = s_State.aSlots[nView];
    EnvSlotBlend& slot = aSlots[nSlot];
    const int32_t p = slot.nPrevious;
    // Must run before the shift below. This slot's nNext is about to become its nPrevious, and the
    // other slot may still be fading towards the same texture, so neither may be unloaded. With A
    // and B in the slot, loading C unloads A and leaves B and C.
    if (m && p != k && p != -1 && p != aSlots[0].nNext && p != aSlots[1].nNext)
        m->UnloadTexture(p);
    slot.nPrevious = slot.nNext;
    slot.nNext = k;
    // The first cubemap of a slot blends with itself.
    if (slot.nPrevious == -1)
        slot.nPrevious = k;
    if (m)
        m->GetTextureHandle(k);
}

bool InterpolateCubemapFace(int32_t nPrevious, int32_t nNext, int32_t& hCube, int32_t nFace, float fFactor)
{
    RenderDevice* d = g_pRenderDevice;
    IShaderCache* pCache = d ? d->GetShaderCache() : nullptr;
    const int32_t M = s_State.nMips;
    if (!pCache || !IsDrawableMipCount(M))
        return false;
    ShaderEffect* pEffect = pCache->GetEffectByName(StrID("InterpolateCubeMaps.fx"));
    if (!pEffect)
        return false;
    if (!pEffect->GetShaderData())
        pEffect->SetShaderData(new InterpolationShaderData);
    // Edge of the top level, chosen so that the chain ends at one texel: 10 mips give 512. The
    // range check above keeps the shift valid.
    const int32_t E = 1 << (M - 1);
    // One target serves the faces of all cubes. Its edge depends on the mip count, so
    // UpdateEnvironmentBlend destroys it when that count changes.
    if (s_State.hFaceTarget == -1)
    {
        TRenderTargetDesc desc;
        desc.name = StrID("interpolated_cubemap_face");
        desc.width = desc.height = E;
        desc.arraySize = 1;
        desc.flags = rtfReadable;
        desc.mips = 1;
        desc.format = 15;
        s_State.hFaceTarget = d->CreateRenderTarget(desc);
    }
    TCubeInterpolation c;
    c.pEffect = pEffect;
    c.fFactor = fFactor;
    c.hPrevCube = HandleOf(nPrevious);
    c.hNextCube = HandleOf(nNext);
    c.nStartSize = E;
    c.nLevels = M;
    const TUnitMesh& quad = g_aUnitMeshes[umQuad];
    c.hQuadVertices = quad.hVertexBuffer;
    c.hQuadIndices = quad.hIndexBuffer;
    c.hQuadFormat = g_hUnitMeshFormat;
    c.nQuadIndexCount = quad.nIndexCount;
    d->SetRenderTarget(0, s_State.hFaceTarget, -1, 0);
    if (hCube != -1)
    {
        c.hTargetCube = hCube;
        RenderInterpolatedFace(c, nFace);
        return true;
    }
    hCube = d->CreateTextureCube(E, M, 15, 0, "blended environment");
    if (hCube == -1)
        return false;
    c.hTargetCube = hCube;
    for (int32_t f = 0; f < 6; ++f)
        RenderInterpolatedFace(c, f);
    // The pass that makes the cube fills it at once, but it does not count: under load its
    // first face came out empty now and then, and nothing drew that face again. Each face
    // is final only once it has been drawn on its own turn.
    return false;
}

void UpdateEnvironmentBlend(Kesh::SceneParams& entry, int32_t nView, int32_t nGameTime)
{
    if (nView < 0 || nView >= nEnvViews)
        return;
    EnvironmentBlendState& st = s_State;
    EnvSlotBlend* aSlots = st.aSlots[nView];
    int64_t nElapsed, nDuration;
    {
        std::lock_guard<Tamb::CriticalSection> lock(entry.GetLock());
        // A cleared flag announces a new request. It is read and set under the same lock as the
        // data, so a request from a script is taken whole and one arriving later is not lost.
        if (!entry.m_bCubemapBlendFlag)
        {
            // The fade starts from the last target, not from the current mix, just as
            // LoadEnvironmentSpecular moves nNext to nPrevious; constants and cubes thus leave
            // from the same environment.
            std::memcpy(st.aPrevious, st.aTarget, sizeof st.aTarget);
            for (int32_t s = 0; s < nEnvSlots; ++s)
            {
                LoadEnvironmentSpecular(nView, entry.m_asCubemap[s].c_str(), s);
                float aCoefficients[nEnvConstants];
                std::memcpy(aCoefficients, entry.m_aCubemapData[s], sizeof aCoefficients);
                ConvertSHToIrradianceConstants(st.aTarget[s], aCoefficients);
                aSlots[s].uMask = 0;
            }
            entry.m_bCubemapBlendFlag = 1;
        }
        // Despite its name, m_nCubemapBlendEnd holds the fade's start: l_SetCubemap stores the
        // game time plus the delay there. The 64-bit operands keep the subtraction from
        // overflowing.
        nElapsed = int64_t(nGameTime) - int64_t(entry.m_nCubemapBlendEnd);
        nDuration = entry.m_nCubemapBlend;
    }

    const int32_t nWanted = Kesh::Vars::vell_HDRCubemapMipCount.m_nValue;
    bool bRebuild = nWanted != st.nMips;
    bool abReady[nEnvSlots];
    for (int32_t s = 0; s < nEnvSlots; ++s)
    {
        abReady[s] = aSlots[s].nNext != -1 && g_pTextureManager &&
                     g_pTextureManager->PollTextureRead(aSlots[s].nNext) == trsDone;
        // A new mip count waits until both slots' textures are read; otherwise the old cubes would
        // be destroyed with nothing ready to fill the new ones.
        bRebuild = bRebuild && abReady[s];
    }
    if (bRebuild)
    {
        // Has to be set before the drawing below, since InterpolateCubemapFace takes its sizes
        // from it.
        st.nMips = nWanted;
        DestroyEnvResource(st.hFaceTarget);
        // Every view's cubes go: a cube of the old mip count cannot take the new levels. This
        // view's render below (the pass that makes them counts for no face); the other view's
        // the next time their view is drawn.
        for (int32_t v = 0; v < nEnvViews; ++v)
            for (EnvSlotBlend& slot : st.aSlots[v])
            {
                DestroyEnvResource(slot.hCube);
                slot.uMask = 0;
            }
    }

    const float t = GetEnvironmentBlendFactor(nElapsed, nDuration);
    const bool bEnded = nElapsed >= nDuration;
    for (int32_t s = 0; s < nEnvSlots; ++s)
    {
        EnvSlotBlend& slot = aSlots[s];
        // A slot with all six bits set is final and costs nothing more until a new request or a
        // rebuild clears its mask.
        if (!abReady[s] || (slot.uMask == 63 && !bRebuild))
            continue;
        LerpSHConstants(st.aPrevious[s], st.aTarget[s], st.aBlended[s], t);
        int32_t f = slot.uCursor;
        // Normally draws one face and stops; a rebuild goes round all six from the cursor. With
        // cursor 4 after the fade's end, the first call makes the cube and returns false, then 5,
        // 0, 1, 2 and 3 count, giving mask 47. Face 4 is counted when the cursor comes back to it.
        do
        {
            const bool bDrawn = InterpolateCubemapFace(slot.nPrevious, slot.nNext, slot.hCube, f, t);
            // Faces drawn before the end hold a partial mix, so they must not count towards the
            // final mask.
            if (bEnded && bDrawn)
                slot.uMask = uint8_t(slot.uMask | (1u << f));
            if (!bRebuild)
                break;
            f = (f + 1) % 6;
        } while (f != slot.uCursor);
        slot.uCursor = uint8_t((slot.uCursor + 1) % 6);
    }
    SyncCubeList();
}

void UpdateEnvironmentBlend(EngineState& e)
{
    const int32_t nParity = g_nRenderParity.load(std::memory_order_relaxed) & 1;
    TFrameDescr* pFrame = e.m_pRenderFrame;
    Kesh::ViewsLayout* pViews = e.m_pViews;
    if (!pFrame || !pViews)
        return;
    int32_t v = pFrame->m_anViewIndex[nParity];
    if (v < 0)
        v = pViews->GetCurrentView();
    if (v < 0 || v >= nEnvViews)
        return;
    UpdateEnvironmentBlend(*pViews->GetSceneParams(v), v, int32_t(e.m_aTimes[nParity]));
    TEffectInputs& in = g_EffectInputs;
    in.pEnvCubes = s_State.ahCubes;
    in.nEnvCubes = nEnvViews * nEnvSlots;
    in.nEnvIndex = v;
    // Comes after the update so that the block receives this frame's mix and mip count.
    WriteEnvironmentConstants(reinterpret_cast<float*>(pFrame->m_aBlocks[nParity].aFrameConstants));
}

void WriteEnvironmentConstants(float* pOut)
{
    pOut[48] = float(s_State.nMips);
    for (int32_t k = 0; k < nEnvSlots; ++k)
        for (int32_t j = 0; j < nEnvConstants; ++j)
        {
            // Value j in channel order: all reds, then greens, then blues.
            const int32_t nChannel = j / 9, nOutput = j % 9;
            const int32_t m = j / 4;
            // The slots alternate by vector: slot 0 takes the even ones from 14 to 26, slot 1 the
            // odd ones from 15 to 27. For k = 1 and j = 10, the channel is 1, the output 1 and m
            // is 2, so aBlended[1][4] goes to float 78.
            pOut[4 * (14 + 2 * m + k) + j % 4] = s_State.aBlended[k][3 * nOutput + nChannel];
        }
}

// ---- script functions --------------------------------------------------------------------

namespace {

Kesh::ViewsLayout* EnvViews()
{
    return GetEngineState() ? GetEngineState()->m_pViews : nullptr;
}

// View number 1-based, 0 for the current view; -2 for one outside the layout.
int32_t ResolveViewNumber(Kesh::ViewsLayout& views, int64_t nNumber)
{
    if (nNumber == 0)
        return views.GetCurrentView();
    if (nNumber < 1 || nNumber > views.GetViewCount())
        return -2;
    return int32_t(nNumber - 1);
}

// Reports the error and leaves nil as the script's single result.
int Refuse(lua_State* L, const char* szFunction)
{
    Kesh::LuaReportError(L, szFunction, "", 1);
    lua_pushnil(L);
    return 1;
}

// SetCubemap(view, name, data, slot, duration, delay)
int l_SetCubemap(lua_State* L)
{
    static const char szName[] = "Kesh::l_SetCubemap";
    if (lua_gettop(L) != 6)
        return Refuse(L, szName);
    int64_t nView = 0, nSlot = 0;
    int32_t nDuration = 0, nDelay = 0;
    size_t nNameLength = 0, nDataLength = 0;
    const char* pName = Kesh::LuaToStringOrPStr(L, 2, nNameLength);
    const char* pData = Kesh::LuaToStringOrPStr(L, 3, nDataLength);
    // The LuaGet calls return true on failure, so any unreadable argument refuses the call before
    // the scene is touched.
    if (Kesh::LuaGetInt64(L, 1, nView) || !pName || !pData || Kesh::LuaGetInt64(L, 4, nSlot) ||
        Kesh::LuaGetInt(L, 5, nDuration) || Kesh::LuaGetInt(L, 6, nDelay))
        return Refuse(L, szName);
    Kesh::ViewsLayout* pViews = EnvViews();
    if (!pViews)
        return 0;
    // Views and slots outside the layout would write past its blocks.
    const int32_t v = ResolveViewNumber(*pViews, nView);
    if (v < 0 || nSlot < 0 || nSlot >= nEnvSlots)
        return Refuse(L, szName);
    const int32_t nStart =
        int32_t(uint32_t(Kesh::GameSession::GetGameTime()) + uint32_t(nDelay)); // wraps as game time does
    Kesh::SceneParams& entry = *pViews->GetSceneParams(v);
    std::lock_guard<Tamb::CriticalSection> lock(entry.GetLock());
    entry.m_asCubemap[nSlot].assign(pName, nNameLength);
    // Longer data is cut at the block's size; a shorter string leaves the remaining bytes as they
    // were.
    std::memcpy(entry.m_aCubemapData[nSlot], pData,
                std::min(nDataLength, size_t(Kesh::SceneParams::nCubemapDataSize)));
    entry.m_nCubemapBlend = nDuration;
    entry.m_nCubemapBlendEnd = nStart;
    // Clearing the flag hands the request to the renderer, which restarts the slots' face masks
    // when it picks it up.
    entry.m_bCubemapBlendFlag = 0;
    return 0;
}

// GetCubemap(view, slot = 0)
int l_GetCubemap(lua_State* L)
{
    static const char szName[] = "Kesh::l_GetCubemap";
    const int n = lua_gettop(L);
    int64_t nView = 0, nSlot = 0;
    if (n >= 1 && n <= 2 && (Kesh::LuaGetInt64(L, 1, nView) || (n == 2 && Kesh::LuaGetInt64(L, 2, nSlot))))
        return Refuse(L, szName);
    // Any other argument count is not an error: it asks for slot 0 of the current view.
    if (n < 1 || n > 2)
        nView = nSlot = 0;
    Kesh::ViewsLayout* pViews = EnvViews();
    if (!pViews)
    {
        lua_pushliteral(L, "");
        return 1;
    }
    const int32_t v = ResolveViewNumber(*pViews, nView);
    if (v < 0 || nSlot < 0 || nSlot >= nEnvSlots)
        return Refuse(L, szName);
    Kesh::SceneParams& entry = *pViews->GetSceneParams(v);
    std::lock_guard<Tamb::CriticalSection> lock(entry.GetLock());
    const std::string& s = entry.m_asCubemap[nSlot];
    lua_pushlstring(L, s.data(), s.size());
    return 1;
}

} // namespace

void RegisterEnvironmentLua(lua_State* L)
{
    lua_register(L, "SetCubemap", &l_SetCubemap);
    lua_register(L, "GetCubemap", &l_GetCubemap);
}

} // namespace Vell
