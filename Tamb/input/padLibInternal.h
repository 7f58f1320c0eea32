// The pad library's own records and the calls between its parts. Not for the engine: it uses
// padLib.h through the bridge. Tests reach the parts through this header.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Tamb/input/padLib.h"
#include "platform/hid/plHid.h"
#include "platform/thread/plSync.h"

inline constexpr int nPadLibRecords = 4;
inline constexpr int nPadLibSlots = 8;
inline constexpr int nPadLibRingSize = 64;
inline constexpr int nPadLibWriteRequests = 32;
inline constexpr int nPadLibReportLength = 64;

// Calibration as the controller reports it (feature 0x02), in the library's order.
struct PadLibCalibration
{
    int16_t m_nGyroBiasX, m_nGyroBiasY, m_nGyroBiasZ;
    int16_t m_nGyroXPlus, m_nGyroXMinus, m_nGyroYPlus, m_nGyroYMinus, m_nGyroZPlus, m_nGyroZMinus;
    int16_t m_nGyroSpeedPlus, m_nGyroSpeedMinus;
    int16_t m_nAccXPlus, m_nAccXMinus, m_nAccYPlus, m_nAccYMinus, m_nAccZPlus, m_nAccZMinus;
    int16_t m_nUnused;
};

struct PadLibInputReport
{
    uint64_t m_uTime;
    uint8_t m_uCounter;
    uint8_t m_uStatus;
    uint32_t m_uButtons;
    uint8_t m_uLeftStickX, m_uLeftStickY, m_uRightStickX, m_uRightStickY;
    uint8_t m_uLeftTrigger, m_uRightTrigger;
    uint16_t m_uSensorTime;
    uint8_t m_uByte11;
    int16_t m_nGyro[3];
    int16_t m_nAccel[3];
    uint8_t m_uReserved;
    uint8_t m_uFinger0, m_uFinger1;
    uint16_t m_uFinger0X, m_uFinger0Y, m_uFinger1X, m_uFinger1Y;
};

struct PadLibSampleTouch
{
    uint8_t m_uId;
    uint16_t m_uX;
    uint16_t m_uY;
};

struct PadLibSample
{
    uint64_t m_uTime;
    uint32_t m_uButtons;
    uint8_t m_uLeftStickX, m_uLeftStickY, m_uRightStickX, m_uRightStickY;
    uint8_t m_uLeftTrigger, m_uRightTrigger;
    uint8_t m_uCounter;
    uint8_t m_uReserved[2];
    uint8_t m_uTouchCount;
    PadLibSampleTouch m_Touches[2];
    uint16_t m_uSensorTime;
    float m_fAngularVelocity[3];
    float m_fAcceleration[3];
    uint8_t m_uByte11;
    float m_fOrientation[4];
    uint8_t m_uStatus;
};

struct PadLibGyroDrift
{
    bool m_bActive;
    float m_fUnit[3];
    float m_fBias[3];
    bool m_bEnabled;
    float m_fLimit[3];
    float m_fThreshold[3];
    int32_t m_nMax[3];
    int32_t m_nMin[3];
    int32_t m_nSum[3];
    int16_t m_nWindowSize;
    int16_t m_nWindowCount;
};

struct PadLibRecord
{
    bool m_bConnected;
    uint8_t m_uConnectionCount;
    int32_t m_nHandle;
    int32_t m_nSlotId;
    int32_t m_nUser;
    uint8_t m_DeviceInfo[48];
    int32_t m_nMotionFlags;
    bool m_bCalibrationValid;
    float m_fGyroBias[3];
    float m_fGyroScale[3];
    float m_fAccelBias[3];
    float m_fAccelScale[3];
    PadLibGyroDrift m_Drift;
    float m_fOrientation[4];
    int32_t m_nSamplesSinceAttach;
    int32_t m_nTouchDensity; // hundredths
    uint16_t m_uTouchWidth, m_uTouchHeight;
    uint8_t m_uLeftDeadZone, m_uRightDeadZone;
    PadLibSample m_Ring[nPadLibRingSize];
    int32_t m_nRingCount;
    int32_t m_nRingOldest;
    int32_t m_nRingNext;
    PadLibSample* m_pLatest;
    uint8_t m_OutputA[32];
    uint8_t m_OutputB[32];
    uint8_t* m_pOutputInFlight;
    uint8_t* m_pOutputNext;
    uint8_t m_uRed, m_uGreen, m_uBlue;
};

