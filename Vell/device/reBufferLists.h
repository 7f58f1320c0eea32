// Vertex and index ranges inside large shared device buffers: chunked lists hand out ranges
// first-fit and reclaim them only all at once; the stack reuses its buffer once every range
// handed out has come back.
#pragma once

#include <cstdint>

namespace Vell {

class IVBManager;
class IIBManager;

// A view of part of a device buffer. It does not own the buffer: destroying the view returns the
// range to its owner, if it has one, and leaves the device resource alone.
class VertexBuffer
{
public:
    VertexBuffer() = default;
    explicit VertexBuffer(void* pUser) : m_pUser(pUser) {}
    virtual ~VertexBuffer();
    // A copy would share the owner and report the same range twice, which would upset the stack's
    // count.
    VertexBuffer(const VertexBuffer&) = delete;
    VertexBuffer& operator=(const VertexBuffer&) = delete;

    // The device's mapped bytes of first..first+count, or null.
    virtual void* Map(int32_t nFirst, int32_t nCount, uint32_t uFlags);
    void Unmap();
    // Gives back the range held (unless a chunked list owns it), then takes the new values.
    void Set(int32_t hBuffer, int32_t nOffset, int32_t nCount, int32_t nStride);
    void Release();

    // DynVBStack::Allocate sets this; it stays null for ranges from a chunked list or from Set. A
    // non-null owner has to outlive the range or be released first.
    IVBManager* m_pOwner = nullptr;
    // Negative means no buffer; 0 counts as a valid handle.
    int32_t m_hBuffer = -1;
    // In bytes from the start of the device buffer, whereas m_nCount is in elements of m_nStride
    // bytes.
    int32_t m_nOffset = 0;
    int32_t m_nCount = 0;
    int32_t m_nStride = 0;
    // Carried for the creator; Set, Release and the managers' Allocate leave it as it is.
    void* m_pUser = nullptr;

private:
    // The managers need GiveBack to return a buffer's earlier range before they write a new one
    // into it.
    friend class VertexBufferChunkedList;
    friend class DynVBStack;
    void GiveBack();
};

// The index counterpart of VertexBuffer. It has no stride because elements are 2 bytes wide
// throughout.
class IndexBuffer
{
public:
    IndexBuffer() = default;
    virtual ~IndexBuffer();
    IndexBuffer(const IndexBuffer&) = delete;
    IndexBuffer& operator=(const IndexBuffer&) = delete;

    void* Map(int32_t nFirst, int32_t nCount);
    void Unmap();
    void Set(int32_t hBuffer, int32_t nOffset, int32_t nCount);
    void Release();

    IIBManager* m_pOwner = nullptr;
    int32_t m_hBuffer = -1;
    int32_t m_nOffset = 0;
    int32_t m_nCount = 0;
};

// What a vertex range needs from the place it came from. Free is called from
// VertexBuffer::GiveBack while the range's fields, m_pOwner included, still hold their values.
class IVBManager
{
public:
    virtual void Free(VertexBuffer* pBuffer) = 0;
    virtual ~IVBManager() = default;
    virtual bool Allocate(VertexBuffer* pBuffer, int32_t nCount, int32_t nStride) = 0;
    // Ranges from a chunked list are not tracked by their buffers.
    virtual bool IsChunkedList() const { return false; }
};

// Adds byte totals and a collective Reset to the manager interface, for lists whose ranges all end
// together.
class VertexBufferList : public IVBManager
{
public:
    virtual int32_t GetUsedBytes() = 0;
    virtual int32_t GetCapacity() = 0;
    virtual void Reset() = 0;
};

class IIBManager
{
public:
    virtual void Free(IndexBuffer* pBuffer) = 0;
    virtual ~IIBManager() = default;
    virtual bool Allocate(IndexBuffer* pBuffer, int32_t nCount) = 0;
};

class IndexBufferList : public IIBManager
{
public:
    virtual int32_t GetCapacity() = 0;
    virtual int32_t GetUsedBytes() = 0;
    virtual void Reset() = 0;
};

// One device buffer filled from the front. nUsed is both the bytes taken and the offset at which
// the next range starts.
struct BufferChunk
{
    int32_t hBuffer = -1;
    int32_t nUsed = 0;
};

class VertexBufferChunkedList final : public VertexBufferList
{
public:
    // With the default chunk size the limit is 80 x 2 MiB = 160 MiB, so the byte totals fit in an
    // int32_t.
    static constexpr int32_t nMaxChunks = 80;
    static constexpr int32_t nChunkBytes = 0x200000;

