// Compiled-shader records: one block per effect variant, made by OpenGL preprocessing
// (version 1) or Direct3D 11 compilation (version 2), stored under "ShaderCache/" and read by
// the shader programs. Little-endian 32-bit fields; offsets count from the record's start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Vell/shaders/reRenderStates.h"

namespace Vell {

class ShaderFileMap;

// A uniform block of a version-1 record and the binding point it gets (36 bytes).
struct TConstantBufferRecord
{
    char name[32]; // NUL-padded
    int32_t binding;
};
static_assert(sizeof(TConstantBufferRecord) == 36);

// Version-1 records keep at most this many constant-buffer records.
constexpr int32_t nMaxConstantBufferRecords = 10;

// Builds the version-1 record of one effect variant: the render states, sampler states and
// "__DEFCBUFFER name binding" declarations of the state text, and the code text with its line
// markers and '@' directives rewritten. The record comes from the global allocator (the caller
// frees it). False, with nothing handed out, when the states do not parse or a declaration
// lacks its name or binding ("Invalid constant buffer format" in the log).
bool BuildGLEffectRecord(const char* szStates, const char* szCode, ShaderFileMap* pFileMap, void*& pRecord,
                         size_t& uSize);

// The colour outputs a code text writes: bit n for each "FO_COL" followed by the digit n.
uint16_t GetColorOutputMask(const char* szCode);

// A version-1 record taken apart. The text points into the record; the lists are copies.
struct TGLEffectRecord
{
    const char* pText = nullptr;
    uint32_t uTextLength = 0;
    uint16_t uColorMask = 0;
    std::vector<TRenderStatePair> aPairs;
    std::vector<TSamplerStateRecord> aSamplers;
    std::vector<TConstantBufferRecord> aConstantBuffers;
};

// Reads a version-1 record of uSize bytes. False when it is not one, or when a part lies
// outside it or a name is not terminated within its 32 bytes; nothing of it is used then.
bool ReadGLEffectRecord(const void* pRecord, size_t uSize, TGLEffectRecord& out);

// Appends little-endian fields and byte runs; the record writers' one buffer.
class RecordWriter
{
public:
    void U32(uint32_t u);
    void U16(uint16_t u);
    void Bytes(const void* p, size_t n);
    size_t GetSize() const { return m_aBytes.size(); }
    // A copy from the global allocator; null when it cannot be made or is above 4 GiB.
    void* Detach(size_t& uSize);

private:
    std::vector<uint8_t> m_aBytes;
};

// Reads a little-endian field of a record; the caller has checked the range.
uint32_t RecordU32(const void* pRecord, size_t uOffset);

} // namespace Vell
