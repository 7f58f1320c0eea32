// Output reports (rumble and light bar) and the writer thread that sends queued ones.
#include <cstring>
#include <mutex>
#include <new>
#include <semaphore>
#include <system_error>
#include <thread>

#include "Tamb/input/padLibInternal.h"

namespace {

// Size of the short report form, which is also the layout callers of PadLib_WriteOutputReport pass
// in.
constexpr size_t nShortOutput = 32;
// The long form keeps its checksum in bytes 74 to 77, so a device with long reports must accept at
// least 78 bytes.
constexpr size_t nLongOutputMin = 78;

// One entry of a fixed pool. m_pNext links it into either the free list or the pending list, and
// m_pData is a copy that the writer thread frees.
struct WriteRequest
{
    int32_t m_nSlotId;
    uint8_t* m_pData;
    size_t m_uLength;
    PadLibWriteDone m_pfnDone;
    WriteRequest* m_pNext;
};

struct WriterQueue
{
    WriteRequest m_Requests[nPadLibWriteRequests];
    WriteRequest* m_pFree = nullptr;
    WriteRequest* m_pPendingHead = nullptr;
    WriteRequest* m_pPendingTail = nullptr;
    std::mutex m_Lock;
    // One release per queued request, and one more that wakes the writer to stop.
    std::counting_semaphore<nPadLibWriteRequests + 1> m_Pending{0};
    std::thread m_Thread;

    WriterQueue()
    {
        for (WriteRequest& r : m_Requests) {
            r = WriteRequest{-1, nullptr, 0, nullptr, m_pFree};
            m_pFree = &r;
        }
    }
};

// The function-local static makes the first call build the queue exactly once, even when several
// threads arrive together.
WriterQueue& Queue()
{
    // Never destroyed: requests may be queued before the writer starts and after it stopped.
    alignas(WriterQueue) static unsigned char s_Storage[sizeof(WriterQueue)];
    static WriterQueue* s_p = new (s_Storage) WriterQueue;
    return *s_p;
}

uint32_t s_CrcTable[256];
std::once_flag s_CrcOnce;

// Takes requests in the order they were queued and writes them without holding m_Lock. That
// matters for the completion callback, which may call PadLib_QueueWrite and lock the same
// non-recursive mutex.
void WriterThread()
{
    PadLib_RaiseThreadPriority();
    WriterQueue& q = Queue();
    for (;;) {
        q.m_Pending.acquire();
        WriteRequest* pRequest;
        {
            std::lock_guard<std::mutex> lock(q.m_Lock);
            pRequest = q.m_pPendingHead;
            if (pRequest) {
                q.m_pPendingHead = pRequest->m_pNext;
                if (!q.m_pPendingHead)
                    q.m_pPendingTail = nullptr;
            }
        }
        // The queue is empty: a stop (what was queued before it has been written).
        if (!pRequest) {
            // The run flag is looked at only when nothing is pending, so clearing it doesn't
            // discard requests that are already queued.
            if (!PadLib_Globals().m_bWriterRun.load(std::memory_order_relaxed))
                return;
            continue;
        }
        if (pRequest->m_pData) {
            const int32_t nResult =
                PadLib_WriteOutputReport(pRequest->m_nSlotId, pRequest->m_pData, pRequest->m_uLength);
            if (pRequest->m_pfnDone)
                pRequest->m_pfnDone(nResult, pRequest->m_uLength, pRequest->m_nSlotId);
            PadLib_Free(pRequest->m_pData);
        }
        // The entry returns to the pool after the callback has finished. A callback that queues
        // another write therefore needs a second free entry.
        std::lock_guard<std::mutex> lock(q.m_Lock);
        *pRequest = WriteRequest{-1, nullptr, 0, nullptr, q.m_pFree};
        q.m_pFree = pRequest;
    }
}

} // namespace

