// The pad library's records, handles and public operations.
#include "Tamb/input/padLib.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "Tamb/input/padLibInternal.h"

namespace {

struct ColourByUser
{
    uint8_t r, g, b;
};
// Indexed by user number minus 1, so the colour follows the user and not the record's place in the
// array.
constexpr ColourByUser s_Colours[nPadLibRecords] = {{0, 0, 64}, {64, 0, 0}, {0, 64, 0}, {32, 0, 32}};

using Guard = std::lock_guard<Plat::CriticalSection>;

// Handle 0 marks a record nobody has opened, so it must be refused here or it would match the
// first such record. The handle operations call this with m_ApiLock held, and the pointer is good
// only while they keep it.
PadLibRecord* FindRecordByHandle(PadLibGlobals& g, int32_t nHandle)
{
    if (nHandle <= 0)
        return nullptr;
    for (PadLibRecord& r : g.m_Records)
        if (r.m_nHandle == nHandle)
            return &r;
    return nullptr;
}

// The state of a pad without a sample: centred sticks, an orientation that turns nothing (0, 0, 0,
// 1) and unit acceleration on the second axis. Plain zeros would read as sticks pushed fully to
// one corner.
void SetNoData(PadLibState& s)
{
    std::memset(&s, 0, sizeof s);
    s.m_uLeftStickX = s.m_uLeftStickY = s.m_uRightStickX = s.m_uRightStickY = 128;
    s.m_fOrientation[3] = 1.0f;
    s.m_fAcceleration[1] = 1.0f;
}

// Checks shared by the handle operations; 0 with the record, or the error to answer.
template <class Out>
int32_t CheckHandleCall(PadLibGlobals& g, const Out* pOut)
{
    if (!g.m_bInitialized)
        return PADLIB_ERR_NOT_INITIALIZED;
    if (!pOut)
        return PADLIB_ERR_INVALID_ARG;
    if (!g.m_bLocksCreated)
        return PADLIB_ERR_FATAL;
    return 0;
}

// Forgets every handle and device of the records (and the generation unless kept).
void ResetRecords(bool bKeepGeneration)
{
    PadLibGlobals& g = PadLib_Globals();
    Guard lock(g.m_ApiLock);
    for (PadLibRecord& r : g.m_Records) {
        std::memset(&r, 0, sizeof r);
        // The default motion flags are not zero, so they are put back after the clearing.
        r.m_nMotionFlags = PADLIB_MOTION_DRIFT | PADLIB_MOTION_PUBLISH;
    }
    if (!bKeepGeneration)
        g.m_uGeneration = 0;
}

} // namespace

PadLibGlobals& PadLib_Globals()
{
    // Never destroyed: reached by the library's threads until they are joined.
    alignas(PadLibGlobals) static unsigned char s_Storage[sizeof(PadLibGlobals)];
    // The initialiser runs once, even when several threads make the first call together.
    static PadLibGlobals* s_p = new (s_Storage) PadLibGlobals();
    return *s_p;
}

void* PadLib_Alloc(size_t uSize)
{
    PadLibGlobals& g = PadLib_Globals();
    // Before PadLib_Init sets the hooks this falls back to malloc. Init sets malloc and free as a
    // pair, so memory taken before it can still be released after it.
    return g.m_pfnAlloc ? g.m_pfnAlloc(uSize) : std::malloc(uSize);
}

void PadLib_Free(void* p)
{
    PadLibGlobals& g = PadLib_Globals();
    if (g.m_pfnFree)
        g.m_pfnFree(p);
    else
        std::free(p);
}

int32_t PadLib_Init()
{
    PadLibGlobals& g = PadLib_Globals();
    if (g.m_bInitialized)
        return PADLIB_OK;
    g.m_pfnAlloc = &std::malloc;
    g.m_pfnFree = &std::free;
    // clock_nanosleep keeps to the millisecond without a raised timer period.
    g.m_uTimerPeriod = 1;
    if (!g.m_bStarted) {
        g.m_bLocksCreated = true;
        for (PadLibRecord& r : g.m_Records)
            r.m_nMotionFlags = PADLIB_MOTION_DRIFT | PADLIB_MOTION_PUBLISH;
        // The run flags are set before the threads start, so a new thread cannot find them still
        // false.
        g.m_bReadersRun = true;
        g.m_bDiscoveryRun = true;
        g.m_bWriterRun = true;
        g.m_bStarted = true;
        if (!PadLib_StartDiscovery() || !PadLib_StartWriter())
            return PADLIB_ERR_FATAL;
    }
    // Set last: until then the public operations answer that the library is not initialised.
    g.m_bInitialized = true;
    return PADLIB_OK;
}

