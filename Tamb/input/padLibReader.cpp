// Reader threads: one per device slot, by cable or through the wireless adapter, and the
// parsing of the controller's input and feature reports.
#include <cstring>
#include <list>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "Tamb/input/padLibInternal.h"

namespace {

using SlotGuard = std::lock_guard<Plat::CriticalSection>;

// Room for 32 reports of 64 bytes in one read.
constexpr size_t nBatchBuffer = 2048;
// Assumed distance between reports, in the unit of PadLib_Now, used when there is no earlier batch
// to measure from.
constexpr uint64_t uWiredSpacing = 4000;
constexpr uint64_t uAdapterSpacing = 8000;
constexpr uint16_t uMinRevision = 0x3100;
// Bounds how long a blocked read can delay a reader's reaction to m_bReadersRun being cleared.
constexpr int nReadTimeoutMs = 250;

// Button bits for the direction values 0 to 7. Each odd entry combines the bits of its two
// neighbours, with the last one wrapping round to the first.
constexpr uint32_t s_Directions[8] = {0x10, 0x30, 0x20, 0x60, 0x40, 0xC0, 0x80, 0x90};

// The running readers, so that a stop can join them. An entry is reaped by the next start
// once its thread has marked itself done.
struct ReaderThread
{
    std::thread m_Thread;
    bool m_bDone = false; // guarded by ReaderThreads::m_Lock
};

struct ReaderThreads
{
    // Guards the list and the m_bDone marks. A reader takes it as its last step, so it must not be
    // held while joining a reader that is not yet done.
    std::mutex m_Lock;
    // A list because each thread keeps a pointer to its own entry; list nodes stay put when others
    // are erased and when the whole list is swapped.
    std::list<ReaderThread> m_Threads;
};

ReaderThreads& Readers()
{
    // Never destroyed, like the rest of the library's state.
    alignas(ReaderThreads) static unsigned char s_Storage[sizeof(ReaderThreads)];
    static ReaderThreads* s_p = new (s_Storage) ReaderThreads();
    return *s_p;
}

// Reads a little-endian value byte by byte, so alignment doesn't matter: 0x34, 0x12 gives 0x1234.
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// Looks for a feature value with exactly this page, usage and count. A negative nId accepts any
// report id.
bool HasCap(const Plat::HidCaps& caps, uint16_t uPage, uint16_t uUsage, uint16_t uCount, int nId)
{
    for (const Plat::HidValueCaps& c : caps.m_FeatureValues)
        if (c.m_uUsagePage == uPage && c.m_uUsage == uUsage && c.m_uReportCount == uCount &&
            (nId < 0 || c.m_uReportId == nId))
            return true;
    return false;
}

// The report id goes in byte 0, as HID feature requests expect. A shorter answer than asked for
// counts as failure, so callers can parse the full length after true.
bool GetFeature(PadLibDevice* pDevice, uint8_t uId, uint8_t* pBuffer, size_t uLength)
{
    std::memset(pBuffer, 0, uLength);
    pBuffer[0] = uId;
    return pDevice->m_pHid->GetFeature(pBuffer, uLength) == int(uLength);
}

// Skips the report id and copies under m_SlotLock, because the slot is shared with other threads.
void ParseDeviceInfo(PadLibDeviceSlot& slot, const uint8_t* pReport)
{
    SlotGuard lock(PadLib_Globals().m_SlotLock);
    std::memcpy(slot.m_DeviceInfo, pReport + 1, sizeof slot.m_DeviceInfo);
}

uint16_t Revision(const uint8_t* pReport) { return U16(pReport + 35); }

// A reader's device and buffer, released when the reader ends.
struct ReaderContext
{
    explicit ReaderContext(PadLibDeviceSlot* pSlot) : m_pSlot(pSlot) {}
    ReaderContext(const ReaderContext&) = delete;
    ReaderContext& operator=(const ReaderContext&) = delete;

    PadLibDeviceSlot* m_pSlot;
    PadLibDevice* m_pDevice = nullptr;
    Plat::HidCaps m_Caps;
    uint8_t* m_pBuffer = nullptr;
    size_t m_uBufferSize = 0;
    // Time of the previous batch, meaningful only while m_bHavePrev is true.
    uint64_t m_uPrev = 0;
    bool m_bHavePrev = false;

