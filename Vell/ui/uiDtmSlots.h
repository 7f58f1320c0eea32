// The slot overview of the dynamic texture manager, written into the UI draw stream: one cell per
// slot of a size with its texture, its texture id and its priority.
#pragma once

#include <cstdint>

#include "Tamb/math/mathPoint.h"

namespace Vell {

class TextureManager;

// The overview of one slot size, only while the streaming is on (game thread, inside a build,
// under the texture lock).
void DrawDtmSlots(TextureManager& manager, const Tamb::Box& box, int32_t nSlotSize);

} // namespace Vell
