// Inside the raster folder: the kernels of the one-grid operations, under rgKernels.h's contract
// and integer rule: the statistics kernels (rgKernelsStats.cpp), which accumulate into their
// record and write no cell, and the sign, power and linear-map kernels (rgKernelsUnary.cpp).
// Every family is instantiated for the three integer packings (the masked forms for the nine
// pairs of grid and mask).
#pragma once

#include <cstdint>

#include "raster/rgGridStats.h"
#include "raster/rgKernels.h"

namespace Kesh {

// ---- statistics: (record, cells [, mask cells], count) ----------------------------------------
// A mask cell selects when it is not 0. The record's integer fields accumulate (rgGridStats.h);
// counts and sums are 64-bit.

#define KESH_GRID_STATS_KERNEL(Name, Record)                                                                     \
    template <int Src>                                                                                           \
    void Name(Record* pRecord, const void* pCells, int32_t nCount);                                              \
    template <int Src, int Mask>                                                                                 \
    void Name(Record* pRecord, const void* pCells, const void* pMask, int32_t nCount)

// The minimum and the maximum; with positions the cell index of each (m_nIndex grows by every
// cell, selected or not).
KESH_GRID_STATS_KERNEL(GridMinMaxKernel, GridMinMaxParams);
KESH_GRID_STATS_KERNEL(GridMinMaxPosKernel, GridMinMaxParams);
// m_nSum + x and m_nCount + 1 for every cell taking part; the squares version also m_nSumSq + x x x.
KESH_GRID_STATS_KERNEL(GridSumKernel, GridSumParams);
KESH_GRID_STATS_KERNEL(GridSumSquaresKernel, GridSumParams);

#undef KESH_GRID_STATS_KERNEL

// m_nCount + 1 for every cell equal to m_nLow, or with m_nLow < x <= m_nHigh.
template <int Src>
void GridCountEqualKernel(GridCountParams* pRecord, const void* pCells, int32_t nCount);
template <int Src>
void GridCountInRangeKernel(GridCountParams* pRecord, const void* pCells, int32_t nCount);

// ---- one grid, cell by cell -------------------------------------------------------------------
// In place (record, cells, count) and copy (record, source, destination, count); the record is
// not read where it is void (and may be null).

#define KESH_GRID_UNARY_KERNEL(Name, Record)                                                                     \
    template <int Dst>                                                                                           \
    void Name(const Record* pRecord, void* pCells, int32_t nCount);                                              \
    template <int Dst, int Src>                                                                                  \
    void Name(const Record* pRecord, const void* pSrc, void* pDst, int32_t nCount)

// -x and |x| at 32 bits (so the smallest Int8 and Int16 values keep theirs; a bit stays).
KESH_GRID_UNARY_KERNEL(GridNegateKernel, void);
KESH_GRID_UNARY_KERNEL(GridAbsKernel, void);
// 1; x x x; x itself (a real exponent on an integer packing); x multiplied by itself n - 1 times
// (n from the record, x itself for n < 2).
KESH_GRID_UNARY_KERNEL(GridPowZeroKernel, void);
KESH_GRID_UNARY_KERNEL(GridPowSquareKernel, void);
KESH_GRID_UNARY_KERNEL(GridPowFloatKernel, void);
KESH_GRID_UNARY_KERNEL(GridPowIntKernel, int32_t);
// x x m_nMul + m_nAdd, and (x x m_nMul + m_nAdd) / m_nDiv.
KESH_GRID_UNARY_KERNEL(GridMulAddValueKernel, GridMulAddParams);
KESH_GRID_UNARY_KERNEL(GridMulAddDivValueKernel, GridMulAddParams);

#undef KESH_GRID_UNARY_KERNEL

// The same maps where the mask cell is above 0 (a set bit), the cell itself elsewhere: in place
// (record, cells, mask, count) and copy (record, source, mask, destination, count), Src1 = Dst.
#define KESH_GRID_MASKED_KERNEL(Name)                                                                            \
    template <int Dst, int Mask>                                                                                 \
    void Name(const GridMulAddParams* pRecord, void* pCells, const void* pMask, int32_t nCount);                 \
    template <int Dst, int Src1, int Mask>                                                                       \
    void Name(const GridMulAddParams* pRecord, const void* pSrc, const void* pMask, void* pDst, int32_t nCount)

KESH_GRID_MASKED_KERNEL(GridMulAddMaskedKernel);
KESH_GRID_MASKED_KERNEL(GridMulAddDivMaskedKernel);

#undef KESH_GRID_MASKED_KERNEL

} // namespace Kesh
