// Memory and garbage collection: weak and ephemeron tables, finalizers, the emergency
// collection on allocation failure, all under the collector's stress modes as well.
#include "lvTestLib.h"

#include "lua/lauxlib.h"
#include "lua/lua.h"

#include "lua/lvGC.h"
#include "lua/lvState.h"
#include "lua/lvString.h"
#include "lua/lvTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Runs every test at the three stress levels: normal pacing, a step at every check point,
// and a full emergency collection at every growing allocation as well.
class LuaGC : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        L = lvTestOpen(&alloc);
        ASSERT_NE(L, nullptr);
        G(L)->gcstress = static_cast<uint8_t>(GetParam());
    }
    void TearDown() override {
        if (L != nullptr) lua_close(L);
        EXPECT_EQ(alloc.live, 0u) << "memory left after close";
    }
    std::string Run(const char* code) { return lvTestRun(L, code); }
    lvTestAlloc alloc;
    lua_State* L = nullptr;
};

TEST_P(LuaGC, WeakValuesDropCollectedTablesButKeepStrings) {
    EXPECT_EQ(Run("local t = setmetatable({}, {__mode = 'v'})\n"
                  "t[1] = {} t[2] = 'str' .. 1 t.k = {} local keep = {} t.kept = keep\n"
                  "collectgarbage() collectgarbage()\n"
                  "return t[1] == nil, t[2], t.k == nil, t.kept == keep"),
              "true,str1,true,true");
}

TEST_P(LuaGC, EphemeronEntriesGoWhenOnlyTheirValuesReferToTheKeys) {
    EXPECT_EQ(Run("local t = setmetatable({}, {__mode = 'k'})\n"
                  "for i = 1, 20 do local k = {} t[k] = {ref = k} end\n"
                  "local live = {} t[live] = {ref = live}\n"
                  "collectgarbage() collectgarbage()\n"
                  "local n = 0 for k in pairs(t) do n = n + 1 end\n"
                  "return n, t[live].ref == live"),
              "1,true");
    // string keys are never weak
    EXPECT_EQ(Run("local t = setmetatable({}, {__mode = 'kv'}) t['a' .. 'b'] = 1 t[{}] = 2\n"
                  "collectgarbage() local n = 0 for k in pairs(t) do n = n + 1 end return n, t.ab"),
              "1,1");
}

TEST_P(LuaGC, FinalizersRunOnceAndOnlyWhenRegisteredWithTheMetatable) {
    EXPECT_EQ(Run("log = {}\n"
                  "do local mt = {__gc = function(o) log[#log + 1] = o.name end}\n"
                  "   setmetatable({name = 'a'}, mt)\n"
                  "   local late = {} setmetatable({name = 'late'}, late) late.__gc = mt.__gc end\n"
                  "collectgarbage() collectgarbage() collectgarbage()\n"
                  "return #log, log[1]"),
              "1,a");
    // a finalizer that stores its object brings it back, but runs only once
    EXPECT_EQ(Run("count = 0 saved = nil\n"
                  "setmetatable({}, {__gc = function(o) count = count + 1 saved = o end})\n"
                  "collectgarbage() collectgarbage()\n"
                  "local s = saved saved = nil collectgarbage() collectgarbage()\n"
                  "return count, type(s)"),
              "1,table");
}

TEST_P(LuaGC, FinalizerErrorsReachTheCodeThatRanTheStep) {
    std::string r = Run("setmetatable({}, {__gc = function() error('boom', 0) end}) collectgarbage()");
    EXPECT_EQ(r, "ERR: error in __gc metamethod (boom)");
}

TEST_P(LuaGC, FinalizersRunAtCloseAndTheirErrorsAreSilent) {
    lvTestTakeOutput();
    EXPECT_EQ(Run("setmetatable({}, {__gc = function() print('closing') end})\n"
                  "setmetatable({}, {__gc = function() error('ignored') end})"),
              "");
    lua_close(L);
    L = nullptr;
    EXPECT_EQ(lvTestTakeOutput(), "closing\n");
}

