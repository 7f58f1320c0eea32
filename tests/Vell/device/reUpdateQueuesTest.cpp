// Buffer writes and effect re-selections handed to the render thread, on the recording device:
// whole-buffer counts, ownership, ranges made at the first write, discarding, the parity, and
// writes queued from other threads.
#include "Vell/device/reUpdateQueues.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "Vell/core/reEngine.h"
#include "Vell/device/reBufferLists.h"
#include "Vell/device/reRecordingDevice.h"
#include "scene/renderFakes.h"

using namespace Vell;

namespace {

class UpdateQueuesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_pRenderDevice = &m_Device;
        MarkRenderThread();
        ClearDeferredUpdates();
        m_hBuffer = m_Device.CreateVertexBuffer(256, 0);
        m_Vertices.Set(m_hBuffer, 64, 8, 4);
    }
    void TearDown() override
    {
        ClearDeferredUpdates();
        m_Vertices.Release();
        SetUpdateBufferLists(nullptr, nullptr);
        g_pRenderDevice = nullptr;
    }
    std::vector<uint8_t> Bytes(int32_t nOffset, int32_t nCount)
    {
        const std::vector<uint8_t>& b = *m_Device.GetBufferBytes(m_hBuffer);
        return std::vector<uint8_t>(b.begin() + nOffset, b.begin() + nOffset + nCount);
    }

    RecordingRenderDevice m_Device;
    int32_t m_hBuffer = -1;
    VertexBuffer m_Vertices;
};

std::vector<uint8_t> Filled(size_t n, uint8_t v)
{
    return std::vector<uint8_t>(n, v);
}

} // namespace

TEST_F(UpdateQueuesTest, CountZeroWritesTheWholeRangeAndNowWritesAtOnce)
{
    std::vector<uint8_t> data = Filled(32, 7);
    QueueBufferUpdate(&m_Vertices, 0, 0, 2, data.data(), uoCopy, true);
    EXPECT_EQ(Bytes(64, 32), Filled(32, 7));
    EXPECT_EQ(Bytes(60, 4), Filled(4, 0)) << "nothing before the range";
    EXPECT_FALSE(HasDeferredUpdates());
}

TEST_F(UpdateQueuesTest, QueuedCopiesAreTakenAtOnceAndWrittenAtTheDrain)
{
    std::vector<uint8_t> data = Filled(8, 3);
    QueueBufferUpdate(&m_Vertices, 2, 2, 2, data.data(), uoCopy, false);
    data.assign(8, 9); // the caller may change or free its data at once
    EXPECT_TRUE(HasDeferredUpdates());
    const int32_t nParity = GetUpdateParity();
    ProcessDeferredUpdates();
    EXPECT_NE(GetUpdateParity(), nParity);
    EXPECT_EQ(Bytes(64 + 8, 8), Filled(8, 3));
    EXPECT_FALSE(HasDeferredUpdates());
    ProcessDeferredUpdates();
    EXPECT_EQ(GetUpdateParity(), nParity ^ 1) << "nothing pending: the parity stays";
}

TEST_F(UpdateQueuesTest, HandedOverBlocksAreFreedAndDiscardingWritesNothing)
{
    // ASan's leak check sees a block that is not freed.
    void* p = std::malloc(32);
    std::memset(p, 5, 32);
    QueueBufferUpdate(&m_Vertices, 0, 0, 2, p, uoHandOver, false);
    ClearDeferredUpdates();
    EXPECT_EQ(Bytes(64, 32), Filled(32, 0));
    EXPECT_FALSE(HasDeferredUpdates());

    IndexBuffer indices;
    indices.Set(m_Device.CreateIndexBuffer(64, 0), 8, 4);
    std::vector<uint16_t> aIdx = {1, 2, 3, 4};
    QueueIndexBufferUpdate(&indices, 0, 0, 0, aIdx.data(), uoKeep, false);
    ProcessDeferredUpdates();
    const std::vector<uint8_t>& b = *m_Device.GetBufferBytes(indices.m_hBuffer);
    uint16_t aRead[4];
    std::memcpy(aRead, b.data() + 8, 8);
    EXPECT_EQ(std::vector<uint16_t>(aRead, aRead + 4), aIdx);
}

