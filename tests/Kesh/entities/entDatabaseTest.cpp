/*
 * Checks that the entity database survives being written to bytes and read back, and that damaged
 * input is refused. The fixture builds a small world of a parent and a child in the global
 * registry and tables; tests write it, reset the globals, load the bytes and compare text dumps or
 * the bytes of a second write. Variants feed the loader swapped byte order, a missing head, older
 * or foreign versions, inconsistent tables and truncated data. Since the registry and tables are
 * global, tests that keep a written world alive across loads have to put it back themselves. The
 * last tests go through real files and the start-up task.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "Kesh/entities/entDatabase.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "Tamb/fs/fsPersist.h"
#include "entTestUtil.h"
#include "../../Tamb/fs/fsSwappedWriter.h"
#include "../../Tamb/fs/fsTestUtil.h"

using Kesh::Entity;
using Tamb::Point;

namespace {

using Bytes = std::vector<uint8_t>;

// Copies straight from GetData, so it needs a block whose contents lie in one piece of memory, as
// those from CreateMemBlock do here.
Bytes DatabaseBlockBytes(Tamb::IBlock* b)
{
    const auto* p = static_cast<const uint8_t*>(b->GetData());
    return Bytes(p, p + b->GetSize());
}

// Uses EXPECT because the ASSERT macros return without a value and cannot stand in a function that
// returns one. Empty input gives a block of size zero, which the truncation test relies on for its
// first cut.
Tamb::BlockPtr BytesBlock(const Bytes& bytes)
{
    Tamb::BlockPtr mem;
    EXPECT_EQ(Tamb::CreateMemBlock(mem, 256), nullptr);
    EXPECT_EQ(mem->SetSize(bytes.size()), nullptr);
    if (!bytes.empty())
    {
        EXPECT_EQ(mem->Write(0, bytes.data(), bytes.size()), nullptr);
    }
    return mem;
}

// The database of the current tables, with its head.
Bytes WriteDatabase()
{
    Tamb::BlockPtr mem;
    EXPECT_EQ(Tamb::CreateMemBlock(mem, 0x100000), nullptr);
    Tamb::PersistStreamPtr s;
    // Writes the head of three 32-bit words, 12 bytes, before the body. Tests that patch or strip
    // the bytes count their offsets from this layout.
    EXPECT_EQ(Tamb::OpenPersistWrite(s, mem, Kesh::uEntityFileMagic, Kesh::uEntityFileVersion), nullptr);
    EXPECT_EQ(Kesh::PersistEntities(s.Get()), nullptr);
    return DatabaseBlockBytes(mem.Get());
}

using fstest::SwappedWriter;

class EntityDatabaseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        enttest::ResetEntityWorld();
        BuildWorld();
    }
    void TearDown() override { enttest::ResetEntityWorld(); }

    // A parent and a child whose registry order puts the child first, so that the parent is
    // first written inside the child's parent slot.
    void BuildWorld()
    {
        // The registry's visiting order depends on the names, so the loop tries kid0 and base0,
        // then kid1 and base1, and so on until a pair has the child first. It ends just through
        // the return below, which also records the names that worked.
        for (int i = 0;; ++i)
        {
            // Each attempt starts from an empty world, so entities and tables of a rejected pair
            // do not mix with the next one.
            enttest::ResetEntityWorld();
            const std::string sKid = "kid" + std::to_string(i), sBase = "base" + std::to_string(i);
            Entity* base = enttest::Register(enttest::MakeEntity(sBase.c_str(), {"idle", "open"}));
            Entity* kid = enttest::Register(enttest::MakeEntity(sKid.c_str(), {"walk"}, {sBase.c_str()}));
            // The child has no "open" state of its own, so this duration is what it must report
            // once inherited states are resolved.
            base->m_pStates[1].m_nDuration = 750;
            enttest::AddSpot(base, "Door");
            enttest::AddSpot(base, "Door");
            enttest::AddSpot(kid, "Origin");
            // End spots equal the number of spots added: two for the base, one for the child. A
            // larger value would reach outside the entity's spot array and be refused on load.
            base->m_pStates[1].m_nEndSpot = 2;
            kid->m_pStates[0].m_nEndSpot = 1;
            // The child was made with one named state, so index 1 is its own "_mesh" state. The
            // round-trip test checks that the parent slot points at this very object.
            kid->m_pStates[1].m_meshRef = StrID("kidMesh");
            Kesh::SpotMatrix m{};
            m.m[3][3] = 1;
            Kesh::AddSpotMatrix(m);
            Kesh::SpotPoolAddPoint(Kesh::g_SpotPositions, Point(5, 6, 7));
            // The position in this list is the spot type's index: Door gets 0 and Origin 1.
            Kesh::g_SpotTypeNames = {StrID("Door"), StrID("Origin")};
            // Linking waits until both entities are registered, so the child's parent can be found
            // whichever of the two is visited first.
            Kesh::g_Entities.ForEach([](StrID, Entity* e) { e->LinkParents(); });
            Kesh::BuildEntitySpotsTable();
            bool bKidFirst = false, bSeen = false;
            // Just the first visit sets bKidFirst; later ones see bSeen and leave it alone.
            Kesh::g_Entities.ForEach([&](StrID, Entity* e) {
                if (!bSeen)
                    bKidFirst = e == kid;
                bSeen = true;
            });
            if (bKidFirst)
            {
                m_sKid = sKid;
                m_sBase = sBase;
                return;
            }
        }
    }

    std::string m_sKid, m_sBase;
};

// Counts a word at every byte offset, since fields in the file need not be aligned, and compares
// with memcmp for the same reason. The word is matched in the machine's own byte order. Input
// shorter than four bytes gives 0.
size_t CountWord(const Bytes& b, uint32_t w)
{
    size_t n = 0;
    for (size_t i = 0; i + 4 <= b.size(); ++i)
        n += std::memcmp(&b[i], &w, 4) == 0;
    return n;
}

} // namespace

TEST_F(EntityDatabaseTest, WrittenReadAndWrittenAgainIsTheSameBytesAndDump)
{
    const Bytes first = WriteDatabase();
    const std::string dump = Kesh::DumpEntities();
    // Each entity in full once: the parent inside the child's slot, a back-reference in the list.
    EXPECT_EQ(CountWord(first, Kesh::uEntityClassID), 2u);
    EXPECT_GE(CountWord(first, Tamb::uPersistEscapeID), 1u);

    enttest::ResetEntityWorld();
    ASSERT_EQ(Kesh::LoadEntitiesFromBlock(BytesBlock(first)), nullptr);
    EXPECT_EQ(Kesh::DumpEntities(), dump);
    // Equal dumps alone could miss what the dump does not print, so the reloaded world is written
    // again and compared byte for byte. This also needs the reloaded registry to be visited in the
    // same order.
    EXPECT_EQ(WriteDatabase(), first);

    Entity* kid = Kesh::FindEntity(StrID(m_sKid.c_str()));
    Entity* base = Kesh::FindEntity(StrID(m_sBase.c_str()));
    ASSERT_NE(kid, nullptr);
    EXPECT_EQ(kid->m_Parents[0].m_pEntity, base);
    // The slot's mesh state is the child's own "_mesh" state, not a copy.
    EXPECT_EQ(kid->m_Parents[0].m_pMeshState, &kid->m_pStates[1]);
    EXPECT_TRUE(kid->m_bLinked);
    // Inherited states have to be resolved before the query below: the child gets its 750 for
    // "open" from the base, not from the file's data about the child itself.
    Entity::ResolveInheritedStatesAll();
    EXPECT_EQ(kid->GetStateDuration(Kesh::GetStateIndex(StrID("open"))), 750);
    EXPECT_EQ(Kesh::GetOriginSpotType(), Kesh::GetSpotTypeIndex(StrID("Origin")));
}

TEST_F(EntityDatabaseTest, SwappedAndHeaderlessFilesLoad)
{
    const std::string dump = Kesh::DumpEntities();
    // The other byte order, head included.
    Tamb::BlockPtr mem;
    ASSERT_EQ(Tamb::CreateMemBlock(mem, 4096), nullptr);
    {
        Tamb::PersistStreamPtr s = new SwappedWriter(mem);
        // This writer is constructed directly and not through OpenPersistWrite, so the test writes
        // the three head words itself, and they come out swapped like the body.
        uint32_t head[3] = {Kesh::uEntityFileMagic, 2, 1};
        for (uint32_t& w : head)
            ASSERT_EQ(s->PersistUInt32(&w), nullptr);
        ASSERT_EQ(Kesh::PersistEntities(s.Get()), nullptr);
    }
    const Bytes swapped = DatabaseBlockBytes(mem.Get());
    EXPECT_EQ(swapped[0], 0x65); // 'e' first: the magic reversed
    enttest::ResetEntityWorld();
    ASSERT_EQ(Kesh::LoadEntitiesFromBlock(BytesBlock(swapped)), nullptr);
    EXPECT_EQ(Kesh::DumpEntities(), dump);

    // No head: the body starts with its version.
    const Bytes full = WriteDatabase();
    // Skips the head of three 32-bit words, 3 * 4 = 12 bytes, so that the data begins with the
    // body version.
    const Bytes bare(full.begin() + 12, full.end());
    uint32_t first = 0;
    std::memcpy(&first, bare.data(), 4);
    EXPECT_EQ(first, Kesh::uEntityBodyVersion);
    enttest::ResetEntityWorld();
    ASSERT_EQ(Kesh::LoadEntitiesFromBlock(BytesBlock(bare)), nullptr);
    EXPECT_EQ(Kesh::DumpEntities(), dump);
}

TEST_F(EntityDatabaseTest, LongSurfaceListsReadTheSameInEitherByteOrder)
{
    // Lists longer than one read chunk, values that differ in every byte and in sign.
    Entity* base = Kesh::FindEntity(StrID(m_sBase.c_str()));
    ASSERT_NE(base, nullptr);
    // The surfaces and the arrays below are allocated here and not freed by the test: they are
    // handed to the state, and so to the entity that holds it.
    auto* sf = new Entity::State::Surfaces;
    base->m_pStates[0].m_pSurfaces = sf;
    for (auto [type, n] : {std::pair<int, int>{Kesh::stCollision, 150}, {Kesh::stTerrain, 64}, {Kesh::stOccluder, 1}})
    {
        auto* list = new Entity::Surface[size_t(n)];
        for (int i = 0; i < n; ++i)
        {
            // The values wrap at 256 and the corners mix signs. For i = 0 and c = 0 the corner is
            // (-66051, 168496141, -70000210), the text looked for below; the third coordinate
            // turns positive after i = 70, so a byte order mistake shows in either sign.
            list[i].m_uValue = uint8_t(i * 7 + type);
            for (int c = 0; c < 3; ++c)
                list[i].m_aCorners[c] = Point(-0x00010203 * (i + 1) + c, 0x0A0B0C0D + i * 3 + c, (i - 70) * 1000003 - c);
        }
        sf->SetList(type, list, uint64_t(n));
    }
    // The mask is derived from the lists, so it has to be updated after they are all set.
    sf->UpdateTypeMask();
    const std::string dump = Kesh::DumpEntities();
    // Makes sure the dump really prints the surfaces; without that the comparisons of dumps below
    // would prove nothing about them.
    ASSERT_NE(dump.find("(-66051,168496141,-70000210)"), std::string::npos) << dump;

    const Bytes native = WriteDatabase();
    Tamb::BlockPtr mem;
    ASSERT_EQ(Tamb::CreateMemBlock(mem, 4096), nullptr);
    {
        Tamb::PersistStreamPtr s = new SwappedWriter(mem);
        uint32_t head[3] = {Kesh::uEntityFileMagic, 2, 1};
        for (uint32_t& w : head)
            ASSERT_EQ(s->PersistUInt32(&w), nullptr);
        ASSERT_EQ(Kesh::PersistEntities(s.Get()), nullptr);
    }
    // Loads the native bytes first and the swapped ones second, so the world written again after
    // the loop is the one read from swapped data, and it still has to give the native bytes.
    for (const Bytes& bytes : {native, DatabaseBlockBytes(mem.Get())})
    {
        enttest::ResetEntityWorld();
        ASSERT_EQ(Kesh::LoadEntitiesFromBlock(BytesBlock(bytes)), nullptr);
        EXPECT_EQ(Kesh::DumpEntities(), dump);
    }
    EXPECT_EQ(WriteDatabase(), native);
}

TEST_F(EntityDatabaseTest, OtherBodyVersionsLoadNothing)
{
    Bytes bytes = WriteDatabase();
    // Neither number is a body version the loader accepts. It sits at offset 12, right after the
    // head, and the refusal has to come before any state name or entity is stored.
    for (uint32_t v : {256u, 259u})
    {
        std::memcpy(&bytes[12], &v, 4);
        enttest::ResetEntityWorld();
        EXPECT_STREQ(Kesh::LoadEntitiesFromBlock(BytesBlock(bytes)), "Entity binary file version mismatch, loading cancelled!");
        EXPECT_EQ(Kesh::g_Entities.Size(), 0u);
        EXPECT_TRUE(Kesh::g_StateNames.empty());
    }
}

TEST_F(EntityDatabaseTest, ScaffoldHeightsRoundTripBesideTheStoredLists)
{
    // Two scaffold rectangles beside a collision triangle on the base's first state.
    Entity* base = Kesh::FindEntity(StrID(m_sBase.c_str()));
    ASSERT_NE(base, nullptr);
    auto* sf = new Entity::State::Surfaces;
    base->m_pStates[0].m_pSurfaces = sf;
    auto* tri = new Entity::Surface[1];
    tri[0].m_aCorners[0] = Point(-100, -100, 0), tri[0].m_aCorners[1] = Point(100, -100, 0);
    tri[0].m_aCorners[2] = Point(100, 100, 0);
    sf->SetList(Kesh::stCollision, tri, 1);
    sf->UpdateTypeMask();
    // The count and the array are set together, as the writer takes the number of rectangles from
    // the count. Each rectangle is given by three corners.
    sf->m_nScafHeights = 2;
    sf->m_pScafHeights = new Entity::Surface[2];
    for (int i = 0; i < 2; ++i)
    {
        Entity::Surface& r = sf->m_pScafHeights[i];
        // The index shifts one coordinate in two of the corners so the rectangles differ. For i =
        // 1 they are (0,-499,0), (0,500,0) and (0,500,1001), which is the text checked in the
        // dump.
        r.m_aCorners[0] = Point(0, -500 + i, 0), r.m_aCorners[1] = Point(0, 500, 0), r.m_aCorners[2] = Point(0, 500, 1000 + i);
    }
    const std::string dump = Kesh::DumpEntities();
    ASSERT_NE(dump.find("scafheight(0,-499,0)(0,500,0)(0,500,1001)"), std::string::npos) << dump;
    const Bytes bytes = WriteDatabase();
    enttest::ResetEntityWorld();
    ASSERT_EQ(Kesh::LoadEntitiesFromBlock(BytesBlock(bytes)), nullptr);
    EXPECT_EQ(Kesh::DumpEntities(), dump);
    const Entity* e = Kesh::FindEntity(StrID(m_sBase.c_str()));
    ASSERT_TRUE(e && e->m_pStates[0].m_pSurfaces);
    EXPECT_EQ(e->m_pStates[0].m_pSurfaces->m_nScafHeights, 2u);
    // Cut anywhere inside the new list, the file fails to load.
    for (size_t n : {bytes.size() - 1, bytes.size() - 40})
    {
        enttest::ResetEntityWorld();
        EXPECT_NE(Kesh::LoadEntitiesFromBlock(BytesBlock(Bytes(bytes.begin(), bytes.begin() + long(n)))), nullptr) << n;
    }
}

TEST_F(EntityDatabaseTest, StoredVersionTwoFilesStillLoad)
{
    // The sample content's database as the engine wrote it before the file carried scaffold
    // heights: it loads, and written again in the current version it reads back the same.
    const Bytes stored = fstest::ReadFileBytes(std::string(KESH_SOURCE_DIR) + "/tests/Kesh/entities/data/entities_v2.dat");
    // The next step copies four words, 16 bytes, so a missing or short sample stops the test here.
    ASSERT_GT(stored.size(), 16u);
    uint32_t head[4];
    std::memcpy(head, stored.data(), sizeof head);
    // Word 1 is the version in the head and word 3 the body version that follows the 12-byte head.
    // Both are checked so the test cannot pass on a sample of the current format.
    ASSERT_EQ(head[1], 2u);
    ASSERT_EQ(head[3], Kesh::uEntityBodyVersionNoScafHeights);
    enttest::ResetEntityWorld();
    ASSERT_EQ(Kesh::LoadEntitiesFromBlock(BytesBlock(stored)), nullptr);
    const std::string dump = Kesh::DumpEntities();
    const Entity* b = Kesh::FindEntity(StrID("Building"));
    ASSERT_NE(b, nullptr);
    const Entity::State::Surfaces* sf = b->m_pStates[Kesh::GetStateIndex(StrID("idle"))].m_pSurfaces;
    ASSERT_NE(sf, nullptr);
    EXPECT_EQ(sf->m_anCounts[Kesh::stCollision], 2u);
    EXPECT_EQ(sf->m_anCounts[Kesh::stTerrain], 1u);
    EXPECT_EQ(sf->m_nSpheres, 1);
    EXPECT_EQ(sf->m_nBoxes, 1);
    // The older body has no scaffold heights, so the count must be zero after the load and not
    // left unset.
    EXPECT_EQ(sf->m_nScafHeights, 0u);
    // The loaded world is written in the current version here, so the second load takes the path
    // for current files and must give the same dump as the old one did.
    const Bytes again = WriteDatabase();
    enttest::ResetEntityWorld();
    ASSERT_EQ(Kesh::LoadEntitiesFromBlock(BytesBlock(again)), nullptr);
    EXPECT_EQ(Kesh::DumpEntities(), dump);
}

TEST_F(EntityDatabaseTest, EmptyRegistryRoundTrips)
{
    enttest::ResetEntityWorld();
    const Bytes bytes = WriteDatabase();
    // Starts at 1 so that the zero checked below can come just from the file, whose last word is
    // zero when there are no entities.
    uint32_t n = 1;
    std::memcpy(&n, &bytes[bytes.size() - 4], 4);
    EXPECT_EQ(n, 0u);
    // Plants a name the file does not have, to show that loading an empty database replaces the
    // old state names instead of adding to them.
    Kesh::g_StateNames.push_back(StrID("stale"));
    ASSERT_EQ(Kesh::LoadEntitiesFromBlock(BytesBlock(bytes)), nullptr);
    EXPECT_EQ(Kesh::g_Entities.Size(), 0u);
    EXPECT_TRUE(Kesh::g_StateNames.empty());
}

// One state object written as the default state of two entities comes back owned once: by
// the first entity of the stream, the other forgets it (ASan sees a double free otherwise).
TEST_F(EntityDatabaseTest, ADefaultStateTwoEntitiesNameGoesToTheFirstOfThem)
{
    Entity* kid = Kesh::FindEntity(StrID(m_sKid.c_str()));
    Entity* base = Kesh::FindEntity(StrID(m_sBase.c_str()));
    ASSERT_TRUE(kid && base && base->m_pDefaultState);
    // The number marks this state object, so it can be recognised after the load.
    base->m_pDefaultState->m_nDuration = 321;
    Entity::State* pOwn = kid->m_pDefaultState;
    kid->m_pDefaultState = base->m_pDefaultState;
    const Bytes bytes = WriteDatabase();
    // The borrowed pointer is taken back right after the write. Each entity then owns its own
    // state again when the load replaces this world, and no state is deleted twice.
    kid->m_pDefaultState = pOwn;
    ASSERT_EQ(Kesh::LoadEntitiesFromBlock(BytesBlock(bytes)), nullptr);
    // Looked up again because the load replaced the registered entities, so the old pointers must
    // not be used.
    kid = Kesh::FindEntity(StrID(m_sKid.c_str()));
    base = Kesh::FindEntity(StrID(m_sBase.c_str()));
    ASSERT_TRUE(kid && base);
    ASSERT_NE(kid->m_pDefaultState, nullptr);
    // BuildWorld made the child the first entity in the stream, so the shared state ends up with
    // it, and the base is left with a null default state.
    EXPECT_EQ(kid->m_pDefaultState->m_nDuration, 321);
    EXPECT_EQ(base->m_pDefaultState, nullptr);
}

TEST_F(EntityDatabaseTest, ReadEmptiesTheStateIndexMap)
{
    const Bytes bytes = WriteDatabase();
    // A mapping from an earlier load that the file's state list does not have.
    Kesh::g_StateIndexMap.Set(StrID("ghost"), 5);
    ASSERT_EQ(Kesh::LoadEntitiesFromBlock(BytesBlock(bytes)), nullptr);
    EXPECT_EQ(Kesh::GetStateIndex(StrID("ghost")), -1);
    // The file's list still gives the real mapping: "idle" is 0 and "open" is 1, while a name
    // outside the list gives -1.
    EXPECT_EQ(Kesh::GetStateIndex(StrID("open")), 1);
}

TEST_F(EntityDatabaseTest, IndicesOutsideTheTablesAreALoadErrorAndTheEntityIsNotRegistered)
{
    Entity* base = Kesh::FindEntity(StrID(m_sBase.c_str()));
    Entity* kid = Kesh::FindEntity(StrID(m_sKid.c_str()));
    // Both steps are plain function pointers, so the lambdas in the table capture nothing and
    // receive the base entity as an argument.
    struct Case
    {
        const char* what;
        void (*corrupt)(Entity* base);
        void (*restore)(Entity* base);
    };
    // Each case puts one index past its table: a spot name of 999, a matrix index of 0x5000 placed
    // above the low byte, a state map entry of 40, and an end spot of 30 on an entity with two
    // spots.
    const Case cases[] = {
        {"spot name", [](Entity* b) { b->m_pSpots[0].m_uName = 999; }, [](Entity* b) { b->m_pSpots[0].m_uName = 1; }},
        {"spot matrix", [](Entity* b) { b->m_pSpots[1].m_uScaleAndMatrix = 0x5000 << 8; },
         [](Entity* b) { b->m_pSpots[1].m_uScaleAndMatrix = 0xFFFFFF00; }},
        {"state map", [](Entity* b) { b->m_pStateMap[0] = 40; }, [](Entity* b) { b->m_pStateMap[0] = 1; }},
        {"spot range", [](Entity* b) { b->m_pStates[1].m_nEndSpot = 30; }, [](Entity* b) { b->m_pStates[1].m_nEndSpot = 2; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The bad value lives just long enough to be written. Restoring it at once keeps the
        // original world usable for the remaining cases.
        c.corrupt(base);
        const Bytes bytes = WriteDatabase();
        c.restore(base);
        Kesh::SetEntitiesInUse(true); // keep the written world alive for the next case
        Kesh::ClearEntities();
        EXPECT_STREQ(Kesh::LoadEntitiesFromBlock(BytesBlock(bytes)), "Persist Error");
        // The base is the broken entity and must not be registered. The child itself is intact, so
        // it loads, but with a null parent.
        EXPECT_EQ(Kesh::FindEntity(StrID(m_sBase.c_str())), nullptr);
        Entity* readKid = Kesh::FindEntity(StrID(m_sKid.c_str()));
        ASSERT_NE(readKid, nullptr);
        EXPECT_EQ(readKid->m_Parents[0].m_pEntity, nullptr);
        Entity::ResolveInheritedStatesAll();
        // With no parent to inherit from, "open" lasts 0 and not the 750 the child reports in an
        // intact world.
        EXPECT_EQ(readKid->GetStateDuration(Kesh::GetStateIndex(StrID("open"))), 0);
        // Back to the original world for the next case.
        Kesh::g_Entities.Clear();
        Kesh::g_Entities.Set(base->m_name, base);
        Kesh::g_Entities.Set(kid->m_name, kid);
    }
    Kesh::g_Entities.Clear();
    Kesh::SetEntitiesInUse(false);
}

// A damaged file loaded spot type tables that disagreed with each other (and text tags other
// than 0, 1 and 2 read as full texts); state name lists past what 16-bit state indices hold
// loaded too. Each is a persist error that leaves no spot type table behind.
TEST_F(EntityDatabaseTest, InconsistentTablesArePersistErrors)
{
    struct Case
    {
        const char* what;
        void (*before)();          // the tables the writer writes
        void (*after)(Bytes& b);   // bytes patched after writing
        bool bSpotTables;          // the read reached the spot type tables
    };
    // For the cases that spoil the tables before the write, the bytes themselves are left as
    // written.
    auto none = [](Bytes&) {};
    // The intact tables hold Door at 0 and Origin at 1, with a count of 2. So moving Door to 1
    // collides with Origin, 2 is one past the last name, and Hand makes the map larger than the
    // name list. Byte 20 follows the 12-byte head, the 4-byte body version and 4 more bytes, and
    // holds the text tag of the first state name.
    const Case cases[] = {
        {"spot type count above the names", [] { Kesh::g_nSpotTypes = 3; }, none, true},
        {"spot type count below the names", [] { Kesh::g_nSpotTypes = 1; }, none, true},
        {"a map entry more than the names", [] { Kesh::g_SpotTypes.Set(StrID("Hand"), 1); }, none, true},
        {"a name more than the map",
         [] {
             Kesh::g_SpotTypeNames.push_back(StrID("Hand"));
             Kesh::g_nSpotTypes = 3;
         },
         none, true},
        {"an index twice", [] { Kesh::g_SpotTypes.Set(StrID("Door"), 1); }, none, true},
        {"an index past the names", [] { Kesh::g_SpotTypes.Set(StrID("Door"), 2); }, none, true},
        {"a negative index", [] { Kesh::g_SpotTypes.Set(StrID("Door"), -1); }, none, true},
        {"text tag 3", [] {}, [](Bytes& b) { b[20] = 3; }, false},
        {"text tag 255", [] {}, [](Bytes& b) { b[20] = 0xFF; }, false},
        {"32769 state names",
         [] {
             // The loop alone adds nMaxStateIndex + 1 names, which is as many as the indices can
             // number; the names already in the list take it past the limit.
             for (int i = 0; i <= Kesh::nMaxStateIndex; ++i)
                 Kesh::g_StateNames.push_back(StrID(("st" + std::to_string(i)).c_str()));
         },
         none, false},
    };
    Entity* base = Kesh::FindEntity(StrID(m_sBase.c_str()));
    Entity* kid = Kesh::FindEntity(StrID(m_sKid.c_str()));
    // Copies of the good tables, taken before any case changes them; restore rebuilds the globals
    // from these.
    const std::vector<StrID> names = Kesh::g_SpotTypeNames;
    const std::vector<StrID> states = Kesh::g_StateNames;
    const int32_t nTypes = Kesh::g_nSpotTypes;
    // Puts back the registry and the tables that the last load emptied. The type map is rebuilt
    // from the name order, each name getting its position as its index.
    auto restore = [&] {
        Kesh::g_Entities.Clear();
        Kesh::g_Entities.Set(base->m_name, base);
        Kesh::g_Entities.Set(kid->m_name, kid);
        Kesh::g_SpotTypes.Clear();
        for (size_t i = 0; i < names.size(); ++i)
            Kesh::g_SpotTypes.Set(names[i], int32_t(i));
        Kesh::g_SpotTypeNames = names;
        Kesh::g_nSpotTypes = nTypes;
        Kesh::g_StateNames = states;
        Kesh::g_StateIndexMap.Clear();
    };
    const Bytes good = WriteDatabase();
    ASSERT_EQ(good[20], 2); // the first state name, written in full
    Kesh::SetEntitiesInUse(true); // keeps the written world alive across the loads
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Runs at the start of each case because both the previous case's change and its failed
        // load have altered the globals.
        restore();
        c.before();
        Bytes bytes = WriteDatabase();
        c.after(bytes);
        Kesh::ClearEntities();
        EXPECT_STREQ(Kesh::LoadEntitiesFromBlock(BytesBlock(bytes)), "Persist Error");
        EXPECT_EQ(Kesh::g_SpotTypes.Size(), 0u);
        EXPECT_TRUE(Kesh::g_SpotTypeNames.empty());
        // The text tag and state name cases fail before the spot type tables are read, so the
        // count is checked just where the read got that far.
        if (c.bSpotTables)
        {
            EXPECT_EQ(Kesh::g_nSpotTypes, 0);
        }
        // Even when the load is refused, the state list must not hold more names than the indices
        // can number.
        EXPECT_LE(Kesh::g_StateNames.size(), size_t(Kesh::nMaxStateIndex) + 1);
    }
    // The intact file still loads.
    Kesh::ClearEntities();
    EXPECT_EQ(Kesh::LoadEntitiesFromBlock(BytesBlock(good)), nullptr);
    EXPECT_EQ(Kesh::g_SpotTypeNames, names);
    Kesh::ClearEntities();
    Kesh::SetEntitiesInUse(false);
}

TEST_F(EntityDatabaseTest, EveryCutOfAFileFailsCleanlyAndAnswersQueries)
{
    const Bytes bytes = WriteDatabase();
    Kesh::SetEntitiesInUse(false);
    // Tries each proper prefix, from no bytes at all to one byte short of the whole file. The full
    // length is left out because it would load.
    for (size_t n = 0; n < bytes.size(); ++n)
    {
        enttest::ResetEntityWorld();
        const Bytes cut(bytes.begin(), bytes.begin() + long(n));
        ASSERT_NE(Kesh::LoadEntitiesFromBlock(BytesBlock(cut)), nullptr) << n;
        // A failed load may leave some entities registered, so resolving and the queries below run
        // on whatever was read before the cut.
        Entity::ResolveInheritedStatesAll();
        Kesh::g_Entities.ForEach([](StrID, Entity* e) {
            if (!e)
                return;
            // Runs from -1, the index of an unknown state, to 3, so that state indices outside
            // what a partly read entity holds are asked for too. The results are dropped: the
            // point is that the calls return.
            for (int32_t s = -1; s < 4; ++s)
            {
                e->GetStateDuration(s);
                int32_t a, b;
                e->GetSpotRange(s, 0x100000, a, b);
                e->GetStateSpotIndices(s, a, b);
                e->GetStateMeshFile(s, 0);
            }
            for (int32_t i = 0; i < e->m_nSpots; ++i)
                e->GetSpotName(i);
        });
    }
}

// ---- the file and the start-up task

class EntityFileTest : public EntityDatabaseTest
{
protected:
    // The world is built first, then the root moves to an empty scratch folder. BinAssets is
    // created by hand because the folder starts without it and the database is saved inside it.
    void SetUp() override
    {
        EntityDatabaseTest::SetUp();
        Tamb::FileSystemPtr fs;
        ASSERT_EQ(Tamb::CreateWinFS(fs, m_Dir.Root().c_str()), nullptr);
        FS::SetRoot(fs);
        ASSERT_EQ(FS::CreateDirectory("BinAssets"), nullptr);
    }
    // Detaches the root before the scratch folder member is destroyed, so the global does not go
    // on pointing at a folder that is gone.
    void TearDown() override
    {
        FS::SetRoot(nullptr);
        EntityDatabaseTest::TearDown();
    }
    fstest::TempDir m_Dir;
};

TEST_F(EntityFileTest, SaveReplacesTheFileOnlyWhenComplete)
{
    const std::string sPath = m_Dir / "BinAssets/entities.dat";
    // Plain text that is no database stands in the place of an earlier save, so the comparison
    // below proves that the whole file was replaced.
    fstest::WriteFileText(sPath, "old contents");
    ASSERT_EQ(Kesh::SaveEntitiesFile("BinAssets/entities.dat"), nullptr);
    EXPECT_EQ(fstest::ReadFileBytes(sPath), WriteDatabase());
    EXPECT_FALSE(FS::Exists("BinAssets/entities.dat.tmp"));

    // The temporary cannot be written: the error comes back and the old file stays whole.
    const Bytes before = fstest::ReadFileBytes(sPath);
    // A directory occupying the temporary's name makes it impossible to create that file, which
    // forces the save to fail before it reaches the real one.
    ASSERT_EQ(FS::CreateDirectory("BinAssets/entities.dat.tmp"), nullptr);
    EXPECT_NE(Kesh::SaveEntitiesFile("BinAssets/entities.dat"), nullptr);
    EXPECT_EQ(fstest::ReadFileBytes(sPath), before);
}

TEST_F(EntityFileTest, StartUpTaskLoadsAndResolves)
{
    const std::string dump = Kesh::DumpEntities();
    ASSERT_EQ(Kesh::SaveEntitiesFile(Kesh::szEntityDatabasePath), nullptr);
    enttest::ResetEntityWorld();
    Kesh::LoadEntitiesTask task;
    Tamb::g_CPUTaskQueue.Push(&task);
    // The queue holds a pointer to a local object, so the test has to wait before it reads the
    // results or lets the task go out of scope.
    Tamb::WaitForTask(&task);
    EXPECT_TRUE(task.m_bFileFound);
    EXPECT_EQ(task.m_szError, nullptr);
    EXPECT_EQ(Kesh::DumpEntities(), dump);
    Entity* kid = Kesh::FindEntity(StrID(m_sKid.c_str()));
    ASSERT_NE(kid, nullptr);
    // The map is filled by the resolving step and not by the read alone, so a non-null pointer
    // shows that the task did both.
    EXPECT_NE(kid->m_pMeshStateMap, nullptr);

    // No file: nothing loaded, the resolving still runs.
    ASSERT_EQ(FS::Delete(Kesh::szEntityDatabasePath), nullptr);
    enttest::ResetEntityWorld();
    Kesh::LoadEntitiesTask missing;
    // Called directly, so it runs on this thread and needs no wait. A missing file is reported
    // through m_bFileFound and leaves the registry empty.
    missing.Run();
    EXPECT_FALSE(missing.m_bFileFound);
    EXPECT_EQ(Kesh::g_Entities.Size(), 0u);
}
