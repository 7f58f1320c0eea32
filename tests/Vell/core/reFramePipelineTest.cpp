// The renderer object and its two-parity frame on a recording device over a fake window
// system: the build on "CPU Task" workers, the hand-over to the render, pause and step, the early
// build, flushes, views, settings, the resource-failure hold and the start-up probe.
#include "Vell/core/reEngineFixture.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "Kesh/session/sesRenderer.h"
#include "Kesh/script/luaState.h"
#include "Kesh/session/sesViewsLayout.h"
#include "Kesh/vars/varCallbacks.h"
#include "Tamb/base/tbTask.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsMount.h"
#include "Tamb/fs/fsTestUtil.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/core/reBuildTasks.h"
#include "Vell/scene/reFrameDescr.h"
#include "Vell/device/reRecordingDevice.h"
#include "Vell/effects/reClusteredLights.h"
#include "Vell/core/reShadowEngine.h"
#include "Vell/scene/reLightRenderObj.h"
#include "Vell/scene/reRenderObj.h"
#include "Vell/scene/reRenderObjList.h"
#include "Vell/scene/reRenderQueue.h"
#include "Vell/shaders/reShaderEffect.h"

namespace {

int32_t s_nDeviceType = Vell::rdtOpenGL;
int32_t s_nCreationLimit = -1;
int32_t s_nTargetLimit = -1;
Vell::RecordingRenderDevice* s_pDevice = nullptr;

Vell::RenderDevice* MakeRecordingDevice()
{
    s_pDevice = new Vell::RecordingRenderDevice(s_nDeviceType);
    s_pDevice->SetCreationLimit(s_nCreationLimit);
    s_pDevice->SetRenderTargetLimit(s_nTargetLimit);
    return s_pDevice;
}

// Moves its view frame to the target the game thread sets, and notes the threads it ran on.
class TargetController final : public Vell::FrameController
{
public:
    void Update(float) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Threads.insert(std::this_thread::get_id());
        if (m_pFrame)
            m_pFrame->SetPosition(m_fX, 0.0f, 0.0f);
    }
    void MoveTo(float fX)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_fX = fX;
    }
    std::set<std::thread::id> Threads()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Threads;
    }

private:
    std::mutex m_Lock;
    std::set<std::thread::id> m_Threads;
    float m_fX = 0.0f;
};

class FramePipeline : public RenderEngineTest
{
protected:
    void SetUp() override
    {
        RenderEngineTest::SetUp();
        Kesh::Vars::config_GraphicsApi.Set(std::string("opengl"));
        Vell::SetRenderDeviceFactory(&MakeRecordingDevice);
        Tamb::g_CPUTaskQueue.StartThreads(2, 1 << 20);
        // The shader cache reads its index through the file systems.
        ASSERT_EQ(FS::BuildFileSystemTree(m_Dir.Root().c_str()), nullptr);
    }
    void TearDown() override
    {
        Vell::ReleaseEngine();
        views.ReleaseCameras();
        FS::ReleaseMountTargets();
        FS::Shutdown();
        Tamb::g_CPUTaskQueue.StartThreads(0, 0);
        Tamb::g_CPUTaskQueue.JoinRetiredThreads();
        Vell::SetRenderDeviceFactory(nullptr);
        s_nDeviceType = Vell::rdtOpenGL;
        s_nCreationLimit = -1;
        s_nTargetLimit = -1;
        s_pDevice = nullptr;
        RenderEngineTest::TearDown();
    }
    // Starts the renderer on the recording device with nViews views placed (or not).
    Vell::Engine& Start(int nViews = 1, bool bPlaced = true)
    {
        std::string sPattern = "ShaderCache-%s.opk";
        EXPECT_TRUE(Vell::CreateEngine(sPattern));
        EXPECT_TRUE(sPattern.empty());
        // The start presented its splash once; frames count on from there.
        m_nSplash = Vell::g_pEngine ? Vell::g_pEngine->m_nFrameCount.load() : 0;
        EXPECT_EQ(m_nSplash, 1);
        views.SetViewCount(nViews);
        for (int i = 0; i < nViews; ++i)
        {
            if (bPlaced)
                views.GetView(i)->m_Frame.SetPosition(100.0f * float(i), 0.0f, 0.0f);
        }
        Vell::g_pEngine->SetViews(&views);
        return *Vell::g_pEngine;
    }

