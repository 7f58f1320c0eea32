// Look-at targets: spot-bound axes, limits, re-aiming and removal of aimed-at objects, the
// persisted form, and the renderer's pass on a second thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Tamb/fs/fsPersist.h"
#include "objTestDoubles.h"
#include "objTestWorld.h"
#include "objects/objLookat.h"

namespace {

using Kesh::GameObject;
using Kesh::LookatData;
using Kesh::LookatTarget;

// Entities with spots: type "Lookat" is 0x100001, "Lookup" 0x100002; every spot of the entity
// is in every state.
struct Spot
{
    int32_t nType;
    const char* szBone;
    float xyz[3];
};

// Answers spot queries from one table and ignores which entity asks, so every entity in a test has
// the same spots. A test fills the table before it creates targets, because that is when the axes
// are looked up.
class SpotEntities : public kesh_test::FakeEntities
{
public:
    int32_t FindSpotTypeId(const StrID& id) override
    {
        return id == StrID("Lookat") ? 0x100001 : id == StrID("Lookup") ? 0x100002 : -1;
    }
    // Gives a half-open range, or -1 for both ends when no spot has the type. It runs from the
    // first match to the last, so spots of one type must be adjacent in the table: with types A,
    // A, B the ranges are 0 to 2 and 2 to 3.
    void GetSpotRange(const Kesh::Entity*, int32_t, int32_t nType, int32_t& nFirst, int32_t& nEnd) override
    {
        nFirst = nEnd = -1;
        for (int32_t i = 0; i < int32_t(spots.size()); ++i)
            if (spots[i].nType == nType) {
                if (nFirst < 0)
                    nFirst = i;
                nEnd = i + 1;
            }
    }
    StrID GetSpotBone(const Kesh::Entity*, int32_t n) override { return StrID(spots[n].szBone); }
    bool GetSpotTranslation(const Kesh::Entity*, int32_t n, float* p) override
    {
        std::copy(spots[n].xyz, spots[n].xyz + 3, p);
        return true;
    }
    std::vector<Spot> spots;
};

class LookatTest : public ::testing::Test
{
protected:
    LookatTest()
    {
        m_World.AddClass("Looker", Kesh::cfComponentEx);
        m_World.AddClass("Rock");
    }
    // The entity comes from m_Entities, which is what ties the object to the spot table.
    GameObject* Looker(Tamb::Point p = {1000, 1000, 0})
    {
        GameObject* o = m_World.Place("Looker", p);
        o->SetEntity(m_Entities.Add("Head"));
        return o;
    }
    // Holds the lock only for the lookup, so the caller must not own it already: std::mutex is not
    // recursive. The returned pointer is used unlocked, which is fine only while no other thread
    // runs a pass and no target is added or removed.
    LookatTarget* Find(GameObject* o, const char* sz)
    {
        std::lock_guard<std::mutex> lock(Kesh::GetLookatLock());
        return o->FindLookatTarget(StrID(sz), false);
    }