bool PadLib_IsInitialized() { return PadLib_Globals().m_bInitialized; }

void PadLib_Shutdown()
{
    PadLibGlobals& g = PadLib_Globals();
    // Tests m_bStarted and not m_bInitialized, so a start that failed halfway can still be
    // stopped.
    if (!g.m_bStarted)
        return;
    {
        // An operation in progress ends first; later ones answer "not initialised".
        Guard lock(g.m_ApiLock);
        // The lock covers only this store. Attaching and detaching devices take the same lock, so
        // holding it during the stops below could block a thread that is being waited for.
        g.m_bInitialized = false;
    }
    // Discovery first, as it starts readers; the writer last, as readers queue outputs.
    PadLib_StopDiscovery();
    PadLib_StopReaders();
    PadLib_StopWriter();
    // Runs after the stops, so no reader still feeds a record being cleared. The generation is
    // kept so that old handles stay invalid: if user 1 held 1281 (generation 5), the next open for
    // that user gives 1537.
    ResetRecords(true);
    g.m_bStarted = false;
}

// Gives a user a record and a fresh handle. A user is not tied to a place in the array; user 3 may
// well get the first record. Opening succeeds without a controller, and one that arrives later can
// fill the record through PadLib_AttachDevice, which keeps the handle.
int32_t PadLib_Open(int32_t nUser, int32_t nType, int32_t nIndex)
{
    PadLibGlobals& g = PadLib_Globals();
    if (!g.m_bInitialized)
        return PADLIB_ERR_NOT_INITIALIZED;
    if (nType != 0 || nIndex != 0 || nUser < 1 || nUser > nPadLibRecords)
        return PADLIB_ERR_INVALID_ARG;
    if (!g.m_bLocksCreated)
        return PADLIB_ERR_FATAL;
    Guard lock(g.m_ApiLock);
    // Unopened records have user 0, which the argument check has ruled out, so they cannot match
    // here.
    for (const PadLibRecord& r : g.m_Records)
        if (r.m_nUser == nUser)
            return PADLIB_ERR_ALREADY_OPEN;
    // A user opened after a controller arrived gets that controller.
    PadLibRecord* pRecord = nullptr;
    for (PadLibRecord& r : g.m_Records)
        if (r.m_nSlotId != 0 && r.m_nHandle == 0) {
            pRecord = &r;
            break;
        }
    // No controller is waiting, so the first unopened record will do.
    if (!pRecord)
        for (PadLibRecord& r : g.m_Records)
            if (r.m_nHandle == 0) {
                pRecord = &r;
                break;
            }
    if (!pRecord)
        return PADLIB_ERR_FATAL;
    // Runs from 1 to 255 and skips 0, so a handle is at least 257 and at most 255 x 256 + 4 =
    // 65284: positive, and different from the user's previous one.
    g.m_uGeneration = g.m_uGeneration == 255 ? 1 : uint8_t(g.m_uGeneration + 1);
    pRecord->m_nHandle = int32_t(g.m_uGeneration) * 256 + nUser;
    pRecord->m_nUser = nUser;
    pRecord->m_nMotionFlags = PADLIB_MOTION_DRIFT | PADLIB_MOTION_PUBLISH;
    const ColourByUser& c = s_Colours[nUser - 1];
    pRecord->m_uRed = c.r;
    pRecord->m_uGreen = c.g;
    pRecord->m_uBlue = c.b;
    // Comes after the handle and colour are set, since the outputs are made from the record.
    PadLib_SendRecordOutputs(*pRecord);
    return pRecord->m_nHandle;
}

