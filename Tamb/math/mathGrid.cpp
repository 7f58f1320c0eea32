/*
 * Stores two-dimensional arrays of small unsigned cells, either dense or in square tiles, and
 * saves and loads both. In both layouts a 32-bit word holds vertically adjacent cells of one
 * column, so a row's cells lie in neighbouring words at the same bit position. A tiled grid has
 * one entry per tile: a value of 0 or more is the value of the whole tile, a negative one is the
 * complement of a word offset into the shared pool m_Blocks. Writing a different value turns a
 * uniform tile into a block, and Compact turns uniform blocks back into entries. Loading builds
 * the new content aside and replaces the old only when nothing can fail any more.
 */
#include "math/mathGrid.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "base/tbXXHash.h"

namespace Tamb {

namespace {

// Declared without a body, so a grid type that has no id below fails to compile in GetClassID.
template <class T>
struct GridClassID;
template <> struct GridClassID<BitGrid<1>> { static constexpr uint32_t v = 0x31524742; };
template <> struct GridClassID<BitGrid<8>> { static constexpr uint32_t v = 0x38524742; };
template <> struct GridClassID<BitGrid<16>> { static constexpr uint32_t v = 0x41524742; };
template <> struct GridClassID<BitGrid<32>> { static constexpr uint32_t v = 0x42524742; };
template <> struct GridClassID<HierarchicalGrid<16, 8>> { static constexpr uint32_t v = 0x38414748; };
template <> struct GridClassID<HierarchicalGrid<16, 16>> { static constexpr uint32_t v = 0x41414748; };
template <> struct GridClassID<HierarchicalGrid<16, 32>> { static constexpr uint32_t v = 0x42414748; };
template <> struct GridClassID<HierarchicalGrid<64, 1>> { static constexpr uint32_t v = 0x31434748; };
// Stored grid files carry this id, off the naming scheme of the others.
template <> struct GridClassID<HierarchicalGrid<128, 1>> { static constexpr uint32_t v = 0x74726772; };
template <> struct GridClassID<HierarchicalGrid<128, 8>> { static constexpr uint32_t v = 0x38444748; };
template <> struct GridClassID<HierarchicalGrid<128, 16>> { static constexpr uint32_t v = 0x41444748; };
template <> struct GridClassID<HierarchicalGrid<128, 32>> { static constexpr uint32_t v = 0x42444748; };

// Raw lengths are 32-bit: large word arrays go in pieces. A null source writes zeros (a grid
// whose storage was freed).
ErrorText PersistWords(IPersistStream* s, void* pWords, uint64_t uCount)
{
    // 2^26 words are 2^28 bytes, so the byte length of a piece fits the 32-bit parameter.
    constexpr uint64_t kChunk = uint64_t(1) << 26;
    // Shared by all calls and must stay zero. The readers below pass a null pointer only with a
    // count of 0, so nothing is read into it.
    static uint32_t s_Zeros[1024];
    uint8_t* p = static_cast<uint8_t*>(pWords);
    while (uCount)
    {
        // A null source with 2500 words goes out as 1024, 1024 and 452.
        uint64_t n = std::min(uCount, p ? kChunk : uint64_t(1024));
        if (ErrorText err = s->PersistRaw(p ? static_cast<void*>(p) : s_Zeros, uint32_t(n * 4)))
            return err;
        if (p)
            p += n * 4;
        uCount -= n;
    }
    return nullptr;
}

// Raw words of a stream in the other byte order come in reversed as well. Told by the reader's
// class: the stream's flag bits are its users' too (a save marks its handle section with 0x2).
void FixWordOrder(IPersistStream* s, uint32_t* p, uint64_t uCount)
{
    if (dynamic_cast<CStreamPSReadSwapped*>(s))
        for (uint64_t i = 0; i < uCount; ++i)
            p[i] = __builtin_bswap32(p[i]);
}

// A negative size counts as empty.
int32_t NonNegative(int32_t n) { return n < 0 ? 0 : n; }

} // namespace

// ---------------------------------------------------------------- dense grids

template <int bits>
BitGrid<bits>::BitGrid(int32_t nWidth, int32_t nHeight, uint32_t uDefault)
{
    this->m_nWidth = nWidth;
    this->m_nHeight = nHeight;
    this->m_uDefault = uDefault;
    Resize(nWidth, nHeight, uDefault, nullptr);
}

template <int bits>
BitGrid<bits>::~BitGrid()
{
    // A buffer handed to Resize still belongs to the caller.
    if (m_bOwnsData)
        delete[] m_pData;
}

template <int bits>
uint32_t BitGrid<bits>::GetClassID()
{
    return GridClassID<BitGrid<bits>>::v;
}

// Each column is packed downward, so only the height is divided by the cells per word, rounded up.
// With four cells to a word, 10 x 9 cells take 10 * 3 = 30 words.
template <int bits>
uint64_t BitGrid<bits>::WordCount(int32_t nWidth, int32_t nHeight)
{
    constexpr int k = Base::kCellsPerWord;
    return uint64_t(NonNegative(nWidth)) * ((uint64_t(NonNegative(nHeight)) + k - 1) / k);
}

// Drops the old cells and sets all to uDefault. A given pBuffer is used in place and overwritten:
// it must hold WordCount words, outlive its use here and not be the grid's own storage, which is
// freed first. An empty grid without a buffer has a null m_pData.
template <int bits>
void BitGrid<bits>::Resize(int32_t nWidth, int32_t nHeight, uint32_t uDefault, uint32_t* pBuffer)
{
    Free();
    this->m_nWidth = NonNegative(nWidth);
    this->m_nHeight = NonNegative(nHeight);
    this->m_uDefault = uDefault;
    m_pData = pBuffer;
    m_bOwnsData = false;
    const uint64_t n = WordCount(this->m_nWidth, this->m_nHeight);
    if (n && !pBuffer)
    {
        m_pData = new uint32_t[n];
        m_bOwnsData = true;
    }
    Fill(uDefault);
}

// Writes whole words, so the spare cells below the last row get the value too.
template <int bits>
void BitGrid<bits>::Fill(uint32_t uValue)
{
    if (m_pData)
        std::fill_n(m_pData, WordCount(this->m_nWidth, this->m_nHeight), Base::Replicate(uValue));
}

// The sizes stay as they were, so a freed grid is still saved at its full size, with zeros for its
// cells.
template <int bits>
void BitGrid<bits>::Free()
{
    if (m_bOwnsData)
        delete[] m_pData;
    m_bOwnsData = false;
    m_pData = nullptr;
}

template <int bits>
uint32_t BitGrid<bits>::Hash()
{
    if (!m_pData)
        return 0;
    const uint32_t h = XXHash32(m_pData, WordCount(this->m_nWidth, this->m_nHeight) * 4);
    // Width and height are mixed in so that the shape counts as well as the words.
    return (uint32_t(this->m_nHeight) << 12) ^ h ^ uint32_t(this->m_nWidth);
}

template <int bits>
ErrorText BitGrid<bits>::Persist(IPersistStream* s)
{
    // Locals, because a read stores into them: if it fails, the grid still has its own sizes.
    int32_t w = this->m_nWidth, h = this->m_nHeight;
    uint32_t d = this->m_uDefault;
    if (ErrorText err = s->PersistInt32(&w))
        return err;
    if (ErrorText err = s->PersistInt32(&h))
        return err;
    if (ErrorText err = s->PersistUInt32(&d))
        return err;
    if (s->IsWriting())
        return PersistWords(s, m_pData, WordCount(w, h));

    // Reading: the grid keeps its previous content until the whole grid has been read.
    if (w < 0 || h < 0)
        return ReturnError(errPersistError, "grid size %d x %d", w, h);
    const uint64_t n = WordCount(w, h);
    // Asked before allocating, so that a damaged size does not first lead to a huge allocation.
    if (ErrorText err = s->CheckReadable(n * 4))
        return err;
    std::unique_ptr<uint32_t[]> buf;
    if (n)
    {
        buf.reset(new (std::nothrow) uint32_t[n]);
        if (!buf)
            return ReturnError(errAllocationError, "grid of %llu words", (unsigned long long)n);
        if (ErrorText err = PersistWords(s, buf.get(), n))
            return err;
        FixWordOrder(s, buf.get(), n);
    }
    // Nothing below can fail, so the old content may go now.
    Free();
    this->m_nWidth = w;
    this->m_nHeight = h;
    this->m_uDefault = d;
    m_pData = buf.release();
    m_bOwnsData = m_pData != nullptr;
    return nullptr;
}

// Counts the nonzero cells connected to (x, y) through their sides, and clears them on the way.
// The stack holds triples of left, right (exclusive) and row. With rows 110 and 011, a start at
// (0, 0) clears span 0-2 in row 0, then span 1-3 in row 1: the count is 4 and the box runs from
// (0, 0) to (3, 2), its maximum exclusive. When 0 is returned, pBox is not written.
template <int bits>
int32_t BitGrid<bits>::MeasureRegion(int32_t x, int32_t y, std::vector<int32_t>& stack, Box* pBox)

{
    if (!this->Inside(x, y))
        return 0;
    stack.clear();
    stack.reserve(size_t(6) * size_t(this->m_nHeight));
    if (Get(x, y) == 0)
        return 0;
    ClearSpansInRow(x, x + 1, y, stack);
    int32_t minX = x, maxX = x + 1, minY = y, maxY = y, count = 0;
    while (!stack.empty())
    {
        const int32_t row = stack.back();
        const int32_t right = stack[stack.size() - 2];
        const int32_t left = stack[stack.size() - 3];
        stack.resize(stack.size() - 3);
        count += right - left;
        // The row a span was reached from is scanned again too; its cleared cells read as 0, so
        // the loop ends.
        if (row > 0)
            ClearSpansInRow(left, right, row - 1, stack);
        if (row + 1 < this->m_nHeight)
            ClearSpansInRow(left, right, row + 1, stack);
        minX = std::min(minX, left);
        maxX = std::max(maxX, right);
        if (row < minY)
            minY = row;
        else
            maxY = std::max(maxY, row);
    }
    if (pBox)
        *pBox = Box(Point(minX, minY, nInvalidZ), Point(maxX, maxY + 1, nInvalidZ));
    return count;
}

// Clears each run that touches nFrom to nTo (exclusive) and pushes it whole, even where it reaches
// beyond that range.
template <int bits>
void BitGrid<bits>::ClearSpansInRow(int32_t nFrom, int32_t nTo, int32_t nRow, std::vector<int32_t>& stack)

{
    for (int32_t c = nFrom; c < nTo; ++c)
    {
        if (!Get(c, nRow))
            continue;
        int32_t left = c;
        // Only a run starting at nFrom can continue to the left; any later one was preceded by a
        // zero cell.
        if (c == nFrom)
            while (left > 0 && Get(left - 1, nRow))
                Set(--left, nRow, 0);
        while (c < this->m_nWidth && Get(c, nRow))
            Set(c++, nRow, 0);
        stack.push_back(left);
        stack.push_back(c);
        stack.push_back(nRow);
    }
}

// x1 is inclusive. Coordinates are not clamped, so the span must lie inside the grid. One mask
// serves the whole row: with four 8-bit cells to a word, row 6 is in word row 1 at shift 16.
template <int bits>
void BitGrid<bits>::SetRowSpan(int32_t x0, int32_t x1, int32_t y, uint32_t uValue)
{
    if (x1 < x0 || !m_pData)
        return;
    constexpr int k = Base::kCellsPerWord;
    const int shift = (y % k) * bits;
    const uint32_t mask = Base::kMask << shift;
    const uint32_t v = (uValue & Base::kMask) << shift;
    uint32_t* p = m_pData + uint64_t(this->m_nWidth) * uint64_t(y / k) + uint64_t(x0);
    for (int32_t n = x1 - x0 + 1; n > 0; --n, ++p)
        *p = (*p & ~mask) | v;
}

// ---------------------------------------------------------------- tiled grids

template <int tile, int bits>
HierarchicalGrid<tile, bits>::HierarchicalGrid(int32_t nWidth, int32_t nHeight, uint32_t uDefault)
{
    this->m_nWidth = nWidth;
    this->m_nHeight = nHeight;
    this->m_uDefault = uDefault;
    Resize(nWidth, nHeight, uDefault, nullptr);
    // Resize ignores its default here and leaves every tile at 0, so this sets the value.
    Fill(uDefault);
}

template <int tile, int bits>
HierarchicalGrid<tile, bits>::HierarchicalGrid(const HierarchicalGrid& o) : Base()
{
    this->m_nWidth = o.m_nWidth;
    this->m_nHeight = o.m_nHeight;
    CopyFrom(o);
}

template <int tile, int bits>
HierarchicalGrid<tile, bits>::~HierarchicalGrid()
{
    delete[] m_pTiles;
}

template <int tile, int bits>
uint32_t HierarchicalGrid<tile, bits>::GetClassID()
{
    return GridClassID<HierarchicalGrid<tile, bits>>::v;
}

template <int tile, int bits>
void HierarchicalGrid<tile, bits>::Resize(int32_t nWidth, int32_t nHeight, uint32_t, uint32_t*)
{
    // Must run before the tile counts change: Free fills the old table, whose length comes from
    // them.
    Free();
    this->m_nWidth = NonNegative(nWidth);
    this->m_nHeight = NonNegative(nHeight);
    m_uBlockWords = kBlockWords;
    // Rounded up so that a partly used tile at the border has an entry: 100 cells in tiles of 16
    // need 7. The 64-bit sum cannot overflow.
    m_nTilesX = int32_t((int64_t(this->m_nWidth) + tile - 1) / tile);
    m_nTilesY = int32_t((int64_t(this->m_nHeight) + tile - 1) / tile);
    const uint64_t t = uint64_t(m_nTilesX) * uint64_t(m_nTilesY);
    m_pTiles = t ? new int32_t[t]() : nullptr;
}

// Tests neither bounds nor a null table; Get does that first. In HierarchicalGrid<16, 32>, entry
// -257 means offset 256, so cell (18, 5) in such a tile is word 256 + 5 * 16 + 2 = 338. The shift
// uses y % k directly, which needs a tile side that is a multiple of k.
template <int tile, int bits>
uint32_t HierarchicalGrid<tile, bits>::GetCell(int32_t x, int32_t y) const
{
    const int32_t e = m_pTiles[int64_t(m_nTilesX) * (y / tile) + x / tile];
    if (e >= 0)
        return uint32_t(e);
    constexpr int k = Base::kCellsPerWord;
    const uint64_t o = uint64_t(~e);
    const uint32_t w = m_Blocks[o + uint64_t((y % tile) / k) * tile + uint64_t(x % tile)];
    return (w >> ((y % k) * bits)) & Base::kMask;
}

template <int tile, int bits>
void HierarchicalGrid<tile, bits>::SetCell(int32_t x, int32_t y, uint32_t uValue)
{
    uValue &= Base::kMask;
    int32_t& e = m_pTiles[int64_t(m_nTilesX) * (y / tile) + x / tile];
    if (e >= 0)
    {
        if (e == int32_t(uValue))
            return;
        // The block starts out filled with the tile's old value, so the other cells keep theirs. e
        // refers to the table, not the pool, and stays valid while the pool grows; w must be taken
        // afterwards.
        e = AddTileBlock(uint32_t(e));
    }
    constexpr int k = Base::kCellsPerWord;
    uint32_t& w = m_Blocks[uint64_t(~e) + uint64_t((y % tile) / k) * tile + uint64_t(x % tile)];
    const int shift = (y % k) * bits;
    w = (w & ~(Base::kMask << shift)) | (uValue << shift);
}

// Unlike the dense version this clamps: x0 and y move to the nearest cell inside and the inclusive
// x1 is cut at the right border. x1 + 1 is taken in 64 bits because x1 may be the largest int32.
template <int tile, int bits>
void HierarchicalGrid<tile, bits>::SetRowSpan(int32_t x0, int32_t x1, int32_t y, uint32_t uValue)
{
    if (!m_pTiles || this->m_nWidth <= 0 || this->m_nHeight <= 0)
        return;
    x0 = std::clamp(x0, 0, this->m_nWidth - 1);
    y = std::clamp(y, 0, this->m_nHeight - 1);
    const int64_t nEnd = std::min<int64_t>(int64_t(x1) + 1, this->m_nWidth);
    uValue &= Base::kMask;
    constexpr int k = Base::kCellsPerWord;
    const int shift = (y % k) * bits;
    const uint32_t mask = Base::kMask << shift;
    const uint32_t v = uValue << shift;
    for (int64_t x = x0; x < nEnd;)
    {
        // One tile per pass: with tiles of 16, the span 10 to 40 is written as 10-15, 16-31 and
        // 32-40.
        const int64_t nTileEnd = std::min<int64_t>((x / tile + 1) * tile, nEnd);
        int32_t& e = m_pTiles[int64_t(m_nTilesX) * (y / tile) + x / tile];
        if (e >= 0 && uint32_t(e) == uValue)
        {
            x = nTileEnd;
            continue;
        }
        if (e >= 0)
            e = AddTileBlock(uint32_t(e));
        // Taken after AddTileBlock, which may move the pool.
        uint32_t* p = &m_Blocks[uint64_t(~e) + uint64_t((y % tile) / k) * tile];
        for (; x < nTileEnd; ++x)
            p[x % tile] = (p[x % tile] & ~mask) | v;
    }
}

template <int tile, int bits>
uint32_t HierarchicalGrid<tile, bits>::Get(int32_t x, int32_t y)
{
    if (!this->Inside(x, y) || !m_pTiles)
        return this->m_uDefault;
    return GetCell(x, y);
}

template <int tile, int bits>
void HierarchicalGrid<tile, bits>::Set(int32_t x, int32_t y, uint32_t uValue)
{
    if (this->Inside(x, y) && m_pTiles)
        SetCell(x, y, uValue);
}

// Returns ~n for a block at offset n. Offset 0 thus becomes -1, which cannot be confused with the
// uniform value 0. The offset has to fit an int32.
template <int tile, int bits>
int32_t HierarchicalGrid<tile, bits>::AddTileBlock(uint32_t uValue)
{
    const uint64_t n = m_Blocks.size();
    m_Blocks.resize(n + m_uBlockWords, Base::Replicate(uValue));
    return int32_t(-int64_t(n) - 1);
}

// Blocks behind the erased one move forward, and their entries are the smaller ones. With blocks
// of 256 words, erasing -257 turns -513 into -257. The erased tile's own entry is left as it was,
// so the caller must overwrite it, as Compact does.
template <int tile, int bits>
void HierarchicalGrid<tile, bits>::EraseTileBlock(int32_t nEntry)
{
    const uint64_t t = uint64_t(m_nTilesX) * uint64_t(m_nTilesY);
    for (uint64_t i = 0; i < t; ++i)
        if (m_pTiles[i] < nEntry)
            m_pTiles[i] += int32_t(m_uBlockWords);
    const uint64_t o = uint64_t(~nEntry);
    m_Blocks.erase(m_Blocks.begin() + int64_t(o), m_Blocks.begin() + int64_t(o + m_uBlockWords));
}

// A block goes when its first word repeats one cell value and all other words equal it. Cells of a
// border tile that lie outside the grid are compared too.
template <int tile, int bits>
void HierarchicalGrid<tile, bits>::Compact()
{
    if (!m_pTiles)
        return;
    const uint64_t t = uint64_t(m_nTilesX) * uint64_t(m_nTilesY);
    for (uint64_t i = 0; i < t; ++i)
    {
        const int32_t e = m_pTiles[i];
        if (e >= 0)
            continue;
        const uint32_t* p = &m_Blocks[uint64_t(~e)];
        const uint32_t w = p[0];
        uint32_t v;
        if constexpr (bits == 32)
        {
            // A value with the top bit set would read as a block entry, so the block stays.
            if (int32_t(w) < 0)
                continue;
            v = w;
        }
        else
        {
            v = w & Base::kMask;
            if (w != Base::Replicate(v))
                continue;
        }
        if (!std::all_of(p + 1, p + m_uBlockWords, [w](uint32_t x) { return x == w; }))
            continue;
        EraseTileBlock(e);
        m_pTiles[i] = int32_t(v);
    }
}

// Cells take the value masked to their width, as in a dense grid. A 32-bit value that cannot be
// a uniform entry (2^31 and above) gives every tile a block holding it.
template <int tile, int bits>
void HierarchicalGrid<tile, bits>::Fill(uint32_t uValue)
{
    if (!m_pTiles)
        return;
    uValue &= Base::kMask;
    const uint64_t t = uint64_t(m_nTilesX) * uint64_t(m_nTilesY);
    // Every entry is rewritten below, so no old offset into the pool survives.
    m_Blocks.clear();
    if (int32_t(uValue) >= 0)
    {
        std::fill_n(m_pTiles, t, int32_t(uValue));
        return;
    }
    m_Blocks.reserve(t * m_uBlockWords);
    for (uint64_t i = 0; i < t; ++i)
        m_pTiles[i] = AddTileBlock(uValue);
}

// Sizes and tile counts stay, but with a null table Get returns the default and Set does nothing.
// The swap gives back the pool's memory, which clear would keep.
template <int tile, int bits>
void HierarchicalGrid<tile, bits>::Free()
{
    Fill(0);
    delete[] m_pTiles;
    m_pTiles = nullptr;
    std::vector<uint32_t>().swap(m_Blocks);
}

// Hashes the table and pool as stored, so a uniform tile and a block filled with the same value
// give different input.
template <int tile, int bits>
uint32_t HierarchicalGrid<tile, bits>::Hash()
{
    if (!m_pTiles)
        return 0;
    const uint64_t t = uint64_t(m_nTilesX) * uint64_t(m_nTilesY);
    const uint32_t p = m_Blocks.capacity() ? XXHash32(m_Blocks.data(), m_Blocks.size() * 4) : 0;
    return (uint32_t(this->m_nHeight) << 12) ^ uint32_t(this->m_nWidth) ^ p ^ XXHash32(m_pTiles, t * 4);
}

template <int tile, int bits>
uint64_t HierarchicalGrid<tile, bits>::GetSizeInBytes()
{
    return (m_Blocks.size() + uint64_t(m_nTilesX) * uint64_t(m_nTilesY)) * 4;
}

// src must not be this grid, since Resize frees the content first. The entries are offsets and not
// pointers, so the table can be copied as it is.
template <int tile, int bits>
void HierarchicalGrid<tile, bits>::CopyFrom(const HierarchicalGrid& src)
{
    Resize(src.m_nWidth, src.m_nHeight, this->m_uDefault);
    m_Blocks = src.m_Blocks;
    if (m_pTiles && src.m_pTiles)
        std::memcpy(m_pTiles, src.m_pTiles, uint64_t(m_nTilesX) * uint64_t(m_nTilesY) * 4);
}

template <int tile, int bits>
HierarchicalGrid<tile, bits>* HierarchicalGrid<tile, bits>::Clone() const
{
    return new (std::nothrow) HierarchicalGrid(*this);
}

// Stores the sizes, default, tile counts, tile side and pool length, then the pool, then the
// table. Both directions must keep this order.
template <int tile, int bits>
ErrorText HierarchicalGrid<tile, bits>::Persist(IPersistStream* s)
{
    int32_t w = this->m_nWidth, h = this->m_nHeight, tx = m_nTilesX, ty = m_nTilesY;
    uint32_t d = this->m_uDefault, side = tile;
    if (ErrorText err = s->PersistInt32(&w))
        return err;
    if (ErrorText err = s->PersistInt32(&h))
        return err;
    if (ErrorText err = s->PersistUInt32(&d))
        return err;
    if (ErrorText err = s->PersistInt32(&tx))
        return err;
    if (ErrorText err = s->PersistInt32(&ty))
        return err;
    if (ErrorText err = s->PersistUInt32(&side))
        return err;
    if (s->IsWriting())
    {
        uint32_t c = uint32_t(m_Blocks.size());
        if (ErrorText err = s->PersistUInt32(&c))
            return err;
        if (ErrorText err = PersistWords(s, m_Blocks.data(), c))
            return err;
        // A freed grid has a null table but still its tile counts, so zeros are written in its
        // place.
        return PersistWords(s, m_pTiles, uint64_t(NonNegative(tx)) * uint64_t(NonNegative(ty)));
    }

    // Reading: the stored table and pool must describe a grid of the stored size, or they would
    // steer later reads and writes outside the pool. The grid keeps its previous content until
    // the whole grid has been read and checked.
    uint32_t c = 0;
    if (ErrorText err = s->PersistUInt32(&c))
        return err;
    if (w < 0 || h < 0 || int64_t(tx) != (int64_t(w) + tile - 1) / tile || int64_t(ty) != (int64_t(h) + tile - 1) / tile)
        return ReturnError(errPersistError, "grid of %d x %d with %d x %d tiles", w, h, tx, ty);
    if (c % kBlockWords)
        return ReturnError(errPersistError, "grid pool of %u words", c);
    const uint64_t t = uint64_t(tx) * uint64_t(ty);
    if (ErrorText err = s->CheckReadable((uint64_t(c) + t) * 4))
        return err;
    std::vector<uint32_t> pool(c);
    std::unique_ptr<int32_t[]> table(t ? new (std::nothrow) int32_t[t] : nullptr);
    if (t && !table)
        return ReturnError(errAllocationError, "grid table of %llu tiles", (unsigned long long)t);
    if (ErrorText err = PersistWords(s, pool.data(), c))
        return err;
    if (ErrorText err = PersistWords(s, table.get(), t))
        return err;
    FixWordOrder(s, pool.data(), c);
    FixWordOrder(s, reinterpret_cast<uint32_t*>(table.get()), t);

    const uint64_t nBlocks = c / kBlockWords;
    // Each block must belong to exactly one tile. If two shared one, a write to either would
    // change both, and erasing it would leave the other with a wrong offset.
    std::vector<bool> used(nBlocks, false);
    uint64_t nUsed = 0;
    for (uint64_t i = 0; i < t; ++i)
    {
        const int32_t e = table[i];
        if (e >= 0)
        {
            // A uniform value must fit the cell width, or GetCell would return more bits than a
            // cell has.
            if (uint32_t(e) > Base::kMask)
                return ReturnError(errPersistError, "grid tile value %d", e);
            continue;
        }
        const uint64_t o = uint64_t(~e);
        // With blocks of 256 words, -257 gives offset 256, block 1; -200 gives 199, which is no
        // block start and is refused.
        if (o % kBlockWords || o / kBlockWords >= nBlocks || used[o / kBlockWords])
            return ReturnError(errPersistError, "grid tile entry %d", e);
        used[o / kBlockWords] = true;
        ++nUsed;
    }
    if (nUsed != nBlocks)
        return ReturnError(errPersistError, "grid pool holds %llu unused blocks", (unsigned long long)(nBlocks - nUsed));

    // Frees by the old tile counts, so it has to come before they are replaced.
    Free();
    this->m_nWidth = w;
    this->m_nHeight = h;
    this->m_uDefault = d;
    m_nTilesX = tx;
    m_nTilesY = ty;
    m_uBlockWords = kBlockWords;
    m_pTiles = table.release();
    m_Blocks.swap(pool);
    return nullptr;
}

// The member bodies are in this file, so other files can link only the sizes instantiated here. A
// new size also needs an id above and a registration below.
template class BitGrid<1>;
template class BitGrid<8>;
template class BitGrid<16>;
template class BitGrid<32>;
template class HierarchicalGrid<16, 8>;
template class HierarchicalGrid<16, 16>;
template class HierarchicalGrid<16, 32>;
template class HierarchicalGrid<64, 1>;
template class HierarchicalGrid<128, 1>;
template class HierarchicalGrid<128, 8>;
template class HierarchicalGrid<128, 16>;
template class HierarchicalGrid<128, 32>;

namespace {

PersistRegistration<BitGrid<1>> s_Reg1;
PersistRegistration<BitGrid<8>> s_Reg8;
PersistRegistration<BitGrid<16>> s_Reg16;
PersistRegistration<BitGrid<32>> s_Reg32;
PersistRegistration<HierarchicalGrid<16, 8>> s_RegH16_8;
PersistRegistration<HierarchicalGrid<16, 16>> s_RegH16_16;
PersistRegistration<HierarchicalGrid<16, 32>> s_RegH16_32;
PersistRegistration<HierarchicalGrid<64, 1>> s_RegH64_1;
PersistRegistration<HierarchicalGrid<128, 1>> s_RegH128_1;
PersistRegistration<HierarchicalGrid<128, 8>> s_RegH128_8;
PersistRegistration<HierarchicalGrid<128, 16>> s_RegH128_16;
PersistRegistration<HierarchicalGrid<128, 32>> s_RegH128_32;

} // namespace

} // namespace Tamb
