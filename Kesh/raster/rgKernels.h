// Inside the raster folder: the kernel library of the element-wise grid operations. This header
// states the contract, the integer rule and the kernels' declarations; the loops are in
// rgKernelLoops.h, and each family is instantiated for its packings in one of the rgKernels*.cpp
// files (so that no other file compiles them).
//
// The integer rule: a cell reads as a signed 32-bit integer (Int8 and Int16 sign-extended, a
// UInt1 cell 0 or 1); sums and products wrap in 32 bits; a product comes before a division and
// every division truncates toward zero, a zero divisor giving 0 and INT_MIN / -1 giving INT_MIN
// (the pass goes on); Int8 and Int16 stores keep the low 8 or 16 bits; a UInt1 cell becomes 1
// exactly when the result is not 0, the other bits of its byte kept, and no bit at or past the
// count is written. Cells go in ascending order, so an in-place kernel given one grid as both
// operands computes f(x, x). Vector steps give exactly these cells.
//
// Kernels serve the integer packings UInt1, Int8 and Int16; the template arguments are packings
// (Tamb::EPacking values), destination first. A kernel takes its record first (the plain two-grid
// forms read none and may be given null), the cell buffers next and the cell count last; it
// returns nothing, allocates nothing, and writes nothing for a count of 0 or less. The forms:
//
//   Grid<Op>Kernel<Dst, Src>              (record, destination, source, count)   in place
//   Grid<Op>Kernel<Dst, Src1, Src2>       (record, first, second, destination, count), Src1 = Dst
//   Grid<Op>ScaledKernel<...>             the same two forms, op(a, b) x mul / div
//   Grid<Op>ValueKernel<Dst>              (record, cells, count)                  in place, by number
//   Grid<Op>ValueKernel<Dst, Src>         (record, source, destination, count), Src = Dst
//
// Every family is instantiated for all nine pairs (three packings for the number forms).
//
// A new family: its declaration here, its per-cell rule in rgKernelLoops.h (GridRules), its
// definition and instances in an rgKernels*.cpp file (KESH_GRID_DEFINE_* and
// KESH_GRID_INSTANTIATE_*), its passes in rgElementOps.cpp's table (rgPasses.h) with the Float32
// rule beside them, and its model in tests/Kesh/raster/rgReference.h.
#pragma once

#include <cstdint>

#include "raster/rgGridInternal.h"
#include "raster/rgGridParams.h"

