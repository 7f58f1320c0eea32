/*
 * Checks the questions other code asks an Entity about its states: durations, moments, step
 * vectors, spots, surfaces and render data. The fixture registers an entity with the states "idle"
 * and "walk" and links it, and the tests then change its fields directly and query it again.
 * States are addressed by their index in the global name table, not by their place in the entity.
 * Much of the checking concerns the neutral answers for states, spots or types that do not exist,
 * which callers can use without testing first.
 */
#include <gtest/gtest.h>

#include "entTestUtil.h"

using Kesh::Entity;
using Tamb::nInvalidZ;
using Tamb::Point;

namespace {

class EntityQueryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        enttest::ResetEntityWorld();
        e = enttest::Register(enttest::MakeEntity("walker", {"idle", "walk"}));
        e->LinkParents();
        // This points into the entity's own state array and shares its lifetime. After TearDown
        // has reset the world, neither e nor walk may be used.
        walk = &e->m_pStates[1];
        nWalk = Kesh::GetStateIndex(StrID("walk"));
    }
    void TearDown() override { enttest::ResetEntityWorld(); }

    void SetMoments(std::initializer_list<std::pair<const char*, int32_t>> moments)
    {
        // AllocMoments comes first because it makes the array that the loop fills. A second call
        // in the same test replaces the earlier moments. The callers list them in ascending time.
        walk->AllocMoments(int32_t(moments.size()));
        int i = 0;
        for (auto [id, t] : moments)
            walk->m_pMoments[i++] = {StrID(id), t};
    }

    Entity* e = nullptr;
    Entity::State* walk = nullptr;
    int32_t nWalk = -1;
};

// Appends one triangle by building a list one longer, copying the old entries and handing it to
// SetList. The mask is refreshed afterwards, since it is derived from the lists.
void AddSurface(Entity::State& st, int type, std::initializer_list<Point> corners)
{
    if (!st.m_pSurfaces)
        st.m_pSurfaces = new Entity::State::Surfaces;
    auto& s = *st.m_pSurfaces;
    const uint64_t n = s.m_anCounts[type];
    auto* list = new Entity::Surface[n + 1];
    for (uint64_t i = 0; i < n; ++i)
        list[i] = s.m_apLists[type][i];
    int k = 0;
    for (const Point& c : corners)
        list[n].m_aCorners[k++] = c;
    s.SetList(type, list, n + 1);
    s.UpdateTypeMask();
}

} // namespace

TEST_F(EntityQueryTest, DurationsUseTheSpeedModifierAndMissingStatesAreNeutral)
{
    walk->m_nDuration = 2000;
    // The speed modifier is in thousandths and divides the duration: 2000 * 1000 / 500 = 4000. The
    // step modifier used below is a percentage that multiplies: 80 * 50 / 100 = 40.
    e->SetStateSpeedModifier(nWalk, 500);
    EXPECT_EQ(e->GetStateDuration(nWalk), 4000);
    e->SetStateSpeedModifier(nWalk, 0); // ignored: would divide by zero
    EXPECT_EQ(e->GetStateSpeedModifier(nWalk), 500);
    walk->m_nStepLength = 80;
    e->SetStateStepModifier(nWalk, 50);
    EXPECT_EQ(e->GetStepLength(nWalk), 40);
    EXPECT_STREQ(e->GetStateName(0), "idle");

    // The neutral answers differ by query: a duration is 0, a speed modifier 1000, a step length
    // -1 and a name null. A caller that tests for a missing state has to use the value that
    // belongs to its query.
    const int32_t missing = 77;
    EXPECT_EQ(e->GetStateName(missing), nullptr);
    EXPECT_EQ(e->GetStateDuration(missing), 0);
    EXPECT_EQ(e->GetStateSpeedModifier(missing), 1000);
    EXPECT_EQ(e->GetStepLength(missing), -1);
    Point a, b;
    EXPECT_FALSE(e->GetStateBBox(missing, a, b));
    EXPECT_EQ(e->GetStepVector(missing, 0, 0, -1, 100, false), Point(-1, -1, -1));
    EXPECT_EQ(e->GetStateMeshFile(missing, 0), nullptr);
    EXPECT_EQ(e->GetStateSurfaceKey(0, 10), 0u);
}

