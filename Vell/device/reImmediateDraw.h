// The immediate-draw ring: two vertex and two index buffers (one per frame parity) that small
// per-frame draws append to, discarded when a new frame starts writing.
#pragma once

#include <cstdint>

namespace Vell {

void CreateImmediateBuffers();
void DestroyImmediateBuffers();
// The buffer, offset and map mode (8 append, 4 discard) for nBytes in frame nFrame; a buffer of
// -1 when the bytes cannot fit a buffer at all.
struct ImmediateAlloc
{
    int32_t hBuffer = -1;
    uint32_t uOffset = 0;
    uint32_t uMapMode = 4;
};
ImmediateAlloc AllocImmediate(int32_t nFrame, uint32_t uBytes);
void DrawImmediate(int32_t nPrimitive, int32_t nCount, int32_t nStride, const void* pData);
// The size the buffers were made with (0 without buffers).
uint32_t GetImmediateBufferSize();

} // namespace Vell