// Table-driven CRC-32 with the reflected polynomial. The seed byte is processed as if it stood
// before the report, and the last four bytes are left out, so the result is the same before and
// after it is stored there.
uint32_t PadLib_Crc32(uint8_t uSeed, const uint8_t* pReport, size_t uLength)
{
    std::call_once(s_CrcOnce, [] {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            s_CrcTable[i] = c;
        }
    });
    uint32_t c = 0xFFFFFFFFu;
    c = s_CrcTable[(c ^ uSeed) & 0xFF] ^ (c >> 8);
    // Everything but the four bytes that hold the result.
    const size_t uCovered = uLength >= 4 ? uLength - 4 : 0;
    for (size_t i = 0; i < uCovered; ++i)
        c = s_CrcTable[(c ^ pReport[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}

// Returns true when the report is bad: the stored little-endian value differs, or the report is
// too short to hold one.
bool PadLib_CheckCrc32(uint8_t uSeed, const uint8_t* pReport, size_t uLength)
{
    if (uLength < 4)
        return true;
    const uint8_t* p = pReport + uLength - 4;
    const uint32_t uStored = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return uStored != PadLib_Crc32(uSeed, pReport, uLength);
}

// Sends a report given in the short layout in whichever form the device takes, on the calling
// thread. Returns the caller's uLength on success, not the number of bytes sent, and a PADLIB_RC
// code otherwise. Every path after the acquire reaches the release at the end.
int32_t PadLib_WriteOutputReport(int32_t nSlotId, const uint8_t* pReport, size_t uLength)
{
    PadLibDevice* pDevice = PadLib_AcquireSlotDevice(nSlotId);
    if (!pDevice)
        return PADLIB_RC_NOT_FOUND;
    int32_t nResult = PADLIB_RC_IO_FAILED;
    Plat::HidCaps caps;
    uint8_t* pBuffer = nullptr;
    if (pDevice->m_pHid->GetCaps(caps)) {
        const size_t uOut = caps.m_uOutputReportLength;
        if (uOut < uLength)
            nResult = PADLIB_RC_SHORT_REPORT;
        else if (uOut > nShortOutput && uOut < nLongOutputMin)
            nResult = PADLIB_RC_IO_FAILED;
        else if (!(pBuffer = static_cast<uint8_t*>(PadLib_Alloc(uOut))))
            nResult = PADLIB_RC_NO_MEMORY;
        else {
            std::memset(pBuffer, 0, uOut);
            if (uOut <= nShortOutput) {
                std::memcpy(pBuffer, pReport, uLength);
                pBuffer[0] = 0x05;
            } else {
                // The long form has three header bytes in place of one, so payload bytes move up
                // by two: byte 6 of the caller's report lands in byte 8.
                pBuffer[0] = 0x11;
                pBuffer[1] = 0xC0;
                pBuffer[2] = 0;
                const size_t uCopy = uLength < nShortOutput ? uLength : nShortOutput;
                if (uCopy > 1)
                    std::memcpy(pBuffer + 3, pReport + 1, uCopy - 1);
                // Must come after header and payload are in place, since it covers bytes 0 to 73.
                // A device length above 78 only adds zeros behind the checksum.
                const uint32_t uCrc = PadLib_Crc32(0xA2, pBuffer, nLongOutputMin);
                for (int i = 0; i < 4; ++i)
                    pBuffer[74 + i] = uint8_t(uCrc >> (8 * i));
            }
            if (pDevice->m_pHid->Write(pBuffer, uOut) == int(uOut))
                nResult = int32_t(uLength);
        }
    }
    if (pBuffer)
        PadLib_Free(pBuffer);
    PadLib_DeviceRelease(pDevice);
    return nResult;
}

// Copies the report, so the caller may reuse its buffer at once. A return of 0 means queued, not
// written; the write result goes to pfnDone on the writer thread. When no pool entry is free the
// copy is released and nothing is queued.
int32_t PadLib_QueueWrite(int32_t nSlotId, const uint8_t* pReport, size_t uLength, PadLibWriteDone pfnDone)
{
    uint8_t* pCopy = static_cast<uint8_t*>(PadLib_Alloc(uLength ? uLength : 1));
    if (!pCopy)
        return PADLIB_RC_NO_MEMORY;
    std::memcpy(pCopy, pReport, uLength);
    WriterQueue& q = Queue();
    {
        std::lock_guard<std::mutex> lock(q.m_Lock);
        WriteRequest* pRequest = q.m_pFree;
        if (!pRequest) {
            PadLib_Free(pCopy);
            return PADLIB_RC_NO_MEMORY;
        }
        q.m_pFree = pRequest->m_pNext;
        *pRequest = WriteRequest{nSlotId, pCopy, uLength, pfnDone, nullptr};
        if (q.m_pPendingTail)
            q.m_pPendingTail->m_pNext = pRequest;
        else
            q.m_pPendingHead = pRequest;
        q.m_pPendingTail = pRequest;
    }
    // Released only after the request is linked, so the writer finds it when it wakes.
    q.m_Pending.release();
    return 0;
}

// Writes directly instead of queueing, and ignores the results. The first report sets the rumble
// bytes to zero; the second carries the colour and is sent only when m_nUser is not 0.
void PadLib_SendRecordOutputs(PadLibRecord& record)
{
    if (!record.m_bConnected)
        return;
    uint8_t report[nShortOutput] = {0x05, 0x01};
    PadLib_WriteOutputReport(record.m_nSlotId, report, sizeof report);
    if (record.m_nUser != 0) {
        std::memset(report, 0, sizeof report);
        report[0] = 0x05;
        report[1] = 0x02;
        report[6] = record.m_uRed;
        report[7] = record.m_uGreen;
        report[8] = record.m_uBlue;
        PadLib_WriteOutputReport(record.m_nSlotId, report, sizeof report);
    }
}

// Allows one rumble write in flight per record and merges later calls into one waiting buffer. If
// values 10, 20 and 30 arrive during a write, only 30 follows it. It takes no lock, while
// PadLib_RumbleWriteDone changes the same pointers under m_ApiLock, so the caller must hold that
// lock.
int32_t PadLib_QueueRumble(int32_t nHandle, uint8_t uRight, uint8_t uLeft)
{
    PadLibRecord* pRecord = nullptr;
    // Handles of zero or below match no record.
    for (PadLibRecord& r : PadLib_Globals().m_Records)
        if (nHandle > 0 && r.m_nHandle == nHandle)
            pRecord = &r;
    if (!pRecord)
        return PADLIB_RC_NOT_FOUND;
    if (!pRecord->m_bConnected)
        return 0;
    if (!pRecord->m_pOutputInFlight) {
        uint8_t* p = pRecord->m_OutputA;
        std::memset(p, 0, nShortOutput);
        p[0] = 0x05;
        p[1] = 0x01;
        p[4] = uRight;
        p[5] = uLeft;
        pRecord->m_pOutputInFlight = p;
        const int32_t nResult = PadLib_QueueWrite(pRecord->m_nSlotId, p, nShortOutput, &PadLib_RumbleWriteDone);
        // Without a queued write no completion will come, so the marker is cleared; otherwise
        // later calls would wait forever.
        if (nResult != 0)
            pRecord->m_pOutputInFlight = nullptr;
        return nResult;
    }
    // Uses whichever of the two buffers is not in flight.
    if (!pRecord->m_pOutputNext)
        pRecord->m_pOutputNext =
            pRecord->m_pOutputInFlight == pRecord->m_OutputA ? pRecord->m_OutputB : pRecord->m_OutputA;
    uint8_t* p = pRecord->m_pOutputNext;
    p[0] = 0x05;
    p[1] |= 0x01;
    p[4] = uRight;
    p[5] = uLeft;
    return 0;
}

// Runs on the writer thread after each rumble write, whether it succeeded or not, and sends the
// merged values if some are waiting.
void PadLib_RumbleWriteDone(int32_t, size_t, int32_t nSlotId)
{
    PadLibGlobals& g = PadLib_Globals();
    std::lock_guard<Plat::CriticalSection> lock(g.m_ApiLock);
    PadLibRecord* pRecord = PadLib_FindRecordBySlot(nSlotId);
    if (!pRecord)
        return;
    // Cleared because the buffer may serve as the waiting one next, where PadLib_QueueRumble sets
    // only some of its bytes.
    if (pRecord->m_pOutputInFlight)
        std::memset(pRecord->m_pOutputInFlight, 0, nShortOutput);
    pRecord->m_pOutputInFlight = pRecord->m_pOutputNext;
    pRecord->m_pOutputNext = nullptr;
    if (pRecord->m_pOutputInFlight &&
        PadLib_QueueWrite(nSlotId, pRecord->m_pOutputInFlight, nShortOutput, &PadLib_RumbleWriteDone) != 0)
        pRecord->m_pOutputInFlight = nullptr;
}

bool PadLib_StartWriter()
{
    WriterQueue& q = Queue(); // the queue exists before anything can be queued
    try {
        q.m_Thread = std::thread(WriterThread);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

// Clears the flag before waking the writer, which would otherwise find an empty queue, see the
// flag still set and go back to sleep. Returns once the thread has ended; a call without a running
// thread only clears the flag.
void PadLib_StopWriter()
{
    WriterQueue& q = Queue();
    PadLib_Globals().m_bWriterRun = false;
    if (!q.m_Thread.joinable())
        return;
    q.m_Pending.release();
    q.m_Thread.join();
}
