// Hex shapes of entity surfaces and the game-table shape measures.
#pragma once

#include <cstdint>
#include <vector>

#include "hex/hexCoords.h"

struct lua_State;

namespace Kesh {

class Entity;

// The hexes the surfaces of one type (chosen by the mask) of a state cover, the hexes they
// enclose (each ordered by q, then r) and the hash of the covered list. False for a footprint
// too large to measure.
bool ComputeSurfaceHexShapes(const Entity* pEntity, int32_t nState, uint32_t uMask, std::vector<Hex>& covered,
                             std::vector<Hex>& enclosed, uint64_t& uHash);

int l_HexShapeLinearDist(lua_State* L);
int l_HexBoundingCircle(lua_State* L);

} // namespace Kesh