    Kesh::ViewsLayout views;
    fstest::TempDir m_Dir;
    int32_t m_nSplash = 0;
};

TEST_F(FramePipeline, SceneFramesAlternateParitiesAndBuildOnWorkers)
{
    Vell::Engine& e = Start();
    TargetController controller;
    views.SetController(&controller, 0);
    const int32_t nPresents = s_pDevice->GetPresentCount();
    int32_t nLastRender = 0;
    for (int i = 0; i < 100; ++i)
    {
        SCOPED_TRACE(i);
        e.Frame();
        const int32_t nRender = Vell::g_nRenderParity.load();
        // The frame rendered the half its build wrote; the next build writes the other half. The
        // parities are process-wide, so the first frame is compared with nothing a test before left.
        if (i > 0)
        {
            EXPECT_NE(nRender, nLastRender);
        }
        EXPECT_NE(Vell::g_nBuildParity.load(), nRender);
        EXPECT_EQ(e.m_pRenderFrame, nullptr);
        nLastRender = nRender;
    }
    EXPECT_EQ(e.m_nFrameCount.load(), m_nSplash + 100);
    EXPECT_EQ(s_pDevice->GetPresentCount(), nPresents + 100);
    // The frames waited for the main view only; a flush may run the next build itself.
    const std::set<std::thread::id> threads = controller.Threads();
    EXPECT_FALSE(threads.empty());
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    e.FlushPending(true);
    views.SetController(nullptr, 0);
}

// The start registers the system textures once each; the effects find theirs through the ids.
TEST_F(FramePipeline, StartRegistersTheSystemTextures)
{
    Vell::Engine& e = Start();
    ASSERT_TRUE(Vell::g_pTextureManager);
    Vell::TextureManager& m = *Vell::g_pTextureManager;
    const Vell::TEffectInputs& in = Vell::g_EffectInputs;
    const struct
    {
        const char* szPath;
        int32_t nId;
    } cases[] = {
        {"CommonAssets/System/black.dds", e.m_nBlackTexture},
        {"CommonAssets/System/cyan.dds", in.nCyanTextureId},
        {"Textures/Misc/clouds.dds", in.nCloudsTextureId},
        {"Textures/Misc/DissolveGlobal.tga", in.nDissolveTextureId},
        {"Textures/Misc/ShlickBrdf.dds", e.m_nBrdfTexture},
    };
    std::set<int32_t> ids;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szPath);
        EXPECT_GE(c.nId, 0);
        EXPECT_EQ(m.FindTexture(c.szPath), c.nId);
        ids.insert(c.nId);
    }
    EXPECT_EQ(ids.size(), 5u);
}

TEST_F(FramePipeline, PausedDrawsNothingAndAStepDrawsOneFrame)
{
    Vell::Engine& e = Start();
    e.Frame();
    e.SetPaused(true);
    e.Frame(); // the frame whose build was queued before the pause
    const int32_t nFrames = e.m_nFrameCount.load();
    const int32_t nPresents = s_pDevice->GetPresentCount();
    for (int i = 0; i < 3; ++i)
        e.Frame();
    EXPECT_EQ(e.m_nFrameCount.load(), nFrames);
    EXPECT_EQ(s_pDevice->GetPresentCount(), nPresents);
    EXPECT_FALSE(e.WouldDrawFrame());
    e.SetStep(true);
    EXPECT_TRUE(e.WouldDrawFrame());
    e.Frame();
    EXPECT_EQ(e.m_nFrameCount.load(), nFrames + 1);
    EXPECT_EQ(s_pDevice->GetPresentCount(), nPresents + 1);
    EXPECT_FALSE(e.m_bStep);
    e.Frame();
    EXPECT_EQ(e.m_nFrameCount.load(), nFrames + 1);
    // Leaving the pause drops a step asked for meanwhile.
    e.SetStep(true);
    e.SetPaused(false);
    EXPECT_FALSE(e.m_bStep);
    e.Frame();
    EXPECT_EQ(e.m_nFrameCount.load(), nFrames + 2);
}

// Blocks the worker that runs it until released.
class GateTask final : public Tamb::Task
{
public:
    void Run() override
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Cond.wait(lock, [this] { return m_bOpen; });
    }
    void Open()
    {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_bOpen = true;
        }
        m_Cond.notify_all();
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Cond;
    bool m_bOpen = false;
};

