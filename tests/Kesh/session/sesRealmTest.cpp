/*
 * Drives a Realm against a fake world, terrain, map and objects, and judges it by the text logs
 * those fakes keep. A realm from Make starts out deferring, with a whole-map refresh pending;
 * tests interested in later refreshes end that deferral, empty the logs and then check what one
 * InvalidateArea call adds. The last tests hand the realm to a GameSession, which then owns it,
 * and send it through a persist stream and back. The expected boxes are worked out for a map of
 * 70000 by 70000, to which grown boxes are clipped.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesRealm.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/tbTask.h"
#include "session/realmDoubles.h"

using Kesh::Realm;
using realm_test::BoxText;
using realm_test::FakeObject;
using realm_test::FakeWorld;

namespace {

Tamb::Box B(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    return Tamb::Box(Tamb::Point(x0, y0), Tamb::Point(x1, y1));
}

TEST(RealmPatches, CountsAndTiling)
{
    // The patch edge is 12800 where that gives few enough patches, and a doubled value otherwise:
    // 95000 is cut 8 by 8 at 12800, while 120000 would need 10 by 10 and is expected as 5 by 5 at
    // 25600. A box that starts off a multiple of the edge has its first column run on to the
    // second multiple: from 5000 the columns begin at 5000, 25600, 38400, 51200 and 64000, which
    // makes five.
    const struct
    {
        Tamb::Box grown;
        int nCount;
        int32_t nFirstEnd; // exclusive end of the first column
    } cases[] = {
        {B(0, 0, 70000, 70000), 36, 12800},
        {B(0, 0, 120000, 120000), 25, 25600},
        {B(0, 0, 12799, 12799), 1, 12800},
        {B(0, 0, 12800, 3000), 2, 12800},
        {B(5000, 7000, 75000, 77000), 30, 25600}, // 5 columns, 6 rows
        {B(100, 0, 204800, 6400), 16, 25600},
        {B(0, 0, 95000, 95000), 64, 12800},
        {B(0, 0, 1000000, 1000000), 25, 204800},
    };
    for (const auto& c : cases)
    {
        Tamb::Box apply[Realm::nMaxPatches];
        int rows[Realm::nMaxPatches], cols[Realm::nMaxPatches];
        const int n = Realm::ComputePatches(c.grown, apply, rows, cols);
        const std::string what = BoxText(c.grown);
        EXPECT_EQ(n, c.nCount) << what;
        const int64_t wx = c.grown.max.x - c.grown.min.x, wy = c.grown.max.y - c.grown.min.y;
        // Ends are inclusive, so a width of 12800 holds 12801 points and needs a second column:
        // (12800 + 12800) / 12800 = 2. Larger edges and a widened first column can only lower the
        // count, hence the upper bound rather than equality.
        EXPECT_LE(n, ((wx + 12800) / 12800) * ((wy + 12800) / 12800)) << what;
        if (n > 1)
        {
            EXPECT_EQ(apply[0].max.x + 1, c.nFirstEnd) << what;
        }
        // The patches cover the box's points exactly once (inclusive ends), row by row.
        int64_t nArea = 0;
        for (int i = 0; i < n; ++i)
        {
            // The cast comes before the product because the largest case has 1000001 points a
            // side, about 10^12 in area, far beyond 32 bits.
            nArea += int64_t(apply[i].max.x - apply[i].min.x + 1) * (apply[i].max.y - apply[i].min.y + 1);
            if (i > 0 && rows[i] == rows[i - 1])
            {
                EXPECT_EQ(apply[i].min.x, apply[i - 1].max.x + 1) << what << " patch " << i;
                EXPECT_EQ(cols[i], cols[i - 1] + 1);
            }
        }
        if (n > 1)
        {
            // An equal sum alone could hide a gap balanced by an overlap, so it counts together
            // with the touching columns checked in the loop and the far corner checked here.
            EXPECT_EQ(nArea, (wx + 1) * (wy + 1)) << what;
            EXPECT_EQ(apply[n - 1].max.x, c.grown.max.x) << what;
            EXPECT_EQ(apply[n - 1].max.y, c.grown.max.y) << what;
        }
        else
        {
            EXPECT_EQ(apply[0], c.grown);
        }
    }
}

class RealmTest : public ::testing::Test
{
protected:
    // The world has to be registered before a realm is created, since the factory gets its terrain
    // from it. The variables are globals that outlive a test, so they are set here rather than
    // assumed.
    void SetUp() override
    {
        Kesh::Vars::config_NoPassability.m_nValue = 0;
        Kesh::Vars::const_passLargeSpheroidWidth.m_nValue = 600;
        Kesh::SetRealmWorld(&m_World);
        realm_test::RegisterFakePersistClasses();
    }
    void TearDown() override
    {
        // The realm goes first, while its world is still registered; the walkable grid, for one,
        // is taken down together with the realm. Tests that gave the realm away have set the
        // pointer to null, which makes this delete do nothing.
        delete m_pRealm;
        Kesh::SetRealmWorld(nullptr);
        Kesh::Vars::config_NoPassability.m_nValue = 0;
    }
    // A realm whose first refresh has run.
    Realm* Make(const char* szMap = "Maps/Desert/")
    {
        // The realm comes back still deferring, so a caller who wants the first refresh done has
        // to call SetDeferInvalidate. The pointer is overwritten without a delete; a test that
        // calls this twice must delete the earlier realm itself.
        Tamb::ErrorText err = nullptr;
        m_pRealm = Kesh::CreateRealm(szMap, nullptr, err);
        EXPECT_EQ(err, nullptr);
        return m_pRealm;
    }
    std::vector<std::string> TakeTerrainLog()
    {
        // Swapping hands over the entries and leaves the log empty, so the next call returns just
        // what was logged in between. The world's terrain pointer is followed unchecked and needs
        // a live terrain.
        std::vector<std::string> v;
        v.swap(m_World.m_pTerrain->m_Log);
        return v;
    }
    std::vector<std::string> TakeWorldLog()
    {
        std::vector<std::string> v;
        v.swap(m_World.m_Log);
        return v;
    }

    FakeWorld m_World;
    // Owned by the fixture until a test passes the realm to a session; that test must null this
    // pointer, or the realm would be deleted twice.
    Realm* m_pRealm = nullptr;
};

// Uses no fixture, because RealmTest would register a world before the first check. The type
// lookup needs a world but no terrain: it answers 0 for Sand without a world and 3 with one, even
// while that world fails to make its terrain.
TEST(RealmFactory, WithoutATerrainThereIsNoRealm)
{
    Kesh::SetRealmWorld(nullptr);
    Tamb::ErrorText err = nullptr;
    EXPECT_EQ(Kesh::CreateRealm("Maps/Desert/", nullptr, err), nullptr);
    EXPECT_STREQ(err, "Terrain is missing");
    EXPECT_EQ(Kesh::GetTerrainTypeIndex("Sand"), 0);

    FakeWorld world;
    world.m_bFailTerrain = true;
    Kesh::SetRealmWorld(&world);
    EXPECT_EQ(Kesh::CreateRealm("Maps/Desert/", nullptr, err), nullptr);
    EXPECT_STREQ(err, "no grids");
    EXPECT_EQ(Kesh::GetTerrainTypeIndex("Sand"), 3);
    Kesh::SetRealmWorld(nullptr);
}

TEST_F(RealmTest, CreationQueuesOneWholeMapRefresh)
{
    Realm* r = Make();
    EXPECT_TRUE(r->IsDeferringInvalidate());
    EXPECT_FALSE(r->IsBeingDestroyed());
    EXPECT_EQ(r->GetMapBox(), B(0, 0, 70000, 70000));
    EXPECT_EQ(r->GetPendingBox(), B(0, 0, 70000, 70000));
    // Creation records the whole map with every flag bit set but runs nothing, which the empty
    // terrain log below confirms.
    EXPECT_EQ(r->GetPendingFlags(), 0xFFFFFFFFu);
    EXPECT_TRUE(m_World.m_bWalkable);
    EXPECT_TRUE(TakeTerrainLog().empty());

    r->SetDeferInvalidate();
    EXPECT_FALSE(r->IsDeferringInvalidate());
    EXPECT_EQ(r->GetPendingFlags(), 0u);
    EXPECT_TRUE(r->GetPendingBox().IsEmpty());
    const std::vector<std::string> log = TakeTerrainLog();
    ASSERT_FALSE(log.empty());
    // Refresh boxes grow by a margin, but here they are clipped back to the map, so the first step
    // names exactly the map box.
    EXPECT_EQ(log.front(), "RebuildPassability (0,0)-(70000,70000)");
    EXPECT_EQ(log.back(), "CompactGrids") << "a whole-map refresh compacts the grids";
    // The terrain's update counter has to be back at zero, so whatever the refresh opened on it
    // was closed again.
    EXPECT_EQ(m_World.m_pTerrain->m_nUpdating, 0);
    EXPECT_EQ(TakeWorldLog().front(), "WaitForPathTask");
}

TEST_F(RealmTest, MapPathIsTheFolderName)
{
    const struct
    {
        const char* szName;
        const char* szPath;
    } cases[] = {{"Maps/Desert/", "Desert"}, {"Desert/", "Desert"}, {"a/b/c/", "c"}, {"/", ""}};
    for (const auto& c : cases)
    {
        Realm r;
        // Make overwrites the pointer, so the realm of the previous case is deleted first. Nulling
        // it keeps TearDown from deleting it again should creation fail. The realm of the last
        // case is left to TearDown.
        delete m_pRealm;
        m_pRealm = nullptr;
        Make(c.szName);
        std::string s;
        m_pRealm->GetMapPath(s);
        EXPECT_EQ(s, c.szPath) << c.szName;
    }
}

TEST_F(RealmTest, InvalidateAreaStepsByFlags)
{
    Realm* r = Make();
    // Runs the whole-map refresh left over from creation; the two calls after it drop its log
    // entries, which would otherwise mix with those checked below.
    r->SetDeferInvalidate();
    TakeTerrainLog();
    TakeWorldLog();

    // Nothing for an empty box or no flags.
    r->InvalidateArea(B(500, 500, 500, 500), 0xFFFF);
    r->InvalidateArea(B(0, 0, 100, 100), 0);
    EXPECT_TRUE(TakeTerrainLog().empty());

    // Walkable heights only: the surface pass runs with no flags, no passability step.
    r->InvalidateArea(B(100, 100, 200, 200), 0x4);
    // The box grows by 3200 on each side and is clipped to the map: 100 - 3200 becomes 0, and 200
    // + 3200 gives 3400.
    EXPECT_EQ(TakeWorldLog(), (std::vector<std::string>{"MarkWalkable (0,0)-(3400,3400)", "UpdateWalkable"}));
    EXPECT_TRUE(TakeTerrainLog().empty());

    // Types only: undo and queue, surfaces re-applied with 0x200, no passability.
    FakeObject obj{Tamb::Point(1000, 1000), B(900, 900, 1100, 1100)};
    m_World.m_pMap->m_Objects.push_back(&obj);
    m_World.m_Applied.clear();
    // Clipping at the far corner: 60000 - 3200 = 56800, while 69000 + 3200 and 69990 + 3200 both
    // pass the map edge and end at 70000.
    r->InvalidateArea(B(60000, 60000, 69000, 69990), 0x200 | 0x4);
    EXPECT_EQ(TakeTerrainLog(), (std::vector<std::string>{"UndoTypeChanges (56800,56800)-(70000,70000)",
                                                          "AddTypeDirtyBox (56800,56800)-(70000,70000)"}));
    r->InvalidateArea(B(100, 100, 200, 200), 0x200);
    ASSERT_EQ(m_World.m_Applied.size(), 1u);
    EXPECT_EQ(m_World.m_Applied[0].uFlags, 0x200u);

    // A passability flag selects all of them and the steps around the surface pass.
    m_World.m_Applied.clear();
    TakeTerrainLog();
    TakeWorldLog();
    r->InvalidateArea(B(10000, 20000, 10100, 20100), 0x1 | 0x10 | 0x100);
    // Two margins are at work. Rebuilding, heights and holes use the box grown by 3200, so 10000
    // becomes 6800 and 10100 becomes 13300. The passability steps after the surface pass reach
    // 3249 further: 6800 - 3249 = 3551 and 13300 + 3249 = 16549. The height box is marked dirty
    // twice, once after the undo and once after the holes are cleared.
    EXPECT_EQ(TakeTerrainLog(), (std::vector<std::string>{
                                    "RebuildPassability (6800,16800)-(13300,23300)",
                                    "UndoHeightChanges (6800,16800)-(13300,23300)",
                                    "AddHeightDirtyBox (6800,16800)-(13300,23300)",
                                    "ClearHoles (6800,16800)-(13300,23300)",
                                    "AddHeightDirtyBox (6800,16800)-(13300,23300)",
                                    "ApplyPassOverrides (3551,13551)-(16549,26549)",
                                    "RemoveSmallPassAreas (3551,13551)-(16549,26549)",
                                    "UpdateSuperCells (3551,13551)-(16549,26549)",
                                    "AddPassDirtyBox (3551,13551)-(16549,26549)",
                                }));
    EXPECT_EQ(TakeWorldLog(), std::vector<std::string>{"InvalidatePaths (3551,13551)-(16549,26549)"});
    EXPECT_TRUE(m_World.m_Applied.empty()) << "the object stands outside";
}

TEST_F(RealmTest, NestedDefersRefreshOnceOverTheUnion)
{
    Realm* r = Make();
    r->SetDeferInvalidate();
    TakeTerrainLog();
    TakeWorldLog();

    // The odd start value 7 proves that BeginDeferInvalidate writes the earlier state: 0 for the
    // outer call, 1 for the nested one. Handing that state back to SetDeferInvalidate restores it,
    // so the pairs must close in reverse order; passing the outer 0 first would run the refresh
    // too early.
    uint8_t bOuter = 7, bInner = 7;
    r->BeginDeferInvalidate(&bOuter);
    EXPECT_EQ(bOuter, 0);
    r->InvalidateArea(B(10000, 10000, 10100, 10100), 0x1);
    r->BeginDeferInvalidate(&bInner);
    EXPECT_EQ(bInner, 1);
    r->InvalidateArea(B(20000, 30000, 20100, 30100), 0x200);
    r->InvalidateArea(B(0, 0, 0, 0), 0x10); // empty: not recorded
    r->SetDeferInvalidate(bInner);
    EXPECT_TRUE(r->IsDeferringInvalidate());
    EXPECT_TRUE(TakeTerrainLog().empty()) << "the inner end runs nothing";
    // The pending box is the plain union of both requests, without a margin; that is added when
    // the refresh runs, which gives the (6800,6800)-(23300,33300) below. The flags are joined too:
    // 0x1 | 0x200 = 0x201.
    EXPECT_EQ(r->GetPendingBox(), B(10000, 10000, 20100, 30100));
    EXPECT_EQ(r->GetPendingFlags(), 0x201u);
    r->SetDeferInvalidate(bOuter);
    const std::vector<std::string> log = TakeTerrainLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), "RebuildPassability (6800,6800)-(23300,33300)"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "UndoTypeChanges (6800,6800)-(23300,33300)"), 1);
    // Nine lines come from the passability steps, as in the test above, and two from the type
    // steps. CompactGrids is absent because the box is not the whole map.
    EXPECT_EQ(log.size(), 11u) << "the passability flag brings the height and hole steps along";
    EXPECT_EQ(TakeWorldLog().front(), "WaitForPathTask");

    // Nothing pending: ending a deferral runs nothing.
    r->BeginDeferInvalidate();
    r->SetDeferInvalidate();
    EXPECT_TRUE(TakeTerrainLog().empty());
}

TEST_F(RealmTest, NoPassabilityKeepsEverythingPending)
{
    // Set before the realm exists. With this switch on, SetDeferInvalidate does not end the
    // deferral, so the creation refresh stays queued with all its flags and later requests merely
    // join it. TearDown clears the switch for the tests that follow.
    Kesh::Vars::config_NoPassability.m_nValue = 1;
    Realm* r = Make();
    r->SetDeferInvalidate();
    r->InvalidateArea(B(10, 10, 20, 20), 0x8);
    EXPECT_TRUE(r->IsDeferringInvalidate());
    EXPECT_TRUE(TakeTerrainLog().empty());
    EXPECT_EQ(r->GetPendingFlags(), 0xFFFFFFFFu);
    Realm empty;
    EXPECT_TRUE(empty.IsDeferringInvalidate());
}

TEST_F(RealmTest, SurfacesApplyInOrderWithinTheirPatch)
{
    Realm* r = Make();
    r->SetDeferInvalidate();
    // All in one patch; order: plain before terrain-changing, larger radius first, stable.
    FakeObject objs[] = {
        {Tamb::Point(1000, 1000), B(900, 900, 1100, 1100), true, true, 50, 0x8 | 0x4000, 1},
        {Tamb::Point(1200, 1000), B(1100, 900, 1300, 1100), true, false, 10, 0x8 | 0x4000, 2},
        {Tamb::Point(1400, 1000), B(1300, 900, 1500, 1100), true, false, 90, 0x8 | 0x80000, 3},
        {Tamb::Point(1600, 1000), B(1500, 900, 1700, 1100), true, true, 70, 0x8 | 0x4000, 4},
        {Tamb::Point(1800, 1000), B(1700, 900, 1900, 1100), true, false, 10, 0x8 | 0x4000, 5},
        {Tamb::Point(2000, 1000), B(1900, 900, 2100, 1100), false, false, 99, 0x8 | 0x4000, 6}, // no entity
        {Tamb::Point(2200, 1000), B(2100, 900, 2300, 1100), true, false, 99, 0x4000, 7},        // not visible
        {Tamb::Point(2400, 1000), B(2300, 900, 2500, 1100), true, false, 99, 0x8, 8},           // no surfaces
        {Tamb::Point(9000, 1000), B(60000, 900, 60100, 1100), true, false, 99, 0x8 | 0x4000, 9}, // box elsewhere
    };
    for (FakeObject& o : objs)
        m_World.m_pMap->m_Objects.push_back(&o);
    m_World.m_Applied.clear();
    r->InvalidateArea(B(1000, 1000, 1100, 1100), 0x8);
    std::vector<int> order;
    for (const auto& a : m_World.m_Applied)
        order.push_back(a.nObject);
    // Object 3 leads the plain ones with radius 90; 2 and 5 tie at 10 and keep their list order;
    // then come the terrain-changing 4 with 70 and 1 with 50. Object 3 carries 0x80000 in place of
    // 0x4000, so either bit counts as having surfaces.
    EXPECT_EQ(order, (std::vector<int>{3, 2, 5, 4, 1}));
    ASSERT_FALSE(m_World.m_Applied.empty());
    EXPECT_EQ(m_World.m_Applied[0].uFlags, 0x1919u) << "all passability flags but the walkable one";
    EXPECT_EQ(m_World.m_Applied[0].passCells, B(0, 0, 87, 87));

    r->ResetObjectsZInBox(B(1100, 900, 1700, 1100));
    // Object 4 at x 1600 is the last in list order whose point lies in the box; object 5 at 1800
    // is past its right edge of 1700.
    EXPECT_EQ(TakeWorldLog().back(), "ResetZ 4");
}

// Neighbouring patches never run at the same time: the packed pass grid shares words across
// patch edges. Run under ThreadSanitizer as well.
using RealmPatchWaves = RealmTest;
TEST_F(RealmPatchWaves, NeighboursNeverRunTogether)
{
    Realm* r = Make();
    r->SetDeferInvalidate();
    // One object per 3200-unit tile, its surfaces covering the tile.
    std::vector<FakeObject> objs;
    for (int32_t y = 0; y < 70000; y += 3200)
        for (int32_t x = 0; x < 70000; x += 3200)
            objs.push_back({Tamb::Point(x + 1600, y + 1600), B(x, y, std::min(x + 3200, 70000), std::min(y + 3200, 70000)),
                            true, false, 100, 0x8 | 0x4000, int(objs.size())});
    // Pointers are taken in a second loop, once the vector has stopped growing; a push_back that
    // reallocates would leave earlier pointers dangling.
    for (FakeObject& o : objs)
        m_World.m_pMap->m_Objects.push_back(&o);
    const int nThreadsBefore = Tamb::g_CPUTaskQueue.GetThreadCount();
    Tamb::g_CPUTaskQueue.StartThreads(4, 256 * 1024);
    for (int nRound = 0; nRound < 3; ++nRound)
    {
        // Cleared before each round, so bits left by the previous one cannot stand in for a bit
        // that this round lost when two threads wrote the same word.
        std::fill(m_World.m_pTerrain->m_Bits.begin(), m_World.m_pTerrain->m_Bits.end(), 0);
        m_World.m_Applied.clear();
        // The checks below read the bits and the applied list without a lock, so they rely on all
        // patch tasks being finished when this returns.
        r->InvalidateAll();
        // Every cell of the map was set, by patches that never overlapped.
        int nMissing = 0;
        for (int32_t y = 0; y < m_World.m_pTerrain->m_nCellsY; ++y)
            for (int32_t x = 0; x < m_World.m_pTerrain->m_nCellsX; ++x)
                nMissing += !m_World.m_pTerrain->GetPassBit(x, y);
        EXPECT_EQ(nMissing, 0);
        std::vector<Tamb::Box> patches;
        for (const auto& a : m_World.m_Applied)
            if (std::find(patches.begin(), patches.end(), a.passCells) == patches.end())
                patches.push_back(a.passCells);
        // The same 6 by 6 cut that CountsAndTiling expects for this map, collected here from the
        // distinct cell boxes the objects were applied with.
        EXPECT_EQ(patches.size(), 36u);
    }
    // The task queue is global, so its earlier thread count is put back for other tests, and the
    // retired threads are joined before the fake's counter is read.
    Tamb::g_CPUTaskQueue.StartThreads(nThreadsBefore, 256 * 1024);
    Tamb::g_CPUTaskQueue.JoinRetiredThreads();
    EXPECT_EQ(m_World.m_nNeighboursTogether, 0);
}

TEST_F(RealmTest, TheSessionOwnsTheCurrentRealm)
{
    Realm* r = Make();
    // The session will destroy this realm, so the fixture gives up its pointer before that.
    m_pRealm = nullptr;
    Kesh::GameSession session;
    EXPECT_EQ(Kesh::GameSession::GetRealm(), nullptr);
    EXPECT_TRUE(session.SetRealm(r));
    EXPECT_TRUE(session.SetRealm(nullptr));
    EXPECT_EQ(Kesh::GameSession::GetRealm(), r) << "a null realm is ignored";
    // The counters are static and run on across tests, so the checks compare with a value taken
    // just before.
    const int nTerrains = realm_test::FakeTerrain::s_nDeleted, nMaps = realm_test::FakeMap::s_nDeleted;
    EXPECT_TRUE(session.DestroyRealm());
    EXPECT_EQ(Kesh::GameSession::GetRealm(), nullptr);
    EXPECT_EQ(realm_test::FakeTerrain::s_nDeleted, nTerrains + 1);
    EXPECT_EQ(realm_test::FakeMap::s_nDeleted, nMaps + 1);
    EXPECT_FALSE(m_World.m_bWalkable) << "the walkable grid goes with the realm";
    EXPECT_TRUE(session.Done());
}

std::vector<uint8_t> SaveRealm(Kesh::GameSession& session, uint32_t uVersion)
{
    // The writer sits in its own scope and is released before the block's size is read, so the
    // copy includes whatever it writes at its end. The tag must equal the one LoadRealm opens
    // with.
    Tamb::BlockPtr block;
    EXPECT_EQ(Tamb::CreateMemBlock(block, 256), nullptr);
    {
        Tamb::PersistStreamPtr w;
        EXPECT_EQ(Tamb::OpenPersistWrite(w, block, 0x7376676D, uVersion), nullptr);
        EXPECT_EQ(session.PersistRealm(w.Get()), nullptr);
    }
    std::vector<uint8_t> bytes(block->GetSize());
    EXPECT_EQ(block->Read(0, bytes.data(), bytes.size()), nullptr);
    return bytes;
}

Tamb::ErrorText LoadRealm(Kesh::GameSession& session, const std::vector<uint8_t>& bytes)
{
    Tamb::BlockPtr block;
    EXPECT_EQ(Tamb::CreateStaticMemBlock(block, const_cast<uint8_t*>(bytes.data()), bytes.size()), nullptr);
    Tamb::PersistStreamPtr r;
    EXPECT_EQ(Tamb::OpenPersistRead(r, block, 0x7376676D, false), nullptr);
    Tamb::ErrorText err = session.PersistRealm(r.Get());
    // A failed load frees what the stream made, as the save-game reader does: a realm goes with
    // the map and path finder it took; the rest goes alone.
    if (err)
    {
        // A reference into the stream, which therefore has to stay alive until the loop of deletes
        // is over.
        const std::vector<Tamb::IPersistent*>& read = static_cast<Tamb::CStreamPSRead*>(r.Get())->GetReadObjects();
        // Ownership is settled before anything is deleted, because a realm's destructor frees its
        // map and path finder and a later dynamic_cast on those would touch freed memory. The
        // match is by raw address, so it needs the IPersistent base to lie at the address that
        // GetMap and GetPathFinder return.
        std::vector<const void*> taken;
        for (Tamb::IPersistent* p : read)
            if (auto* pRealm = dynamic_cast<Realm*>(p))
                taken.insert(taken.end(), {pRealm->GetMap(), pRealm->GetPathFinder()});
        std::vector<Tamb::IPersistent*> doomed;
        for (Tamb::IPersistent* p : read)
            if (p && std::find(taken.begin(), taken.end(), p) == taken.end())
                doomed.push_back(p);
        for (Tamb::IPersistent* p : doomed)
            delete p;
    }
    return err;
}

TEST_F(RealmTest, PersistThroughTheSession)
{
    Kesh::GameSession session;
    Realm* r = Make("Maps/Coast/");
    m_pRealm = nullptr;
    // Runs the creation refresh before saving, and 4242 then serves as a mark that must come back
    // through the terrain's own record.
    r->SetDeferInvalidate();
    m_World.m_pTerrain->m_nSaved = 4242;
    session.SetRealm(r);
    const std::vector<uint8_t> v4 = SaveRealm(session, 4), v3 = SaveRealm(session, 3);
    session.Done();

    ASSERT_EQ(LoadRealm(session, v4), nullptr);
    Realm* loaded = Kesh::GameSession::GetRealm();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetMapName(), "Maps/Coast/");
    EXPECT_FALSE(loaded->IsDeferringInvalidate());
    EXPECT_EQ(static_cast<realm_test::FakeTerrain*>(loaded->GetTerrain())->m_nSaved, 4242);
    EXPECT_NE(loaded->GetMap(), nullptr);
    EXPECT_NE(loaded->GetPathFinder(), nullptr);
    EXPECT_NE(loaded->GetPathData(), nullptr);
    EXPECT_TRUE(m_World.m_bWalkable);
    // Loading itself just marks the height and passability grids as changed. The full refresh
    // waits for InvalidateAfterLoad, which does it once for a version 4 save and nothing on the
    // second call.
    EXPECT_EQ(TakeTerrainLog(), (std::vector<std::string>{"InvalidateAllHeight", "InvalidateAllPass"}));
    loaded->InvalidateAfterLoad();
    EXPECT_EQ(TakeTerrainLog().back(), "CompactGrids") << "one whole-map refresh after a version 4 load";
    loaded->InvalidateAfterLoad();
    EXPECT_TRUE(TakeTerrainLog().empty());
    session.Done();

    ASSERT_EQ(LoadRealm(session, v3), nullptr);
    TakeTerrainLog();
    Kesh::GameSession::GetRealm()->InvalidateAfterLoad();
    EXPECT_TRUE(TakeTerrainLog().empty()) << "older saves refresh nothing";
    session.Done();

    // A reference to something else is no realm.
    std::vector<uint8_t> bad = v4;
    const uint32_t uFake = 0x46414B45;
    // The realm's reference starts right after the 12 bytes of stream header; changing its four
    // bytes makes the load fail, and the session must stay without a realm.
    std::memcpy(&bad[12], &uFake, 4);
    EXPECT_NE(LoadRealm(session, bad), nullptr);
    EXPECT_EQ(Kesh::GameSession::GetRealm(), nullptr);

    // Cut inside the path finder's reference: the realm has taken its map; each goes once.
    const int nMaps = realm_test::FakeMap::s_nDeleted;
    const std::vector<uint8_t> cut(v4.begin(), v4.end() - 2);
    EXPECT_NE(LoadRealm(session, cut), nullptr);
    EXPECT_EQ(Kesh::GameSession::GetRealm(), nullptr);
    // Exactly one more map deleted: zero would be a leak, and two would mean that the realm and
    // the clean-up in LoadRealm both freed it.
    EXPECT_EQ(realm_test::FakeMap::s_nDeleted, nMaps + 1);
}

} // namespace
