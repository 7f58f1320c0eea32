#include "Tamb/base/memAlloc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

TEST(GlobalAllocator, InstalledByTheFirstAllocationAndServesNew)
{
    // Static initialisation has allocated already: the standard allocator is in place.
    auto keep = std::make_unique<int>(5);
    Tamb::IAllocator* p = Tamb::GetGlobalAllocator();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, Tamb::GetDefaultAllocator());
    EXPECT_EQ(Tamb::EnsureDefaultAllocator(), p);
    // Too late to replace it.
    Tamb::CStdAllocator other;
    EXPECT_FALSE(Tamb::InstallGlobalAllocator(&other));
    // new and MemAlloc share one heap: a block from one is freed by the other.
    char* pNew = new char[32];
    Tamb::MemFree(pNew);
    void* pMem = Tamb::MemAlloc(16);
    ASSERT_NE(pMem, nullptr);
    EXPECT_GE(p->GetSize(pMem), 16u);
    ::operator delete(pMem);
}

TEST(IAllocator, ReallocCopy)
{
    Tamb::CStdAllocator a;
    // Null pointer: plain allocation.
    char* p = static_cast<char*>(a.ReallocCopy(nullptr, 8));
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "abcdefgh", 8);
    // Smaller: only the new size is copied.
    char* q = static_cast<char*>(a.ReallocCopy(p, 4));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(std::memcmp(q, "abcd", 4), 0);
    // Larger: the whole old block comes along.
    char* r = static_cast<char*>(a.ReallocCopy(q, 64));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::memcmp(r, "abcd", 4), 0);
    a.Free(r);
}

// An allocator that refuses; ReallocCopy must still free the old block.
struct Refusing : Tamb::CStdAllocator
{
    bool bRefuse = false;
    int nFrees = 0;
    void* Alloc(size_t n) override { return bRefuse ? nullptr : CStdAllocator::Alloc(n); }
    void Free(void* p) override
    {
        ++nFrees;
        CStdAllocator::Free(p);
    }
};

TEST(IAllocator, ReallocCopyFailureStillFreesTheOldBlock)
{
    Refusing a;
    void* p = a.Alloc(10);
    a.bRefuse = true;
    EXPECT_EQ(a.ReallocCopy(p, 20), nullptr);
    EXPECT_EQ(a.nFrees, 1);
}

TEST(ArenaAlloc, BoundariesAndStats)
{
    std::vector<uint8_t> block(100);
    Tamb::ArenaAlloc arena(block.data(), block.size());
    void* a = arena.Alloc(60);
    EXPECT_EQ(a, block.data());
    void* b = arena.Alloc(3);
    EXPECT_EQ(b, block.data() + 60); // no alignment
    EXPECT_EQ(arena.Alloc(38), nullptr); // one byte too many
    void* c = arena.Alloc(37);            // fills it exactly
    EXPECT_EQ(c, block.data() + 63);
    EXPECT_EQ(arena.Alloc(1), nullptr);
    EXPECT_EQ(arena.Alloc(size_t(-1)), nullptr); // no wrap-around
    EXPECT_NE(arena.Alloc(0), nullptr);
    EXPECT_EQ(arena.GetUsed(), 100u);
    EXPECT_EQ(arena.GetAllocCount(), 4u);
    EXPECT_EQ(arena.GetSize(a), 0u);
    EXPECT_EQ(arena.Realloc(a, 5), nullptr);
}

TEST(ArenaAlloc, DefaultCapacityIsOneMiB)
{
    std::vector<uint8_t> block(Tamb::ArenaAlloc::nDefaultCapacity);
    Tamb::ArenaAlloc arena(block.data());
    EXPECT_EQ(arena.GetCapacity(), 1048576u);
    EXPECT_NE(arena.Alloc(1048576), nullptr);
    EXPECT_EQ(arena.Alloc(1), nullptr);
}

class PoolAllocator : public ::testing::Test
{
protected:
    Tamb::CPoolAllocator pool;
};