enum : int32_t
{
    PADLIB_MOTION_DRIFT = 1,
    PADLIB_MOTION_PUBLISH = 8,
};

// An open device shared by the slots that use it (an adapter and the controller it relays)
// and by the writer while it writes. The device closes when the last reference goes.
struct PadLibDevice
{
    Plat::IHidDevice* m_pHid;
    std::atomic<int32_t> m_nRefs;
};
PadLibDevice* PadLib_NewDevice(Plat::IHidDevice* pHid); // one reference
void PadLib_DeviceAddRef(PadLibDevice* pDevice);
void PadLib_DeviceRelease(PadLibDevice* pDevice);

enum class PadLibSlotKind { Pad, Adapter };

struct PadLibDeviceSlot
{
    char* m_szPath; // null: free
    int32_t m_nSlotId;
    PadLibDevice* m_pDevice;
    bool m_bHasReader;
    uint16_t m_uVendorId, m_uProductId;
    int32_t m_nVersion;
    bool m_bSharesAdapterHandle;
    uint8_t m_Address[6];
    bool m_bAlsoOnCable;
    uint8_t m_Manufacturer[129];
    uint8_t m_Product[129];
    uint8_t m_SerialNumber[129];
    uint8_t m_DeviceInfo[48];
};

// Library-wide state, in storage that is never destroyed.
struct PadLibGlobals
{
    std::atomic<bool> m_bInitialized;
    bool m_bStarted;
    std::atomic<bool> m_bReadersRun;
    std::atomic<bool> m_bDiscoveryRun;
    std::atomic<bool> m_bWriterRun;
    uint8_t m_uGeneration;
    void* (*m_pfnAlloc)(size_t);
    void (*m_pfnFree)(void*);
    uint32_t m_uTimerPeriod;
    Plat::CriticalSection m_ApiLock;
    Plat::CriticalSection m_SlotLock;
    bool m_bLocksCreated;
    PadLibRecord m_Records[nPadLibRecords];
    PadLibDeviceSlot m_Slots[nPadLibSlots];
};
PadLibGlobals& PadLib_Globals();

// Allocation through the library's hooks.
void* PadLib_Alloc(size_t uSize);
void PadLib_Free(void* p);

// Microseconds on the library clock.
uint64_t PadLib_Now();
// Sleeps for the given milliseconds.
void PadLib_SleepMs(uint32_t uMs);
// Raises the calling thread to time-critical where the system permits it.
void PadLib_RaiseThreadPriority();

// Records (API lock taken inside).
int32_t PadLib_AttachDevice(int32_t nSlotId, const uint8_t* pDeviceInfo, const PadLibCalibration& cal);
void PadLib_DetachDevice(int32_t nSlotId);
void PadLib_StoreSample(int32_t nSlotId, const PadLibInputReport& report);
void PadLib_SendRecordOutputs(PadLibRecord& record);
// Connected record fed by a slot; API lock held by the caller.
PadLibRecord* PadLib_FindRecordBySlot(int32_t nSlotId);

// Calibration and motion.
int32_t PadLib_SetCalibration(PadLibRecord& record, const PadLibCalibration& cal);
void PadLib_DriftInit(PadLibGyroDrift& drift, const PadLibCalibration& cal);
bool PadLib_DriftUpdate(PadLibGyroDrift& drift, int16_t nX, int16_t nY, int16_t nZ, float fNewBias[3]);
void PadLib_ComputeMotion(PadLibRecord& record, PadLibSample& sample, const PadLibInputReport& report);