namespace Kesh {

// The record of the multiply-add passes: the float factors for the Float32 paths (four lanes
// each, not read by the integer kernels), then the integers.
struct GridMulAddParams
{
    const float* m_pMul4 = nullptr;
    const float* m_pAdd4 = nullptr;
    int32_t m_nMul = 0;
    int32_t m_nAdd = 0;
    int32_t m_nDiv = 1;  // read by the multiply-add-divide pass only
};

// Whether kernels and passes may take the wider steps of processors that have them (AVX2): on
// unless a test turns them off to compare them with the SSE2 steps, which give the same cells.
extern bool g_bGridWideSteps;

// ---- the integer rule ----------------------------------------------------------------------

inline int32_t GridWrapAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
inline int32_t GridWrapSub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
inline int32_t GridWrapMul(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }
inline int32_t GridDiv(int32_t a, int32_t b)
{
    if (b == 0)
        return 0;
    if (b == -1)
        return int32_t(0u - uint32_t(a));
    return a / b;
}

template <int P>
inline int32_t GridReadCell(const void* pCells, int64_t i)
{
    if constexpr (P == Tamb::UInt1)
        return GetPackedBit(pCells, i);
    else
        return static_cast<const typename GridCellType<P>::Type*>(pCells)[i];
}

template <int P>
inline void GridStoreCell(void* pCells, int64_t i, int32_t r)
{
    if constexpr (P == Tamb::UInt1)
        SetPackedBit(pCells, i, r != 0);
    else
        static_cast<typename GridCellType<P>::Type*>(pCells)[i] = typename GridCellType<P>::Type(r);
}

// ---- declarations ----------------------------------------------------------------------------

#define KESH_GRID_KERNEL_PAIR(Name, Record)                                                                      \
    template <int Dst, int Src>                                                                                  \
    void Name(const Record* pRecord, void* pDst, const void* pSrc, int32_t nCount);                              \
    template <int Dst, int Src1, int Src2>                                                                       \
    void Name(const Record* pRecord, const void* pSrc1, const void* pSrc2, void* pDst, int32_t nCount)
#define KESH_GRID_KERNEL_VALUE(Name, Record)                                                                     \
    template <int Dst>                                                                                           \
    void Name(const Record* pRecord, void* pCells, int32_t nCount);                                              \
    template <int Dst, int Src>                                                                                  \
    void Name(const Record* pRecord, const void* pSrc, void* pDst, int32_t nCount)

// a + b, a - b, a x b, a / b; scaled (a op b) x mul / div, for division a x mul / (b x div);
// by number op(a, m_nValue).
KESH_GRID_KERNEL_PAIR(GridAddKernel, GridOpParams);
KESH_GRID_KERNEL_PAIR(GridAddScaledKernel, GridOpParams);
KESH_GRID_KERNEL_VALUE(GridAddValueKernel, GridOpParams);
KESH_GRID_KERNEL_PAIR(GridSubKernel, GridOpParams);
KESH_GRID_KERNEL_PAIR(GridSubScaledKernel, GridOpParams);
KESH_GRID_KERNEL_VALUE(GridSubValueKernel, GridOpParams);
KESH_GRID_KERNEL_PAIR(GridMulKernel, GridOpParams);
KESH_GRID_KERNEL_PAIR(GridMulScaledKernel, GridOpParams);
KESH_GRID_KERNEL_VALUE(GridMulValueKernel, GridOpParams);
KESH_GRID_KERNEL_PAIR(GridDivKernel, GridOpParams);
KESH_GRID_KERNEL_PAIR(GridDivScaledKernel, GridOpParams);
KESH_GRID_KERNEL_VALUE(GridDivValueKernel, GridOpParams);
// The smaller and the larger of a and b (or the number), compared at 32 bits.
KESH_GRID_KERNEL_PAIR(GridMinKernel, GridOpParams);
KESH_GRID_KERNEL_VALUE(GridMinValueKernel, GridOpParams);
KESH_GRID_KERNEL_PAIR(GridMaxKernel, GridOpParams);
KESH_GRID_KERNEL_VALUE(GridMaxValueKernel, GridOpParams);
// m_nValue - a.
KESH_GRID_KERNEL_VALUE(GridAddNegValueKernel, GridOpParams);
// a + b x m_nFactor.
KESH_GRID_KERNEL_PAIR(GridAddMulKernel, GridAddMulParams);

// The operations with one or two numbers (P = m_nFirst or m_nMul, Q = m_nSecond or m_nDiv):
// clamp P if x < P, else Q if x > Q, else x (the lower bound tested first); multiply-divide
// x x P / Q; replace Q if x = P, else x; band x if P < x <= Q, else 0; mask 1 if P < x <= Q,
// else 0 (the number form of "mask", so GridMaskValueKernel); mask value 1 if x = m_nValue,
// else 0 (GridMaskValueValueKernel).
KESH_GRID_KERNEL_VALUE(GridClampValueKernel, GridTwoParams);
KESH_GRID_KERNEL_VALUE(GridMulDivValueKernel, GridMulDivParams);
KESH_GRID_KERNEL_VALUE(GridReplaceValueKernel, GridTwoParams);
KESH_GRID_KERNEL_VALUE(GridBandValueKernel, GridTwoParams);
KESH_GRID_KERNEL_VALUE(GridMaskValueKernel, GridMaskParams);
KESH_GRID_KERNEL_VALUE(GridMaskValueValueKernel, GridMaskValueParams);

// Paint: m_nValue where the mask cell (Src, or Src2) is not 0, else the cell (in place) or the
// base cell (Src1 = Dst); the fill forms write m_nValue into every cell.
KESH_GRID_KERNEL_PAIR(GridPaintKernel, GridPaintParams);
KESH_GRID_KERNEL_VALUE(GridPaintValueKernel, GridPaintParams);

#undef KESH_GRID_KERNEL_PAIR
#undef KESH_GRID_KERNEL_VALUE

// ---- whole-grid scalar passes ----------------------------------------------------------------

// destination cell i = source cell i in the destination's packing (all 16 pairs of the plain
// conversion: the record is not read). Defined in rgKernelLoops.h for rgRepack.cpp.
template <int D, int S>
void GridRepack(const GridOpParams* pRecord, void* pDst, const void* pSrc, int32_t nCount);
// destination cell i = source cell i x m_nValue / m_nDivisor (the nine integer pairs).
template <int D, int S>
void GridRepackScaled(const GridOpParams* pRecord, void* pDst, const void* pSrc, int32_t nCount);
// cell i = cell i x m_nMul + m_nAdd, in place.
template <int P>
void GridMulAdd(const GridMulAddParams* pRecord, void* pCells, int32_t nCount);
// cell i = (cell i x m_nMul + m_nAdd) / m_nDiv, in place.
template <int P>
void GridMulAddDiv(const GridMulAddParams* pRecord, void* pCells, int32_t nCount);

} // namespace Kesh
