#include "Tamb/base/memTLSF.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define KESH_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESH_TEST_ASAN 1
#endif
#endif
#ifdef KESH_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

using Tamb::TlsfHeap;

namespace {

struct Area {
    explicit Area(size_t n) : mem(new uint64_t[n / 8]), size(n) {}
    std::unique_ptr<uint64_t[]> mem;
    size_t size;
};

struct Live {
    unsigned char* p;
    size_t n;
    unsigned char fill;
};

bool Intact(const Live& l)
{
    for (size_t i = 0; i < l.n; ++i)
        if (l.p[i] != l.fill)
            return false;
    return true;
}

int CountBlocks(const TlsfHeap& h, bool bUsed)
{
    struct Ctx { int n; bool bUsed; } c{0, bUsed};
    h.Walk([](void*, size_t, bool u, void* pc) {
        auto* c = static_cast<Ctx*>(pc);
        c->n += u == c->bUsed;
    }, &c);
    return c.n;
}

} // namespace

TEST(Tlsf, RandomOperationsKeepBlocksApartAndTheHeapConsistent)
{
    Area a(1 << 20);
    TlsfHeap* h = TlsfHeap::Create(a.mem.get(), a.size);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(h->Check());
    const size_t nFreeAtStart = h->FreeBytes();

    std::mt19937 rng(12345);
    std::vector<Live> live;
    unsigned char nextFill = 1;
    for (int step = 0; step < 20000; ++step) {
        int op = static_cast<int>(rng() % 10);
        if (op < 5 || live.empty()) {
            size_t n = rng() % 8 == 0 ? rng() % 20000 : rng() % 200;
            auto* p = static_cast<unsigned char*>(h->Malloc(n));
            if (!p)
                continue;   // full for now
            ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
            ASSERT_TRUE(h->Contains(p));
            ASSERT_GE(TlsfHeap::BlockSize(p), n);
            std::memset(p, nextFill, n);
            live.push_back({p, n, nextFill++});
        } else if (op < 8) {
            size_t i = rng() % live.size();
            ASSERT_TRUE(Intact(live[i])) << "step " << step;
            h->Free(live[i].p);
            live[i] = live.back();
            live.pop_back();
        } else {
            size_t i = rng() % live.size();
            ASSERT_TRUE(Intact(live[i])) << "step " << step;
            size_t n = rng() % 3000 + 1;
            auto* p = static_cast<unsigned char*>(h->Realloc(live[i].p, n));
            if (!p)
                continue;   // old block kept
            live[i].p = p;
            live[i].n = std::min(live[i].n, n);
            ASSERT_TRUE(Intact(live[i])) << "step " << step;
            live[i].n = n;
            std::memset(p, live[i].fill, n);
        }
        if (step % 50 == 0) {
            ASSERT_TRUE(h->Check()) << "step " << step;
        }
    }
    for (const Live& l : live) {
        ASSERT_TRUE(Intact(l));
        h->Free(l.p);
    }
    EXPECT_TRUE(h->Check());
    EXPECT_EQ(h->UsedBytes(), 0u);
    EXPECT_EQ(h->FreeBytes(), nFreeAtStart);
    EXPECT_EQ(CountBlocks(*h, false), 1);   // everything merged back into one block
}

TEST(Tlsf, ExhaustionAndEdges)
{
    EXPECT_EQ(TlsfHeap::Create(nullptr, 1 << 16), nullptr);
    Area tiny(TlsfHeap::kControlSize + 16);
    EXPECT_EQ(TlsfHeap::Create(tiny.mem.get(), tiny.size), nullptr);

    Area a(64 << 10);
    TlsfHeap* h = TlsfHeap::Create(a.mem.get(), a.size);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->Malloc(size_t(1) << 40), nullptr);
    // The whole free block can be taken by one request of exactly its size.
    size_t nAll = h->FreeBytes();
    void* pAll = h->Malloc(nAll);
    ASSERT_NE(pAll, nullptr);
    EXPECT_EQ(h->Malloc(1), nullptr);
    h->Free(pAll);

    std::vector<void*> blocks;
    while (void* p = h->Malloc(100))
        blocks.push_back(p);
    EXPECT_GT(blocks.size(), 400u);
    EXPECT_TRUE(h->Check());
    h->Free(blocks[blocks.size() / 2]);
    EXPECT_NE(h->Malloc(100), nullptr);   // the freed hole is found again
    h->Free(nullptr);                     // ignored
    EXPECT_TRUE(h->Check());
    h->Free(blocks[0]);
    void* p0 = h->Malloc(0);   // a minimal block
    EXPECT_NE(p0, nullptr);
    EXPECT_GE(TlsfHeap::BlockSize(p0), 8u);
    EXPECT_TRUE(h->Check());
}