TEST_P(LuaGC, CollectorIsStoppedWhileAFinalizerRuns) {
    EXPECT_EQ(Run("local seen\n"
                  "setmetatable({}, {__gc = function() seen = collectgarbage('count') end})\n"
                  "collectgarbage() return type(seen)"),
              "number");
    EXPECT_EQ(G(L)->gcrunning, 1);
}

TEST_P(LuaGC, GarbageIsReclaimedWhileAllocating) {
    size_t before = alloc.live;
    EXPECT_EQ(Run("local keep = {} for i = 1, 20000 do local t = {i, i .. 'x'} if i % 1000 == 0 then keep[#keep + 1] = t end end"
                  " return #keep"),
              "20");
    lua_gc_full(L, 0);
    EXPECT_LT(alloc.live, before + 64 * 1024) << "garbage of the loop was not reclaimed";
}

TEST_P(LuaGC, CoroutinesAndClosuresSurviveCollections) {
    EXPECT_EQ(Run("local co = coroutine.create(function(a)\n"
                  "  local t = {a} for i = 1, 50 do t[#t + 1] = coroutine.yield(#t) .. i end return #t end)\n"
                  "local r for i = 1, 51 do local ok ok, r = coroutine.resume(co, 'v') collectgarbage('step') end\n"
                  "return r, coroutine.status(co)"),
              "51,dead");
}

INSTANTIATE_TEST_SUITE_P(Stress, LuaGC, ::testing::Values(0, 1, 2));

TEST(LuaMemory, EmergencyCollectionRetriesAFailedAllocation) {
    lvTestAlloc alloc;
    lua_State* L = lvTestOpen(&alloc);
    ASSERT_NE(L, nullptr);
    EXPECT_EQ(lvTestRun(L, "junk = {} for i = 1, 100 do junk[i] = {} end junk = nil"), "");
    alloc.failNext = 1;   // the next growing allocation fails once
    EXPECT_EQ(lvTestRun(L, "local t = {} for i = 1, 100 do t[i] = i end return #t"), "100");
    EXPECT_EQ(alloc.failNext, 0);
    alloc.failAlways = true;
    EXPECT_EQ(lvTestRun(L, "local t = {} for i = 1, 1000 do t[i] = {} end"), "ERR: not enough memory");
    alloc.failAlways = false;
    EXPECT_EQ(lvTestRun(L, "return 'still alive'"), "still alive");
    lua_close(L);
    EXPECT_EQ(alloc.live, 0u);
}

TEST(LuaMemory, StateCreationFailsCleanly) {
    lvTestAlloc alloc;
    alloc.failAlways = true;
    EXPECT_EQ(lua_newstate(lvTestAllocFn, &alloc), nullptr);
    EXPECT_EQ(alloc.calls, 1);
    // failing at every point of the construction frees what was built
    for (long n = 0; n < 400; n++) {
        lvTestAlloc a;
        a.failAfter = n;
        lua_State* L = lua_newstate(lvTestAllocFn, &a);
        a.failAlways = false;
        if (L != nullptr) lua_close(L);
        EXPECT_EQ(a.live, 0u) << "after failing allocation " << n;
    }
}

TEST(LuaMemory, AllocationFailureInsideScriptsNeverCrashes) {
    for (long n = 0; n < 300; n += 3) {
        lvTestAlloc a;
        lua_State* L = lvTestOpen(&a);
        ASSERT_NE(L, nullptr);
        a.failAfter = n;
        std::string r = lvTestRun(L, "local t = {} for i = 1, 50 do t[i] = {tostring(i), i .. 'x'} end"
                                     " local s = '' for i = 1, 20 do s = s .. t[i][2] end return #s");
        EXPECT_TRUE(r == "51" || r == "ERR: not enough memory") << r;
        a.failAfter = -1;
        a.failAlways = false;
        EXPECT_EQ(lvTestRun(L, "return 1 + 1"), "2");
        lua_close(L);
        EXPECT_EQ(a.live, 0u);
    }
}

