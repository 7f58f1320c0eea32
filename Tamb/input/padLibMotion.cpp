// Pad samples: the ring of each record, the controller's motion calibration and the gyro drift
// corrector.
#include <cmath>
#include <cstring>
#include <mutex>

#include "Tamb/input/padLibInternal.h"

namespace {

// The first ten samples after an attach carry the rest pose; real readings and drift correction
// both begin with the eleventh.
constexpr int32_t nRestSamples = 10;
// Samples per drift window. The sum of 250 readings of 16 bits is at most 8,192,000 in size, so it
// fits in 32 bits.
constexpr int16_t nDriftWindow = 250;

// Writes no rotation, an acceleration of 1 on the second axis and the identity quaternion with its
// scalar part last. The 1 is in the unit PadLib_SetCalibration scales to.
void SetRest(float fAngular[3], float fAccel[3], float fOrientation[4])
{
    fAngular[0] = fAngular[1] = fAngular[2] = 0.0f;
    fAccel[0] = 0.0f;
    fAccel[1] = 1.0f;
    fAccel[2] = 0.0f;
    fOrientation[0] = fOrientation[1] = fOrientation[2] = 0.0f;
    fOrientation[3] = 1.0f;
}

} // namespace

// Fills the next ring entry in place with m_ApiLock held for the whole update, so another holder
// of that lock doesn't see a half-written sample. A report for a slot without a record is dropped.
void PadLib_StoreSample(int32_t nSlotId, const PadLibInputReport& report)
{
    PadLibGlobals& g = PadLib_Globals();
    std::lock_guard<Plat::CriticalSection> lock(g.m_ApiLock);
    PadLibRecord* pRecord = PadLib_FindRecordBySlot(nSlotId);
    if (!pRecord)
        return;
    PadLibSample& s = pRecord->m_Ring[pRecord->m_nRingNext];
    std::memset(&s, 0, sizeof s);
    s.m_uTime = report.m_uTime;
    s.m_uButtons = report.m_uButtons;
    s.m_uLeftStickX = report.m_uLeftStickX;
    s.m_uLeftStickY = report.m_uLeftStickY;
    s.m_uRightStickX = report.m_uRightStickX;
    s.m_uRightStickY = report.m_uRightStickY;
    s.m_uLeftTrigger = report.m_uLeftTrigger;
    s.m_uRightTrigger = report.m_uRightTrigger;
    s.m_uCounter = report.m_uCounter;
    s.m_uStatus = report.m_uStatus & 0x7F;

    uint8_t n = 0;
    // A set top bit means that this finger is not touching. Touches are packed: if only the second
    // finger is down it goes to m_Touches[0] and the count is 1.
    if (!(report.m_uFinger0 & 0x80))
        s.m_Touches[n++] = {uint8_t(report.m_uFinger0 & 0x7F), report.m_uFinger0X, report.m_uFinger0Y};
    if (!(report.m_uFinger1 & 0x80))
        s.m_Touches[n++] = {uint8_t(report.m_uFinger1 & 0x7F), report.m_uFinger1X, report.m_uFinger1Y};
    s.m_uTouchCount = n;

    PadLib_ComputeMotion(*pRecord, s, report);

    pRecord->m_nRingNext = (pRecord->m_nRingNext + 1) % nPadLibRingSize;
    // Until the ring is full the oldest entry stays where it is. Once full, the entry just written
    // replaced the oldest one, so the next write position is also the oldest sample.
    if (pRecord->m_nRingCount < nPadLibRingSize)
        ++pRecord->m_nRingCount;
    else
        pRecord->m_nRingOldest = pRecord->m_nRingNext;
    pRecord->m_pLatest = &s;
}