TEST_F(FramePipeline, EarlyBuildWaitsUntilNoBuildTaskIsQueued)
{
    Vell::Engine& e = Start();
    e.Frame();
    e.WaitForBuild(false); // the next frame's build is complete: nothing is queued
    const int32_t nParity = Vell::g_nBuildParity.load();
    const int32_t nBuilds = e.m_nBuildsBegun.load();

    // A shadow view still being collected.
    GateTask gate;
    Vell::TSceneDescr* pView = e.m_pFrame->m_apViews[0];
    Tamb::Task* pGate = &gate;
    Tamb::g_CPUTaskQueue.Push(pGate);
    Tamb::g_CPUTaskQueue.Push(pView, &pGate, 1);
    e.RequestEarlyBuild();
    EXPECT_EQ(Vell::g_nBuildParity.load(), nParity); // not yet
    {
        std::lock_guard<Tamb::TaskQueue::Lock> lock(Tamb::g_CPUTaskQueue.GetLock());
        EXPECT_EQ(e.m_nQueuedBuildTasks, 1);
        EXPECT_EQ(e.m_bRebuildRequested, 1);
    }
    gate.Open();
    Tamb::WaitForTask(pView, true);
    // The last queued build task finishing started the early build.
    EXPECT_NE(Vell::g_nBuildParity.load(), nParity);
    Tamb::WaitForTask(&Vell::g_BuildMainSceneTask, true);
    EXPECT_EQ(e.m_nBuildsBegun.load(), nBuilds + 1);
    {
        std::lock_guard<Tamb::TaskQueue::Lock> lock(Tamb::g_CPUTaskQueue.GetLock());
        EXPECT_EQ(e.m_bRebuildRequested, 0);
    }
    Tamb::WaitForTask(pGate, true);
    // The early build is rendered by the next frame.
    const int32_t nFrames = e.m_nFrameCount.load();
    e.Frame();
    EXPECT_EQ(e.m_nFrameCount.load(), nFrames + 1);
}

// Pooled operations that all draw the same range.
class EqualOp final : public Vell::IRenderOp
{
public:
    void GetDrawParams(Vell::DrawParams& out) override { out = Vell::DrawParams{}; }
};

// A render object with three equal operations; its release notes whether the cascade view that
// queued them was done sorting, then lets the held sort go on.
class HeldSortObj final : public Vell::RenderObj
{
public:
    HeldSortObj(GateTask& gate, Vell::TSceneDescr& cascade) : RenderObj(nullptr), m_Gate(gate), m_Cascade(cascade)
    {
        SetOps(new EqualOp[3], 3, sizeof(EqualOp));
    }
    ~HeldSortObj() override { delete[] static_cast<EqualOp*>(m_pOps); }
    void Submit(Vell::RenderQueue&, Vell::StagingOps&, uint32_t, float) override {}
    void Release() override
    {
        s_bCascadeIdle = m_Cascade.IsIdle();
        s_bReleased.store(true);
        m_Gate.Open();
        RenderObj::Release();
    }
    static inline std::atomic<bool> s_bReleased{false};
    static inline bool s_bCascadeIdle = false;

private:
    GateTask& m_Gate;
    Vell::TSceneDescr& m_Cascade;
};

