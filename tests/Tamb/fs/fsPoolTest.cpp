/*
 * Checks the block pool, which keeps many resizable blocks, named by handles, inside one memory
 * block. Tests work through the public pool interface and then look at the raw bytes, at the spans
 * of a handle or at CheckConsistency. A block stays open while a reference to it is held; dropping
 * the last one flushes it and gives back its spare space. State that must survive is tested by
 * flushing, dropping the pool and opening a new one on the same memory. The corruption tests
 * change single stored words in between, and the last test compares thousands of random operations
 * with plain vectors.
 */
#include "Tamb/fs/fsPool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace Tamb;

namespace {

// Reads a stored word low byte first, independent of the host. A failed read is reported and
// yields 0 from the cleared buffer.
uint32_t U32At(IBlock* b, uint64_t uOff)
{
    uint8_t p[4] = {};
    EXPECT_EQ(b->Read(uOff, p, 4), nullptr);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The assertion leaves just this function when it fails; the calling test goes on.
void PutU32(IBlock* b, uint64_t uOff, uint32_t v)
{
    uint8_t p[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    ASSERT_EQ(b->Write(uOff, p, 4), nullptr);
}

// The same seed and length give the same bytes again, so tests can rebuild the expected contents
// instead of keeping them.
std::vector<uint8_t> Pattern(size_t n, uint32_t uSeed)
{
    std::vector<uint8_t> v(n);
    std::mt19937 rng(uSeed);
    for (auto& c : v)
        c = uint8_t(rng());
    return v;
}

// GetSpans and CheckConsistency are reached through the concrete class. The cast relies on the
// pointer coming from CreateBlockPool or OpenBlockPool.
CBlockPool* AsPool(const PoolPtr& p) { return static_cast<CBlockPool*>(p.Get()); }

struct PoolFixture : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_EQ(CreateMemBlock(mem, 256), nullptr);
        ASSERT_EQ(CreateBlockPool(pool, mem), nullptr);
    }
    void Reopen()
    {
        // Flush brings the memory up to date before the old pool is dropped, so the new pool has
        // to take its state from the stored bytes. Blocks opened earlier should be closed before
        // this call.
        ASSERT_EQ(pool->Flush(), nullptr);
        pool = nullptr;
        ASSERT_EQ(OpenBlockPool(pool, mem), nullptr);
    }
    // The block closes when this returns, so the handle comes back flushed, without spare space,
    // and can be freed directly.
    uint32_t NewFilled(size_t n, uint32_t uSeed)
    {
        uint32_t h = 0;
        EXPECT_EQ(pool->NewHandle(h), nullptr);
        BlockPtr b;
        EXPECT_EQ(pool->OpenBlock(b, h), nullptr);
        auto data = Pattern(n, uSeed);
        EXPECT_EQ(b->SetSize(n), nullptr);
        EXPECT_EQ(b->Write(0, data.data(), n), nullptr);
        return h;
    }
    std::vector<uint8_t> ReadAll(uint32_t h)
    {
        BlockPtr b;
        EXPECT_EQ(pool->OpenBlock(b, h), nullptr);
        std::vector<uint8_t> v(size_t(b->GetSize()));
        EXPECT_EQ(b->Read(0, v.data(), v.size()), nullptr);
        return v;
    }
    // Declared before the pool, so it is destroyed after it and the pool never outlives this
    // member.
    BlockPtr mem;
    PoolPtr pool;
};

TEST_F(PoolFixture, NewPoolLayout)
{
    // The handle table's own record starts at offset 28 and has room for 8 spans, each a 4-byte
    // start and a 4-byte length: 28 + 8 * 8 = 92. Offset 4 holds the pool's size and offset 8 the
    // number of spans per handle.
    ASSERT_EQ(mem->GetSize(), 92u);
    EXPECT_EQ(memcmp(mem->GetData(), "BPUL", 4), 0);
    EXPECT_EQ(U32At(mem.Get(), 4), 92u);
    EXPECT_EQ(U32At(mem.Get(), 8), 8u);
    for (uint64_t off = 12; off < 92; off += 4)
        EXPECT_EQ(U32At(mem.Get(), off), 0u) << off;
    EXPECT_EQ(pool->GetRoot(), 0u);
    EXPECT_TRUE(pool->IsInMemory());
}

TEST_F(PoolFixture, HandlesAreReusedAfterFree)
{
    uint32_t a = 0, b = 0, c = 0;
    ASSERT_EQ(pool->NewHandle(a), nullptr);
    ASSERT_EQ(pool->NewHandle(b), nullptr);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    ASSERT_EQ(pool->FreeHandle(a), nullptr);
    ASSERT_EQ(pool->NewHandle(c), nullptr);
    // The freed 1 is handed out again before a new number, 3, is used.
    EXPECT_EQ(c, 1u);

    // The freed-handle list survives a reopen.
    ASSERT_EQ(pool->FreeHandle(b), nullptr);
    Reopen();
    ASSERT_EQ(pool->NewHandle(c), nullptr);
    EXPECT_EQ(c, 2u);
}

TEST_F(PoolFixture, HandleErrors)
{
    uint32_t h = NewFilled(10, 1);
    BlockPtr open;
    ASSERT_EQ(pool->OpenBlock(open, h), nullptr);
    EXPECT_STREQ(pool->FreeHandle(h), "Pool Error"); // not closed
    // Dropping the last reference closes the block, and the same FreeHandle call then succeeds.
    open = nullptr;
    ASSERT_EQ(pool->FreeHandle(h), nullptr);
    EXPECT_STREQ(pool->OpenBlock(open, h), "Pool Error"); // freed
    EXPECT_FALSE(open);
    EXPECT_STREQ(pool->FreeHandle(h), "Pool Error");     // twice
    EXPECT_STREQ(pool->FreeHandle(0), "Pool Error");
    EXPECT_STREQ(pool->FreeHandle(99), "Pool Error");
    EXPECT_STREQ(pool->OpenBlock(open, 99), "Invalid Format"); // beyond the table
    // GetBlockSize has no way to return an error, so an unknown handle reads as size 0.
    EXPECT_EQ(pool->GetBlockSize(99), 0u);
}

TEST_F(PoolFixture, PrefetchHintsReachNothingOutsideTheirBlocks)
{
    // Hints for handles that name nothing, freed handles and ranges past the ends touch no
    // memory outside the tables and blocks (the sanitizers watch), and change no byte.
    const uint32_t h = NewFilled(300, 2);
    uint32_t freed = 0;
    ASSERT_EQ(pool->NewHandle(freed), nullptr);
    ASSERT_EQ(pool->FreeHandle(freed), nullptr);
    for (uint32_t uHandle : {0u, h, freed, 99u, 0xFFFFFFFFu})
        for (uint32_t uLen : {0u, 1u, 300u, 0xFFFFFFFFu})
            pool->Prefetch(uHandle, uLen);
    // With the largest length, offset plus length wraps around in 64 bits: 91 + (2^64 - 1) gives
    // 90. A bounds check on that sum would wrongly accept the range.
    for (uint64_t uOffset : {uint64_t(0), uint64_t(91), uint64_t(1) << 40})
        mem->Prefetch(uOffset, ~uint64_t(0));
    EXPECT_EQ(ReadAll(h), Pattern(300, 2));
}

TEST_F(PoolFixture, SlackIsKeptWhileOpenAndReturnedOnFlush)
{
    uint32_t h = 0;
    ASSERT_EQ(pool->NewHandle(h), nullptr);
    BlockPtr b;
    ASSERT_EQ(pool->OpenBlock(b, h), nullptr);
    ASSERT_EQ(b->SetSize(100), nullptr);
    std::vector<CBlockPool::Span> spans;
    ASSERT_EQ(AsPool(pool)->GetSpans(h, spans), nullptr);
    ASSERT_EQ(spans.size(), 1u);
    // An open block that grows gets 1024 bytes to spare: 100 + 1024 = 1124.
    EXPECT_EQ(spans[0].uLength, 1124u);
    EXPECT_EQ(pool->GetBlockSize(h), 0u); // stored size until the block is flushed
    const uint64_t uGrown = mem->GetSize();

    ASSERT_EQ(b->Flush(), nullptr);
    ASSERT_EQ(AsPool(pool)->GetSpans(h, spans), nullptr);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].uLength, 100u);
    EXPECT_EQ(pool->GetBlockSize(h), 100u);
    EXPECT_EQ(mem->GetSize(), uGrown - 1024); // the slack lay at the end of the pool
    EXPECT_EQ(AsPool(pool)->CheckConsistency(), nullptr);
}

