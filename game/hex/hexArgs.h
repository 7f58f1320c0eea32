// Shared argument handling of the hex script functions: error results, objects as hexes, hex
// shapes placed at an object, and grid cells with the edge rule (outside cells read 0 and
// ignore writes).
#pragma once

#include <cstdint>
#include <vector>

#include "hex/hexCoords.h"

struct lua_State;

namespace Tamb {
class Grid;
}

namespace Kesh {

struct GameObject;

// Reports under the name and pushes nil: the functions' failure result.
int HexFail(lua_State* L, const char* szName, const char* szCondition = "");

// A live game object at the index; null for anything else (false and dead objects too).
GameObject* HexGetObject(lua_State* L, int nIndex);
Hex ObjectHex(GameObject* pObject);
int32_t ObjectHexDirection(GameObject* pObject);

// The points of a shape list in order, up to the first element that is no "Kesh.Point"; false
// when the value is no table.
bool HexReadShape(lua_State* L, int nIndex, std::vector<Tamb::Point>& out);
// The shape element placed at an origin hex for a direction.
inline Hex HexPlace(Hex origin, const Tamb::Point& e, int32_t nDirection)
{
    const Hex d = HexRotate(Hex{e.x, e.y}, nDirection);
    return Hex{int32_t(int64_t(origin.q) + d.q), int32_t(int64_t(origin.r) + d.r)};
}

// Cells by axial hex or offset cell; outside the grid 0 and no write.
bool HexCellInside(Tamb::Grid* pGrid, int64_t nColumn, int64_t nRow);
uint32_t HexCellGet(Tamb::Grid* pGrid, int64_t nColumn, int64_t nRow);
void HexCellSet(Tamb::Grid* pGrid, int64_t nColumn, int64_t nRow, uint32_t uValue);
inline int64_t HexCol64(Hex h) { return int64_t(h.q) + h.r / 2; }
inline uint32_t HexGet(Tamb::Grid* pGrid, Hex h) { return HexCellGet(pGrid, HexCol64(h), h.r); }
inline void HexSet(Tamb::Grid* pGrid, Hex h, uint32_t u) { HexCellSet(pGrid, HexCol64(h), h.r, u); }

// A number argument as an int32 (floored, low 32 bits); false for anything else.
bool HexGetInt(lua_State* L, int nIndex, int32_t& n);

} // namespace Kesh