// Copies the newest sample under the lock. PADLIB_OK only means that the handle is valid: without
// a controller or a first sample the state is the neutral one with m_bConnected false, so callers
// must test that too. On an error the caller's state is left as it was.
int32_t PadLib_ReadState(int32_t nHandle, PadLibState* pState)
{
    PadLibGlobals& g = PadLib_Globals();
    if (const int32_t nErr = CheckHandleCall(g, pState))
        return nErr;
    Guard lock(g.m_ApiLock);
    const PadLibRecord* pRecord = FindRecordByHandle(g, nHandle);
    if (!pRecord)
        return PADLIB_ERR_INVALID_HANDLE;
    SetNoData(*pState);
    // Null after an attach until the first sample arrives, as attaching clears the record.
    const PadLibSample* pSample = pRecord->m_pLatest;
    if (!pRecord->m_bConnected || !pSample)
        return PADLIB_OK;
    // Hidden bits and the home button are held back from callers.
    pState->m_uButtons = pSample->m_uButtons & ~(PADLIB_BUTTON_HIDDEN_LOW | PADLIB_BUTTON_HOME);
    pState->m_uLeftStickX = pSample->m_uLeftStickX;
    pState->m_uLeftStickY = pSample->m_uLeftStickY;
    pState->m_uRightStickX = pSample->m_uRightStickX;
    pState->m_uRightStickY = pSample->m_uRightStickY;
    pState->m_uLeftTrigger = pSample->m_uLeftTrigger;
    pState->m_uRightTrigger = pSample->m_uRightTrigger;
    // Without a valid calibration, or with publishing switched off, the neutral motion values from
    // SetNoData stand.
    if (pRecord->m_bCalibrationValid && (pRecord->m_nMotionFlags & PADLIB_MOTION_PUBLISH)) {
        std::memcpy(pState->m_fOrientation, pSample->m_fOrientation, sizeof pState->m_fOrientation);
        std::memcpy(pState->m_fAcceleration, pSample->m_fAcceleration, sizeof pState->m_fAcceleration);
        std::memcpy(pState->m_fAngularVelocity, pSample->m_fAngularVelocity,
                    sizeof pState->m_fAngularVelocity);
    }
    pState->m_bConnected = true;
    pState->m_uConnectionCount = pRecord->m_uConnectionCount;
    pState->m_uTime = pSample->m_uTime;
    // The limit also bounds the loop below, which indexes both touch arrays.
    pState->m_uTouchCount = pSample->m_uTouchCount > 2 ? 2 : pSample->m_uTouchCount;
    for (uint8_t i = 0; i < pState->m_uTouchCount; ++i) {
        pState->m_Touches[i].m_nX = int16_t(pSample->m_Touches[i].m_uX);
        pState->m_Touches[i].m_nY = int16_t(pSample->m_Touches[i].m_uY);
        pState->m_Touches[i].m_uId = pSample->m_Touches[i].m_uId;
    }
    return PADLIB_OK;
}

int32_t PadLib_GetControllerInfo(int32_t nHandle, PadLibControllerInfo* pInfo)
{
    PadLibGlobals& g = PadLib_Globals();
    if (const int32_t nErr = CheckHandleCall(g, pInfo))
        return nErr;
    Guard lock(g.m_ApiLock);
    const PadLibRecord* pRecord = FindRecordByHandle(g, nHandle);
    if (!pRecord)
        return PADLIB_ERR_INVALID_HANDLE;
    std::memset(pInfo, 0, sizeof *pInfo);
    // Reported even while disconnected; the other fields then stay zero, dead zones included.
    pInfo->m_uConnectionCount = pRecord->m_uConnectionCount;
    if (pRecord->m_bConnected && pRecord->m_pLatest) {
        // Kept in hundredths: 4486 becomes 44.86.
        pInfo->m_fTouchPadDensity = float(pRecord->m_nTouchDensity) / 100.0f;
        pInfo->m_uTouchPadWidth = pRecord->m_uTouchWidth;
        pInfo->m_uTouchPadHeight = pRecord->m_uTouchHeight;
        pInfo->m_uLeftStickDeadZone = pRecord->m_uLeftDeadZone;
        pInfo->m_uRightStickDeadZone = pRecord->m_uRightDeadZone;
        pInfo->m_uConnectionType = 0;
        pInfo->m_bConnected = true;
    }
    return PADLIB_OK;
}

int32_t PadLib_SetVibration(int32_t nHandle, uint8_t uLeftMotor, uint8_t uRightMotor)
{
    PadLibGlobals& g = PadLib_Globals();
    if (!g.m_bInitialized)
        return PADLIB_ERR_NOT_INITIALIZED;
    if (!g.m_bLocksCreated)
        return PADLIB_ERR_FATAL;
    Guard lock(g.m_ApiLock);
    if (!FindRecordByHandle(g, nHandle))
        return PADLIB_ERR_INVALID_HANDLE;
    // The queue takes the right motor before the left, the reverse of this function's arguments.
    return PadLib_QueueRumble(nHandle, uRightMotor, uLeftMotor) == 0 ? PADLIB_OK : PADLIB_ERR_FATAL;
}

// Takes no lock itself; attach and detach call it with m_ApiLock held. Slot 0 means no device, so
// it finds nothing.
PadLibRecord* PadLib_FindRecordBySlot(int32_t nSlotId)
{
    if (nSlotId == 0)
        return nullptr;
    for (PadLibRecord& r : PadLib_Globals().m_Records)
        if (r.m_bConnected && r.m_nSlotId == nSlotId)
            return &r;
    return nullptr;
}