    ~ReaderContext()
    {
        if (m_pBuffer)
            PadLib_Free(m_pBuffer);
        if (m_pDevice)
            PadLib_DeviceRelease(m_pDevice);
    }
};

// Common start; false when the reader must end.
bool StartReader(ReaderContext& ctx)
{
    PadLib_RaiseThreadPriority();
    ctx.m_pDevice = PadLib_AcquireSlotDevice(ctx.m_pSlot->m_nSlotId);
    if (!ctx.m_pDevice || !ctx.m_pDevice->m_pHid->GetCaps(ctx.m_Caps))
        return false;
    // Only devices with plain 64-byte reports get the large buffer and can deliver several reports
    // per read. Others are read one report at a time.
    ctx.m_uBufferSize = ctx.m_Caps.m_uInputReportLength == nPadLibReportLength ? nBatchBuffer
                                                                             : ctx.m_Caps.m_uInputReportLength;
    if (ctx.m_uBufferSize == 0)
        return false;
    ctx.m_pBuffer = static_cast<uint8_t*>(PadLib_Alloc(ctx.m_uBufferSize));
    return ctx.m_pBuffer != nullptr;
}

// Reads one batch; the number of bytes, or -1 when the device failed or the readers are being
// stopped. A read shorter than one report is a failed read.
int ReadBatch(ReaderContext& ctx)
{
    for (;;) {
        const int nGot = ctx.m_pDevice->m_pHid->Read(ctx.m_pBuffer, ctx.m_uBufferSize, nReadTimeoutMs);
        // Tested after each read, including one that timed out, so data arriving during a stop is
        // dropped.
        if (nGot < 0 || !PadLib_Globals().m_bReadersRun)
            return -1;
        if (nGot == 0)
            continue; // time-out: still waiting for the device
        if (nGot < nPadLibReportLength)
            return -1;
        return nGot;
    }
}

constexpr uint32_t nMaxBatch = nBatchBuffer / nPadLibReportLength;

// Reports in a read of nGot bytes: whole 64-byte reports, else only the first.
uint32_t BatchCount(int nGot)
{
    const uint32_t n = nGot % nPadLibReportLength == 0 ? uint32_t(nGot / nPadLibReportLength) : 1;
    // A device with longer reports than the batch buffer still fills at most one batch.
    return n < nMaxBatch ? n : nMaxBatch;
}

// Timestamps the whole batch and stores its reports oldest first, so the last report becomes the
// record's latest sample. The time is taken once, before parsing, so that the work here doesn't
// shift it.
void HandleBatch(ReaderContext& ctx, int nGot, int32_t nSlotId, uint64_t uSpacing)
{
    const uint32_t n = BatchCount(nGot);
    const uint64_t uNow = PadLib_Now();
    uint64_t times[nMaxBatch];
    PadLib_BatchTimes(ctx.m_uPrev, ctx.m_bHavePrev, uNow, n, uSpacing, times);
    ctx.m_uPrev = uNow;
    ctx.m_bHavePrev = true;
    for (uint32_t i = 0; i < n; ++i) {
        PadLibInputReport parsed;
        PadLib_ParseInputReport(ctx.m_pBuffer + i * nPadLibReportLength, nPadLibReportLength, false, parsed);
        parsed.m_uTime = times[i];
        PadLib_StoreSample(nSlotId, parsed);
    }
    PadLib_SleepMs(2);
}

// Detaches and frees under a single hold of m_SlotLock, so other holders don't see a slot that is
// detached but still allocated. pSlot must not be used afterwards.
void EndReader(PadLibDeviceSlot* pSlot)
{
    PadLibGlobals& g = PadLib_Globals();
    SlotGuard lock(g.m_SlotLock);
    PadLib_DetachDevice(pSlot->m_nSlotId);
    PadLib_FreeSlot(pSlot);
}

// Identifies the pad, reads its calibration, attaches it and then feeds samples until the device
// fails or a stop is requested. The steps run in a lambda so that a return at any point still
// leads to EndReader.
void WiredReader(PadLibDeviceSlot* pSlot)
{
    {
        ReaderContext ctx(pSlot);
        if (StartReader(ctx))
            [&] {
                const Plat::HidCaps& caps = ctx.m_Caps;
                // The third test has no negation: a device that does offer that feature is turned
                // away, while the fourth must be present.
                if (caps.m_uInputReportLength < 64 || caps.m_uFeatureReportLength < 53 ||
                    HasCap(caps, 0xFF04, 0x27, 52, 0x06) || !HasCap(caps, 0xFF80, 0x43, 48, 0xA3))
                    return;
                uint8_t info[49];
                if (!GetFeature(ctx.m_pDevice, 0xA3, info, sizeof info))
                    return;
                ParseDeviceInfo(*pSlot, info);
                // The slot already holds the device information at this point, even if the
                // revision is refused.
                if (Revision(info) < uMinRevision)
                    return;
                if (PadLib_SendControlFeature(ctx.m_pDevice, false) != 0)
                    return;
                uint8_t calReport[37];
                if (!GetFeature(ctx.m_pDevice, 0x02, calReport, sizeof calReport))
                    return;
                PadLibCalibration cal;
                PadLib_ParseCalibration(cal, calReport, false);
                // Attached before the first read because PadLib_StoreSample drops reports for a
                // slot without a record.
                if (PadLib_AttachDevice(pSlot->m_nSlotId, info + 1, cal) != 0)
                    return;
                while (PadLib_Globals().m_bInitialized && PadLib_Globals().m_bReadersRun) {
                    const int nGot = ReadBatch(ctx);
                    if (nGot < 0)
                        return;
                    HandleBatch(ctx, nGot, pSlot->m_nSlotId, uWiredSpacing);
                }
            }();
    }
    EndReader(pSlot);
}

// Serves an adapter through three states: waiting for a pad, relaying one through a second slot
// that shares the adapter's device, or ignoring the pad until its link drops (bElsewhere). The
// slot in pRelayed belongs to this thread, which must free it or hand it over before it ends.
void AdapterReader(PadLibDeviceSlot* pAdapter)
{
    PadLibGlobals& g = PadLib_Globals();
    const int32_t nAdapterId = pAdapter->m_nSlotId;
    // Remembers whether this adapter still has a startup entry to clear. It is cleared once, after
    // the first batch that has been dealt with, or at the end of the thread if that never happens.
    bool bPending = PadLib_StartupFlag();
    // Declared outside the block so that the cleanup below still reaches the slot when the lambda
    // returns early.
    PadLibDeviceSlot* pRelayed = nullptr;
    {
        ReaderContext ctx(pAdapter);
        if (StartReader(ctx))
            [&] {
                const Plat::HidCaps& caps = ctx.m_Caps;
                if (caps.m_uInputReportLength < 64 || caps.m_uFeatureReportLength <= 48 ||
                    !HasCap(caps, 0xFF80, 0x43, 48, 0xA3) || !HasCap(caps, 0xFF00, 0x24, 36, 0x02) ||
                    !HasCap(caps, 0xFF80, 0x57, 48, 0xE1) || !HasCap(caps, 0xFF02, 0x21, 15, 0x12) ||
                    !HasCap(caps, 0xFF80, 0x57, 4, 0xE3) || !HasCap(caps, 0xFF80, 0x57, 16, -1))
                    return;
                uint8_t info[49];
                if (!GetFeature(ctx.m_pDevice, 0xE1, info, sizeof info))
                    return;
                ParseDeviceInfo(*pAdapter, info);
                bool bAttached = false;
                bool bElsewhere = false;
                while (g.m_bReadersRun && g.m_bInitialized) {
                    const int nGot = ReadBatch(ctx);
                    if (nGot < 0)
                        return;
                    const uint32_t n = BatchCount(nGot);
                    // Only the newest report of the batch decides about the link; older ones may
                    // describe a state that has already passed. The 1 skips the report id.
                    const uint8_t* pLast = ctx.m_pBuffer + (n - 1) * nPadLibReportLength;
                    const bool bNoLink = pLast[1 + 30] & 0x04;
                    if (bElsewhere) {
                        if (bNoLink)
                            bElsewhere = false;
                        PadLib_SleepMs(2);
                        continue;
                    }
                    // A pad has just appeared behind the adapter. Its identity is read through the
                    // adapter's device and collected in a template before a slot is allocated.
                    if (!bAttached && !bNoLink) {
                        uint8_t ids[5];
                        if (!GetFeature(ctx.m_pDevice, 0xE3, ids, sizeof ids))
                            return;
                        PadLibDeviceSlot tmpl{};
                        tmpl.m_uVendorId = U16(ids + 1);
                        tmpl.m_uProductId = U16(ids + 3);
                        tmpl.m_nVersion = pAdapter->m_nVersion;
                        if (!PadLib_IsPad(tmpl.m_uVendorId, tmpl.m_uProductId, tmpl.m_nVersion))
                            return;
                        uint8_t addr[16];
                        if (!GetFeature(ctx.m_pDevice, 0x12, addr, sizeof addr))
                            return;
                        // The report holds addresses with the last byte first: bytes 6 down to 1
                        // are the pad's, and bytes 15 down to 10 below are the adapter's.
                        // PadLib_ReadPadAddress uses the same order for the pad, so the two
                        // results can be compared.
                        for (int i = 0; i < 6; ++i)
                            tmpl.m_Address[i] = addr[6 - i];
                        {
                            SlotGuard lock(g.m_SlotLock);
                            for (int i = 0; i < 6; ++i)
                                pAdapter->m_Address[i] = addr[15 - i];
                        }
                        tmpl.m_bSharesAdapterHandle = true;
                        tmpl.m_pDevice = ctx.m_pDevice;
                        std::memcpy(tmpl.m_Manufacturer, pAdapter->m_Manufacturer, sizeof tmpl.m_Manufacturer);
                        std::memcpy(tmpl.m_Product, pAdapter->m_Product, sizeof tmpl.m_Product);
                        std::memcpy(tmpl.m_SerialNumber, pAdapter->m_SerialNumber, sizeof tmpl.m_SerialNumber);
                        PadLibDeviceSlot* pNew = nullptr;
                        // A pad whose address already has a slot gets no second one, which would
                        // deliver its input twice.
                        if (!PadLib_FindPadSlotByAddress(tmpl.m_Address))
                            pNew = PadLib_AllocSlot(tmpl, pAdapter->m_szPath, PadLibSlotKind::Pad);
                        if (!pNew) {
                            // Served by cable already, or no slot for it.
                            if (PadLib_SendControlFeature(ctx.m_pDevice, true) != 0)
                                return;
                            bElsewhere = true;
                        } else {
                            // Set before the next steps that can fail, so that an early return
                            // still frees the new slot.
                            pRelayed = pNew;
                            bAttached = true;
                            if (!GetFeature(ctx.m_pDevice, 0xA3, info, sizeof info))
                                return;
                            ParseDeviceInfo(*pNew, info);
                            if (Revision(info) < uMinRevision) {
                                if (PadLib_SendControlFeature(ctx.m_pDevice, true) != 0)
                                    return;
                                // The new slot stays allocated although nothing was attached to
                                // it. It is given up by the no-link branch below or when the
                                // thread ends.
                                bElsewhere = true;
                            } else {
                                uint8_t calReport[37];
                                if (!GetFeature(ctx.m_pDevice, 0x02, calReport, sizeof calReport))
                                    return;
                                PadLibCalibration cal;
                                // Through the adapter the gyro references come in another order
                                // than by cable, hence true here and false in WiredReader.
                                PadLib_ParseCalibration(cal, calReport, true);
                                if (PadLib_AttachDevice(pNew->m_nSlotId, info + 1, cal) != 0)
                                    return;
                                // Otherwise the first batch of this pad would be spread over the
                                // time since an earlier pad's last batch.
                                ctx.m_bHavePrev = false;
                            }
                        }
                    } else if (bAttached && !bNoLink) {
                        HandleBatch(ctx, nGot, pRelayed->m_nSlotId, uAdapterSpacing);
                        // HandleBatch slept already.
                        if (bPending && PadLib_StartupFlag()) {
                            PadLib_ClearStartupEntry(nAdapterId);
                            bPending = false;
                        }
                        continue;
                    } else if (bAttached && bNoLink) {
                        // If the same pad is also plugged in, its slot is handed over rather than
                        // freed. In both cases this thread must forget the pointer.
                        if (PadLib_SlotAlsoOnCable(pRelayed))
                            PadLib_HandOverToCable(pRelayed);
                        else {
                            SlotGuard lock(g.m_SlotLock);
                            PadLib_DetachDevice(pRelayed->m_nSlotId);
                            PadLib_FreeSlot(pRelayed);
                        }
                        bAttached = false;
                        pRelayed = nullptr;
                    }
                    if (bPending && PadLib_StartupFlag()) {
                        PadLib_ClearStartupEntry(nAdapterId);
                        bPending = false;
                    }
                    PadLib_SleepMs(2);
                }
            }();
    }
    // Reached still pending when the adapter failed early; the entry is cleared so that it doesn't
    // outlive the reader.
    if (bPending)
        PadLib_ClearStartupEntry(nAdapterId);
    // The context is gone by now, so this reader has released its device before either slot is
    // given up. The relayed slot goes first, then the adapter's own.
    if (pRelayed) {
        if (PadLib_SlotAlsoOnCable(pRelayed))
            PadLib_HandOverToCable(pRelayed);
        else
            EndReader(pRelayed);
    }
    EndReader(pAdapter);
}

} // namespace

