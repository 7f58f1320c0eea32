// The renderer's vertex formats: twelve fixed formats, numbered from 1 in shader keys and
// material flags (entry n - 1 of the table). Each has a source layout (floats as an exporter
// writes them) and a packed device layout, a converter between the two, and the device handle
// of its input layout.
#pragma once

#include <cstdint>

#include "Tamb/base/crError.h"

namespace Tamb {
class IPersistStream;
}

namespace Vell {

struct VertexElement;

// Quantization of positions into the packed s16 lanes, from a mesh's bounds.
struct PositionQuantization
{
    float afScale[3] = {0, 0, 0};
    float afOffset[3] = {0, 0, 0};
    float afDecode[4] = {0, 0, 0, 0}; // centre x, y, z and the decode step
};

// (source record, packed record, fourth position component, scale, offset)
using VertexConverter = void (*)(const uint8_t* pSource, uint8_t* pPacked, int16_t nFourth, const float* pScale,
                                 const float* pOffset);

// How one vertex record of a format is stored in a mesh file: packed records as 16-bit words
// then bytes, source records as floats, bytes, floats.
struct StoredRecordCounts
{
    int32_t nPackedWords, nPackedBytes;
    int32_t nSourceFloats, nSourceBytes, nSourceFloats2;
};

struct VertexFormat
{
    const char* szName;
    int32_t hDevice; // the device's input layout; -1 until the renderer creates it
    int32_t nSourceStride;
    int32_t nPackedStride;
    const VertexElement* pElements;
    int32_t nElements;
    VertexConverter pfnConvert;
    StoredRecordCounts counts;
    bool bTangentFrame;
    bool bSkinned;
};

constexpr int32_t nVertexFormats = 12;
extern VertexFormat g_aVertexFormats[nVertexFormats];

// The name of format number 1 to 12 (index + 1); null for any other number.
const char* GetVertexFormatName(int32_t nNumber);

// Index by name ignoring case; -1 when no format has it.
int32_t FindVertexFormat(const char* szName);
inline int32_t GetVertexFormatCount() { return nVertexFormats; }
int32_t GetSourceStride(int32_t nIndex);
int32_t GetPackedStride(int32_t nIndex);
bool HasTangentFrame(int32_t nIndex);
bool IsSkinnedFormat(int32_t nIndex);
int32_t GetVertexFormatHandle(int32_t nIndex);
// Copies the table's elements (without the per-instance stream) to pOut; returns their count.
int32_t GetVertexFormatElements(int32_t nIndex, VertexElement* pOut);

// Creates the device input layouts (each with the per-instance "TCD" element appended) on the
// current render device; ReleaseVertexFormats gives them back.
void CreateVertexFormats();
void ReleaseVertexFormats();

PositionQuantization ComputePositionQuantization(const float* pBoundsMin, const float* pBoundsMax);
// Zero-fills nCount packed records at pDest, then converts each source record.
void ConvertVertices(const uint8_t* pSource, int32_t nCount, int32_t nFormat, const float* pScale,
                     const float* pOffset, uint8_t* pDest);

// Reads or writes nCount stored vertex records of the format (packed or source layout).
Tamb::ErrorText PersistVertexRecords(Tamb::IPersistStream* pStream, uint8_t* pRecords, int32_t nCount,
                                     int32_t nFormat, bool bPacked);

// Float-to-integer steps of the converters: floor(v + 0.5) and truncation, both through int64
// so that any input (non-finite ones count as 0) gives defined low bits.
int64_t RoundToInt64(float v);
int64_t TruncateToInt64(float v);

} // namespace Vell
