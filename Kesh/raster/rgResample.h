// Resampling of raster grids: the half-cell resamplers (n -> n - 1, n + 1, 2n - 1) that Resize
// takes for its exact cases and the perlin generator doubles its squares with, and the
// generators of noise and fractal perlin grids.
//
// The resamplers work on compact squares of side n held row by row; the caller provides both
// buffers. Float32 multiplies sums of two by 0.5 and of four by 0.25, the integer cells sum in
// 32 bits and divide by 2 or 4 truncating toward zero, stored in the cell width. Growing to
// 2n - 1 averages every odd cell, the last column and row included.
#pragma once

#include <cstdint>

#include "raster/rgGrid.h"

namespace Tamb {
class IRandomGenerator;
}

namespace Kesh {

// Each returns the result side.
int32_t UpsampleRefine(const float* pSrc, float* pDst, int32_t n);  // n -> 2n - 1
int32_t UpsampleDual(const float* pSrc, float* pDst, int32_t n);    // n -> n + 1
int32_t DownsampleDual(const float* pSrc, float* pDst, int32_t n);  // n -> n - 1
int32_t UpsampleRefine(const int16_t* pSrc, int16_t* pDst, int32_t n);
int32_t UpsampleDual(const int16_t* pSrc, int16_t* pDst, int32_t n);
int32_t DownsampleDual(const int16_t* pSrc, int16_t* pDst, int32_t n);
int32_t UpsampleRefine(const int8_t* pSrc, int8_t* pDst, int32_t n);
int32_t UpsampleDual(const int8_t* pSrc, int8_t* pDst, int32_t n);
int32_t DownsampleDual(const int8_t* pSrc, int8_t* pDst, int32_t n);

struct GridNoiseParams;  // rgGridStats.h

// Fills every group of four cells of a Float32 grid (its whole groups: the buffer holds them);
// integer grids take a draw per cell scaled to the record's amplitude (GridNoise).
void FillWithNoise(BaseGrid* g, const GridNoiseParams* pParams);

// Builds a fractal grid in place from an amplitude per level: a 2 x 2 random start (or the
// centred 8 x 8 pattern on Float32 grids of side 8 or more), doubled to the grid's side with a
// refine and a dual step through the scratch grid, each level perturbed by random draws scaled by
// its amplitude. Int16 or Float32; the scratch has the grid's packing and at least its side. False,
// with nothing changed, without a generator or either grid, for other or differing packings, no
// amplitudes, or a side that is not a power of two of at least 2. A list whose largest amplitude
// is 0 or less gives a zero grid.
bool GeneratePerlinGrid(BaseGrid* g, BaseGrid* pScratch, Tamb::IRandomGenerator* pGen, const int32_t* pAmps,
                        int32_t nAmps, bool bAlt, bool bCentred, bool bPositive);

// The amplitude list of ExpandPerlinParams: at most this many entries (more than the levels of
// any grid within the side limit), so that a list that never falls to 0 ends too.
inline constexpr int32_t nMaxPerlinParams = 32;
// Entries nFirst .. the result of the list into pOut[nFirst ..] (room for nMaxPerlinParams + 1);
// the result is 0 for an empty list. The arguments are checked by the caller (main level and
// amplitude above 0, persistence 1..99).
int32_t ExpandPerlinParams(int32_t nOctaves, int32_t nPersistence, int32_t nMainIdx, int32_t nAmp, int32_t* pOut,
                           int32_t& nFirst);

// Shapes (Int16 cones and direction fields, Float32 smooth discs) written into new grids' cells.
void GridConeCells(int16_t* pCells, int32_t nSize, int32_t x, int32_t y, bool bScaled);
void GridDirectionCells(int16_t* pCells, int32_t nSize, int32_t x, int32_t y, int32_t nAngle, int32_t nLow,
                        int32_t nHigh);
// nSize even; inner and outer already clamped, outer > 0.
void SmoothCircleCells(float* pCells, int32_t nSize, int32_t nInner, int32_t nOuter, int32_t nValue);

} // namespace Kesh

namespace Kesh {

// One Float32 grid drawn into another: the source turned by m_nAngle arc-minutes, scaled by
// m_nSizeScale / m_nParamScale and moved by (m_nX, m_nY) cells (its centre on the destination's
// centre, or with m_bTopLeft its bounding square's corner), each bilinear sample s (0 outside)
// taken as s x mul + add (over the parameter scale) and combined with the destination cell by
// m_cOp: + - = * > (the larger) < (the smaller); other operators change nothing. Destination
// cells whose mask cell is 0 keep their value. Equal even sides with no move, turn or scale take
// the cells index by index.
struct GridDrawParams
{
    bool m_bTopLeft = false;
    int32_t m_nX = 0, m_nY = 0, m_nAngle = 0;
    int32_t m_nSizeScale = 100, m_nMul = 100, m_nAdd = 0, m_nParamScale = 100;
    char m_cOp = '+';
};
// Nothing happens for other packings, scales of 0 or less, or a mask of another packing or side.
void GridDraw(BaseGrid* gDst, const BaseGrid* gSrc, const BaseGrid* pMask, const GridDrawParams& p);

// The Offset of the grid's packing; null for a packing outside 0..3.
BaseGrid* GridOffset(const BaseGrid* g, int32_t dx, int32_t dy);
}