    static VertexBufferChunkedList* New();
    ~VertexBufferChunkedList() override;

    // Nothing to do for a single range: space returns through Reset.
    void Free(VertexBuffer*) override {}
    bool Allocate(VertexBuffer* pBuffer, int32_t nCount, int32_t nStride) override;
    // Makes VertexBuffer::GiveBack skip the Free call for such an owner.
    bool IsChunkedList() const override { return true; }
    int32_t GetUsedBytes() override;
    // Counts the chunks created so far, so it is 0 before the first allocation and grows with
    // AddChunk. Reset does not lower it.
    int32_t GetCapacity() override { return m_nChunkSize * m_nChunks; }
    void Reset() override;
    bool AddChunk();

    const char* m_szName = "Meshes";
    // The first m_nChunks entries hold live device buffers; the rest are defaults with handle -1.
    BufferChunk m_aChunks[nMaxChunks];
    int32_t m_nChunks = 0;
    // Applies to all chunks at once, as FindChunk measures each against this value. Changing it
    // once a chunk exists would misstate that chunk's real size, and a value that is not a
    // multiple of 32 would let the rounding in Allocate pass the end.
    int32_t m_nChunkSize = nChunkBytes;
};

class IndexBufferChunkedList final : public IndexBufferList
{
public:
    // At the default chunk size this allows 60 x 1 MiB = 60 MiB of indices.
    static constexpr int32_t nMaxChunks = 60;
    static constexpr int32_t nChunkBytes = 0x100000;

    static IndexBufferChunkedList* New();
    ~IndexBufferChunkedList() override;

    void Free(IndexBuffer*) override {}
    bool Allocate(IndexBuffer* pBuffer, int32_t nCount) override;
    int32_t GetCapacity() override { return m_nChunkSize * m_nChunks; }
    int32_t GetUsedBytes() override;
    void Reset() override;
    bool AddChunk();

    BufferChunk m_aChunks[nMaxChunks];
    int32_t m_nChunks = 0;
    int32_t m_nChunkSize = nChunkBytes;
};

class DeviceResetAware
{
public:
    virtual void OnDeviceReset() = 0;
protected:
    // Protected and not virtual, so an object cannot be deleted through this interface.
    ~DeviceResetAware() = default;
};

class IDynVbStack : public IVBManager
{
public:
    virtual VertexBuffer* GetVertexBuffer() = 0;
    virtual int32_t GetAllocationCount() = 0;
};

// Hands out consecutive ranges by advancing one byte position. Despite the name, ranges may come
// back in any order, and the position returns to zero when the last one does.
class DynVBStack final : public DeviceResetAware, public IDynVbStack
{
public:
    // The stack over a dynamic vertex buffer of nElements x nElementSize bytes, which it
    // then owns (-1: none yet).
    DynVBStack(int32_t hBuffer, int32_t nElements, int32_t nElementSize);
    ~DynVBStack() override;

    void OnDeviceReset() override;
    // The product is taken in 32 bits, so the buffer's size in bytes has to fit an int32_t.
    int32_t GetCapacity() const { return m_nElements * m_nElementSize; }
    int32_t GetFreeBytes() const { return GetCapacity() - m_nBytesOut; }

    void Free(VertexBuffer* pBuffer) override;
    bool Allocate(VertexBuffer* pBuffer, int32_t nCount, int32_t nStride) override;
    // The object belongs to the stack and covers the complete buffer, including space currently
    // handed out as ranges.
    VertexBuffer* GetVertexBuffer() override { return &m_Whole; }
    int32_t GetAllocationCount() override { return m_nRanges; }

    VertexBuffer m_Whole;
    int32_t m_hBuffer = -1;
    int32_t m_nElements = 0;
    int32_t m_nElementSize = 0;
    int32_t m_nRanges = 0;
    // Offset of the next range. It goes up with each allocation and drops to 0 when m_nRanges
    // does; freeing one of several ranges does not lower it.
    int32_t m_nBytesOut = 0;
};

} // namespace Vell