TEST(LuaMemory, StringTableGrowsAndShrinks) {
    lvTestAlloc alloc;
    lua_State* L = lvTestOpen(&alloc);
    ASSERT_NE(L, nullptr);
    lua_gc_full(L, 0);
    int size0 = G(L)->strt.size;
    EXPECT_EQ(size0, 128);
    EXPECT_EQ(lvTestRun(L, "local t = {} for i = 1, 1000 do t[i] = 'k' .. i end"), "");
    EXPECT_GE(G(L)->strt.size, 1024);
    EXPECT_GE(G(L)->strt.size, G(L)->strt.nuse);
    // (how far it grew depends on when collections ran meanwhile: the numbers' strings die too)
    const int grown = G(L)->strt.size;
    lua_gc_full(L, 0);
    lua_gc_full(L, 0);
    EXPECT_LT(G(L)->strt.size, grown) << "the sweep halves a mostly empty table";
    lua_close(L);
}

// A heap that hands every block out at another multiple of 8 bytes past a line (0, 8, ... 56,
// from a given start) and moves every block it resizes, shrinks included; it checks that each
// block is freed with the size it was given.
struct ShiftingHeap {
    unsigned next = 0;
    size_t live = 0;
    int wrongSizes = 0;
    struct Header {
        void* raw;
        size_t size;
    };
    static constexpr size_t kRoom = 64 + 64 + sizeof(Header);
    void* Take(size_t n) {
        char* raw = static_cast<char*>(std::malloc(n + kRoom));
        if (raw == nullptr) return nullptr;
        uintptr_t line = (reinterpret_cast<uintptr_t>(raw) + sizeof(Header) + 63) & ~uintptr_t(63);
        char* p = reinterpret_cast<char*>(line) + 8 * (next++ % 8);
        Header h{raw, n};
        std::memcpy(p - sizeof h, &h, sizeof h);
        live += n;
        return p;
    }
    void Give(void* p, size_t osize) {
        Header h;
        std::memcpy(&h, static_cast<char*>(p) - sizeof h, sizeof h);
        if (h.size != osize) wrongSizes++;
        live -= h.size;
        std::free(h.raw);
    }
    static void* Fn(void* ud, void* ptr, size_t osize, size_t nsize) {
        ShiftingHeap* heap = static_cast<ShiftingHeap*>(ud);
        if (nsize == 0) {
            if (ptr != nullptr) heap->Give(ptr, osize);
            return nullptr;
        }
        void* q = heap->Take(nsize);
        if (q != nullptr && ptr != nullptr) {
            std::memcpy(q, ptr, osize < nsize ? osize : nsize);
            heap->Give(ptr, osize);
        }
        return q;
    }
};

unsigned LineByte(const lua_State* L) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(L->stack) & 63); }