TEST_F(EntityQueryTest, MomentSearchForwardReverseAndSkip)
{
    walk->m_nDuration = 1000;
    SetMoments({{"step", 800}});
    StrID id;
    int32_t t;
    walk->m_bLooping = true;
    // The moment at 800 has passed at time 900, so the next one is at 800 + 1000 = 1800, which is
    // 900 away. The result is the time still to wait, not a position in the animation. Without
    // looping there is no next one, and the answer is -1 with an empty id.
    e->FindStateMoment(nWalk, 900, false, 0, StrID(), id, t);
    EXPECT_EQ(id, StrID("step"));
    EXPECT_EQ(t, 900); // one cycle on
    walk->m_bLooping = false;
    e->FindStateMoment(nWalk, 900, false, 0, StrID(), id, t);
    EXPECT_EQ(t, -1);
    EXPECT_TRUE(id.IsEmpty());

    SetMoments({{"a", 100}, {"b", 300}, {"a", 600}});
    // The last argument is the number of matches to skip: "a" at 100 is passed over and the one at
    // 600 is returned.
    EXPECT_EQ(e->GetStateMomentTime(nWalk, 0, false, StrID("a"), 1), 600);
    EXPECT_EQ(e->GetStateMomentId(nWalk, 200, false, 0), StrID("b"));
    // Reverse: the time since the last moment at or before t.
    EXPECT_EQ(e->GetStateMomentTime(nWalk, 500, true, StrID(), 0), 200);
    EXPECT_EQ(e->CountAnimMoments(nWalk, StrID("a")), 2);
    // A looping state of length 0, an id never met, a negative skip: all end.
    walk->m_bLooping = true;
    // The state loops, so the search must notice that no moment has this id instead of going round
    // without end. A negative skip counts as 0.
    EXPECT_EQ(e->GetStateMomentTime(nWalk, 0, false, StrID("zzz"), 0), -1);
    EXPECT_EQ(e->GetStateMomentTime(nWalk, 0, false, StrID("a"), -3), 100);
    // Far into a long loop (many cycles of a short state) the answer is still exact.
    walk->m_nDuration = 1000;
    // 2000000150 lies 150 into its cycle of 1000, so "b" at 300 is 150 away. The negative time
    // -1999999500 lies 500 into its cycle, so going back to 300 gives 200. The cycles have to be
    // reduced by division, as stepping through two million of them would be slow.
    EXPECT_EQ(e->GetStateMomentTime(nWalk, 2000000150, false, StrID("b"), 0), 150);
    EXPECT_EQ(e->GetStateMomentTime(nWalk, -1999999500, true, StrID("b"), 0), 200);
    walk->m_nDuration = 0;
    // At length 0 another cycle would not advance the time, so a search past the last moment ends
    // with -1 although the state loops.
    EXPECT_EQ(e->GetStateMomentTime(nWalk, 5000, false, StrID("a"), 0), -1);
}

TEST_F(EntityQueryTest, StepVectors)
{
    walk->m_nDuration = 1000;
    walk->m_StepVector = Point(100, 0, nInvalidZ);
    EXPECT_EQ(e->GetStepVector(nWalk, 0, 0, -1, 100, false), Point(100, 0, nInvalidZ));
    EXPECT_EQ(e->GetStepVector(nWalk, 0, 0, -1, 100, true), Point(100, 0, nInvalidZ));
    walk->m_StepVector = Point(100, 50, nInvalidZ);
    // The last argument mirrors the step by negating y. The earlier vector had y 0, so there it
    // made no difference.
    EXPECT_EQ(e->GetStepVector(nWalk, 0, 0, -1, 100, true), Point(100, -50, nInvalidZ));
    walk->m_bLooping = true;
    walk->m_StepVector = Point(100, 40, nInvalidZ);
    // A time of 2500 in a loop of 1000 is two and a half cycles, so 100,40 becomes 250,100. The
    // time -1 used above asks for the whole vector, and then an invalid z is passed through
    // instead of becoming 0.
    EXPECT_EQ(e->GetStepVector(nWalk, 0, 0, 2500, 100, false), Point(250, 100, 0));
    // A quarter turn.
    EXPECT_EQ(e->GetStepVector(nWalk, 5400, 0, -1, 100, false), Point(-40, 100, nInvalidZ));
}

