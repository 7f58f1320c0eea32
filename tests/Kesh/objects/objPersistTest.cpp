// Objects and the object map through persist streams: the stored layout, the order of a slot,
// references between objects, and the refusals of damaged streams (nothing of a refused read
// stays in the map or the object pool).

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Tamb/fs/fsPersist.h"
#include "entities/entRegistry.h"
#include "entities/entTestUtil.h"
#include "objTestWorld.h"
#include "objects/objPersist.h"

namespace {

using Kesh::CMap;
using Kesh::GameObject;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kMagic = 0x7376676D;

// Runs fn on a stream over a memory block and returns the whole block, header included. Failures
// are reported as test failures, and the bytes are returned all the same.
Bytes Write(const std::function<const char*(Tamb::IPersistStream*)>& fn, uint32_t uVersion = 14)
{
    Tamb::BlockPtr block;
    EXPECT_EQ(Tamb::CreateMemBlock(block, 4096), nullptr);
    {
        // The stream lives in an inner scope, so it is released before the block is measured and
        // copied.
        Tamb::PersistStreamPtr s;
        EXPECT_EQ(Tamb::OpenPersistWrite(s, block, kMagic, uVersion), nullptr);
        EXPECT_EQ(fn(s.Get()), nullptr);
    }
    Bytes bytes(block->GetSize());
    EXPECT_EQ(block->Read(0, bytes.data(), bytes.size()), nullptr);
    return bytes;
}

// Copies the bytes into a new block and returns the first error text, from opening the stream or
// from fn, or null on success. Tests of damaged data rely on the error being returned instead of
// reported here.
const char* Read(const Bytes& bytes, const std::function<const char*(Tamb::IPersistStream*)>& fn)
{
    Tamb::BlockPtr block;
    EXPECT_EQ(Tamb::CreateMemBlock(block, 4096), nullptr);
    EXPECT_EQ(block->SetSize(bytes.size()), nullptr);
    EXPECT_EQ(block->Write(0, bytes.data(), bytes.size()), nullptr);
    Tamb::PersistStreamPtr s;
    if (const char* e = Tamb::OpenPersistRead(s, block, kMagic, false))
        return e;
    return fn(s.Get());
}

// Looks at every byte offset, not just multiples of four, because texts of any length shift what
// follows them. Other data that happens to equal the tag is counted too.
size_t CountTag(const Bytes& b, uint32_t uTag)
{
    size_t n = 0;
    // Adding 4 on the left keeps the unsigned size from wrapping when there are fewer than four
    // bytes.
    for (size_t i = 0; i + 4 <= b.size(); ++i)
        n += std::memcmp(&b[i], &uTag, 4) == 0;
    return n;
}

std::string Names(const std::vector<GameObject*>& v)
{
    std::string s;
    for (GameObject* o : v)
        s += o->GetClassName().c_str();
    return s;
}

class ObjPersistTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The idle state is registered before any object is placed, since the tests expect objects
        // to be in it.
        m_nIdle = Kesh::AddStateName(StrID("idle"));
        Kesh::g_nIdleState = m_nIdle;
        m_World.AddClass("a");
        m_World.AddClass("b");
        m_World.AddClass("c");
        // Unit carries every component that the round trip fills, so one object covers them all.
        m_World.AddClass("Unit", Kesh::cfComponentAttach | Kesh::cfComponentCustomData | Kesh::cfComponentPath |
                                     Kesh::cfComponentSound | Kesh::cfComponentEx);
    }
    void TearDown() override { Kesh::g_nIdleState = 0; }

    // A fresh map of the same size reads the bytes.
    const char* ReadMap(const Bytes& bytes, CMap& into)
    {
        // The callers pass a map of 1 by 1, so a right size after loading can only have come from
        // the stream.
        return Read(bytes, [&](Tamb::IPersistStream* s) { return into.Persist(s); });
    }

    int32_t m_nIdle = 0;
    kesh_test::TestWorld m_World;
};