// The main thread's stack starts at the same byte of a cache line, and every coroutine's at
// another one of their own, whatever the heap's blocks are aligned to and wherever growing or
// shrinking moves them, and each keeps its values through the moves.
TEST(LuaMemory, StacksStartAtOneByteOfALineOnEveryHeap) {
    unsigned first = 64;
    unsigned firstco = 64;
    for (unsigned start = 0; start < 8; start++) {
        ShiftingHeap heap;
        heap.next = start;
        lua_State* L = lua_newstate(ShiftingHeap::Fn, &heap);
        ASSERT_NE(L, nullptr);
        lvTestRegisterBase(L);
        if (first == 64) first = LineByte(L);
        EXPECT_EQ(LineByte(L), first) << "new state, heap start " << start;
        // each frame keeps two values of its own below the deeper calls
        EXPECT_EQ(lvTestRun(L, "function deep(n) if n == 0 then return 0 end local a, b = n, 2 * n"
                               " return deep(n - 1) + a + b end\n"
                               "co = coroutine.create(function(m) local r = deep(m) coroutine.yield(r) return deep(m + 1) end)\n"
                               "return deep(3000)"),
                  "13504500");
        EXPECT_EQ(LineByte(L), first) << "grown main stack, heap start " << start;
        lua_getglobal(L, "co");
        lua_State* co = lua_tothread(L, -1);
        lua_pop(L, 1);
        ASSERT_NE(co, nullptr);
        if (firstco == 64) firstco = LineByte(co);
        EXPECT_NE(firstco, first) << "coroutines' frames on other line bytes than the main thread's";
        EXPECT_EQ(LineByte(co), firstco) << "new thread, heap start " << start;
        EXPECT_EQ(lvTestRun(L, "return coroutine.resume(co, 2000)"), "true,6003000");
        EXPECT_EQ(LineByte(co), firstco) << "grown thread stack, heap start " << start;
        const int grown = co->stacksize;
        lua_gc_full(L, 0);   // shrinks the stacks of both
        EXPECT_LT(co->stacksize, grown);
        EXPECT_EQ(LineByte(L), first) << "shrunk main stack, heap start " << start;
        EXPECT_EQ(LineByte(co), firstco) << "shrunk thread stack, heap start " << start;
        EXPECT_EQ(lvTestRun(L, "local ok, v = coroutine.resume(co) return ok, v, deep(10)"), "true,6009003,165");
        lua_close(L);
        EXPECT_EQ(heap.live, 0u) << "heap start " << start;
        EXPECT_EQ(heap.wrongSizes, 0) << "heap start " << start;
    }
}

// The collector's shrink of a stack takes a smaller block; when the heap has none it keeps the
// stack as it is (nothing may raise there), and the next collection shrinks it.
TEST(LuaMemory, AShrinkThatGetsNoBlockKeepsTheStack) {
    lvTestAlloc alloc;
    lua_State* L = lvTestOpen(&alloc);
    ASSERT_NE(L, nullptr);
    EXPECT_EQ(lvTestRun(L, "function deep(n) if n == 0 then return 0 end local a = n return deep(n - 1) + a end"
                           " return deep(3000)"),
              "4501500");
    const int grown = L->stacksize;
    alloc.failAlways = true;
    lua_gc_full(L, 0);
    EXPECT_EQ(L->stacksize, grown);
    alloc.failAlways = false;
    lua_gc_full(L, 0);
    EXPECT_LT(L->stacksize, grown);
    EXPECT_EQ(lvTestRun(L, "return deep(10)"), "55");
    lua_close(L);
    EXPECT_EQ(alloc.live, 0u);
}

// A heap that hands a freed block out again for the next request of its size, last freed first,
// so that new objects take the places of collected ones (the C heap under the sanitizer never
// does so soon).
struct RecyclingHeap {
    std::map<size_t, std::vector<void*>> freed;
    size_t live = 0;
    ~RecyclingHeap() {
        for (auto& [size, blocks] : freed)
            for (void* b : blocks) std::free(b);
    }
    void* Take(size_t n) {
        std::vector<void*>& list = freed[n];
        if (list.empty()) return std::malloc(n);
        void* b = list.back();
        list.pop_back();
        return b;
    }
    static void* Fn(void* ud, void* ptr, size_t osize, size_t nsize) {
        RecyclingHeap* h = static_cast<RecyclingHeap*>(ud);
        if (ptr == nullptr) osize = 0;   // a type tag, not a size
        void* n = nullptr;
        if (nsize != 0) {
            n = h->Take(nsize);
            if (n == nullptr) return nullptr;
            if (ptr != nullptr) std::memcpy(n, ptr, osize < nsize ? osize : nsize);
            h->live += nsize;
        }
        if (ptr != nullptr) {
            h->freed[osize].push_back(ptr);
            h->live -= osize;
        }
        return n;
    }
};

int CollectChunk(lua_State*, const void* p, size_t sz, void* ud) {
    static_cast<std::string*>(ud)->append(static_cast<const char*>(p), sz);
    return 0;
}

