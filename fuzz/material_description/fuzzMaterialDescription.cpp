// Material descriptions of any bytes: parsed, then built into a material record (textures
// registered with a texture manager), its parts walked and released.
#include <cstdint>
#include <cstddef>

#include "Vell/assets/vaMaterial.h"
#include "Vell/assets/vaTextureManager.h"
#include "fuzz/fuzzTextureManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FreshTextureManagerWhenFull();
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
