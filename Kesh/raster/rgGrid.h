// Square value grids that scripts compute on: side x side cells, row-major, of one packing.
// Reference counted: every script value and every operation that keeps a grid holds one.
#pragma once

#include <atomic>
#include <cstdint>

namespace Tamb {
enum EGridPacking : int32_t
{
    UInt1 = 0,
    Int8 = 1,
    Int16 = 2,
    Float32 = 3,
};
} // namespace Tamb

namespace Kesh {

class BaseGrid
{
public:
    BaseGrid(const BaseGrid&) = delete;
    BaseGrid& operator=(const BaseGrid&) = delete;

    void AddRef() { m_nRefs.fetch_add(1, std::memory_order_relaxed); }
    // Deletes the grid with its last reference.
    void Release();

    int32_t m_packing = Tamb::Int8;
    int32_t m_nSize = 0;
    void* m_pData = nullptr;

protected:
    BaseGrid() = default;
    virtual ~BaseGrid();

private:
    std::atomic<int32_t> m_nRefs{0};
};

class CXMGrid final : public BaseGrid
{
public:
    // Any packing as an integer (floats truncated toward zero, saturating, NaN 0); 0 outside.
    int32_t GetInt(int64_t i) const;
    float GetFloatAt(int64_t i) const;
    // Stored as the packing holds it (low bits; UInt1 stores whether v is non-zero).
    void SetInt(int64_t i, int32_t v);
    void SetFloatAt(int64_t i, float f);
    // Bilinear between the four cells around (x, y), clamped into the grid.
    float GetFloat(float x, float y) const;
    void MinMax(float& fMin, float& fMax) const;
    int64_t GetCount() const { return int64_t(m_nSize) * m_nSize; }

private:
    friend CXMGrid* CreateXMGrid(int32_t nSide, int32_t nPacking);
    CXMGrid() = default;
    ~CXMGrid() override = default;
};

// The largest side a grid is made with: larger requests are refused, not allocated.
inline constexpr int32_t nMaxXMGridSide = 16384;

// A zero-filled grid without references (side 0: an empty grid without storage); null for a
// packing outside 0..3, a side outside 0..nMaxXMGridSide or when its storage cannot be had.
CXMGrid* CreateXMGrid(int32_t nSide, int32_t nPacking);
// 1, 8, 16, 32 give UInt1, Int8, Int16, Float32; anything else -1.
int32_t PackingFromBits(int32_t nBits);

// Float to integer as grid values convert: truncation toward zero, saturating, NaN 0.
int32_t SaturateToInt(double v);

} // namespace Kesh
