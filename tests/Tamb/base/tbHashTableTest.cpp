/*
 * Drives an intrusive hash table with stack-allocated items, whose link and key the table finds
 * through the byte offsets passed to its constructor. The tests probe with a plain int, since the
 * callbacks see only a pointer to the key. Removal reports success as a null pointer and failure
 * as a text.
 */
#include "Tamb/base/tbHashTable.h"

#include <gtest/gtest.h>

#include <cstddef>

using namespace Tamb;

namespace {

struct TItem
{
    int nTag;
    void* pLink;
    int nKey;
};

uint32_t HashInt(const void* p, uint32_t n)
{
    return uint32_t(*static_cast<const int*>(p)) % n;
}
int32_t CmpInt(const void* a, const void* b)
{
    // Yields 0 for equal keys and 1 otherwise, so it tells nothing about order.
    return *static_cast<const int*>(a) != *static_cast<const int*>(b);
}
int g_nReleased = 0;
void Count(void*, uint64_t uUser)
{
    // The table hands back the user value from its constructor; MakeTable passes 1, so the sum
    // equals the number of releases.
    g_nReleased += int(uUser);
}

CHashTable MakeTable(CHashTable::ReleaseFn pfn)
{
    return CHashTable(7, HashInt, CmpInt, pfn, offsetof(TItem, pLink), offsetof(TItem, nKey), 1);
}

} // namespace

TEST(HashTable, EqualKeysFoundLastInsertedFirstAndRemovedInThatOrder)
{
    CHashTable t(7, HashInt, CmpInt, nullptr, offsetof(TItem, pLink), offsetof(TItem, nKey), 0);
    TItem a{1, nullptr, 5}, b{2, nullptr, 5}, c{3, nullptr, 12}; // 12 shares 5's bucket
    t.Insert(&a);
    t.Insert(&b);
    t.Insert(&c);
    int nProbe = 5;
    EXPECT_EQ(t.Find(&nProbe), &b);
    EXPECT_EQ(t.Remove(&nProbe), nullptr);
    EXPECT_EQ(t.Find(&nProbe), &a);
    EXPECT_EQ(t.Remove(&nProbe), nullptr);
    EXPECT_EQ(t.Find(&nProbe), nullptr);
    nProbe = 12;
    EXPECT_EQ(t.Find(&nProbe), &c);
    EXPECT_EQ(t.GetCount(), 1);
}

TEST(HashTable, RemoveMissingKeyFailsAndKeepsCount)
{
    CHashTable t(7, HashInt, CmpInt, nullptr, offsetof(TItem, pLink), offsetof(TItem, nKey), 0);
    TItem a{1, nullptr, 3};
    t.Insert(&a);
    // 10 % 7 and 3 % 7 are both 3, so the comparison alone must reject the key.
    int nProbe = 10; // same bucket, other key
    EXPECT_STREQ(t.Remove(&nProbe), "INI error");
    EXPECT_EQ(t.GetCount(), 1);
    EXPECT_EQ(t.RemoveItem(&a), nullptr);
    EXPECT_STREQ(t.RemoveItem(&a), "INI error");
    EXPECT_EQ(t.GetCount(), 0);
}

TEST(HashTable, RemoveItemTakesExactlyThatItemAmongEqualKeys)
{
    CHashTable t(7, HashInt, CmpInt, nullptr, offsetof(TItem, pLink), offsetof(TItem, nKey), 0);
    TItem a{1, nullptr, 5}, b{2, nullptr, 5};
    t.Insert(&a);
    t.Insert(&b);
    EXPECT_EQ(t.RemoveItem(&a), nullptr);
    int nProbe = 5;
    EXPECT_EQ(t.Find(&nProbe), &b);
}

TEST(HashTable, ClearReleasesEveryItemOnceAndKeepsStatistics)
{
    g_nReleased = 0;
    CHashTable t = MakeTable(Count);
    TItem items[20];
    for (int i = 0; i < 20; ++i)
    {
        items[i] = TItem{i, nullptr, i * 3};
        t.Insert(&items[i]);
    }
    int nProbe = 9;
    // Keys are i * 3, so key 9 belongs to items[3].
    EXPECT_EQ(t.Find(&nProbe), &items[3]);
    int nLookups = t.GetLookups();
    t.Clear();
    EXPECT_EQ(g_nReleased, 20);
    EXPECT_EQ(t.GetCount(), 0);
    EXPECT_EQ(t.Find(&nProbe), nullptr);
    // The lookup that misses after Clear counts too, and the earlier total survives.
    EXPECT_EQ(t.GetLookups(), nLookups + 1);
    t.Destroy();
    EXPECT_EQ(g_nReleased, 20);
}
