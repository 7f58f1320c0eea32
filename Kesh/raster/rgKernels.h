// Inside the raster folder: the integer rule of the element-wise kernels, the parameter records
// they read, and the whole-grid scalar passes (repack, multiply-add, multiply-add-divide).
//
// The integer rule: a cell reads as a signed 32-bit integer (Int8 and Int16 sign-extended, a
// UInt1 cell 0 or 1); sums and products wrap in 32 bits; a product comes before a division and
// every division truncates toward zero, a zero divisor giving 0 and INT_MIN / -1 giving INT_MIN
// (the pass goes on); Int8 and Int16 stores keep the low 8 or 16 bits; a UInt1 cell becomes 1
// exactly when the result is not 0, the other bits of its byte kept. Cells go in ascending order.
//
// A kernel takes its record first, the cell buffers next (sources, then the destination of a
// new-grid form; an in-place form's first buffer is also its destination) and the cell count
// last. It returns nothing, allocates nothing, and writes nothing for a count of 0 or less; the
// callers compute every case with a Float32 grid themselves (rgFloat4.h).
#pragma once

#include <cstdint>
#include <cstring>

#include "raster/rgGridInternal.h"

namespace Kesh {

// The record of the two-operand operations: the float operand in four lanes for the Float32
// paths, beside the integer operand (the number as the script gave it, or the multiplier) and
// the divisor of a scaled form.
struct alignas(16) GridOpParams
{
    float m_vSplat[4] = {0, 0, 0, 0};
    int32_t m_nValue = 0;
    int32_t m_nDivisor = 0;
};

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

// ---- whole-grid scalar passes --------------------------------------------------------------

// destination cell i = source cell i in the destination's packing. The record is not read.
template <int D, int S>
void GridRepack(const GridOpParams* /*pRecord*/, void* pDst, const void* pSrc, int32_t nCount)
{
    if (nCount <= 0)
        return;
    if constexpr (D == S && D != Tamb::UInt1)
        std::memcpy(pDst, pSrc, size_t(nCount) * sizeof(typename GridCellType<D>::Type));
    else if constexpr (D == Tamb::UInt1 && S == Tamb::UInt1)
    {
        // Whole bytes at once; the last byte's bits past the count stay the destination's.
        const size_t nBytes = size_t(nCount) >> 3;
        std::memcpy(pDst, pSrc, nBytes);
        if (const int32_t nRest = nCount & 7)
        {
            const uint8_t uMask = uint8_t((1u << nRest) - 1);
            uint8_t& d = static_cast<uint8_t*>(pDst)[nBytes];
            d = uint8_t((d & ~uMask) | (static_cast<const uint8_t*>(pSrc)[nBytes] & uMask));
        }
    }
    else
        for (int32_t i = 0; i < nCount; ++i)
            GridStoreCell<D>(pDst, i, GridReadCell<S>(pSrc, i));
}

// destination cell i = source cell i x m_nValue / m_nDivisor.
template <int D, int S>
void GridRepackScaled(const GridOpParams* pRecord, void* pDst, const void* pSrc, int32_t nCount)
{
    const int32_t nMul = pRecord->m_nValue, nDiv = pRecord->m_nDivisor;
    for (int32_t i = 0; i < nCount; ++i)
        GridStoreCell<D>(pDst, i, GridDiv(GridWrapMul(GridReadCell<S>(pSrc, i), nMul), nDiv));
}

// cell i = cell i x m_nMul + m_nAdd, in place.
template <int P>
void GridMulAdd(const GridMulAddParams* pRecord, void* pCells, int32_t nCount)
{
    const int32_t nMul = pRecord->m_nMul, nAdd = pRecord->m_nAdd;
    for (int32_t i = 0; i < nCount; ++i)
        GridStoreCell<P>(pCells, i, GridWrapAdd(GridWrapMul(GridReadCell<P>(pCells, i), nMul), nAdd));
}

// cell i = (cell i x m_nMul + m_nAdd) / m_nDiv, in place.
template <int P>
void GridMulAddDiv(const GridMulAddParams* pRecord, void* pCells, int32_t nCount)
{
    const int32_t nMul = pRecord->m_nMul, nAdd = pRecord->m_nAdd, nDiv = pRecord->m_nDiv;
    for (int32_t i = 0; i < nCount; ++i)
        GridStoreCell<P>(pCells, i, GridDiv(GridWrapAdd(GridWrapMul(GridReadCell<P>(pCells, i), nMul), nAdd), nDiv));
}

} // namespace Kesh
