// Inside the raster folder: the reversible cell encodings (palette index, zigzag, neighbour
// differences) and the readers of small-integer script arrays the palette decoder uses.
#pragma once

#include <cstdint>
#include <vector>

#include "raster/rgGridInternal.h"

struct lua_State;

namespace Kesh {

struct LuaTableRef;

// The array t[1 .. #t] (raw length, raw reads) at the stack index as 16- or 8-bit integers,
// numbers floored and in range. False when the value is not a table (the vector empty) or at the
// first bad element (the vector keeps #t elements, 0 from the bad one on). The stack is kept;
// nothing is reported.
bool ReadLuaInt16Array(lua_State* L, int nIndex, std::vector<int16_t>& v);
bool ReadLuaInt8Array(lua_State* L, int nIndex, std::vector<int8_t>& v);

// Palette indexing (Int8, Int16, Float32). Encode: each cell becomes the index of its value in
// order of first appearance (Float32: values told apart by bit pattern, indices as floats), and
// table[index + 1] = value (Float32: the pattern as a signed integer) is stored raw for every
// value when the reference still names a table. Decode: the table read as cell values; each cell
// 0 <= c < length becomes list[c], the first other cell ending the pass; an unreadable table
// leaves the grid.
template <int P>
void GridIndex(CXMGrid<P>* g, bool bEncode, const LuaTableRef& table);
// Zigzag (Int8, Int16): v < 0 to -2v - 1, else 2v, in the cell's width; and back.
template <int P>
void GridZigZag(void* pCells, int32_t nSide, bool bEncode);
// Neighbour differences (Int8, Int16, Float32): rows right to left cell -= left, then columns
// bottom to top cell -= upper; decoding adds back columns first, then rows.
template <int P>
void GridNeighborDiff(void* pCells, int32_t nSide, bool bEncode);

} // namespace Kesh