TEST_F(ObjPersistTest, EmptyMapIsItsSizeAndOneNullReference)
{
    CMap empty(Tamb::Point(3200, 4800, 0));
    const Bytes b = Write([&](Tamb::IPersistStream* s) { return empty.Persist(s); });
    // The first 12 bytes are the stream's header; the map adds three size words and one reference
    // word.
    ASSERT_EQ(b.size(), 12u + 16u);
    int32_t words[4];
    std::memcpy(words, &b[12], 16);
    EXPECT_EQ(words[0], 3200);
    EXPECT_EQ(words[1], 4800);
    EXPECT_EQ(words[2], 0);
    EXPECT_EQ(uint32_t(words[3]), Kesh::uObjRefNull);
}

TEST_F(ObjPersistTest, OneCellIsWrittenNewestFirstAndListsInPlacingOrderAfterLoading)
{
    for (const char* sz : {"a", "b", "c"})
        m_World.Place(sz, Tamb::Point(100, 100));
    const Bytes b = Write([&](Tamb::IPersistStream* s) { return m_World.Map()->Persist(s); });
    // Class names follow the class-flags word as new texts, so their order shows the write order.
    std::string order;
    // A new one-letter text shows up as the byte 2, a four-byte length of 1 with its low byte
    // first, and the letter itself. For "c" the bytes are 2, 1, 0, 0, 0 and 'c'.
    for (size_t i = 0; i + 6 <= b.size(); ++i)
        if (b[i] == 2 && b[i + 1] == 1 && b[i + 2] == 0 && b[i + 3] == 0 && b[i + 4] == 0)
            order += char(b[i + 5]);
    EXPECT_EQ(order, "cba");

    CMap loaded(Tamb::Point(1, 1, 0));
    ASSERT_EQ(ReadMap(b, loaded), nullptr);
    std::vector<GameObject*> objects;
    loaded.CollectAll(objects, 0, 0);
    // Writing newest first and adding each object at the front on loading would restore the order,
    // so "cba" in the stream must list as "abc".
    EXPECT_EQ(Names(objects), "abc");
    EXPECT_EQ(loaded.GetSize(), m_World.Map()->GetSize());
    EXPECT_TRUE(loaded.Check());
    Tamb::Box dirty;
    EXPECT_TRUE(loaded.TakeMinimapDirtyBox(dirty));
    EXPECT_EQ(dirty, Tamb::Box(Tamb::Point(0, 0), loaded.GetSize())) << "a loaded map is dirty everywhere";
}

