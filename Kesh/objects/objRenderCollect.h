// What the renderer's scene collection reads of the object world beside the map queries.
#pragma once

#include <cstdint>

namespace Kesh {

// Pool references (bit 0 for the heavy kinds, as the map's handle queries give them) of the
// always-renderable objects that have every enum flag of uFlags; at most nCapacity.
int32_t CollectAlwaysRenderableObjects(uint32_t* pOut, int32_t nCapacity, uint32_t uFlags);

} // namespace Kesh
