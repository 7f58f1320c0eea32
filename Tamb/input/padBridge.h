// The pad-library bridge: the pad library's users 1 to 4 as XInput-style pads 0 to 3, with the
// forms of XInputGetState / XInputSetState (0 is success).
#pragma once

#include <cstdint>

#include "Tamb/input/inPadState.h"

namespace Tamb {

// Once at start: initialises the pad library and opens the four bridge pads. Failures are
// logged on "Debug"; the pads then stay unopened and read as lost.
void InitPadLibrary();
// Once at exit: stops and joins the pad library's threads; the pads read as lost again.
void ShutdownPadLibrary();
// Opens bridge pad n (0 to 3) alone; false when the open failed.
bool OpenPadLibraryPad(uint32_t n);
// 0 with the state filled, 1 when pad n cannot be read (unopened, not connected, bad n).
int32_t PadLibraryGetState(uint32_t n, XInputState* pState);
// Queues the vibration for pad n; always answers 1.
int32_t PadLibrarySetState(uint32_t n, XInputVibration* pVibration);

} // namespace Tamb
