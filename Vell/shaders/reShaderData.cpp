/*
 * Supplies the parameter names of the shader data classes and the code that turns them into
 * handles, along with a few rendering helpers. A class lists its parameters once in a macro; names
 * and handles share the same index, so drawing code can pick a handle by enumerator, as
 * RenderInterpolatedFace does. The helpers work through the global render device and the global
 * buffer lists.
 */
#include "Vell/shaders/reShaderData.h"

#include <bit>
#include <cmath>

#include "Tamb/math/mathPoint.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/shaders/reShaderProgram.h"

// Expands a parameter list into the class's name table. The assertion stops the build when the
// list and nParameters disagree in length, which would leave handles without a name.
#define KESH_SHADER_DATA_NAMES(Kind, LIST)                                                         \
    const char* const* Kind::GetNames() const                                                      \
    {                                                                                              \
        static const char* const s_aNames[] = {LIST(KESH_SD_NAME)};                \
        static_assert(sizeof(s_aNames) / sizeof(s_aNames[0]) == nParameters);                     \
        return s_aNames;                                                                           \
    }

KESH_SHADER_DATA_NAMES(PostShaderData, KESH_POST_PARAMETERS)
KESH_SHADER_DATA_NAMES(GrShaderData, KESH_GR_PARAMETERS)

namespace Vell {

KESH_SHADER_DATA_NAMES(DSShaderData, KESH_DS_PARAMETERS)
KESH_SHADER_DATA_NAMES(SAOShaderData, KESH_SAO_PARAMETERS)
KESH_SHADER_DATA_NAMES(Te2ShaderData, KESH_TE2_PARAMETERS)
KESH_SHADER_DATA_NAMES(CRShaderData, KESH_CR_PARAMETERS)
KESH_SHADER_DATA_NAMES(InterpolationShaderData, KESH_INTERPOLATION_PARAMETERS)
KESH_SHADER_DATA_NAMES(ReductionShaderData, KESH_REDUCTION_PARAMETERS)
KESH_SHADER_DATA_NAMES(UIL::UILShaderData, KESH_UIL_PARAMETERS)

std::vector<TCodeRenderableBuffer*> g_aCodeRenderableBuffers[2];
// Releasing the buffers of either parity empties this list without deleting what its entries point
// to.
std::vector<TCodeRenderableBuffer*> g_aCodeRenderablePending;

// Handle i belongs to name i, so pHandles needs room for nNames entries.
void ResolveTable(ShaderEffect& effect, const char* const* aNames, int32_t nNames, uint32_t* pHandles)
{
    for (int32_t i = 0; i < nNames; ++i)
        pHandles[i] = effect.GetHandle(aNames[i]);
}

int32_t GetMSAASampleCount(int32_t nMode)
{
    if (nMode == 1 || nMode == 2)
        return 2;
    if (nMode >= 3 && nMode <= 5)
        return 4;
    if (nMode == 6 || nMode == 7)
        return 8;
    return 1;
}

float HalfToFloat(uint16_t uHalf)
{
    const uint32_t uSign = uint32_t(uHalf & 0x8000) << 16;
    const uint32_t uExponent = (uHalf >> 10) & 0x1F;
    const uint32_t uMantissa = uHalf & 0x3FF;
    if (uExponent == 0)
    {
        // Subnormal halves, and zero, are the mantissa times 2^-24: 0x0001 gives 2^-24. Negating
        // afterwards keeps the sign of zero, so 0x8000 gives -0.0.
        const float f = std::ldexp(float(uMantissa), -24);
        return uSign ? -f : f;
    }
    if (uExponent == 31)
        return std::bit_cast<float>(uSign | 0x7F800000u | (uMantissa << 13));
    // 112 is the difference of the exponent biases, 127 - 15, and 13 that of the mantissa widths,
    // 23 - 10. For 0x3C00 the exponent 15 becomes 127, which is 1.0.
    return std::bit_cast<float>(uSign | ((uExponent + 112) << 23) | (uMantissa << 13));
}

void RenderInterpolatedFace(const TCubeInterpolation& c, int32_t nFace)
{
    RenderDevice* d = g_pRenderDevice;
    ShaderEffect* pEffect = c.pEffect;
    if (!d || !pEffect)
        return;
    int32_t s = c.nStartSize;
    for (int32_t i = 0; i < c.nLevels; ++i)
    {
        pEffect->EnsureLoaded();
        auto* pData = dynamic_cast<InterpolationShaderData*>(pEffect->GetShaderData());
        if (ShaderProgram* p = pEffect->m_pProgram; p && pData)
        {
            // The factor travels as its raw bits inside an integer vector; a plain conversion
            // would turn 0.5 into 0.
            int32_t aData[4] = {nFace, i, std::bit_cast<int32_t>(c.fFactor), s};
            p->SetParameterData(pData->m_aHandles[InterpolationShaderData::InterpolationData], aData, 1);
            p->SetTexture(pData->m_aHandles[InterpolationShaderData::PrevCubeMap], c.hPrevCube);
            p->SetTexture(pData->m_aHandles[InterpolationShaderData::NextCubeMap], c.hNextCube);
        }
        ShaderEffect::ApplyRenderState(pEffect);
        d->SetViewport(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(s, s)));
        d->SetVertexBuffers(0, c.hQuadVertices, 0, 12);
        d->SetIndexBuffer(c.hQuadIndices, 1);
        d->SetVertexFormat(c.hQuadFormat);
        d->DrawIndexed(primTriangleList, c.nQuadIndexCount, 0, 0, 1, true);
        // Every level is drawn into the same corner of render target 0, so it must be copied to
        // its cube level before the next pass overwrites it.
        d->Blit(c.hTargetCube, i, nFace, 0, 0, s, s, d->GetRenderTarget(0), 0, 0, 0, 0, s, s, 1);
        // Sizes run 128, 64, 32 and so on. nLevels must stop at size 1, that is at 8 levels for
        // 128, since a further halving gives 0.
        s /= 2;
    }
}

// The list of the given parity owns its buffers. Only the lowest bit counts, so 2 selects list 0;
// the other list is left alone.
void ReleaseCodeRenderableBuffers(int32_t nParity)
{
    g_aCodeRenderablePending.clear();
    std::vector<TCodeRenderableBuffer*>& a = g_aCodeRenderableBuffers[nParity & 1];
    for (TCodeRenderableBuffer* p : a)
    {
        if (p->hBuffer != -1 && g_pRenderDevice)
            g_pRenderDevice->DestroyResource(p->hBuffer);
        p->hBuffer = -1;
        delete p;
    }
    a.clear();
}

} // namespace Vell
