// Pick ids while the scene is submitted and the delayed readback of the id under the cursor.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Kesh/app/appEditor.h"
#include "Kesh/script/luaGameLock.h"
#include "Kesh/objects/luaObjects.h"
#include "Kesh/vars/varCatalogue.h"
#include "lua/lua.h"
#include "luaStateFixture.h"
#include "Kesh/input/inCursor.h"
#include "Kesh/session/sesViewsLayout.h"
#include "Vell/cameras/camPreciseSelection.h"
#include "Vell/cameras/camViewsPick.h"
#include "objects/objTestWorld.h"

namespace {

using Kesh::Vars::vell_EnablePreciseSelection;
using Kesh::Vars::vell_PreciseSelectionReadbackLatency;

// A camera at the origin looking along +x; spheres on the x axis are on the ray.
struct PickFixture : ::testing::Test
{
    // The two variables and the pick state are global, so the old settings are kept for TearDown
    // and every test starts from a reset state, a latency of one frame and picking switched on.
    void SetUp() override
    {
        m_nOldLatency = vell_PreciseSelectionReadbackLatency.m_nValue;
        m_nOldEnable = vell_EnablePreciseSelection.m_nValue;
        vell_PreciseSelectionReadbackLatency.m_nValue = 1;
        vell_EnablePreciseSelection.m_nValue = 1;
        Vell::ResetPreciseSelection();
        Vell::SetCursorPickRay({0, 0, 0}, {1, 0, 0}, 1e30f);
        // Rock differs from House only in lacking efSelectable. Hall and Flag carry
        // cfComponentAttach for the test that attaches one to the other.
        m_World.AddClass("House", 0, Kesh::efSelectable | Kesh::efVisible);
        m_World.AddClass("Rock", 0, Kesh::efVisible);
        m_World.AddClass("Hall", Kesh::cfComponentAttach, Kesh::efSelectable | Kesh::efVisible);
        m_World.AddClass("Flag", Kesh::cfComponentAttach, Kesh::efSelectable | Kesh::efVisible);
    }
    void TearDown() override
    {
        vell_PreciseSelectionReadbackLatency.m_nValue = m_nOldLatency;
        vell_EnablePreciseSelection.m_nValue = m_nOldEnable;
        Vell::ResetPreciseSelection();
    }
    // The index only spreads the objects on the map. Where they stand plays no part in the ray
    // test, which uses the sphere handed to AssignPickId.
    Kesh::GameObject* Place(const char* szClass, int32_t i)
    {
        return m_World.Place(szClass, Tamb::Point(1000 + 10 * i, 1000, 0));
    }
    static Tamb::SphereF OnRay(float x) { return {{x, 0, 0}, 1}; }

