/*
 * Checks how entities find their states, whether their own or a parent's, and how the registry
 * hands out state indices and spot types. Most tests follow one path: MakeEntity builds an entity
 * and registers its state names, Register enters it in the global table, and LinkParents ties it
 * to its parents and builds the maps that the lookups are then checked against. State indices
 * follow the order in which names are first added, so the order of the MakeEntity calls fixes the
 * numbers expected. Names, spot types and maxima are globals, which the fixture empties around its
 * tests. The hash map test at the end needs none of that and uses no fixture.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "entTestUtil.h"
#include "luaStateFixture.h"

using Kesh::Entity;
using Kesh::GetStateIndex;
using Tamb::Point;

namespace {

class EntityRegistryTest : public ::testing::Test
{
protected:
    // Resetting on both sides keeps a test independent of what ran before it and leaves nothing
    // for tests of other fixtures in the same process.
    void SetUp() override { enttest::ResetEntityWorld(); }
    void TearDown() override { enttest::ResetEntityWorld(); }

    // Looks the index up at the time of the call, so a test need not repeat the order of
    // registration. An unregistered name gives -1.
    static int32_t S(const char* sz) { return GetStateIndex(StrID(sz)); }
};

} // namespace

TEST_F(EntityRegistryTest, IdleOnlyEntityKeepsNoStateMap)
{
    // Added first so that idle gets 0 and walk 1. MakeEntity adds idle again below, which leaves
    // its index as it is.
    Kesh::AddStateName(StrID("idle"));
    Kesh::AddStateName(StrID("walk"));
    Entity* rock = enttest::Register(enttest::MakeEntity("rock", {"idle"}));
    rock->LinkParents();
    // With idle as its one state the entity allocates no map, so the lookups below must answer
    // from the flag: the idle index gives the first state, and another index gives null instead of
    // reading a null map.
    EXPECT_TRUE(rock->m_bNoStateMap);
    EXPECT_EQ(rock->m_pStateMap, nullptr);
    EXPECT_EQ(Kesh::g_nIdleState, 0);
    EXPECT_EQ(rock->FindState(0, false), &rock->m_pStates[0]);
    EXPECT_EQ(rock->FindState(S("walk"), false), nullptr);
    EXPECT_TRUE(rock->HasState(0));
    EXPECT_FALSE(rock->HasState(S("walk")));
    EXPECT_TRUE(rock->HasOnlyIdle());
    std::vector<int32_t> valid;
    rock->EnumValidStates(valid);
    EXPECT_EQ(valid, std::vector<int32_t>{0});
    EXPECT_EQ(rock->GetFirstValidState(), 0);
}

TEST_F(EntityRegistryTest, ChildInheritsStatesItLacksAndKeepsItsOwn)
{
    // The names get idle 0, open 1, burn 2 and, from the child, walk 3. The child's array holds
    // walk at 0, open at 1 and the "_mesh" state of its parent slot at 2.
    Entity* parent = enttest::Register(enttest::MakeEntity("building", {"idle", "open", "burn"}));
    Entity* child = enttest::Register(enttest::MakeEntity("unit", {"walk", "open"}, {"building"}));
    // Different durations on the two "open" states tell below which of them a lookup returned.
    parent->m_pStates[1].m_nDuration = 111;
    child->m_pStates[1].m_nDuration = 222;
    child->LinkParents();
    // Linking the child alone was enough to link its parent too.
    EXPECT_TRUE(parent->m_bLinked);
    ASSERT_EQ(child->m_Parents[0].m_pEntity, parent);
    EXPECT_FALSE(child->m_bNoStateMap);
    EXPECT_EQ(child->m_nKnownStates, 4); // walk, open own; idle, burn inherited
    // A positive entry is the position in the entity's own state array plus one: open is at 1, so
    // 2. A negative entry is the parent slot plus one, negated: slot 0 gives -1.
    EXPECT_EQ(child->m_pStateMap[S("open")], 2);
    EXPECT_EQ(child->m_pStateMap[S("idle")], -1);
    EXPECT_EQ(child->FindState(S("open"), false)->m_nDuration, 222);
    // The same address, not an equal copy: an inherited state stays the parent's object, so a
    // change to the parent shows in the child.
    EXPECT_EQ(child->FindState(S("idle"), false), &parent->m_pStates[0]);
    EXPECT_TRUE(child->IsStateInherited(S("burn")));
    EXPECT_EQ(child->GetStateParent(S("burn")), parent);
    // A walk over the states starts with -1 and ends when -1 comes back. After open (1) comes the
    // inherited burn (2), and an index past the end gives -1.
    EXPECT_EQ(child->NextState(-1), 0);
    EXPECT_EQ(child->NextState(S("open")), S("burn"));
    EXPECT_EQ(child->NextState(1000), -1);
}

TEST_F(EntityRegistryTest, InheritedStatesAreServedByTheOwnMeshStateOrDropped)
{
    Entity* grand = enttest::Register(enttest::MakeEntity("base", {"idle", "fly"}));
    Entity* parent = enttest::Register(enttest::MakeEntity("tank", {"idle", "shoot"}, {"base"}));
    Entity* child = enttest::Register(enttest::MakeEntity("tankB", {"drive"}, {"tank"}));
    // The parent's "shoot" at position 1 and the child's "_mesh" state, also at 1 after "drive",
    // name the same mesh.
    parent->m_pStates[1].m_meshRef = StrID("turret");
    child->m_pStates[1].m_meshRef = StrID("turret"); // its "_mesh" state
    Kesh::g_Entities.ForEach([](StrID, Entity* e) { e->LinkParents(); });
    // Before the resolve, "fly" is still reachable through two levels, so its absence further down
    // is the work of ResolveInheritedStatesAll.
    ASSERT_TRUE(child->HasState(S("fly")));
    Entity::ResolveInheritedStatesAll();
    // "shoot" is the parent's own: the child's "_mesh" state serves its surfaces.
    ASSERT_NE(child->m_pMeshStateMap, nullptr);
    // Position plus one again: the "_mesh" state is at 1, so the entry is 2.
    EXPECT_EQ(child->m_pMeshStateMap[S("shoot")], 2);
    // One state index now has two answers. SurfaceForm, and FindState with true, give the child's
    // own mesh state, while StateForm still gives the parent's description.
    EXPECT_EQ(child->SurfaceForm(S("shoot")), &child->m_pStates[1]);
    EXPECT_EQ(child->StateForm(S("shoot")), &parent->m_pStates[1]);
    EXPECT_EQ(child->FindState(S("shoot"), true), &child->m_pStates[1]);
    // "fly" the parent inherits itself: dropped from the child.
    EXPECT_FALSE(child->HasState(S("fly")));
    EXPECT_TRUE(parent->HasState(S("fly")));
    EXPECT_EQ(grand->m_pMeshStateMap, nullptr); // no parents, no map
}

TEST_F(EntityRegistryTest, ParentCyclesEndInNotFound)
{
    // Gives idle 0 and lost 1, the two indices that the hand-made maps below cover.
    Kesh::AddStateName(StrID("idle"));
    Kesh::AddStateName(StrID("lost"));
    Entity* a = enttest::Register(enttest::MakeEntity("a", {"idle"}, {"b"}));
    Entity* b = enttest::Register(enttest::MakeEntity("b", {"idle"}, {"a"}));
    // As a file could carry them: each says the other serves "lost".
    for (auto [e, other] : {std::pair{a, b}, std::pair{b, a}})
    {
        e->m_nStateMapSize = 2;
        // Entry 1 says idle is the entity's own state at position 0. Entry -1 sends "lost" to
        // parent slot 0, so a lookup goes from a to b and back to a without meeting an owner.
        e->m_pStateMap = new int32_t[2]{1, -1};
        e->m_Parents[0].m_pEntity = other;
        e->m_bLinked = true;
    }
    EXPECT_EQ(a->FindState(S("lost"), false), nullptr);
    EXPECT_EQ(a->FindState(S("lost"), true), nullptr);
    // A state that cannot be found has duration 0, so callers get a number without testing for
    // null.
    EXPECT_EQ(a->GetStateDuration(S("lost")), 0);
    a->ResolveInheritedStates(); // returns instead of recursing for ever
    EXPECT_NE(a->m_pMeshStateMap, nullptr);
    // Resolving was asked of a alone, so b's map shows that the call reaches the parents too.
    EXPECT_NE(b->m_pMeshStateMap, nullptr);
    // Linking a cycle of names terminates too.
    Entity* c = enttest::Register(enttest::MakeEntity("c", {"idle"}, {"d"}));
    Entity* d = enttest::Register(enttest::MakeEntity("d", {"idle"}, {"c"}));
    c->LinkParents();
    EXPECT_TRUE(d->m_bLinked);
}

TEST_F(EntityRegistryTest, ClearKeepsEntitiesObjectsStillShow)
{
    Entity* e = enttest::Register(enttest::MakeEntity("tree", {"idle"}));
    // While this flag is set, ClearEntities empties the tables but does not delete the entities,
    // since something may still hold pointers to them.
    Kesh::SetEntitiesInUse(true);
    Kesh::ClearEntities();
    EXPECT_EQ(Kesh::FindEntity(StrID("tree")), nullptr);
    EXPECT_TRUE(Kesh::g_StateNames.empty());
    // Still a live object (AddressSanitizer would report a freed one).
    EXPECT_EQ(e->m_name, StrID("tree"));
    Kesh::SetEntitiesInUse(false);
}

TEST_F(EntityRegistryTest, NamesIndicesAndSpotTypes)
{
    EXPECT_STREQ(Kesh::GetStateName(5), "--invalid state--");
    EXPECT_EQ(Kesh::AddStateName(StrID("Idle")), 0);
    EXPECT_EQ(Kesh::AddStateName(StrID("run")), 1);
    // A name listed twice: the later position wins when the map is rebuilt.
    Kesh::g_StateNames.push_back(StrID("run"));
    // Emptying the map makes the next lookup rebuild it from g_StateNames, now Idle, run, run,
    // which moves "run" from 1 to 2.
    Kesh::g_StateIndexMap.Clear();
    EXPECT_EQ(S("run"), 2);
    EXPECT_EQ(S("nothing"), -1);

    Kesh::g_SpotTypes.Set(StrID("Hand"), 0);
    Kesh::g_SpotTypes.Set(StrID("Origin"), 1);
    Kesh::g_nSpotTypes = 2;
    Kesh::g_SpotTypeNames = {StrID("Hand"), StrID("Origin")};
    Kesh::BuildEntitySpotsTable();
    // Spot type indices are given out with 0x100000 added: Hand, type 0, is 0x100000 and Origin,
    // type 1, is 0x100001.
    EXPECT_EQ(Kesh::GetOriginSpotType(), 0x100001);
    EXPECT_EQ(Kesh::GetSpotTypeIndex(StrID("Hand")), 0x100000);
    EXPECT_EQ(Kesh::GetSpotTypeIndex(StrID("Foot")), -1);
    EXPECT_EQ(Kesh::GetSpotTypeName(0x100001), StrID("Origin"));
    // With two types, 0x100002 is one past the last and -5 lies below the base. Both give an empty
    // name instead of reading outside the list.
    EXPECT_TRUE(Kesh::GetSpotTypeName(0x100002).IsEmpty());
    EXPECT_TRUE(Kesh::GetSpotTypeName(-5).IsEmpty());
}

// Objects keep state indices in 16 bits: a name that would get index 32768 wrapped there. The
// registry refuses it with a log line.
TEST_F(EntityRegistryTest, StateIndicesStopAt32767)
{
    // Fills the registry to its last index, 32768 names in all. ASSERT stops at the first wrong
    // index instead of reporting thousands of them.
    for (int32_t i = 0; i <= Kesh::nMaxStateIndex; ++i)
        ASSERT_EQ(Kesh::AddStateName(StrID(("st" + std::to_string(i)).c_str())), i);
    kesh_test::LogCapture log;
    // Take hands over the lines gathered since the previous call, so the count belongs to one row:
    // "st0" expects 0 straight after a row that expects 1.
    auto refusals = [&] {
        std::vector<std::string> lines = log.Take();
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.find("not registered") != std::string::npos; });
    };
    // In a full registry a known name still gets its index, and a new one gets -1. The repeated
    // row shows that a refusal is logged afresh each time.
    const struct
    {
        const char* name;
        int32_t index;
        size_t logged;
    } rows[] = {{"st32767", 32767, 0}, {"one too many", -1, 1}, {"st0", 0, 0}, {"one too many", -1, 1}};
    for (const auto& row : rows)
    {
        EXPECT_EQ(Kesh::AddStateName(StrID(row.name)), row.index) << row.name;
        EXPECT_EQ(size_t(refusals()), row.logged) << row.name;
    }
    EXPECT_EQ(Kesh::g_StateNames.size(), size_t(Kesh::nMaxStateIndex) + 1);
    EXPECT_EQ(S("one too many"), -1);
}

TEST_F(EntityRegistryTest, FolderOrderPutsCommonFirst)
{
    // The list sorts itself. Names starting with "common" in any letter case lead, and the others
    // follow by character code, so "Zulu" comes before "alpha" and "CommonTree" before "common".
    Kesh::EntityLoadList list{{"zeta", ""}, {"CommonTree", ""}, {"alpha", ""}, {"Zulu", ""}, {"common", ""}};
    std::vector<std::string> order;
    for (const auto& [name, path] : list)
        order.push_back(name);
    EXPECT_EQ(order, (std::vector<std::string>{"CommonTree", "common", "Zulu", "alpha", "zeta"}));
}

TEST_F(EntityRegistryTest, FadeDistancesAndRadius)
{
    Entity* e = enttest::MakeEntity("box", {"idle"});
    e->m_pStates[0].m_BBox = Tamb::Box(Point(0, 0, 0), Point(100, 100, 100));
    e->ComputeFadeDistances(); // 300 * 192 / 1000 = 57
    int32_t s, t;
    e->GetFadeDistances(s, t);
    // Integer division throughout: 57 * 7 / 16 is 24 and 57 * 9 / 16 is 32.
    EXPECT_EQ(s, 57 * 7 / 16);
    EXPECT_EQ(t, 57 * 9 / 16);
    e->SetFadeDistances(500, 900);
    e->GetFadeDistances(s, t);
    EXPECT_EQ(s, 500);
    EXPECT_EQ(t, 900);
    e->SetFadeDistances(0, 900); // one of them 0: derived again
    e->GetFadeDistances(s, t);
    EXPECT_EQ(s, 24);

    // The centre lies 50 from the origin (30, 40) and the sphere adds 10, which gives 60.
    // ComputeRadius also raises the global maximum, 0 after the reset.
    e->m_pStates[0].m_BSphereCentre = Point(30, 40, Tamb::nInvalidZ);
    e->m_pStates[0].m_nBSphereRadius = 10;
    e->ComputeRadius();
    EXPECT_EQ(e->m_nRadius, 60);
    EXPECT_EQ(Kesh::g_nMaxEntityRadius, 60);
    // This entity was never registered, so clearing the tables would not reach it and the test
    // must delete it.
    delete e;
}

TEST_F(EntityRegistryTest, LinkingBuildsSpotTablesAndSurfaceMaxima)
{
    Entity* e = enttest::Register(enttest::MakeEntity("gate", {"idle", "open"}));
    // Spots are kept by index because AddSpot replaces the whole array on each call, which would
    // leave a pointer dangling.
    const int32_t s0 = enttest::AddSpot(e, "Hand");
    enttest::AddSpot(e, "Hand");
    enttest::AddSpot(e, "Origin");
    const int32_t s3 = enttest::AddSpot(e, "Top");
    e->m_pStates[0].m_nFirstSpot = uint16_t(s0);
    // The end is exclusive: idle has spots 0 to 2 and open has spot 3. The ranges must be set
    // before LinkParents, which builds the spot tables from them.
    e->m_pStates[0].m_nEndSpot = uint16_t(s0 + 3);
    e->m_pStates[1].m_nFirstSpot = uint16_t(s3);
    e->m_pStates[1].m_nEndSpot = uint16_t(s3 + 1);
    e->m_pStates[1].m_pSurfaces = new Entity::State::Surfaces;
    auto* occ = new Entity::Surface[1];
    e->m_pStates[1].m_pSurfaces->SetList(Kesh::stOccluder, occ, 1);
    e->m_pStates[1].m_pSurfaces->m_Box = Tamb::Box(Point(-30, -40), Point(30, 40));
    e->LinkParents();

    const Entity::State& idle = e->m_pStates[0];
    ASSERT_NE(idle.m_pSpotRanges, nullptr);
    const int32_t hand = *Kesh::g_SpotTypes.Find(StrID("Hand"));
    // The low 16 bits hold the start, 0, and the high 16 bits hold 2, which covers the two Hand
    // spots at 0 and 1. A count and an exclusive end would both be 2 here.
    EXPECT_EQ(idle.m_pSpotRanges[hand], int32_t(0 | 2 << 16));
    const Entity::State& open = e->m_pStates[1];
    // A state with one spot gets no table; its index and type are stored in the state itself.
    EXPECT_EQ(open.m_pSpotRanges, nullptr);
    EXPECT_EQ(open.m_nSingleSpot, s3);
    EXPECT_EQ(open.m_nSingleSpotType, *Kesh::g_SpotTypes.Find(StrID("Top")));
    EXPECT_TRUE(e->m_bHasOccluders);
    EXPECT_EQ(open.m_uFlags & Entity::State::sfHasOccluders, Entity::State::sfHasOccluders);
    EXPECT_EQ(Kesh::g_MaxSurfacesBox, Tamb::Box(Point(-30, -40), Point(30, 40)));
    // The farthest corner of the box, (30, 40), lies 50 from the origin.
    EXPECT_EQ(Kesh::g_nMaxSurfacesRadius, 50);
}

// A map cleared after use and reserved again holds every key and iterates exactly as a fresh
// map grown one insertion at a time (the database writes back the bytes it read by it).
TEST(StrIDHashMap, ReserveAfterClearIteratesAsGrown)
{
    std::vector<StrID> keys;
    for (int i = 0; i < 300; ++i)
        keys.push_back(StrID(("MapKey" + std::to_string(i)).c_str()));
    // Records keys with their values in the order ForEach visits them, so comparing two results
    // compares iteration order as well as content.
    auto order = [](const Kesh::StrIDHashMap<int>& m) {
        std::vector<std::pair<StrID, int>> v;
        m.ForEach([&](StrID k, int x) { v.emplace_back(k, x); });
        return v;
    };

    Kesh::StrIDHashMap<int> grown;
    for (size_t i = 0; i < keys.size(); ++i)
        grown.Set(keys[i], int(i));

    Kesh::StrIDHashMap<int> reused;
    // The first use fills the map in reverse order with -1, so an order or value surviving Clear
    // would show in the checks below.
    for (size_t i = 0; i < keys.size(); ++i)
        reused.Set(keys[keys.size() - 1 - i], -1);
    reused.Clear();
    EXPECT_TRUE(order(reused).empty());
    reused.Reserve(keys.size());
    // Same insertion order as for the grown map, so the reservation and the earlier use are what
    // differs between the two.
    for (size_t i = 0; i < keys.size(); ++i)
        reused.Set(keys[i], int(i));

    EXPECT_EQ(reused.Size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
    {
        const int* p = reused.Find(keys[i]);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(*p, int(i));
    }
    EXPECT_EQ(order(reused), order(grown));
}
