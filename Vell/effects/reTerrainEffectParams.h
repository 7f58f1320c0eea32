// Parameter setting on the terrain bake effects: each effect keeps a Te2ShaderData with its
// handles; parameters the effect lacks are skipped. Render thread.
#pragma once

#include <cstdint>

#include "Vell/device/reRenderDevice.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderData.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/shaders/reShaderProgram.h"

namespace Vell {

// Gives null without a device, without a shader cache or when the cache has no such effect;
// TerrainEffectParams accepts that null.
inline ShaderEffect* LookUpTerrainEffect(const char* szFile, const char* szDefines)
{
    IShaderCache* pCache = g_pRenderDevice ? g_pRenderDevice->GetShaderCache() : nullptr;
    return pCache ? pCache->GetEffectWithDefines(StrID(szFile), StrID(szDefines)) : nullptr;
}

// A short-lived wrapper around an effect. If the effect is null or fails to load, pData stays null
// and each setter does nothing, so callers need no checks of their own.
struct TerrainEffectParams
{
    ShaderEffect* pEffect = nullptr;
    Te2ShaderData* pData = nullptr;

    explicit TerrainEffectParams(ShaderEffect* p) : pEffect(p)
    {
        if (!p || !p->EnsureLoaded())
            return;
        // The handle data is made once and stays on the effect, so later wrappers of the same
        // effect reuse it. The cast below is unchecked: data already attached has to be a
        // Te2ShaderData.
        if (!p->GetShaderData())
            p->SetShaderData(new Te2ShaderData);
        pData = static_cast<Te2ShaderData*>(p->GetShaderData());
    }
    // Handle 0 stands for a parameter that cannot be set. The index n is not range-checked.
    uint32_t H(int32_t n) const { return pData && pEffect->m_pProgram ? pData->m_aHandles[n] : 0; }
    void Vector(int32_t n, const float* p) const
    {
        if (uint32_t h = H(n))
            pEffect->m_pProgram->SetVector(h, p);
    }
    void Rows(int32_t n, const void* p, int32_t nRows) const
    {
        if (uint32_t h = H(n))
            pEffect->m_pProgram->SetParameterRows(h, p, nRows);
    }
    void Ints(int32_t n, const int32_t* p) const
    {
        if (uint32_t h = H(n))
            pEffect->m_pProgram->SetParameterData(h, p, 1);
    }
    void Int(int32_t n, int32_t v) const
    {
        if (uint32_t h = H(n))
            pEffect->m_pProgram->SetParameterInt(h, v);
    }
    void Float(int32_t n, float v) const
    {
        if (uint32_t h = H(n))
            pEffect->m_pProgram->SetFloat(h, v);
    }
    void Texture(int32_t n, int32_t hTex) const
    {
        if (uint32_t h = H(n))
            pEffect->m_pProgram->SetTexture(h, hTex);
    }
    void UAV(int32_t n, int32_t hTex, int32_t nMip) const
    {
        if (uint32_t h = H(n))
            pEffect->m_pProgram->SetUAV(h, hTex, nMip);
    }
    // Passes null for an effect that is not ready, so its render state is not used.
    void Apply() const { ShaderEffect::ApplyRenderState(pData ? pEffect : nullptr); }
};

} // namespace Vell
