// Grids: width x height cells of 1, 8, 16 or 32-bit unsigned values over the world. Reading
// outside the grid gives the default value, writing outside does nothing. BitGrid stores every
// cell; HierarchicalGrid keeps square tiles that hold one value as a single table entry and gives
// only the tiles that differ inside a block of words in one shared pool.
// Cells are packed by column: a 32-bit word holds 32/bits vertically adjacent cells, the smallest
// row in the lowest bits. A value written into a cell keeps its low bits only.
#pragma once

#include <cstdint>
#include <vector>

#include "Tamb/fs/fsPersist.h"
#include "Tamb/math/mathPoint.h"

namespace Tamb {

class Grid : public IPersistent
{
public:
    // The buffer, when given, is used by dense grids only and is overwritten with the default;
    // the grid does not own it. Negative sizes are taken as 0.
    virtual void Resize(int32_t nWidth, int32_t nHeight, uint32_t uDefault, uint32_t* pBuffer = nullptr) = 0;
    virtual uint32_t Get(int32_t x, int32_t y) = 0;
    virtual void Set(int32_t x, int32_t y, uint32_t uValue) = 0;
    virtual void Fill(uint32_t uValue) = 0;
    // Releases the cell storage; width, height and default stay. Until the next Resize, Get gives
    // the default and Set does nothing.
    virtual void Free() = 0;
    virtual uint32_t Hash() = 0;
    virtual uint32_t GetMaxValue() = 0;
    virtual uint32_t GetDefault() { return m_uDefault; }
    virtual void SetDefault(uint32_t uDefault) { m_uDefault = uDefault; }
    virtual uint64_t GetSizeInBytes() = 0;
    // Turns uniform tile blocks back into single entries; dense grids have nothing to do.
    virtual void Compact() {}

    int32_t GetWidth() const { return m_nWidth; }
    int32_t GetHeight() const { return m_nHeight; }

protected:
    bool Inside(int32_t x, int32_t y) const { return x >= 0 && y >= 0 && x < m_nWidth && y < m_nHeight; }

    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;
    uint32_t m_uDefault = 0;
};

// Fixes the cell width both storage schemes share.
template <int bits>
class BitGridBase : public Grid
{
public:
    static_assert(bits == 1 || bits == 8 || bits == 16 || bits == 32);
    static constexpr int kBits = bits;
    static constexpr int kCellsPerWord = 32 / bits;
    static constexpr uint32_t kMask = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;

    // The value repeated into every cell of a word.
    static constexpr uint32_t Replicate(uint32_t v)
    {
        v &= kMask;
        if constexpr (bits == 1)
            return v ? 0xFFFFFFFFu : 0u;
        else if constexpr (bits == 8)
            return v * 0x01010101u;
        else if constexpr (bits == 16)
            return v * 0x00010001u;
        else
            return v;
    }
};

template <int bits>
class BitGrid final : public BitGridBase<bits>
{
    using Base = BitGridBase<bits>;

public:
    BitGrid() = default;
    BitGrid(int32_t nWidth, int32_t nHeight, uint32_t uDefault);
    ~BitGrid() override;
    BitGrid(const BitGrid&) = delete;
    BitGrid& operator=(const BitGrid&) = delete;

    ErrorText Persist(IPersistStream* pStream) override;
    uint32_t GetClassID() override;

    void Resize(int32_t nWidth, int32_t nHeight, uint32_t uDefault, uint32_t* pBuffer = nullptr) override;
    // Inline: the grid walks call them per cell through the concrete type.
    uint32_t Get(int32_t x, int32_t y) override
    {
        return this->Inside(x, y) && m_pData ? GetCell(x, y) : this->m_uDefault;
    }
    void Set(int32_t x, int32_t y, uint32_t uValue) override
    {
        if (this->Inside(x, y) && m_pData)
            SetCell(x, y, uValue);
    }
    void Fill(uint32_t uValue) override;
    void Free() override;
    uint32_t Hash() override;
    uint32_t GetMaxValue() override { return Base::kMask; }
    uint64_t GetSizeInBytes() override { return WordCount(this->m_nWidth, this->m_nHeight) * 4; }

    // Unchecked cell access for callers that have checked the bounds and that the grid has
    // storage (GetData() not null).
    uint32_t GetCell(int32_t x, int32_t y) const
    {
        constexpr int k = Base::kCellsPerWord;
        const uint32_t w = m_pData[uint64_t(x) + uint64_t(this->m_nWidth) * uint64_t(y / k)];
        return (w >> ((y % k) * bits)) & Base::kMask;
    }
    void SetCell(int32_t x, int32_t y, uint32_t uValue)
    {
        constexpr int k = Base::kCellsPerWord;
        uint32_t& w = m_pData[uint64_t(x) + uint64_t(this->m_nWidth) * uint64_t(y / k)];
        const int shift = (y % k) * bits;
        w = (w & ~(Base::kMask << shift)) | ((uValue & Base::kMask) << shift);
    }

