// Undoable terrain edits: each keeps the rectangle of the map inside its changed box, once from
// before the change and once from after it, and writes one or the other back.
#pragma once

#include <cstdint>

#include "Kesh/terrain/geTerrain.h"
#include "edUndo.h"

namespace EDIT {

// Heights before (a whole height map and its xor grid) and after (the terrain's own), over the
// changed box; the xor values are kept only when both grids are given. Width and height are the
// map's size in world units. Each returns a new operation with one reference.
IEditOp* MakeHeightEditOp(const uint16_t* pBefore, Kesh::HeightXorGrid* pXorBefore, const uint16_t* pAfter,
                          Kesh::HeightXorGrid* pXorAfter, const Tamb::Box& box, int32_t nMapWidth, int32_t nMapHeight);
IEditOp* MakeTypeEditOp(const uint8_t* pBefore, Kesh::TypeXorGrid* pXorBefore, const uint8_t* pAfter,
                        Kesh::TypeXorGrid* pXorAfter, const Tamb::Box& box, int32_t nMapWidth, int32_t nMapHeight);
// The two override grids (force-impassable, force-passable) before and after.
IEditOp* MakePassabilityEditOp(Kesh::FlagGrid* pBeforeA, Kesh::FlagGrid* pBeforeB, Kesh::FlagGrid* pAfterA,
                               Kesh::FlagGrid* pAfterB, const Tamb::Box& box, int32_t nMapWidth, int32_t nMapHeight);

// What an operation covers, for tests: sample or cell columns x0..x1-1, rows y0..y1-1.
struct OpCoverage
{
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
bool GetOpCoverage(IEditOp* pOp, OpCoverage& out);

} // namespace EDIT
