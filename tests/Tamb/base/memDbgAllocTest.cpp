/*
 * Runs heap-debugging allocators through deliberate overruns, leaks and uses after free, and
 * checks that they notice. Most tests write a byte just outside a block, expect the check to fail,
 * then restore the byte so that later checks and frees see an intact block. Memory that must not
 * be touched is probed in death tests, where the fault happens in a child process. Text reports
 * are caught by functions given to Debug::SetDebugOutput, which append to a global string; that
 * string has to be cleared before a capture and the hook set back to nullptr afterwards.
 */
#include "Tamb/base/memDbgAlloc.h"
#include "Tamb/base/crDebug.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace Tamb;

TEST(DbgAllocator, GuardsLeaksAndSilencing)
{
    // Declared before the wrapper so that it is destroyed after it: the wrapper's destructor still
    // hands its remaining blocks back.
    CStdAllocator inner;
    CDbgAllocator a(&inner);
    uint8_t* p = static_cast<uint8_t*>(a.Alloc(10));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0xCE);
    EXPECT_EQ(a.GetSize(p), 10u);
    EXPECT_TRUE(a.CheckBlock(p));
    p[10] = 0; // rear guard
    EXPECT_FALSE(a.CheckBlock(p));
    EXPECT_FALSE(a.CheckAll());
    // Putting the guard value back is enough to pass again, so the verdict comes from the bytes as
    // they are now and an earlier failure is not remembered.
    p[10] = 0xCD;
    EXPECT_TRUE(a.CheckAll());

    a.MarkBegin();
    void* q1 = a.Alloc(5);
    void* q2 = a.Alloc(40);
    void* q3 = a.Alloc(1);
    a.Free(q2);
    a.DumpMarked();
    // q1 and q3 are the two leaks: q2 was freed, and p is left out because it was allocated before
    // MarkBegin.
    EXPECT_EQ(a.GetLastLeaks(), 2u);
    // Usage counts requested bytes without guards, and ignores the mark: p 10 + q1 5 + q3 1 = 16.
    EXPECT_EQ(a.GetUsage(), 16u);
    void* r = a.Realloc(q1, 100);
    EXPECT_EQ(a.GetSize(r), 100u);
    a.StopReports();
    a.DumpMarked();
    EXPECT_EQ(a.GetLastLeaks(), 2u); // silenced: nothing counted or written
    a.Free(q3);
    a.Free(nullptr);
    // The destructor frees the rest.
}

TEST(ProtectionAllocator, ChecksumsSurviveAnySequenceOfAllocationsAndFrees)
{
    // The generator is seeded with the same number in both rounds, so the two placements of the
    // block see the same random sequence and a failing step can be reproduced.
    for (bool bEnd : {false, true})
    {
        CProtectionAllocator a(4096, 4096, bEnd, true);
        std::mt19937 rng(7);
        std::vector<void*> live;
        for (int i = 0; i < 200; ++i)
        {
            // Two draws out of three allocate, so the live set tends to grow while frees hit
            // blocks of any age.
            if (live.empty() || rng() % 3)
            {
                // Sizes run from 0 to 4999, on both sides of the 4096 given to the constructor; a
                // request for 0 bytes must also return a block.
                size_t n = rng() % 5000;
                void* p = a.Alloc(n);
                ASSERT_NE(p, nullptr);
                std::memset(p, 0x11, n);
                live.push_back(p);
            }
            else
            {
                size_t k = rng() % live.size();
                a.Free(live[k]);
                live.erase(live.begin() + long(k));
            }
            ASSERT_TRUE(a.CheckAll()) << i;
        }
        // A stray write after the user bytes is caught by the check.
        uint8_t* p = static_cast<uint8_t*>(a.Alloc(13));
        EXPECT_TRUE(a.CheckBlock(p));
        p[13] = 0;
        EXPECT_FALSE(a.CheckBlock(p));
        // The fill byte has to be back before Realloc, so that the block it takes over is
        // undamaged.
        p[13] = CProtectionAllocator::uFill;
        void* q = a.Realloc(p, 3);
        EXPECT_EQ(a.GetSize(q), 3u);
    }
}

TEST(ProtectionAllocatorDeathTest, OneByteOverrunFaults)
{
    // In this style the child process runs the test again from its start up to the fatal
    // statement, so the setup before it must give the same result on a second run.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CProtectionAllocator a(4096, 4096, true, true);
    // Volatile keeps the compiler from dropping accesses whose result is unused; without it the
    // fatal one might not happen.
    volatile uint8_t* p = static_cast<uint8_t*>(a.Alloc(64));
    p[63] = 1; // the last byte is fine
    EXPECT_DEATH(p[64] = 1, "");
}