// Spreads n reports evenly over the time since the previous batch, with the last one at uNow. From
// 1000 to 9000 with two reports this gives 5000 and 9000. Without a previous batch it counts back
// by uSpacing: three reports at 20000 with 4000 give 12000, 16000 and 20000. uNow must not be
// before uPrev, as the difference is unsigned.
void PadLib_BatchTimes(uint64_t uPrev, bool bHavePrev, uint64_t uNow, uint32_t n, uint64_t uSpacing,
                       uint64_t* pTimes)
{
    for (uint32_t i = 1; i <= n; ++i)
        pTimes[i - 1] = bHavePrev ? uPrev + (uNow - uPrev) * i / n : uNow - uint64_t(n - i) * uSpacing;
}

// Decodes one report into r; m_uTime is left at zero for the caller to fill in. In the long layout
// the payload starts two bytes later, and all offsets below count from the payload.
void PadLib_ParseInputReport(const uint8_t* pReport, size_t uLength, bool bLongLayout, PadLibInputReport& r)
{
    // Work on a zero-padded copy so a short report can never be read past its end.
    uint8_t buf[3 + nPadLibReportLength] = {};
    std::memcpy(buf, pReport, uLength < sizeof buf ? uLength : sizeof buf);
    const uint8_t* p = buf + (bLongLayout ? 3 : 1);
    std::memset(&r, 0, sizeof r);

    uint32_t b = 0;
    const uint8_t uDir = p[4] & 0x0F;
    // Values from 8 up mean that no direction is pressed.
    if (uDir < 8)
        b |= s_Directions[uDir];
    if (p[4] & 0x10) b |= 0x8000;
    if (p[4] & 0x20) b |= 0x4000;
    if (p[4] & 0x40) b |= 0x2000;
    if (p[4] & 0x80) b |= 0x1000;
    if (p[5] & 0x01) b |= 0x0400;
    if (p[5] & 0x02) b |= 0x0800;
    if (p[5] & 0x04) b |= 0x0100;
    if (p[5] & 0x08) b |= 0x0200;
    if (p[5] & 0x10) b |= 0x0001;
    if (p[5] & 0x20) b |= 0x0008;
    if (p[5] & 0x40) b |= 0x0002;
    if (p[5] & 0x80) b |= 0x0004;
    if (p[6] & 0x01) b |= 0x10000;
    if (p[6] & 0x02) b |= 0x100000;
    r.m_uButtons = b;
    // The two low bits of this byte are buttons, so the counter is the upper six.
    r.m_uCounter = uint8_t(p[6] >> 2);
    r.m_uStatus = p[29] & 0x7F;
    r.m_uLeftStickX = p[0];
    r.m_uLeftStickY = p[1];
    r.m_uRightStickX = p[2];
    r.m_uRightStickY = p[3];
    r.m_uLeftTrigger = p[7];
    r.m_uRightTrigger = p[8];
    r.m_uSensorTime = U16(p + 9);
    r.m_uByte11 = p[11];
    for (int a = 0; a < 3; ++a) {
        r.m_nGyro[a] = int16_t(U16(p + 12 + 2 * a));
        r.m_nAccel[a] = int16_t(U16(p + 18 + 2 * a));
    }
    const uint8_t uPackets = p[32];
    // Touch packets are nine bytes long and start at 33, 42 and 51. The last of two or three is
    // used because it is the newest; any other count reads the first.
    const size_t o = uPackets == 2 ? 42 : uPackets == 3 ? 51 : 33;
    r.m_uFinger0 = p[o + 1];
    // Two 12-bit coordinates share three bytes. For 0x80, 0x27, 0x1D the X value is 0x780 and the
    // Y value is 0x1D2.
    r.m_uFinger0X = uint16_t(p[o + 2] | ((p[o + 3] & 0x0F) << 8));
    r.m_uFinger0Y = uint16_t((p[o + 3] >> 4) | (p[o + 4] << 4));
    r.m_uFinger1 = p[o + 5];
    r.m_uFinger1X = uint16_t(p[o + 6] | ((p[o + 7] & 0x0F) << 8));
    r.m_uFinger1Y = uint16_t((p[o + 7] >> 4) | (p[o + 8] << 4));
}

