/*
 * Runs one table of grid types through shared tests, so dense and tiled storage have to agree on
 * reads, writes, fills and compaction, and come back unchanged from a stream. The tiled grids are
 * edited side by side with a dense grid of the same cell width, which serves as the reference.
 * Further tests pin exact sizes, tile entries, stream lengths and rejected streams. A tile entry
 * of 0 or more is the uniform cell value; a negative one points to a block at pool word -entry -
 * 1. Stream and block calls return nullptr on success.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "Tamb/math/mathGrid.h"

using namespace Tamb;

namespace {

using GridFactory = std::function<Grid*(int32_t, int32_t, uint32_t)>;

template <class G>
GridFactory Make()
{
    return [](int32_t w, int32_t h, uint32_t d) -> Grid* { return new G(w, h, d); };
}

struct GridKind
{
    const char* name;
    GridFactory make;
    int bits;
    uint32_t classID;
};

// The dense grids must stay ahead of the tiled ones, because DenseOf takes the first entry with a
// matching width. A tiled grid of a new width also needs a dense one here, or it would be compared
// with BitGrid<1>.
const std::vector<GridKind>& AllKinds()
{
    static const std::vector<GridKind> kinds = {
        {"BitGrid<1>", Make<BitGrid<1>>(), 1, 0x31524742},
        {"BitGrid<8>", Make<BitGrid<8>>(), 8, 0x38524742},
        {"BitGrid<16>", Make<BitGrid<16>>(), 16, 0x41524742},
        {"BitGrid<32>", Make<BitGrid<32>>(), 32, 0x42524742},
        {"HG<16,8>", Make<HierarchicalGrid<16, 8>>(), 8, 0x38414748},
        {"HG<16,16>", Make<HierarchicalGrid<16, 16>>(), 16, 0x41414748},
        {"HG<16,32>", Make<HierarchicalGrid<16, 32>>(), 32, 0x42414748},
        {"HG<64,1>", Make<HierarchicalGrid<64, 1>>(), 1, 0x31434748},
        {"HG<128,1>", Make<HierarchicalGrid<128, 1>>(), 1, 0x74726772},
        {"HG<128,8>", Make<HierarchicalGrid<128, 8>>(), 8, 0x38444748},
        {"HG<128,16>", Make<HierarchicalGrid<128, 16>>(), 16, 0x41444748},
        {"HG<128,32>", Make<HierarchicalGrid<128, 32>>(), 32, 0x42444748},
    };
    return kinds;
}

const GridKind& DenseOf(int bits)
{
    for (const GridKind& k : AllKinds())
        if (k.bits == bits)
            return k;
    return AllKinds()[0];
}

// A width of 32 is handled apart because shifting a 32-bit value by 32 is undefined. Width 8 gives
// 256 - 1 = 255.
uint32_t MaskOf(int bits) { return bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1; }

// A pattern with uniform stretches and scattered cells, so tiled grids get blocks and
// uniform tiles both.
uint32_t Pattern(int32_t x, int32_t y)
{
    if (x < 20 && y < 20)
        return 0;
    return uint32_t(x * 7919 + y * 104729) ^ 0x9E3779B9u;
}

// Uses EXPECT because ASSERT returns without a value and does not compile in a function that
// returns one. After a failure the caller still receives b.
BlockPtr NewBlock()
{
    BlockPtr b;
    EXPECT_EQ(CreateMemBlock(b, 64), nullptr);
    return b;
}

// Reads one cell beyond each side as well, so the value returned outside the grid is compared too.
// It stops at the first difference to keep a broken grid from flooding the log. A failed ASSERT
// leaves just this helper, not the calling test.
void ExpectSameCells(Grid& a, Grid& b, const char* what)
{
    ASSERT_EQ(a.GetWidth(), b.GetWidth()) << what;
    ASSERT_EQ(a.GetHeight(), b.GetHeight()) << what;
    EXPECT_EQ(a.GetDefault(), b.GetDefault()) << what;
    for (int32_t y = -1; y <= a.GetHeight(); ++y)
        for (int32_t x = -1; x <= a.GetWidth(); ++x)
            if (a.Get(x, y) != b.Get(x, y))
            {
                ADD_FAILURE() << what << " differs at " << x << "," << y;
                return;
            }
}

} // namespace

// Every tiled grid behaves like the dense grid of its cell width under the same edits.
TEST(Grid, TiledMatchesDense)
{
    for (const GridKind& k : AllKinds())
    {
        // 150 and 133 are not multiples of 16, 64 or 128, so the last column and row of tiles are
        // partly outside the grid.
        std::unique_ptr<Grid> g(k.make(150, 133, 9));
        std::unique_ptr<Grid> d(DenseOf(k.bits).make(150, 133, 9));
        ExpectSameCells(*g, *d, k.name);
        for (uint32_t fill : {0u, 1u, 300u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFBu})
        {
            g->Fill(fill);
            d->Fill(fill);
            ExpectSameCells(*g, *d, k.name);
            // Cells keep the low bits of a value: a fill of 300 reads as 44 at 8 bits and as 0 at
            // 1 bit.
            EXPECT_EQ(g->Get(3, 3), fill & MaskOf(k.bits)) << k.name << " fill " << fill;
        }
        for (int32_t y = 0; y < 133; y += 3)
            for (int32_t x = 0; x < 150; x += 5)
            {
                g->Set(x, y, Pattern(x, y));
                d->Set(x, y, Pattern(x, y));
            }
        // Writes outside the grid go to g alone, so the comparison below fails unless they are
        // ignored.
        g->Set(-1, 0, 5);
        g->Set(150, 0, 5);
        g->Set(0, 133, 5);
        ExpectSameCells(*g, *d, k.name);
        g->Compact();
        ExpectSameCells(*g, *d, k.name);
        EXPECT_EQ(g->GetMaxValue(), MaskOf(k.bits));
        EXPECT_EQ(g->GetClassID(), k.classID);
    }
}

TEST(Grid, TiledStorageAndCompact)
{
    HierarchicalGrid<128, 8> g(300, 200, 0);
    EXPECT_EQ(g.GetTilesX(), 3);
    EXPECT_EQ(g.GetTilesY(), 2);
    EXPECT_EQ(g.GetSizeInBytes(), 24u);
    g.Set(5, 5, 3);
    // One tile holds 128 * 128 cells of 8 bits, which is 16384 bytes or 4096 words. Writing 0
    // again further down does not give the block back; that waits for Compact.
    EXPECT_EQ(g.GetPoolWords(), 4096u);
    EXPECT_EQ(g.GetTiles()[0], -1);
    g.Set(5, 5, 0);
    EXPECT_EQ(g.GetPoolWords(), 4096u);
    g.Set(299, 199, 0x1FF); // second block, in tile 5; keeps 0xFF
    EXPECT_EQ(g.Get(299, 199), 0xFFu);
    // Cell (299, 199) is in tile column 2, row 1, so its index is 1 * 3 + 2 = 5. Its block starts
    // at word 4096, hence -4096 - 1.
    EXPECT_EQ(g.GetTiles()[5], -4097);
    // Tile 0 holds zeros throughout again and turns back into a uniform entry. The block of tile 5
    // then moves to word 0, so block positions must not be kept across this call.
    g.Compact();
    EXPECT_EQ(g.GetTiles()[0], 0);
    EXPECT_EQ(g.GetTiles()[5], -1); // moved down by one block
    EXPECT_EQ(g.GetPoolWords(), 4096u);
    EXPECT_EQ(g.Get(299, 199), 0xFFu);

    HierarchicalGrid<128, 32> h(10, 10, 0);
    h.Set(1, 1, 0x80000000u);
    h.Fill(0x80000000u);
    h.Compact(); // a value of 2^31 or more cannot be a uniform entry
    EXPECT_EQ(h.Get(9, 9), 0x80000000u);
    EXPECT_EQ(h.GetPoolWords(), 16384u);

    // Resize keeps the default and clears the cells.
    HierarchicalGrid<16, 16> r(40, 40, 6);
    // The 99 shows up nowhere in a tiled grid. The dense Resize in the next test does use its
    // third argument, for the cells and for the default.
    r.Resize(10, 5, 99);
    EXPECT_EQ(r.Get(3, 3), 0u);
    EXPECT_EQ(r.Get(10, 0), 6u);
    EXPECT_EQ(r.GetWidth(), 10);
}

TEST(Grid, DenseSizesAndHash)
{
    BitGrid<1> g(1, 1, 0);
    g.Resize(33, 33, 1);
    // Rows start on a new 32-bit word: 33 one-bit cells take 2 words, and 33 rows take 66. The
    // fill covers the unused bits as well.
    EXPECT_EQ(g.GetSizeInBytes(), 66u * 4);
    for (int i = 0; i < 66; ++i)
        EXPECT_EQ(g.GetData()[i], 0xFFFFFFFFu);
    const uint32_t h1 = g.Hash();
    g.Set(32, 32, 0);
    EXPECT_NE(g.Hash(), h1);
    g.Set(32, 32, 1);
    EXPECT_EQ(g.Hash(), h1);
    g.Free();
    EXPECT_EQ(g.Hash(), 0u);
    EXPECT_EQ(g.Get(1, 1), 1u); // no storage: the default
    g.Set(1, 1, 0);

    BitGrid<16> n(-4, 10, 2);
    EXPECT_EQ(n.GetWidth(), 0);
    EXPECT_EQ(n.Get(0, 0), 2u);

    HierarchicalGrid<16, 8> a(50, 50, 0), b(50, 50, 0);
    a.Set(7, 7, 3);
    b.Set(7, 7, 3);
    EXPECT_EQ(a.Hash(), b.Hash());
    std::unique_ptr<HierarchicalGrid<16, 8>> c(a.Clone());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Get(7, 7), 3u);
    EXPECT_EQ(c->GetDefault(), 0u);
    a.Free();
    EXPECT_EQ(a.Get(7, 7), 0u);
}

TEST(Grid, MeasureRegion)
{
    BitGrid<1> g(10, 10, 0);
    // L shape of 5 cells, a separate diagonal neighbour at (3, 3).
    for (auto [x, y] : {std::pair{1, 1}, {1, 2}, {2, 2}, {1, 0}, {2, 0}})
        g.Set(x, y, 1);
    g.Set(3, 3, 1);
    std::vector<int32_t> stack;
    Box box;
    // Counts the cells joined by a side and clears them, which is why the second call returns 0.
    // The box excludes its far edge: columns 1 to 2 and rows 0 to 2 give (1, 0) to (3, 3). Cell
    // (3, 3) touches (2, 2) by a corner and stays out.
    EXPECT_EQ(g.MeasureRegion(1, 1, stack, &box), 5);
    EXPECT_EQ(box, Box(Point(1, 0), Point(3, 3)));
    EXPECT_EQ(g.MeasureRegion(1, 1, stack, &box), 0);
    EXPECT_EQ(g.Get(2, 2), 0u);
    EXPECT_EQ(g.MeasureRegion(3, 3, stack), 1);
    EXPECT_EQ(g.MeasureRegion(-1, 3, stack), 0);

    // A U shape joined from below: reached through rows in both directions.
    BitGrid<1> u(5, 5, 0);
    for (int y = 0; y < 4; ++y)
    {
        u.Set(0, y, 1);
        u.Set(4, y, 1);
    }
    for (int x = 0; x < 5; ++x)
        u.Set(x, 4, 1);
    EXPECT_EQ(u.MeasureRegion(4, 0, stack, &box), 13);
    EXPECT_EQ(box, Box(Point(0, 0), Point(5, 5)));
}

// Every grid class survives a round trip through a persist stream as an object reference,
// and the factory creates the right class from the stored id.
TEST(GridPersist, RoundTripEveryClass)
{
    for (const GridKind& k : AllKinds())
    {
        std::unique_ptr<Grid> g(k.make(150, 133, 4));
        // Differs from the 4 the cells were built with, so a default that is lost or mixed up in
        // the stream is noticed.
        g->SetDefault(11);
        for (int32_t y = 0; y < 133; y += 2)
            for (int32_t x = 0; x < 150; x += 3)
                g->Set(x, y, Pattern(x, y));
        g->Compact();
        BlockPtr b = NewBlock();
        {
            PersistStreamPtr w;
            ASSERT_EQ(OpenPersistWrite(w, b, 0x47524944, 1), nullptr);
            IPersistent* p = g.get();
            ASSERT_EQ(w->PersistObject(p), nullptr);
        }
        uint32_t id = 0;
        // The object's class id comes right after the 12-byte stream header of magic, version and
        // flags.
        ASSERT_EQ(b->Read(12, &id, 4), nullptr);
        EXPECT_EQ(id, k.classID) << k.name;
        PersistStreamPtr r;
        ASSERT_EQ(OpenPersistRead(r, b, 0x47524944, false), nullptr);
        IPersistent* p = nullptr;
        ASSERT_EQ(r->PersistObject(p), nullptr) << k.name;
        std::unique_ptr<Grid> back(dynamic_cast<Grid*>(p));
        ASSERT_TRUE(back) << k.name;
        EXPECT_EQ(back->GetClassID(), k.classID);
        ExpectSameCells(*g, *back, k.name);
        EXPECT_EQ(back->Hash(), g->Hash()) << k.name;
    }
}

// A stream's flag bits belong to its users too (a save marks its handle section with 0x2): only a
// reader of the other byte order turns the raw cell words around.
TEST(GridPersist, UserFlagBitsLeaveTheCellsAlone)
{
    for (const GridKind& k : AllKinds())
    {
        std::unique_ptr<Grid> g(k.make(150, 133, 0));
        // Setting the low bit makes the written cells non-zero even at one bit per cell, where an
        // even value would vanish.
        for (int32_t y = 0; y < 120; ++y)
            g->Set(64, y, Pattern(64, y) | 1);
        BlockPtr b = NewBlock();
        {
            PersistStreamPtr w;
            ASSERT_EQ(OpenPersistWrite(w, b, 0x47524944, 1), nullptr);
            w->flags |= 0x2;
            IPersistent* p = g.get();
            ASSERT_EQ(w->PersistObject(p), nullptr);
        }
        PersistStreamPtr r;
        ASSERT_EQ(OpenPersistRead(r, b, 0x47524944, false), nullptr);
        r->flags |= 0x2;
        IPersistent* p = nullptr;
        ASSERT_EQ(r->PersistObject(p), nullptr) << k.name;
        std::unique_ptr<Grid> back(dynamic_cast<Grid*>(p));
        ASSERT_TRUE(back) << k.name;
        ExpectSameCells(*g, *back, k.name);
    }
}

TEST(GridPersist, Layouts)
{
    struct Case
    {
        const char* what;
        std::function<Grid*()> make;
        uint64_t bytes;
    };
    // bytes leaves out the stream header. A dense grid stores width, height and default (12
    // bytes), then its words. A tiled one stores 7 words (28 bytes), then the pool, then one word
    // per tile: 300 x 200 has 6 tiles, so 28 + 24 = 52.
    const Case cases[] = {
        {"dense 1-bit 33x33", [] { return new BitGrid<1>(33, 33, 1); }, 12 + 66 * 4},
        {"dense 8-bit width 0", [] { return new BitGrid<8>(0, 7, 1); }, 12},
        {"tiled no blocks", [] { return new HierarchicalGrid<128, 8>(300, 200, 0); }, 52},
        {"tiled one block",
         [] {
             auto* g = new HierarchicalGrid<128, 8>(300, 200, 0);
             g->Set(1, 1, 1);
             return g;
         },
         52 + 4096 * 4},
    };
    for (const Case& c : cases)
    {
        std::unique_ptr<Grid> g(c.make());
        BlockPtr b = NewBlock();
        {
            PersistStreamPtr w;
            ASSERT_EQ(OpenPersistWrite(w, b, 1, 1), nullptr);
            ASSERT_EQ(g->Persist(w.Get()), nullptr);
        }
        EXPECT_EQ(b->GetSize(), 12 + c.bytes) << c.what;
    }
}

namespace {

// Writes the low byte first, after a header whose magic matches the 1 passed to OpenPersistRead.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> w)
{
    std::vector<uint8_t> v;
    for (uint32_t x : {1u, 1u, 1u}) // header: magic 1, version 1, flags 1
        for (int i = 0; i < 4; ++i)
            v.push_back(uint8_t(x >> (8 * i)));
    for (uint32_t x : w)
        for (int i = 0; i < 4; ++i)
            v.push_back(uint8_t(x >> (8 * i)));
    return v;
}

} // namespace

// Stored sizes, counts and tile entries that do not describe a grid fail the read cleanly and
// leave the grid as it was.
TEST(GridPersist, BadStreamsFail)
{
    struct Case
    {
        const char* what;
        bool tiled;
        std::vector<uint8_t> bytes;
    };
    // Several cases aim at size arithmetic. 100000 x 100000 bytes and a pool of 0x40000000 words
    // both exceed what 32 bits can count in bytes. In the huge tiled grid the tile counts do match
    // the size, but the table would need 2^54 entries. A 16 x 16 block of 8-bit cells is 64 words,
    // so a pool of 3 is not whole blocks. Entry 0xFFFFFFFE is -2, which points at word 1 of an
    // empty pool.
    const Case cases[] = {
        {"dense size beyond the stream", false, Words({100000, 100000, 0, 1, 2})},
        {"dense negative size", false, Words({-5u, 4, 0})},
        {"dense truncated", false, Words({4, 4, 0, 1, 2, 3})},
        {"tiled wrong tile counts", true, Words({20, 20, 0, 5, 5, 16, 0, 0, 0, 0, 0})},
        {"tiled pool beyond the stream", true, Words({20, 20, 0, 2, 2, 16, 0x40000000})},
        {"tiled pool not whole blocks", true, Words({16, 16, 0, 1, 1, 16, 3, 1, 2, 3, 0})},
        {"tiled uniform value too wide", true, Words({16, 16, 0, 1, 1, 16, 0, 300})},
        {"tiled block outside the pool", true, Words({16, 16, 0, 1, 1, 16, 0, 0xFFFFFFFE})},
        {"tiled truncated table", true, Words({32, 16, 0, 2, 1, 16, 0, 0})},
        {"tiled huge size", true, Words({0x7FFFFFFF, 0x7FFFFFFF, 0, 0x08000000, 0x08000000, 16, 0})},
    };
    for (const Case& c : cases)
    {
        BlockPtr b = NewBlock();
        ASSERT_EQ(b->SetSize(c.bytes.size()), nullptr);
        ASSERT_EQ(b->Write(0, c.bytes.data(), c.bytes.size()), nullptr);
        PersistStreamPtr r;
        ASSERT_EQ(OpenPersistRead(r, b, 1, false), nullptr);
        std::unique_ptr<Grid> g;
        if (c.tiled)
            g.reset(new HierarchicalGrid<16, 8>(3, 3, 2));
        else
            g.reset(new BitGrid<8>(3, 3, 2));
        // Gives the grid a state of its own, 7 in one cell and 2 in the others, which a failed
        // read must not disturb.
        g->Set(1, 1, 7);
        EXPECT_NE(g->Persist(r.Get()), nullptr) << c.what;
        EXPECT_EQ(g->GetWidth(), 3) << c.what;
        EXPECT_EQ(g->Get(1, 1), 7u) << c.what;
        EXPECT_EQ(g->Get(0, 0), 2u) << c.what;
    }

    // Two entries sharing one block would let a write to one tile change the other.
    const std::vector<uint8_t> shared = [] {
        std::vector<uint32_t> w = {32, 16, 0, 2, 1, 16, 64};
        std::vector<uint8_t> v = Words({});
        for (uint32_t x : w)
            for (int i = 0; i < 4; ++i)
                v.push_back(uint8_t(x >> (8 * i)));
        v.resize(v.size() + 64 * 4, 0);
        // Both entries are -1, the block at word 0. Either would be valid alone, so checking
        // entries one by one does not catch this.
        for (uint32_t x : {0xFFFFFFFFu, 0xFFFFFFFFu})
            for (int i = 0; i < 4; ++i)
                v.push_back(uint8_t(x >> (8 * i)));
        return v;
    }();
    BlockPtr b = NewBlock();
    ASSERT_EQ(b->SetSize(shared.size()), nullptr);
    ASSERT_EQ(b->Write(0, shared.data(), shared.size()), nullptr);
    PersistStreamPtr r;
    ASSERT_EQ(OpenPersistRead(r, b, 1, false), nullptr);
    HierarchicalGrid<16, 8> g;
    EXPECT_STREQ(g.Persist(r.Get()), "Persist Error");
}