// A build queues the sorts of the cascade views' queues and nobody waits for them before the next
// frame; a frame reset (a map change, a reload, the shutdown) then releases every render object.
TEST_F(FramePipeline, ThreadsFrameResetReleasesRenderObjectsOnlyAfterTheCascadeSorts)
{
    Vell::Engine& e = Start();
    ASSERT_TRUE(e.InitSceneObjects());
    e.Frame();
    Vell::TSceneDescr* pCascade = Vell::EnsureEngineCascadeScene(0, e.m_pFrame->m_aBlocks);
    ASSERT_NE(pCascade, nullptr);
    ASSERT_NE(pCascade->m_pQueue, nullptr);
    e.WaitForBuild(false);
    Vell::WaitTaskIdle(pCascade);

    // The cascade's bucket holds the object's operations and its sort waits behind a gate.
    GateTask gate;
    HeldSortObj::s_bReleased.store(false);
    auto* pObject = new HeldSortObj(gate, *pCascade);
    e.m_pObjectList->Add(pObject);
    // The sort only compares effects.
    alignas(16) static unsigned char aEffect[16];
    auto* pEffect = reinterpret_cast<Vell::ShaderEffect*>(aEffect);
    Vell::RenderQueue::TROPBucket& bucket = pCascade->m_pQueue->m_aBuckets[0];
    bucket.m_aEntries.clear();
    for (int64_t i = 0; i < pObject->m_nOps; ++i)
    {
        Vell::RenderQueueEntry entry;
        entry.pOp = pObject->GetOp(i);
        entry.pEffect = entry.pInstanced = pEffect;
        bucket.m_aEntries.push_back(entry);
    }
    Tamb::TaskQueue& q = Tamb::g_CPUTaskQueue;
    Tamb::Task* pGate = &gate;
    Tamb::Task* pBucket = &bucket;
    q.Push(pGate);
    q.Push(pBucket, &pGate, 1);
    q.Push(pCascade, &pBucket, 1);

    // The gate opens once the reset waits for the cascade (or the object went without waiting).
    std::thread opener([&] {
        {
            std::unique_lock<Tamb::TaskQueue::Lock> lock(q.GetLock());
            while (!pCascade->m_bWaiting.load() && !HeldSortObj::s_bReleased.load())
                q.WaitTaskDoneLocked(1);
        }
        gate.Open();
    });
    e.ResetFrameState();
    opener.join();
    EXPECT_TRUE(HeldSortObj::s_bReleased.load());
    EXPECT_TRUE(HeldSortObj::s_bCascadeIdle) << "released while its operations were being sorted";
    Vell::WaitTaskIdle(pCascade);
    bucket.m_aEntries.clear();
}

TEST_F(FramePipeline, FlushWaitsForTheBuildInFlight)
{
    Vell::Engine& e = Start();
    for (int i = 0; i < 3; ++i)
        e.Frame();
    ASSERT_NE(e.m_pBuildFrame.load(), nullptr); // the next frame's build was queued
    e.FlushPending(true);
    EXPECT_EQ(e.m_pBuildFrame.load(), nullptr);
    for (Tamb::Task* pTask : {static_cast<Tamb::Task*>(&Vell::g_BuildBeginTask),
                              static_cast<Tamb::Task*>(&Vell::g_BuildMainSceneTask), static_cast<Tamb::Task*>(&Vell::g_LightsTask),
                              static_cast<Tamb::Task*>(&Vell::g_ShadowViewsTask), static_cast<Tamb::Task*>(&Vell::g_FrameCountTask),
                              static_cast<Tamb::Task*>(e.m_pFrame), static_cast<Tamb::Task*>(e.m_pFrame->m_pScene)})
        EXPECT_TRUE(pTask->IsIdle());
    EXPECT_EQ(e.m_nBuildsBegun.load(), 4);
    {
        std::lock_guard<Tamb::TaskQueue::Lock> lock(Tamb::g_CPUTaskQueue.GetLock());
        EXPECT_EQ(e.m_nQueuedBuildTasks, 0);
    }
    e.Frame(); // starts a build of its own
    EXPECT_EQ(e.m_nFrameCount.load(), m_nSplash + 4);
}

TEST_F(FramePipeline, UnplacedCameraHandsNoFrameOver)
{
    Vell::Engine& e = Start(1, false);
    const int32_t nPresents = s_pDevice->GetPresentCount();
    for (int i = 0; i < 3; ++i)
    {
        e.Frame();
        EXPECT_EQ(e.m_pRenderFrame, nullptr);
        EXPECT_EQ(e.m_pBuildFrame.load(), nullptr);
    }
    EXPECT_EQ(e.m_nFrameCount.load(), m_nSplash);
    EXPECT_EQ(s_pDevice->GetPresentCount(), nPresents);
    EXPECT_EQ(e.m_nBuildsBegun.load(), 3);
}

