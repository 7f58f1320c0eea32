/*
 * Holds the parts of a shader program that do not depend on the device: typed setters that all end
 * in SetParameterData, and the step that applies a program's state lists. ApplyRenderStates binds
 * the program, then turns each numbered state into a call on the global render device. Each entry
 * sets one field; the other fields of the same call are passed as -1 or fKeep.
 */
#include "Vell/shaders/reShaderProgram.h"

#include <bit>

#include "Tamb/base/memAlloc.h"
#include "Vell/device/reRenderDevice.h"

namespace Vell {

const float* g_pInstanceMatrices = nullptr;

// The destructor is virtual, so the derived program is destroyed in full before its memory goes
// back. The object must not be touched after this call.
void ShaderProgram::DeleteThis()
{
    this->~ShaderProgram();
    Tamb::MemFree(this);
}

bool ShaderProgram::CompileAndCreate(const char*, size_t, const TEffectDescr&, void**, size_t*)
{
    return false;
}

// A row is 4 floats, so 3 instances send 12 rows. Without an array, or with a count of 0 or less,
// nothing is sent.
void ShaderProgram::SetInstanceMatrices(uint32_t hParameter, int32_t nCount)
{
    if (g_pInstanceMatrices && nCount > 0)
        SetParameterData(hParameter, g_pInstanceMatrices, nCount * 4);
}

void ShaderProgram::SetMatrix(uint32_t hParameter, const float* pMatrix)
{
    SetParameterData(hParameter, pMatrix, 4);
}

void ShaderProgram::SetFloat(uint32_t hParameter, float fValue)
{
    SetParameterData(hParameter, &fValue, 1);
}

void ShaderProgram::SetVector(uint32_t hParameter, const float* pVector)
{
    SetParameterData(hParameter, pVector, 1);
}

namespace {

void ApplyRenderState(RenderDevice& d, int32_t nKind, int32_t v)
{
    if (nKind >= 0 && nKind <= 2)
    {
        int32_t a[3] = {-1, -1, -1};
        a[nKind] = v;
        d.SetDepthState(a[0], a[1], a[2]);
    }
    else if (nKind >= 3 && nKind <= 24)
    {
        // Enable, then seven fields for both faces, the front face and the back face.
        int32_t a[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
        int32_t nFace = 0;
        if (nKind == 3)
            a[0] = v;
        else
        {
            // Kinds 4-24 are three runs of seven. Kind 12 gives 8 / 7 = 1, the front face, and
            // slot 1 + 8 % 7 = 2.
            nFace = (nKind - 4) / 7;
            a[1 + (nKind - 4) % 7] = v;
        }
        d.SetStencilState(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], nFace);
    }
    else if (nKind >= 25 && nKind <= 64)
    {
        // Enable, source, destination, operation for a target and a channel set.
        int32_t a[4] = {-1, -1, -1, -1};
        int32_t nTarget = -1, nChannels = 0;
        if (nKind == 25)
            a[0] = v;
        else if (nKind <= 34)
        {
            nChannels = (nKind - 26) / 3;
            a[1 + (nKind - 26) % 3] = v;
        }
        else if (nKind <= 37)
        {
            nTarget = nKind - 35;
            a[0] = v;
        }
        else
        {
            // Kinds 38-64 step through targets fastest, then fields, then channel sets. Kind 50
            // gives 12: channel set 1, slot 1 + 12 % 9 / 3 = 2 (destination), target 0.
            nChannels = (nKind - 38) / 9;
            a[1 + (nKind - 38) % 9 / 3] = v;
            nTarget = (nKind - 38) % 3;
        }
        d.SetBlendState(nTarget, a[0], a[1], a[2], a[3], nChannels);
    }
    else
        switch (nKind)
        {
        // The list stores integers, so a float travels as its bit pattern; converting the number
        // instead would give a different bias.
        case 65: d.SetDepthBias(std::bit_cast<float>(v), fKeep); break;
        case 66: d.SetDepthBias(fKeep, std::bit_cast<float>(v)); break;
        case 67: d.SetScissor(v, nullptr); break;
        case 68: d.SetCullMode(v); break;
        case 69:
        case 70:
        case 71: d.SetColorWriteMask(nKind - 69, v); break;
        case 72: d.SetRenderParam(rpPointSize, v); break;
        case 73: d.SetRenderParam(rpFillMode, v); break;
        case 74: d.SetAlphaToCoverage(v); break;
        default: break;
        }
}

void ApplySamplerState(RenderDevice& d, const TSamplerStateRecord& r)
{
    switch (r.kind)
    {
    case 0: d.SetSamplerAddressMode(r.unit, r.value, -1, -1); break;
    case 1: d.SetSamplerAddressMode(r.unit, -1, r.value, -1); break;
    case 2: d.SetSamplerAddressMode(r.unit, -1, -1, r.value); break;
    case 3: d.SetSamplerFilter(r.unit, r.value); break;
    case 4: d.SetSamplerParam(r.unit, spMipLodBias, &r.value); break;
    case 5: d.SetSamplerParam(r.unit, spSRGBRead, &r.value); break;
    case 6: d.SetSamplerParam(r.unit, spReadMultisampled, &r.value); break;
    default: break;
    }
}

} // namespace

void ShaderProgram::ApplyRenderStates(ShaderProgram* pProgram)
{
    if (!pProgram)
        return;
    pProgram->Bind();
    // The program is bound even when there is no device; only the state lists are skipped.
    RenderDevice* pDevice = g_pRenderDevice;
    if (!pDevice)
        return;
    for (const TRenderStatePair& p : pProgram->m_aRenderStates)
        ApplyRenderState(*pDevice, p.kind, p.value);
    for (const TSamplerStateRecord& r : pProgram->m_aSamplerStates)
        ApplySamplerState(*pDevice, r);
}

} // namespace Vell
