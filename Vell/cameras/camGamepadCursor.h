// The gamepad's terrain cursor: the ground point under the view's centre that the cursor pick
// finds each frame and that gamepad-tracking UI positions follow.
#pragma once

#include "Tamb/math/mathPoint.h"

namespace Vell::UIL {

// The gamepad's terrain cursor (world, game units) that gamepad-tracking modifiers follow;
// (0, 0, none) until the gamepad code sets it.
void SetGamepadTerrainCursor(const Tamb::Point& p);
Tamb::Point GetGamepadTerrainCursor();

} // namespace Vell::UIL
