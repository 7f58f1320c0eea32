// Entity state render data over fake mesh, clip and material caches: what a state loads, which
// error mesh a broken state gets, that a state loads once, and concurrent first requests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "Kesh/app/appAddons.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "Tamb/base/tbTask.h"
#include "Tamb/fs/fsTestUtil.h"
#include "Vell/assets/meshTestFiles.h"
#include "Vell/assets/vaMeshCache.h"
#include "Vell/core/reServices.h"
#include "Vell/core/stateRenderFakes.h"

namespace Vell {
namespace {

using StateRenderDataTest = state_fakes::StateDataFixture;

TEST_F(StateRenderDataTest, WhatEachStateGets)
{
    enum Want
    {
        Loaded,
        StaticError,
        AnimatedError,
        Nothing
    };
    const struct
    {
        StateDesc desc;
        Want want;
        const char* szMesh; // LOD 0's mesh when not an error
        bool bAnim;
    } aCases[] = {
        {{"idle", {"Meshes/Box.qxm", "Meshes/Box_lod1.qxm"}, "Box.mtl", nullptr}, Loaded, "Meshes/Box.qxm", false},
        {{"walk", {"Meshes/Walker.qxm"}, "Box.mtl", "Walker_walk.qxa"}, Loaded, "Meshes/Walker.qxm", true},
        // Helper states borrow their animation: a skinned mesh without one is fine.
        {{"_helper", {"Meshes/Walker.qxm"}, "Box.mtl", nullptr}, Loaded, "Meshes/Walker.qxm", false},
        {{"_named", {"Meshes/Walker.qxm"}, "Box.mtl", "Walker_walk.qxa"}, Loaded, "Meshes/Walker.qxm", false},
        {{"nolods", {}, "Box.mtl", nullptr}, Nothing, nullptr, false},
        {{"missing", {"Meshes/Nowhere.qxm"}, "Box.mtl", nullptr}, StaticError, nullptr, false},
        {{"missinganim", {"Meshes/Nowhere.qxm"}, "Box.mtl", "Walker_walk.qxa"}, AnimatedError, nullptr, true},
        {{"stiff", {"Meshes/Box.qxm"}, "Box.mtl", "Walker_walk.qxa"}, AnimatedError, nullptr, true},
        {{"limp", {"Meshes/Walker.qxm"}, "Box.mtl", nullptr}, AnimatedError, nullptr, true},
        {{"badclip", {"Meshes/Walker.qxm"}, "Box.mtl", "Nowhere.qxa"}, AnimatedError, nullptr, true},
        {{"nomaterial", {"Meshes/Box.qxm"}, "Nowhere.mtl", nullptr}, StaticError, nullptr, false},
        // A normal-mapped material on a mesh without tangents does not fit.
        {{"misfit", {"Meshes/Box.qxm"}, "Bumped.mtl", nullptr}, StaticError, nullptr, false},
        {{"bumpy", {"Meshes/Bumpy.qxm"}, "Bumped.mtl", nullptr}, Loaded, "Meshes/Bumpy.qxm", false},
    };
    std::vector<StateDesc> descs;
    for (const auto& c : aCases)
        descs.push_back(c.desc);
    Kesh::Entity* e = MakeThing(descs);
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(c.desc.szName);
        StateRenderData* d = GetStateRenderData(e, State(c.desc.szName), true);
        if (c.want == Nothing)
        {
            EXPECT_EQ(d, nullptr);
            continue;
        }
        ASSERT_NE(d, nullptr);
        ASSERT_GE(d->m_nLODs, 1);
        EXPECT_EQ(d->m_bError != 0, c.want != Loaded);
        const char* szMesh = c.want == StaticError     ? szErrorStaticMesh
                             : c.want == AnimatedError ? szErrorAnimatedMesh
                                                       : c.szMesh;
        ASSERT_NE(d->m_pLODs[0].m_pMesh, nullptr);
        EXPECT_EQ(d->m_pLODs[0].m_pMesh->m_sName, szMesh);
        EXPECT_EQ(d->m_pAnim != nullptr, c.bAnim);
        if (c.want == AnimatedError)
        {
            EXPECT_EQ(d->m_pAnim, m_Assets.anims[szErrorAnimation].get());
        }
        ASSERT_FALSE(d->m_pLODs[0].m_aMaterials.empty());
        const MaterialView* v = d->m_pLODs[0].m_aMaterials[0].m_pView;
        ASSERT_NE(v, nullptr);
        if (c.want != Loaded)
        {
            EXPECT_STREQ(v->GetName(), c.want == StaticError ? szErrorStaticMaterial : szErrorAnimatedMaterial);
        }
        // Asked again, the stored data comes back without loading anything.
        const int32_t nLoads = m_Assets.nMeshLoads;
        EXPECT_EQ(GetStateRenderData(e, State(c.desc.szName), true), d);
        EXPECT_EQ(m_Assets.nMeshLoads, nLoads);
    }
    EXPECT_EQ(GetStateRenderData(e, -1, true), nullptr);
    EXPECT_EQ(GetStateRenderData(e, 100000, true), nullptr);
    const StateRenderData* pIdle = GetStateRenderData(e, State("idle"), false);
    ASSERT_NE(pIdle, nullptr);
    EXPECT_EQ(pIdle->m_pLODs[1].m_uDistance, 40u);
    EXPECT_EQ(pIdle->m_pLODs[1].m_pMesh->m_sName, "Meshes/Box_lod1.qxm");
}

TEST_F(StateRenderDataTest, SpotsMarkTheirBonesUsed)
{
    Kesh::Entity* e = MakeThing({{"walk", {"Meshes/Walker.qxm"}, "Box.mtl", "Walker_walk.qxa"}});
    Kesh::Entity::State& st = e->m_pStates[0];
    st.m_nFirstSpot = uint16_t(enttest::AddSpot(e, "Hand"));
    st.m_nEndSpot = uint16_t(e->m_nSpots);
    ASSERT_NE(GetStateRenderData(e, State("walk"), true), nullptr);
    const MeshSkeleton& s = *m_Assets.meshes["Meshes/Walker.qxm"]->m_pSkeleton;
    EXPECT_FALSE(s.m_aBones[0].m_bUsed);
    EXPECT_TRUE(s.m_aBones[1].m_bUsed);
}

TEST_F(StateRenderDataTest, ReleaseDropsTheDataAndTheNextAskLoadsAgain)
{
    Kesh::Entity* e = MakeThing({{"idle", {"Meshes/Box.qxm"}, "Box.mtl", nullptr},
                                 {"missing", {"Meshes/Nowhere.qxm"}, "Box.mtl", nullptr}});
    for (const char* s : {"idle", "missing"})
        ASSERT_NE(GetStateRenderData(e, State(s), true), nullptr);
    ReleaseStateRenderData(e);
    for (const char* s : {"idle", "missing"})
        EXPECT_EQ(GetStateRenderData(e, State(s), false), nullptr) << s;
    const int32_t nLoads = m_Assets.nMeshLoads;
    EXPECT_NE(GetStateRenderData(e, State("idle"), true), nullptr);
    EXPECT_EQ(m_Assets.nMeshLoads, nLoads + 1);
}

TEST_F(StateRenderDataTest, TextureFactorReachesTheSubMaterialsOnly)
{
    Material& m = *m_Assets.materials["Box.mtl"];
    Material aParts[2];
    m.m_nSubMaterials = 2;
    m.m_pSubMaterials = aParts;
    Kesh::Entity* e = MakeThing({{"idle", {"Meshes/Box.qxm"}, "Box.mtl", nullptr}});
    e->m_nKeptValue6 = 500;
    const StateRenderData* d = GetStateRenderData(e, State("idle"), true);
    ASSERT_NE(d, nullptr);
    const MaterialView* v = d->m_pLODs[0].m_aMaterials[0].m_pView;
    ASSERT_EQ(v->GetSubMaterialCount(), 2);
    EXPECT_EQ(v->GetTextureFactor(), 1.0f);
    for (int32_t i = 0; i < 2; ++i)
        EXPECT_EQ(v->GetSubMaterial(i)->GetTextureFactor(), 0.5f);
    ReleaseStateRenderData(e);
    ClearMaterialViews();
    m.m_nSubMaterials = 0;
    m.m_pSubMaterials = nullptr;
}

// Builders ask for one state at once: it is loaded once and all get the stored data.
TEST_F(StateRenderDataTest, ConcurrentFirstRequestsShareOneLoad)
{
    Kesh::Entity* e = MakeThing({{"idle", {"Meshes/Box.qxm"}, "Box.mtl", nullptr}});
    const int32_t nState = State("idle");
    constexpr int nThreads = 8;
    std::latch start(nThreads);
    StateRenderData* aSeen[nThreads] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < nThreads; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            aSeen[i] = GetStateRenderData(e, nState, true);
        });
    for (auto& t : threads)
        t.join();
    ASSERT_NE(aSeen[0], nullptr);
    for (StateRenderData* p : aSeen)
        EXPECT_EQ(p, aSeen[0]);
    EXPECT_EQ(m_Assets.nMeshLoads, 1);
}

} // namespace
} // namespace Vell

