/*
 * Presents the pad library's controllers as XInput-style pads. Initialisation starts the library
 * and opens one handle per pad. Each read then turns a library sample into XInput buttons,
 * triggers and sticks, and compares it with the last report to decide whether the packet number
 * moves. Handles, dead zones and last reports live in one static array that shutdown resets.
 */
#include "Tamb/input/padBridge.h"

#include <cstdlib>

#include "Tamb/base/crDebug.h"
#include "Tamb/input/padLib.h"

namespace Tamb {
namespace {

constexpr uint32_t nBridgePads = 4;

struct BridgePad
{
    int32_t m_nHandle = -1; // negative: the open failed or never happened
    uint8_t m_uLeftDeadZone = 0;
    uint8_t m_uRightDeadZone = 0;
    // Goes up by one for a read that differs from the last report, so a caller can skip equal
    // states by comparing numbers.
    uint32_t m_uPacket = 0;
    // What was last reported: buttons, triggers and left stick, and right stick.
    uint16_t m_uLastButtons = 0;
    uint8_t m_uLastLeftTrigger = 0;
    uint8_t m_uLastRightTrigger = 0;
    int16_t m_nLastLX = 0;
    int16_t m_nLastLY = 0;
    int16_t m_nLastRX = 0;
    int16_t m_nLastRY = 0;
};

BridgePad s_Pads[nBridgePads];

struct ButtonMap
{
    uint32_t m_uPadLib;
    uint16_t m_uXInput;
};

// Back has no entry, so its bit is not reported.
constexpr ButtonMap s_ButtonMap[] = {
    {PADLIB_BUTTON_TRIANGLE, XInputGamepadBits::Y},
    {PADLIB_BUTTON_CIRCLE, XInputGamepadBits::B},
    {PADLIB_BUTTON_CROSS, XInputGamepadBits::A},
    {PADLIB_BUTTON_SQUARE, XInputGamepadBits::X},
    {PADLIB_BUTTON_UP, XInputGamepadBits::DPadUp},
    {PADLIB_BUTTON_DOWN, XInputGamepadBits::DPadDown},
    {PADLIB_BUTTON_LEFT, XInputGamepadBits::DPadLeft},
    {PADLIB_BUTTON_RIGHT, XInputGamepadBits::DPadRight},
    {PADLIB_BUTTON_OPTIONS, XInputGamepadBits::Start},
    {PADLIB_BUTTON_L3, XInputGamepadBits::LeftThumb},
    {PADLIB_BUTTON_R3, XInputGamepadBits::RightThumb},
    {PADLIB_BUTTON_L1, XInputGamepadBits::LeftShoulder},
    {PADLIB_BUTTON_R1, XInputGamepadBits::RightShoulder},
    {PADLIB_BUTTON_TOUCH_PAD, XInputGamepadBits::TouchPadClick},
};

// The centre 128 gives 0, 0 gives -32768 and 255 gives 32512.
int16_t StickX(uint8_t u) { return int16_t((int32_t(u) - 128) * 256); }
// Up is positive: 0 gives 32512, 255 gives -32768.
int16_t StickY(uint8_t u) { return int16_t((127 - int32_t(u)) * 256); }

// Works on each axis alone. The zone is in raw stick steps, so it is scaled like the stick: 13
// zeroes values between -3328 and 3328, both ends excluded. A value outside is passed on
// unchanged, not rescaled from the edge.
int16_t DeadZone(int16_t n, uint8_t uZone)
{
    return std::abs(int32_t(n)) < int32_t(uZone) * 256 ? int16_t(0) : n;
}

bool OpenPad(uint32_t n)
{
    BridgePad& pad = s_Pads[n];
    // Starts from a blank pad, so the packet number and the last report restart with the new
    // handle.
    pad = BridgePad{};
    // The library numbers its users from 1, the bridge its pads from 0.
    pad.m_nHandle = PadLib_Open(int32_t(n + 1), 0, 0);
    if (pad.m_nHandle < 0) {
        KESH_LOG_ONCE(g_LogDebug, "Failed to open connection to pad");
        return false;
    }
    PadLibControllerInfo info{};
    // The zones are read once per open; if the call fails they stay 0 and DeadZone lets all values
    // through.
    if (PadLib_GetControllerInfo(pad.m_nHandle, &info) == PADLIB_OK) {
        pad.m_uLeftDeadZone = info.m_uLeftStickDeadZone;
        pad.m_uRightDeadZone = info.m_uRightStickDeadZone;
    }
    return true;
}

} // namespace

void InitPadLibrary()
{
    if (PadLib_Init() != PADLIB_OK) {
        KESH_LOG(g_LogDebug, "Failed to initialize pad library");
        return;
    }
    for (uint32_t n = 0; n < nBridgePads; ++n)
        OpenPad(n);
}

void ShutdownPadLibrary()
{
    // The library stops first, while the handles are still known; resetting the pads then makes
    // later reads answer 1.
    PadLib_Shutdown();
    for (BridgePad& pad : s_Pads)
        pad = BridgePad{};
}

bool OpenPadLibraryPad(uint32_t n)
{
    // The range test must come first, as OpenPad indexes the array unchecked.
    return n < nBridgePads && OpenPad(n);
}

int32_t PadLibraryGetState(uint32_t n, XInputState* pState)
{
    if (n >= nBridgePads || !pState)
        return 1;
    BridgePad& pad = s_Pads[n];
    if (pad.m_nHandle < 0)
        return 1;
    PadLibState st{};
    // A lost controller leaves the last report and packet number alone, so numbering carries on
    // after it returns. The caller's state is not written either.
    if (PadLib_ReadState(pad.m_nHandle, &st) != PADLIB_OK || !st.m_bConnected)
        return 1;

    uint16_t uButtons = 0;
    for (const ButtonMap& m : s_ButtonMap)
        if (st.m_uButtons & m.m_uPadLib)
            uButtons |= m.m_uXInput;

    const int16_t nLX = DeadZone(StickX(st.m_uLeftStickX), pad.m_uLeftDeadZone);
    const int16_t nLY = DeadZone(StickY(st.m_uLeftStickY), pad.m_uLeftDeadZone);
    const int16_t nRX = DeadZone(StickX(st.m_uRightStickX), pad.m_uRightDeadZone);
    const int16_t nRY = DeadZone(StickY(st.m_uRightStickY), pad.m_uRightDeadZone);

    // Compares values after the dead zone, so jitter inside it does not count as a change.
    const bool bFirstChanged = uButtons != pad.m_uLastButtons ||
                               st.m_uLeftTrigger != pad.m_uLastLeftTrigger ||
                               st.m_uRightTrigger != pad.m_uLastRightTrigger ||
                               nLX != pad.m_nLastLX || nLY != pad.m_nLastLY;
    const bool bRightChanged = nRX != pad.m_nLastRX || nRY != pad.m_nLastRY;
    if (bFirstChanged || bRightChanged) {
        ++pad.m_uPacket;
        pad.m_uLastButtons = uButtons;
        pad.m_uLastLeftTrigger = st.m_uLeftTrigger;
        pad.m_uLastRightTrigger = st.m_uRightTrigger;
        pad.m_nLastLX = nLX;
        pad.m_nLastLY = nLY;
        pad.m_nLastRX = nRX;
        pad.m_nLastRY = nRY;
    }

    pState->dwPacketNumber = pad.m_uPacket;
    pState->wButtons = uButtons;
    pState->bLeftTrigger = st.m_uLeftTrigger;
    pState->bRightTrigger = st.m_uRightTrigger;
    pState->sThumbLX = nLX;
    pState->sThumbLY = nLY;
    pState->sThumbRX = nRX;
    pState->sThumbRY = nRY;
    return 0;
}

int32_t PadLibrarySetState(uint32_t n, XInputVibration* pVibration)
{
    if (n < nBridgePads && pVibration && s_Pads[n].m_nHandle >= 0) {
        // Maps 0 to 65535 onto 0 to 255, rounding down: 256 gives 0, 257 gives 1 and 32768 gives
        // 127. The largest product, 65535 x 255, fits 32 bits.
        const auto toByte = [](uint16_t s) { return uint8_t(uint32_t(s) * 255u / 65535u); };
        PadLib_SetVibration(s_Pads[n].m_nHandle, toByte(pVibration->wLeftMotorSpeed),
                            toByte(pVibration->wRightMotorSpeed));
    }
    return 1;
}

} // namespace Tamb
