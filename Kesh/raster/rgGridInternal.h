// Inside the raster folder: the concrete grid of each packing and the cell helpers that the grid
// operations share. Other folders see only rgGrid.h.
#pragma once

#include <cstdint>
#include <cstring>

#include "raster/rgGrid.h"

namespace Kesh {

// The cell type of a packing (UInt1 cells are bits of bytes).
template <int P>
struct GridCellType;
template <>
struct GridCellType<Tamb::UInt1>
{
    using Type = uint8_t;
};
template <>
struct GridCellType<Tamb::Int8>
{
    using Type = int8_t;
};
template <>
struct GridCellType<Tamb::Int16>
{
    using Type = int16_t;
};
template <>
struct GridCellType<Tamb::Float32>
{
    using Type = float;
};

inline constexpr int32_t aGridBitsPerCell[4] = {1, 8, 16, 32};

// Cell i of a UInt1 buffer as 0 or 1; set or cleared with the other bits of its byte kept.
inline int32_t GetPackedBit(const void* pBits, int64_t i)
{
    return (static_cast<const uint8_t*>(pBits)[i >> 3] >> (i & 7)) & 1;
}
void SetPackedBit(void* pBits, int64_t i, int32_t nFlag);

// Clears the bits of a UInt1 buffer's last byte that hold no cell (the buffer holds nCells).
inline void ClearBitsPastCells(void* pBits, int64_t nCells)
{
    if (nCells & 7)
        static_cast<uint8_t*>(pBits)[nCells >> 3] &= uint8_t((1u << (nCells & 7)) - 1);
}

template <int P>
class CXMGrid final : public BaseGrid
{
public:
    using Cell = typename GridCellType<P>::Type;

    // An empty grid: side 0, no cells (the persist factory's start).
    CXMGrid() { m_packing = P; }
    ~CXMGrid() override;

    Tamb::ErrorText Persist(Tamb::IPersistStream* pStream) override;
    uint32_t GetClassID() override { return aXMGridClassIDs[P]; }

    float GetFloat(int64_t i) const override;
    int32_t GetInt(int64_t i) const override;
    float GetBilinear(float x, float y, float fDefault) const override;
    int32_t GetBilinearScaled(int32_t x, int32_t y, int32_t nScale, int32_t nDefault) const override;
    void SetFloat(int64_t i, float f) override;
    void SetInt(int64_t i, int32_t v) override;
    void AddFloat(int64_t i, float f) override;
    void AddInt(int64_t i, int32_t v) override;

    BaseGrid* Clone() const override;
    BaseGrid* Repack(int32_t nPacking, int32_t nNum, int32_t nDen) const override;
    int32_t GetBitsPerCell() const override { return aGridBitsPerCell[P]; }

    int32_t Level(int32_t nFractionNum, int32_t nLow, int32_t nHigh, int32_t nDen, int32_t nBuckets) const override;
    bool IsUniform(int32_t nNum, int32_t nDen) const override;
    bool Equals(const BaseGrid* pOther) const override;
    bool IsEmpty() const override;
    int32_t FindInRange(int32_t nLow, int32_t nHigh, int32_t nDen) const override;
    int32_t FindValue(int32_t nNum, int32_t nDen) const override;
    GridRange Normalize(int32_t nLow, int32_t nHigh, int32_t nDen) override;
    GridRange MinMax() const override;

    int32_t GetSize() const override { return m_nSize; }
    int32_t GetPacking() const override { return P; }

    // The neighbourhood and field operations (rgNeighbour.cpp, rgFields.cpp).
    BaseGrid* Erode(BaseGrid* pDst) const override;
    BaseGrid* Dilate(BaseGrid* pDst) const override;
    BaseGrid* Filter(const int32_t* pWeights9, int32_t nDivisor, BaseGrid* pDst, const BaseGrid* pMask,
                     int32_t nMaskScale) const override;
    void Frame(int32_t nWidth, int32_t nNum, int32_t nDen) override;
    BaseGrid* Outline(int32_t nNum, int32_t nDen) const override;
    BaseGrid* Orientation(int32_t nRadius) const override;
    BaseGrid* DistanceTransform(bool bInPlace, int32_t nStepNum, int32_t nDen, int32_t nCap) override;
    BaseGrid* Wave(bool bWeighted, const int32_t* pPointsXY, int32_t nPoints, int32_t nMargin,
                   int32_t nLimit) const override;

    // Size and placement (rgResample.cpp). Offset: cell (x, y) moves to ((x + dx) mod n,
    // (y + dy) mod n) of a new grid.
    BaseGrid* Transform(int32_t nAngle, int32_t nSize, int32_t nDefaultNum, int32_t nDen) const override;
    BaseGrid* Resize(int32_t nSize, int32_t nKind) const override;
    BaseGrid* Extend(int32_t nSize, int32_t nNum, int32_t nDen, bool bCentred) const override;
    BaseGrid* Offset(int32_t dx, int32_t dy) const;

    // Sizes the grid for m_nSize: the byte length, a zero-filled buffer of the capacity that
    // "config.GridSizeExcess" asks for, and the data pointer. Frees nothing: callers free the
    // old buffer first. False, with no buffer and side 0, when the side is outside
    // 0..nMaxXMGridSide, the capacity passes nMaxXMGridBytes or the allocator has no room.
    // Without bZeroCells the bytes that hold cells are left for the caller to write (all of
    // them), which spares filling a large grid twice; the rest of the buffer is zero still.
    bool Allocate(bool bZeroCells = true);
    void FreeCells();

    Cell* Cells() { return static_cast<Cell*>(m_pData); }
    const Cell* Cells() const { return static_cast<const Cell*>(m_pData); }
    bool Inside(int64_t i) const { return i >= 0 && i < GetCount(); }
};

// The grid of a packing value (0..3) of this object, for code that dispatches on m_packing.
template <int P>
inline CXMGrid<P>* AsXMGrid(BaseGrid* g)
{
    return static_cast<CXMGrid<P>*>(g);
}
template <int P>
inline const CXMGrid<P>* AsXMGrid(const BaseGrid* g)
{
    return static_cast<const CXMGrid<P>*>(g);
}

extern template class CXMGrid<Tamb::UInt1>;
extern template class CXMGrid<Tamb::Int8>;
extern template class CXMGrid<Tamb::Int16>;
extern template class CXMGrid<Tamb::Float32>;

// A new grid whose every cell the caller writes before anyone reads it (see Allocate).
BaseGrid* CreateXMGridForOverwrite(int32_t nSide, int32_t nPacking);

// Repack's cell loop: the source's cells converted into the destination (same side), scaled by
// nNum / nDen when they differ. Both packings are taken from the grids.
void RepackCells(BaseGrid* pDst, const BaseGrid* pSrc, int32_t nNum, int32_t nDen);
// The same over nCount cells of two buffers of those packings (as grid buffers: whole groups of
// four cells, Float32 16-byte aligned); a UInt1 destination keeps its bits from nCount on.
void RepackBuffers(int32_t nDstPacking, void* pDst, int32_t nSrcPacking, const void* pSrc, int32_t nCount,
                   int32_t nNum, int32_t nDen);

} // namespace Kesh