TEST_F(ObjPersistTest, ObjectsRoundTripWithTheirComponentsAndLinks)
{
    GameObject* parent = m_World.Place("Unit", Tamb::Point(5000, 6000, 70));
    GameObject* child = m_World.Place("Unit", Tamb::Point(5000, 6000, 70));
    ASSERT_EQ(GameObject::Attach(parent, child, -1), nullptr);
    parent->m_nScale = 150;
    parent->m_nCollection = 3;
    parent->SetColorModifierField(0x102030);
    parent->m_nOpacity = 40;
    Kesh::CustomData* c = parent->GetCustomData();
    c->m_Name = StrID("dust");
    for (int i = 0; i < 12; ++i)
        c->m_Words[i] = uint32_t(i * 1000 + 7);
    Kesh::PathData* p = parent->GetPathData();
    p->m_Path = {Tamb::Point(1, 2, 3), Tamb::Point(4, 5, 6)};
    p->m_nMoveState = m_nIdle;
    // The destlock points at another object of the map, so it tests a reference between objects
    // that is not an attach link.
    p->m_pDestlock = child;
    Kesh::SoundData* sd = parent->GetSoundData();
    sd->m_szName = const_cast<char*>("Hum");   // not owned: the writer only reads it
    sd->m_nVolume = 700;
    Kesh::ExData* x = parent->GetExData();
    x->m_nStartTimes[0] = 100;
    x->m_nDurations[0] = 900;
    x->m_PosStart = Tamb::Point(10, 20, 30);
    x->m_Channel0.m_nSpeed = 500;
    auto* extra = static_cast<Kesh::AnimChannel*>(Kesh::ObjectPool::AllocChannelArray());
    // The three channels are initialised before single fields are set, so the rest of each has
    // defined values when it is written.
    for (int i = 0; i < 3; ++i)
        extra[i].Init(-1);
    extra[1].m_nWeight = 33;
    extra[1].m_nState = int16_t(m_nIdle);
    x->m_pChannels = extra;

    const Bytes b = Write([&](Tamb::IPersistStream* s) { return m_World.Map()->Persist(s); });
    // The name is a literal that the object does not own, so it is taken away once the stream has
    // been written.
    sd->m_szName = nullptr;
    EXPECT_EQ(CountTag(b, Kesh::uObjRefBody), 2u) << "each object's body once";
    EXPECT_GE(CountTag(b, Kesh::uObjRefIndex), 2u) << "then back-references";

    CMap loaded(Tamb::Point(1, 1, 0));
    ASSERT_EQ(ReadMap(b, loaded), nullptr);
    std::vector<GameObject*> objects;
    loaded.CollectAll(objects, 0, 0);
    ASSERT_EQ(objects.size(), 2u);
    // The order of the two objects is not assumed: the one without a parent is the parent, and the
    // other is its child.
    GameObject* lp = objects[0]->GetAttachData()->m_pParent ? objects[1] : objects[0];
    GameObject* lc = lp == objects[0] ? objects[1] : objects[0];
    EXPECT_EQ(lc->GetAttachData()->m_pParent, lp);
    EXPECT_EQ(lp->GetAttachData()->m_pFirstChild, lc);
    EXPECT_EQ(lp->GetPos(), Tamb::Point(5000, 6000, 70));
    EXPECT_EQ(lp->m_nScale, 150);
    EXPECT_EQ(lp->m_nCollection, 3);
    EXPECT_EQ(lp->GetColorModifier(), 0x102030u);
    EXPECT_EQ(lp->m_nOpacity, 40);
    EXPECT_EQ(lp->m_nState, m_nIdle);
    EXPECT_EQ(lp->GetCustomData()->m_Name, StrID("dust"));
    EXPECT_EQ(lp->GetCustomData()->m_Words[11], 11007u);
    EXPECT_EQ(lp->GetPathData()->m_Path, p->m_Path);
    EXPECT_EQ(lp->GetPathData()->m_nMoveState, m_nIdle);
    // The loaded destlock must be the loaded child, not the original object, which is still alive
    // in the first map.
    EXPECT_EQ(lp->GetPathData()->m_pDestlock, lc);
    EXPECT_STREQ(lp->GetSoundData()->m_szName, "Hum");
    EXPECT_EQ(lp->GetSoundData()->m_nVolume, 700);
    EXPECT_EQ(lp->GetExData()->m_PosStart, Tamb::Point(10, 20, 30));
    EXPECT_EQ(lp->GetExData()->m_nDurations[0], 900);
    EXPECT_EQ(lp->GetExData()->m_Channel0.m_nSpeed, 500);
    ASSERT_NE(lp->GetExData()->m_pChannels, nullptr);
    EXPECT_EQ(lp->GetExData()->m_pChannels[1].m_nWeight, 33);
    EXPECT_EQ(lp->GetExData()->m_pChannels[1].m_nState, m_nIdle);
    EXPECT_TRUE(loaded.Check());
}