// A global's field read remembers where it found both entries; code loaded where collected
// code was (loading a binary chunk adds no table key) reads other fields at the same places
// and must not be handed what the collected code found.
TEST(LuaMemory, FieldReadsOfCodeInCollectedCodesPlaceFindTheirOwnFields) {
    RecyclingHeap heap;
    lua_State* L = lua_newstate(RecyclingHeap::Fn, &heap);
    ASSERT_NE(L, nullptr);
    lvTestRegisterBase(L);
    ASSERT_EQ(lvTestRun(L, "lib = {a = 'a', b = 'b', c = 'c'}"), "");
    std::string chunks[3];
    for (int i = 0; i < 3; i++) {
        const std::string code = std::string("return lib.") + static_cast<char>('a' + i);
        ASSERT_EQ(luaL_loadbuffer(L, code.data(), code.size(), "=f"), LUA_OK);
        ASSERT_EQ(lua_dump(L, CollectChunk, &chunks[i], 0), 0);
        lua_pop(L, 1);
    }
    lua_gc_full(L, 0);
    for (int n = 0; n < 12; n++) {
        const std::string& chunk = chunks[n % 3];
        ASSERT_EQ(luaL_loadbufferx(L, chunk.data(), chunk.size(), "=f", "b"), LUA_OK);
        std::string got;
        for (int k = 0; k < 2; k++) {
            lua_pushvalue(L, -1);
            ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK);
            got += lua_tostring(L, -1);
            lua_pop(L, 1);
        }
        EXPECT_EQ(got, std::string(2, static_cast<char>('a' + n % 3))) << "load " << n;
        lua_pop(L, 1);
        lua_gc_full(L, 0);
    }
    lua_close(L);
    EXPECT_EQ(heap.live, 0u);
}

}  // namespace

namespace {

int64_t CountedBytes(lua_State* L) { return G(L)->totalbytes + G(L)->GCdebt; }

}  // namespace

// Small blocks the state frees are handed out again for requests of their size before the
// allocator is asked, first freed first; the state's byte count follows the sizes asked for all
// the same, and a full collection gives every held block back to the allocator.
TEST(LuaMemory, FreedSmallBlocksServeTheirSizeUntilAFullCollection) {
    lvTestAlloc alloc;
    lua_State* L = lvTestOpen(&alloc);
    ASSERT_NE(L, nullptr);
    lua_gc(L, LUA_GCSTOP, 0);   // no collection gives the blocks back while this runs
    lua_gc_full(L, 0);
    const size_t live0 = alloc.live;
    const int64_t count0 = CountedBytes(L);
    // at the edges of what is kept (8 and 256 bytes) and the sizes of common objects
    for (size_t size : {size_t(8), size_t(17), size_t(56), size_t(74), size_t(129), size_t(256)}) {
        SCOPED_TRACE(size);
        void* first = lua_mem_realloc(L, nullptr, 0, size);
        void* second = lua_mem_realloc(L, nullptr, 0, size);
        std::memset(first, 0xA5, size);
        std::memset(second, 0x5A, size);
        EXPECT_EQ(CountedBytes(L), count0 + static_cast<int64_t>(2 * size));
        const size_t held = alloc.live;
        lua_mem_free(L, first, size);
        lua_mem_realloc(L, second, size, 0);
        EXPECT_EQ(CountedBytes(L), count0);
        EXPECT_EQ(alloc.live, held) << "the blocks are held for reuse";
        long calls = alloc.calls;
        void* other = lua_mem_realloc(L, nullptr, 0, size + 1);
        EXPECT_EQ(alloc.calls, calls + 1) << "another size asks the allocator";
        calls = alloc.calls;
        void* a = lua_mem_realloc(L, nullptr, 0, size);
        void* b = lua_mem_realloc(L, nullptr, 0, size);
        EXPECT_EQ(alloc.calls, calls) << "served without the allocator";
        EXPECT_EQ(a, first);
        EXPECT_EQ(b, second);
        std::memset(a, 1, size);
        std::memset(b, 2, size);
        EXPECT_EQ(CountedBytes(L), count0 + static_cast<int64_t>(2 * size + size + 1));
        lua_mem_free(L, a, size);
        lua_mem_free(L, b, size);
        lua_mem_free(L, other, size + 1);
    }
    // sizes outside go straight back
    for (size_t size : {size_t(7), size_t(257)}) {
        void* p = lua_mem_realloc(L, nullptr, 0, size);
        const size_t with = alloc.live;
        lua_mem_free(L, p, size);
        EXPECT_EQ(alloc.live, with - size) << size;
    }
    EXPECT_GT(alloc.live, live0);
    lua_gc_full(L, 0);
    EXPECT_EQ(alloc.live, live0) << "a full collection gives the held blocks back";
    EXPECT_EQ(CountedBytes(L), count0);
    lua_close(L);
    EXPECT_EQ(alloc.live, 0u);
}