// Needs 37 readable bytes: the report id and 18 little-endian words. Only the six gyro references
// depend on bAdapterOrder: by cable each axis has its plus and minus side by side, while the
// adapter sends three plus values and then three minus values. With the wrong flag, word 4 would
// be taken for X minus instead of Y plus.
void PadLib_ParseCalibration(PadLibCalibration& cal, const uint8_t* pReport, bool bAdapterOrder)
{
    int16_t v[18];
    for (int i = 0; i < 18; ++i)
        v[i] = int16_t(U16(pReport + 1 + 2 * i));
    cal.m_nGyroBiasX = v[0];
    cal.m_nGyroBiasY = v[1];
    cal.m_nGyroBiasZ = v[2];
    if (bAdapterOrder) {
        cal.m_nGyroXPlus = v[3];
        cal.m_nGyroYPlus = v[4];
        cal.m_nGyroZPlus = v[5];
        cal.m_nGyroXMinus = v[6];
        cal.m_nGyroYMinus = v[7];
        cal.m_nGyroZMinus = v[8];
    } else {
        cal.m_nGyroXPlus = v[3];
        cal.m_nGyroXMinus = v[4];
        cal.m_nGyroYPlus = v[5];
        cal.m_nGyroYMinus = v[6];
        cal.m_nGyroZPlus = v[7];
        cal.m_nGyroZMinus = v[8];
    }
    cal.m_nGyroSpeedPlus = v[9];
    cal.m_nGyroSpeedMinus = v[10];
    cal.m_nAccXPlus = v[11];
    cal.m_nAccXMinus = v[12];
    cal.m_nAccYPlus = v[13];
    cal.m_nAccYMinus = v[14];
    cal.m_nAccZPlus = v[15];
    cal.m_nAccZMinus = v[16];
    cal.m_nUnused = v[17];
}

