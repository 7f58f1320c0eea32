#include "Tamb/base/memDbgAlloc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using namespace Tamb;

TEST(DbgAllocator, GuardsLeaksAndSilencing)
{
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
    p[10] = 0xCD;
    EXPECT_TRUE(a.CheckAll());

    a.MarkBegin();
    void* q1 = a.Alloc(5);
    void* q2 = a.Alloc(40);
    void* q3 = a.Alloc(1);
    a.Free(q2);
    a.DumpMarked();
    EXPECT_EQ(a.GetLastLeaks(), 2u);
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
    for (bool bEnd : {false, true})
    {
        CProtectionAllocator a(4096, 4096, bEnd, true);
        std::mt19937 rng(7);
        std::vector<void*> live;
        for (int i = 0; i < 200; ++i)
        {
            if (live.empty() || rng() % 3)
            {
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
        p[13] = CProtectionAllocator::uFill;
        void* q = a.Realloc(p, 3);
        EXPECT_EQ(a.GetSize(q), 3u);
    }
}

TEST(ProtectionAllocatorDeathTest, OneByteOverrunFaults)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CProtectionAllocator a(4096, 4096, true, true);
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
    EXPECT_STRNE(a.DescribeBlock(const_cast<uint8_t*>(p), sz, sizeof(sz)), "tState: Freed");
    a.Free(const_cast<uint8_t*>(p));
    EXPECT_STREQ(a.DescribeBlock(const_cast<uint8_t*>(p), sz, sizeof(sz)), "tState: Freed");
    int nLocal = 0;
    EXPECT_STREQ(a.DescribeBlock(&nLocal, sz, sizeof(sz)), "State: Not Allocated");
    EXPECT_DEATH((void)p[0], "");
}

TEST(FixedSizeAllocator, RecyclesFreedBlocksOnly)
{
    FixedSizeAllocator a(32);
    EXPECT_EQ(a.Alloc(32), nullptr);
    alignas(8) uint8_t b1[32], b2[32];
    a.Free(b1);
    a.Free(b2);
    EXPECT_EQ(a.Alloc(32), b2);
    EXPECT_EQ(a.Alloc(32), b1);
    EXPECT_EQ(a.Alloc(32), nullptr);
    EXPECT_EQ(a.GetSize(b1), 32u);
}

TEST(AllocStats, BucketsAndReport)
{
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
    EXPECT_EQ(s.rfind("Total number of allocations: 2\nTotal size of memory allocated: 2KB\nDistribution:\n"
                      "size under 8 bytes : 1 allocations\n", 0), 0u);
    EXPECT_NE(s.find("size under 4096 bytes : 1 allocations\n"), std::string::npos);
    EXPECT_NE(s.find("size under 33554432 bytes : 0 allocations\nlarger sizes : 0 allocations\n"), std::string::npos);
    a.Reset();
    EXPECT_EQ(a.Report().rfind("Total number of allocations: 0\n", 0), 0u);
}