namespace Vell {
namespace {

// The renderer services see loading, error states and a single state's release through the
// installed operations.
TEST_F(StateRenderDataTest, ServicesSeeLoadedAndErrorStates)
{
    InstallStateRenderDataOps(true);
    Kesh::Entity* e = MakeThing({{"idle", {"Meshes/Box.qxm"}, "Box.mtl", nullptr},
                                 {"missing", {"Meshes/Nowhere.qxm"}, "Box.mtl", nullptr}});
    EXPECT_FALSE(IsStateRenderDataLoaded(e, State("idle")));
    for (const char* s : {"idle", "missing"})
        ASSERT_NE(GetStateRenderData(e, State(s), true), nullptr);
    EXPECT_TRUE(IsStateRenderDataLoaded(e, State("idle")));
    EXPECT_FALSE(IsStateErrorState(e, State("idle")));
    EXPECT_TRUE(IsStateErrorState(e, State("missing")));
    ReleaseSingleStateRenderData(e, State("missing"));
    EXPECT_FALSE(IsStateRenderDataLoaded(e, State("missing")));
    EXPECT_TRUE(IsStateRenderDataLoaded(e, State("idle")));
    InstallStateRenderDataOps(false);
    EXPECT_FALSE(IsStateRenderDataLoaded(e, State("idle")));
}

} // namespace
} // namespace Vell