TEST(ProtectionAllocatorDeathTest, FreedBlockFaultsAndIsReportedFreed)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CProtectionAllocator a(4096, 4096, false, false);
    volatile uint8_t* p = static_cast<uint8_t*>(a.Alloc(100));
    p[0] = 1;
    char sz[128];
    // Asked before the free as well, to show that the Freed text is caused by Free and is not a
    // fixed answer.
    EXPECT_STRNE(a.DescribeBlock(const_cast<uint8_t*>(p), sz, sizeof(sz)), "tState: Freed");
    a.Free(const_cast<uint8_t*>(p));
    EXPECT_STREQ(a.DescribeBlock(const_cast<uint8_t*>(p), sz, sizeof(sz)), "tState: Freed");
    int nLocal = 0;
    EXPECT_STREQ(a.DescribeBlock(&nLocal, sz, sizeof(sz)), "State: Not Allocated");
    // The cast discards the value, but reading through a volatile lvalue is still carried out, and
    // that load is what faults.
    EXPECT_DEATH((void)p[0], "");
}

TEST(FixedSizeAllocator, RecyclesFreedBlocksOnly)
{
    FixedSizeAllocator a(32);
    // Nothing has been freed into it yet, so there is no block to give: a null result here means
    // an empty list, not a failure of the heap.
    EXPECT_EQ(a.Alloc(32), nullptr);
    alignas(8) uint8_t b1[32], b2[32];
    a.Free(b1);
    a.Free(b2);
    // Last in, first out: b2 was freed after b1 and comes back first. The blocks are stack arrays,
    // so the allocator may recycle them but must not pass them to a heap.
    EXPECT_EQ(a.Alloc(32), b2);
    EXPECT_EQ(a.Alloc(32), b1);
    EXPECT_EQ(a.Alloc(32), nullptr);
    EXPECT_EQ(a.GetSize(b1), 32u);
}

TEST(AllocStats, BucketsAndReport)
{
    // Bucket 0 takes sizes below 8, and bucket i takes those below 8 << i that did not fit the one
    // before. 1023 is below 8 << 7 = 1024, hence 7. 32 MiB equals 8 << 22, so it just misses
    // bucket 22 and lands in 23, which has no upper limit and takes 64 MiB too.
    struct
    {
        size_t n;
        int b;
    } cases[] = {{0, 0}, {7, 0}, {8, 1}, {15, 1}, {16, 2}, {1023, 7}, {32u << 20, 23}, {64u << 20, 23}, {(32u << 20) - 1, 22}};
    for (auto& c : cases)
        EXPECT_EQ(CAllocStats::Bucket(c.n), c.b) << c.n;
    CStdAllocator inner;
    CAllocStats a(&inner);
    void* p1 = a.Alloc(7);
    void* p2 = a.Alloc(2048);
    a.Free(p1);
    a.Free(p2);
    EXPECT_EQ(a.GetBucket(0), 1u);
    EXPECT_EQ(a.GetBucket(9), 1u);
    std::string s = a.Report();
    // rfind with position 0 can match at the start alone, so this is a prefix test. The total is 7
    // + 2048 = 2055 bytes, shown as 2KB; both blocks are already freed, so frees do not lower the
    // figures.
    EXPECT_EQ(s.rfind("Total number of allocations: 2\nTotal size of memory allocated: 2KB\nDistribution:\n"
                      "size under 8 bytes : 1 allocations\n", 0), 0u);
    EXPECT_NE(s.find("size under 4096 bytes : 1 allocations\n"), std::string::npos);
    EXPECT_NE(s.find("size under 33554432 bytes : 0 allocations\nlarger sizes : 0 allocations\n"), std::string::npos);
    a.Reset();
    EXPECT_EQ(a.Report().rfind("Total number of allocations: 0\n", 0), 0u);
}

namespace {

// Global because the output callback receives the text and no context pointer.
std::string g_Stats;
void CaptureStats(const char* sz)
{
    g_Stats += sz;
}

} // namespace

