// Shader programs: one linked set of GPU shaders with what the renderer drives it by: named
// parameters set by handle, textures bound to its samplers, and the render-state and sampler
// lists of its source. Parameter values go into one shared CPU block per device kind that the
// device uploads before the next draw; handles are 1-based indexes into a program's own
// parameters (0: none, every setter ignores it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Tamb/base/tbRefCounted.h"
#include "Tamb/base/tbStrID.h"
#include "Vell/shaders/reRenderStates.h"

namespace Vell {

class ShaderFileMap;
struct TEffectDescr;

// The shared parameter block's size: parameters must lie inside it.
constexpr int32_t nParameterBlockSize = 32768;

// The renderer's shared instance-matrix array (16 floats per instance, rows of 4); null while
// nothing fills it.
extern const float* g_pInstanceMatrices;

class ShaderProgram : public Tamb::RefCounted
{
public:
    ~ShaderProgram() override = default;
    // Programs come from the global allocator and go back to it.
    void DeleteThis() override;

    // Fills the program from a compiled-shader record of uSize bytes; the file map names the
    // sources in driver messages (null: none). False leaves the program without GPU shaders.
    virtual bool Create(const void* pRecord, size_t uSize, const ShaderFileMap* pIncludes) = 0;
    // As Create, but a device that can wait may only check and keep the record, building the
    // program at Build (drivers hold a linked program's code whether it is drawn or not). False
    // when the record cannot be used.
    virtual bool Prepare(const void* pRecord, size_t uSize, const ShaderFileMap* pIncludes)
    {
        return Create(pRecord, uSize, pIncludes);
    }
    // False while a prepared record waits for Build; such a program has no parameters.
    virtual bool IsBuilt() const { return true; }
    // Builds a prepared record as Create does; false leaves the program without GPU shaders.
    virtual bool Build() { return true; }
    // Compiles a source into a record first (devices that compile; the others answer false).
    virtual bool CompileAndCreate(const char* szSource, size_t uLength, const TEffectDescr& descr, void** ppRecord,
                                  size_t* pRecordSize);
    // The handle of the first parameter of that name; 0 when there is none. pCount receives its
    // element count.
    virtual uint32_t GetParameterHandle(StrID name, int32_t* pCount) = 0;
    virtual void SetTexture(uint32_t hParameter, int32_t hTexture) = 0;
    virtual void SetUAV(uint32_t hParameter, int32_t hTexture, int32_t nAccess) = 0;
    // nRows rows of 32-bit words, a row being what one element of the parameter holds (at most
    // 4 words); never more rows than the parameter has.
    virtual void SetParameterData(uint32_t hParameter, const void* pData, int32_t nRows) = 0;
    virtual void SetParameterInt(uint32_t hParameter, int32_t nValue) = 0;
    virtual void SetParameterRows(uint32_t hParameter, const void* pData, int32_t nRows) = 0;
    // The low byte of the value, as an int32.
    virtual void SetParameterBool(uint32_t hParameter, int32_t nValue) = 0;
    virtual void* GetVertexShader() { return nullptr; }
    virtual void* GetHullShader() { return nullptr; }
    virtual void* GetDomainShader() { return nullptr; }
    virtual void* GetGeometryShader() { return nullptr; }
    virtual void* GetPixelShader() { return nullptr; }
    virtual void* GetComputeShader() { return nullptr; }
    virtual void Bind() = 0;

    // nCount instances (4 rows each) from g_pInstanceMatrices.
    void SetInstanceMatrices(uint32_t hParameter, int32_t nCount);
    void SetMatrix(uint32_t hParameter, const float* pMatrix);
    void SetFloat(uint32_t hParameter, float fValue);
    void SetVector(uint32_t hParameter, const float* pVector);

    // Binds the program, then sends its render states and sampler states to the current render
    // device in list order.
    static void ApplyRenderStates(ShaderProgram* pProgram);

    const std::vector<TRenderStatePair>& GetRenderStates() const { return m_aRenderStates; }
    const std::vector<TSamplerStateRecord>& GetSamplerStates() const { return m_aSamplerStates; }

protected:
    std::vector<TRenderStatePair> m_aRenderStates;
    std::vector<TSamplerStateRecord> m_aSamplerStates;
};

} // namespace Vell
