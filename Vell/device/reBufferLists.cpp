/*
 * Cuts vertex and index ranges out of device buffers that many ranges share. A range object
 * (VertexBuffer, IndexBuffer) holds just a handle, a byte offset and a count; mapping goes through
 * g_pRenderDevice. The chunked lists fill their chunks front to back and create another when no
 * existing one has room, while DynVBStack serves ranges from a single buffer. Vertex ranges taken
 * from the stack remember it as their owner and report back through GiveBack, which is how the
 * stack learns that it may start over. Nothing here takes a lock.
 */
#include "Vell/device/reBufferLists.h"

#include <new>

#include "Tamb/base/memAlloc.h"
#include "Vell/device/reRenderDevice.h"

namespace Vell {

namespace {

// Builds the object in memory from the default Tamb allocator, so whoever destroys it has to hand
// that memory back to the same allocator. A failed allocation gives null and no constructor runs.
template <class T>
T* NewFromAllocator()
{
    void* p = Tamb::EnsureDefaultAllocator()->Alloc(sizeof(T));
    return p ? new (p) T : nullptr;
}

// Without a device the handles are simply forgotten. Either way each entry ends as a default chunk
// (handle -1, nothing used), so a second pass over the array destroys nothing.
void DestroyChunks(BufferChunk* pChunks, int32_t nChunks)
{
    RenderDevice* d = g_pRenderDevice;
    for (int32_t i = 0; i < nChunks; ++i)
    {
        if (d && pChunks[i].hBuffer >= 0)
            d->DestroyResource(pChunks[i].hBuffer);
        pChunks[i] = BufferChunk{};
    }
}

// First chunk with more free bytes than needed, or a new one; -1 when the list is full.
template <class TList>
int32_t FindChunk(TList& list, int32_t nNeed)
{
    // Searching from the first chunk lets small ranges fill the tails that larger ones could not
    // use. The comparison is strict: with 32 bytes free a need of 31 fits and a need of 32 does
    // not.
    for (int32_t i = 0; i < list.m_nChunks; ++i)
        if (list.m_nChunkSize - list.m_aChunks[i].nUsed > nNeed)
            return i;
    // The size test comes first, so no device buffer is created for a range that would not fit
    // even an empty chunk. After AddChunk succeeds, the new chunk is the last one.
    if (nNeed >= list.m_nChunkSize || !list.AddChunk())
        return -1;
    return list.m_nChunks - 1;
}

} // namespace

// ---- ranges ----------------------------------------------------------------------------------

VertexBuffer::~VertexBuffer()
{
    Release();
}

// Clears the owner after telling it, so a range is reported at most once however often Release,
// Set or the destructor follow. The handle, offset and count stay as they were; callers overwrite
// or clear them. The owner must still be alive at this point.
void VertexBuffer::GiveBack()
{
    if (m_pOwner && !m_pOwner->IsChunkedList())
        m_pOwner->Free(this);
    m_pOwner = nullptr;
}

void* VertexBuffer::Map(int32_t nFirst, int32_t nCount, uint32_t uFlags)
{
    void* p = nullptr;
    // Turns elements into bytes: with offset 128 and stride 16, mapping 4 elements from element 10
    // asks for 64 bytes at 128 + 160 = 288. Without a device or a handle the result stays null.
    // The values are not checked against m_nCount.
    if (RenderDevice* d = g_pRenderDevice; d && m_hBuffer >= 0)
        d->MapBuffer(m_hBuffer, uint32_t(m_nOffset + nFirst * m_nStride), uint32_t(nCount * m_nStride), uFlags, p);
    return p;
}

void VertexBuffer::Unmap()
{
    if (RenderDevice* d = g_pRenderDevice; d && m_hBuffer >= 0)
        d->UnmapBuffer(m_hBuffer);
}

// The old range goes back before its fields are overwritten. The new values arrive without an
// owner, so a caller that wants the range tracked sets m_pOwner afterwards.
void VertexBuffer::Set(int32_t hBuffer, int32_t nOffset, int32_t nCount, int32_t nStride)
{
    GiveBack();
    m_hBuffer = hBuffer;
    m_nOffset = nOffset;
    m_nCount = nCount;
    m_nStride = nStride;
}

// Can be called repeatedly: the first call clears the owner, later ones find nothing to give back.
// Offset and stride keep their old values, so the handle of -1 is what marks the range as empty.
void VertexBuffer::Release()
{
    GiveBack();
    m_hBuffer = -1;
    m_nCount = 0;
}

IndexBuffer::~IndexBuffer()
{
    Release();
}

void* IndexBuffer::Map(int32_t nFirst, int32_t nCount)
{
    void* p = nullptr;
    // Indices are 2 bytes each, so first index 6 in a range at offset 100 maps from byte 112. The
    // map flags are fixed here, while VertexBuffer::Map leaves them to its caller.
    if (RenderDevice* d = g_pRenderDevice; d && m_hBuffer >= 0)
        d->MapBuffer(m_hBuffer, uint32_t(m_nOffset + nFirst * 2), uint32_t(nCount * 2), 2, p);
    return p;
}

void IndexBuffer::Unmap()
{
    if (RenderDevice* d = g_pRenderDevice; d && m_hBuffer >= 0)
        d->UnmapBuffer(m_hBuffer);
}

void IndexBuffer::Set(int32_t hBuffer, int32_t nOffset, int32_t nCount)
{
    m_hBuffer = hBuffer;
    m_nOffset = nOffset;
    m_nCount = nCount;
}

void IndexBuffer::Release()
{
    if (m_pOwner)
        m_pOwner->Free(this);
    m_pOwner = nullptr;
    m_hBuffer = -1;
    m_nCount = 0;
}

// ---- chunked lists ---------------------------------------------------------------------------

VertexBufferChunkedList* VertexBufferChunkedList::New()
{
    return NewFromAllocator<VertexBufferChunkedList>();
}

// Destroys the device buffers under all ranges handed out. Those ranges have no link to the list
// and are not told, so they must no longer be in use.
VertexBufferChunkedList::~VertexBufferChunkedList()
{
    DestroyChunks(m_aChunks, m_nChunks);
    m_nChunks = 0;
}

// The entry is written and counted after the device has returned a valid handle, so a failure
// leaves the list unchanged. It fails when the chunk table is full, when there is no device, or
// when the device returns a negative handle.
bool VertexBufferChunkedList::AddChunk()
{
    RenderDevice* d = g_pRenderDevice;
    if (m_nChunks >= nMaxChunks || !d)
        return false;
    const int32_t h = d->CreateVertexBuffer(uint32_t(m_nChunkSize), 0);
    if (h < 0)
        return false;
    m_aChunks[m_nChunks++] = BufferChunk{h, 0};
    return true;
}

// On failure pBuffer keeps the range it held, because GiveBack runs once a chunk has been found. A
// count of zero succeeds if a chunk has room and takes no space.
bool VertexBufferChunkedList::Allocate(VertexBuffer* pBuffer, int32_t nCount, int32_t nStride)
{
    // The product is taken in 64 bits so that a huge request is refused and cannot wrap: 70000
    // elements of 40000 bytes are 2,800,000,000, beyond the int32_t range. The separate sign tests
    // are needed because two negative factors give a positive product.
    const int64_t nNeed64 = int64_t(nCount) * nStride;
    // A range as large as a chunk never fits one: refused.
    if (nCount < 0 || nStride < 0 || nNeed64 >= m_nChunkSize)
        return false;
    const int32_t nNeed = int32_t(nNeed64);
    const int32_t i = FindChunk(*this, nNeed);
    if (i < 0)
        return false;
    // Returns a range held from another manager, such as a DynVBStack, and leaves the owner null.
    // It stays null, since this list does not track its ranges.
    pBuffer->GiveBack();
    BufferChunk& chunk = m_aChunks[i];
    pBuffer->m_hBuffer = chunk.hBuffer;
    pBuffer->m_nOffset = chunk.nUsed;
    pBuffer->m_nCount = nCount;
    pBuffer->m_nStride = nStride;
    // Rounds the next start up to a multiple of 32: a need of 100 bytes in an empty chunk gives (0
    // + 100 + 31) & ~31 = 128. As the need was below the free space and the chunk size is itself a
    // multiple of 32, the result can reach the chunk size but not pass it.
    chunk.nUsed = (chunk.nUsed + nNeed + 31) & ~31;
    return true;
}

// The sum includes the padding that Allocate adds between ranges.
int32_t VertexBufferChunkedList::GetUsedBytes()
{
    int32_t n = 0;
    for (int32_t i = 0; i < m_nChunks; ++i)
        n += m_aChunks[i].nUsed;
    return n;
}

// Makes all chunks empty but keeps their device buffers for reuse. Ranges handed out earlier still
// carry their handles and offsets, which later allocations will overlap, so callers have to drop
// them first.
void VertexBufferChunkedList::Reset()
{
    for (int32_t i = 0; i < m_nChunks; ++i)
        m_aChunks[i].nUsed = 0;
}

IndexBufferChunkedList* IndexBufferChunkedList::New()
{
    return NewFromAllocator<IndexBufferChunkedList>();
}

IndexBufferChunkedList::~IndexBufferChunkedList()
{
    DestroyChunks(m_aChunks, m_nChunks);
    m_nChunks = 0;
}

bool IndexBufferChunkedList::AddChunk()
{
    RenderDevice* d = g_pRenderDevice;
    if (m_nChunks >= nMaxChunks || !d)
        return false;
    const int32_t h = d->CreateIndexBuffer(uint32_t(m_nChunkSize), 0);
    if (h < 0)
        return false;
    m_aChunks[m_nChunks++] = BufferChunk{h, 0};
    return true;
}

// Works like the vertex list but packs ranges without padding; since each need is a multiple of 2,
// offsets stay aligned to whole indices. With the default chunk size the largest range is 524,287
// indices, one short of a full chunk.
bool IndexBufferChunkedList::Allocate(IndexBuffer* pBuffer, int32_t nCount)
{
    const int64_t nNeed64 = int64_t(nCount) * 2;
    if (nCount < 0 || nNeed64 >= m_nChunkSize)
        return false;
    const int32_t nNeed = int32_t(nNeed64);
    const int32_t i = FindChunk(*this, nNeed);
    if (i < 0)
        return false;
    BufferChunk& chunk = m_aChunks[i];
    pBuffer->m_hBuffer = chunk.hBuffer;
    pBuffer->m_nOffset = chunk.nUsed;
    pBuffer->m_nCount = nCount;
    chunk.nUsed += nNeed;
    return true;
}

int32_t IndexBufferChunkedList::GetUsedBytes()
{
    int32_t n = 0;
    for (int32_t i = 0; i < m_nChunks; ++i)
        n += m_aChunks[i].nUsed;
    return n;
}

// Keeps the buffers as the vertex list does, so index ranges taken before this call point at space
// that will be given out again.
void IndexBufferChunkedList::Reset()
{
    for (int32_t i = 0; i < m_nChunks; ++i)
        m_aChunks[i].nUsed = 0;
}

// ---- stack -----------------------------------------------------------------------------------

DynVBStack::DynVBStack(int32_t hBuffer, int32_t nElements, int32_t nElementSize)
    : m_hBuffer(hBuffer), m_nElements(nElements), m_nElementSize(nElementSize)
{
    // m_Whole gets no owner, so it is not counted as a range and releasing it does not reach Free.
    m_Whole.Set(hBuffer, 0, nElements, nElementSize);
}

DynVBStack::~DynVBStack()
{
    // Drops the handle from m_Whole without destroying anything; the device resource is then
    // destroyed once, through m_hBuffer.
    m_Whole.Release();
    if (RenderDevice* d = g_pRenderDevice; d && m_hBuffer >= 0)
        d->DestroyResource(m_hBuffer);
    m_hBuffer = -1;
}

// Forgets the outstanding ranges without touching them and starts again at offset 0. The buffer
// handle stays.
void DynVBStack::OnDeviceReset()
{
    m_nRanges = 0;
    m_nBytesOut = 0;
}

// Counts returns and does not look at which range came back. With ranges A and B out, freeing B
// reclaims nothing; space comes back when A is freed too and the count reaches zero. The test for
// a positive count keeps it from going negative when a range is freed after OnDeviceReset.
void DynVBStack::Free(VertexBuffer*)
{
    if (m_nRanges > 0 && --m_nRanges == 0)
        m_nBytesOut = 0;
}

bool DynVBStack::Allocate(VertexBuffer* pBuffer, int32_t nCount, int32_t nStride)
{
    // The old range goes back before the free space is measured: if pBuffer held the stack's last
    // outstanding range, the whole buffer is available again. Unlike in the chunked lists, a
    // refused request therefore leaves pBuffer empty.
    pBuffer->GiveBack();
    pBuffer->m_hBuffer = -1;
    pBuffer->m_nOffset = pBuffer->m_nCount = pBuffer->m_nStride = 0;
    const int64_t nNeed = int64_t(nCount) * nStride;
    // An exact fit is accepted here. With 1000 elements of 16 bytes (16,000 bytes), a first range
    // of 100 x 16 starts at 0 and a second of 50 x 12 starts at 1600, leaving 13,800 free. No
    // padding is added, so a start need not be a multiple of the stride.
    if (nCount < 0 || nStride < 0 || GetFreeBytes() < nNeed)
        return false;
    pBuffer->Set(m_hBuffer, m_nBytesOut, nCount, nStride);
    // Must follow Set, which clears the owner through GiveBack.
    pBuffer->m_pOwner = this;
    ++m_nRanges;
    // The narrowing loses nothing: the need is at most GetFreeBytes, which is an int32_t.
    m_nBytesOut += int32_t(nNeed);
    return true;
}

} // namespace Vell
