// Shader programs on OpenGL: a version-1 record's GLSL text compiled by the driver into a
// vertex and fragment (or compute) program. Parameters live in the uniform block
// "QX_GLOBALS_CB__" at the offsets the driver gives; their values go into the shared 32 KB
// block, which PrepareDraw copies into a 16 MiB uniform ring before each draw that follows a
// change. Everything here runs on the thread with the GL context current, after the entry
// points were loaded (Vell/device/reGLFunctions.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Vell/shaders/rePreprocessor.h"
#include "Vell/shaders/reShaderProgram.h"

namespace Vell {

class GLShaderProgram final : public ShaderProgram
{
public:
    // A parameter: its offset in the globals block (for samplers and images the texture unit;
    // -1 when it lives outside the block), GL type, array size and element size in bytes (-1
    // for samplers and images).
    struct TParameter
    {
        int32_t nOffset;
        uint32_t uType;
        int32_t nArraySize;
        int32_t nElementSize;
    };

    // An empty program from the global allocator, without references.
    static GLShaderProgram* New();
    ~GLShaderProgram() override;

    bool Create(const void* pRecord, size_t uSize, const ShaderFileMap* pIncludes) override;
    // Checks the record and keeps a copy of it (and of the file map) until Build.
    bool Prepare(const void* pRecord, size_t uSize, const ShaderFileMap* pIncludes) override;
    bool IsBuilt() const override { return m_aPrepared.empty(); }
    bool Build() override;
    uint32_t GetParameterHandle(StrID name, int32_t* pCount) override;
    void SetTexture(uint32_t hParameter, int32_t hTexture) override;
    void SetUAV(uint32_t hParameter, int32_t hTexture, int32_t nAccess) override;
    void SetParameterData(uint32_t hParameter, const void* pData, int32_t nRows) override;
    void SetParameterInt(uint32_t hParameter, int32_t nValue) override;
    void SetParameterRows(uint32_t hParameter, const void* pData, int32_t nRows) override;
    void SetParameterBool(uint32_t hParameter, int32_t nValue) override;
    // Records the program as current; PrepareDraw makes it the GL program.
    void Bind() override;

    uint32_t GetGLProgram() const { return m_uProgram; }
    uint16_t GetColorMask() const { return m_uColorMask; }
    int32_t GetGlobalsSize() const { return m_nGlobalsSize; }
    int32_t GetParameterCount() const { return int32_t(m_aParameters.size()); }
    StrID GetParameterName(int32_t i) const { return m_aNames[size_t(i)]; }
    const TParameter& GetParameter(int32_t i) const { return m_aParameters[size_t(i)]; }

    // The device's side, from its start-up to its destruction.
    static void CreateUniformRing();
    static void ReleaseUniformRing();
    // Before each draw and dispatch: uploads the parameter block when the current program needs
    // it and makes its GL program current. The current program's colour-output mask; 0 without
    // one.
    static uint32_t PrepareDraw();
    // glUseProgram, only when the name differs from the one made current last.
    static void UseProgram(uint32_t uProgram);
    // No current program; GL program 0 is made current.
    static void Unbind();
    static GLShaderProgram* GetCurrent();
    // The shared parameter block (nParameterBlockSize bytes) and whether it changed since the
    // last upload.
    static uint8_t* GetParameterBlock();
    static bool IsParameterBlockDirty();

    // Logs a driver's compile or link log line by line, naming files through the file map.
    static void ReportCompileLog(const char* szTag, const char* pLog, size_t uLength, const ShaderFileMap* pIncludes);
    // One stage's source as the driver gets it: version line, vendor pragmas, stage define
    // ("VertexShader", "FragmentShader" or "ComputeShader") and the record's text.
    static std::string AssembleStageSource(const char* szStage, const char* pText, size_t uLength);

private:
    GLShaderProgram() = default;
    // Deletes the GL program and forgets everything the record gave.
    void DropProgram();
    // The parameter a value setter may write: a value parameter inside the block; null else.
    TParameter* Writable(uint32_t hParameter);

    uint32_t m_uProgram = 0;
    // A prepared record waiting for Build, and the names of its sources.
    std::vector<uint8_t> m_aPrepared;
    std::unique_ptr<ShaderFileMap> m_pPreparedFiles;
    std::vector<StrID> m_aNames;
    std::vector<TParameter> m_aParameters;
    uint16_t m_uColorMask = 0;
    int32_t m_nGlobalsSize = 0;
};

} // namespace Vell
