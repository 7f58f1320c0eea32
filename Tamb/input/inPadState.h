// Pad state and vibration records in the XInput layout, shared by the input controller and the
// pad-library bridge.
#pragma once

#include <cstdint>

namespace Tamb {

struct XInputGamepadBits
{
    enum : uint16_t
    {
        DPadUp = 0x0001,
        DPadDown = 0x0002,
        DPadLeft = 0x0004,
        DPadRight = 0x0008,
        Start = 0x0010,
        Back = 0x0020,
        LeftThumb = 0x0040,
        RightThumb = 0x0080,
        LeftShoulder = 0x0100,
        RightShoulder = 0x0200,
        TouchPadClick = 0x0400,
        A = 0x1000,
        B = 0x2000,
        X = 0x4000,
        Y = 0x8000,
    };
};

// 16 bytes, as XInputGetState fills them.
struct XInputState
{
    uint32_t dwPacketNumber;
    uint16_t wButtons;
    uint8_t bLeftTrigger;
    uint8_t bRightTrigger;
    int16_t sThumbLX;
    int16_t sThumbLY;
    int16_t sThumbRX;
    int16_t sThumbRY;
};
static_assert(sizeof(XInputState) == 16);

// 4 bytes, as XInputSetState takes them.
struct XInputVibration
{
    uint16_t wLeftMotorSpeed;
    uint16_t wRightMotorSpeed;
};
static_assert(sizeof(XInputVibration) == 4);

} // namespace Tamb
