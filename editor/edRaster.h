// Stroke stamping and changed-box search, shared by the painting brushes and the end of a
// script's terrain operation.
#pragma once

#include <cstdint>

#include "Tamb/math/mathGrid.h"
#include "Tamb/math/mathPoint.h"

namespace EDIT {

// Combines a cell's weight (0..1) into its value.
using StampCombine = void (*)(float fWeight, float& fValue, void* pContext);

// Every cell whose lower corner (column x size, row x size) lies within the outer radius of the
// segment p0-p1 gets weight smoothstep(c): c is 1 within the inner radius and falls linearly to
// 0 at the outer one. All distance work is integer. With bClamp the value is kept in [0, 1]
// (NaN becomes 0).
void StampSegment(float* pGrid, int32_t nWidth, int32_t nHeight, int32_t nCellSize, const Tamb::Point& p0,
                  const Tamb::Point& p1, int32_t nInner, int32_t nOuter, StampCombine pfnCombine, void* pContext,
                  bool bClamp);

template <class F>
void StampSegment(float* pGrid, int32_t nWidth, int32_t nHeight, int32_t nCellSize, const Tamb::Point& p0,
                  const Tamb::Point& p1, int32_t nInner, int32_t nOuter, F& combine, bool bClamp)
{
    StampSegment(pGrid, nWidth, nHeight, nCellSize, p0, p1, nInner, nOuter,
                 [](float w, float& v, void* p) { (*static_cast<F*>(p))(w, v); }, &combine, bClamp);
}

// Grows the 2D box over each grid point (cell size 100 for heights and types, 50 for
// passability) where the saved copy differs from the current one; each point adds a box one
// world unit wide. Nothing when the current data is absent.
void AddChangedCells(Tamb::Box& box, const uint16_t* pSaved, const uint16_t* pCurrent, int32_t nWidth,
                     int32_t nHeight);
void AddChangedCells(Tamb::Box& box, const uint8_t* pSaved, const uint8_t* pCurrent, int32_t nWidth,
                     int32_t nHeight);
void AddChangedCells(Tamb::Box& box, Tamb::HierarchicalGrid<128, 1>* pSaved, Tamb::HierarchicalGrid<128, 1>* pCurrent,
                     int32_t nWidth, int32_t nHeight);

} // namespace EDIT
