/*
 * Exercises the pool that turns handles into object pointers, and the saving and loading of its
 * free lists. A handle is an index times 256 plus a generation byte; negative indices form the
 * async range, positive ones the sync range, and index 0 means none. Releasing an index raises its
 * generation and queues it at the end of its free list, so old handles stop matching. A save holds
 * the free lists, and live handles are written separately by their owners, so loading takes the
 * pool first, then the handles, then Bind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsPersist.h"
#include "objects/objHandle.h"

using namespace Kesh;

namespace {

// Made-up addresses, distinct and non-null for n from 1 up. The pool stores and returns them;
// nothing may dereference them.
GameObject* Fake(uintptr_t n) { return reinterpret_cast<GameObject*>(n * 16); }

// Calls of this kind return null on success and an error otherwise, which is why the tests compare
// with nullptr. The 4096 is no upper limit: saves of over two million bytes go into such blocks.
Tamb::BlockPtr MemBlock()
{
    Tamb::BlockPtr block;
    EXPECT_EQ(Tamb::CreateMemBlock(block, 4096), nullptr);
    return block;
}

class HandlePoolTest : public ::testing::Test
{
protected:
    // 501000 indices in all, 500000 of them async: -500000..-1, then 0, which is never issued,
    // then 1..999. Some tests call Create again to replace this pool with a tiny one.
    void SetUp() override { ObjectHandlePool::Create(501000, 500000); }
    void TearDown() override { ObjectHandlePool::Destroy(); }
    // Looks the pool up on each call, so it stays right after a test has created another one.
    ObjectHandlePool& Pool() { return *ObjectHandlePool::Get(); }
};

// Copies a free list in the order in which its indices will be issued. The tests pass a limit
// above the list's length, such as 600000 for 500000 entries.
std::vector<int32_t> FreeList(bool bAsync, uint32_t nLimit)
{
    std::vector<int32_t> v;
    ObjectHandlePool::Get()->WalkFreeList(bAsync, nLimit, [&](int32_t n) { v.push_back(n); });
    return v;
}

// Round trip through a memory block.
Tamb::BlockPtr WriteHandles()
{
    Tamb::BlockPtr block = MemBlock();
    Tamb::CStreamPSWrite w(block);
    EXPECT_EQ(PersistObjectHandles(&w), nullptr);
    return block;
}

} // namespace

TEST_F(HandlePoolTest, FreshPoolIssuesMinusOneThenMinusTwo)
{
    EXPECT_EQ(Pool().GetMinIndex(), -500000);
    EXPECT_EQ(Pool().GetMaxIndex(), 999);
    Handle a = Pool().Allocate(Fake(1));
    Handle b = Pool().Allocate(Fake(2));
    // Index -1 with generation 0 is -1 * 256 = -256; the second handle, index -2, is -512.
    EXPECT_EQ(a, -256);
    EXPECT_EQ(static_cast<uint32_t>(a), 0xFFFFFF00u);
    EXPECT_EQ(b, -512);
    EXPECT_EQ(ResolveHandle(a), Fake(1));
    EXPECT_EQ(ResolveHandle(b), Fake(2));
    EXPECT_EQ(Pool().GetAsyncUsed(), 2);
}

TEST_F(HandlePoolTest, NoneHandlesAreLeftAlone)
{
    // Values 1 to 255 have index 0 and so name no object. Resolve and Release leave them as they
    // are, unlike stale handles, which they set to 0.
    for (Handle h : {1, 5, 255}) {
        Handle v = h;
        EXPECT_EQ(ResolveHandle(v), nullptr);
        EXPECT_EQ(v, h);
        Pool().Release(v);
        EXPECT_EQ(v, h);
    }
    Tamb::BlockPtr block = MemBlock();
    Tamb::CStreamPSWrite w(block);
    // Saving is stricter: a none handle with a non-zero low byte is reduced to plain 0.
    Handle h = 7;
    ASSERT_EQ(PersistHandle(&w, h), nullptr);
    EXPECT_EQ(h, 0);
}

TEST_F(HandlePoolTest, DoubleReleaseOnlyZeroes)
{
    Handle a = Pool().Allocate(Fake(1));
    Handle copy = a;
    Pool().Release(a);
    EXPECT_EQ(a, 0);
    std::vector<int32_t> before = FreeList(true, 600000);
    // The copy still carries the old generation, so this release must not queue the index again. A
    // second entry would let two objects share one index.
    Pool().Release(copy);
    EXPECT_EQ(copy, 0);
    EXPECT_EQ(FreeList(true, 600000), before);
    EXPECT_EQ(Pool().GetAsyncUsed(), 0);
    // Index -1 with generation 0 was valid until the release moved the generation on to 1. Resolve
    // sets the caller's variable to 0, so later checks of it are cheap.
    Handle stale = -256;
    EXPECT_EQ(ResolveHandle(stale), nullptr);
    EXPECT_EQ(stale, 0);
}

TEST_F(HandlePoolTest, ReleasedIndicesQueueBehindEveryFreeOneInOrder)
{
    Handle a = Pool().Allocate(Fake(1));
    Handle b = Pool().Allocate(Fake(2));
    Handle c = Pool().Allocate(Fake(3));
    Pool().Release(a);
    Pool().Release(b);
    Pool().Release(c);
    std::vector<int32_t> list = FreeList(true, 600000);
    ASSERT_EQ(list.size(), 500000u);
    // The first three indices were taken, so -4 is next in line. The released ones stand at the
    // far end in release order, which puts off their reuse as long as possible.
    EXPECT_EQ(list.front(), -4);
    EXPECT_EQ((std::vector<int32_t>(list.end() - 3, list.end())), (std::vector<int32_t>{-1, -2, -3}));
}

TEST_F(HandlePoolTest, EmptiedListHandsTheOnlyReleasedIndexBackWithNewGeneration)
{
    // Four async indices, so the fifth Allocate has nothing to give and returns 0 instead of a
    // handle.
    ObjectHandlePool::Create(8, 4);
    std::vector<Handle> h;
    for (int i = 0; i < 4; ++i)
        h.push_back(Pool().Allocate(Fake(i + 1)));
    EXPECT_EQ(Pool().Allocate(Fake(9)), 0);
    Handle keep = h[2];
    Pool().Release(h[2]);
    Handle again = Pool().Allocate(Fake(7));
    EXPECT_EQ(HandleIndex(again), HandleIndex(keep));
    // Index -3 comes back with generation 1: -768 becomes -767. The old handle differs in the low
    // byte alone, and that is enough to refuse it.
    EXPECT_EQ(static_cast<uint8_t>(again), static_cast<uint8_t>(keep + 1));
    EXPECT_EQ(ResolveHandle(keep), nullptr);
    EXPECT_EQ(ResolveHandle(again), Fake(7));
    EXPECT_EQ(Pool().Allocate(Fake(9)), 0);
}

TEST_F(HandlePoolTest, GenerationWrapsAfter256Releases)
{
    // A single async index, so each release and allocation reuses it and moves its generation on
    // by one.
    ObjectHandlePool::Create(4, 1);
    Handle first = Pool().Allocate(Fake(1));
    Handle h = first;
    for (int i = 0; i < 255; ++i) {
        Pool().Release(h);
        h = Pool().Allocate(Fake(1));
        EXPECT_FALSE(Pool().IsValid(first));
    }
    // The 256th release takes the byte from 255 back to 0, and the handle equals the first one
    // again. A handle kept over that many reuses of its index can't be told from a new one.
    Pool().Release(h);
    h = Pool().Allocate(Fake(1));
    EXPECT_EQ(h, first);
    EXPECT_TRUE(Pool().IsValid(first));
}

TEST_F(HandlePoolTest, SavedPoolWritesCountsAndDerivedEntriesAndReloadsTheOrder)
{
    Handle h[5];
    for (int i = 0; i < 5; ++i)
        h[i] = Pool().Allocate(Fake(i + 1));
    Handle removed = h[1];
    Pool().Release(h[1]);
    Pool().Release(h[3]);
    // Three live objects.
    Tamb::BlockPtr block = WriteHandles();
    // Two 4-byte counts, then 5 bytes for each free index: 4 for the index and 1 for its
    // generation. Three of 500000 async indices are in use, so 499997 are listed, along with all
    // 999 sync ones.
    EXPECT_EQ(block->GetSize(), 8u + (499997u + 999u) * 5u);
    {
        Tamb::CStreamPSRead r(block);
        uint32_t a = 0, s = 0;
        r.PersistUInt32(&a);
        r.PersistUInt32(&s);
        EXPECT_EQ(a, 3u);
        EXPECT_EQ(s, 0u);
    }
    Tamb::BlockPtr handles = MemBlock();
    {
        Tamb::CStreamPSWrite w(handles);
        // A handle whose object is gone is written as 0, and the variable itself is set to 0 too.
        ASSERT_EQ(PersistHandle(&w, removed), nullptr);
        EXPECT_EQ(removed, 0);
        Handle live = h[0];
        ASSERT_EQ(PersistHandle(&w, live), nullptr);
    }
    std::vector<int32_t> order = FreeList(true, 600000);
    Pool().Reset();
    Tamb::CStreamPSRead r(block);
    ASSERT_EQ(PersistObjectHandles(&r), nullptr);
    EXPECT_EQ(Pool().GetAsyncUsed(), 3);
    EXPECT_EQ(FreeList(true, 600000), order);
    EXPECT_EQ(FreeList(false, 2000).size(), 999u);
    // The loaded object binds its handle back.
    Tamb::CStreamPSRead rh(handles);
    // Both start at 1, so a read that stored nothing would be noticed.
    Handle a = 1, b = 1;
    ASSERT_EQ(PersistHandle(&rh, a), nullptr);
    ASSERT_EQ(PersistHandle(&rh, b), nullptr);
    EXPECT_EQ(a, 0);
    // After a load the index counts as used but has no object yet. Resolve gives null and leaves
    // the handle intact, otherwise the Bind below would have nothing to work with.
    EXPECT_EQ(ResolveHandle(b), nullptr);
    Pool().Bind(b, Fake(1));
    EXPECT_EQ(ResolveHandle(b), Fake(1));
    Handle next = Pool().Allocate(Fake(8));
    // The restored order matters for later play as well: the next index comes from the front of
    // the saved list.
    EXPECT_EQ(HandleIndex(next), order.front());
}

// A save from a machine of the other byte order (counts and indices swapped, generations as
// they are) loads the same lists and generations; the lists span several of the reader's chunks.
TEST_F(HandlePoolTest, PoolReadsTheSameFromAStreamOfTheOtherByteOrder)
{
    ObjectHandlePool::Create(30001, 20000);   // async -20000..-1, sync 1..10000
    std::vector<Handle> live;
    for (int i = 0; i < 300; ++i)
        live.push_back(Pool().Allocate(Fake(i + 1)));
    // Released indices move behind the rest with a new generation.
    for (int i = 0; i < 300; i += 3)
        Pool().Release(live[size_t(i)]);
    Tamb::BlockPtr native = WriteHandles();
    const uint64_t uSize = native->GetSize();
    // 300 were issued and every third released, which leaves 200 in use: 19800 async and 10000
    // sync entries.
    ASSERT_EQ(uSize, 8u + (20000u - 200u + 10000u) * 5u);
    std::vector<uint8_t> bytes(uSize);
    ASSERT_EQ(native->Read(0, bytes.data(), uSize), nullptr);
    const auto swap4 = [&](size_t at) { std::swap(bytes[at], bytes[at + 3]); std::swap(bytes[at + 1], bytes[at + 2]); };
    swap4(0);
    swap4(4);
    // Entries are 5 bytes apart. The first four are swapped, while the fifth is the generation, a
    // single byte with no byte order.
    for (size_t at = 8; at < bytes.size(); at += 5)
        swap4(at);
    Tamb::BlockPtr other = MemBlock();
    ASSERT_EQ(other->SetSize(bytes.size()), nullptr);
    ASSERT_EQ(other->Write(0, bytes.data(), bytes.size()), nullptr);

    const std::vector<int32_t> async = FreeList(true, 30000), sync = FreeList(false, 30000);
    std::vector<uint8_t> generations;
    for (int32_t n : async)
        generations.push_back(Pool().GetGeneration(n));
    // At least one generation must differ from 0, or the comparison at the end would hold even if
    // none were read.
    ASSERT_NE(std::count(generations.begin(), generations.end(), 0), std::ptrdiff_t(generations.size()));
    Pool().Reset();
    // Overwrites the generations with a filler, so that matching values afterwards can only have
    // come from the stream.
    for (int32_t n : async)
        Pool().SetGeneration(n, 0x77);
    Tamb::CStreamPSReadSwapped r(other);
    ASSERT_EQ(PersistObjectHandles(&r), nullptr);
    EXPECT_EQ(Pool().GetAsyncUsed(), 200);
    EXPECT_EQ(FreeList(true, 30000), async);
    EXPECT_EQ(FreeList(false, 30000), sync);
    std::vector<uint8_t> after;
    for (int32_t n : async)
        after.push_back(Pool().GetGeneration(n));
    EXPECT_EQ(after, generations);
}

// A hostile stream: every refusal leaves the pool as it was.
TEST_F(HandlePoolTest, InconsistentStreamsAreRefusedWithPoolUnchanged)
{
    ObjectHandlePool::Create(8, 4);   // async -4..-1, sync 1..3
    // One live handle, which lets the checks after each refusal show that neither the lists nor
    // the object table were touched.
    Handle h = Pool().Allocate(Fake(1));
    struct Case
    {
        const char* name;
        uint32_t async, sync;
        std::vector<std::pair<int32_t, uint8_t>> entries;
    };
    // The reader works out how many entries to expect from the counts: 4 less the async count,
    // then 3 less the sync count. With 3 and 3 it wants a single async entry, so index 1 there
    // belongs to the wrong range; with 0 and 3 it wants four, so two entries end too soon.
    const Case cases[] = {
        {"used count above range", 5, 0, {}},
        {"sync used above range", 0, 4, {{-1, 0}, {-2, 0}, {-3, 0}, {-4, 0}}},
        {"index of the other range", 3, 3, {{1, 0}}},
        {"index zero", 3, 2, {{-1, 0}, {0, 0}}},
        {"listed twice", 2, 3, {{-1, 0}, {-1, 0}}},
        {"beyond the minimum", 3, 3, {{-5, 0}}},
        {"stream ends early", 0, 3, {{-1, 0}, {-2, 0}}},
    };
    for (const Case& c : cases) {
        Tamb::BlockPtr block = MemBlock();
        {
            Tamb::CStreamPSWrite w(block);
            uint32_t a = c.async, s = c.sync;
            w.PersistUInt32(&a);
            w.PersistUInt32(&s);
            for (auto e : c.entries) {
                w.PersistInt32(&e.first);
                w.PersistUInt8(&e.second);
            }
        }
        std::vector<int32_t> before = FreeList(true, 100);
        Tamb::CStreamPSRead r(block);
        EXPECT_NE(PersistObjectHandles(&r), nullptr) << c.name;
        EXPECT_EQ(FreeList(true, 100), before) << c.name;
        EXPECT_EQ(Pool().GetAsyncUsed(), 1) << c.name;
        EXPECT_EQ(ResolveHandle(h), Fake(1)) << c.name;
    }
}

// The fault: validation looked at the generation alone, so a handle of an index on a free list
// (never issued, or released) passed wherever its generation byte happened to match: Resolve
// gave the address of a list link and Release cut the free list, after which every save failed.
TEST_F(HandlePoolTest, HandlesOfFreeIndicesReadAsNone)
{
    enum ECall { callResolve, callRelease, callBind, callPersist };
    // What becomes of the handle variable: left as it is, set to 0, or accepted as naming an
    // object.
    enum EOutcome { asNone, asZeroed, asLive };
    struct Row
    {
        const char* name;
        Handle (*make)(ObjectHandlePool& pool);
        EOutcome outcome;
        EOutcome persisted;   // a stale handle of an issued index takes its generation back
    };
    // The first object already holds index -1. So -2 is free with generation 0, which the second
    // row matches, while the third row has index -3 with generation 7, which does not match.
    const Row rows[] = {
        {"none", [](ObjectHandlePool&) { return Handle(7); }, asNone, asNone},
        {"never issued, generation matching", [](ObjectHandlePool&) { return Handle(-2 * 256); }, asZeroed, asZeroed},
        {"never issued, other generation", [](ObjectHandlePool&) { return Handle(-3 * 256 + 7); }, asZeroed, asZeroed},
        {"released",
         [](ObjectHandlePool& pool) {
             Handle h = pool.Allocate(Fake(2));
             Handle copy = h;
             pool.Release(h);
             return copy;
         },
         asZeroed, asZeroed},
        {"stale, index issued again",
         [](ObjectHandlePool& pool) {
             Handle h = pool.Allocate(Fake(2));
             Handle copy = h;
             pool.Release(h);
             // The released index went to the back of the list, so the others have to be issued
             // before it comes round again, now with a new generation.
             while (HandleIndex(pool.Allocate(Fake(3))) != HandleIndex(copy)) {
             }
             return copy;
         },
         asZeroed, asLive},
        {"live", [](ObjectHandlePool& pool) { return pool.Allocate(Fake(9)); }, asLive, asLive},
    };
    for (const Row& row : rows)
        for (ECall call : {callResolve, callRelease, callBind, callPersist}) {
            SCOPED_TRACE(std::string(row.name) + ", call " + std::to_string(call));
            ObjectHandlePool::Create(8, 4);   // async -4..-1, sync 1..3
            Handle first = Pool().Allocate(Fake(1));
            const Handle h0 = row.make(Pool());
            // Counted after the handle is made, since some rows allocate on the way.
            const int32_t nUsed = Pool().GetAsyncUsed();
            Handle h = h0;
            EOutcome outcome = row.outcome;
            switch (call) {
            case callResolve:
                EXPECT_EQ(ResolveHandle(h), outcome == asLive ? Fake(9) : nullptr);
                break;
            case callRelease:
                Pool().Release(h);
                EXPECT_EQ(Pool().GetAsyncUsed(), outcome == asLive ? nUsed - 1 : nUsed);
                // A live handle is accepted and then set to 0 by its own release, so the final
                // check must expect 0.
                if (outcome == asLive)
                    outcome = asZeroed;
                break;
            case callBind:
                Pool().Bind(h, Fake(5));
                if (outcome == asLive) {
                    EXPECT_EQ(ResolveHandle(h), Fake(5));
                }
                break;
            case callPersist: {
                Tamb::BlockPtr block = MemBlock();
                Tamb::CStreamPSWrite w(block);
                // Written as a bare integer, because PersistHandle would turn a stale handle into
                // 0 before it reached the stream.
                Handle raw = h0;
                ASSERT_EQ(w.PersistInt32(&raw), nullptr);
                Tamb::CStreamPSRead r(block);
                h = 12345;
                ASSERT_EQ(PersistHandle(&r, h), nullptr);
                outcome = row.persisted;
                // The value read stays h0 even for the stale row, so the pool takes over the
                // generation the handle carries. It has to: a save lists generations for free
                // indices alone, and those of used ones return with their handles. The stale row
                // finds Fake(3) here, hence the check for non-null only.
                if (outcome == asLive) {
                    EXPECT_NE(ResolveHandle(h), nullptr);
                }
                break;
            }
            }
            EXPECT_EQ(h, outcome == asZeroed ? 0 : h0);
            // The first object is untouched, and the lists still hold every free index.
            EXPECT_EQ(ResolveHandle(first), Fake(1));
            // Free and used indices must still add up to 4 async and 3 sync. A list that was cut
            // would come out shorter.
            EXPECT_EQ(FreeList(true, 100).size(), 4u - uint32_t(Pool().GetAsyncUsed()));
            EXPECT_EQ(FreeList(false, 100).size(), 3u - uint32_t(Pool().GetSyncUsed()));
            Tamb::BlockPtr saved = MemBlock();
            Tamb::CStreamPSWrite w(saved);
            EXPECT_EQ(PersistObjectHandles(&w), nullptr);
        }
}