    kesh_test::TestWorld m_World;
    SpotEntities m_Entities;
    kesh_test::RecordingServices m_Services;
};

TEST_F(LookatTest, NewTargetsTakeTheirAxesFromSpotsNamingTheirBone)
{
    // The neck comes first, so the head's axis is right only if bones are compared. The neck's {0,
    // 3, 4} has length 5 and becomes {0, 0.6, 0.8}; with no up spot of its own it keeps the
    // default up axis.
    m_Entities.spots = {{0x100001, "neck", {0, 3, 4}}, {0x100001, "head", {0, 0, 2}}, {0x100002, "head", {5, 0, 0}}};
    struct Case
    {
        const char* szBone;
        float forward[3], up[3];
    } cases[] = {
        {"head", {0, 0, 1}, {1, 0, 0}},   // both spots name the bone, normalised
        {"neck", {0, 0.6f, 0.8f}, {0, 0, 1}},
        {"arm", {1, 0, 0}, {0, 0, 1}},    // no spot: the defaults
    };
    GameObject* o = Looker();
    for (const Case& c : cases) {
        // The zero limits do not matter here; the call is made because it creates the target.
        o->SetLookatConstraints(StrID(c.szBone), 0, 0, 0, 0);
        LookatTarget* t = Find(o, c.szBone);
        ASSERT_NE(t, nullptr) << c.szBone;
        for (int i = 0; i < 3; ++i) {
            EXPECT_FLOAT_EQ(t->m_Forward[i], c.forward[i]) << c.szBone << " " << i;
            EXPECT_FLOAT_EQ(t->m_Up[i], c.up[i]) << c.szBone << " " << i;
        }
    }
    // An object without the Ex component keeps no targets.
    GameObject* rock = m_World.Place("Rock", {0, 0, 0});
    rock->SetLookatConstraints(StrID("head"), 1, 2, 3, 4);
    EXPECT_FALSE(rock->IsLookatTargetSet(StrID("head")));
}

TEST_F(LookatTest, LimitsAreStoredInRadiansAndMarkTheTargetChanged)
{
    GameObject* o = Looker();
    // Degrees in the order pitch minimum, pitch maximum, yaw minimum, yaw maximum: 30 * pi / 180
    // is 0.5236 and 90 gives 1.5708.
    o->SetLookatConstraints(StrID("head"), -30, 30, -90, 90);
    LookatTarget* t = Find(o, "head");
    ASSERT_NE(t, nullptr);
    EXPECT_NEAR(t->m_fPitchMin, -0.5236f, 1e-4);
    EXPECT_NEAR(t->m_fPitchMax, 0.5236f, 1e-4);
    EXPECT_NEAR(t->m_fYawMin, -1.5708f, 1e-4);
    EXPECT_NEAR(t->m_fYawMax, 1.5708f, 1e-4);
    EXPECT_TRUE(t->m_bChanged);
    // Axes change without the mark; a point aim stores hundredths and drops an unknown height.
    t->m_bChanged = 0;
    // Only the direction counts, since axes are normalised: 200 along y becomes 1 and -50 along z
    // becomes -1.
    o->SetLookatAxes(StrID("head"), Tamb::Point(0, 200, 0), Tamb::Point(0, 0, -50));
    EXPECT_FALSE(t->m_bChanged);
    EXPECT_FLOAT_EQ(t->m_Forward[1], 1.0f);
    EXPECT_FLOAT_EQ(t->m_Up[2], -1.0f);
    o->SetLookatPoint(StrID("head"), Tamb::Point(150, -250, Tamb::nInvalidZ), 300);
    EXPECT_FLOAT_EQ(t->m_Point[0], 1.5f);
    EXPECT_FLOAT_EQ(t->m_Point[1], -2.5f);
    EXPECT_FLOAT_EQ(t->m_Point[2], 0.0f);
    EXPECT_EQ(t->m_nBlendTime, 300);
    EXPECT_TRUE(t->m_bChanged);
}

// Two lookers aim at one object; re-aiming one elsewhere must keep the mark while the other
// still aims, so that removing the object forgets that other target too.
TEST_F(LookatTest, ReaimingKeepsTheMarkWhileAnotherTargetAimsAndRemovalForgetsAll)
{
    GameObject* a = Looker();
    GameObject* b = Looker({2000, 1000, 0});
    GameObject* rock = m_World.Place("Rock", {3000, 1000, 0});
    GameObject* other = m_World.Place("Rock", {4000, 1000, 0});
    a->SetLookatObject(StrID("head"), rock, -1, 100);
    b->SetLookatObject(StrID("head"), rock, -1, 100);
    a->SetLookatObject(StrID("head"), other, -1, 100);
    EXPECT_TRUE(rock->m_uGameFlags & Kesh::gofLookatTarget);
    b->SetLookatPoint(StrID("eyes"), Tamb::Point(0, 0, 0), 0);   // another target of b, no aim
    // Now two targets of the same object aim at the rock. Dropping one must not clear the mark, so
    // the check has to look at the object's other targets as well as at other objects.
    b->SetLookatObject(StrID("tail"), rock, -1, 100);
    b->SetLookatPoint(StrID("tail"), Tamb::Point(0, 0, 0), 0);
    EXPECT_TRUE(rock->m_uGameFlags & Kesh::gofLookatTarget) << "b's head still aims at it";

    rock->RemoveFromWorld(false, nullptr);
    // Reads as not set at once, without a blender pass, unlike a target taken off with
    // RemoveLookatTarget.
    EXPECT_FALSE(b->IsLookatTargetSet(StrID("head")));
    EXPECT_TRUE(b->IsLookatTargetSet(StrID("eyes")));
    EXPECT_TRUE(a->IsLookatTargetSet(StrID("head")));
    EXPECT_EQ(Find(a, "head")->m_pTarget, other);

    // Once nothing aims at it the mark goes.
    a->SetLookatPoint(StrID("head"), Tamb::Point(0, 0, 0), 0);
    EXPECT_FALSE(other->m_uGameFlags & Kesh::gofLookatTarget);
}

// Notes the names in call order and does nothing else, so a test can check which targets a pass
// reset or copied and in what sequence.
struct RecordingController : Kesh::ILookatController
{
    void Reset(const LookatTarget& t) override { reset.push_back(t.m_Name.c_str()); }
    void Copy(LookatTarget& t) override { copied.push_back(t.m_Name.c_str()); }
    std::vector<std::string> reset, copied;
};

TEST_F(LookatTest, RemovedTargetsStayUntilTheRenderersPass)
{
    GameObject* o = Looker();
    for (const char* sz : {"a", "b", "c"})
        o->SetLookatPoint(StrID(sz), Tamb::Point(0, 0, 0), 0);
    // This only marks the target. The entry has to stay in the list so that the next pass can
    // still hand it to Reset.
    o->RemoveLookatTarget(StrID("a"));
    EXPECT_TRUE(o->IsLookatTargetSet(StrID("a")));
    RecordingController c;
    // Slot 0 holds the marked a: it is reset and c moves in from the end. The same slot is then
    // looked at again, so c is copied before b; stepping on at once would miss c in this pass.
    Kesh::GetLookatData(o)->RunBlenderPass(c);
    EXPECT_EQ(c.reset, std::vector<std::string>{"a"});
    EXPECT_EQ(c.copied, (std::vector<std::string>{"c", "b"}));   // the last took a's slot
    EXPECT_FALSE(o->IsLookatTargetSet(StrID("a")));
    RecordingController again;
    Kesh::GetLookatData(o)->RunBlenderPass(again);
    // The first pass cleared the changed marks, and unchanged targets are not copied again.
    EXPECT_TRUE(again.copied.empty());
}

TEST_F(LookatTest, SavedTargetsComeBackWithoutTheRenderersState)
{
    GameObject* o = Looker();
    o->SetLookatConstraints(StrID("head"), -30, 30, -90, 90);
    o->SetLookatAxes(StrID("head"), Tamb::Point(0, 100, 0), Tamb::Point(100, 0, 0));
    o->SetLookatPoint(StrID("head"), Tamb::Point(100, 200, 300), 400);
    LookatTarget saved = *Find(o, "head");
    // Set after the copy was taken and before saving, to show that a render index in use is not
    // carried over: it comes back as -1.
    Find(o, "head")->m_nRenderIndex = 7;

    Tamb::BlockPtr block;
    ASSERT_EQ(Tamb::CreateMemBlock(block, 4096), nullptr);
    {
        // The writer is released at the end of this scope, before the block is opened for reading.
        Tamb::PersistStreamPtr s;
        ASSERT_EQ(Tamb::OpenPersistWrite(s, block, 0x74736574, 14), nullptr);
        void* p = Kesh::GetLookatData(o);
        ASSERT_EQ(Kesh::PersistLookatRef(s.Get(), p), nullptr);
    }
    Tamb::PersistStreamPtr s;
    ASSERT_EQ(Tamb::OpenPersistRead(s, block, 0x74736574, false), nullptr);
    // Starts as null and is filled in by the load. The loaded data belongs to no object, so the
    // test deletes it itself at the end.
    void* pRead = nullptr;
    ASSERT_EQ(Kesh::PersistLookatRef(s.Get(), pRead), nullptr);
    auto* d = static_cast<LookatData*>(pRead);
    ASSERT_EQ(d->m_Targets.size(), 1u);
    const LookatTarget& t = d->m_Targets[0];
    EXPECT_EQ(t.m_Name, StrID("head"));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(t.m_Point[i], saved.m_Point[i]);
        EXPECT_EQ(t.m_Forward[i], saved.m_Forward[i]);
        EXPECT_EQ(t.m_Up[i], saved.m_Up[i]);
    }
    EXPECT_EQ(t.m_fPitchMin, saved.m_fPitchMin);
    EXPECT_EQ(t.m_fYawMax, saved.m_fYawMax);
    EXPECT_EQ(t.m_pTarget, nullptr);
    EXPECT_EQ(t.m_nRenderIndex, -1);
    EXPECT_EQ(t.m_nStartTime, -1);
    // Back to -1 although 400 was set: a blend under way is not resumed after loading.
    EXPECT_EQ(t.m_nBlendTime, -1);
    EXPECT_FALSE(t.m_bChanged || t.m_bRemove);
    Kesh::DeleteLookatData(pRead);
}