TEST_F(PoolAllocator, LargeThresholdBoundary)
{
    const size_t nLimit = Tamb::CPoolAllocator::nChunkSize - 2 * Tamb::CPoolAllocator::nPadding - 8;
    EXPECT_EQ(Tamb::CPoolAllocator::nLargeThreshold, nLimit);
    // One byte less than the limit still lives in a chunk and becomes the current chunk.
    void* inChunk = pool.Alloc(nLimit - 1);
    ASSERT_NE(inChunk, nullptr);
    const void* chunk = pool.GetCurrentChunk();
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(static_cast<const uint8_t*>(inChunk), static_cast<const uint8_t*>(chunk) + 32 + 8);
    // The limit itself is a large block of its own; the current chunk stays.
    void* large = pool.Alloc(nLimit);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(pool.GetCurrentChunk(), chunk);
    auto s = pool.GetStats();
    EXPECT_EQ(s.nObtained, Tamb::CPoolAllocator::nChunkSize + (nLimit + 8 + 64));
    EXPECT_EQ(s.nChunksObtained, 2u);
    std::memset(inChunk, 1, nLimit - 1);
    std::memset(large, 2, nLimit);
    pool.Free(large);
    pool.Free(inChunk);
    s = pool.GetStats();
    EXPECT_EQ(s.nChunksReturned, 2u);
    EXPECT_EQ(pool.GetCurrentChunk(), nullptr);
}

TEST_F(PoolAllocator, ChunkGoesBackWhenItsLastBlockIsFreed)
{
    std::vector<void*> blocks;
    for (int i = 0; i < 10; ++i)
    {
        void* p = pool.Alloc(100 + i);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u) << "blocks are 8-byte aligned";
        std::memset(p, i, 100 + i);
        blocks.push_back(p);
    }
    EXPECT_EQ(pool.GetStats().nChunksObtained, 1u);
    for (void* p : blocks)
        pool.Free(p);
    EXPECT_EQ(pool.GetStats().nChunksReturned, 1u);
    EXPECT_EQ(pool.GetCurrentChunk(), nullptr);
    // The next allocation opens a fresh chunk.
    void* p = pool.Alloc(8);
    EXPECT_EQ(pool.GetStats().nChunksObtained, 2u);
    pool.Free(p);
    pool.Free(nullptr);
    auto s = pool.GetStats();
    EXPECT_EQ(s.nAllocCalls, 11u);
    EXPECT_EQ(s.nFreeCalls, 11u);
}

TEST_F(PoolAllocator, FullChunkIsForgottenAndFreedByItsLastBlock)
{
    // Two blocks that do not fit one chunk together.
    void* a = pool.Alloc(70000);
    const void* first = pool.GetCurrentChunk();
    void* b = pool.Alloc(70000);
    EXPECT_NE(pool.GetCurrentChunk(), first);
    EXPECT_EQ(pool.GetStats().nChunksObtained, 2u);
    pool.Free(a); // the forgotten first chunk goes now
    EXPECT_EQ(pool.GetStats().nChunksReturned, 1u);
    EXPECT_NE(pool.GetCurrentChunk(), nullptr);
    pool.Free(b);
    EXPECT_EQ(pool.GetStats().nChunksReturned, 2u);
}

TEST(PoolAllocatorGlobal, CreatedThroughTheGlobalAllocator)
{
    Tamb::IAllocator* p = Tamb::CreatePoolAllocator();
    ASSERT_NE(p, nullptr);
    void* b = p->Alloc(10);
    EXPECT_NE(b, nullptr);
    p->Free(b);
    Tamb::DestroyPoolAllocator(p);
    EXPECT_NE(Tamb::GetAnimTrackPool(), nullptr);
    EXPECT_EQ(Tamb::GetAnimTrackPool(), Tamb::GetAnimTrackPool());
}

TEST(AllocFlags, DumpMemLeaksReturnsPrevious)
{
    EXPECT_FALSE(Tamb::SetDumpMemLeaks(true));
    EXPECT_TRUE(Tamb::SetDumpMemLeaks(false));
    EXPECT_FALSE(Tamb::GetDumpMemLeaks());
}

TEST(CForwarders, RoundTrip)
{
    void* p = TambMemAlloc(10);
    ASSERT_NE(p, nullptr);
    std::memset(p, 7, 10);
    p = TambMemRealloc(p, 1000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(p)[9], 7);
    TambMemFree(p);
    TambMemFree(nullptr);
}

} // namespace