// When the allocator fails, the emergency collection gives the held blocks back before the
// second try, so that a heap filled by them still serves a new block.
TEST(LuaMemory, TheEmergencyCollectionGivesHeldBlocksBack) {
    lvTestAlloc alloc;
    lua_State* L = lvTestOpen(&alloc);
    ASSERT_NE(L, nullptr);
    lua_gc(L, LUA_GCSTOP, 0);
    lua_gc_full(L, 0);
    std::vector<void*> blocks;
    for (int i = 0; i < 100; i++) blocks.push_back(lua_mem_realloc(L, nullptr, 0, 48));
    for (void* p : blocks) lua_mem_free(L, p, 48);
    const size_t held = alloc.live;
    alloc.failNext = 1;
    void* p = lua_mem_realloc(L, nullptr, 0, 300);   // another size: the allocator is asked
    EXPECT_EQ(alloc.failNext, 0);
    EXPECT_EQ(alloc.live, held - 100 * 48 + 300);
    lua_mem_free(L, p, 300);
    lua_close(L);
    EXPECT_EQ(alloc.live, 0u);
}

// A state on a counting allocator with the collector stopped; Unaccounted() gives, after a full
// collection, the bytes the allocator holds beyond what the state counts.
struct UncountedBytes {
    lvTestAlloc alloc;
    lua_State* L = nullptr;
    UncountedBytes() {
        L = lvTestOpen(&alloc);
        if (L != nullptr) lua_gc(L, LUA_GCSTOP, 0);
    }
    int64_t Unaccounted() {
        lua_gc_full(L, 0);
        return static_cast<int64_t>(alloc.live) - CountedBytes(L);
    }
};

// A coroutine's first frame records lie in its own block, right after its state, and count as
// allocated ones would: from the moment they enter its chain until they leave it. The block's
// other bytes are the allocator's and not the state's, so after a full collection the allocator
// holds exactly the state's count plus the thread's records not in its chain.
TEST(LuaMemory, AThreadsOwnFrameRecordsCountAsAllocatedOnes) {
    UncountedBytes probe;
    lua_State* L = probe.L;
    ASSERT_NE(L, nullptr);
    auto unaccounted = [&]() { return probe.Unaccounted(); };
    const int64_t record = static_cast<int64_t>(sizeof(lua_CallInfo));
    EXPECT_EQ(unaccounted(), 0);
    EXPECT_EQ(lvTestRun(L, "co = coroutine.create(function(n)\n"
                           "  local function f(k) if k == 0 then local v = coroutine.yield(1) return v end\n"
                           "    local r = f(k - 1) return r end\n"
                           "  local r = f(n) return r end)"),
              "");
    lua_getglobal(L, "co");
    lua_State* co = lua_tothread(L, -1);
    lua_pop(L, 1);
    ASSERT_NE(co, nullptr);
    EXPECT_EQ(co->nci, 0);
    EXPECT_EQ(unaccounted(), 2 * record) << "neither record in the chain";
    // the body, f and the yield: the first two in the block, the third allocated
    EXPECT_EQ(lvTestRun(L, "return coroutine.resume(co, 0)"), "true,1");
    EXPECT_EQ(co->nci, 3);
    ASSERT_NE(co->base_ci.next, nullptr);
    EXPECT_EQ(co->base_ci.next, lv_threadci(co));
    EXPECT_EQ(co->base_ci.next->next, lv_threadci(co) + 1);
    EXPECT_NE(co->base_ci.next->next->next, lv_threadci(co) + 2);
    EXPECT_EQ(unaccounted(), 0);
    // finished, its records stay; the next collection's shrink frees every other unused one,
    // the first record of the block among them
    EXPECT_EQ(lvTestRun(L, "local ok, v = coroutine.resume(co, 'v') return ok, v, coroutine.status(co)"), "true,v,dead");
    EXPECT_EQ(unaccounted(), record);
    EXPECT_EQ(co->nci, 2);
    EXPECT_EQ(lvTestRun(L, "co = coroutine.create(function() return coroutine.yield(2) end)"
                           " return coroutine.resume(co)"),
              "true,2");
    EXPECT_EQ(unaccounted(), 0) << "the dead thread and its records are gone";
    lua_close(L);
    EXPECT_EQ(probe.alloc.live, 0u);
}