TEST_F(FramePipeline, TwoViewsAlternateAndOnlyTheLastPresents)
{
    Vell::Engine& e = Start(2);
    const int32_t nPresents = s_pDevice->GetPresentCount();
    for (int i = 0; i < 10; ++i)
    {
        SCOPED_TRACE(i);
        e.Frame();
        const int32_t nRender = Vell::g_nRenderParity.load();
        EXPECT_EQ(e.m_pFrame->m_anViewIndex[nRender], i % 2);
        EXPECT_EQ(e.m_nFrameCount.load(), m_nSplash + (i + 1) / 2);
        // The first view's frame stays until the last view of its cycle ends.
        EXPECT_EQ(e.m_pRenderFrame != nullptr, i % 2 == 0);
    }
    EXPECT_EQ(s_pDevice->GetPresentCount(), nPresents + 5);
}

TEST_F(FramePipeline, UnsupportedMultisampleModeIsCleared)
{
    Vell::Engine& e = Start();
    s_pDevice->SetMaxMultisampleMode(3);
    struct Case
    {
        const char* szSetting;
        const char* szKept;
        int32_t nMode;
    };
    const Case cases[] = {{"MSAA_4x", "MSAA_4x", 3}, {"MSAA_8x", "", 0}, {"EQAA_2f4x", "EQAA_2f4x", 2}, {"bogus", "bogus", 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szSetting);
        Kesh::Vars::vell_EnableMSAA.Set(std::string(c.szSetting));
        e.Frame();
        EXPECT_EQ(Kesh::Vars::vell_EnableMSAA.m_sValue, c.szKept);
        EXPECT_EQ(e.m_nMsaaMode, c.nMode);
    }
}

TEST_F(FramePipeline, ResourceFailureHoldsSixtyFiveFramesWhenResumed)
{
    s_nDeviceType = Vell::rdtD3D11;
    Vell::Engine& e = Start();
    Kesh::Vars::vell_ResumeFailedRender.Set(1);
    s_pDevice->SetResourceFailureFlag();
    const int32_t nPresents = s_pDevice->GetPresentCount();
    TakeLog();
    for (int i = 0; i < 65; ++i)
        e.Frame();
    EXPECT_EQ(s_pDevice->GetPresentCount(), nPresents);
    EXPECT_FALSE(Logged("** IGNORING the resource failure flag"));
    e.Frame();
    EXPECT_TRUE(Logged("** IGNORING the resource failure flag and continuing as if nothing has happened!"));
    EXPECT_EQ(s_pDevice->GetPresentCount(), nPresents + 1);
    EXPECT_FALSE(s_pDevice->GetResourceFailureFlag());

    // Without the setting the renderer stays stopped until the device clears the flag.
    Kesh::Vars::vell_ResumeFailedRender.Set(0);
    s_pDevice->SetResourceFailureFlag();
    for (int i = 0; i < 100; ++i)
        e.Frame();
    EXPECT_EQ(s_pDevice->GetPresentCount(), nPresents + 1);
    s_pDevice->ClearResourceFailureFlag();
    e.Frame();
    EXPECT_EQ(s_pDevice->GetPresentCount(), nPresents + 2);
}

TEST_F(FramePipeline, VramProbeKeepsWhatTheLimitLeaves)
{
    const bool bDeveloper = Kesh::g_bDeveloper;
    Kesh::g_bDeveloper = true;
    Kesh::Vars::config_MaxVramMb.Set(256);
    // The card holds 1000 targets; the buffers Init makes after the probe still fit.
    s_nTargetLimit = 1000;
    TakeLog();
    Start();
    Kesh::g_bDeveloper = bDeveloper;
    EXPECT_TRUE(Logged("** Maximal VRAM succeeded: 1000 RT-s allocated, 256 RT-s freed (1 RT - 1mb)"));
    int32_t nProbeTargets = 0;
    const Vell::ResourceTable& table = s_pDevice->GetTable();
    for (int32_t h = 0; h < table.GetSize(); ++h)
    {
        Vell::TRenderTargetDesc desc;
        if (s_pDevice->GetResourceKind(h) == Vell::rkRenderTarget)
        {
            s_pDevice->GetRenderTargetDesc(h, desc);
            nProbeTargets += desc.name == StrID("artificial RT");
        }
    }
    EXPECT_EQ(nProbeTargets, 744);
    EXPECT_FALSE(s_pDevice->GetResourceFailureFlag());
}

