// The records and kernels of the logic operations, paint, the inverted products, interpolation
// and perturbation (the dispatchers are members of Kesh::BaseGrid, in rgGrid.h). The kernels
// follow rgKernels.h's contract and forms; pairs with a Float32 side run in the dispatchers, four
// cells a step.
#pragma once

#include <cstdint>

#include "raster/rgGrid.h"

namespace Kesh {

// The inverted products with mul = div: K the sum of the mirrored grid's minimum and maximum.
struct GridExcludeParams
{
    int32_t m_nValue = 0;
    const float* m_pValue4 = nullptr;  // K in four lanes (Float32 paths)
};

// The inverted products scaled by mul / div (div never 0).
struct GridExcludeScaledParams
{
    int32_t m_nValue = 0;
    int32_t m_nMul = 1;
    int32_t m_nDiv = 1;
    const float* m_pValue4 = nullptr;  // K in four lanes
    const float* m_pRatio4 = nullptr;  // mul / div in single precision, four lanes
};

// Interpolation: the integer paths step by at least m_nMinStep, the Float32 ones by the splat
// of numerator / scale; m_nPercent is 0..100 and m_fFraction percent x 0.01.
struct GridInterpolateParams
{
    const float* m_pStep4 = nullptr;
    int32_t m_nPercent = 0;
    int32_t m_nMinStep = 0;
    float m_fFraction = 0.0f;
};

// In place (record, destination, source, count) and two sources (record, first, second,
// destination, count), destination first, for the nine integer pairs.
#define KESH_GRID_LOGIC_PAIR(Name, Record)                                                                       \
    template <int Dst, int Src>                                                                                  \
    void Name(const Record* pRecord, void* pDst, const void* pSrc, int32_t nCount);                              \
    template <int Dst, int Src1, int Src2>                                                                       \
    void Name(const Record* pRecord, const void* pSrc1, const void* pSrc2, void* pDst, int32_t nCount)

// The logic kernels read no record (they may be given null).
struct GridNoRecord
{
};
// 1 when both are not 0; 1 when either is; the 32-bit exclusive or (a UInt1 cell set when it is
// not 0); not: 1 where the cell is 0 (in place (record, cells, count), copy (record, source,
// destination, count)).
KESH_GRID_LOGIC_PAIR(GridLandKernel, GridNoRecord);
KESH_GRID_LOGIC_PAIR(GridLorKernel, GridNoRecord);
KESH_GRID_LOGIC_PAIR(GridLxorKernel, GridNoRecord);
template <int Dst>
void GridLnotKernel(const GridNoRecord* pRecord, void* pCells, int32_t nCount);
template <int Dst, int Src>
void GridLnotKernel(const GridNoRecord* pRecord, const void* pSrc, void* pDst, int32_t nCount);

// (K - a) x b, a x (K - b); scaled: the product x mul / div.
KESH_GRID_LOGIC_PAIR(GridInvMulKernel, GridExcludeParams);
KESH_GRID_LOGIC_PAIR(GridInvMulScaledKernel, GridExcludeScaledParams);
KESH_GRID_LOGIC_PAIR(GridMulInvKernel, GridExcludeParams);
KESH_GRID_LOGIC_PAIR(GridMulInvScaledKernel, GridExcludeScaledParams);
// a moved toward b by the percentage of the distance, at least the minimum step, never past b.
KESH_GRID_LOGIC_PAIR(GridInterpolateKernel, GridInterpolateParams);

#undef KESH_GRID_LOGIC_PAIR

// The set bits of UInt1 buffers combined in place: whole 16-byte blocks, then bit by bit; no
// bit at or past the count is written.
void GridBitsAndInPlace(void* pDst, const void* pSrc, int32_t nCount);
void GridBitsOrInPlace(void* pDst, const void* pSrc, int32_t nCount);
void GridBitsXorInPlace(void* pDst, const void* pSrc, int32_t nCount);

// The passes behind the dispatchers, on grid buffers (whole groups of four cells, Float32 cells
// 16-byte aligned): a of packing nDst (the destination's), b of nSrc; bNew writes pDst from a,
// otherwise pDst is a and is changed in place. Not and Fill read only a (Fill not even that).
enum class EGridLogicOp : int32_t
{
    Land,
    Lor,
    Lxor,
    Lnot,
    PaintMasked,  // GridPaintParams, b the mask
    Fill,         // GridPaintParams
    InvMul,       // GridExcludeParams
    InvMulScaled, // GridExcludeScaledParams
    MulInv,       // GridExcludeParams
    MulInvScaled, // GridExcludeScaledParams
    Interpolate,  // GridInterpolateParams
    Count,
};
void RunGridLogicPass(EGridLogicOp op, const void* pRecord, int32_t nDst, int32_t nSrc, const void* pA, const void* pB,
                      void* pDst, int32_t nCount, bool bNew);

// Perturbation of Float32 grids of one side: destination cell (x, y) is the source cell at the
// position displaced by (p x 2 - 1) x side x amount; clamp truncates and clamps to the edge,
// fade edges rounds and shrinks the displacement to 0 at the border, mirror reflects once. A
// position still outside after the mode's rule is clamped to the edge. The destination is none of
// the other grids. Returns it, or null when the grids are not four Float32 grids of one side.
BaseGrid* GridPerturbClamp(BaseGrid* pDst, const BaseGrid* pSrc, const BaseGrid* pX, const BaseGrid* pY, float fAmount);
BaseGrid* GridPerturbFadeEdges(BaseGrid* pDst, const BaseGrid* pSrc, const BaseGrid* pX, const BaseGrid* pY,
                               float fAmount);
BaseGrid* GridPerturbMirror(BaseGrid* pDst, const BaseGrid* pSrc, const BaseGrid* pX, const BaseGrid* pY, float fAmount);

} // namespace Kesh