// Binds a device to the first unconnected record, opened or not; an unopened one is found later by
// PadLib_Open through its slot id. The device info must hold at least as many bytes as the record
// keeps, and at least 36 for the revision.
int32_t PadLib_AttachDevice(int32_t nSlotId, const uint8_t* pDeviceInfo, const PadLibCalibration& cal)
{
    PadLibGlobals& g = PadLib_Globals();
    if (!g.m_bLocksCreated)
        return PADLIB_RC_ALREADY_OPEN;
    Guard lock(g.m_ApiLock);
    if (PadLibRecord* pFed = PadLib_FindRecordBySlot(nSlotId)) {
        // A wired reader started for a slot that a hand-over kept.
        PadLib_SendRecordOutputs(*pFed);
        return 0;
    }
    PadLibRecord* pRecord = nullptr;
    for (PadLibRecord& r : g.m_Records)
        if (!r.m_bConnected) {
            pRecord = &r;
            break;
        }
    if (!pRecord)
        return PADLIB_RC_NOT_FOUND;

    // These fields belong to the user or outlive a single connection, so they are carried across
    // the clearing. Everything else describes the previous device and must go, the latest sample
    // included. A new field that should survive a reconnect has to be saved here too.
    const int32_t nHandle = pRecord->m_nHandle;
    const int32_t nUser = pRecord->m_nUser;
    const uint8_t uCount = pRecord->m_uConnectionCount;
    const int32_t nFlags = pRecord->m_nMotionFlags;
    const uint8_t r = pRecord->m_uRed, gr = pRecord->m_uGreen, b = pRecord->m_uBlue;
    std::memset(pRecord, 0, sizeof *pRecord);
    pRecord->m_nHandle = nHandle;
    pRecord->m_nUser = nUser;
    pRecord->m_uConnectionCount = uCount;
    pRecord->m_nMotionFlags = nFlags;
    pRecord->m_uRed = r;
    pRecord->m_uGreen = gr;
    pRecord->m_uBlue = b;
    pRecord->m_nSlotId = nSlotId;
    std::memcpy(pRecord->m_DeviceInfo, pDeviceInfo, sizeof pRecord->m_DeviceInfo);

    pRecord->m_fOrientation[3] = 1.0f;
    pRecord->m_nSamplesSinceAttach = 0;
    PadLib_SetCalibration(*pRecord, cal);
    PadLib_DriftInit(pRecord->m_Drift, cal);

    // Revision at bytes 35 and 36 of the report, that is 34 and 35 of what is kept.
    const uint16_t uRevision = uint16_t(pDeviceInfo[34] | (pDeviceInfo[35] << 8));
    // Bytes 0x50 and 0x22 make 0x2250, the lowest revision to get the first set of touch pad
    // values; 0x224F gets the second.
    if (uRevision >= 0x2250) {
        pRecord->m_nTouchDensity = 4486;
        pRecord->m_uTouchHeight = 942;
    } else {
        pRecord->m_nTouchDensity = 4220;
        pRecord->m_uTouchHeight = 754;
    }
    pRecord->m_uTouchWidth = 1920;
    // In raw stick steps around the centre; the bridge scales 13 to 3328.
    pRecord->m_uLeftDeadZone = 13;
    pRecord->m_uRightDeadZone = 13;

    // An 8-bit count that goes from 255 back to 0, so compare it for change and not for size.
    ++pRecord->m_uConnectionCount;
    pRecord->m_bConnected = true;
    PadLib_SendRecordOutputs(*pRecord);
    return 0;
}

// Keeps the handle, user, colour and connection count, so an open handle outlives an unplugged
// controller and the next attach can reuse the record. A slot without a connected record is
// ignored.
void PadLib_DetachDevice(int32_t nSlotId)
{
    PadLibGlobals& g = PadLib_Globals();
    if (!g.m_bLocksCreated)
        return;
    Guard lock(g.m_ApiLock);
    if (PadLibRecord* pRecord = PadLib_FindRecordBySlot(nSlotId)) {
        pRecord->m_bConnected = false;
        // Cleared so that PadLib_Open does not take the record for one with a waiting controller.
        pRecord->m_nSlotId = 0;
        // Nothing flies for a record without a device.
        pRecord->m_pOutputInFlight = nullptr;
        pRecord->m_pOutputNext = nullptr;
    }
}

void PadLib_ResetRecordsForTests(bool bKeepGeneration) { ResetRecords(bKeepGeneration); }