TEST_F(FramePipeline, StartUpStepsAndShutdown)
{
    Vell::Engine& e = Start();
    // Nothing to load before the textures are asked for.
    EXPECT_TRUE(e.AreTexturesLoaded());
    e.SetScene(nullptr, nullptr);
    EXPECT_EQ(e.m_pSceneCollector, nullptr);
    EXPECT_EQ(e.GetSceneMap(), nullptr);
    EXPECT_NE(e.m_pShaderCache, nullptr);
    ASSERT_NE(e.m_pFrame, nullptr);
    EXPECT_NE(e.m_pFrame->m_pScene, nullptr);
    for (Vell::TSceneDescr* pView : e.m_pFrame->m_apViews)
        EXPECT_NE(pView, nullptr);
    const std::vector<uint8_t>* pFrameConstants = s_pDevice->GetBufferBytes(e.m_hFrameConstants);
    const std::vector<uint8_t>* pViewConstants = s_pDevice->GetBufferBytes(e.m_hViewConstants);
    ASSERT_NE(pFrameConstants, nullptr);
    ASSERT_NE(pViewConstants, nullptr);
    EXPECT_EQ(pFrameConstants->size(), 672u);
    EXPECT_EQ(pViewConstants->size(), 544u);
    e.Frame();
    e.Frame();
    e.Destroy();
    EXPECT_EQ(e.m_pFrame, nullptr);
    EXPECT_EQ(Vell::g_pRenderDevice, nullptr);
    EXPECT_EQ(Tamb::GetMainWindow(), nullptr);
    EXPECT_EQ(e.m_pBuildFrame.load(), nullptr);
    e.Destroy(); // safe twice
}