// Chooses the form by the input report length: 17 bytes for up to 64, else 48 bytes with a
// checksum. bAdapter affects only the short form's report id.
int32_t PadLib_SendControlFeature(PadLibDevice* pDevice, bool bAdapter)
{
    Plat::HidCaps caps;
    if (!pDevice->m_pHid->GetCaps(caps))
        return PADLIB_RC_IO_FAILED;
    const bool bShort = caps.m_uInputReportLength <= 64;
    const size_t uForm = bShort ? 17 : 48;
    const size_t uBuffer = caps.m_uFeatureReportLength;
    if (uBuffer < uForm)
        return PADLIB_RC_SHORT_REPORT;
    // Allocated at the device's full feature length, although only uForm bytes are passed on.
    uint8_t* p = static_cast<uint8_t*>(PadLib_Alloc(uBuffer));
    if (!p)
        return PADLIB_RC_NO_MEMORY;
    std::memset(p, 0, uBuffer);
    p[0] = bShort ? (bAdapter ? 0xE2 : 0x14) : 0x08;
    p[1] = 2;
    if (!bShort) {
        // Covers bytes 0 to 43, so id and payload must be set first; the result goes to bytes 44
        // to 47 with the low byte first.
        const uint32_t uCrc = PadLib_Crc32(0x53, p, 48);
        for (int i = 0; i < 4; ++i)
            p[44 + i] = uint8_t(uCrc >> (8 * i));
    }
    const bool bOk = pDevice->m_pHid->SendFeature(p, uForm) == int(uForm);
    PadLib_Free(p);
    return bOk ? 0 : PADLIB_RC_IO_FAILED;
}

