// The controller's reports and HID report descriptors come from the device: parse them whole.
// First byte: 0 descriptor, 1 input report (short layout), 2 input report (long layout),
// 3 calibration report followed by input reports run through the motion code.
#include <cstring>

#include "Tamb/input/padLibInternal.h"
#include "platform/hid/plHid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize)
{
    if (uSize < 1)
        return 0;
    const uint8_t uKind = pData[0];
    ++pData;
    --uSize;
    switch (uKind % 4) {
    case 0: {
        Plat::HidCaps caps;
        if (Plat::ParseHidReportDescriptor(pData, uSize, caps) && caps.m_FeatureValues.size() > 1024)
            __builtin_trap();
        break;
    }
    case 1:
    case 2: {
        PadLibInputReport r;
        PadLib_ParseInputReport(pData, uSize, uKind % 4 == 2, r);
        if ((r.m_uStatus & 0x80) || r.m_uCounter > 63 || r.m_uFinger0X > 0xFFF || r.m_uFinger1Y > 0xFFF)
            __builtin_trap();
        break;
    }
    case 3: {
        if (uSize < 37)
            return 0;
        PadLibCalibration cal;
        PadLib_ParseCalibration(cal, pData, pData[0] & 1);
        static PadLibRecord s_Record;
        std::memset(&s_Record, 0, sizeof s_Record);
        s_Record.m_nMotionFlags = PADLIB_MOTION_DRIFT | PADLIB_MOTION_PUBLISH;
        PadLib_SetCalibration(s_Record, cal);
        PadLib_DriftInit(s_Record.m_Drift, cal);
        s_Record.m_nSamplesSinceAttach = 10;
        for (size_t o = 37; o < uSize; o += nPadLibReportLength) {
            PadLibInputReport r;
            PadLib_ParseInputReport(pData + o, uSize - o, false, r);
            PadLibSample sample{};
            // Enough samples to close drift windows on short inputs.
            for (int i = 0; i < 300; ++i)
                PadLib_ComputeMotion(s_Record, sample, r);
        }
        break;
    }
    }
    return 0;
}
