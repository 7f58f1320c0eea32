/*
 * Streams short-lived vertices to the render device through buffers picked by the low bit of the
 * frame number. CreateImmediateBuffers needs g_pRenderDevice; without buffers, draws are skipped.
 * DrawImmediate asks AllocImmediate for a place, writes the vertices there and draws from that
 * offset. The write position is kept in plain file statics, so these calls must not overlap across
 * threads.
 */
#include "Vell/device/reImmediateDraw.h"

#include <atomic>

#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Vell/device/reEngineState.h"
#include "Vell/device/reRenderDevice.h"

namespace Vell {

namespace {

int32_t s_ahImmediateVB[2] = {-1, -1};
int32_t s_ahImmediateIB[2] = {-1, -1};
uint32_t s_uImmediateSize = 0;
int32_t s_nImmediateFrame = -1;
uint32_t s_uImmediateOffset = 0;
bool s_bOversizeLogged = false;

} // namespace

void CreateImmediateBuffers()
{
    RenderDevice* d = g_pRenderDevice;
    if (!d)
        return;
    // Released first so that a second call remakes the buffers at the variable's current size; a
    // value of 0 or less then leaves none.
    DestroyImmediateBuffers();
    const int32_t n = Kesh::Vars::vell_ImmediateDrawBuffer.m_nValue;
    if (n <= 0)
        return;
    s_uImmediateSize = uint32_t(n);
    for (int i = 0; i < 2; ++i)
    {
        s_ahImmediateVB[i] = d->CreateVertexBuffer(s_uImmediateSize, 1);
        s_ahImmediateIB[i] = d->CreateIndexBuffer(s_uImmediateSize, 1);
    }
    s_nImmediateFrame = -1;
    s_uImmediateOffset = 0;
}

void DestroyImmediateBuffers()
{
    RenderDevice* d = g_pRenderDevice;
    for (int32_t* p : {&s_ahImmediateVB[0], &s_ahImmediateVB[1], &s_ahImmediateIB[0], &s_ahImmediateIB[1]})
    {
        if (d && *p >= 0)
            d->DestroyResource(*p);
        *p = -1;
    }
    s_uImmediateSize = 0;
}

uint32_t GetImmediateBufferSize()
{
    return s_uImmediateSize;
}

ImmediateAlloc AllocImmediate(int32_t nFrame, uint32_t uBytes)
{
    ImmediateAlloc a;
    // Compared with the size the buffers were made with: the variable may have grown since.
    if (uBytes > s_uImmediateSize || s_ahImmediateVB[nFrame & 1] < 0)
        return a;
    // With 1024 bytes and the offset at 1000, 20 bytes append at 1000, while 24 would reach the
    // end exactly and start over at 0 in mode 4. The 64-bit sum cannot wrap.
    if (nFrame == s_nImmediateFrame && uint64_t(uBytes) + s_uImmediateOffset < s_uImmediateSize)
    {
        a.uOffset = s_uImmediateOffset;
        a.uMapMode = 8;
    }
    else
    {
        s_nImmediateFrame = nFrame;
        a.uOffset = 0;
        a.uMapMode = 4;
    }
    s_uImmediateOffset = a.uOffset + uBytes;
    a.hBuffer = s_ahImmediateVB[nFrame & 1];
    return a;
}

void DrawImmediate(int32_t nPrimitive, int32_t nCount, int32_t nStride, const void* pData)
{
    RenderDevice* d = g_pRenderDevice;
    if (!d || nCount <= 0 || nStride <= 0 || !pData)
        return;
    const uint64_t uBytes = uint64_t(nCount) * uint64_t(nStride);
    const int32_t nFrame = GetEngineState() ? GetEngineState()->m_nFrameCount.load(std::memory_order_relaxed) : 0;
    // A product above 32 bits is clamped, not truncated to a small number that might fit. The
    // buffer size comes from a positive int32_t, so the clamped value is turned down.
    const ImmediateAlloc a = AllocImmediate(nFrame, uBytes > UINT32_MAX ? UINT32_MAX : uint32_t(uBytes));
    if (a.hBuffer < 0)
    {
        if (!s_bOversizeLogged)
            KESH_LOG(g_LogDebug, "DrawImmediate: %llu bytes do not fit the %u-byte buffer; draw skipped",
                     static_cast<unsigned long long>(uBytes), s_uImmediateSize);
        s_bOversizeLogged = true;
        return;
    }
    d->WriteBuffer(a.hBuffer, a.uOffset, uint32_t(uBytes), a.uMapMode, pData);
    d->SetVertexBuffers(0, a.hBuffer, a.uOffset, uint32_t(nStride));
    d->Draw(nPrimitive, nCount, 0);
    d->SetVertexBuffers(0, -1, 0, 0);
}

} // namespace Vell