namespace Vell {
namespace {

TEST_F(StateRenderDataTest, AnimationInfoIsTheStateClipsRootOffset)
{
    // The walk clip travels (4, 2, 1) m in its two seconds.
    VellAnim::Track& root = m_Assets.anims["Walker_walk.qxa"]->m_RootTrack;
    ASSERT_TRUE(root.Allocate(0, 0, 2));
    const float aTimes[2] = {0.0f, 2.0f}, aValues[6] = {0, 0, 0, 4, 2, 1};
    std::memcpy(root.m_pTimes, aTimes, sizeof aTimes);
    std::memcpy(root.m_pValues, aValues, sizeof aValues);
    Kesh::Entity* e = MakeThing({{"walk", {"Meshes/Walker.qxm"}, "Box.mtl", "Walker_walk.qxa"},
                                 {"idle", {"Meshes/Box.qxm"}, "Box.mtl", nullptr}});
    EXPECT_EQ(FindStateRenderData(e, State("walk")), nullptr);
    const struct
    {
        const char* szState;
        int32_t nTime;
        int32_t aWant[3];
    } cases[] = {
        {"walk", 0, {0, 0, 0}},
        {"walk", 1000, {200, 100, 50}},
        {"walk", 2000, {400, 200, 100}},
        {"idle", 1000, {0, 0, 0}},
    };
    for (const auto& c : cases)
    {
        int32_t a[3] = {-1, -1, -1};
        EXPECT_EQ(GetStateAnimationInfo(a, e, State(c.szState), c.nTime), a);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(a[i], c.aWant[i]) << c.szState << " " << c.nTime << " " << i;
    }
    // The first ask loaded the state; states the entity lacks and no entity answer zeros.
    EXPECT_NE(FindStateRenderData(e, State("walk")), nullptr);
    for (int32_t nState : {-1, 100000})
    {
        int32_t a[3] = {7, 7, 7};
        GetStateAnimationInfo(a, e, nState, 1000);
        EXPECT_EQ(a[0] | a[1] | a[2], 0) << nState;
    }
    int32_t a[3] = {7, 7, 7};
    GetStateAnimationInfo(a, nullptr, State("walk"), 1000);
    EXPECT_EQ(a[0] | a[1] | a[2], 0);
}

} // namespace
} // namespace Vell

