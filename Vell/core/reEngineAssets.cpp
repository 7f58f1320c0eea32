// The renderer's textures and materials: the texture manager with its error, fallback and BRDF
// textures, the material manager, and the calls the renderer forwards to it.
#include <iterator>

#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Vell/assets/vaDtm.h"
#include "Vell/assets/vaMaterial.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/core/reEngine.h"
#include "Vell/effects/reTerrainDecal.h"
#include "Vell/shaders/reShaderEffect.h"

namespace Vell {

namespace {

int32_t HandleOfTexture(int32_t id)
{
    return g_pTextureManager ? g_pTextureManager->GetTextureHandle(id) : -1;
}

// The id names a file that resolved to a valid header.
bool IsTextureFileUsable(TextureId id)
{
    TextureManager& m = *g_pTextureManager;
    std::lock_guard<std::recursive_mutex> lock(m.GetLock());
    if (id < 0 || id >= m.GetTable().GetCount())
        return false;
    const TextureEntry& e = m.GetTable().GetTextureInfo(id);
    return !e.fileName.IsEmpty() && !(e.uFlags & tefInvalid);
}

} // namespace

void Engine::StartTextures()
{
    InitTextureManager(Kesh::Vars::vell_UseDtm.m_nValue != 0);
    // Forced objects keep their terrain decal's textures loaded.
    DTM::SetForcedMaterialLookup(&FindTerrainDecalMaterial);
    TextureManager& m = *g_pTextureManager;
    TEffectInputs& in = g_EffectInputs;
    in.pfnGetTextureHandle = &HandleOfTexture;
    for (int32_t i = 0; i < mkDust; ++i)
        in.ahErrorTextures[i] = g_ahErrorTextures[i];
    in.nGenericErrorTextureId = g_nErrorTexture;
    // The system textures, each registered once for the renderer's life.
    static const char* const s_aPaths[] = {"CommonAssets/System/black.dds", "CommonAssets/System/cyan.dds",
                                           "Textures/Misc/clouds.dds", "Textures/Misc/DissolveGlobal.tga",
                                           "Textures/Misc/ShlickBrdf.dds"};
    m_nBlackTexture = m.RegisterTexture(s_aPaths[0], tlmAsync);
    in.nCyanTextureId = m.RegisterTexture(s_aPaths[1], tlmAsync);
    in.nCloudsTextureId = m.RegisterTexture(s_aPaths[2], tlmAsync);
    in.nDissolveTextureId = m.RegisterTexture(s_aPaths[3], tlmAsync);
    m_nBrdfTexture = m.RegisterTexture(s_aPaths[4], tlmDirect);
    in.nBrdfTextureId = m_nBrdfTexture;
    // Each of them binds the error texture in its place when its file is missing or unreadable:
    // say so now rather than leave it to the looks of the frame.
    const TextureId aIds[] = {m_nBlackTexture, in.nCyanTextureId, in.nCloudsTextureId, in.nDissolveTextureId,
                              m_nBrdfTexture};
    int nFound = 0;
    for (size_t i = 0; i < std::size(aIds); ++i)
    {
        if (IsTextureFileUsable(aIds[i]))
            ++nFound;
        else
        {
            KESH_LOG(g_LogRender, "System texture %s not found: the error texture stands in\n", s_aPaths[i]);
            // Said once: not again when it is bound.
            std::lock_guard<std::recursive_mutex> lock(m.GetLock());
            if (aIds[i] >= 0)
                m.GetTable().GetTextureInfo(aIds[i]).uFlags |= tefReported;
        }
    }
    if (Debug::g_bVerbose)
        KESH_LOG(g_LogRender, "System textures: %d of %d found\n", nFound, int(std::size(aIds)));
}

void Engine::StartMaterials()
{
    if (m_pMaterials)
        return;
    m_pMaterials = new MaterialManager;
    m_pMaterials->LoadBinaryLibraries(m_pShaderCache);
}

void Engine::LoadFallbacks()
{
    if (!g_pTextureManager)
        return;
    g_pTextureManager->ClearFallbacks();
    g_pTextureManager->LoadFallbackTextures("Fallbacks/");
}

bool Engine::AllFallbacksLoaded()
{
    if (!g_pTextureManager)
        return true;
    if (!g_pTextureManager->AllFallbacksRead())
        return false;
    // The streaming's slots are carved once the fallbacks that stand in for it are there.
    std::lock_guard<std::recursive_mutex> lock(g_pTextureManager->GetLock());
    g_pTextureManager->GetDtm().Start();
    return true;
}

void Engine::StopMaterialsAndTextures()
{
    delete m_pMaterials;
    m_pMaterials = nullptr;
    TEffectInputs& in = g_EffectInputs;
    in.pfnGetTextureHandle = nullptr;
    for (int32_t& h : in.ahErrorTextures)
        h = -1;
    in.nGenericErrorTextureId = in.nCyanTextureId = in.nBrdfTextureId = -1;
    m_nBrdfTexture = -1;
    DestroyTextureManager();
}

Material* Engine::GetMaterial(const char* szName)
{
    return m_pMaterials ? m_pMaterials->GetMaterial(szName) : nullptr;
}

const char* Engine::SaveMaterials()
{
    if (!m_pMaterials)
        return nullptr;
    const char* e = m_pMaterials->SaveBinaryLibrary();
    if (e)
        KESH_LOG(g_LogRender, "SaveMaterials failed, the previous material library stays: %s\n", e);
    return e;
}

void Engine::RemoveMaterial(const char* szKey)
{
    if (m_pMaterials)
        m_pMaterials->ForgetMaterial(szKey);
}

void Engine::SetMaterial(const char* szKey, Material* pMaterial)
{
    if (m_pMaterials)
        m_pMaterials->AddMaterial(szKey, pMaterial);
}

} // namespace Vell