// Derives bias and scale per axis so that PadLib_ComputeMotion only has to subtract and multiply.
// All gyro ranges are tested before the record is touched, so a refused calibration leaves it
// unchanged.
int32_t PadLib_SetCalibration(PadLibRecord& record, const PadLibCalibration& c)
{
    const float fBias[3] = {float(c.m_nGyroBiasX), float(c.m_nGyroBiasY), float(c.m_nGyroBiasZ)};
    const float fPlus[3] = {float(c.m_nGyroXPlus), float(c.m_nGyroYPlus), float(c.m_nGyroZPlus)};
    const float fMinus[3] = {float(c.m_nGyroXMinus), float(c.m_nGyroYMinus), float(c.m_nGyroZMinus)};
    float fRange[3];
    for (int a = 0; a < 3; ++a) {
        fRange[a] = std::fabs(fPlus[a] - fBias[a]) + std::fabs(fMinus[a] - fBias[a]);
        if (fRange[a] == 0.0f)
            return PADLIB_RC_BAD_HANDLE;
    }
    // Mean of the two reference speeds, turned from degrees to radians. Dividing it by half the
    // raw range gives radians per second for one raw count.
    const float fHalfSpeed =
        (float(c.m_nGyroSpeedPlus) + float(c.m_nGyroSpeedMinus)) * 0.5f * 0.017453292f;
    for (int a = 0; a < 3; ++a) {
        record.m_fGyroBias[a] = fBias[a];
        record.m_fGyroScale[a] = fHalfSpeed / (fRange[a] * 0.5f);
    }
    const float fAccPlus[3] = {float(c.m_nAccXPlus), float(c.m_nAccYPlus), float(c.m_nAccZPlus)};
    const float fAccMinus[3] = {float(c.m_nAccXMinus), float(c.m_nAccYMinus), float(c.m_nAccZMinus)};
    for (int a = 0; a < 3; ++a) {
        // The two references map to 1 and -1. With 8300 and -8100 the range is 16400, the bias 100
        // and the scale 2/16400, so 8300 gives 1 and -8100 gives -1.
        const float fAccRange = std::fabs(fAccPlus[a]) + std::fabs(fAccMinus[a]);
        record.m_fAccelBias[a] = fAccPlus[a] - fAccRange * 0.5f;
        // A zero range gives an infinite scale; the readings then mean nothing anyway.
        record.m_fAccelScale[a] = 2.0f / fAccRange;
    }
    record.m_bCalibrationValid = true;
    return 0;
}

// Leaves the corrector inactive when either reference speed is zero; PadLib_DriftUpdate then
// returns false at once.
void PadLib_DriftInit(PadLibGyroDrift& d, const PadLibCalibration& c)
{
    std::memset(&d, 0, sizeof d);
    if (c.m_nGyroSpeedPlus == 0 || c.m_nGyroSpeedMinus == 0)
        return;
    d.m_bActive = true;
    d.m_bEnabled = true;
    d.m_fBias[0] = float(c.m_nGyroBiasX);
    d.m_fBias[1] = float(c.m_nGyroBiasY);
    d.m_fBias[2] = float(c.m_nGyroBiasZ);
    const float fPlus[3] = {float(c.m_nGyroXPlus), float(c.m_nGyroYPlus), float(c.m_nGyroZPlus)};
    for (int a = 0; a < 3; ++a) {
        // Raw counts per unit of speed. A reference 8640 counts from the bias at speed 540 gives a
        // unit of 16, a limit of 96 and a threshold of 512.
        d.m_fUnit[a] = std::fabs(fPlus[a] - d.m_fBias[a]) / float(c.m_nGyroSpeedPlus);
        d.m_fLimit[a] = 6.0f * d.m_fUnit[a];
        d.m_fThreshold[a] = 2.0f * d.m_fUnit[a] * d.m_fUnit[a];
    }
    d.m_nWindowSize = nDriftWindow;
}

