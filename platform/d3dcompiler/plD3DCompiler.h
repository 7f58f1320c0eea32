// The Direct3D shader compiler as the engine uses it: compile, preprocess, reflect and strip.
// There is none on Linux (FindD3DCompiler answers null); tests put a double of their own behind
// the same interface. Numbers (resource and variable types, result codes) are the compiler's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Plat {

constexpr int32_t nD3DOk = 0;
constexpr int32_t nD3DFail = int32_t(0x80004005);

// Kinds of bound resources.
enum ED3DInputType : int32_t
{
    d3dInputCBuffer = 0,
    d3dInputTBuffer = 1,
    d3dInputTexture = 2,
    d3dInputSampler = 3,
    d3dInputUavRwTyped = 4,
    d3dInputStructured = 5,
};

// Scalar types of constant-buffer variables.
enum ED3DVariableType : int32_t
{
    d3dVarVoid = 0,
    d3dVarBool = 1,
    d3dVarInt = 2,
    d3dVarFloat = 3,
};

// Bytes the compiler hands out; the receiver releases them.
class ID3DBlob
{
public:
    virtual const void* GetBufferPointer() = 0;
    virtual size_t GetBufferSize() = 0;
    virtual void Release() = 0;

protected:
    ~ID3DBlob() = default;
};

// Include files for the compiler: Open gives a file's bytes, Close takes them back.
class ID3DIncludeHandler
{
public:
    virtual int32_t Open(int32_t nType, const char* szName, const void* pParent, const void** ppData,
                         uint32_t* pSize) = 0;
    virtual int32_t Close(const void* pData) = 0;

protected:
    ~ID3DIncludeHandler() = default;
};

struct D3DMacro
{
    const char* Name;
    const char* Definition;
};

struct D3DInputBindDesc
{
    const char* Name;
    int32_t Type; // ED3DInputType
    uint32_t BindPoint;
    uint32_t BindCount;
};

struct D3DVariableDesc
{
    const char* Name;
    uint32_t StartOffset;
    uint32_t Size;
    uint32_t Elements; // 0 for a variable that is not an array
    uint32_t Rows;
    int32_t Type; // ED3DVariableType
};

// What one compiled stage uses.
class ID3DShaderReflection
{
public:
    virtual uint32_t GetBoundResourceCount() = 0;
    virtual bool GetBoundResource(uint32_t uIndex, D3DInputBindDesc& desc) = 0;
    // The variables of a constant buffer by name; 0 for a buffer the stage does not use.
    virtual uint32_t GetVariableCount(const char* szBuffer) = 0;
    virtual bool GetVariable(const char* szBuffer, uint32_t uIndex, D3DVariableDesc& desc) = 0;
    virtual void Release() = 0;

protected:
    ~ID3DShaderReflection() = default;
};

class ID3DCompiler
{
public:
    // nD3DOk with the bytecode, or a failure code with the error text (when there is one).
    virtual int32_t Compile(const void* pSource, size_t uLength, const char* szSourceName, const D3DMacro* pMacros,
                            ID3DIncludeHandler* pInclude, const char* szEntry, const char* szProfile, uint32_t uFlags,
                            ID3DBlob** ppCode, ID3DBlob** ppErrors) = 0;
    virtual int32_t Preprocess(const void* pSource, size_t uLength, const char* szSourceName,
                               const D3DMacro* pMacros, ID3DIncludeHandler* pInclude, ID3DBlob** ppText,
                               ID3DBlob** ppErrors) = 0;
    virtual int32_t Reflect(const void* pCode, size_t uLength, ID3DShaderReflection** ppReflection) = 0;
    virtual int32_t Strip(const void* pCode, size_t uLength, uint32_t uFlags, ID3DBlob** ppStripped) = 0;

protected:
    ~ID3DCompiler() = default;
};

// The platform's compiler, found on first use; null when the platform has none.
ID3DCompiler* FindD3DCompiler();

} // namespace Plat
