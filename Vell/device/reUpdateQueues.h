// Device work handed to the render thread: buffer writes (double-buffered by a queue parity of
// their own, so that writes queued by the render thread during a drain wait for the next one)
// and effect re-selections of render ops. Drained by ProcessDeferredUpdates at fixed points of
// the frame.
#pragma once

#include <cstdint>

namespace Vell {

class VertexBuffer;
class IndexBuffer;
class IRenderOp;

enum : int32_t
{
    uoKeep = 0, // the caller keeps the data alive until the write ran
    uoHandOver = 1, // the record frees the caller's block after the write
    uoCopy = 2, // queued writes copy the data at once
};

struct DeferredBufferUpdate
{
    DeferredBufferUpdate() = default;
    // The whole buffer: first 0, count 0, map mode 2.
    DeferredBufferUpdate(VertexBuffer* pBuffer, void* pData, int32_t nOwned);
    DeferredBufferUpdate(IndexBuffer* pBuffer, void* pData, int32_t nOwned);

    // Queues the record, or runs it at once on the render thread.
    void Execute();

    VertexBuffer* m_pVertexBuffer = nullptr;
    IndexBuffer* m_pIndexBuffer = nullptr;
    int32_t m_nMapMode = 2;
    void* m_pData = nullptr;
    int32_t m_nOwned = 0;
    int32_t m_nFirst = 0;
    int32_t m_nCount = 0;
};

// Any thread. A count of 0 writes the whole buffer; bNow (render thread only) writes at once.
void QueueBufferUpdate(VertexBuffer* pBuffer, int32_t nFirst, int32_t nCount, int32_t nMapMode, void* pData,
                       int32_t nOwnership, bool bNow);
void QueueIndexBufferUpdate(IndexBuffer* pBuffer, int32_t nFirst, int32_t nCount, int32_t nMapMode, void* pData,
                            int32_t nOwnership, bool bNow);
void QueueOpEffectSelection(IRenderOp* pOp, int32_t nValue);
// What the drain does with a queued selection: the render ops' owner installs it (the op
// selects the effect again for the flags it has seen).
using OpEffectSelector = void (*)(IRenderOp* pOp, int32_t nValue);
void SetOpEffectSelector(OpEffectSelector pfn);
// Forgets the selections queued for an op that is going away.
void CancelOpEffectSelections(const IRenderOp* pOp);
// Drops (freeing owned data) every pending buffer write whose buffer record lies in
// [pBegin, pEnd): its owner is going away. The render thread, or while none runs.
void CancelBufferUpdates(const void* pBegin, const void* pEnd);

// Render thread.
void ProcessDeferredUpdates();
void FlushBufferUpdates(bool bDiscard);
bool HasDeferredUpdates();
// Frees owned data and drops every pending update and selection.
void ClearDeferredUpdates();
// Drops the queued selections and their count; the buffer writes stay.
void DropOpEffectSelections();
void ReserveOpEffectSelections();

// Selections queued since the last early-build check; the check reads and clears it.
int32_t TakeOpSelectionCount();
int32_t GetUpdateParity();

// Where a vertex or index range without a device range yet gets one (the renderer's mesh
// buffer lists); null: such updates write nothing.
class IVBManager;
class IIBManager;
void SetUpdateBufferLists(IVBManager* pVertices, IIBManager* pIndices);

} // namespace Vell
