// Raster grids: square grids of n x n cells of one packing that map, terrain and placement
// scripts compute on. Cell (x, y) is cell x + y * n (x the column); UInt1 cell i is bit (i & 7)
// of byte i / 8, least significant first. Grids and their cells come from the global allocator;
// every script value that holds a grid holds one reference to it.
//
// This header is what the rest of the engine sees: the abstract grid and its creators. The
// concrete class of each packing, the kernels and the vector helpers are the raster folder's own
// (rgGridInternal.h, rgKernels.h, rgFloat4.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Tamb/fs/fsPersistent.h"

namespace Tamb {

// How a raster grid stores its cells.
enum EPacking : int32_t
{
    UInt1 = 0,
    Int8 = 1,
    Int16 = 2,
    Float32 = 3,
};

} // namespace Tamb

namespace Kesh {

// The element-wise operations: tags of the two-operand operations and their records
// (rgGridParams.h).
struct OpAdd;
struct OpSub;
struct OpMul;
struct OpDiv;
struct OpMin;
struct OpMax;
struct OpAddNeg;  // number minus cell
struct GridOpParams;
struct GridTwoParams;
struct GridMaskParams;
struct GridMulDivParams;
struct GridMaskValueParams;
struct GridAddMulParams;
struct GridUnaryParams;
struct GridMulAddParams;
struct GridPaintParams;
struct GridExcludeParams;
struct GridExcludeScaledParams;
struct GridInterpolateParams;

// The minimum and maximum of a grid's cells: Float32 grids fill the floats, the other packings
// the integers.
struct GridRange
{
    float m_fMin = 0.0f;
    float m_fMax = 0.0f;
    int32_t m_nMin = 0;
    int32_t m_nMax = 0;
};

// Persist class ids of the packings ('xm01', 'xm08', 'xm16', 'xm32'), and the header magic of a
// packing that is none of them ('xm??').
inline constexpr uint32_t aXMGridClassIDs[4] = {0x786D3031, 0x786D3038, 0x786D3136, 0x786D3332};
inline constexpr uint32_t uXMGridUnknownClassID = 0x786D3F3F;

// The largest side a grid is made with: larger and negative sides are refused, not allocated.
inline constexpr int32_t nMaxXMGridSide = 16384;
// No cell buffer, spare room included, is larger than this.
inline constexpr int64_t nMaxXMGridBytes = INT32_MAX;

// The read of a stored side outside 0..nMaxXMGridSide fails with this text.
inline constexpr char errInvalidGridSize[] = "Invalid grid size";

class BaseGrid : public Tamb::IPersistent
{
public:
    BaseGrid(const BaseGrid&) = delete;
    BaseGrid& operator=(const BaseGrid&) = delete;

    // Grid objects live in the global allocator; new answers null when it has no room.
    static void* operator new(size_t nSize) noexcept;
    static void operator delete(void* p) noexcept;

    // Operations 0 to 2 are Tamb::IPersistent's: Persist (the side, for stream versions below 2
    // an empty text, then the cell bytes as in memory), GetClassID and the destructor.

    // 3 to 10, the cell accessors. An index outside 0 .. n * n - 1 reads 0 and writes nothing.
    // Float to integer conversions truncate toward zero and saturate (NaN gives 0); integer
    // cells keep the low 8 or 16 bits of what they are given; a UInt1 cell is set by anything
    // but 0 (+0.0 and -0.0 for floats), and the Add forms never clear it.
    virtual float GetFloat(int64_t i) const = 0;
    virtual int32_t GetInt(int64_t i) const = 0;
    // Bilinear between the cell that (x, y) truncates to and its right and lower neighbours
    // (one axis only on the last row or column); outside the grid the default. UInt1 grids
    // answer that cell without interpolation.
    virtual float GetBilinear(float x, float y, float fDefault) const = 0;
    // The same on fixed-point coordinates of nScale units per cell, in integers.
    virtual int32_t GetBilinearScaled(int32_t x, int32_t y, int32_t nScale, int32_t nDefault) const = 0;
    virtual void SetFloat(int64_t i, float f) = 0;
    virtual void SetInt(int64_t i, int32_t v) = 0;
    virtual void AddFloat(int64_t i, float f) = 0;
    virtual void AddInt(int64_t i, int32_t v) = 0;

    // 11 to 13. New grids have no reference; null when they cannot be made.
    virtual BaseGrid* Clone() const = 0;
    // A new grid of the packing holding these cells converted; multiplied by nNum / nDen on the
    // way unless the two are equal. Null for a packing outside 0..3.
    virtual BaseGrid* Repack(int32_t nPacking, int32_t nNum, int32_t nDen) const = 0;
    virtual int32_t GetBitsPerCell() const = 0;