// An attachment's spot is stored as its type, its annotation and its ordinal among the spots of
// that type with that annotation; loading finds it again by them in the parent's state. When the
// entity now has fewer such spots the last matching one is taken.
TEST_F(ObjPersistTest, AttachSpotsAreFoundAgainByTypeAnnotationAndOrdinal)
{
    enttest::ResetEntityWorld();
    Kesh::Entity* e = enttest::Register(enttest::MakeEntity("Holder", {"idle"}));
    e->LinkParents();
    Kesh::g_nIdleState = m_nIdle = Kesh::GetStateIndex(StrID("idle"));
    // Returns the index of a note in the global list and appends the note if it is new, so equal
    // notes share one index.
    auto Note = [](const char* sz) {
        std::vector<StrID>& v = Kesh::g_SpotNotes;
        const StrID id = *sz ? StrID(sz) : StrID();
        for (size_t i = 0; i < v.size(); ++i)
            if (v[i] == id)
                return uint16_t(i);
        v.push_back(id);
        return uint16_t(v.size() - 1);
    };
    const char* notes[4] = {"", "left", "left", "right"};
    int32_t hands[4];
    for (int i = 0; i < 4; ++i) {
        hands[i] = enttest::AddSpot(e, "Hand");
        e->m_pSpots[hands[i]].m_uNote = Note(notes[i]);
    }
    const int32_t nHand = Kesh::GetSpotTypeIndex(StrID("Hand")) - Kesh::nSpotTypeBase;
    // The name table is global; it is kept here and put back at the end of the test.
    const std::vector<StrID> oldTypeNames = Kesh::g_SpotTypeNames;
    Kesh::g_SpotTypeNames.resize(size_t(Kesh::g_nSpotTypes));
    Kesh::g_SpotTypeNames[size_t(nHand)] = StrID("Hand");
    Kesh::Entity::State& idle = e->m_pStates[0];
    idle.m_nSpotRanges = Kesh::g_nSpotTypes;
    idle.m_pSpotRanges = new int32_t[size_t(Kesh::g_nSpotTypes)]();
    // The low half holds the first spot of the type and the high half one past the last. Spots 0
    // to 3 would give 0 | 4 << 16, which is 0x40000.
    idle.m_pSpotRanges[nHand] = hands[0] | (hands[3] + 1) << 16;
    m_World.AddClass("Holder", Kesh::cfComponentAttach)->m_pEntity = e;

    GameObject* parent = m_World.Place("Holder", Tamb::Point(800, 800, 0));
    ASSERT_EQ(parent->m_pEntity, e);
    // In stored terms these are the second "left", the first "right" and the first spot without a
    // note.
    const int32_t spots[3] = {hands[2], hands[3], hands[0]};
    for (int i = 0; i < 3; ++i) {
        GameObject* c = m_World.Place("Holder", Tamb::Point(900, 900, 0));
        // The collection number marks each child, so SpotsRead can put its spot in the right place
        // whatever order the map lists the objects in.
        c->m_nCollection = int16_t(i);
        ASSERT_EQ(GameObject::Attach(parent, c, spots[i]), nullptr);
    }
    const Bytes b = Write([&](Tamb::IPersistStream* s) { return m_World.Map()->Persist(s); });
    // Reads the same bytes on each call, so a different result can only come from a change to the
    // entity. A child that was not read leaves -9 in its place.
    auto SpotsRead = [&] {
        CMap loaded(Tamb::Point(1, 1, 0));
        EXPECT_EQ(ReadMap(b, loaded), nullptr);
        std::vector<GameObject*> objects;
        loaded.CollectAll(objects, 0, 0);
        std::vector<int32_t> out(3, -9);
        for (GameObject* o : objects)
            if (o->GetAttachData()->m_pParent)
                out[size_t(o->m_nCollection)] = o->GetAttachData()->m_nSpot;
        return out;
    };
    EXPECT_EQ(SpotsRead(), std::vector<int32_t>(std::begin(spots), std::end(spots)));
    // The second "left" spot became "right": one "left" is left, and "right" is found first.
    e->m_pSpots[hands[2]].m_uNote = Note("right");
    // The notes are now empty, left, right, right. The child that had "left" with ordinal 1 gets
    // the last "left" there is, hands[1]; the child with "right" and ordinal 0 gets hands[2]; the
    // third is unaffected.
    EXPECT_EQ(SpotsRead(), (std::vector<int32_t>{hands[1], hands[2], hands[0]}));
    std::vector<GameObject*> all;
    m_World.Map()->CollectAll(all, 0, 0);
    // The objects use the entity, so they leave the world before the entities are reset. The list
    // was made before any removal, hence the test that each one is still alive.
    for (GameObject* o : all)
        if (o->IsAlive())
            o->RemoveFromWorld(false, nullptr);
    Kesh::g_SpotTypeNames = oldTypeNames;
    enttest::ResetEntityWorld();
}

