// The object grid's cell operations, shared with the supply grid and the benchmarks.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "hex/hexCoords.h"

struct lua_State;

namespace Tamb {
class Grid;
}

namespace Kesh {

// Distinct handles in order of first sight.
struct HexHandleArray
{
    std::vector<uint32_t> m_Handles;
    std::unordered_set<uint32_t> m_Seen; // filled once the array is past a short linear test

    void Add(uint32_t h);
    void Clear();
};

// [-0, +0, e] They call scripts (HandleToObject, the list constructor, removal).
void HexGridAddHandle(lua_State* L, Tamb::Grid* pGrid, uint32_t h, Hex hex);
void HexGridRemoveHandle(lua_State* L, Tamb::Grid* pGrid, uint32_t h, Hex hex);
void HexGridCollectCell(lua_State* L, Tamb::Grid* pGrid, HexHandleArray& a, Hex hex);
// Every hex within the range, q outer and r inner; the range is clamped to the grid's extent.
void HexGridCollectRange(lua_State* L, Tamb::Grid* pGrid, HexHandleArray& a, Hex center, int32_t nRange);

} // namespace Kesh