    const uint32_t* GetData() const { return m_pData; }
    uint32_t* GetData() { return m_pData; }
    static uint64_t WordCount(int32_t nWidth, int32_t nHeight);

    // Clears the 4-connected region of set cells containing (x, y) and returns its cell count;
    // the work stack (span triples left, right, row) is the caller's, so repeated calls do not
    // allocate. The box, when given, gets the region's 2D bounds, maximum exclusive.
    // Meant for 1-bit grids; wider grids take every non-zero cell as set.
    int32_t MeasureRegion(int32_t x, int32_t y, std::vector<int32_t>& stack, Box* pBox = nullptr);

    // Cells x0..x1 (inclusive) of row y take the value; nothing when x1 < x0. No bounds check:
    // callers pass cells inside the grid.
    void SetRowSpan(int32_t x0, int32_t x1, int32_t y, uint32_t uValue);

private:
    void ClearSpansInRow(int32_t nFrom, int32_t nTo, int32_t nRow, std::vector<int32_t>& stack);

    bool m_bOwnsData = false;
    uint32_t* m_pData = nullptr;
};

template <int tile, int bits>
class HierarchicalGrid : public BitGridBase<bits>
{
    using Base = BitGridBase<bits>;

public:
    static constexpr uint64_t kBlockWords = uint64_t(tile) * tile * bits / 32;

    HierarchicalGrid() = default;
    // Every cell starts with the default, as in a dense grid.
    HierarchicalGrid(int32_t nWidth, int32_t nHeight, uint32_t uDefault);
    // Takes the source's size and cells with default 0.
    HierarchicalGrid(const HierarchicalGrid& o);
    HierarchicalGrid& operator=(const HierarchicalGrid&) = delete;
    ~HierarchicalGrid() override;

    ErrorText Persist(IPersistStream* pStream) override;
    uint32_t GetClassID() override;

    // Keeps the grid's default; every cell reads 0 afterwards.
    void Resize(int32_t nWidth, int32_t nHeight, uint32_t uDefault, uint32_t* pBuffer = nullptr) override;
    uint32_t Get(int32_t x, int32_t y) override;
    void Set(int32_t x, int32_t y, uint32_t uValue) override;
    void Fill(uint32_t uValue) override;
    void Free() override;
    uint32_t Hash() override;
    uint32_t GetMaxValue() override { return Base::kMask; }
    uint64_t GetSizeInBytes() override;
    void Compact() override;

    void CopyFrom(const HierarchicalGrid& src);
    // Null when the allocation fails.
    HierarchicalGrid* Clone() const;

    // Unchecked cell access for callers that have checked the bounds.
    uint32_t GetCell(int32_t x, int32_t y) const;
    void SetCell(int32_t x, int32_t y, uint32_t uValue);
    // Cells x0..x1 (inclusive) of row y take the value, tile by tile: a tile that already holds
    // it uniformly stays one entry. x0 and y are clamped into the grid, the end to the width.
    void SetRowSpan(int32_t x0, int32_t x1, int32_t y, uint32_t uValue);

    // Appends a block with every cell holding the value; returns its table entry.
    int32_t AddTileBlock(uint32_t uValue);
    // Removes the block of an entry and moves the later blocks down; the caller overwrites the
    // entry itself.
    void EraseTileBlock(int32_t nEntry);

    int32_t GetTilesX() const { return m_nTilesX; }
    int32_t GetTilesY() const { return m_nTilesY; }
    const int32_t* GetTiles() const { return m_pTiles; }
    uint64_t GetPoolWords() const { return m_Blocks.size(); }

private:
    int32_t* m_pTiles = nullptr;
    std::vector<uint32_t> m_Blocks;
    int32_t m_nTilesX = 0;
    int32_t m_nTilesY = 0;
    uint64_t m_uBlockWords = kBlockWords;
};

extern template class BitGrid<1>;
extern template class BitGrid<8>;
extern template class BitGrid<16>;
extern template class BitGrid<32>;
extern template class HierarchicalGrid<16, 8>;
extern template class HierarchicalGrid<16, 16>;
extern template class HierarchicalGrid<16, 32>;
extern template class HierarchicalGrid<64, 1>;
extern template class HierarchicalGrid<128, 1>;
extern template class HierarchicalGrid<128, 8>;
extern template class HierarchicalGrid<128, 16>;
extern template class HierarchicalGrid<128, 32>;

} // namespace Tamb