TEST_F(UpdateQueuesTest, ARangeWithoutDeviceBufferGetsOneAtItsFirstWrite)
{
    VertexBufferChunkedList* pList = VertexBufferChunkedList::New();
    SetUpdateBufferLists(pList, nullptr);
    VertexBuffer fresh;
    fresh.m_nCount = 4;
    fresh.m_nStride = 8;
    std::vector<uint8_t> data = Filled(32, 4);
    DeferredBufferUpdate(&fresh, data.data(), uoKeep).Execute();
    EXPECT_GE(fresh.m_hBuffer, 0);
    EXPECT_EQ(pList->m_nChunks, 1);
    const std::vector<uint8_t>& b = *m_Device.GetBufferBytes(fresh.m_hBuffer);
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 32), data);
    SetUpdateBufferLists(nullptr, nullptr);
    pList->~VertexBufferChunkedList();
    Tamb::EnsureDefaultAllocator()->Free(pList);
}

TEST_F(UpdateQueuesTest, OtherThreadsQueueForTheNextDrainAndSelectionsRunOnTheRenderThread)
{
    render_fakes::FakeMaterial material;
    std::unique_ptr<ShaderEffect> pEffect(render_fakes::NewEffect(3));
    for (ShaderEffect*& p : material.apEffects)
        p = pEffect.get();
    material.nBlend = 1; // a forward op whatever "vell.RenderDeferred" says
    material.bReady = false;
    render_fakes::FakeOp op;
    std::vector<uint8_t> data = Filled(32, 6);
    std::thread worker([&] {
        QueueBufferUpdate(&m_Vertices, 0, 0, 2, data.data(), uoCopy, true); // off the render thread: queued
        op.SetMaterial(&material, 0);
    });
    worker.join();
    EXPECT_EQ(Bytes(64, 32), Filled(32, 0));
    EXPECT_EQ(op.m_apEffects[eiForward], nullptr);
    EXPECT_GT(TakeOpSelectionCount(), 0);
    EXPECT_EQ(TakeOpSelectionCount(), 0);
    material.bReady = true;
    ProcessDeferredUpdates();
    EXPECT_EQ(Bytes(64, 32), Filled(32, 6));
    EXPECT_EQ(op.m_apEffects[eiForward], pEffect.get());
}

TEST_F(UpdateQueuesTest, SelectionsOfAnOpThatWentAwayAreDropped)
{
    // A selection that fails on a worker is queued for the render thread; the op it names may be
    // released before the render thread gets to it (AddressSanitizer sees the use after free).
    render_fakes::FakeMaterial material;
    material.bReady = false;
    auto QueueFromAWorker = [](IRenderOp* pOp) {
        std::thread worker([pOp] { pOp->SelectEffect(1, 0); });
        worker.join();
    };
    auto* pGone = new render_fakes::FakeOp;
    pGone->m_pMaterial = &material;
    render_fakes::FakeOp kept;
    kept.m_pMaterial = &material;
    QueueFromAWorker(pGone);
    QueueFromAWorker(&kept);
    EXPECT_EQ(material.nSelections, 2);
    delete pGone;
    material.bReady = true;
    ProcessDeferredUpdates();
    EXPECT_EQ(material.nSelections, 3) << "the kept op's selection is made, the released one's dropped";
    ProcessDeferredUpdates();
    EXPECT_EQ(material.nSelections, 3);
}

TEST_F(UpdateQueuesTest, DroppedSelectionsLeaveNoCountBehind)
{
    // The count holds the next early build back; once the selections are dropped nothing would
    // ever take it, and a renderer started later would never build early.
    for (void (*pfnDrop)() : {&ClearDeferredUpdates, &DropOpEffectSelections})
    {
        render_fakes::FakeMaterial material;
        material.bReady = false;
        render_fakes::FakeOp op;
        op.m_pMaterial = &material;
        std::thread worker([&op] { op.SelectEffect(1, 0); });
        worker.join();
        EXPECT_TRUE(HasDeferredUpdates());
        pfnDrop();
        EXPECT_FALSE(HasDeferredUpdates());
        EXPECT_EQ(TakeOpSelectionCount(), 0);
    }
}
