// The resource table: reuse of freed entries, growth by 64 then doubling with records that stay,
// and lookups that answer none outside the table and on free entries.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "Vell/device/reResourceTable.h"

namespace {

using Vell::ResourceTable;

TEST(ResourceTable, FreedEntriesComeBackMostRecentFirst)
{
    ResourceTable t;
    int aRecords[4];
    for (int& r : aRecords)
        EXPECT_EQ(t.Add(Vell::rkVertexBuffer, &r), &r - aRecords);
    EXPECT_EQ(t.Remove(1), &aRecords[1]);
    EXPECT_EQ(t.Remove(3), &aRecords[3]);
    EXPECT_EQ(t.GetLiveCount(), 2);
    EXPECT_EQ(t.Add(Vell::rkIndexBuffer, &aRecords[3]), 3);
    EXPECT_EQ(t.Add(Vell::rkIndexBuffer, &aRecords[1]), 1);
    EXPECT_EQ(t.Add(Vell::rkIndexBuffer, &aRecords[0]), 4);
    EXPECT_EQ(t.GetKind(1), Vell::rkIndexBuffer);
}

TEST(ResourceTable, GrowsBySixtyFourThenDoublesAndRecordsKeepTheirHandles)
{
    ResourceTable t;
    EXPECT_EQ(t.GetSize(), 0);
    std::vector<int> aRecords(1100);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(t.Add(Vell::rkTexture2D, &aRecords[size_t(i)]), i);
    EXPECT_EQ(t.GetSize(), 64);
    EXPECT_EQ(t.GetFirstFree(), -1);
    EXPECT_EQ(t.Add(Vell::rkTexture2D, &aRecords[64]), 64);
    EXPECT_EQ(t.GetSize(), 128);
    EXPECT_EQ(t.GetFirstFree(), 65); // the new entries are chained in ascending order
    // Handles keep counting up while the table doubles: 128, 256, 512, 1024, 2048.
    for (int i = 65; i < 1100; ++i)
    {
        ASSERT_EQ(t.Add(Vell::rkTexture2D, &aRecords[size_t(i)]), i);
        const int32_t nSize = t.GetSize();
        ASSERT_TRUE(nSize == 128 || nSize == 256 || nSize == 512 || nSize == 1024 || nSize == 2048) << nSize;
        ASSERT_GT(nSize, i);
        ASSERT_LE(nSize, 2 * i + 2);
    }
    EXPECT_EQ(t.GetSize(), 2048);
    for (int i = 0; i < 1100; ++i)
        ASSERT_EQ(t.Find(i), &aRecords[size_t(i)]);
}

TEST(ResourceTable, LookupsAnswerNoneOutsideAndOnFreeEntries)
{
    ResourceTable t;
    int a = 0, b = 0;
    const int32_t ha = t.Add(Vell::rkRenderTarget, &a);
    const int32_t hb = t.Add(Vell::rkConstantBuffer, &b);
    t.Remove(hb);
    for (int32_t h : {-1, -2, hb, t.GetSize(), INT32_MAX, INT32_MIN})
    {
        EXPECT_EQ(t.Find(h), nullptr) << h;
        EXPECT_EQ(t.GetKind(h), Vell::rkFree) << h;
        EXPECT_EQ(t.Remove(h), nullptr) << h;
    }
    EXPECT_EQ(t.GetFirstFree(), hb); // removing a free entry does not chain it twice
    EXPECT_EQ(t.Find(ha, Vell::rkRenderTarget), &a);
    EXPECT_EQ(t.Find(ha, Vell::rkRenderTargetArray), nullptr);
    EXPECT_EQ(t.Add(Vell::rkFree, &a), -1);
    EXPECT_EQ(t.Add(11, &a), -1);
    EXPECT_EQ(t.GetLiveCount(), 1);
}

} // namespace
