// Material descriptions of any bytes: parsed, then built into a material record (textures
// registered with a texture manager), its parts walked and released.
#include <cstdint>
#include <cstddef>

#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbStrID.h"
#include "Vell/assets/vaMaterial.h"
#include "Vell/assets/vaTextureManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Debug::g_bVerbose = false;
    // Names stay interned for the process: start afresh (manager included) before the arena
    // runs out; nothing outlives a run here.
    if (!Vell::g_pTextureManager || StrID::GetArenaUsed() > 512 * 1024 ||
        Vell::g_pTextureManager->GetTable().GetCount() > 100000)
    {
        Vell::DestroyTextureManager();
        StrID::Shutdown();
        Vell::g_pTextureManager = new Vell::TextureManager(false);
    }
    Vell::MaterialPersist desc;
    if (!Vell::ParseMaterialDescription(desc, data, size))
        return 0;
    desc.ResolveTexturePaths(nullptr);
    for (Vell::MaterialPersist& sub : desc.m_aSubs)
        sub.ResolveTexturePaths("Other/");
    Vell::Material m;
    m.Load(desc, "Materials/fuzz.mtl");
    float u, v, us, vs;
    for (int32_t i = 0; i < m.GetNumParts(); ++i)
    {
        Vell::Material* p = m.GetSubMaterial(i);
        p->GetUVTransform(u, v, us, vs);
        for (int32_t s = 0; s < 7; ++s)
            (void)p->GetSlotChannel(s);
        (void)p->MakeEffectKey(i % 6, uint32_t(p->m_uEffectFlags));
        if (i)
            p->Release();
    }
    delete[] m.m_pSubMaterials;
    m.Release();
    return 0;
}