TEST_F(EntityQueryTest, SpotRangesAndInheritedSpotIndices)
{
    // The fixture's entity is dropped here, so e and walk are not used in this test.
    enttest::ResetEntityWorld();
    Entity* p1 = enttest::Register(enttest::MakeEntity("p1", {"idle"}));
    Entity* p2 = enttest::Register(enttest::MakeEntity("p2", {"idle", "dance"}));
    Entity* c = enttest::Register(enttest::MakeEntity("c", {"idle"}, {"p1", "p2"}));
    enttest::AddSpot(p2, "Hand");
    enttest::AddSpot(p2, "Hand");
    enttest::AddSpot(p2, "Foot");
    enttest::AddSpot(p1, "Foot");
    p2->m_pStates[1].m_nFirstSpot = 0;
    p2->m_pStates[1].m_nEndSpot = 3;
    p1->m_pStates[0].m_nFirstSpot = 0;
    p1->m_pStates[0].m_nEndSpot = 1;
    Kesh::g_Entities.ForEach([](StrID, Entity* x) { x->LinkParents(); });
    const int32_t dance = Kesh::GetStateIndex(StrID("dance"));
    const int32_t hand = Kesh::GetSpotTypeIndex(StrID("Hand"));
    const int32_t foot = Kesh::GetSpotTypeIndex(StrID("Foot"));

    int32_t first, end;
    c->GetStateSpotIndices(dance, first, end);
    // Inherited spots are numbered in blocks of 6000: the entity's own begin at 0, those of parent
    // slot 0 at 6000 and those of slot 1 at 12000. "dance" comes from p2 in slot 1, so 12002 means
    // its third spot. One entity's spots must stay below 6000 to keep the blocks apart.
    EXPECT_EQ(first, 12000);
    EXPECT_EQ(end, 12003);
    c->GetSpotRange(dance, hand, first, end);
    EXPECT_EQ(first, 12000);
    // A type is answered as one range with an exclusive end, which works because spots with the
    // same name lie next to each other.
    EXPECT_EQ(end, 12002);
    EXPECT_EQ(c->GetSpot(12002), &p2->m_pSpots[2]);
    EXPECT_EQ(c->GetSpotName(12002), StrID("Foot"));
    EXPECT_EQ(c->GetSpot(18000), nullptr); // slot 2 is empty
    EXPECT_EQ(c->GetSpot(24000), nullptr); // no slot 3
    // A state with a range table asked for a type it lacks; a single-spot state asked for
    // another type; an id outside the types.
    Kesh::g_SpotTypes.Set(StrID("Tail"), 2);
    // The type count is kept apart from the table, so it is raised by hand together with the new
    // entry. Otherwise "Tail" with index 2 would count as outside the types.
    Kesh::g_nSpotTypes = 3;
    p2->GetSpotRange(dance, Kesh::GetSpotTypeIndex(StrID("Tail")), first, end);
    // The answers 0,0 and -1,-1 both have first equal to end, so a loop over the range does
    // nothing in either case.
    EXPECT_EQ(first, 0);
    EXPECT_EQ(end, 0);
    p1->GetSpotRange(0, hand, first, end);
    EXPECT_EQ(first, -1);
    EXPECT_EQ(end, -1);
    p1->GetSpotRange(0, foot, first, end);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(end, 1);
    p2->GetSpotRange(dance, 0x100000 + 99, first, end);
    EXPECT_EQ(first, -1);
}

TEST_F(EntityQueryTest, SpotDefaultsAndStaticAlternatives)
{
    const int32_t boneSpot = enttest::AddSpot(e, "Hand", "r_hand");
    const int32_t plain = enttest::AddSpot(e, "Handstatic");
    // A spot without a bone is its own static alternative. One on a bone answers -1 until an
    // alternative has been linked.
    EXPECT_EQ(e->GetSpotStaticAlternative(plain), plain);
    EXPECT_EQ(e->GetSpotStaticAlternative(boneSpot), -1);
    e->m_pSpots[boneSpot].m_nStaticAlternative = int16_t(plain);
    EXPECT_EQ(e->GetSpotStaticAlternative(boneSpot), plain);
    EXPECT_EQ(e->GetSpotAxis(boneSpot), Point(0, 0, 4096));
    EXPECT_EQ(e->GetSpotLocalPos(boneSpot), Point(0, 0, 0));
    EXPECT_EQ(e->GetSpotScale(99), 100);
    Kesh::SpotMatrix m;
    e->GetSpotMatrix(99, m);
    EXPECT_EQ(m.m[0][0], 1.0f);
    EXPECT_EQ(m.m[3][3], 1.0f);
    EXPECT_EQ(m.m[3][0], 0.0f);
    // Pool indices beyond the pools answer neutral values instead of reading past them.
    e->m_pSpots[plain].m_uAxis = 5000;
    // The high 16 bits select position 65535, which the pool does not hold, while the angle in the
    // low bits stays 0.
    e->m_pSpots[plain].m_uAngleAndPos = 0xFFFF0000u;
    EXPECT_EQ(e->GetSpotAxis(plain), Point(0, 0, 4096));
    EXPECT_EQ(e->GetSpotLocalPos(plain), Point(0, 0, 0));
    // Without render data there is no spot pose.
    Point pos;
    EXPECT_FALSE(e->GetSpotPos(0, 0, plain, pos, nullptr, nullptr));
}