    // 14 to 32, the operations of the grid library. Until it offers one, every packing answers
    // it as a packing without it does: the untouched destination, no grid, 0, -1 or false.
    virtual BaseGrid* Erode(BaseGrid* pDst) const;
    virtual BaseGrid* Dilate(BaseGrid* pDst) const;
    virtual BaseGrid* Filter(const int32_t* pWeights9, int32_t nDivisor, BaseGrid* pDst, const BaseGrid* pMask,
                             int32_t nMaskScale) const;
    virtual BaseGrid* Transform(int32_t nAngle, int32_t nSize, int32_t nDefaultNum, int32_t nDen) const;
    virtual void Frame(int32_t nWidth, int32_t nNum, int32_t nDen);
    virtual BaseGrid* Outline(int32_t nNum, int32_t nDen) const;
    virtual BaseGrid* Orientation(int32_t nRadius) const;
    virtual BaseGrid* DistanceTransform(bool bInPlace, int32_t nStepNum, int32_t nDen, int32_t nCap);
    virtual BaseGrid* Resize(int32_t nSize, int32_t nKind) const;
    virtual BaseGrid* Extend(int32_t nSize, int32_t nNum, int32_t nDen, bool bCentred) const;
    // Origins as (x, y) pairs.
    virtual BaseGrid* Wave(bool bWeighted, const int32_t* pPointsXY, int32_t nPoints, int32_t nMargin,
                           int32_t nLimit) const;
    // The value below which nFractionNum / nDen of the cells lie, from a histogram of nBuckets
    // between the minimum and the maximum (of the cells in [lo, hi] when lo < hi); Float32
    // grids answer it times nDen. Float32 and Int16; the other packings answer 0.
    virtual int32_t Level(int32_t nFractionNum, int32_t nLow, int32_t nHigh, int32_t nDen, int32_t nBuckets) const;
    // Every cell equals nNum / nDen (Float32) or nNum in the cell's width.
    virtual bool IsUniform(int32_t nNum, int32_t nDen) const;
    // The same packing, byte length and cell bytes.
    virtual bool Equals(const BaseGrid* pOther) const = 0;
    // Float32: every cell compares equal to 0.0; the other packings: every cell byte is 0.
    virtual bool IsEmpty() const = 0;
    // The first cell with lo < x <= hi, or equal to the value (Float32: bounds times 1 / nDen;
    // Int8 and Int16: in the cell's width); -1 when none, and for UInt1 grids.
    virtual int32_t FindInRange(int32_t nLow, int32_t nHigh, int32_t nDen) const;
    virtual int32_t FindValue(int32_t nNum, int32_t nDen) const;
    // Maps the cells' [min, max] onto [lo / nDen, hi / nDen] (Float32) or [lo, hi] and answers
    // the range before; a uniform grid (and Float32 with nDen <= 0) is left and answers zeros.
    virtual GridRange Normalize(int32_t nLow, int32_t nHigh, int32_t nDen);
    // Over exactly the n * n cells; a grid of side 0 answers the start values (the largest
    // float and its negative, or INT_MAX and INT_MIN).
    virtual GridRange MinMax() const = 0;

    // 33 and 34.
    virtual int32_t GetSize() const = 0;
    virtual int32_t GetPacking() const = 0;

    // Element-wise operations. A new grid has the first grid's packing and side (null when
    // that packing is none of the four or the grid cannot be made); an in-place form changes
    // the first grid. The second grid may have any packing and must have the first grid's
    // side; a scaled form's divisor is not 0: the callers check both. Pairs of integer
    // packings follow the integer rule (rgKernels.h), pairs with a Float32 side compute in
    // single precision four cells a step and convert back (rgFloat4.h). Op is one of the tags
    // above; the instances are those the script operators reach.
    template <class Op>
    static BaseGrid* ScalarOpToNewGrid(const BaseGrid* g, const GridOpParams* pRecord);
    template <class Op>
    static BaseGrid* BinaryOpToNewGrid(const BaseGrid* a, const BaseGrid* b);
    // op(a, b) x mul / div; division a x mul / (b x div).
    template <class Op>
    static BaseGrid* ScaledBinaryOpToNewGrid(const BaseGrid* a, const BaseGrid* b, const GridOpParams* pRecord);
    template <class Op>
    static void ScalarOpInPlace(BaseGrid* g, const GridOpParams* pRecord);
    template <class Op>
    static void BinaryOpInPlace(BaseGrid* a, const BaseGrid* b);
    template <class Op>
    static void ScaledBinaryOpInPlace(BaseGrid* a, const BaseGrid* b, const GridOpParams* pRecord);
    // a = a + b x factor, in place, for every pair of packings.
    static void AddScaledInPlace(BaseGrid* a, const BaseGrid* b, const GridAddMulParams* pRecord);