TEST_F(PoolFixture, SizeLimitAndBoundaries)
{
    uint32_t h = NewFilled(16, 2);
    BlockPtr b;
    ASSERT_EQ(pool->OpenBlock(b, h), nullptr);
    // One byte more than 2^31. The refusal must leave the old size in place, as the next line
    // checks.
    EXPECT_STREQ(b->SetSize(0x80000001ull), "Pool size too big - use 32-bit!");
    EXPECT_EQ(b->GetSize(), 16u);
    uint8_t buf[8];
    // Offset 16 is the end of the block, where a read of length 0 is allowed. Reading 8 bytes from
    // 12 would end at 20, and offset 17 is refused even for length 0.
    EXPECT_EQ(b->Read(16, buf, 0), nullptr);
    EXPECT_STREQ(b->Read(12, buf, 8), "Pool Error");
    EXPECT_STREQ(b->Write(17, buf, 0), "Pool Error");
}

TEST_F(PoolFixture, FreeingTheLastBlockShortensThePool)
{
    uint32_t a = NewFilled(300, 3);
    // Taken after the first block is closed, so its spare space is already gone from this size.
    const uint64_t uAfterA = mem->GetSize();
    uint32_t b = NewFilled(500, 4);
    ASSERT_GT(mem->GetSize(), uAfterA);
    ASSERT_EQ(pool->FreeHandle(b), nullptr);
    EXPECT_EQ(mem->GetSize(), uAfterA);
    EXPECT_EQ(ReadAll(a), Pattern(300, 3));
    EXPECT_EQ(AsPool(pool)->CheckConsistency(), nullptr);
}