// A game thread steers the camera while the main thread renders and workers build.
TEST_F(FramePipeline, ThreadsGameThreadMovesTheCamera)
{
    Vell::Engine& e = Start();
    TargetController controller;
    views.SetController(&controller, 0);
    std::atomic<bool> bStop{false};
    std::thread game([&] {
        float x = 0.0f;
        while (!bStop.load())
        {
            controller.MoveTo(x);
            x += 1.0f;
            (void)e.m_nFrameCount.load(); // what the game thread watches
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 200; ++i)
        e.Frame();
    bStop = true;
    game.join();
    e.FlushPending(true);
    EXPECT_EQ(e.m_nFrameCount.load(), m_nSplash + 200);
    views.SetController(nullptr, 0);
}

// The render waits only for its frame's main view, so the lighting pass can come before the
// frame's lights task has run: its wait for the light data must take that task in, or it
// uploads the lists of the frame before.
TEST_F(FramePipeline, LightDataWaitTakesInTheFramesLightsTask)
{
    Vell::Engine& e = Start();
    e.Frame();
    e.FlushPending(true);
    // No workers: a queued task runs only when someone waits for it.
    Tamb::g_CPUTaskQueue.StartThreads(0, 0);
    Tamb::g_CPUTaskQueue.JoinRetiredThreads();
    Vell::Clustered::WaitForLightData();
    const Vell::Clustered::LightsDataTask& g = Vell::Clustered::g_LightData;
    const int32_t nBefore = g.m_nCluster + g.m_nDistant;

    Vell::TFrameDescr& frame = *e.m_pFrame;
    ASSERT_NE(frame.m_pScene, nullptr);
    ASSERT_NE(frame.m_pLights, nullptr);
    const int32_t nLights = nBefore + 3;
    for (int32_t i = 0; i < nLights; ++i)
    {
        Vell::TLightRecord& l = frame.m_pLights[i];
        l = Vell::TLightRecord{};
        l.uFlags = Vell::eLightTypePoint;
        l.vViewPos[0] = float(i);
        l.vViewPos[2] = 40.0f + 10.0f * float(i);
        l.fRange = 5.0f;
    }
    frame.m_nLights = nLights;
    {
        std::lock_guard<Tamb::TaskQueue::Lock> lock(Tamb::g_CPUTaskQueue.GetLock());
        Tamb::g_CPUTaskQueue.Push(&Vell::g_LightsTask);
    }
    Vell::Clustered::WaitForLightData();
    EXPECT_TRUE(Vell::g_LightsTask.IsIdle());
    EXPECT_EQ(g.m_nCluster + g.m_nDistant, nLights);
    frame.m_nLights = 0;
}

// The lights task hands the frame's light list to the slice and data tasks, which read the light
// render objects after the build is over. A frame reset (the quit, a map change) releases every
// render object: the tasks still holding the list must finish first.
TEST_F(FramePipeline, FrameResetReleasesLightsOnlyAfterTheLightListTasks)
{
    Vell::Engine& e = Start();
    ASSERT_TRUE(e.InitSceneObjects());
    e.Frame();
    e.FlushPending(true);
    // No workers: the queued tasks stay held until someone waits for them.
    Tamb::g_CPUTaskQueue.StartThreads(0, 0);
    Tamb::g_CPUTaskQueue.JoinRetiredThreads();
    Vell::Clustered::WaitForLightData();

    auto* pLight = new Vell::LightRenderObj(nullptr);
    pLight->m_fInvRange = 1.0f / 20.0f;
    pLight->m_vColor[0] = 7.0f;
    e.m_pObjectList->Add(pLight);
    const int32_t nLive = Vell::RenderObj::s_nLive.load();
    Vell::TFrameDescr& frame = *e.m_pFrame;
    ASSERT_NE(frame.m_pLights, nullptr);
    Vell::TLightRecord& l = frame.m_pLights[0];
    l = Vell::TLightRecord{};
    l.pRenderObj = pLight;
    l.uFlags = Vell::eLightTypePoint;
    l.vViewPos[2] = 40.0f;
    l.fRange = 20.0f;
    frame.m_nLights = 1;
    Vell::Clustered::BuildLightLists(frame);
    const Vell::Clustered::LightsDataTask& g = Vell::Clustered::g_LightData;
    ASSERT_FALSE(g.IsIdle());

    e.ResetFrameState();
    EXPECT_EQ(Vell::RenderObj::s_nLive.load(), nLive - 1);
    EXPECT_TRUE(g.IsIdle()) << "the light went while its list was being built";
    // Read before the reset released it (a read after would be a use after free).
    Vell::Clustered::WaitForLightData();
    ASSERT_EQ(g.m_nCluster + g.m_nDistant, 1);
    EXPECT_FLOAT_EQ((g.m_nCluster ? g.m_aClusterGpu : g.m_aDistantGpu)[0].v[8], 7.0f);
    frame.m_nLights = 0;
}

} // namespace

TEST_F(FramePipeline, BuildKeepsACopyOfTheViewsSceneParameters)
{
    Vell::Engine& e = Start();
    Kesh::SceneParams& params = *views.GetSceneParams(0);
    auto SetWind = [&](int32_t n) {
        std::lock_guard<Tamb::CriticalSection> lock(params.GetLock());
        params.SetParam("WindIntensity", 0, n, 0, 0);
    };
    auto CopiedWind = [&] {
        std::lock_guard<Tamb::CriticalSection> lock(e.m_pFrame->m_Params.GetLock());
        return e.m_pFrame->m_Params.GetParam("WindIntensity", 0, 0);
    };
    SetWind(42);
    e.Frame();
    e.FlushPending(true);
    EXPECT_EQ(e.m_pFrame->m_pScene->m_pParams, &e.m_pFrame->m_Params);
    EXPECT_EQ(CopiedWind(), 42);
    // The script changes the view's set; the copy changes with the next build only.
    SetWind(7);
    EXPECT_EQ(CopiedWind(), 42);
    e.Frame();
    e.FlushPending(true);
    EXPECT_EQ(CopiedWind(), 7);
}

TEST_F(FramePipeline, ThreadsSceneParametersChangeWhileBuildsCopyThem)
{
    Vell::Engine& e = Start();
    Kesh::SceneParams& params = *views.GetSceneParams(0);
    std::atomic<bool> bStop{false};
    std::atomic<int32_t> nLast{0};
    // The game thread moves a parameter on while the workers copy the set for each build.
    std::thread game([&] {
        for (int32_t i = 1; !bStop.load(); ++i)
        {
            std::lock_guard<Tamb::CriticalSection> lock(params.GetLock());
            params.SetParam("WindIntensity", 0, i, 0, 0);
            nLast.store(i);
        }
    });
    for (int i = 0; i < 60; ++i)
        e.Frame();
    bStop.store(true);
    game.join();
    e.Frame();
    e.FlushPending(true);
    std::lock_guard<Tamb::CriticalSection> lock(e.m_pFrame->m_Params.GetLock());
    EXPECT_EQ(e.m_pFrame->m_Params.GetParam("WindIntensity", 0, 0), nLast.load());
}