    // One-grid operations with one or two numbers, new grid or in place.
    static BaseGrid* ClampToNewGrid(const BaseGrid* g, const GridTwoParams* pRecord);
    static void ClampInPlace(BaseGrid* g, const GridTwoParams* pRecord);
    static BaseGrid* MulDivToNewGrid(const BaseGrid* g, const GridMulDivParams* pRecord);
    static void MulDivInPlace(BaseGrid* g, const GridMulDivParams* pRecord);
    static BaseGrid* ReplaceToNewGrid(const BaseGrid* g, const GridTwoParams* pRecord);
    static void ReplaceInPlace(BaseGrid* g, const GridTwoParams* pRecord);
    static BaseGrid* BandToNewGrid(const BaseGrid* g, const GridTwoParams* pRecord);
    static void BandInPlace(BaseGrid* g, const GridTwoParams* pRecord);
    static BaseGrid* MaskToNewGrid(const BaseGrid* g, const GridMaskParams* pRecord);
    static void MaskInPlace(BaseGrid* g, const GridMaskParams* pRecord);
    static BaseGrid* MaskValueToNewGrid(const BaseGrid* g, const GridMaskValueParams* pRecord);
    static void MaskValueInPlace(BaseGrid* g, const GridMaskValueParams* pRecord);

    // One-grid operations that change each cell by itself, new grid or in place: -x and |x|
    // (UInt1 bits stay; Int8 and Int16 wrap, so -128 and -32768 keep their value; Float32 0 - x
    // and the larger of 0 - x and x), value minus cell, and powers: 1 for every cell, powf of
    // the exponent's splat (Float32 only; the other packings keep their cells), x x x, and x
    // multiplied by itself n - 1 times in the cell's own type (UInt1 bits stay).
    static BaseGrid* NegateToNewGrid(const BaseGrid* g);
    static void NegateInPlace(BaseGrid* g);
    static BaseGrid* AbsToNewGrid(const BaseGrid* g);
    static void AbsInPlace(BaseGrid* g);
    static BaseGrid* UnaryOpToNewGrid(const BaseGrid* g, const GridUnaryParams* pRecord);
    static void UnaryOpInPlace(BaseGrid* g, const GridUnaryParams* pRecord);
    static BaseGrid* PowZeroToNewGrid(const BaseGrid* g);
    static void PowZeroInPlace(BaseGrid* g);
    static BaseGrid* PowFloatToNewGrid(const BaseGrid* g, const float* pExponent4);
    static void PowFloatInPlace(BaseGrid* g, const float* pExponent4);
    static BaseGrid* SquareToNewGrid(const BaseGrid* g);
    static void SquareInPlace(BaseGrid* g);
    static BaseGrid* PowIntToNewGrid(const BaseGrid* g, const int32_t* pExponent);
    static void PowIntInPlace(BaseGrid* g, const int32_t* pExponent);

    // Linear maps: x x mul + add, and (x x mul + add) / div for the integer packings (Float32
    // cells take x x mul4 + add4 in both); the masked forms map only the cells whose mask cell
    // is above 0 (a set bit; with a Float32 side above 2^-23, in single precision, converted
    // back) and keep the others. The mask may have any packing and has the grid's side.
    void MulAddValues(const GridMulAddParams* pRecord);
    void MulAddDivValues(const GridMulAddParams* pRecord);
    void MulAddValuesMasked(const BaseGrid* pMask, const GridMulAddParams* pRecord);
    void MulAddDivValuesMasked(const BaseGrid* pMask, const GridMulAddParams* pRecord);
    static BaseGrid* MulAddToNewGrid(const BaseGrid* g, const GridMulAddParams* pRecord);
    static BaseGrid* MulAddDivToNewGrid(const BaseGrid* g, const GridMulAddParams* pRecord);
    static BaseGrid* MulAddMaskedToNewGrid(const BaseGrid* g, const BaseGrid* pMask, const GridMulAddParams* pRecord);
    static BaseGrid* MulAddDivMaskedToNewGrid(const BaseGrid* g, const BaseGrid* pMask,
                                              const GridMulAddParams* pRecord);