TEST_F(PoolFixture, FragmentedBlockIsCompactedAndKeepsItsBytes)
{
    // Interleave one growing block with filler blocks so that it needs a new span on every growth.
    uint32_t grow = 0;
    ASSERT_EQ(pool->NewHandle(grow), nullptr);
    std::vector<uint8_t> expect;
    std::vector<uint32_t> fillers;
    for (int i = 0; i < 20; ++i)
    {
        {
            BlockPtr g;
            ASSERT_EQ(pool->OpenBlock(g, grow), nullptr);
            // The pieces grow from 700 bytes to 700 + 19 * 37 = 1403 bytes, so space left by an
            // earlier piece tends to be too small for the next.
            auto piece = Pattern(700 + size_t(i) * 37, uint32_t(100 + i));
            const uint64_t uOld = g->GetSize();
            ASSERT_EQ(g->SetSize(uOld + piece.size()), nullptr) << i;
            ASSERT_EQ(g->Write(uOld, piece.data(), piece.size()), nullptr);
            expect.insert(expect.end(), piece.begin(), piece.end());
        } // closed: flushed, slack returned
        // Placed after the growing block is closed, so that the filler can take the space right
        // behind it and block growth in place.
        fillers.push_back(NewFilled(64, uint32_t(i)));
        ASSERT_EQ(AsPool(pool)->CheckConsistency(), nullptr) << i;
        std::vector<CBlockPool::Span> spans;
        ASSERT_EQ(AsPool(pool)->GetSpans(grow, spans), nullptr);
        // A handle's record has room for 8 spans. Twenty growths could need more, so the pool has
        // to merge spans on the way without losing bytes.
        EXPECT_LE(spans.size(), 8u);
    }
    EXPECT_EQ(ReadAll(grow), expect);
    // Free every other filler to leave holes, then grow again.
    for (size_t i = 0; i < fillers.size(); i += 2)
        ASSERT_EQ(pool->FreeHandle(fillers[i]), nullptr);
    {
        BlockPtr g;
        ASSERT_EQ(pool->OpenBlock(g, grow), nullptr);
        auto piece = Pattern(5000, 999);
        const uint64_t uOld = g->GetSize();
        ASSERT_EQ(g->SetSize(uOld + piece.size()), nullptr);
        ASSERT_EQ(g->Write(uOld, piece.data(), piece.size()), nullptr);
        expect.insert(expect.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(ReadAll(grow), expect);
    // The fillers with odd numbers were not freed. Their seed was their number, so damage done by
    // moving the big block shows here.
    for (size_t i = 1; i < fillers.size(); i += 2)
        EXPECT_EQ(ReadAll(fillers[i]), Pattern(64, uint32_t(i)));
    Reopen();
    EXPECT_EQ(ReadAll(grow), expect);
    EXPECT_EQ(AsPool(pool)->CheckConsistency(), nullptr);
}

TEST_F(PoolFixture, RootAndContentsSurviveReopen)
{
    uint32_t a = NewFilled(5000, 7);
    // An empty block is still a live handle and must open again after the reopen.
    uint32_t b = NewFilled(0, 8);
    // The root is set before Reopen, whose Flush has to store it.
    pool->SetRoot(a);
    Reopen();
    EXPECT_EQ(pool->GetRoot(), a);
    EXPECT_EQ(ReadAll(a), Pattern(5000, 7));
    EXPECT_EQ(ReadAll(b).size(), 0u);
    EXPECT_EQ(pool->GetBlockSize(a), 5000u);
    EXPECT_EQ(AsPool(pool)->CheckConsistency(), nullptr);
}

TEST_F(PoolFixture, OpenBlockIsShared)
{
    uint32_t h = NewFilled(10, 9);
    BlockPtr a, b;
    ASSERT_EQ(pool->OpenBlock(a, h), nullptr);
    ASSERT_EQ(pool->OpenBlock(b, h), nullptr);
    // A second open while the first is held returns the same object, so both see one size and one
    // content.
    EXPECT_EQ(a.Get(), b.Get());
    EXPECT_EQ(pool->GetHandle(a), h);
    BlockPtr other;
    ASSERT_EQ(CreateMemBlock(other, 4), nullptr);
    // 0 means that the block is not from this pool; handles start at 1.
    EXPECT_EQ(pool->GetHandle(other), 0u);
}

// Damaged pools are refused with an error, never read out of bounds.
TEST(PoolCorrupt, RefusedOnOpen)
{
    struct Case
    {
        const char* szName;
        void (*damage)(IBlock*);
    };
    // The offsets are those of the header: 8 for spans per handle, 28 and 32 for start and length
    // of the handle table's first span. Taking 1 off the length leaves a table that is not a whole
    // number of 64-byte records. Cutting the memory to 20 bytes ends it before that span.
    const Case cases[] = {
        {"bad magic", [](IBlock* b) { PutU32(b, 0, 0x12345678); }},
        {"zero spans per handle", [](IBlock* b) { PutU32(b, 8, 0); }},
        {"huge spans per handle", [](IBlock* b) { PutU32(b, 8, 0x10000000); }},
        {"table span beyond the end", [](IBlock* b) { PutU32(b, 28, 0x7FFFFF00); }},
        {"table span in the header", [](IBlock* b) { PutU32(b, 28, 4); }},
        {"table not whole records", [](IBlock* b) { PutU32(b, 32, U32At(b, 32) - 1); }},
        {"truncated", [](IBlock* b) { ASSERT_EQ(b->SetSize(20), nullptr); }},
    };
    for (const Case& c : cases)
    {
        BlockPtr mem;
        ASSERT_EQ(CreateMemBlock(mem, 256), nullptr);
        {
            // The pool is gone before the damage is done, so it cannot write good values over it.
            // The new handle gives the table a real span to damage.
            PoolPtr pool;
            ASSERT_EQ(CreateBlockPool(pool, mem), nullptr);
            uint32_t h;
            ASSERT_EQ(pool->NewHandle(h), nullptr);
            ASSERT_EQ(pool->Flush(), nullptr);
        }
        c.damage(mem.Get());
        PoolPtr pool;
        EXPECT_STREQ(OpenBlockPool(pool, mem), "Invalid Format") << c.szName;
        EXPECT_FALSE(pool) << c.szName;
    }
}

TEST(PoolCorrupt, DamagedRecordsAndFreeListAreRefusedOnUse)
{
    BlockPtr mem;
    ASSERT_EQ(CreateMemBlock(mem, 256), nullptr);
    uint32_t h1, h2, h3;
    {
        PoolPtr pool;
        ASSERT_EQ(CreateBlockPool(pool, mem), nullptr);
        ASSERT_EQ(pool->NewHandle(h1), nullptr);
        ASSERT_EQ(pool->NewHandle(h2), nullptr);
        ASSERT_EQ(pool->NewHandle(h3), nullptr);
        BlockPtr b;
        ASSERT_EQ(pool->OpenBlock(b, h1), nullptr);
        ASSERT_EQ(b->SetSize(50), nullptr);
        b = nullptr;
        ASSERT_EQ(pool->FreeHandle(h3), nullptr);
        ASSERT_EQ(pool->Flush(), nullptr);
    }
    std::vector<CBlockPool::Span> fat;
    {
        // Opened just to ask where the handle table lies, and closed before the bytes are changed.
        // Handle 0 stands for the table itself.
        PoolPtr pool;
        ASSERT_EQ(OpenBlockPool(pool, mem), nullptr);
        ASSERT_EQ(static_cast<CBlockPool*>(pool.Get())->GetSpans(0, fat), nullptr);
    }
    // The offsets below count from one start, so the table has to be in one piece. Record h begins
    // at (h - 1) * 64: handle 1 at 0, handle 2 at 64 and handle 3 at 128.
    ASSERT_EQ(fat.size(), 1u);
    const uint32_t uTable = fat[0].uStart;
    // Handle 1's first span points far beyond the pool; handle 2 gets {0, len}; the freed-list
    // head (handle 3) is turned into a live record.
    PutU32(mem.Get(), uTable + 0, 0x00F00000);
    PutU32(mem.Get(), uTable + 64 + 4, 5);
    PutU32(mem.Get(), uTable + 128, 0);
    PoolPtr pool;
    // Opening succeeds, since these records are checked when a handle is used, not when the pool
    // is opened.
    ASSERT_EQ(OpenBlockPool(pool, mem), nullptr);
    BlockPtr b;
    EXPECT_STREQ(pool->OpenBlock(b, h1), "Invalid Format");
    EXPECT_STREQ(pool->FreeHandle(h1), "Invalid Format");
    EXPECT_EQ(pool->GetBlockSize(h1), 0u);
    EXPECT_STREQ(pool->OpenBlock(b, h2), "Pool Error");
    uint32_t h = 0;
    EXPECT_STREQ(pool->NewHandle(h), "Invalid Format");
    // A refused NewHandle leaves the caller's variable at 0, which is no valid handle.
    EXPECT_EQ(h, 0u);
}

TEST(PoolCorrupt, DamagedFreeSpanTableIsRefused)
{
    BlockPtr mem;
    ASSERT_EQ(CreateMemBlock(mem, 256), nullptr);
    {
        PoolPtr pool;
        ASSERT_EQ(CreateBlockPool(pool, mem), nullptr);
        uint32_t a, b;
        ASSERT_EQ(pool->NewHandle(a), nullptr);
        ASSERT_EQ(pool->NewHandle(b), nullptr);
        // Each block is closed before the next is made, so freeing the first leaves a hole in
        // front of the second instead of shortening the pool.
        for (uint32_t h : {a, b})
        {
            BlockPtr blk;
            ASSERT_EQ(pool->OpenBlock(blk, h), nullptr);
            ASSERT_EQ(blk->SetSize(4000), nullptr);
        }
        ASSERT_EQ(pool->FreeHandle(a), nullptr); // leaves a hole: a stored table
        ASSERT_EQ(pool->Flush(), nullptr);
    }
    // Offset 16 holds the place of the stored free-span table and offset 20 its number of entries.
    // The check for one entry makes sure that the word changed below belongs to it.
    const uint32_t uOff = U32At(mem.Get(), 16);
    ASSERT_EQ(U32At(mem.Get(), 20), 1u);
    PutU32(mem.Get(), uOff + 4, 0x7FFFFFFF); // a free span far beyond the end
    PoolPtr pool;
    ASSERT_EQ(OpenBlockPool(pool, mem), nullptr);
    uint32_t h;
    // Reuses the handle freed above, so no space is needed yet. The damaged table first matters in
    // SetSize, which has to find room.
    ASSERT_EQ(pool->NewHandle(h), nullptr);
    BlockPtr blk;
    ASSERT_EQ(pool->OpenBlock(blk, h), nullptr);
    EXPECT_STREQ(blk->SetSize(10), "Invalid Format");
}

// A long seeded sequence of pool operations checked against plain byte vectors.
TEST(PoolModel, RandomOperationsMatchModel)
{
    BlockPtr mem;
    ASSERT_EQ(CreateMemBlock(mem, 1024), nullptr);
    PoolPtr pool;
    ASSERT_EQ(CreateBlockPool(pool, mem), nullptr);
    std::map<uint32_t, std::vector<uint8_t>> model;
    // Holds blocks open across steps, so operations also meet blocks with unflushed sizes and
    // spare space. Declared after the pool, it is destroyed first.
    std::map<uint32_t, BlockPtr> open;
    // The fixed seed repeats the same run, so a step number in a failure message leads back to the
    // same state.
    std::mt19937 rng(12345);
    // Needs a non-empty model, because of the modulo. The first branch of the loop takes over when
    // the model is empty, so the other branches can call this freely.
    auto pick = [&]() {
        auto it = model.begin();
        std::advance(it, ptrdiff_t(rng() % model.size()));
        return it->first;
    };
    for (int step = 0; step < 4000; ++step)
    {
        const unsigned op = rng() % 100;
        if (op < 12 || model.empty())
        {
            uint32_t h = 0;
            ASSERT_EQ(pool->NewHandle(h), nullptr);
            // A handle that is still in use must not be given out a second time.
            ASSERT_EQ(model.count(h), 0u);
            model[h];
        }
        else if (op < 60)
        {
            const uint32_t h = pick();
            // Creates a null entry for a handle that is not open yet; the reference then lets
            // OpenBlock fill that entry, which keeps the block open after this step.
            BlockPtr& b = open[h];
            if (!b)
            {
                ASSERT_EQ(pool->OpenBlock(b, h), nullptr);
            }
            auto& v = model[h];
            // About one time in four the new size is below 64, which mostly shrinks the block;
            // otherwise it goes up to 8999.
            const size_t uNew = (rng() % 4 == 0) ? rng() % 64 : rng() % 9000;
            const size_t uOld = v.size();
            ASSERT_EQ(b->SetSize(uNew), nullptr) << step;
            v.resize(uNew);
            if (uNew > uOld)
            {
                // Bytes gained by growing are written at once, in the pool and in the model, so
                // the test does not depend on what the pool leaves in them.
                auto fill = Pattern(uNew - uOld, uint32_t(step));
                ASSERT_EQ(b->Write(uOld, fill.data(), fill.size()), nullptr);
                std::copy(fill.begin(), fill.end(), v.begin() + ptrdiff_t(uOld));
            }
            if (uNew > 0)
            {
                const size_t uAt = rng() % uNew;
                // Cut off at the end of the block: with size 100 and offset 90, at most 10 bytes
                // are written. A length of 0 can occur and has to work.
                const size_t uLen = std::min<size_t>(rng() % 300, uNew - uAt);
                auto fill = Pattern(uLen, uint32_t(step) * 7);
                ASSERT_EQ(b->Write(uAt, fill.data(), uLen), nullptr);
                std::copy(fill.begin(), fill.end(), v.begin() + ptrdiff_t(uAt));
            }
        }
        else if (op < 70)
        {
            const uint32_t h = pick();
            // Closed first, because FreeHandle refuses a block that is still open.
            open.erase(h);
            ASSERT_EQ(pool->FreeHandle(h), nullptr) << step;
            model.erase(h);
        }
        else if (op < 85)
        {
            if (!open.empty())
            {
                auto it = open.begin();
                std::advance(it, ptrdiff_t(rng() % open.size()));
                open.erase(it); // close: flushed
            }
        }
        else if (op < 97)
        {
            const uint32_t h = pick();
            BlockPtr b;
            // The block may already be open with changes not yet flushed; the shared object must
            // show them.
            ASSERT_EQ(pool->OpenBlock(b, h), nullptr);
            std::vector<uint8_t> got(size_t(b->GetSize()));
            ASSERT_EQ(b->Read(0, got.data(), got.size()), nullptr);
            ASSERT_EQ(got, model[h]) << "handle " << h << " step " << step;
        }
        else
        {
            // Blocks are closed before the flush and before the pool is replaced, so none of them
            // is left over from the old pool.
            open.clear();
            ASSERT_EQ(pool->Flush(), nullptr);
            pool = nullptr;
            ASSERT_EQ(OpenBlockPool(pool, mem), nullptr);
        }
        // Runs after each step, also while blocks hold spare space, so a broken table is found at
        // the operation that caused it.
        ASSERT_EQ(static_cast<CBlockPool*>(pool.Get())->CheckConsistency(), nullptr) << step;
    }
    open.clear();
    ASSERT_EQ(pool->Flush(), nullptr);
    pool = nullptr;
    ASSERT_EQ(OpenBlockPool(pool, mem), nullptr);
    for (auto& [h, v] : model)
    {
        // The stored size can be compared now because the blocks were closed and the pool flushed
        // before the reopen.
        EXPECT_EQ(pool->GetBlockSize(h), v.size());
        BlockPtr b;
        ASSERT_EQ(pool->OpenBlock(b, h), nullptr);
        std::vector<uint8_t> got(size_t(b->GetSize()));
        ASSERT_EQ(b->Read(0, got.data(), got.size()), nullptr);
        EXPECT_EQ(got, v) << h;
    }
}

} // namespace