namespace Vell {
namespace {

TEST_F(StateRenderDataTest, AddonLoadsReleaseTheEntitysRenderData)
{
    Kesh::Entity* e = MakeThing({{"idle", {"Meshes/Box.qxm"}, "Box.mtl", nullptr}});
    ASSERT_NE(GetStateRenderData(e, State("idle"), true), nullptr);
    ASSERT_NE(FindStateRenderData(e, State("idle")), nullptr);
    InstallAddonRenderer(true);
    Kesh::GetAddonRenderer().ReleaseStateRenderData(e);
    EXPECT_EQ(FindStateRenderData(e, State("idle")), nullptr);
    Kesh::GetAddonRenderer().ReleaseStateRenderData(nullptr);
    InstallAddonRenderer(false);
    // Asked again, the state loads again.
    EXPECT_NE(GetStateRenderData(e, State("idle"), true), nullptr);
}

} // namespace
} // namespace Vell

namespace Vell {
namespace {

// A mesh load that tells when it started and returns only once the test opens it.
struct StateMeshGate
{
    std::promise<void> entered;
    std::shared_future<void> open;
    std::atomic<bool> bUsed{false};
};
StateMeshGate* s_pStateMeshGate = nullptr;

VellMesh* GatedStateMesh(const char* sz)
{
    if (s_pStateMeshGate && std::strcmp(sz, "Meshes/Gated.qxm") == 0 && !s_pStateMeshGate->bUsed.exchange(true))
    {
        s_pStateMeshGate->entered.set_value();
        s_pStateMeshGate->open.wait();
    }
    return state_fakes::FakeMesh(sz);
}

// The asset reload of a texture reset empties the caches and queues the bulk load again. A state
// made on another thread while it runs must not outlive it: made before, it goes with the rest;
// made in between, it would be stored as broken for caches the bulk load had not filled yet.
TEST_F(StateRenderDataTest, AReloadDropsAStateMadeWhileItRan)
{
    fstest::TempDir dir;
    Tamb::FileSystemPtr fs;
    Tamb::CreateWinFS(fs, dir.Root().c_str());
    FS::SetRoot(fs);
    InitMeshSystem(nullptr, nullptr);
    AddMesh("Meshes/Gated.qxm", "NUV", false);
    Kesh::Entity* e = MakeThing({{"idle", {"Meshes/Gated.qxm"}, "Box.mtl", nullptr}});
    const int32_t nState = State("idle");
    std::promise<void> open;
    StateMeshGate gate;
    gate.open = open.get_future().share();
    s_pStateMeshGate = &gate;
    const StateAssetSource src{&GatedStateMesh, &state_fakes::FakeAnim, &state_fakes::FakeMaterial};
    SetStateAssetSource(&src);

    StateRenderData* pMade = nullptr;
    std::thread maker([&] { pMade = GetStateRenderData(e, nState, true); });
    gate.entered.get_future().wait();
    // The load goes on once the reload is under way.
    std::promise<void> reloading;
    std::thread reloader([&] {
        reloading.set_value();
        ReloadAllStateAssets({std::string()}, false);
    });
    reloading.get_future().wait();
    open.set_value();
    maker.join();
    reloader.join();
    WaitForBulkMeshLoad();
    s_pStateMeshGate = nullptr;

    EXPECT_NE(pMade, nullptr);
    EXPECT_EQ(GetStateRenderData(e, nState, false), nullptr) << "the state made during the reload survived it";
    ShutdownMeshSystem();
    FS::SetRoot(nullptr);
}

namespace {

// A frame-building task asking for states' render data; the test waits on its flag.
class AskStatesTask final : public Tamb::Task
{
public:
    void Run() override
    {
        for (size_t i = 0; i < aEntities.size(); ++i)
            aData.push_back(GetStateRenderData(aEntities[i], nState, true));
        std::lock_guard lock(m_Lock);
        m_bDone = true;
        m_Done.notify_all();
    }
    // False when the task has not run to its end within the bound (a deadlock, not slowness).
    bool WaitDone()
    {
        std::unique_lock lock(m_Lock);
        return m_Done.wait_for(lock, std::chrono::minutes(2), [this] { return m_bDone; });
    }

