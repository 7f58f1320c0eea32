// Direct3D 11 shader compilation: one effect source and a key become a version-2 record with
// the stripped bytecode of every stage the source defines, the parameters the stages use and
// the render-state and sampler lists of the source. The compiler comes from the platform
// (Plat::FindD3DCompiler); Linux has none, and compiling there fails with one log line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Vell/shaders/reShaderKey.h"
#include "platform/d3dcompiler/plD3DCompiler.h"

namespace Vell {

// Room of a compiler macro table: 29 defines of the key, "D3D11", "RENDER_STATE", terminator.
constexpr int32_t nMacroTableSize = 32;

// Fills the table from the key and terminates it: the entries with the terminator, or 0 when the
// key needs more than 29 entries.
int32_t ComposeMacroTable(const ShaderKey& key, TShaderMacro (&aTable)[nMacroTableSize]);

// Compiler flags of an optimisation level (0 to 3); matrices are always packed row-major.
uint32_t GetD3DCompileFlags(int32_t nLevel);

// Include files from an ordered list of folders of the root file system.
class ShaderInclude final : public Plat::ID3DIncludeHandler
{
public:
    void AddFolder(const char* szFolder) { m_aFolders.emplace_back(szFolder); }
    // The first folder's file of that name, read whole (from the global allocator).
    int32_t Open(int32_t nType, const char* szName, const void* pParent, const void** ppData,
                 uint32_t* pSize) override;
    int32_t Close(const void* pData) override;

private:
    std::vector<std::string> m_aFolders;
};

// The name of the material whose effect the material system is selecting; compile error
// reports name it.
extern const char* g_szCompileMaterialName;

// Option word: bits 0-1 the optimisation level, bit 2 (4) the stages compiled in parallel.
// On success *ppRecord is a record from the global allocator that the caller frees, and
// *pRecordSize its size when given.
bool CompileD3D11Effect(const char* szSource, size_t uLength, const ShaderKey& key, ShaderInclude* pInclude,
                        int32_t nOptions, void** ppRecord, size_t* pRecordSize, const char* szSourceName);
// The same with a compiler of the caller's.
bool CompileD3D11EffectWith(Plat::ID3DCompiler& compiler, const char* szSource, size_t uLength, const ShaderKey& key,
                            ShaderInclude* pInclude, int32_t nOptions, void** ppRecord, size_t* pRecordSize,
                            const char* szSourceName);

// Writes a failed stage's errors to the debug log, the compiler's file names replaced by the
// full paths of the files under "Shaders/".
void ReportEffectCompileErrors(const char* szSourceName, const ShaderKey& key, const char* szErrors);

} // namespace Vell