// Output reports and the writer.
uint32_t PadLib_Crc32(uint8_t uSeed, const uint8_t* pReport, size_t uLength);
bool PadLib_CheckCrc32(uint8_t uSeed, const uint8_t* pReport, size_t uLength);
int32_t PadLib_WriteOutputReport(int32_t nSlotId, const uint8_t* pReport, size_t uLength);
using PadLibWriteDone = void (*)(int32_t nResult, size_t uLength, int32_t nSlotId);
int32_t PadLib_QueueWrite(int32_t nSlotId, const uint8_t* pReport, size_t uLength, PadLibWriteDone pfnDone);
int32_t PadLib_QueueRumble(int32_t nHandle, uint8_t uRight, uint8_t uLeft);
void PadLib_RumbleWriteDone(int32_t nResult, size_t uLength, int32_t nSlotId);
// Starts the writer thread; false when it did not start.
bool PadLib_StartWriter();
// Writes what is queued, then ends and joins the writer.
void PadLib_StopWriter();

// Device slots and discovery.
PadLibDeviceSlot* PadLib_AllocSlot(const PadLibDeviceSlot& tmpl, const char* szPath, PadLibSlotKind kind);
void PadLib_FreeSlot(PadLibDeviceSlot* pSlot);
void PadLib_FreeSlotLocked(PadLibDeviceSlot* pSlot);
PadLibDeviceSlot* PadLib_FindSlotByPath(const char* szPath);
PadLibDeviceSlot* PadLib_FindPadSlotByAddress(const uint8_t* pAddress);
void PadLib_HandOverToCable(PadLibDeviceSlot* pSlot);
// The also-on-cable flag, read under the slot lock.
bool PadLib_SlotAlsoOnCable(const PadLibDeviceSlot* pSlot);
int32_t PadLib_VersionNumber(uint16_t uBcd);
bool PadLib_IsPad(uint16_t uVendor, uint16_t uProduct, int32_t nVersion);
bool PadLib_IsAdapter(uint16_t uVendor, uint16_t uProduct);
bool PadLib_StartDiscovery();
// Wakes the discovery thread from its wait between passes and joins it.
void PadLib_StopDiscovery();
// Adapters found on the first pass hold discovery back until their first linking step.
void PadLib_ClearStartupEntry(int32_t nSlotId);
bool PadLib_StartupFlag();
// The device of a slot in use, with a reference the caller releases; null when none.
PadLibDevice* PadLib_AcquireSlotDevice(int32_t nSlotId);

// Readers and input reports.
void PadLib_ParseInputReport(const uint8_t* pReport, size_t uLength, bool bLongLayout,
                             PadLibInputReport& parsed);
void PadLib_ParseCalibration(PadLibCalibration& cal, const uint8_t* pReport, bool bAdapterOrder);
int32_t PadLib_SendControlFeature(PadLibDevice* pDevice, bool bAdapter);
int32_t PadLib_ReadPadAddress(PadLibDevice* pDevice, uint8_t address[6]);
// Times of the n reports of one batch.
void PadLib_BatchTimes(uint64_t uPrev, bool bHavePrev, uint64_t uNow, uint32_t n, uint64_t uSpacing,
                       uint64_t* pTimes);
// False when the thread did not start or the readers are being stopped.
bool PadLib_StartReader(PadLibDeviceSlot* pSlot, bool bAdapter);
// Ends every reader (each within one read time-out) and joins it.
void PadLib_StopReaders();

// Tests only: forget every handle and device of the records (and the generation unless kept).
void PadLib_ResetRecordsForTests(bool bKeepGeneration = false);
void PadLib_SetDiscoveryIntervalForTests(uint32_t uMs);