    // Logic, paint, the inverted products and interpolation (rgLogicOps.cpp): new grids of the
    // first grid's side and packing; the second grid has any packing and the first one's side.
    static BaseGrid* LogicalNotToNewGrid(const BaseGrid* g);
    static void LogicalNotInPlace(BaseGrid* g);
    static BaseGrid* LogicalAndToNewGrid(const BaseGrid* a, const BaseGrid* b);
    static void LogicalAndInPlace(BaseGrid* a, const BaseGrid* b);
    static BaseGrid* LogicalOrToNewGrid(const BaseGrid* a, const BaseGrid* b);
    static void LogicalOrInPlace(BaseGrid* a, const BaseGrid* b);
    static BaseGrid* LogicalXorToNewGrid(const BaseGrid* a, const BaseGrid* b);
    static void LogicalXorInPlace(BaseGrid* a, const BaseGrid* b);
    static BaseGrid* PaintMaskedToNewGrid(const BaseGrid* g, const BaseGrid* pMask, const GridPaintParams* pRecord);
    static void PaintMaskedInPlace(BaseGrid* g, const BaseGrid* pMask, const GridPaintParams* pRecord);
    static BaseGrid* PaintToNewGrid(const BaseGrid* g, const GridPaintParams* pRecord);
    static void PaintInPlace(BaseGrid* g, const GridPaintParams* pRecord);
    static BaseGrid* MulInvToNewGrid(const BaseGrid* a, const BaseGrid* b, const GridExcludeParams* pRecord);
    static BaseGrid* ScaledMulInvToNewGrid(const BaseGrid* a, const BaseGrid* b, const GridExcludeScaledParams* pRecord);
    static BaseGrid* InvMulToNewGrid(const BaseGrid* a, const BaseGrid* b, const GridExcludeParams* pRecord);
    static BaseGrid* ScaledInvMulToNewGrid(const BaseGrid* a, const BaseGrid* b, const GridExcludeScaledParams* pRecord);
    static void MulInvInPlace(BaseGrid* a, const BaseGrid* b, const GridExcludeParams* pRecord);
    static void ScaledMulInvInPlace(BaseGrid* a, const BaseGrid* b, const GridExcludeScaledParams* pRecord);
    static void InvMulInPlace(BaseGrid* a, const BaseGrid* b, const GridExcludeParams* pRecord);
    static void ScaledInvMulInPlace(BaseGrid* a, const BaseGrid* b, const GridExcludeScaledParams* pRecord);
    static BaseGrid* InterpolateToNewGrid(const BaseGrid* a, const BaseGrid* b, const GridInterpolateParams* pRecord);
    static void InterpolateInPlace(BaseGrid* a, const BaseGrid* b, const GridInterpolateParams* pRecord);

    uint32_t GetAllocSize() const { return m_nAllocSize; }
    int64_t GetCount() const { return int64_t(m_nSize) * m_nSize; }

    // References of the script values (and of the few native holders) that keep the grid. The
    // last Release destroys it. Counted atomically: an asynchronous operation may drop its
    // reference on a worker thread.
    void AddRef() { m_nRefs.fetch_add(1, std::memory_order_relaxed); }
    void Release();
    int32_t GetRefs() const { return m_nRefs.load(std::memory_order_relaxed); }
    // Destroys a grid that no holder took (a temporary, a new grid that cannot be handed on).
    static void DestroyUnheld(BaseGrid* p);

    uint8_t* m_pBuffer = nullptr;  // the cell allocation, null when there is none
    uint32_t m_nAllocSize = 0;     // its capacity in bytes
    void* m_pData = nullptr;       // cell 0: m_pBuffer, rounded up to 16 bytes for Float32
    int32_t m_packing = Tamb::UInt1;
    int32_t m_nSize = 0;           // the side n
    uint32_t m_nDataSize = 0;      // the byte length of the n * n cells

protected:
    BaseGrid() = default;
    ~BaseGrid() override = default;

    std::atomic<int32_t> m_nRefs{0};
};

// The capacity in bytes that a grid of that side and packing is allocated with when
// "config.GridSizeExcess" is nExcess (a negative excess counts as 0); -1 when it would pass
// nMaxXMGridBytes or the side is outside 0..nMaxXMGridSide.
int64_t XMGridCapacity(int32_t nSide, int32_t nPacking, int64_t nExcess);
// The byte length of the n * n cells.
int64_t XMGridDataSize(int32_t nSide, int32_t nPacking);

// A new zero-filled grid without references; null for a packing outside 0..3, a side outside
// 0..nMaxXMGridSide, or when the object or its cells cannot be had.
BaseGrid* CreateXMGrid(int32_t nSide, int32_t nPacking);
// By bits per cell: 32 Float32, 16 Int16, 8 Int8, anything else UInt1.
BaseGrid* CreateXMGridForBits(int32_t nBits, int32_t nSide);
// An empty grid of the packing (side 0, no cells) for a persist stream to fill; null for a
// packing outside 0..3 or without room.
BaseGrid* CreateEmptyXMGrid(int32_t nPacking);
// Registers the four packings' creators with the persist factory (once; later calls do nothing).
void RegisterXMGridPersist();

// 1, 8, 16, 32 give UInt1, Int8, Int16, Float32; anything else -1.
int32_t PackingFromBits(int32_t nBits);

// Float to integer as grid values convert: truncation toward zero, saturating, NaN 0.
int32_t SaturateToInt(double v);

} // namespace Kesh