TEST_F(EntityQueryTest, SurfaceShapes)
{
    Entity::State& idle = e->m_pStates[0];
    AddSurface(idle, Kesh::stBuild, {Point(0, 0), Point(10, 0), Point(0, 10)});
    std::vector<Point> pts;
    e->GetSurfacesConvexBounds(0, Kesh::stBuild, pts, 5);
    // The margin 5 widens 0 to 10 into -5 to 16, because the upper side also gains the exclusive
    // 1. The corners run round the rectangle from the minimum.
    EXPECT_EQ(pts, (std::vector<Point>{Point(-5, -5, 0), Point(-5, 16, 0), Point(16, 16, 0), Point(16, -5, 0)}));
    e->GetSurfacesConvexBounds(0, Kesh::stWalk, pts, 5);
    EXPECT_TRUE(pts.empty());

    // A rectangle as two triangles sharing the diagonal gives one entry.
    AddSurface(idle, Kesh::stSelection, {Point(0, 0), Point(20, 0), Point(20, 10)});
    AddSurface(idle, Kesh::stSelection, {Point(20, 10), Point(0, 10), Point(0, 0)});
    e->GetSurfacesAsBoxes(0, Kesh::stSelection, pts);
    // An entry is three points: the two ends of the shared diagonal, then a corner off it. The
    // second triangle has the same diagonal and adds nothing.
    EXPECT_EQ(pts, (std::vector<Point>{Point(20, 10), Point(0, 0), Point(20, 0)}));

    Tamb::Box box;
    EXPECT_EQ(e->CollectSurfacePoints(0, box, 1u << Kesh::stBuild), 1u << Kesh::stBuild);
    EXPECT_EQ(box, Tamb::Box(Point(0, 0), Point(11, 11)));
    EXPECT_EQ(e->GetSurfaceCount(0, Kesh::stSelection), 2u);
    EXPECT_EQ(e->GetSurfaceCount(0, 12), 0u);
    Entity::Surface s;
    // Index 7 is past the single build triangle, so the result holds zeros instead of stale or
    // foreign memory.
    e->GetSurfaceTriangle(0, 7, s, Kesh::stBuild);
    EXPECT_EQ(s.m_aCorners[0], Point(0, 0));
    EXPECT_EQ(s.m_uValue, 0);
}

TEST_F(EntityQueryTest, RenderDataIsReplacedAndDeleted)
{
    struct Data : Entity::StateRenderData
    {
        explicit Data(int* p) : pCount(p) {}
        ~Data() override { ++*pCount; }
        int* pCount;
    };
    int nDeleted = 0;
    e->SetStateRenderData(nWalk, false, new Data(&nDeleted));
    e->SetStateRenderData(nWalk, false, new Data(&nDeleted));
    EXPECT_EQ(nDeleted, 1);
    EXPECT_NE(e->GetStateRenderData(nWalk, false), nullptr);
    // The entity takes over the pointer even when it cannot keep it: for a state it lacks, the
    // data is deleted at once. The caller must not delete or use it afterwards.
    e->SetStateRenderData(99, false, new Data(&nDeleted)); // no such state: not kept
    EXPECT_EQ(nDeleted, 2);
    // Setting null deletes the last object. It also has to go before the test ends, because its
    // destructor writes to the local nDeleted, which no longer exists when TearDown runs.
    e->SetStateRenderData(nWalk, false, nullptr);
    EXPECT_EQ(nDeleted, 3);
}