// 7 bytes in bucket 0, 8 and 15 in bucket 1, 64 MiB in the last: in both histograms and in the
// whole report, which the statistics write to "AllocStats" and pass on to the inner allocator.
TEST(AllocStats, SmallAndHugeBlocksAndTheWholeReport)
{
    CStdAllocator inner;
    CAllocStats a(&inner);
    std::vector<void*> blocks;
    for (size_t n : {size_t(7), size_t(8), size_t(15), size_t(64) << 20})
        blocks.push_back(a.Alloc(n));
    for (void* p : blocks)
    {
        EXPECT_NE(p, nullptr);
        a.Free(p);
    }
    EXPECT_EQ(a.GetCount(), 4u);
    for (int i = 0; i < CAllocStats::nBuckets; ++i)
    {
        const uint64_t uWant = i == 0 ? 1 : i == 1 ? 2 : i == 23 ? 1 : 0;
        EXPECT_EQ(a.GetBucket(i), uWant) << i;
        EXPECT_EQ(a.GetSessionBucket(i), uWant) << i;
    }
    // 7 + 8 + 15 + 67108864 = 67108894 bytes, and dividing by 1024 leaves 65536KB with the 30
    // extra bytes dropped.
    const std::string sWant = "Total number of allocations: 4\n"
                              "Total size of memory allocated: 65536KB\n"
                              "Distribution:\n"
                              "size under 8 bytes : 1 allocations\n"
                              "size under 16 bytes : 2 allocations\n"
                              "size under 32 bytes : 0 allocations\n"
                              "size under 64 bytes : 0 allocations\n"
                              "size under 128 bytes : 0 allocations\n"
                              "size under 256 bytes : 0 allocations\n"
                              "size under 512 bytes : 0 allocations\n"
                              "size under 1024 bytes : 0 allocations\n"
                              "size under 2048 bytes : 0 allocations\n"
                              "size under 4096 bytes : 0 allocations\n"
                              "size under 8192 bytes : 0 allocations\n"
                              "size under 16384 bytes : 0 allocations\n"
                              "size under 32768 bytes : 0 allocations\n"
                              "size under 65536 bytes : 0 allocations\n"
                              "size under 131072 bytes : 0 allocations\n"
                              "size under 262144 bytes : 0 allocations\n"
                              "size under 524288 bytes : 0 allocations\n"
                              "size under 1048576 bytes : 0 allocations\n"
                              "size under 2097152 bytes : 0 allocations\n"
                              "size under 4194304 bytes : 0 allocations\n"
                              "size under 8388608 bytes : 0 allocations\n"
                              "size under 16777216 bytes : 0 allocations\n"
                              "size under 33554432 bytes : 0 allocations\n"
                              "larger sizes : 1 allocations\n";
    EXPECT_EQ(a.Report(), sWant);

    g_Stats.clear();
    Debug::SetDebugOutput(&CaptureStats);
    a.PrintStats(nullptr);
    Debug::SetDebugOutput(nullptr);
    // Searched for rather than compared whole, since other text may surround the report in the
    // captured output.
    EXPECT_NE(g_Stats.find("Total number of allocations: 4"), std::string::npos) << g_Stats;
    EXPECT_NE(g_Stats.find("larger sizes : 1 allocations"), std::string::npos) << g_Stats;

    a.Reset();
    EXPECT_EQ(a.GetCount(), 0u);
    EXPECT_EQ(a.GetBucket(23), 0u);
    EXPECT_EQ(a.GetSessionBucket(1), 0u);
}

namespace {

std::string g_Canary;
void CaptureCanary(const char* sz) { g_Canary += sz; }

// The heap is a member, so it is built before SetUp installs the hook and destroyed after TearDown
// removes it; the string holds just what the test body caused.
struct CanaryHeap : ::testing::Test
{
    void SetUp() override
    {
        g_Canary.clear();
        Debug::SetDebugOutput(&CaptureCanary);
    }
    void TearDown() override { Debug::SetDebugOutput(nullptr); }
    CCanaryHeap heap;
};

} // namespace

TEST_F(CanaryHeap, UntrackedRequestsGoToTheCHeap)
{
    // No source tag has been set, and that is what sends the request past the tracked heap. Its
    // size is therefore a lower bound, and the usage stays 0.
    void* p = heap.Alloc(100);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(heap.InHeap(p));
    EXPECT_GE(heap.GetSize(p), 100u);
    heap.Free(p);
    EXPECT_EQ(heap.GetUsage(), 0u);
}

TEST_F(CanaryHeap, DeadCanariesAreReportedWithWhatSurvived)
{
    heap.SetSourceTag(1);
    // An offset of 999 is a marker, not a position: it selects the branch that damages both
    // canaries. With one canary left the source can still be reported; with none, just the size
    // can.
    struct Case { int nOffset; const char* szExpect; };   // offset of the damaging write
    const Case cases[] = {
        {100, "Allocation source (unknown), size: "},           // one byte past the end
        {-1, "Allocation source (unknown), size: "},            // one byte before the start
        {999, "Both canaries are dead, no reliable allocation info available, except the size: "},
    };
    for (const Case& c : cases) {
        // Needed in each round, because the Free that ended the previous one wrote a report too
        // and would satisfy the searches below.
        g_Canary.clear();
        auto* p = static_cast<char*>(heap.Alloc(100));
        ASSERT_TRUE(heap.InHeap(p));
        EXPECT_EQ(heap.GetSize(p), 100u);
        std::memset(p, 0x11, 100);
        EXPECT_TRUE(heap.CheckBlock(p));
        if (c.nOffset == 999) {
            p[-1] = 0;
            p[100] = 0;
        } else
            p[c.nOffset] = 0;
        EXPECT_FALSE(heap.CheckBlock(p));
        EXPECT_NE(g_Canary.find("\r\nCanary (6d726472) is dead in freed block. Prefix canary: "), std::string::npos) << g_Canary;
        EXPECT_NE(g_Canary.find(c.szExpect), std::string::npos) << g_Canary;
        heap.Free(p);   // reported once more, then released
    }
    EXPECT_EQ(heap.GetUsage(), 0u);
}