// A coroutine's first stack lies in its own block too, after its records, and counts while it is
// there. One that outgrows it moves to a block of its own with every value, the room left
// uncounted until the thread goes; the collector's shrinks keep it there meanwhile.
TEST(LuaMemory, AThreadsFirstStackLiesInItsBlockUntilItGrows) {
    UncountedBytes probe;
    lua_State* L = probe.L;
    ASSERT_NE(L, nullptr);
    auto unaccounted = [&]() { return probe.Unaccounted(); };
    auto inroom = [](lua_State* co) {
        const char* s = reinterpret_cast<const char*>(co->stack);
        const char* room = reinterpret_cast<const char*>(co) + LV_THREADSTACK_AT;
        return s > room && s <= room + 64;
    };
    EXPECT_EQ(lvTestRun(L, "function body(n)\n"
                           "  local function f(k) if k == 0 then return coroutine.yield(0) end local v = f(k - 1) return v + k end\n"
                           "  local s = coroutine.yield(n) return f(s) end\n"
                           "a = coroutine.create(body) b = coroutine.create(body)\n"
                           "return coroutine.resume(a, 1), coroutine.resume(b, 2)"),
              "true,true,2");
    for (const char* name : {"a", "b"}) {
        lua_getglobal(L, name);
        lua_State* co = lua_tothread(L, -1);
        lua_pop(L, 1);
        ASSERT_NE(co, nullptr);
        EXPECT_TRUE(inroom(co)) << name;
        EXPECT_EQ(co->stacksize, LV_THREADSTACK_SLOTS) << name;
    }
    EXPECT_EQ(unaccounted(), 0) << "both records of each in the chain, and the stacks counted";
    lua_getglobal(L, "a");
    lua_State* a = lua_tothread(L, -1);
    lua_pop(L, 1);
    EXPECT_TRUE(inroom(a)) << "the collections kept it there";
    // 300 frames deep: each outgrows the room and leaves it, the same for both; the sums show
    // every frame's values came along
    EXPECT_EQ(lvTestRun(L, "return select(2, coroutine.resume(a, 300))"), "0");
    EXPECT_FALSE(inroom(a));
    const int64_t left = unaccounted();
    EXPECT_GE(left, static_cast<int64_t>(LV_THREADSTACK_SLOTS * sizeof(lua_Value)));
    EXPECT_EQ(lvTestRun(L, "return select(2, coroutine.resume(b, 300))"), "0");
    EXPECT_EQ(unaccounted(), 2 * left);
    EXPECT_EQ(lvTestRun(L, "return select(2, coroutine.resume(a, 5)), select(2, coroutine.resume(b, 7))"), "45155,45157");
    EXPECT_EQ(lvTestRun(L, "a, b = nil, nil"), "");
    EXPECT_EQ(unaccounted(), 0) << "the dead threads, their rooms and stacks are gone";
    lua_close(L);
    EXPECT_EQ(probe.alloc.live, 0u);
}