// On failure the address is left as it was.
int32_t PadLib_ReadPadAddress(PadLibDevice* pDevice, uint8_t address[6])
{
    Plat::HidCaps caps;
    if (!pDevice->m_pHid->GetCaps(caps))
        return PADLIB_RC_IO_FAILED;
    // With long input reports the device isn't asked: the result is a fixed address of 0xFF
    // followed by zeros, so it doesn't tell two such pads apart.
    if (caps.m_uInputReportLength > 64) {
        std::memset(address, 0, 6);
        address[0] = 0xFF;
        return 0;
    }
    if (caps.m_uFeatureReportLength < 16)
        return PADLIB_RC_SHORT_REPORT;
    uint8_t report[16];
    if (!GetFeature(pDevice, 0x12, report, sizeof report))
        return PADLIB_RC_IO_FAILED;
    for (int i = 0; i < 6; ++i)
        address[i] = report[6 - i];
    return 0;
}

// Returns false when a stop is under way or no thread could be created; the slot then stays with
// the caller. After true the reader frees it, possibly before this call returns.
bool PadLib_StartReader(PadLibDeviceSlot* pSlot, bool bAdapter)
{
    ReaderThreads& r = Readers();
    std::lock_guard<std::mutex> lock(r.m_Lock);
    // A stop is joining the readers: no new one may start behind its back.
    if (!PadLib_Globals().m_bReadersRun)
        return false;
    for (auto it = r.m_Threads.begin(); it != r.m_Threads.end();)
        if (it->m_bDone) {
            // Joining under the lock can't block for long: a done thread set its mark while
            // holding this same lock and has nothing left to do but return.
            it->m_Thread.join();
            it = r.m_Threads.erase(it);
        } else
            ++it;
    // Set before the thread exists, because the reader may free the slot at any moment once it
    // runs.
    pSlot->m_bHasReader = true;
    try {
        ReaderThread* pEntry = &r.m_Threads.emplace_back();
        // m_Lock is held until m_Thread is assigned, so even a reader that ends at once can't be
        // marked done before its entry is complete.
        pEntry->m_Thread = std::thread([pSlot, bAdapter, pEntry] {
            (bAdapter ? AdapterReader : WiredReader)(pSlot);
            std::lock_guard<std::mutex> done(Readers().m_Lock);
            pEntry->m_bDone = true;
        });
    } catch (const std::system_error&) {
        r.m_Threads.pop_back();
        pSlot->m_bHasReader = false;
        return false;
    }
    return true;
}

// Clears the flag and takes the list under the lock that PadLib_StartReader holds for its test. A
// reader is therefore either in the list taken here or is never started.
void PadLib_StopReaders()
{
    ReaderThreads& r = Readers();
    std::list<ReaderThread> running;
    {
        std::lock_guard<std::mutex> lock(r.m_Lock);
        PadLib_Globals().m_bReadersRun = false;
        // Joining happens outside the lock since each reader needs it to mark itself done; holding
        // it here would deadlock. The entries live on in the local list until all joins are over.
        running.swap(r.m_Threads);
    }
    // Each ends within one read time-out; a hand-over it makes on the way out is refused.
    for (ReaderThread& t : running)
        t.m_Thread.join();
}