TEST_F(ObjPersistTest, OlderStreamsConvertTheFrameWordAndReadStateIndices)
{
    GameObject* o = m_World.Place("Unit", Tamb::Point(300, 300));
    o->GetCustomData()->m_Words[6] = 0xAAAA0005;
    o->GetCustomData()->m_Words[7] = 0x1234;
    o->GetPathData()->m_nMoveState = 5;
    for (uint32_t v : {8u, 13u, 7u}) {
        const Bytes b = Write([&](Tamb::IPersistStream* s) { return m_World.Map()->Persist(s); }, v);
        CMap loaded(Tamb::Point(1, 1, 0));
        ASSERT_EQ(ReadMap(b, loaded), nullptr) << v;
        std::vector<GameObject*> objects;
        loaded.CollectAll(objects, 0, 0);
        ASSERT_EQ(objects.size(), 1u);
        // The low half of word 6, 5, moves to the high half of word 7, which keeps its own low
        // byte 0x34: 5 << 16 | 0x34 is 0x50034. The 0xAAAA and the 0x12 are dropped.
        EXPECT_EQ(objects[0]->GetCustomData()->m_Words[7], 0x50034u) << v;
        // State 5 comes back as the plain index from version 7, but as -1 from versions 8 and 13.
        EXPECT_EQ(objects[0]->GetPathData()->m_nMoveState, v < 8 ? 5 : -1) << "state " << v;
    }
}