    kesh_test::TestWorld m_World;
    int32_t m_nOldLatency = 1, m_nOldEnable = 1;
};

// An id of 0 means no candidate, and a refused object uses up no id: after three refusals the
// first accepted house still gets 1.
TEST_F(PickFixture, CandidatesNearTheRayGetIdsInOrderAndAThirtySecondGetsNone)
{
    Kesh::GameObject* pRock = Place("Rock", 0);
    EXPECT_EQ(Vell::AssignPickId(pRock, OnRay(5)), 0) << "not selectable";
    Kesh::GameObject* pOff = Place("House", 1);
    // The centre is 3 from the axis and the radius is 1, so the ray misses by 2.
    EXPECT_EQ(Vell::AssignPickId(pOff, {{5, 3, 0}, 1}), 0) << "beside the ray";
    EXPECT_EQ(Vell::AssignPickId(pOff, {{-3, 0, 0}, 1}), 0) << "behind the eye";
    // The sphere spans x from -1.5 to 0.5 and so holds the origin. Its centre is behind the eye,
    // yet it must count.
    EXPECT_EQ(Vell::AssignPickId(pOff, {{-0.5f, 0, 0}, 1}), 1) << "the eye inside the sphere";
    EXPECT_EQ(Vell::AssignPickId(pOff, OnRay(9)), 1) << "a known candidate keeps its id";
    std::vector<Kesh::GameObject*> houses;
    for (int32_t i = 2; i < 40; ++i)
        houses.push_back(Place("House", i));
    // Id 1 is already taken, so of these 38 houses the first 30 get 2 to 31 and the last eight get
    // 0. 31 is the largest value that five bits hold.
    for (size_t i = 0; i < houses.size(); ++i)
        EXPECT_EQ(Vell::AssignPickId(houses[i], OnRay(10)), i < 30 ? int32_t(i) + 2 : 0) << i;
}

// The flag is submitted first and gets id 1 on behalf of the hall. The hall then finds itself
// already known and gets the same id, not a second one.
TEST_F(PickFixture, AttachedCandidateIsReportedAsItsParent)
{
    Kesh::GameObject* pHouse = Place("Hall", 0);
    Kesh::GameObject* pFlag = Place("Flag", 1);
    const char* szError = Kesh::GameObject::Attach(pHouse, pFlag, -1);
    ASSERT_EQ(szError, nullptr) << szError;
    EXPECT_EQ(Vell::AssignPickId(pFlag, OnRay(4)), 1);
    EXPECT_EQ(Vell::AssignPickId(pHouse, OnRay(4)), 1);
    Vell::StorePickCandidates(0);
    // Two pixels are read back, and the index given to GetPreciseSelectionObject chooses between
    // them. The second reads 0, which is no object.
    const uint8_t ids[2] = {1, 0};
    Vell::ResolvePickReadback(1, ids);
    EXPECT_EQ(Vell::GetPreciseSelectionObject(0), pHouse);
    EXPECT_EQ(Vell::GetPreciseSelectionObject(1), nullptr);
}

// Frame f's candidates answer the pixel read in frame f + latency; an id past the slot's count
// gives its last candidate; only the low 5 bits carry the id.
TEST_F(PickFixture, ReadbackAnswersLatencyFramesLater)
{
    struct Case
    {
        int32_t nSetting, nLatency;
    };
    // The setting is clamped to 0..2 frames: 7 acts as 2 and -3 as 0.
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{7, 2}, Case{-3, 0}}) {
        SCOPED_TRACE(c.nSetting);
        vell_PreciseSelectionReadbackLatency.m_nValue = c.nSetting;
        ASSERT_EQ(Vell::GetPickLatency(), c.nLatency);
        // Restarts the ids at 1 for each case, so b is id 2 every time although houses of earlier
        // cases are still in the world.
        Vell::ResetPreciseSelection();
        Vell::SetCursorPickRay({0, 0, 0}, {1, 0, 0}, 1e30f);
        Kesh::GameObject* a = Place("House", 0);
        Kesh::GameObject* b = Place("House", 1);
        const uint32_t f = 10;
        Vell::AssignPickId(a, OnRay(3));
        Vell::AssignPickId(b, OnRay(4));
        Vell::StorePickCandidates(f);
        EXPECT_TRUE(Vell::PickSlotHasCandidates(f));
        // These empty stores must not disturb frame f's slot, which is still to be read. With a
        // latency of 0 the loop does not run and frame f is resolved at once.
        for (uint32_t g = f + 1; g <= f + uint32_t(c.nLatency); ++g)
            Vell::StorePickCandidates(g);   // later frames with nothing near the ray
        const uint32_t r = f + uint32_t(c.nLatency);
        // 0xE2 is 1110 0010 in binary; its low five bits give 2, which is b. 9 is past the two
        // candidates, so it falls back to the last one, also b.
        const uint8_t ids[2] = {0xE2, 9};
        Vell::ResolvePickReadback(r, ids);
        EXPECT_EQ(Vell::GetPreciseSelectionObject(0), b);
        EXPECT_EQ(Vell::GetPreciseSelectionObject(1), b);
        // Switched off, the getter answers null at once. Resolving while off must also drop the
        // stored result, or b would come back when the variable is switched on again.
        vell_EnablePreciseSelection.m_nValue = 0;
        EXPECT_EQ(Vell::GetPreciseSelectionObject(0), nullptr);
        Vell::ResolvePickReadback(r, ids);
        vell_EnablePreciseSelection.m_nValue = 1;
        EXPECT_EQ(Vell::GetPreciseSelectionObject(0), nullptr) << "off answers null";
    }
}

