// Inside the raster folder: the grid queries and placements that scripts ask of one grid. Circle
// stamps and checks in world units, the candidate collectors and draws of random positions, the
// integer noise cells, flood fills and the searches of the query methods.
#pragma once

#include <cstdint>
#include <vector>

#include "Tamb/math/mathPoint.h"
#include "raster/rgGridInternal.h"

namespace Kesh {

struct GridNoiseParams;  // rgGridStats.h

// ---- circles ------------------------------------------------------------------------------------

// Clamp bounds of Add and Mul, or the running minimum and maximum of Check (the caller sets the
// start values and reads the result): floats for Float32 grids, integers for the others.
struct GridCircleParams
{
    float m_fMin = 0.0f;
    float m_fMax = 0.0f;
    int32_t m_nMin = 0;
    int32_t m_nMax = 0;
};

// The circle kernels: the cells whose world point (x * step, y * step) lies within the inner
// radius take the full value, those strictly inside the outer radius a value falling linearly to
// 0 there. Both radii are first rounded up to multiples of (step + 1) / 2, the outer one to at
// least the inner one; geometry is computed wide enough for any int32 centre, radius and step.
// Integer packings use the value itself (scale unused) and store the low bits (UInt1: not 0);
// Float32 grids use value / scale. Check changes no cell. A step of 0 or less touches nothing.
#define KESH_GRID_CIRCLE_KERNEL(Name)                                                                           \
    template <int P>                                                                                             \
    void Name(CXMGrid<P>* g, GridCircleParams* pRecord, int32_t nValue, int32_t nScale, Tamb::Point centre,    \
              int32_t nInner, int32_t nStep, int32_t nOuter)
KESH_GRID_CIRCLE_KERNEL(GridAddCircle);
KESH_GRID_CIRCLE_KERNEL(GridMaxCircle);
KESH_GRID_CIRCLE_KERNEL(GridClampCircle);
KESH_GRID_CIRCLE_KERNEL(GridSetCircle);
KESH_GRID_CIRCLE_KERNEL(GridMulCircle);
KESH_GRID_CIRCLE_KERNEL(GridCheckCircle);
#undef KESH_GRID_CIRCLE_KERNEL

// The dispatchers: the kernel of the grid's packing; another packing value touches nothing.
void GridCheckCircle(BaseGrid* g, GridCircleParams* pRecord, Tamb::Point centre, int32_t nInner, int32_t nStep,
                     int32_t nOuter);
void GridMulCircle(BaseGrid* g, GridCircleParams* pRecord, int32_t nValue, int32_t nScale, Tamb::Point centre,
                   int32_t nInner, int32_t nStep, int32_t nOuter);
void GridAddCircle(BaseGrid* g, GridCircleParams* pRecord, int32_t nValue, int32_t nScale, Tamb::Point centre,
                   int32_t nInner, int32_t nStep, int32_t nOuter);
void GridSetCircle(BaseGrid* g, int32_t nValue, int32_t nScale, Tamb::Point centre, int32_t nInner, int32_t nStep,
                   int32_t nOuter);
void GridClampCircle(BaseGrid* g, int32_t nValue, int32_t nScale, Tamb::Point centre, int32_t nInner,
                     int32_t nStep, int32_t nOuter);
void GridMaxCircle(BaseGrid* g, int32_t nValue, int32_t nScale, Tamb::Point centre, int32_t nInner, int32_t nStep,
                   int32_t nOuter);

// ---- random positions and noise -----------------------------------------------------------------

// The collector state: the Float32 bounds' splats (min x r, max x r), the index of the next cell
// and the integer bounds (min exclusive, max inclusive).
struct GridRandomPosParams
{
    const float* m_pMin4 = nullptr;
    const float* m_pMax4 = nullptr;
    int32_t m_nIndex = 0;
    int32_t m_nMin = 0;
    int32_t m_nMax = 0;
};

// The integer collectors: m_nIndex appended to g_RandomPosCandidates for every cell with
// min < value <= max (and, masked, a mask cell not 0); m_nIndex grows by one per cell.
template <int P>
void GridRandomPos(GridRandomPosParams* pRecord, const void* pCells, int32_t nCount);
template <int P, int M>
void GridRandomPosMasked(GridRandomPosParams* pRecord, const void* pCells, const void* pMask, int32_t nCount);

// The uniform candidates of any grid under any mask (null for none), in cell order: the
// integer collectors for integer pairs, else the float test min x r < v <= max x r with the mask
// cell above 2^-23. The mask has the grid's side (the caller checks it).
void GridRandomPosCandidates(const BaseGrid* g, const BaseGrid* pMask, GridRandomPosParams* pRecord);

// Sets every cell within nRadius of (x, y) to 0 (Int8, Int16, Float32).
void GridClearDisc(BaseGrid* g, int32_t x, int32_t y, int32_t nRadius);

// The integer noise cells: each cell r x amplitude / (2^31 - 1) rounded to nearest, one draw r
// of the record's generator per cell in cell order, low bits stored (UInt1: not 0). FillWithNoise
// runs them for the integer packings.
template <int P>
void GridNoise(const GridNoiseParams* pRecord, void* pCells, int32_t nCount);

// ---- flood fill ---------------------------------------------------------------------------------

// The 4-connected scanline fill of the cells equal to cell (x, y) with v (raw bits compared);
// the cell count, 0 when (x, y) is outside or v equals the start cell. Work items are
// (y << 16) | x, so the side stays below 65536.
int32_t FloodFillGrid(uint16_t* pCells, int32_t nSide, int32_t x, int32_t y, uint16_t v, std::vector<int32_t>& work);
int32_t FloodFillGrid(uint32_t* pCells, int32_t nSide, int32_t x, int32_t y, uint32_t v, std::vector<int32_t>& work);
// Any Int8, Int16 or Float32 grid with a value of its own width (raw bits); UInt1 grids fill
// nothing.
int32_t FloodFillCells(BaseGrid* g, int32_t x, int32_t y, uint32_t uBits, std::vector<int32_t>& work);

// ---- searches -----------------------------------------------------------------------------------

// The box of the cells with lo < v <= hi (Int8, Int16: bounds in the cell's width; Float32:
// float(lo) x r < v <= float(hi) x r, r = 1 / float(scale)); the maxima inclusive. False when
// no cell matches, and for UInt1 grids.
bool GridValueRangeBox(const BaseGrid* g, int32_t nLow, int32_t nHigh, int32_t nScale, int32_t aBox[4]);
// The value-weighted centre in single precision, rounded half away from zero; (0, 0) for UInt1
// grids and when the values taking part sum to 0.
Tamb::Point GridCenterOfMass(const BaseGrid* g);
// Climbs from (x, y) to neighbours at least as high (bMax) or low, never back to a cell of the
// walk; the mask (null for none, same side) admits cells whose value is not 0. (x, y) inside.
Tamb::Point GridClimbToExtremum(const BaseGrid* g, const BaseGrid* pMask, int32_t x, int32_t y, bool bMax);

} // namespace Kesh