// The game thread changes and removes targets while the blender passes over the same list.
TEST_F(LookatTest, GameThreadAndBlenderPassShareTheList)
{
    GameObject* o = Looker();
    GameObject* rock = m_World.Place("Rock", {3000, 1000, 0});
    // Creates the object's look-at data before the thread starts, so there is a list to pass over.
    o->SetLookatPoint(StrID("t0"), Tamb::Point(0, 0, 0), 0);
    LookatData* d = Kesh::GetLookatData(o);
    std::atomic<bool> bDone{false};
    std::atomic<int> nPasses{0};
    std::thread blender([&] {
        RecordingController c;
        while (!bDone.load()) {
            d->RunBlenderPass(c);
            nPasses.fetch_add(1);
        }
    });
    // Waits until the blender is really running; otherwise the loop could finish before the first
    // pass and nothing would overlap.
    while (nPasses.load() == 0)
        std::this_thread::yield();
    for (int i = 0; i < 300; ++i) {
        // Seven names against steps of 3 and 5 share no factor, so all combinations come round
        // every 105 turns, and 300 turns give each name aims, limits and removals.
        const StrID id(("t" + std::to_string(i % 7)).c_str());
        if (i % 3 == 0)
            o->SetLookatObject(id, rock, -1, i);
        else
            o->SetLookatConstraints(id, -i, i, -i, i);
        if (i % 5 == 0)
            o->RemoveLookatTarget(id);
        o->IsLookatTargetSet(id);
    }
    Kesh::ForgetLookatObject(rock);
    const int nSeen = nPasses.load();
    // One more pass is not enough, because the one being counted may have begun before the last
    // change. The second must have started afterwards, so it sees every mark.
    while (nPasses.load() < nSeen + 2)
        std::this_thread::yield();
    bDone = true;
    // Joined before any check that could leave the test early: destroying a thread that is still
    // joinable ends the program.
    blender.join();
    std::lock_guard<std::mutex> lock(Kesh::GetLookatLock());
    for (const LookatTarget& t : d->m_Targets) {
        EXPECT_FALSE(t.m_bRemove) << "the passes after the last removal took it";
        EXPECT_EQ(t.m_pTarget, nullptr);
    }
}

} // namespace