    std::vector<Kesh::Entity*> aEntities;
    int32_t nState = 0;
    std::vector<StateRenderData*> aData;

private:
    std::mutex m_Lock;
    std::condition_variable m_Done;
    bool m_bDone = false;
};

std::vector<uint8_t> MeshFile(int32_t nVertices)
{
    VellMeshPersist m;
    m.m_nSubMeshes = 1;
    m.m_pSubMeshes = new SubMesh[1];
    mesh_test::FillSubMesh(m.m_pSubMeshes[0], 0, false, nVertices, {});
    return mesh_test::BlockBytes(mesh_test::WriteMesh(m, 3));
}

} // namespace

// A broken mesh, its file gone from the bulk load's folders or damaged, gives the error render
// data while the bulk load runs, and the other states their meshes; nothing waits for work only
// another task of the queue could do. One "CPU Task" worker: the bulk load is held at its listing
// of the files (the file-system lock) until a frame-building task asking for the states is queued,
// so the load's own wait for its files runs that task inside the load.
TEST_F(StateRenderDataTest, ABrokenMeshGivesErrorDataWhileTheBulkLoadRuns)
{
    for (const bool bDamaged : {false, true})
    {
        SCOPED_TRACE(bDamaged ? "damaged" : "removed");
        fstest::TempDir dir;
        fstest::WriteFileBelow(dir, "Meshes/Crate.qxm", MeshFile(8));
        fstest::WriteFileBelow(dir, "CommonAssets/System/ErrorStaticMesh/ErrorStaticMesh_mesh.qxm", MeshFile(24));
        if (bDamaged)
            fstest::WriteFileBelow(dir, "Meshes/House.qxm", {'n', 'o', ' ', 'm', 'e', 's', 'h'});
        Tamb::FileSystemPtr fs;
        Tamb::CreateWinFS(fs, dir.Root().c_str());
        FS::SetRoot(fs);
        InitMeshSystem(nullptr, nullptr);
        const StateAssetSource src{GetDefaultStateAssetSource().pfnLoadMesh, &state_fakes::FakeAnim,
                                   &state_fakes::FakeMaterial};
        SetStateAssetSource(&src);
        Kesh::Entity* pHouse = MakeThing({{"idle", {"House.hgm"}, "Box.mtl", nullptr}});
        Kesh::Entity* pCrate = enttest::MakeEntity("Crate", {"idle"});
        pCrate->m_pStates[0].AllocLODs(1);
        pCrate->m_pStates[0].m_pLODs[0].m_sMeshFile = "Crate.hgm";
        pCrate->m_pStates[0].m_pLODs[0].m_Materials.resize(1);
        pCrate->m_pStates[0].m_pLODs[0].m_Materials[0].m_sFile = "Box.mtl";
        enttest::Register(pCrate);
        pCrate->LinkParents();

        Tamb::g_CPUTaskQueue.StartThreads(1, 0);
        AskStatesTask ask;
        ask.aEntities = {pHouse, pCrate};
        ask.nState = State("idle");
        {
            FS::ScopedLock hold;
            ASSERT_TRUE(QueueBulkMeshLoad({std::string()}, true));
            Tamb::g_CPUTaskQueue.Push(&ask);
        }
        if (!ask.WaitDone())
        {
            std::fprintf(stderr, "the frame-building task never ended: it waits for the bulk load it runs in\n");
            std::abort();
        }
        ASSERT_EQ(ask.aData.size(), 2u);
        ASSERT_NE(ask.aData[0], nullptr);
        EXPECT_TRUE(ask.aData[0]->m_bError);
        ASSERT_TRUE(ask.aData[0]->m_pLODs[0].m_pMesh);
        EXPECT_EQ(ask.aData[0]->m_pLODs[0].m_pMesh->GetNumVertices(), 24) << "the static error mesh";
        ASSERT_NE(ask.aData[1], nullptr);
        EXPECT_FALSE(ask.aData[1]->m_bError);
        ASSERT_TRUE(ask.aData[1]->m_pLODs[0].m_pMesh);
        EXPECT_EQ(ask.aData[1]->m_pLODs[0].m_pMesh->GetNumVertices(), 8) << "the crate's own mesh";
        WaitForBulkMeshLoad();
        EXPECT_TRUE(IsMeshCached("Crate"));
        EXPECT_FALSE(IsMeshCached("House"));

        Tamb::g_CPUTaskQueue.StartThreads(0, 0);
        Tamb::g_CPUTaskQueue.JoinRetiredThreads();
        ReleaseAllStateRenderData();
        enttest::ResetEntityWorld();
        SetStateAssetSource(nullptr);
        ShutdownMeshSystem();
        FS::SetRoot(nullptr);
        const StateAssetSource fakes{&state_fakes::FakeMesh, &state_fakes::FakeAnim, &state_fakes::FakeMaterial};
        SetStateAssetSource(&fakes);
    }
}

} // namespace
} // namespace Vell