TEST_F(CanaryHeap, EveryFiveHundredthTrackedAllocationChecksTheWholeHeap)
{
    heap.SetSourceTag(1);
    std::vector<void*> blocks;
    auto* p = static_cast<char*>(heap.Alloc(64));   // tracked allocation #1 (checked before it)
    // Damaged after allocation 1 has had its check, so allocations 2 to 500 must stay silent and
    // the next full check falls at 1 + 500 = 501.
    p[64] = 0x55;
    for (int i = 2; i <= 500; ++i)
        blocks.push_back(heap.Alloc(8));
    EXPECT_EQ(g_Canary, "");
    blocks.push_back(heap.Alloc(8));   // #501: the check before it finds the dead canary
    EXPECT_NE(g_Canary.find("is dead"), std::string::npos);
    EXPECT_FALSE(heap.CheckAll());
    // The canary directly follows the 64 user bytes with its low byte first, so restoring that one
    // byte repairs it.
    p[64] = static_cast<char>(CCanaryHeap::uCanary & 0xFF);
    EXPECT_TRUE(heap.CheckAll());
    for (void* b : blocks)
        heap.Free(b);
    heap.Free(p);
}

TEST_F(CanaryHeap, ReallocKeepsContentAndCanaries)
{
    heap.SetSourceTag(3);
    auto* p = static_cast<char*>(heap.Alloc(10));
    std::memcpy(p, "abcdefghij", 10);
    // Growing and then shrinking moves the end of the block twice; the canary behind it must be
    // written anew at both sizes for CheckAll to pass and the output to stay empty.
    p = static_cast<char*>(heap.Realloc(p, 5000));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p, 10), "abcdefghij");
    p = static_cast<char*>(heap.Realloc(p, 4));
    EXPECT_EQ(std::string(p, 4), "abcd");
    EXPECT_TRUE(heap.CheckAll());
    EXPECT_EQ(g_Canary, "");
    heap.Free(p);
}

TEST_F(CanaryHeap, ReportCountsSessionsAndSources)
{
    heap.SetSourceTag(1);
    void* a = heap.Alloc(100);
    void* b = heap.Alloc(100);
    // A report also closes the session: these two blocks count as new here and no longer in the
    // next report.
    heap.Report();
    EXPECT_NE(g_Canary.find("\r\nDumping tlsf memory: ----------------------------"), std::string::npos);
    EXPECT_NE(g_Canary.find("New allocations: 2 "), std::string::npos) << g_Canary;
    EXPECT_NE(g_Canary.find("(was 0)"), std::string::npos);
    EXPECT_NE(g_Canary.find("in 2 allocations from (unknown)"), std::string::npos);
    EXPECT_NE(g_Canary.find("in 2 allocations from unknown source with size "), std::string::npos);

    g_Canary.clear();
    void* c = heap.Alloc(300);
    heap.Report();
    size_t nSession = g_Canary.find("last session");
    size_t nAll = g_Canary.find("all active allocations");
    ASSERT_NE(nSession, std::string::npos);
    ASSERT_NE(nAll, std::string::npos);
    // Cut at the second heading so that a count from one section cannot satisfy the search meant
    // for the other. The session part must show c alone, the full part a, b and c.
    std::string sSession = g_Canary.substr(nSession, nAll - nSession);
    std::string sAll = g_Canary.substr(nAll);
    EXPECT_NE(g_Canary.find("New allocations: 1 "), std::string::npos);
    EXPECT_NE(sSession.find("in 1 allocations from (unknown)"), std::string::npos) << sSession;
    EXPECT_NE(sAll.find("in 3 allocations from (unknown)"), std::string::npos) << sAll;
    heap.Free(a);
    heap.Free(b);
    heap.Free(c);
}

TEST_F(CanaryHeap, ReportNamesADeadCanaryOnce)
{
    heap.SetSourceTag(1);
    auto* p = static_cast<char*>(heap.Alloc(100));
    p[100] = 0;
    // The report looks for dead canaries by itself, without a prior CheckBlock, and must name the
    // damaged block a single time although it lists the block both in the session and among the
    // active ones.
    heap.Report();
    size_t nFirst = g_Canary.find("is dead");
    ASSERT_NE(nFirst, std::string::npos);
    EXPECT_EQ(g_Canary.find("is dead", nFirst + 1), std::string::npos) << g_Canary;
    p[100] = static_cast<char>(CCanaryHeap::uCanary & 0xFF);
    heap.Free(p);
}