TEST_F(PickFixture, LatencyChangeDiscardsTheRingUntilTheNextStore)
{
    Kesh::GameObject* a = Place("House", 0);
    Vell::AssignPickId(a, OnRay(3));
    Vell::StorePickCandidates(4);
    const uint8_t ids[2] = {1, 1};
    Vell::ResolvePickReadback(5, ids);
    ASSERT_EQ(Vell::GetPreciseSelectionObject(0), a);
    // The result on hand was resolved under a latency of 1, so it is void as soon as the setting
    // differs, before any new store.
    vell_PreciseSelectionReadbackLatency.m_nValue = 2;
    EXPECT_EQ(Vell::GetPreciseSelectionObject(0), nullptr);
    Vell::StorePickCandidates(5);
    // With a latency of 2, frame 6 looks up frame 4, where a was stored as id 1. Had the store of
    // frame 5 not cleared the ring, a would be returned here.
    Vell::ResolvePickReadback(6, ids);
    EXPECT_EQ(Vell::GetPreciseSelectionObject(0), nullptr) << "the old slots were cleared";
}

// Eight threads submit 200 different objects that all lie on the ray. Each is submitted once, so a
// nonzero id seen twice means two threads were given the same candidate place.
TEST(PickIdThreads, ConcurrentTasksNeverPassThirtyOne)
{
    kesh_test::TestWorld world;
    world.AddClass("House", 0, Kesh::efSelectable);
    Vell::ResetPreciseSelection();
    Vell::SetCursorPickRay({0, 0, 0}, {1, 0, 0}, 1e30f);
    std::vector<Kesh::GameObject*> objs;
    for (int32_t i = 0; i < 200; ++i)
        objs.push_back(world.Place("House", Tamb::Point(1000 + 10 * i, 1000, 0)));
    // Sized before the threads start and written by each thread in its own element only, so the
    // results need no lock and are read after the joins.
    std::vector<std::vector<int32_t>> ids(8);
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Thread t takes objects t, t + 8, t + 16 and so on, 25 each, so no object is shared
            // between threads.
            for (int32_t i = t; i < 200; i += 8)
                ids[size_t(t)].push_back(Vell::AssignPickId(objs[size_t(i)], {{5, 0, 0}, 1}));
        });
    for (std::thread& th : threads)
        th.join();
    std::set<int32_t> seen;
    size_t nGiven = 0;
    for (const auto& v : ids)
        for (int32_t id : v) {
            EXPECT_GE(id, 0);
            EXPECT_LE(id, Vell::nMaxPickCandidates);
            if (id) {
                EXPECT_TRUE(seen.insert(id).second) << "id " << id << " given twice";
                ++nGiven;
            }
        }
    // Exactly 31, not merely at most: a race that loses an id fails here just as one that hands
    // out too many fails above.
    EXPECT_EQ(nGiven, size_t(Vell::nMaxPickCandidates));
    Vell::ResetPreciseSelection();
}

// An editor whose two answers used by the pick filter, whether it is active and which collection
// is locked, are plain fields that the test sets for each row.
class StubEditor final : public EDIT::IEditor
{
public:
    void Init() override {}
    void Done() override {}
    void Update() override {}
    bool IsActive() override { return bActive; }
    int32_t GetStateValue() override { return nCollection; }
    void SetRealm(Kesh::Realm*) override {}
    bool bActive = true;
    int32_t nCollection = 5;
};

// The editor is created through a factory that returns the interface; this keeps the concrete
// object so the test can reach its fields.
StubEditor* g_pStub = nullptr;

EDIT::IEditor* CreateStubEditor()
{
    g_pStub = new StubEditor;
    g_pStub->AddRef();
    return g_pStub;
}