// Collects one window of raw readings and returns true only when the window ends with the
// controller still. fNewBias is written in that case alone, so the caller must not read it after
// false.
bool PadLib_DriftUpdate(PadLibGyroDrift& d, int16_t nX, int16_t nY, int16_t nZ, float fNewBias[3])
{
    if (!d.m_bActive)
        return false;
    const int32_t v[3] = {nX, nY, nZ};
    const bool bFirst = d.m_nWindowCount == 0;
    ++d.m_nWindowCount;
    for (int a = 0; a < 3; ++a) {
        d.m_nSum[a] += v[a];
        if (bFirst || v[a] > d.m_nMax[a])
            d.m_nMax[a] = v[a];
        if (bFirst || v[a] < d.m_nMin[a])
            d.m_nMin[a] = v[a];
    }
    if (d.m_nWindowCount < d.m_nWindowSize)
        return false;

    bool bStill = d.m_bEnabled;
    float fMean[3];
    for (int a = 0; a < 3; ++a) {
        fMean[a] = float(d.m_nSum[a]) / float(d.m_nWindowCount);
        const float fLow = fMean[a] - float(d.m_nMin[a]);
        const float fHigh = float(d.m_nMax[a]) - fMean[a];
        // Both extremes are measured from the mean. With a threshold of 512, distances of 10 and
        // 12 give 244 and count as still, while 20 and 20 give 800 and count as movement. One
        // moving axis rejects the window for all three.
        if (!(fLow * fLow + fHigh * fHigh < d.m_fThreshold[a]))
            bStill = false;
    }
    if (bStill) {
        for (int a = 0; a < 3; ++a) {
            const float fD = d.m_fBias[a] - fMean[a];
            // The bias moves by at most the limit per window: from 0 towards a mean of 150 with
            // limit 96 it becomes 96, and a second such window reaches 150.
            if (std::fabs(fD) <= d.m_fLimit[a])
                fNewBias[a] = fMean[a];
            else if (fD > d.m_fLimit[a])
                fNewBias[a] = d.m_fBias[a] - d.m_fLimit[a];
            else
                fNewBias[a] = d.m_fBias[a] + d.m_fLimit[a];
            d.m_fBias[a] = fNewBias[a];
        }
    }
    // Windows don't overlap; the next reading starts from nothing, whether or not this window was
    // still.
    d.m_nWindowCount = 0;
    for (int a = 0; a < 3; ++a)
        d.m_nMax[a] = d.m_nMin[a] = d.m_nSum[a] = 0;
    return bStill;
}

void PadLib_ComputeMotion(PadLibRecord& record, PadLibSample& sample, const PadLibInputReport& report)
{
    // Runs before the conversion below, so a new bias already applies to the sample that completed
    // the window.
    if ((record.m_nMotionFlags & PADLIB_MOTION_DRIFT) && record.m_nSamplesSinceAttach >= nRestSamples) {
        float fNewBias[3];
        if (PadLib_DriftUpdate(record.m_Drift, report.m_nGyro[0], report.m_nGyro[1], report.m_nGyro[2],
                               fNewBias))
            std::memcpy(record.m_fGyroBias, fNewBias, sizeof fNewBias);
    }
    sample.m_uSensorTime = report.m_uSensorTime;
    sample.m_uByte11 = report.m_uByte11;
    if (record.m_nSamplesSinceAttach < nRestSamples) {
        // The first samples after an attach show the controller at rest.
        SetRest(sample.m_fAngularVelocity, sample.m_fAcceleration, sample.m_fOrientation);
        record.m_fOrientation[0] = record.m_fOrientation[1] = record.m_fOrientation[2] = 0.0f;
        record.m_fOrientation[3] = 1.0f;
        ++record.m_nSamplesSinceAttach;
        return;
    }
    for (int a = 0; a < 3; ++a) {
        sample.m_fAngularVelocity[a] = (float(report.m_nGyro[a]) - record.m_fGyroBias[a]) * record.m_fGyroScale[a];
        sample.m_fAcceleration[a] = (float(report.m_nAccel[a]) - record.m_fAccelBias[a]) * record.m_fAccelScale[a];
    }
}
