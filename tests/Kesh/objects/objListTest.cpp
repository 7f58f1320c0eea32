// Handle lists across removals and through streams, their checksum and centre, and the rotation
// between two objects.
#include <gtest/gtest.h>

#include <vector>

#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsPersist.h"
#include "Tamb/math/mathFloat.h"
#include "objTestWorld.h"
#include "objects/objGameObject.h"
#include "objects/objList.h"

namespace {

using Kesh::GameObject;
using Kesh::ObjList;
using Tamb::Point;

constexpr uint32_t kListMagic = 0x6F626C74;

// The stream lives in its own scope so that it is released before the block is measured and copied
// out.
std::vector<uint8_t> Write(ObjList& list)
{
    Tamb::BlockPtr block;
    EXPECT_EQ(Tamb::CreateMemBlock(block, 64), nullptr);
    {
        Tamb::PersistStreamPtr w;
        EXPECT_EQ(Tamb::OpenPersistWrite(w, block, kListMagic, 1), nullptr);
        EXPECT_EQ(list.Persist(w.Get()), nullptr);
    }
    std::vector<uint8_t> bytes(block->GetSize());
    EXPECT_EQ(block->Read(0, bytes.data(), bytes.size()), nullptr);
    return bytes;
}

// Loads through the same Persist call that Write uses; the stream's direction decides which way
// the data goes. Returns the first error, or null on success.
Tamb::ErrorText Read(ObjList& list, std::vector<uint8_t>& bytes)
{
    Tamb::BlockPtr block;
    EXPECT_EQ(Tamb::CreateStaticMemBlock(block, bytes.data(), bytes.size()), nullptr);
    Tamb::PersistStreamPtr r;
    if (Tamb::ErrorText err = Tamb::OpenPersistRead(r, block, kListMagic, false))
        return err;
    return list.Persist(r.Get());
}

struct ListWorld : ::testing::Test
{
    kesh_test::TestWorld w;
    void SetUp() override { w.AddClass("Unit"); }
    GameObject* Place(int32_t x) { return w.Place("Unit", Point(x, 0, 0)); }
};

TEST_F(ListWorld, WalksSkipAndZeroTheObjectsThatAreGone)
{
    GameObject* a = Place(100);
    GameObject* b = Place(300);
    // Far out on the negative side, so a centre that still counted it would show: (100 + 300 -
    // 5000) / 3 is about -1533, not 200.
    GameObject* gone = Place(-5000);
    ObjList list;
    list.push_back(a->m_hHandle);
    list.push_back(gone->m_hHandle);
    list.push_back(0);
    list.push_back(b->m_hHandle);
    // Taken while the handle of the object to be removed still resolves, so a different value
    // later proves that it dropped out of the checksum.
    const int32_t nBefore = ObjList::HandlesChecksum(&list);
    gone->RemoveFromWorld(false, nullptr);
    // The record is freed only once its deletion has aged, hence several collections.
    for (int i = 0; i < 4; ++i)
        w.Map()->CollectGarbage();

    std::vector<GameObject*> seen;
    for (ObjList::LiveIterator it(list, 0); !it.AtEnd(); it.Next())
        seen.push_back(it.Get());
    EXPECT_EQ(seen, (std::vector<GameObject*>{a, b}));
    // The walk wrote zero into the stale slot but erased nothing, so the size and the other
    // positions hold.
    EXPECT_EQ(list[1], 0);
    EXPECT_EQ(list.size(), 4u);

    // A removed object does not pull the centre towards the origin: only live entries count.
    EXPECT_EQ(ObjList::GetCenter(&list), Point(200, 0, 0));
    EXPECT_EQ(ObjList::GetCenter(nullptr), Point(0, 0, 0));
    // Order-free, blind to stale and empty entries.
    ObjList swapped;
    swapped.push_back(b->m_hHandle);
    swapped.push_back(a->m_hHandle);
    EXPECT_EQ(ObjList::HandlesChecksum(&swapped), ObjList::HandlesChecksum(&list));
    EXPECT_NE(ObjList::HandlesChecksum(&list), nBefore);
    EXPECT_EQ(ObjList::HandlesChecksum(nullptr), 0);
    ObjList empty;
    empty.push_back(0);
    EXPECT_EQ(ObjList::HandlesChecksum(&empty), 0);
}

TEST_F(ListWorld, PersistsStaleEntriesAsZero)
{
    GameObject* a = Place(100);
    GameObject* gone = Place(200);
    GameObject* c = Place(300);
    ObjList list;
    list.m_uTag = 7;
    for (GameObject* p : {a, gone, c})
        list.push_back(p->m_hHandle);
    gone->RemoveFromWorld(false, nullptr);
    for (int i = 0; i < 4; ++i)
        w.Map()->CollectGarbage();
    // No LiveIterator has passed over this list, so the zero expected below comes from persisting
    // it, not from a walk.
    std::vector<uint8_t> bytes = Write(list);
    ObjList back;
    // A leftover entry shows that loading replaces the contents; appending would give four
    // handles.
    back.push_back(12345);
    ASSERT_EQ(Read(back, bytes), nullptr);
    EXPECT_EQ(back.m_uTag, 7u);
    EXPECT_EQ(std::vector<Kesh::Handle>(back.begin(), back.end()),
              (std::vector<Kesh::Handle>{a->m_hHandle, 0, c->m_hHandle}));

    // A count the stream cannot hold fails before anything is allocated.
    bytes.resize(bytes.size() - 8);
    ObjList cut;
    EXPECT_NE(Read(cut, bytes), nullptr);
}

TEST_F(ListWorld, RotationBetweenAnObjectAndItselfIsTheIdentity)
{
    GameObject* a = Place(100);
    Point axis(1000, 2000, 3000);
    // Two equal, tilted rotations have to cancel out here; an unrotated object would give the
    // identity anyway.
    a->SetAxisAngle(axis, 4000, a->GetTime(), 0);
    const Tamb::Quaternion q = Kesh::RotationBetweenObjects(a, a);
    EXPECT_NEAR(q.w, 1.0f, 1e-5f);
    EXPECT_NEAR(q.x, 0.0f, 1e-5f);
    EXPECT_NEAR(q.y, 0.0f, 1e-5f);
    EXPECT_NEAR(q.z, 0.0f, 1e-5f);
    GameObject* b = Place(200);
    b->SetAngleNow(5400);
    // The first object is unrotated, so the result is b's own quarter turn about z: half of 90
    // degrees is 45, whose cosine and sine are both 0.7071. The opposite direction would make z
    // negative.
    const Tamb::Quaternion r = Kesh::RotationBetweenObjects(w.Place("Unit", Point(0, 0, 0)), b);
    EXPECT_NEAR(r.w, 0.70710678f, 1e-4f);
    EXPECT_NEAR(r.z, 0.70710678f, 1e-4f);
}

} // namespace
