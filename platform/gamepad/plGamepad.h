// Game controllers in the shape of XInput: up to four user slots, a get-state that fills the
// 16-byte XInput state record (packet number, button bits, triggers, sticks with up positive)
// and a set-state that takes the two motor speeds.
//
// On Linux the slots are the first four game controllers SDL opens. A slot keeps its controller
// until that one is unplugged; a controller found later takes the lowest free slot. The pads
// served by the engine's own pad library are left to it: SDL's HIDAPI driver for them is off and
// their vendor and product ids are skipped, so no pad is counted twice.
#pragma once

#include <cstdint>

namespace Plat {

inline constexpr uint32_t nGamepadSlots = 4;
// The answer of a get-state or set-state for an empty slot (the system's "device not
// connected").
inline constexpr uint32_t nGamepadNotConnected = 1167;

// The XInput state layout (16 bytes).
struct GamepadState
{
    uint32_t uPacketNumber;
    uint16_t wButtons;
    uint8_t bLeftTrigger;
    uint8_t bRightTrigger;
    int16_t sThumbLX;
    int16_t sThumbLY;
    int16_t sThumbRX;
    int16_t sThumbRY;
};
static_assert(sizeof(GamepadState) == 16);

// The XInput vibration layout (4 bytes).
struct GamepadVibration
{
    uint16_t wLeftMotorSpeed;
    uint16_t wRightMotorSpeed;
};
static_assert(sizeof(GamepadVibration) == 4);

// Starts the controller subsystem; false when it cannot start (the library is missing). Counted:
// each successful call needs one GamepadShutdown.
bool GamepadInit();
void GamepadShutdown();

// Brings the controller states up to date, closes slots whose controller is gone and opens new
// controllers into free slots. The reader calls it once before a round of GetState calls.
void GamepadUpdate();

// 0 and the state of the slot's controller, or nGamepadNotConnected. The packet number grows
// by one whenever the state differs from the one read before.
uint32_t GamepadGetState(uint32_t uUser, GamepadState* pState);
// 0 when the slot holds a controller (the speeds are sent, rumble or not), else
// nGamepadNotConnected.
uint32_t GamepadSetState(uint32_t uUser, const GamepadVibration* pVibration);

// Whether a controller of these ids belongs to the pad library.
bool IsPadLibraryDevice(uint16_t uVendor, uint16_t uProduct);

} // namespace Plat
