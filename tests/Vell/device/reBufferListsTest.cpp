// Chunked vertex and index lists and the vertex stack on the recording device: first fit,
// 32-byte alignment, full lists, reset and the stack's all-or-nothing reuse.
#include "Vell/device/reBufferLists.h"

#include <gtest/gtest.h>

#include <memory>

#include "Tamb/base/memAlloc.h"
#include "Vell/device/reRecordingDevice.h"

using namespace Vell;

namespace {

class BufferListsTest : public ::testing::Test
{
protected:
    // The lists take no device argument and create their buffers through this global, so it must
    // be set before the first Allocate. TearDown clears it because m_Device goes away with the
    // fixture.
    void SetUp() override { g_pRenderDevice = &m_Device; }
    void TearDown() override { g_pRenderDevice = nullptr; }
    RecordingRenderDevice m_Device;
};

// Lists from New() go back to the Tamb default allocator, not to delete: the destructor is called
// by hand first, then the raw block is freed.
struct ListDeleter
{
    template <class T>
    void operator()(T* p) const
    {
        p->~T();
        Tamb::EnsureDefaultAllocator()->Free(p);
    }
};

} // namespace

TEST_F(BufferListsTest, VertexRangesAreFirstFitAndAligned)
{
    std::unique_ptr<VertexBufferChunkedList, ListDeleter> list(VertexBufferChunkedList::New());
    EXPECT_EQ(list->GetCapacity(), 0);
    VertexBuffer a, b, c;
    ASSERT_TRUE(list->Allocate(&a, 100, 20));
    EXPECT_EQ(list->m_nChunks, 1);
    EXPECT_EQ(a.m_nOffset, 0);
    EXPECT_GE(a.m_hBuffer, 0);
    ASSERT_TRUE(list->Allocate(&b, 100, 20));
    // 100 vertices of 20 bytes take 2000 bytes, rounded up to a multiple of 32: 63 * 32 = 2016.
    EXPECT_EQ(b.m_nOffset, 2016);
    EXPECT_EQ(b.m_pOwner, nullptr) << "chunked ranges are not tracked";
    EXPECT_EQ(list->GetUsedBytes(), 4032);

    // Exactly the free bytes of chunk 0 do not fit it: a second chunk.
    const int32_t nFree = VertexBufferChunkedList::nChunkBytes - 4032;
    ASSERT_TRUE(list->Allocate(&c, nFree, 1));
    EXPECT_EQ(list->m_nChunks, 2);
    EXPECT_EQ(c.m_hBuffer, list->m_aChunks[1].hBuffer);
    EXPECT_FALSE(list->Allocate(&c, VertexBufferChunkedList::nChunkBytes, 1)) << "a whole chunk never fits";

    // Reset gives up the ranges but keeps both chunks, so the capacity stays while the used bytes
    // drop to zero.
    list->Reset();
    EXPECT_EQ(list->GetUsedBytes(), 0);
    EXPECT_EQ(list->GetCapacity(), 2 * VertexBufferChunkedList::nChunkBytes);
}

TEST_F(BufferListsTest, FullListsFailWithoutNewChunks)
{
    std::unique_ptr<VertexBufferChunkedList, ListDeleter> list(VertexBufferChunkedList::New());
    list->m_nChunkSize = 1024; // eighty small chunks keep the recorded bytes small
    VertexBuffer v;
    // 960 bytes is already a multiple of 32 and leaves 64 free, too few for the next range, so
    // each Allocate in the loop opens a chunk of its own.
    const int32_t nBig = 1024 - 64;
    for (int i = 0; i < VertexBufferChunkedList::nMaxChunks; ++i)
        ASSERT_TRUE(list->Allocate(&v, nBig, 1)) << i;
    const size_t nResources = m_Device.GetTable().GetLiveCount();
    EXPECT_FALSE(list->Allocate(&v, nBig, 1));
    EXPECT_EQ(list->m_nChunks, VertexBufferChunkedList::nMaxChunks);
    EXPECT_EQ(m_Device.GetTable().GetLiveCount(), nResources);

    std::unique_ptr<IndexBufferChunkedList, ListDeleter> indices(IndexBufferChunkedList::New());
    IndexBuffer i1, i2;
    ASSERT_TRUE(indices->Allocate(&i1, 30));
    ASSERT_TRUE(indices->Allocate(&i2, 30));
    EXPECT_EQ(i2.m_nOffset, 60) << "indices are not rounded";
    m_Device.SetCreationLimit(0);
    IndexBuffer i3;
    // This asks for nChunkBytes - 2 bytes, which an empty chunk could hold but the partly used
    // first one cannot. The list has to ask the device for a second chunk, and the creation limit
    // of 0 refuses it.
    EXPECT_FALSE(indices->Allocate(&i3, IndexBufferChunkedList::nChunkBytes / 2 - 1)) << "the device refuses a chunk";
    EXPECT_EQ(i3.m_hBuffer, -1);
}

TEST_F(BufferListsTest, StackReusesItsBufferOnlyWhenEveryRangeCameBack)
{
    DynVBStack stack(m_Device.CreateVertexBuffer(4096, 0), 256, 16);
    EXPECT_EQ(stack.GetFreeBytes(), 4096);
    {
        // The end of this scope returns the range: the destructor of a tells the stack through
        // m_pOwner.
        VertexBuffer a;
        ASSERT_TRUE(stack.Allocate(&a, 10, 16));
        EXPECT_EQ(a.m_pOwner, &stack);
        EXPECT_EQ(stack.GetAllocationCount(), 1);
    }
    EXPECT_EQ(stack.GetFreeBytes(), 4096) << "one out, one back: empty";
    // Declared after the stack and so destroyed before it, as ranges that point to their owner
    // must be.
    VertexBuffer a, b;
    ASSERT_TRUE(stack.Allocate(&a, 10, 16));
    ASSERT_TRUE(stack.Allocate(&b, 10, 16));
    EXPECT_EQ(b.m_nOffset, 160);
    a.Release();
    // The 160 bytes of a are not reusable yet, because b is still out.
    EXPECT_EQ(stack.GetFreeBytes(), 4096 - 320);
    // 300 * 16 = 4800 bytes exceed even an empty stack, and the failed call leaves a without a
    // buffer.
    EXPECT_FALSE(stack.Allocate(&a, 300, 16));
    EXPECT_EQ(a.m_hBuffer, -1);
    b.Release();
    EXPECT_EQ(stack.GetFreeBytes(), 4096);
}