TEST(Tlsf, ReallocGrowsInPlaceIntoAFreeNeighbourAndKeepsContentWhenMoving)
{
    Area a(64 << 10);
    TlsfHeap* h = TlsfHeap::Create(a.mem.get(), a.size);
    auto* p = static_cast<char*>(h->Malloc(64));
    auto* q = static_cast<char*>(h->Malloc(64));
    std::memcpy(p, "payload", 8);
    h->Free(q);
    EXPECT_EQ(h->Realloc(p, 120), p);      // took the freed neighbour
    EXPECT_EQ(h->Realloc(p, 16), p);       // shrinking stays in place
    EXPECT_TRUE(h->Check());
    auto* blocker = static_cast<char*>(h->Malloc(32));
    ASSERT_EQ(blocker, p + 32);           // right behind the shrunk block
    auto* moved = static_cast<char*>(h->Realloc(p, 1000));
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, p);
    EXPECT_STREQ(moved, "payload");
    EXPECT_EQ(h->Realloc(moved, 0), nullptr);   // frees
    EXPECT_NE(h->Realloc(nullptr, 8), nullptr);   // allocates
    EXPECT_EQ(h->Realloc(blocker, size_t(1) << 40), nullptr);   // too big: old block kept
    EXPECT_TRUE(h->Check());
}

TEST(Tlsf, FreedSmallBlocksAreAsGoodAsMergedOnes)
{
    // Small blocks freed wait to be reused before they are merged; whatever the order of frees
    // and requests, the heap must answer as if every free had merged at once.
    struct Case
    {
        size_t nBlock;   // size of the small blocks
        int nCount;      // how many (more than wait per size, for some)
        bool bReverse;   // free order
    };
    for (const Case c : {Case{24, 10, false}, Case{24, 300, true}, Case{200, 100, false}, Case{8, 500, true},
                         Case{248, 60, true}, Case{256, 60, false}})
    {
        Area a(64 << 10);
        TlsfHeap* h = TlsfHeap::Create(a.mem.get(), a.size);
        ASSERT_NE(h, nullptr);
        const size_t nAll = h->FreeBytes();
        std::vector<void*> blocks;
        for (int i = 0; i < c.nCount; ++i)
            if (void* p = h->Malloc(c.nBlock))
                blocks.push_back(p);
        ASSERT_FALSE(blocks.empty());
        if (c.bReverse)
            std::reverse(blocks.begin(), blocks.end());
        for (void* p : blocks)
            h->Free(p);
        EXPECT_EQ(h->UsedBytes(), 0u) << c.nBlock;
        // The whole area in one request, asked before anything looked at the heap.
        void* pAll = h->Malloc(nAll);
        ASSERT_NE(pAll, nullptr) << c.nBlock << " x " << c.nCount;
        EXPECT_EQ(h->UsedBytes(), nAll);
        h->Free(pAll);
        EXPECT_EQ(CountBlocks(*h, false), 1) << c.nBlock;
        EXPECT_TRUE(h->Check());

        // A block freed beside a live one is grown into at once.
        auto* p = static_cast<char*>(h->Malloc(c.nBlock));
        void* q = h->Malloc(c.nBlock);
        void* r = h->Malloc(c.nBlock);   // keeps q's space from merging with the rest
        h->Free(q);
        const size_t nHave = TlsfHeap::BlockSize(p);
        EXPECT_EQ(h->Realloc(p, nHave + 16), p) << c.nBlock;
        EXPECT_TRUE(h->Check());
        h->Free(p);
        h->Free(r);
        EXPECT_EQ(CountBlocks(*h, false), 1);
    }
}

TEST(Tlsf, CheckFindsADamagedHeader)
{
    Area a(64 << 10);
    TlsfHeap* h = TlsfHeap::Create(a.mem.get(), a.size);
    auto* p = static_cast<char*>(h->Malloc(40));
    h->Malloc(40);
    ASSERT_TRUE(h->Check());
#ifdef KESH_TEST_ASAN
    ASAN_UNPOISON_MEMORY_REGION(p + 40, 16); // the damage is deliberate here
#endif
    std::memset(p + 40, 0x5A, 16);   // overrun into the next block's header
    EXPECT_FALSE(h->Check());
}

#ifdef KESH_TEST_ASAN
// Only the bytes handed out are addressable: an overrun by one byte, a header, a freed block
// and the free space are reported.
TEST(TlsfDeathTest, AddressSanitizerSeesOverrunsAndUsesAfterFree)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Area a(64 << 10);
    TlsfHeap* h = TlsfHeap::Create(a.mem.get(), a.size);
    auto* p = static_cast<volatile char*>(h->Malloc(13));
    p[12] = 1;
    EXPECT_DEATH(p[13] = 1, "use-after-poison");
    EXPECT_DEATH(p[-1] = 1, "use-after-poison");
    auto* q = static_cast<volatile char*>(h->Malloc(64));
    h->Free(const_cast<char*>(q));
    EXPECT_DEATH(q[0] = 1, "use-after-poison");
    // Shrinking in place takes the tail back; growing gives exactly the new size.
    p = static_cast<volatile char*>(h->Realloc(const_cast<char*>(p), 5));
    EXPECT_DEATH(p[5] = 1, "use-after-poison");
    p = static_cast<volatile char*>(h->Realloc(const_cast<char*>(p), 300));
    p[299] = 1;
    EXPECT_DEATH(p[300] = 1, "use-after-poison");
    TlsfHeap::ExposeSlack(const_cast<char*>(p));
    p[TlsfHeap::BlockSize(const_cast<char*>(p)) - 1] = 1;
}
#endif