// The editor's collection filter: the game thread gathers it under the game lock (the
// sub-collections walk the script's Collections table) while a build worker takes it at frame
// start and filters candidates. The worker finishes while the game thread still holds the game
// lock, so it never waits for it. Collections: 7 lies below 5; 9 is apart.
TEST(PickIdThreads, EditorFilterGatheredOnTheGameThreadReachesTheBuild)
{
    kesh_test::LogCapture log;
    lua_State* L = kesh_test::CreateEngineState();
    ASSERT_NE(L, nullptr);
    {
        // The inner scope ends the world before the Lua state, which holds its collection objects
        // in a global table, is closed.
        kesh_test::TestWorld world;
        world.AddClass("Collection");
        world.AddClass("House", 0, Kesh::efSelectable);
        world.AddClass("Rock");
        Kesh::GameObject* c5 = world.Place("Collection", Tamb::Point(100, 100, 0));
        Kesh::GameObject* c7 = world.Place("Collection", Tamb::Point(200, 100, 0));
        Kesh::GameObject* c9 = world.Place("Collection", Tamb::Point(300, 100, 0));
        // Puts collection 7 inside collection 5, the one nesting that the rows below rely on.
        c7->m_nCollection = 5;
        lua_newtable(L);
        for (auto [i, p] : {std::pair{5, c5}, std::pair{7, c7}, std::pair{9, c9}})
        {
            Kesh::PushGameObject(L, p);
            // The object just pushed is on top, so the table is at -2. The call pops the object
            // and leaves the table on top for the next round and for lua_setglobal.
            lua_rawseti(L, -2, i);
        }
        lua_setglobal(L, "Collections");
        auto Placed = [&](const char* szClass, int16_t nCollection, int32_t i) {
            Kesh::GameObject* p = world.Place(szClass, Tamb::Point(1000 + 10 * i, 1000, 0));
            p->m_nCollection = nCollection;
            return p;
        };
        Kesh::GameObject* aHouses[] = {Placed("House", 5, 0), Placed("House", 7, 1), Placed("House", 9, 2),
                                       Placed("House", 0, 3)};
        Kesh::GameObject* pRock = Placed("Rock", 5, 4);

        const int32_t nDisableWas = Kesh::Vars::vell_DisableGroupSelection.m_nValue;
        Kesh::InstallEditor({&CreateStubEditor, nullptr, nullptr});
        {
            Tamb::CritSecLock lock(Kesh::g_GameLock);
            Kesh::CreateAppEditor();
        }
        ASSERT_EQ(Kesh::GetAppEditor(), g_pStub);

        // The ids are listed in submission order and refused objects take none, which is why the
        // rock, fifth in line, gets 3 in the first row.
        struct Row
        {
            bool bActive;
            int32_t nCollection, nDisable;
            const char* szIds; // the ids of the houses (5, 7, 9, 0) and the rock
        };
        const Row aRows[] = {
            {true, 5, 0, "1 2 0 0 3"},  // the collection and its sub-collection; any class
            {true, 7, 0, "0 1 0 0 0"},  // 5 is above 7, not below
            {true, 9, 1, "1 2 3 4 5"},  // group selection off: no filter
            {true, 0, 0, "1 2 3 4 5"},  // no collection locked
            {false, 5, 0, "1 2 3 4 0"}, // no editor: only selectable ones
        };
        for (const Row& r : aRows)
        {
            SCOPED_TRACE(std::to_string(r.nCollection) + (r.bActive ? " active" : " inactive"));
            Kesh::Vars::vell_DisableGroupSelection.m_nValue = r.nDisable;
            // m guards the two flags and sIds. They are made anew for each row, so no flag is left
            // set from the row before.
            std::mutex m;
            std::condition_variable cv;
            bool bGathered = false, bBuilt = false;
            std::string sIds;
            std::thread game([&] {
                // Held until the build has finished: waiting on cv gives up m but not this lock.
                // If the build side ever needed the game lock, the two threads would wait for each
                // other and the test would hang.
                Tamb::CritSecLock lock(Kesh::g_GameLock);
                g_pStub->bActive = r.bActive;
                g_pStub->nCollection = r.nCollection;
                Kesh::GatherEditorPickFilter();
                {
                    std::lock_guard<std::mutex> g(m);
                    bGathered = true;
                }
                cv.notify_all();
                std::unique_lock<std::mutex> u(m);
                cv.wait(u, [&] { return bBuilt; });
            });
            std::thread build([&] {
                {
                    std::unique_lock<std::mutex> u(m);
                    cv.wait(u, [&] { return bGathered; });
                }
                Vell::ResetPreciseSelection();
                Vell::SetCursorPickRay({0, 0, 0}, {1, 0, 0}, 1e30f);
                // Takes over the filter gathered by the other thread, so it must come after
                // bGathered and before the first AssignPickId.
                Vell::PrepareCursorPickFilter();
                std::string s;
                for (Kesh::GameObject* p : {aHouses[0], aHouses[1], aHouses[2], aHouses[3], pRock})
                    s += (s.empty() ? "" : " ") + std::to_string(Vell::AssignPickId(p, {{5, 0, 0}, 1}));
                {
                    std::lock_guard<std::mutex> g(m);
                    sIds = s;
                    bBuilt = true;
                }
                cv.notify_all();
            });
            build.join();
            game.join();
            EXPECT_EQ(sIds, r.szIds);
            EXPECT_EQ(Vell::IsPickEditorActive(), r.bActive);
        }
        {
            Tamb::CritSecLock lock(Kesh::g_GameLock);
            Kesh::DestroyAppEditor();
            // Gathered once more now that the editor is destroyed. Otherwise the
            // PrepareCursorPickFilter call below would take over the last row's filter.
            Kesh::GatherEditorPickFilter();
        }
        Kesh::InstallEditor({});
        Kesh::Vars::vell_DisableGroupSelection.m_nValue = nDisableWas;
        Vell::PrepareCursorPickFilter();
        EXPECT_FALSE(Vell::IsPickEditorActive()) << "the editor is gone";
        Vell::ResetPreciseSelection();
    }
    kesh_test::CloseEngineState();
    EXPECT_TRUE(log.TakeLuaErrors().empty());
}

} // namespace

