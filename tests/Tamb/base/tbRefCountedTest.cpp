/*
 * Exercises the intrusive reference count and its smart pointer with small types that record what
 * happens to them. A new object starts at zero, each RefPtr holding it adds one, and the drop back
 * to zero leads to the OnZeroRefs and DeleteThis hooks, which the later tests override. Results go
 * into counters outside the counted objects, since a counted object may be gone when the test
 * looks.
 */
#include "Tamb/base/tbRefCounted.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

struct Tracked : Tamb::RefCounted
{
    explicit Tracked(int* pDeleted) : m_pDeleted(pDeleted) {}
    ~Tracked() override { ++*m_pDeleted; }
    // The int must outlive the object, whose destructor writes through this pointer.
    int* m_pDeleted;
};

TEST(RefCounted, CountsAndDeletesAtZero)
{
    int nDeleted = 0;
    auto* p = new Tracked(&nDeleted);
    EXPECT_EQ(p->GetRefCount(), 0u);
    EXPECT_EQ(p->AddRef(), 0u); // old count
    EXPECT_EQ(p->AddRef(), 1u);
    EXPECT_EQ(p->Release(), 1u); // new count
    EXPECT_EQ(nDeleted, 0);
    EXPECT_EQ(p->Release(), 0u);
    EXPECT_EQ(nDeleted, 1);
}

TEST(RefPtr, HoldsAndReleases)
{
    int nDeleted = 0;
    {
        Tamb::RefPtr<Tracked> a(new Tracked(&nDeleted));
        EXPECT_EQ(a->GetRefCount(), 1u);
        Tamb::RefPtr<Tracked> b(a);
        EXPECT_EQ(a->GetRefCount(), 2u);
        Tamb::RefPtr<Tracked> c(std::move(b));
        // The move hands b's reference to c without raising the count, so a and c make 2, not 3.
        EXPECT_FALSE(b);
        EXPECT_EQ(a->GetRefCount(), 2u);
        c = nullptr;
        EXPECT_EQ(a->GetRefCount(), 1u);
        EXPECT_EQ(nDeleted, 0);
    }
    EXPECT_EQ(nDeleted, 1);
}

TEST(RefPtr, SelfAssignAndResetToSameObjectKeepCount)
{
    int nDeleted = 0;
    Tamb::RefPtr<Tracked> a(new Tracked(&nDeleted));
    Tracked* raw = a.Get();
    // An assignment that released the old object before taking the new one would go from 1 to 0
    // here and delete the very object being assigned.
    Tamb::RefPtr<Tracked>& alias = a;
    a = alias;
    EXPECT_EQ(raw->GetRefCount(), 1u);
    a.Reset(raw);
    EXPECT_EQ(raw->GetRefCount(), 1u);
    a = raw;
    EXPECT_EQ(raw->GetRefCount(), 1u);
    EXPECT_EQ(nDeleted, 0);
    EXPECT_EQ(a.Get(), raw);
}

TEST(RefPtr, AssigningNullReleasesAndNullToNullIsHarmless)
{
    int nDeleted = 0;
    Tamb::RefPtr<Tracked> a(new Tracked(&nDeleted));
    Tamb::RefPtr<Tracked> empty;
    a = empty;
    EXPECT_EQ(nDeleted, 1);
    EXPECT_FALSE(a);
    empty = a; // null to null
    EXPECT_FALSE(empty);
    EXPECT_EQ(nDeleted, 1);
}

// An object listed in its owner's list leaves it while the global lock is held.
struct Owner;
struct Listed : Tamb::RefCounted
{
    Owner* m_pOwner;
    explicit Listed(Owner* o);
    void OnZeroRefs() override;
};
struct Owner
{
    std::vector<Listed*> items;
    int nLockHeldDuringUnlink = 0;
};
Listed::Listed(Owner* o) : m_pOwner(o)
{
    o->items.push_back(this);
}
void Listed::OnZeroRefs()
{
    // The lock is ours while we unlink: another thread could not take it now.
    bool bOtherCouldLock = true;
    // The try must come from another thread, as this one may be the holder. Joining it first makes
    // the plain bool readable below.
    std::thread t([&] {
        bOtherCouldLock = Tamb::GetRefCountLock().TryEnter();
        if (bOtherCouldLock)
            Tamb::GetRefCountLock().Leave();
    });
    t.join();
    if (!bOtherCouldLock)
        ++m_pOwner->nLockHeldDuringUnlink;
    auto& v = m_pOwner->items;
    // The list holds raw pointers, so the entry has to go before the object does.
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

TEST(RefCounted, OnZeroRefsUnlinksUnderTheLock)
{
    // Declared before the pointers and so destroyed after them: b's release at the end of the test
    // still edits this list.
    Owner owner;
    Tamb::RefPtr<Listed> a(new Listed(&owner));
    Tamb::RefPtr<Listed> b(new Listed(&owner));
    ASSERT_EQ(owner.items.size(), 2u);
    a = nullptr;
    ASSERT_EQ(owner.items.size(), 1u);
    EXPECT_EQ(owner.items[0], b.Get());
    EXPECT_EQ(owner.nLockHeldDuringUnlink, 1);
}

// DeleteThis decides what happens at zero: here the object is recycled, not deleted.
struct Recycled : Tamb::RefCounted
{
    int* m_pDestroyed;
    int nRecycled = 0;
    explicit Recycled(int* p) : m_pDestroyed(p) {}
    ~Recycled() override { ++*m_pDestroyed; }
    void DeleteThis() override { ++nRecycled; }
};

TEST(RefCounted, DeleteThisOverrideReplacesDeletion)
{
    int nDestroyed = 0;
    // Lives on the stack, so reaching zero must not delete it; the override only counts.
    Recycled obj(&nDestroyed);
    {
        Tamb::RefPtr<Recycled> p(&obj);
    }
    EXPECT_EQ(obj.nRecycled, 1);
    EXPECT_EQ(nDestroyed, 0);
    {
        Tamb::RefPtr<Recycled> p(&obj); // usable again from zero
        EXPECT_EQ(obj.GetRefCount(), 1u);
    }
    EXPECT_EQ(obj.nRecycled, 2);
}

TEST(RefCounted, ConcurrentHoldersKeepTheCountExact)
{
    int nDeleted = 0;
    Tamb::RefPtr<Tracked> root(new Tracked(&nDeleted));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Each pass adds two references and drops both: 4 x 2000 passes make 16000 of each.
            // The root reference keeps the count from reaching zero meanwhile.
            for (int i = 0; i < 2000; ++i)
            {
                Tamb::RefPtr<Tracked> copy(root);
                Tamb::RefPtr<Tracked> other;
                other = copy;
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(root->GetRefCount(), 1u);
    EXPECT_EQ(nDeleted, 0);
}

} // namespace
