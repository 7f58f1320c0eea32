// The engine's compressed-string form: a 4-byte little-endian header, then the stream. Header
// bit 31 set: an LZ4 block, the unpacked length in bits 0 to 29 (bit 30 clear); bit 31 clear: a
// zstd frame, the unpacked length in bits 0 to 30. Every writer of the form goes through here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Kesh {

enum class CompressAlgo : uint8_t
{
    LZ4,
    Zstd,
};

// Readers size their output from the low 30 bits of either header, so longer inputs cannot be
// written in this form.
inline constexpr size_t nCompressedFormMaxInput = (size_t(1) << 30) - 1;

// The buffer size WriteCompressedForm needs (header included); 0 when the input is too long.
size_t CompressedFormBound(size_t nSize, CompressAlgo algo);

// Writes the form of the bytes into pOut (nCapacity from CompressedFormBound); returns the
// length written, 0 when the coder failed. nZstdLevel 0 is the library's default level.
size_t WriteCompressedForm(const void* pData, size_t nSize, CompressAlgo algo, int nZstdLevel, void* pOut,
                           size_t nCapacity);

// The algorithm that config.SerializeCompressAlgo selects for new strings (0 LZ4, else zstd).
CompressAlgo ConfiguredCompressAlgo();

} // namespace Kesh