// Damaged streams: each is refused, and the map and the object pool are left empty.
TEST_F(ObjPersistTest, DamagedStreamsAreRefusedAndLeaveNothingBehind)
{
    GameObject* parent = m_World.Place("Unit", Tamb::Point(200, 200));
    GameObject* child = m_World.Place("Unit", Tamb::Point(200, 200));
    ASSERT_EQ(GameObject::Attach(parent, child, -1), nullptr);
    const Bytes good = Write([&](Tamb::IPersistStream* s) { return m_World.Map()->Persist(s); });
    // The two original objects stay in the pool throughout, so a refused read must bring the count
    // back to this number, not to zero.
    const int32_t nBefore = Kesh::ObjectPool::GetCount(Kesh::poolGameObject);

    // The stored references: the first object's body and then its child's.
    std::vector<size_t> bodies, backs;
    // Finds the tags at any byte offset; their positions let the cases below damage a chosen
    // reference.
    for (size_t i = 0; i + 4 <= good.size(); ++i) {
        uint32_t w;
        std::memcpy(&w, &good[i], 4);
        if (w == Kesh::uObjRefBody)
            bodies.push_back(i);
        if (w == Kesh::uObjRefIndex)
            backs.push_back(i);
    }
    ASSERT_EQ(bodies.size(), 2u);
    ASSERT_FALSE(backs.empty());

    struct Case
    {
        const char* name;
        std::function<void(Bytes&)> damage;
    };
    const Case cases[] = {
        {"size x 0", [](Bytes& b) { std::memset(&b[12], 0, 4); }},
        {"size y huge", [](Bytes& b) { const int32_t v = 0x7FFFFFFF; std::memcpy(&b[16], &v, 4); }},
        {"index past the table", [&](Bytes& b) { const uint32_t v = 999; std::memcpy(&b[backs[0] + 4], &v, 4); }},
        // Entry 1 of the table is the first object's class name, a text.
        {"index of a text", [&](Bytes& b) { const uint32_t v = 1; std::memcpy(&b[backs[0] + 4], &v, 4); }},
        {"object listed twice", [&](Bytes& b) {
             // The map's closing null becomes a second reference to object 0.
             const uint32_t tag = Kesh::uObjRefIndex, idx = 0;
             // Drops the closing null, then adds a reference to object 0 and a new null, so the
             // stream is well formed and only the repeated object can be the cause of refusal.
             b.resize(b.size() - 4);
             b.insert(b.end(), reinterpret_cast<const uint8_t*>(&tag), reinterpret_cast<const uint8_t*>(&tag) + 4);
             b.insert(b.end(), reinterpret_cast<const uint8_t*>(&idx), reinterpret_cast<const uint8_t*>(&idx) + 4);
             const uint32_t null = Kesh::uObjRefNull;
             b.insert(b.end(), reinterpret_cast<const uint8_t*>(&null), reinterpret_cast<const uint8_t*>(&null) + 4);
         }},
        {"cut in a body", [&](Bytes& b) { b.resize(bodies[1] + 20); }},
    };
    for (const Case& c : cases) {
        Bytes bad = good;
        c.damage(bad);
        CMap loaded(Tamb::Point(1, 1, 0));
        EXPECT_NE(ReadMap(bad, loaded), nullptr) << c.name;
        std::vector<GameObject*> objects;
        loaded.CollectAll(objects, 0, 0);
        EXPECT_TRUE(objects.empty()) << c.name;
        EXPECT_EQ(Kesh::ObjectPool::GetCount(Kesh::poolGameObject), nBefore) << c.name;
    }
    // Every cut fails the same way.
    for (size_t n = 12; n < good.size(); ++n) {
        CMap loaded(Tamb::Point(1, 1, 0));
        EXPECT_NE(ReadMap(Bytes(good.begin(), good.begin() + long(n)), loaded), nullptr) << n;
        EXPECT_EQ(Kesh::ObjectPool::GetCount(Kesh::poolGameObject), nBefore) << n;
    }
}

TEST_F(ObjPersistTest, AttachLinksThatDisagreeAreRefused)
{
    GameObject* a = m_World.Place("Unit", Tamb::Point(200, 200));
    GameObject* b = m_World.Place("Unit", Tamb::Point(200, 200));
    ASSERT_EQ(GameObject::Attach(a, b, -1), nullptr);
    // The child claims to be its own parent's parent as well: a cycle.
    a->GetAttachData()->m_pParent = b;
    // Both links of the loop agree with each other, so comparing parent and child alone would not
    // reveal it.
    b->GetAttachData()->m_pFirstChild = a;
    const Bytes cycle = Write([&](Tamb::IPersistStream* s) { return m_World.Map()->Persist(s); });
    // A parent that does not list its child.
    a->GetAttachData()->m_pParent = nullptr;
    b->GetAttachData()->m_pFirstChild = nullptr;
    // The child still names this object as its parent, but the parent's list is now empty.
    a->GetAttachData()->m_pFirstChild = nullptr;
    const Bytes unlisted = Write([&](Tamb::IPersistStream* s) { return m_World.Map()->Persist(s); });
    // Restores the true link once both streams are written, so the objects are torn down as a
    // consistent pair.
    a->GetAttachData()->m_pFirstChild = b;
    for (const Bytes* p : {&cycle, &unlisted}) {
        CMap loaded(Tamb::Point(1, 1, 0));
        EXPECT_STREQ(ReadMap(*p, loaded), "Persist Error");
        std::vector<GameObject*> objects;
        loaded.CollectAll(objects, 0, 0);
        EXPECT_TRUE(objects.empty());
    }
}

} // namespace
