// Statistics of a grid's cells: the minimum and maximum (with the cells where they lie), sums,
// sums of squares and counts, over all n x n cells or over the cells a mask selects, and the
// records they fill. Statistics, normalisation, inversion and the exclusion products share them.
//
// Masks: when the grid and the mask both have integer packings a mask cell selects when it is
// not 0; when either is Float32 the mask cell, as a float (a bit as 0.0 or 1.0), selects when it
// is above 2^-23, so negative integers select nothing there. An integer grid under a Float32
// mask still reports its own integers.
//
// Float32 grids go four cells a step, cell i in lane i mod 4, each lane keeping its own single
// precision partial result; the callers combine the lanes (the records' Lane* functions): sums
// as ((lane 0 + lane 1) + lane 2) + lane 3, extremes as the smallest and the largest, and with
// positions from lane 0 on, a later lane taking over only with a strictly smaller (larger)
// value. Integer packings fill the integer fields. Sums, counts and sums of squares are 64-bit.
#pragma once

#include <climits>
#include <cstdint>

namespace Tamb {
class IRandomGenerator;
}

namespace Kesh {

class BaseGrid;

// Above this a mask value taken in single precision selects its cell.
inline constexpr float fGridMaskEpsilon = 1.1920929e-7f;

// The minimum and maximum passes. Integer grids: the extremes replaced only by strictly smaller
// (larger) values of the cells taking part, in index order, with the index of the cell that
// gave each (so the first occurrence) when positions are asked for; m_nIndex counts every cell.
// Float32 grids: the same per lane in the four-lane fields (the cell index of each lane's
// extreme in the position lanes). No cell taking part leaves the start values.
struct GridMinMaxParams
{
    float* m_pMin4 = nullptr;
    float* m_pMax4 = nullptr;
    int32_t* m_pMinPos4 = nullptr;
    int32_t* m_pMaxPos4 = nullptr;
    int32_t m_nMin = INT32_MAX;
    int32_t m_nMax = INT32_MIN;
    int32_t m_nMinPos = 0;
    int32_t m_nMaxPos = 0;
    int32_t m_nIndex = 0;
};

// A minimum and maximum record with lanes of its own, at the start values (the largest float
// and its negative, positions 0).
struct GridMinMaxState : GridMinMaxParams
{
    alignas(16) float m_aMin[4];
    alignas(16) float m_aMax[4];
    alignas(16) int32_t m_aMinPos[4];
    alignas(16) int32_t m_aMaxPos[4];

    GridMinMaxState();
    GridMinMaxState(const GridMinMaxState&) = delete;
    GridMinMaxState& operator=(const GridMinMaxState&) = delete;

    // The lanes combined: the value, and its cell by the lane order.
    float LaneMin() const;
    float LaneMax() const;
    int32_t LaneMinPos() const;
    int32_t LaneMaxPos() const;
};

// The sum passes: the sum, the number of cells taking part and the sum of squares (each square
// formed from the widened value; Float32 squares in single precision, per lane).
struct GridSumParams
{
    float* m_pSum4 = nullptr;
    float* m_pSumSq4 = nullptr;
    int64_t m_nSum = 0;
    int64_t m_nCount = 0;
    int64_t m_nSumSq = 0;
};

struct GridSumState : GridSumParams
{
    alignas(16) float m_aSum[4];
    alignas(16) float m_aSumSq[4];

    GridSumState();
    GridSumState(const GridSumState&) = delete;
    GridSumState& operator=(const GridSumState&) = delete;

    float LaneSum() const;
    float LaneSumSq() const;
};

// The count passes: cells equal to m_nLow, or with m_nLow < x <= m_nHigh. Float32 grids compare
// with the splats behind the pointers.
struct GridCountParams
{
    int32_t m_nLow = 0;
    int32_t m_nHigh = 0;
    int64_t m_nCount = 0;
    const float* m_pLow4 = nullptr;
    const float* m_pHigh4 = nullptr;
};

// The passes. A null mask is no mask; the mask has the grid's side (the callers check it).
void GridMinMax(const BaseGrid* g, GridMinMaxParams* r);
void GridMinMax(const BaseGrid* g, const BaseGrid* pMask, GridMinMaxParams* r);
void GridMinMaxPos(const BaseGrid* g, GridMinMaxParams* r);
void GridMinMaxPos(const BaseGrid* g, const BaseGrid* pMask, GridMinMaxParams* r);
// The sum; m_nCount becomes the number of cells taking part (n x n without a mask).
void GridSum(const BaseGrid* g, GridSumParams* r);
void GridSum(const BaseGrid* g, const BaseGrid* pMask, GridSumParams* r);
// The sum, the count and the sum of squares.
void GridSumSquares(const BaseGrid* g, GridSumParams* r);
void GridSumSquares(const BaseGrid* g, const BaseGrid* pMask, GridSumParams* r);
void GridCountInRange(const BaseGrid* g, GridCountParams* r);
void GridCountEqual(const BaseGrid* g, GridCountParams* r);

// The integer root of c x Q - S x S (count, sum of squares, sum), formed in 128 bits and shifted
// right two bits at a time until it fits 64, its root shifted back; 0 when it is not above 0.
uint64_t GridDeviationRoot(int64_t c, int64_t nSumSq, int64_t nSum);

// Cells nFirst .. nEnd - 1 as 32-bit integers: Int8 and Int16 cells times nScale (wrapping),
// UInt1 and Float32 cells as float(nScale) x value in single precision, truncated and saturated.
void GridCellsToInts(const BaseGrid* g, int64_t nFirst, int64_t nEnd, int32_t* pOut, int32_t nScale);

// One group of four cells of a Float32 noise fill: four draws r1 .. r4 of the generator, as
// (r4, r3, r2, r1) times the four scales. Integer grids take the amplitude instead.
struct GridNoiseParams
{
    const float* m_pScale4 = nullptr;
    Tamb::IRandomGenerator* m_pGenerator = nullptr;
    int32_t m_nAmplitude = 0;

    void NextGroup(float* pOut4) const;
};

} // namespace Kesh
