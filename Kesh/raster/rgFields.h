// Inside the raster folder: the neighbourhood and field routines that are not operations of the
// grid class: the wrapping box blur, the wave propagation, the relief measures of Float32 height
// grids, the orientation blend and the distance searches. The grid class's own operations
// (Erode, Filter, DistanceTransform, Wave ...) are declared with it.
//
// A cell counts as set when it is not zero: Float32 neither +0.0 nor -0.0 (NaN is set), the
// integer packings not 0, UInt1 its bit.
#pragma once

#include <cstdint>

#include "raster/rgGrid.h"

namespace Kesh {

// Whether cell i of a grid is set.
bool GridCellIsSet(const BaseGrid* g, int64_t i);

// ---- box blur ----------------------------------------------------------------------------------

// The window radius the blur uses on side n for the radius given: 1 below 1, at most n - 1.
int32_t GridBlurRadius(int32_t nRadius, int32_t n);
// The mean of the (2r + 1)^2 window around every cell, the grid taken as a torus, as running
// sums of a row pass and then a column pass in single precision. The grid is Float32; a new grid
// (null when it cannot be made, or the grid is not Float32) or the grid itself.
BaseGrid* GridBlur(const BaseGrid* g, int32_t nRadius);
BaseGrid* GridBlurInPlace(BaseGrid* g, int32_t nRadius);
// The masked forms average only over the window's cells whose mask cell is set, and keep the
// cells whose mask cell is clear. The mask has the grid's side (any packing); one of another
// side leaves the grid untouched and makes no new grid.
BaseGrid* GridBlurMasked(const BaseGrid* g, int32_t nRadius, const BaseGrid* pMask);
BaseGrid* GridBlurInPlaceMasked(BaseGrid* g, int32_t nRadius, const BaseGrid* pMask);
// The unmasked blur keeps its n^2 row sums between calls, one scratch per thread, as the other
// grid scratch lists; this gives the calling thread's memory back.
void GridBlurFreeScratch();

// ---- waves ---------------------------------------------------------------------------------------

// The least path cost from the origins (x, y pairs) over 8-connected moves through set cells of
// the source, within the band [margin, n - margin - 1] of both axes, into nOut (n x n cells the
// caller owns): -1 where the wave does not reach, or where the cost is not below a limit above 0.
// Steps cost 1 and 1.4142135, times the target's source value when weighted (a negative or NaN
// cost counts as 0). The Int16 form counts in eighths (8 and 11) on sides up to 1024 and stores
// whole cells (shifted right by 3), its costs saturating at 32767 eighths; above 1024 it makes
// orthogonal steps of 1 only, without a limit, saturating at 32767.
void GridWaveFloat32(bool bWeighted, const float* pSrc, float* pOut, int32_t n, const int32_t* pPointsXY,
                     int32_t nPoints, int32_t nMargin, int32_t nLimit);
void GridWaveInt16(bool bWeighted, const int16_t* pSrc, int16_t* pOut, int32_t n, const int32_t* pPointsXY,
                   int32_t nPoints, int32_t nMargin, int32_t nLimit);

// ---- orientation and relief ----------------------------------------------------------------

// The running mean step of axes in degrees (a direction and its opposite are one axis): t moved
// by 1 / (k + 1) of the way to a or a + 180, whichever lies nearer.
float BlendOrientationDeg(float t, float a, float k);
// New Float32 grids of the grid's side from a Float32 grid, null for another packing. Extrem:
// the local curvature of the inner cells times fScale / 4; Slope: central differences of the
// inner cells (bCentral) or the larger of the right and lower differences, times num / den.
BaseGrid* GridExtrem(const BaseGrid* g, float fScale);
BaseGrid* GridSlope(const BaseGrid* g, int32_t nNum, int32_t nDen, bool bCentral);

// ---- distances to a point ------------------------------------------------------------------------

// The floor of the square root of a 64-bit value.
uint64_t GridSqrt64(uint64_t v);
// The set cells nearest to and farthest from (x, y) by squared distance, the first in row order
// on a tie; with the second point, ties broken by the squared distance to it (nearest: the
// least, farthest: the greatest). All -1 when no cell is set.
void GridDistMinMax(const BaseGrid* g, int32_t x, int32_t y, int32_t aOut[4]);
void GridDistMinMax2(const BaseGrid* g, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t aOut[4]);

} // namespace Kesh
