// "Kesh.Grid": dense and tiled grids as script values. The grid object lives inside the
// userdata; collection frees its storage. Stack effects as in script/luaRegister.h.
#pragma once

#include <cstdint>

struct lua_State;

namespace Tamb {
class Grid;
template <int bits>
class BitGrid;
template <int tile, int bits>
class HierarchicalGrid;
} // namespace Tamb

namespace Kesh {

// [-0, +0, m] The "Kesh.Grid" metatable (reference in g_nGridMetaRef) and the globals NewGrid
// and NewHierarchicalGrid.
void RegisterGridLua(lua_State* L);

// [-0, +1 or +0, m] A new grid value of the class given by tile (1 for dense) and bits, pushed;
// null, with nothing pushed, for a class scripts cannot create or when its storage cannot be
// had.
Tamb::Grid* NewLuaGrid(lua_State* L, int32_t nWidth, int32_t nHeight, int32_t nTile, int32_t nBits,
                       uint32_t uDefault);

// [-0, +1 or +0, m] NewLuaGrid for one class, typed: dense grids of 1, 8, 16 or 32 bits, tiled
// grids of 16-cell tiles (8, 16, 32 bits) and 128-cell tiles (1, 8, 16, 32 bits).
template <int bits>
Tamb::BitGrid<bits>* NewLuaBitGrid(lua_State* L, int32_t nWidth, int32_t nHeight, uint32_t uDefault);
template <int tile, int bits>
Tamb::HierarchicalGrid<tile, bits>* NewLuaHierarchicalGrid(lua_State* L, int32_t nWidth, int32_t nHeight,
                                                           uint32_t uDefault);

// [-0, +0, -] The grid at the index, or the empty argument-error text.
const char* CheckGridArg(lua_State* L, int nIndex, Tamb::Grid*& pOut);

// The registry name of full userdata that hold a persist stream as their payload; light
// userdata given as a stream are taken as stream pointers.
inline constexpr const char* szLuaPersistStreamType = "Kesh.PersistStream";

} // namespace Kesh