// The frame start's cursor ray goes from the active controller's frame through the mouse pixel;
// without an active controller the last ray stays.
TEST_F(PickFixture, PrepareCursorPickAimsThroughTheMousePixel)
{
    Kesh::ViewsLayout views;
    views.SetViewCount(1);
    views.ActivateCamera(Kesh::ckMax, 0);
    // The points are in game units, 100 to a world unit, so the eye is at (1, 2, 3) and looks
    // along +x.
    views.GetMaxCam(0)->PlaceFrame(Tamb::Point(100, 200, 300), Tamb::Point(1100, 200, 300), false);
    views.UpdateCameras(0.0f);
    const Transform& f = views.GetView(0)->m_Frame;
    const Vell::Camera& c = *views.GetCamera(0);
    Tamb::Point m = Tamb::GetMousePos(), s = Tamb::GetClientSize();
    if (s.x <= 0)
        s = Tamb::Point(1024, 768);
    // Normalised pixel offsets from the centre: at a width of 1024, pixel 0 gives -1 and pixel 512
    // gives 0. Pixel y grows downward, which is why the up row is subtracted below.
    const float nx = float(m.x - s.x / 2) * 2.0f / float(s.x), ny = float(m.y - s.y / 2) * 2.0f / float(s.y);
    const float tx = std::tan(c.m_fFovX * 0.5f) * nx, ty = std::tan(c.m_fFovY * 0.5f) * ny;
    Vec3 d;
    Vec3Normalize(&d, Vec3{f.m_aRot[2][0] + f.m_aRot[0][0] * tx - f.m_aRot[1][0] * ty,
                           f.m_aRot[2][1] + f.m_aRot[0][1] * tx - f.m_aRot[1][1] * ty,
                           f.m_aRot[2][2] + f.m_aRot[0][2] * tx - f.m_aRot[1][2] * ty});
    Vell::PrepareCursorPick(views);
    // A sphere of radius 0.5 centred t world units from the eye along the expected ray; a negative
    // t puts it behind the eye.
    auto Along = [&](float t) { return Tamb::SphereF{{1.0f + d.x * t, 2.0f + d.y * t, 3.0f + d.z * t}, 0.5f}; };
    EXPECT_EQ(Vell::AssignPickId(Place("House", 0), Along(20.0f)), 1);
    EXPECT_EQ(Vell::AssignPickId(Place("House", 1), Along(-20.0f)), 0) << "behind the eye";
    EXPECT_EQ(Vell::AssignPickId(Place("House", 2), OnRay(20.0f)), 0) << "the old ray is gone";
    views.ActivateCamera(Kesh::ckNone, 0);
    Vell::PrepareCursorPick(views);
    // Id 2 also shows that PrepareCursorPick does not reset the candidates: the first house still
    // holds 1.
    EXPECT_EQ(Vell::AssignPickId(Place("House", 3), Along(50.0f)), 2) << "kept without a controller";
    views.ReleaseCameras();
}
